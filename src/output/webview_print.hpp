#pragma once
// Receipt HTML printed by a hidden web view at an exact page size, and HTML
// rendered into a vector PDF the same way. Each request writes its HTML to a
// private temporary file, lets the web view load and print it, waits for the
// one outcome within its time limit, closes the view and removes its files.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "records/output_requests.hpp"
#include "shared/error.hpp"

namespace vontrel::output {

struct WebPrintCounters {
  // Request numbers that make the file names unique within the process.
  std::atomic<std::uint64_t> direct_prints{0};
  std::atomic<std::uint64_t> vector_pdfs{0};
  std::chrono::milliseconds direct_print_wait{std::chrono::seconds(60)};
  std::chrono::milliseconds vector_pdf_wait{std::chrono::seconds(30)};
  // The most of a rendered PDF read back: twice the most HTML a request may
  // carry, room for the pictures it embeds. A larger one is the error "The
  // rendered PDF is larger than <limit> bytes.".
  std::size_t vector_pdf_limit{32 * 1024 * 1024};
};

// Width 20 to 241.3 mm, height 15 to 5000 mm, HTML not blank and at most
// 16,000,000 bytes.
bool direct_print_request_valid(const records::DirectPrintRequest& request);
bool vector_pdf_request_valid(const records::VectorPdfRequest& request);

// Blocks until the print ended, failed or the wait ran out.
Result<void> print_html_direct(WebPrintCounters& counters, const records::DirectPrintRequest& request);
// The PDF as Base64.
Result<std::string> render_vector_pdf(WebPrintCounters& counters, const records::VectorPdfRequest& request);

}  // namespace vontrel::output
