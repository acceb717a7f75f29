#pragma once
// The print options of a PDF request, and the bodies of the print routes
// read into the commands' requests.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/printing.hpp"
#include "records/output_requests.hpp"
#include "shared/json.hpp"

namespace vontrel::output {

struct PdfPrintSettings {
  bool no_scale = false;
  bool keep_orientation = false;
  std::optional<std::int64_t> paper_kind;
  bool operator==(const PdfPrintSettings&) const = default;
};

// Only an object is read; other values and unknown keys mean no setting.
// `scale` counts only as the exact text "noscale", `disableAutoRotation`
// only as true, `paperKind` only as a whole number from 1 up, or a text of
// digits (a leading "+" allowed) with such a value.
PdfPrintSettings read_print_settings(const std::optional<Json>& opts);

// The settings as spooler job options.
std::vector<platform::JobOption> job_options(const PdfPrintSettings& settings);

// POST /print: `pdf` (when present, whatever its value) before `pdfBase64`,
// a text only; `widthMm` or `heightMm` print without scaling.
records::PrintPdfRequest print_request_from_body(const Json& body);
// POST /print-raw: `data` before `dataBase64`, as above.
records::PrintRawRequest raw_request_from_body(const Json& body);

}  // namespace vontrel::output
