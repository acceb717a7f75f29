/*
 * Reads a whole master-data list from the cloud API when the exact endpoint spelling is not known
 * beforehand. Each spelling is paged to its end before the next is considered, and the first that
 * yields rows supplies the result. Failures are gathered across the spellings and matter only if
 * none of them answered.
 */
#include "accounting/cloud_api/master_data_fetch.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <set>

#include <nlohmann/json.hpp>

#include "accounting/bill_posting/cloud_row_identity.hpp"
#include "records/answer_envelope.hpp"

namespace vontrel::accounting::cloud_api {
namespace {

// A page with fewer rows than this is taken as the last, unless the answer says that more follow.
constexpr std::size_t full_page_rows = 50;
// Bounds the loop against a service that always has another page; with 50 rows a page it allows
// 10,000 rows.
constexpr std::size_t most_requests_per_endpoint = 200;
constexpr std::size_t signature_rows = 3;

// Joins the identities of the first rows, so that a page can be recognised without comparing all
// of it. Two pages that begin with the same three identities count as the same page.
std::string page_signature(const std::vector<Json>& rows) {
  std::string signature;
  for (std::size_t n = 0; n < rows.size() && n < signature_rows; ++n) {
    if (n > 0) signature.push_back('|');
    signature += bill_posting::cloud_row_identity(rows[n]);
  }
  return signature;
}

// `answered` tells an endpoint that replied with no rows from one that failed, which `rows` alone
// cannot.
struct EndpointPages {
  std::vector<Json> rows;
  bool answered = false;
};

// Pages one endpoint until it is exhausted. A failure is added to `errors` and ends the paging,
// but the rows already taken are still returned.
EndpointPages endpoint_pages_read(const ArdenoApi& api, std::string_view endpoint,
                                  const ArdenoApiCredentials& credentials, std::vector<std::string>& errors) {
  EndpointPages pages;
  std::set<std::string> signatures;
  // An endpoint that already carries a query gets its offset with '&'.
  const char joiner = endpoint.find('?') == std::string_view::npos ? '?' : '&';
  for (std::size_t requests = 0; requests < most_requests_per_endpoint; ++requests) {
    // The offset counts the rows taken, not pages: after pages of 50 and 10 rows the next request
    // asks for offset=60. The first request has no offset at all.
    const std::string path = pages.rows.empty() ? std::string(endpoint)
                                                : fmt::format("{}{}offset={}", endpoint, joiner, pages.rows.size());
    auto answer = api.get(path, credentials);
    if (!answer) {
      errors.push_back(fmt::format("{}: {}", endpoint, answer.error().message));
      break;
    }
    pages.answered = true;
    std::vector<Json> rows;
    records::answer_rows_each(answer->root(), [&rows](records::JsonPlace row) { rows.push_back(row.to_json()); });
    if (rows.empty()) break;
    const std::string signature = page_signature(rows);
    // Must run before the rows are added: a service that ignores the offset sends its first page
    // again, and those rows would otherwise be in the list twice.
    if (!signature.empty() && !signatures.insert(signature).second) break;
    const std::size_t page_size = rows.size();
    for (auto& row : rows) pages.rows.push_back(std::move(row));
    // A page larger than 50 rows is not short either, so it is followed by another request.
    if (page_size < full_page_rows && !records::answer_has_more(answer->root())) break;
  }
  return pages;
}

}  // namespace

// The order within each list matters: spellings are tried from left to right, and those after the
// first with rows are never requested.
const EndpointList tax_endpoints{"/tax/", "/tax", "/tax/*"};
const EndpointList account_endpoints{"/account/", "/account"};
const EndpointList customer_endpoints{"/customer/", "/customer", "/customers/", "/customers", "/customer/*"};
const EndpointList stock_item_endpoints{"/stockitem/", "/stockitem", "/stockitems/", "/stockitems", "/stockitem/*"};
const EndpointList stock_item_uom_endpoints{"/stockitemuom/",  "/stockitemuom",  "/stockitemsuom/", "/stockitemsuom",
                                            "/stockitemuoms/", "/stockitemuoms", "/stitemuom/",     "/stitemuom",
                                            "/stitemuoms/",    "/stitemuoms",    "/st_item_uom/",   "/st_item_uom",
                                            "/st_item_uoms/",  "/st_item_uoms"};

const EndpointList price_tag_endpoints{"/pricetag/", "/pricetag"};
const EndpointList stock_group_endpoints{"/stockgroup/", "/stockgroup", "/stockgroups/", "/stockgroups",
                                         "/stgroup/",    "/stgroup",    "/stockgroup/*", "/stgroup/*"};

Result<std::vector<Json>> api_master_data_fetch(const ArdenoApi& api, const EndpointList& endpoints,
                                                const ArdenoApiCredentials& credentials) {
  std::vector<std::string> errors;
  bool any_answered = false;
  for (std::string_view endpoint : endpoints) {
    EndpointPages pages = endpoint_pages_read(api, endpoint, credentials, errors);
    // Any errors gathered so far are dropped here, including one that cut this endpoint's paging
    // short.
    if (!pages.rows.empty()) return std::move(pages.rows);
    any_answered = any_answered || pages.answered;
  }
  // One endpoint that answered without rows is enough for an empty list, even when the others
  // failed.
  if (any_answered) return std::vector<Json>{};
  // Reached only with an empty endpoint list, since an endpoint that was tried has either answered
  // or left an error.
  if (errors.empty()) return fail("Ardeno API did not return data from any master-data endpoint");
  return fail(fmt::format("{}", fmt::join(errors, " | ")));
}

}  // namespace vontrel::accounting::cloud_api
