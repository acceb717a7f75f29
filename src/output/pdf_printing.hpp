#pragma once
// Printing a PDF: through the spooler, or, for the printer "Microsoft Print
// to PDF", saved where the user chooses.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "commands/file_dialog.hpp"
#include "platform/core/printing.hpp"
#include "records/output_requests.hpp"
#include "records/replies.hpp"
#include "shared/json.hpp"

namespace vontrel::output {

struct SaveSuggestion {
  std::string title;
  std::string file_name;
  bool operator==(const SaveSuggestion&) const = default;
};

// From the `fileName` of the options: its last path component ("\" and "/"
// both separate) when that is valid UTF-8, not blank and not "." or "..".
SaveSuggestion save_suggestion(const std::optional<Json>& opts);
// The chosen path with the extension "pdf" unless it has that already (any
// case): order and order.txt become order.pdf.
std::filesystem::path pdf_save_path(const std::filesystem::path& chosen);

// Answers in every case; `ok` is true only once the spooler accepted the
// job or the file is written.
records::PrintPdfReply print_pdf_external(platform::Printing& spooler, commands::SaveFileDialog& save_dialog,
                                          const records::PrintPdfRequest& request);

// The reply of a job that ended without a result.
records::PrintPdfReply print_task_failed(std::string_view failure);

}  // namespace vontrel::output
