#include "platform/window_closed.hpp"

#include <memory>
#include <string>

namespace vontrel::platform {

std::function<bool()> window_closed_check(App& app, std::string_view label) {
  const std::shared_ptr<Window> open = app.window(label);
  if (!open) return [] { return true; };
  // Only its identity is kept: a closed window is not held alive for it.
  return [&app, label = std::string(label), seen = std::weak_ptr<Window>(open)] {
    const std::shared_ptr<Window> now = app.window(label);
    return !now || seen.owner_before(now) || now.owner_before(seen);
  };
}

}  // namespace vontrel::platform
