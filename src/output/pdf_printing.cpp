/*
 * Turns a base64 PDF request into either a saved file or a spooler job, and reports the outcome as
 * a reply record. The document is decoded first, then the printer name picks the path: the save
 * printer leads to a dialog and a file write, other names to the spooler after being matched with
 * the installed printers. Failures on the way become replies with an error text, built in one
 * helper, so callers have a single result type to handle.
 */
#include "output/pdf_printing.hpp"

#include <fmt/format.h>

#include "output/print_options.hpp"
#include "output/printer_names.hpp"
#include "platform/core/atomic_file.hpp"
#include "shared/ascii.hpp"
#include "shared/base64.hpp"
#include "shared/utf8.hpp"
#include "shared/white_space.hpp"

namespace vontrel::output {
namespace {

constexpr std::string_view save_printer = "Microsoft Print to PDF";

records::PrintPdfReply failed_reply(std::string error) {
  records::PrintPdfReply reply;
  reply.error = std::move(error);
  return reply;
}

records::PrintPdfReply save_pdf(commands::SaveFileDialog& dialog, const records::PrintPdfRequest& request,
                                const std::string& bytes) {
  // Checked before the dialog is asked for a path, so a missing window is reported as an error and
  // not as a cancellation.
  if (!dialog.main_window_available()) return failed_reply("The main window is unavailable for PDF saving.");
  const SaveSuggestion suggestion = save_suggestion(request.opts);
  auto chosen = dialog.choose_save_path(suggestion.title, {"PDF", {"pdf"}}, suggestion.file_name);
  records::PrintPdfReply reply;
  // Closing the dialog without a choice is no failure: the reply carries `cancelled` and the
  // requested printer, and no error text.
  if (!chosen) {
    reply.cancelled = true;
    reply.printer = request.printer;
    return reply;
  }
  // The extension is settled before writing, so the file and the path in the reply are the
  // adjusted ones, not necessarily the path as chosen.
  const std::filesystem::path target = pdf_save_path(*chosen);
  // Written whole or not at all: a failed save never leaves half a PDF.
  if (auto written = platform::write_file_atomically(target, std::string_view(bytes)); !written)
    return failed_reply(fmt::format("Unable to save {}: {}", target.string(), written.error().message));
  reply.ok = true;
  // A Linux path may hold arbitrary bytes, while the reply is JSON text and needs valid UTF-8.
  reply.printer = shared::utf8_lossy(target.string());
  return reply;
}

records::PrintPdfReply print_pdf(platform::Printing& spooler, const records::PrintPdfRequest& request,
                                 std::string bytes) {
  // The reply names the printer used, or the request's value when the
  // default printer took the job.
  std::optional<std::string> shown = request.printer;
  std::string destination;
  // An absent or blank name leaves `destination` empty, which stands for the default printer, and
  // the spooler is not asked for its list. A name like "[]" is not blank but normalizes to
  // nothing: it skips the lookup too, and the reply then shows the empty destination.
  if (request.printer && !shared::trim(*request.printer).empty()) {
    if (!normalize_printer_name(*request.printer).empty()) {
      auto installed = spooler.printer_names();
      if (!installed) return failed_reply(installed.error().message);
      auto resolved = resolve_printer_name(*request.printer, *installed);
      if (!resolved) return failed_reply(resolved.error().message);
      destination = *resolved;
    }
    shown = destination;
  }
  platform::PrintJob job;
  job.printer = destination;
  job.title = "VONTREL PDF";
  job.format = std::string(platform::pdf_document);
  job.options = job_options(read_print_settings(request.opts));
  job.document = std::move(bytes);
  // Success means that the spooler took the job; nothing here waits for the paper.
  if (auto accepted = spooler.submit(job); !accepted) return failed_reply(accepted.error().message);
  records::PrintPdfReply reply;
  reply.ok = true;
  reply.printer = std::move(shown);
  return reply;
}

}  // namespace

SaveSuggestion save_suggestion(const std::optional<Json>& opts) {
  if (opts && opts->is_object()) {
    auto name = opts->find("fileName");
    if (name != opts->end() && name->is_string()) {
      std::string_view text = name->get_ref<const std::string&>();
      // Both separators count on every platform, so "C:\out\order.pdf" suggests "order.pdf". A
      // text that ends in a separator leaves an empty last part, which the blank test below turns
      // down.
      const auto separator = text.find_last_of("\\/");
      const std::string_view last = separator == std::string_view::npos ? text : text.substr(separator + 1);
      if (last != "." && last != ".." && shared::utf8_is_valid(last) && !shared::trim(last).empty())
        return {"Save Receipt PDF", std::string(last)};
    }
  }
  // Title and file name change together: without a usable name the dialog speaks of a kitchen
  // slip, with one of a receipt.
  return {"Save Kitchen Order Slip", "KitchenOrder.pdf"};
}

std::filesystem::path pdf_save_path(const std::filesystem::path& chosen) {
  std::filesystem::path path = chosen;
  const std::string extension = path.extension().string();
  // "order.PDF" is kept as it is, while "order.v2" becomes "order.pdf", since the part after the
  // last dot is replaced. A bare ".pdf" counts as a name without extension and becomes ".pdf.pdf".
  if (!shared::eq_ignore_ascii_case(extension, ".pdf")) path.replace_extension(".pdf");
  return path;
}

records::PrintPdfReply print_pdf_external(platform::Printing& spooler, commands::SaveFileDialog& save_dialog,
                                          const records::PrintPdfRequest& request) {
  // Decoding comes before the choice of path, so a damaged document fails before a dialog opens or
  // a printer is looked up.
  auto bytes = shared::base64_decode_checked(request.pdfBase64);
  if (!bytes) return failed_reply(bytes.error().message);
  // White space and ASCII case are ignored here but brackets are not: "[Microsoft Print to PDF]"
  // goes on to the spooler lookup.
  if (request.printer && shared::eq_ignore_ascii_case(shared::trim(*request.printer), save_printer))
    return save_pdf(save_dialog, request, *bytes);
  return print_pdf(spooler, request, std::move(*bytes));
}

records::PrintPdfReply print_task_failed(std::string_view failure) {
  return failed_reply(fmt::format("Print PDF task failed: {}", failure));
}

}  // namespace vontrel::output
