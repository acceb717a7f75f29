#include "accounting/customers/customer_writers.hpp"

#include <fmt/format.h>

#include <utility>
#include <vector>

#include "accounting/access/column_cache.hpp"
#include "accounting/access/rows.hpp"
#include "accounting/access/sql_literals.hpp"
#include "codes/country_codes.hpp"
#include "shared/json_readers.hpp"
#include "shared/white_space.hpp"

namespace vontrel::accounting::customers {
namespace {

struct ColumnText {
  const char* table;
  const char* column;
  std::string value;
};

std::vector<ColumnText> column_texts(const Json& body, std::string_view code,
                                     const std::optional<std::string>& credit_term,
                                     const std::optional<std::string>& control_account) {
  auto text = [&](std::string_view key) { return shared::json_field_text(body, key); };
  const std::string code_text(code);
  return {
      {"AR_CUSTOMER", "CODE", code_text},
      {"AR_CUSTOMER", "COMPANYNAME", text("companyName")},
      {"AR_CUSTOMER", "PRICETAG", text("priceTag")},
      {"AR_CUSTOMER", "SALESTAXNO", text("SSTRN")},
      {"AR_CUSTOMER", "TIN", text("TIN")},
      {"AR_CUSTOMER", "IDTYPE", text("idType")},
      {"AR_CUSTOMER", "IDNO", text("idNo")},
      {"AR_CUSTOMER", "SUBMISSIONTYPE", text("IRBM_SubmissionType")},
      {"AR_CUSTOMER", "CREDITTERM", credit_term.value_or("")},
      {"AR_CUSTOMER", "CONTROLACCOUNT", control_account.value_or("")},
      {"AR_CUSTOMERBRANCH", "CODE", code_text},
      {"AR_CUSTOMERBRANCH", "ADDRESS1", text("address1")},
      {"AR_CUSTOMERBRANCH", "ADDRESS2", text("address2")},
      {"AR_CUSTOMERBRANCH", "ADDRESS3", text("address3")},
      {"AR_CUSTOMERBRANCH", "ADDRESS4", text("address4")},
      {"AR_CUSTOMERBRANCH", "POSTCODE", text("postcode")},
      {"AR_CUSTOMERBRANCH", "CITY", text("city")},
      {"AR_CUSTOMERBRANCH", "STATE", text("state")},
      {"AR_CUSTOMERBRANCH", "COUNTRY", einvoice::country_code_alpha2(text("country"))},
      {"AR_CUSTOMERBRANCH", "ATTENTION", text("customerName")},
      {"AR_CUSTOMERBRANCH", "PHONE1", text("phone")},
      {"AR_CUSTOMERBRANCH", "MOBILE", text("mobile")},
      {"AR_CUSTOMERBRANCH", "EMAIL", text("email")},
      {"GL_ACC", "CODE", code_text},
      {"GL_ACC", "DESCRIPTION", text("companyName")},
  };
}

Error with_sql(const Error& error, std::string_view sql) {
  return Error(fmt::format("{} | SQL: {}", error.message, sql));
}

constexpr std::array<const char*, 3> save_labels = {"Account", "CUSTOMER", "CUSTOMER BRANCH"};

}  // namespace

Result<std::optional<std::string>> customer_credit_term_check(Connection& connection, const Json& body) {
  const std::string term = shared::json_field_text(body, "creditTerm");
  if (term.empty()) return std::optional<std::string>{};
  auto rows = ardenoacc_query_rows(
      connection, "SELECT FIRST 1 CAST(CODE AS VARCHAR(40)) AS CODE FROM TERMS WHERE CODE=" + sql_quote(term));
  if (!rows) return std::unexpected(rows.error());
  if (rows->empty()) return fail(fmt::format("Credit Term {} is no longer configured in Ardeno Account", term));
  return std::optional<std::string>{shared::json_text(rows->front(), "CODE")};
}

Result<void> customer_text_lengths_check(Connection& connection, const Json& body, std::string_view code,
                                         const std::optional<std::string>& credit_term,
                                         const std::optional<std::string>& control_account) {
  auto cache = ardenoacc_table_columns(connection, {"AR_CUSTOMER", "AR_CUSTOMERBRANCH", "GL_ACC"});
  if (!cache) return std::unexpected(cache.error());
  std::vector<ColumnText> texts = column_texts(body, code, credit_term, control_account);
  if (control_account) texts.push_back({"AR_CUSTOMERBRANCH", "BRANCHNAME", "BILLING"});
  for (const char* table : {"AR_CUSTOMER", "AR_CUSTOMERBRANCH", "GL_ACC"}) {
    auto columns = cache->find(table);
    if (columns == cache->end()) return fail(fmt::format("Ardeno Account table {} is missing", table));
    for (const ColumnText& text : texts) {
      if (std::string_view(text.table) != table || shared::trim(text.value).empty()) continue;
      if (auto fits = ardenoacc_column_length_check(columns->second, table, text.column, text.value); !fits) {
        return fits;
      }
    }
  }
  return {};
}

Result<void> customer_create_statements_run(Transaction& transaction, const CustomerStatements& statements) {
  for (const std::string& statement : statements) {
    if (auto ran = transaction.connection().execute(statement); !ran) {
      return std::unexpected(with_sql(ran.error(), statement));
    }
  }
  return {};
}

Result<void> customer_save_statements_run(Connection& connection, const CustomerStatements& statements,
                                          bool& missing_row) {
  auto transaction = Transaction::begin(connection);
  if (!transaction) return std::unexpected(transaction.error());
  for (std::size_t n = 0; n < statements.size(); ++n) {
    auto changed = connection.execute(statements[n]);
    if (!changed) {
      (void)transaction->rollback();
      return std::unexpected(with_sql(changed.error(), statements[n]));
    }
    if (*changed == 0) {
      missing_row = true;
      (void)transaction->rollback();
      return fail(fmt::format("update {} Fail (no record)", save_labels[n]));
    }
  }
  return transaction->commit();
}

bool duplicate_key_failure(std::string_view text) {
  return text.find("violation of PRIMARY or UNIQUE KEY constraint") != std::string_view::npos;
}

}  // namespace vontrel::accounting::customers
