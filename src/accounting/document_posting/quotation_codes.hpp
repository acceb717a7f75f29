#pragma once
// The codes a quotation is written with, each checked against its master
// table and written as that table stores it.
#include <optional>
#include <string>
#include <string_view>

#include "accounting/access/connection.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::accounting::document_posting {

struct QuotationCodes {
  std::string agent;
  std::string area;
  std::string shipper;
  std::string project;
  std::string location;
  std::string currency;
  std::string terms;
};

// The code as the table stores it, compared ignoring case; none when no
// row has it. Failure: "{} | SQL: {}".
Result<std::optional<std::string>> quotation_code_lookup(Connection& connection, std::string_view table,
                                                         std::string_view candidate);
// The candidate trimmed ("----" when blank), as stored. Failure also
// "Ardeno-Account {table} code does not exist: {candidate}".
Result<std::string> quotation_code_resolve(Connection& connection, std::string_view table, std::string_view candidate);

// Agent: the header's, the customer's, "----" (the first that exists).
// Project: the header's. Area: the customer's. Shipper, location and
// currency: "----". Terms: the header's, else the customer's credit term.
Result<QuotationCodes> quotation_default_codes_check(Connection& connection, const Json& sl_qt,
                                                     std::string_view credit_term, std::string_view area,
                                                     std::string_view customer_agent);

// A copy of `sl_qt` with agent, area, shipper, project and terms set to the
// resolved codes (in this order; a key the request has keeps its place, a
// new one is appended), a blank branchname set to "BILLING" and
// __postingVersion 2. It is what the header columns and the fingerprint
// read.
Json quotation_prepared_header(const Json& sl_qt, const QuotationCodes& codes);

}  // namespace vontrel::accounting::document_posting
