#pragma once
// Whether the window that made a call has closed since, for work of that
// call that has not started yet: a page whose window is gone takes no
// answer. The window is told by what it is, not by its label alone, so a
// window opened again under the same label is another one.
#include <functional>
#include <string_view>

#include "platform/app.hpp"

namespace vontrel::platform {

// A check, safe from any thread while `app` lives, that answers true once
// the window now labelled `label` has closed (at once when none is open).
std::function<bool()> window_closed_check(App& app, std::string_view label);

}  // namespace vontrel::platform
