#include "accounting/customers/customer_save.hpp"

#include <fmt/format.h>

#include <chrono>

#include <nlohmann/json.hpp>

#include "accounting/access/connection.hpp"
#include "accounting/access/fallback.hpp"
#include "accounting/access/sql_literals.hpp"
#include "accounting/customers/customer_writers.hpp"
#include "codes/country_codes.hpp"
#include "shared/json_readers.hpp"

namespace vontrel::accounting::customers {

Result<Json> customer_save(const AccountingDbSettings& settings, const Json& body, UdfDobColumn& udf_dob) {
  auto dob = customer_dob_text(body);
  if (!dob) return std::unexpected(dob.error());
  auto dob_fragment = customer_dob_sql(*dob);
  if (!dob_fragment) return std::unexpected(dob_fragment.error());

  auto connected = ardenoacc_connect(settings);
  if (!connected) return std::unexpected(connected.error());
  Connection& connection = *connected;

  auto text = [&](std::string_view key) { return shared::json_field_text(body, key); };
  auto quoted = [&](std::string_view key) { return sql_quote_or_null(text(key)); };
  const std::string code = text("code");
  auto term = customer_credit_term_check(connection, body);
  if (!term) return std::unexpected(term.error());
  if (auto fits = customer_text_lengths_check(connection, body, code, *term, std::nullopt); !fits) {
    return std::unexpected(fits.error());
  }
  const std::string term_fragment = *term ? ",CREDITTERM=" + sql_quote(**term) : std::string();
  if (!dob_fragment->empty()) {
    if (auto ensured = udf_dob.ensure(connection, settings.database); !ensured) return std::unexpected(ensured.error());
  }

  const std::string code_literal = sql_quote_or_null(code);
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  CustomerStatements statements = {
      fmt::format("UPDATE GL_ACC SET DESCRIPTION={} WHERE CODE={}", quoted("companyName"), code_literal),
      fmt::format("UPDATE AR_CUSTOMER SET COMPANYNAME={},PRICETAG={},SALESTAXNO={},TIN={},IDTYPE={},IDNO={}{},"
                  "SUBMISSIONTYPE={}{},LASTMODIFIED={} WHERE CODE={}",
                  quoted("companyName"), quoted("priceTag"), quoted("SSTRN"), quoted("TIN"), quoted("idType"),
                  quoted("idNo"), term_fragment, quoted("IRBM_SubmissionType"), *dob_fragment, now, code_literal),
      fmt::format("UPDATE AR_CUSTOMERBRANCH SET ADDRESS1={},ADDRESS2={},ADDRESS3={},ADDRESS4={},POSTCODE={},"
                  "CITY={},STATE={},COUNTRY={},ATTENTION={},PHONE1={},MOBILE={},EMAIL={} WHERE CODE={} AND "
                  "BRANCHTYPE='B'",
                  quoted("address1"), quoted("address2"), quoted("address3"), quoted("address4"), quoted("postcode"),
                  quoted("city"), quoted("state"), sql_quote_or_null(einvoice::country_code_alpha2(text("country"))),
                  quoted("customerName"), quoted("phone"), quoted("mobile"), quoted("email"), code_literal),
  };
  bool missing_row = false;
  if (auto saved = customer_save_statements_run(connection, statements, missing_row); !saved) {
    if (missing_row) return Json{{"status", "error"}, {"error_message", saved.error().message}};
    return std::unexpected(saved.error());
  }
  return Json{{"status", 0}, {"error_message", ""}};
}

Result<Json> customer_save_task(const AccountingDbSettings& settings, const Json& body, UdfDobColumn& udf_dob) {
  return ardenoacc_with_fallback(
      settings, [&](const AccountingDbSettings& attempt) { return customer_save(attempt, body, udf_dob); });
}

}  // namespace vontrel::accounting::customers
