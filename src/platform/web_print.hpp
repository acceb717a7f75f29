#pragma once
// Printing a web page without a dialog: a hidden web view loads the page,
// then prints it with a page of an exact size and no margins, on a printer
// or into a PDF file. Everything that touches the web view runs on the UI
// thread; the caller only waits for the one outcome.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shared/error.hpp"

namespace vontrel::platform {

struct WebPrintJob {
  // The page to load (a file URL); only this load is judged.
  std::string url;
  double width_mm = 0;
  double height_mm = 0;
  // The printer's name; empty: the default printer. Ignored for a PDF.
  std::string printer;
  // Set: the page goes into this PDF file instead of to a printer.
  std::optional<std::filesystem::path> pdf_file;
};

// The texts of the outcomes the caller reads.
struct WebPrintTexts {
  std::string load_failed;
  // Holds one "{}" for the printer's name (or `default_printer_name`).
  std::string print_failed;
  std::string default_printer_name;
};

// Called at most once, on the UI thread: nothing (done) or the failure.
using WebPrintDone = std::function<void(Result<void>)>;

// The hidden window of one print; destroying it closes the window (on the
// UI thread). An outcome after that is dropped.
class WebPrintSession {
 public:
  virtual ~WebPrintSession() = default;
};

// Opens the hidden web view and starts loading; the print follows the load.
// Fails when the UI thread cannot take the work.
Result<std::unique_ptr<WebPrintSession>> start_web_print(WebPrintJob job, WebPrintTexts texts, WebPrintDone done);

// The file URL of an absolute path, each segment percent-encoded.
Result<std::string> file_url_of(const std::filesystem::path& path);

}  // namespace vontrel::platform
