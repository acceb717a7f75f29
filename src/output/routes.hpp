#pragma once
// The printing routes: POST /print, /print-raw, /open-url; GET /printers,
// /printer-paper-sizes, /system-fonts.
#include "http_api/router.hpp"
#include "output/printing_state.hpp"

namespace vontrel::output {

// `printing` outlives the router.
Result<void> add_routes(http_api::Router& router, PrintingState& printing);

}  // namespace vontrel::output
