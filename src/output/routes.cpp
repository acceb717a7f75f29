/*
 * Connects the HTTP paths for printing, printer and font lists and opening links to the functions
 * that do the work. A handler reads its body or query first and returns the ready-made error
 * response if that fails; otherwise it calls the function and turns the result into JSON. The two
 * print routes answer 200 even when the print fails, with the outcome in the reply, while paper
 * sizes and links use the status code. The handlers share one PrintingState, which must outlive
 * the router.
 */
#include "output/routes.hpp"

#include "http_api/extract.hpp"
#include "output/pdf_printing.hpp"
#include "output/print_options.hpp"
#include "output/printer_lists.hpp"
#include "output/raw_printing.hpp"
#include "records/api_bodies.hpp"
#include "records/query_records.hpp"
#include "shared/white_space.hpp"

namespace vontrel::output {
namespace {

using http_api::json_response;
using http_api::Request;
using http_api::Response;

Response print_route(const Request& request, PrintingState& printing) {
  auto body = http_api::json_value_body(request);
  if (!body) return body.error();
  const records::PrintPdfRequest print = print_request_from_body(*body);
  // A failure inside the print is answered as a reply like any other.
  try {
    // The save dialog comes from the state, since a request has no window of its own; before the
    // shell attaches one, the save path fails with a message.
    return json_response(200, records::to_json(print_pdf_external(printing.spooler(), printing.save_dialog(), print)));
  } catch (const std::exception& failure) {
    return json_response(200, records::to_json(print_task_failed(failure.what())));
  }
}

Response print_raw_route(const Request& request, PrintingState& printing) {
  auto body = http_api::json_value_body(request);
  if (!body) return body.error();
  return json_response(200, records::to_json(raw_print(printing.spooler(), raw_request_from_body(*body))));
}

Response paper_sizes_route(const Request& request, PrintingState& printing) {
  auto query = http_api::query_record<records::PaperSizesQuery>(request);
  if (!query) return query.error();
  // Trimming serves only this test for a blank name; the spooler is asked for the name as
  // received.
  if (shared::trim(query->printer).empty()) return json_response(400, Json{{"error", "Missing printer parameter"}});
  auto sizes = paper_sizes(printing.spooler(), query->printer);
  if (!sizes) return json_response(500, Json{{"error", sizes.error().message}});
  // Made an array explicitly, because a default Json is null and a printer without sizes would
  // otherwise answer null.
  Json list = Json::array();
  for (Json& size : *sizes) list.push_back(std::move(size));
  return json_response(200, Json{{"sizes", std::move(list)}});
}

Response open_url_route(const Request& request) {
  auto body = http_api::json_body<records::OpenUrlRequest>(request);
  if (!body) return body.error();
  // Yields the trimmed link or nothing, and what is opened is this result, not the text from the
  // body.
  auto url = openable_url(body->url);
  if (!url) return json_response(400, Json{{"ok", false}, {"error", "Only http/https URLs can be opened."}});
  if (auto opened = open_url(*url); !opened)
    return json_response(500, Json{{"ok", false}, {"error", opened.error().message}});
  return json_response(200, Json{{"ok", true}});
}

}  // namespace

// Stops at the first route the router refuses and returns that error; routes added before it are
// not taken back.
Result<void> add_routes(http_api::Router& router, PrintingState& printing) {
  // Binds the state to a handler so that it fits the router's one-argument form. The function
  // pointer is copied, as `with` returns before the handler runs, but the state is held by
  // reference.
  const auto with = [&printing](Response (*route)(const Request&, PrintingState&)) {
    return [route, &printing](const Request& request) { return route(request, printing); };
  };
  if (auto added = router.add("POST", "/print", with(print_route)); !added) return added;
  if (auto added = router.add("POST", "/print-raw", with(print_raw_route)); !added) return added;
  if (auto added = router.add("GET", "/printer-paper-sizes", with(paper_sizes_route)); !added) return added;
  if (auto added = router.add("GET", "/printers",
                              [&printing](const Request&) {
                                return json_response(200, records::to_json(printers_reply(printing.spooler())));
                              });
      !added)
    return added;
  if (auto added = router.add("GET", "/system-fonts",
                              [](const Request&) {
                                Json fonts = Json::array();
                                for (const std::string& family : font_families()) fonts.push_back(family);
                                return json_response(200, Json{{"fonts", std::move(fonts)}});
                              });
      !added)
    return added;
  return router.add("POST", "/open-url", open_url_route);
}

}  // namespace vontrel::output
