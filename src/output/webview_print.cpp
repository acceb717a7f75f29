/*
 * Turns request HTML into a printed receipt or a Base64 PDF by way of a temporary page file and a
 * web view. Both entry points validate first, then take a number from the shared counters for
 * their file names, write the page, describe the job and block in print_and_wait. A PDF job names
 * an output file, which is read back and encoded afterwards. The page file is deleted only once
 * the wait has ended, because the web view loads it by URL.
 */
#include "output/webview_print.hpp"

#include <future>
#include <memory>

#include <fmt/format.h>

#include "platform/core/temp_files.hpp"
#include "platform/core/whole_file.hpp"
#include "platform/web_print.hpp"
#include "shared/base64.hpp"
#include "shared/white_space.hpp"

namespace vontrel::output {
namespace {

constexpr std::size_t html_limit = 16'000'000;

// Both ends of each range are allowed: 241.3 mm wide passes, 241.31 does not. A NaN fails the
// comparisons and is refused as well.
bool page_size_valid(double width_mm, double height_mm) {
  return width_mm >= 20 && width_mm <= 241.3 && height_mm >= 15 && height_mm <= 5000;
}

// Also false when the size cannot be read, so a missing file gets the caller's general read error
// and not the size error.
bool file_larger_than(const std::filesystem::path& path, std::size_t limit) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  return !error && size > limit;
}

// The error_code overload reports a missing or undeletable file without throwing, so clean-up
// cannot displace the result being returned.
void remove_quietly(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

struct WaitTexts {
  std::string closed;
  std::string timed_out;
};

// Starts the web view on the HTML file and waits for its one outcome. The
// session (and with it the window) ends before this returns; a later
// outcome finds nobody to tell.
Result<void> print_and_wait(platform::WebPrintJob job, platform::WebPrintTexts texts, std::chrono::milliseconds wait,
                            const WaitTexts& wait_texts) {
  // Shared with the callback, whose copy keeps the promise alive if it is called after this
  // function has given up waiting.
  auto outcome = std::make_shared<std::promise<Result<void>>>();
  std::future<Result<void>> result = outcome->get_future();
  auto session = platform::start_web_print(std::move(job), std::move(texts), [outcome](Result<void> delivered) {
    outcome->set_value(std::move(delivered));
  });
  if (!session) return std::unexpected(session.error());
  // Locals are destroyed in reverse order, so on a time-out the session closes before the future
  // and this copy of the promise go.
  if (result.wait_for(wait) != std::future_status::ready) return fail(wait_texts.timed_out);
  try {
    return result.get();
  } catch (const std::future_error&) {
    return fail(wait_texts.closed);
  }
}

struct PageFile {
  std::filesystem::path path;
  std::string url;
};

// The HTML in a new private file and that file's URL; nothing is left
// behind when either fails.
Result<PageFile> write_page(const std::string& name, const std::string& html, const char* url_failure) {
  auto file = platform::write_private_temp_file(name, html);
  if (!file) return std::unexpected(file.error());
  auto url = platform::file_url_of(*file);
  if (!url) {
    // On failure the caller gets an error without the path, so the file must be removed here.
    remove_quietly(*file);
    return fail(url_failure);
  }
  return PageFile{*file, *url};
}

}  // namespace

bool direct_print_request_valid(const records::DirectPrintRequest& request) {
  // The limit counts bytes before trimming, so surrounding white space uses it up too.
  return page_size_valid(request.widthMm, request.heightMm) && request.html.size() <= html_limit &&
         !shared::trim(request.html).empty();
}

bool vector_pdf_request_valid(const records::VectorPdfRequest& request) {
  // Blank HTML is accepted here, unlike for direct printing, and still yields a PDF.
  return page_size_valid(request.widthMm, request.heightMm);
}

Result<void> print_html_direct(WebPrintCounters& counters, const records::DirectPrintRequest& request) {
  if (!direct_print_request_valid(request)) return fail("Invalid direct print document");
  // Taken after validation, so a refused request uses no number. In process 812 the first file is
  // vontrel-direct-print-812-0.html.
  const std::uint64_t n = counters.direct_prints.fetch_add(1);
  auto page = write_page(fmt::format("vontrel-direct-print-{}-{}.html", platform::current_process_id(), n),
                         request.html, "Unable to build receipt HTML file URL");
  if (!page) return std::unexpected(page.error());
  platform::WebPrintJob job;
  job.url = page->url;
  job.width_mm = request.widthMm;
  job.height_mm = request.heightMm;
  job.printer = std::string(shared::trim(request.printer));
  auto printed = print_and_wait(
      std::move(job),
      {"Receipt HTML did not load",
       "Unable to print to {}. Check the printer connection and print queue, then try again.", "the default printer"},
      counters.direct_print_wait, {"Direct print WebView closed unexpectedly", "Timed out printing receipt"});
  // Reached on success, failure and time-out alike.
  remove_quietly(page->path);
  return printed;
}

Result<std::string> render_vector_pdf(WebPrintCounters& counters, const records::VectorPdfRequest& request) {
  if (!vector_pdf_request_valid(request)) return fail("Invalid PDF page size");
  const std::uint64_t n = counters.vector_pdfs.fetch_add(1);
  const std::uint64_t pid = platform::current_process_id();
  const std::filesystem::path pdf = platform::temp_folder() / fmt::format("vontrel-vector-{}-{}.pdf", pid, n);
  auto page = write_page(fmt::format("vontrel-vector-{}-{}.html", pid, n), request.html,
                         "Unable to build vector PDF HTML file URL");
  if (!page) return std::unexpected(page.error());
  platform::WebPrintJob job;
  job.url = page->url;
  job.width_mm = request.widthMm;
  job.height_mm = request.heightMm;
  job.pdf_file = pdf;
  auto rendered = print_and_wait(std::move(job), {"Receipt HTML did not load in WebView2", "{}", ""},
                                 counters.vector_pdf_wait,
                                 {"Vector PDF renderer closed unexpectedly", "Timed out rendering vector PDF"});
  remove_quietly(page->path);
  if (!rendered) {
    // A failed or timed-out render may have begun the PDF already; if it did not, removing nothing
    // is harmless.
    remove_quietly(pdf);
    return std::unexpected(rendered.error());
  }
  auto bytes = platform::read_whole_file(pdf, counters.vector_pdf_limit);
  // Must run before the PDF is removed: without the file the size check gives false and the error
  // would be the general one.
  const bool larger = !bytes && file_larger_than(pdf, counters.vector_pdf_limit);
  remove_quietly(pdf);
  if (larger) return fail(fmt::format("The rendered PDF is larger than {} bytes.", counters.vector_pdf_limit));
  // An empty file counts as a failure, so success does not come with an empty string.
  if (!bytes || bytes->empty()) return fail("The rendered PDF could not be read.");
  return shared::base64_encode(*bytes);
}

}  // namespace vontrel::output
