#pragma once
// The failure answer of the e-invoice routes: {"ok": false, "error": text}.
#include <string>
#include <utility>

#include "shared/json.hpp"

namespace vontrel::einvoice {

inline Json einvoice_refusal(std::string error) { return Json{{"ok", false}, {"error", std::move(error)}}; }

}  // namespace vontrel::einvoice
