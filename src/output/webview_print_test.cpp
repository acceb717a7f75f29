// The hidden web view on a real GTK main loop (under a virtual display):
// the PDF it renders, the load failure, the time-out and the files left.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <fmt/format.h>

#include <future>
#include <regex>
#include <thread>

#include "output/webview_print.hpp"
#include "platform/core/temp_files.hpp"
#include "platform/linux/main_thread.hpp"
#include "platform/web_print.hpp"
#include "shared/base64.hpp"

namespace vontrel::output {
namespace {

namespace fs = std::filesystem;

// Splits the work over two threads: the test's own thread serves the GTK main loop, while
// on_worker moves the blocking request to another. Calling a request that gets as far as waiting
// directly from the test thread would stall the loop it waits for. Each test has its own counters,
// so numbers start at zero and changed limits do not carry over.
class WebViewPrint : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp also keeps the test body from running.
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    platform::gtk::set_main_thread();
    // The program's own waits fit a shop's counter; a machine running many
    // builds and tests at once can take longer to start a web view.
    counters.direct_print_wait = std::chrono::minutes(5);
    counters.vector_pdf_wait = std::chrono::minutes(5);
  }

  // Runs the request on a worker while this thread serves the main loop.
  template <class Body>
  auto on_worker(Body body) {
    // The async policy forces a real thread. A deferred task would report itself as deferred at
    // each check, never as ready, and the loop below would not end.
    auto future = std::async(std::launch::async, body);
    // FALSE makes the iteration return at once when no event is pending, so the future is checked
    // again; the sleep keeps the loop from spinning.
    while (future.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
      g_main_context_iteration(nullptr, FALSE), std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Also rethrows an exception that the body threw on the worker.
    return future.get();
  }

  // This process's files of the kind ("vontrel-vector-{pid}-") in the
  // temporary folder.
  static std::vector<fs::path> leftovers(const std::string& kind) {
    std::vector<fs::path> found;
    // The closing hyphen keeps process 12 from claiming the files of process 123, which may be
    // running tests in the same folder.
    const std::string prefix = kind + std::to_string(platform::current_process_id()) + "-";
    for (const auto& entry : fs::directory_iterator(platform::temp_folder()))
      if (entry.path().filename().string().starts_with(prefix)) found.push_back(entry.path());
    return found;
  }

  WebPrintCounters counters;
};

// The page box of the first page, in points.
std::pair<double, double> media_box(const std::string& pdf) {
  std::smatch match;
  static const std::regex box(R"(/MediaBox\s*\[\s*0\s+0\s+([0-9.]+)\s+([0-9.]+)\s*\])");
  // Without a match the zero size makes the caller's comparison fail, where reading the empty
  // groups as numbers would throw.
  if (!std::regex_search(pdf, match, box)) return {0, 0};
  return {std::stod(match[1]), std::stod(match[2])};
}

TEST_F(WebViewPrint, VectorPdfHasThePageSize) {
  // The empty document shows that blank HTML still gives a page of the requested size.
  for (const char* html : {"<html><body><p style='font-size:30px'>Receipt 12</p></body></html>", ""}) {
    auto pdf = on_worker([&] { return render_vector_pdf(counters, {html, 80, 200}); });
    ASSERT_TRUE(pdf) << pdf.error().message;
    auto bytes = shared::base64_decode(*pdf);
    ASSERT_TRUE(bytes);
    EXPECT_TRUE(bytes->starts_with("%PDF-")) << html;
    auto [width, height] = media_box(*bytes);
    // 80 x 200 mm is 226.8 x 566.9 pt; the PDF writer keeps whole points.
    EXPECT_NEAR(width, 226.8, 0.5) << html;
    // Whole points of 227 and 567 lie about 0.2 and 0.1 from the exact values, inside the half
    // point allowed.
    EXPECT_NEAR(height, 566.9, 0.5) << html;
  }
  EXPECT_TRUE(leftovers("vontrel-vector-").empty());
}

// Learns the PDF's size from a render under the default limit, then repeats the request with the
// limit at that size and one byte below. This relies on the same HTML giving a PDF of the same
// length each time.
TEST_F(WebViewPrint, APdfUpToTheLimitIsReadAndOneByteMoreIsRefused) {
  const records::VectorPdfRequest request{"<p>Receipt 12</p>", 80, 200};
  auto whole = on_worker([&] { return render_vector_pdf(counters, request); });
  ASSERT_TRUE(whole) << whole.error().message;
  const std::size_t size = shared::base64_decode(*whole)->size();
  counters.vector_pdf_limit = size;
  auto at_limit = on_worker([&] { return render_vector_pdf(counters, request); });
  ASSERT_TRUE(at_limit) << at_limit.error().message;
  EXPECT_EQ(shared::base64_decode(*at_limit)->size(), size);
  counters.vector_pdf_limit = size - 1;
  // The file is one byte over the limit, so the failed read is reported with the size text, which
  // quotes the limit and not the file's size.
  EXPECT_EQ(on_worker([&] { return render_vector_pdf(counters, request); }),
            fail(fmt::format("The rendered PDF is larger than {} bytes.", size - 1)));
  EXPECT_TRUE(leftovers("vontrel-vector-").empty());
}

// Uses start_web_print directly, since print_and_wait would hide how often the callback is called.
TEST_F(WebViewPrint, OnlyThePagesOwnLoadIsJudged) {
  const fs::path missing = platform::temp_folder() / "vontrel-no-such-page.html";
  auto url = platform::file_url_of(missing);
  ASSERT_TRUE(url);
  std::promise<Result<void>> outcome;
  int deliveries = 0;
  platform::WebPrintJob job;
  job.url = *url;
  job.width_mm = 80;
  job.height_mm = 200;
  job.pdf_file = platform::temp_folder() / "vontrel-no-such-page.pdf";
  auto session = platform::start_web_print(job, {"Receipt HTML did not load", "{}", ""}, [&](Result<void> result) {
    // A second set_value would throw inside the callback; counting first turns an extra delivery
    // into a plain failed expectation below.
    if (++deliveries == 1) outcome.set_value(std::move(result));
  });
  ASSERT_TRUE(session);
  auto result = outcome.get_future();
  while (result.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
    g_main_context_iteration(nullptr, FALSE), std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(result.get(), fail("Receipt HTML did not load"));
  // About half a second of further main loop turns, giving a second delivery time to show up
  // before the count is checked.
  for (int i = 0; i < 100; ++i)
    g_main_context_iteration(nullptr, FALSE), std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(deliveries, 1);  // the failed load's finish prints nothing
  EXPECT_FALSE(fs::exists(*job.pdf_file));
  session->reset();
  EXPECT_FALSE(platform::file_url_of("relative/page.html"));
  // An unescaped # would start a fragment and cut the path short, so it becomes %23, and the space
  // becomes %20.
  EXPECT_EQ(platform::file_url_of("/tmp/a b/r#1.html").value_or(""), "file:///tmp/a%20b/r%231.html");
}

TEST_F(WebViewPrint, LimitsAreCheckedFirst) {
  // Each pair breaks one bound only: width too small, width too large, height too small, height
  // too large.
  const std::pair<double, double> refused[] = {{19.99, 100}, {241.31, 100}, {80, 14.9}, {80, 5000.01}};
  for (const auto& [width, height] : refused) {
    // Called on the test thread without on_worker, because a refused request returns before it
    // waits for anything.
    EXPECT_EQ(render_vector_pdf(counters, {"<p>x</p>", width, height}), fail("Invalid PDF page size"));
    EXPECT_EQ(print_html_direct(counters, {"<p>x</p>", width, height, ""}), fail("Invalid direct print document"));
  }
  EXPECT_EQ(print_html_direct(counters, {" \t\r\n", 80, 200, ""}), fail("Invalid direct print document"));
  EXPECT_EQ(print_html_direct(counters, {std::string(16'000'001, 'x'), 80, 200, ""}),
            fail("Invalid direct print document"));
  // The accepted corners go to the validity check alone, as a full request would start a web view.
  // This one joins the smallest page to the longest HTML, the next the largest page to one
  // character.
  EXPECT_TRUE(direct_print_request_valid({std::string(16'000'000, 'x'), 20, 15, ""}));
  EXPECT_TRUE(direct_print_request_valid({"x", 241.3, 5000, ""}));
  // Nothing was counted or written.
  EXPECT_EQ(counters.direct_prints.load(), 0u);
  EXPECT_EQ(counters.vector_pdfs.load(), 0u);
}

TEST_F(WebViewPrint, TimeOutAnswersAndLeavesNothing) {
  // Replaces the five minutes from SetUp with a wait too short for a web view to load and print a
  // page.
  counters.vector_pdf_wait = std::chrono::milliseconds(1);
  counters.direct_print_wait = std::chrono::milliseconds(1);
  EXPECT_EQ(on_worker([&] {
              return render_vector_pdf(counters, {"<p>late</p>", 80, 200});
            }),
            fail("Timed out rendering vector PDF"));
  EXPECT_EQ(on_worker([&] {
              return print_html_direct(counters, {"<p>late</p>", 80, 200, "Nope"});
            }),
            fail("Timed out printing receipt"));
  // The late outcomes arrive into closed sessions and change nothing.
  for (int i = 0; i < 200; ++i)
    g_main_context_iteration(nullptr, FALSE), std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Checked after the extra main loop turns, so a file written late, once the request had already
  // cleaned up, would be found too.
  EXPECT_TRUE(leftovers("vontrel-vector-").empty());
  EXPECT_TRUE(leftovers("vontrel-direct-print-").empty());
}

// The spaces around the printer name must be gone from the message, which shows that the name is
// trimmed before it reaches the job.
TEST_F(WebViewPrint, UnknownPrinterFailsWithItsText) {
  auto printed = on_worker([&] { return print_html_direct(counters, {"<p>x</p>", 80, 200, "  No Such Printer  "}); });
  ASSERT_FALSE(printed);
  EXPECT_EQ(printed.error().message,
            "Unable to print to No Such Printer. Check the printer connection and print queue, then try again.");
  EXPECT_TRUE(leftovers("vontrel-direct-print-").empty());
}

}  // namespace
}  // namespace vontrel::output
