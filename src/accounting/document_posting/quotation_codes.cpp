/*
 * Settles a quotation's codes against the accounting tables, then puts five of them into a copy of
 * its header. The lookup finds the stored spelling of one code, the resolver turns a miss into a
 * failure, and the defaults check settles all seven codes, stopping at the first failure. The
 * prepared header is built from that result, so the check has to run first.
 */
#include "accounting/document_posting/quotation_codes.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "accounting/access/sql_literals.hpp"
#include "accounting/access/statements.hpp"
#include "shared/json_readers.hpp"
#include "shared/white_space.hpp"

namespace vontrel::accounting::document_posting {
namespace {

// Blank is judged after trimming: " al " gives "al", while "  " gives "----", so the resolver does
// not look up an empty code.
std::string code_or_default(std::string_view text) {
  const std::string_view trimmed = shared::trim(text);
  return trimmed.empty() ? std::string("----") : std::string(trimmed);
}

}  // namespace

Result<std::optional<std::string>> quotation_code_lookup(Connection& connection, std::string_view table,
                                                         std::string_view candidate) {
  // The table name enters the SQL as it is, so callers must pass fixed names; just the candidate
  // is quoted.
  auto stored = ardenoacc_query_one(
      connection, fmt::format("SELECT FIRST 1 CODE FROM {} WHERE UPPER(CODE)=UPPER({})", table, sql_quote(candidate)));
  if (!stored) return std::unexpected(stored.error());
  // An empty answer counts as no match, so a code that is found is not blank.
  if (stored->empty()) return std::nullopt;
  return std::move(*stored);
}

Result<std::string> quotation_code_resolve(Connection& connection, std::string_view table, std::string_view candidate) {
  const std::string code = code_or_default(candidate);
  auto stored = quotation_code_lookup(connection, table, code);
  if (!stored) return std::unexpected(stored.error());
  if (!*stored) return fail(fmt::format("Ardeno-Account {} code does not exist: {}", table, code));
  return std::move(**stored);
}

Result<QuotationCodes> quotation_default_codes_check(Connection& connection, const Json& sl_qt,
                                                     std::string_view credit_term, std::string_view area,
                                                     std::string_view customer_agent) {
  QuotationCodes codes;
  const std::string header_agent = shared::json_text(sl_qt, "agent");
  // An agent that does not exist moves on to the next candidate, whereas a missing code in the
  // steps below ends the check. Blank candidates are skipped without a query.
  for (std::string_view candidate : {std::string_view(header_agent), customer_agent, std::string_view("----")}) {
    if (shared::trim(candidate).empty()) continue;
    auto stored = quotation_code_lookup(connection, "AGENT", shared::trim(candidate));
    if (!stored) return std::unexpected(stored.error());
    if (*stored) {
      codes.agent = std::move(**stored);
      break;
    }
  }
  if (codes.agent.empty()) return fail("Ardeno-Account default AGENT code ---- does not exist");

  struct Step {
    std::string_view table;
    std::string candidate;
    // Points at the member of `codes` that receives the stored spelling, so `codes` must be
    // declared before the steps and outlive them.
    std::string* code;
  };
  std::string terms = shared::json_text(sl_qt, "terms");
  if (terms.empty()) terms = std::string(shared::trim(credit_term));
  const Step steps[] = {
      {"PROJECT", shared::json_text(sl_qt, "project"), &codes.project},
      {"AREA", std::string(area), &codes.area},
      {"SHIPPER", "----", &codes.shipper},
      {"ST_LOCATION", "----", &codes.location},
      {"CURRENCY", "----", &codes.currency},
      {"TERMS", terms, &codes.terms},
  };
  for (const Step& step : steps) {
    auto resolved = quotation_code_resolve(connection, step.table, step.candidate);
    if (!resolved) return std::unexpected(resolved.error());
    *step.code = std::move(*resolved);
  }
  return codes;
}

Json quotation_prepared_header(const Json& sl_qt, const QuotationCodes& codes) {
  Json prepared = sl_qt;
  prepared["agent"] = codes.agent;
  prepared["area"] = codes.area;
  prepared["shipper"] = codes.shipper;
  prepared["project"] = codes.project;
  prepared["terms"] = codes.terms;
  if (shared::json_text(prepared, "branchname").empty()) prepared["branchname"] = "BILLING";
  prepared["__postingVersion"] = 2;
  return prepared;
}

}  // namespace vontrel::accounting::document_posting
