// The entries of the printing commands. A PDF print may wait for the user
// (the save dialog) and runs on the blocking pool; it always resolves with
// its reply, also when its job ends without a result. Raw jobs and the
// printer list answer within the call.
#include "commands/call.hpp"
#include "output/command_bindings.hpp"
#include "output/pdf_printing.hpp"
#include "output/printer_lists.hpp"
#include "output/printing_state.hpp"
#include "output/raw_printing.hpp"
#include "output/webview_print.hpp"
#include "records/record_io.hpp"

namespace vontrel::output {

namespace {

using commands::CommandCall;

void print_pdf_entry(CommandCall call) {
  auto request = call.required("req", records::read_from_value<records::PrintPdfRequest>);
  if (!request) return call.reject(request.error().message);
  const PrintingState& printing = call.state<PrintingState>();
  commands::SaveFileDialog& dialog = call.app().save_file_dialog();
  std::move(call).run_blocking(
      [&printing, &dialog, request = std::move(*request)]() -> Result<Json> {
        return records::to_json(print_pdf_external(printing.spooler(), dialog, request));
      },
      [](std::string failure) -> Result<Json> { return records::to_json(print_task_failed(failure)); });
}

void print_raw_entry(CommandCall call) {
  auto request = call.required("req", records::read_from_value<records::PrintRawRequest>);
  if (!request) return call.reject(request.error().message);
  call.resolve(records::to_json(raw_print(call.state<PrintingState>().spooler(), *request)));
}

void printers_list_entry(CommandCall call) {
  call.resolve(records::to_json(printers_reply(call.state<PrintingState>().spooler())));
}

// The web view works on the UI thread; the entry only waits for its outcome,
// on the blocking pool.
void print_html_direct_entry(CommandCall call) {
  auto request = call.required("req", records::read_from_value<records::DirectPrintRequest>);
  if (!request) return call.reject(request.error().message);
  PrintingState& printing = call.state<PrintingState>();
  std::move(call).run_blocking(
      [&printing, request = std::move(*request)]() -> Result<Json> {
        if (auto printed = print_html_direct(printing.web_prints, request); !printed)
          return std::unexpected(printed.error());
        return Json(nullptr);
      },
      "{}");
}

void render_vector_pdf_entry(CommandCall call) {
  auto request = call.required("req", records::read_from_value<records::VectorPdfRequest>);
  if (!request) return call.reject(request.error().message);
  PrintingState& printing = call.state<PrintingState>();
  std::move(call).run_blocking(
      [&printing, request = std::move(*request)]() -> Result<Json> {
        auto pdf = render_vector_pdf(printing.web_prints, request);
        if (!pdf) return std::unexpected(pdf.error());
        return Json(std::move(*pdf));
      },
      "{}");
}

using commands::CommandBinding;
constexpr auto sync = commands::EntryKind::sync;
constexpr auto async = commands::EntryKind::async;

const CommandBinding bindings[] = {
    {"print_html_direct", async, print_html_direct_entry},
    {"print_pdf", async, print_pdf_entry},
    {"print_raw", sync, print_raw_entry},
    {"printers_list", sync, printers_list_entry},
    {"render_vector_pdf", async, render_vector_pdf_entry},
};

}  // namespace

std::span<const CommandBinding> command_bindings() { return bindings; }

}  // namespace vontrel::output
