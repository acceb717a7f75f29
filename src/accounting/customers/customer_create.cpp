#include "accounting/customers/customer_create.hpp"

#include <fmt/format.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "accounting/access/connection.hpp"
#include "accounting/access/fallback.hpp"
#include "accounting/access/rows.hpp"
#include "accounting/access/sql_literals.hpp"
#include "accounting/customers/code_numbering.hpp"
#include "accounting/customers/customer_writers.hpp"
#include "codes/country_codes.hpp"
#include "shared/ascii.hpp"
#include "shared/http_headers.hpp"
#include "shared/json_readers.hpp"
#include "shared/white_space.hpp"

namespace vontrel::accounting::customers {
namespace {

constexpr const char* builtin_code_format = "%.3s-%.1s%.4d";

Json refusal(std::string message) { return Json{{"status", "error"}, {"error_message", std::move(message)}}; }

std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

double credit_limit_of(const std::string& text) {
  const std::string_view trimmed = shared::trim(text);
  double value = 0;
  const auto* end = trimmed.data() + trimmed.size();
  auto [ptr, ec] = std::from_chars(trimmed.data(), end, value);
  if (ec != std::errc() || ptr != end || !std::isfinite(value)) return 0;
  return value;
}

std::int64_t row_dockey(const Json& row) {
  auto member = row.find("DOCKEY");
  if (member == row.end()) return 0;
  if (member->is_number_integer()) return member->get<std::int64_t>();
  if (member->is_number_float()) return f64_to_i64_truncated(member->get<double>());
  if (member->is_string()) return f64_to_i64_truncated(credit_limit_of(member->get<std::string>()));
  return 0;
}

// The company name upper-cased when it starts with an ASCII letter, else "".
std::string company_letter_source(const std::string& company) {
  if (company.empty()) return {};
  const char first = company[0];
  const bool letter = (first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z');
  return letter ? shared::ascii_upper(company) : std::string();
}

struct CreationPlan {
  std::string control_account;
  std::int64_t control_key = 0;
  std::string credit_term;
  double credit_limit = 0;
  std::string pattern;
  bool generate = false;
  std::string given_code;
  std::string dob;  // trimmed; empty: no date of birth
};

// The next code of the pattern, read on the transaction so that it sees
// what other creations have committed.
Result<std::string> generated_code(Connection& connection, const CreationPlan& plan, const Json& body) {
  auto template_pattern = debtor_coding_parse(
      plan.pattern, {plan.control_account, company_letter_source(shared::json_field_text(body, "companyName"))});
  if (!template_pattern) return std::unexpected(template_pattern.error());
  const std::string sql = "SELECT CAST(CODE AS VARCHAR(160)) AS CODE FROM AR_CUSTOMER" +
                          sql_code_filter_build("CODE", template_pattern->prefix, template_pattern->suffix);
  auto rows = ardenoacc_query_rows(connection, sql);
  if (!rows) return std::unexpected(rows.error());
  std::optional<std::int64_t> largest;
  for (const Json& row : *rows) {
    if (auto number = code_numeric_run_find(*template_pattern, shared::json_text(row, "CODE"))) {
      if (!largest || *number > *largest) largest = number;
    }
  }
  if (largest == std::numeric_limits<std::int64_t>::max()) {
    return fail("Debtor code sequence exceeded its supported range");
  }
  return code_number_format(*template_pattern, largest ? *largest + 1 : 1);
}

using ColumnValues = std::vector<std::pair<std::string, std::string>>;

// The new customer's AR_CUSTOMER columns, each with its SQL value text.
ColumnValues customer_columns(const CreationPlan& plan, const std::string& code, const Json& body) {
  auto text = [&](std::string_view key) { return shared::json_field_text(body, key); };
  auto quoted = [&](std::string_view key) { return sql_quote_or_null(text(key)); };
  const std::string company = quoted("companyName");
  ColumnValues columns = {
      {"CODE", sql_quote_or_null(code)},
      {"CONTROLACCOUNT", sql_quote_or_null(plan.control_account)},
      {"COMPANYNAME", company},
      {"COMPANYNAME2", "NULL"},
      {"COMPANYCATEGORY", "'----'"},
      {"AREA", "'----'"},
      {"AGENT", "'----'"},
      {"BIZNATURE", "NULL"},
      {"CREDITTERM", sql_quote_or_null(plan.credit_term)},
      {"CREDITLIMIT", sql_number_text(plan.credit_limit)},
      {"OVERDUELIMIT", "0"},
      {"STATEMENTTYPE", "'O'"},
      {"CURRENCYCODE", "'----'"},
      {"OUTSTANDING", "0"},
      {"ALLOWEXCEEDCREDITLIMIT", "TRUE"},
      {"ADDPDCTOCRLIMIT", "TRUE"},
      {"AGINGON", "'I'"},
      {"STATUS", "'A'"},
      {"PRICETAG", quoted("priceTag")},
      {"CREATIONDATE", "CURRENT_TIMESTAMP"},
      {"TAX", "NULL"},
      {"TAXEXEMPTNO", "NULL"},
      {"TAXEXPDATE", "NULL"},
      {"BRN", "NULL"},
      {"BRN2", "NULL"},
      {"GSTNO", "NULL"},
      {"SALESTAXNO", quoted("SSTRN")},
      {"SERVICETAXNO", "NULL"},
      {"TIN", quoted("TIN")},
      {"IDTYPE", quoted("idType")},
      {"IDNO", quoted("idNo")},
      {"TOURISMNO", "NULL"},
      {"SIC", "NULL"},
      {"SUBMISSIONTYPE", quoted("IRBM_SubmissionType")},
      {"IRBM_CLASSIFICATION", "'022'"},
      {"PEPPOLID", "NULL"},
      {"BUSINESSUNIT", "NULL"},
      {"TAXAREA", "NULL"},
      {"ATTACHMENTS", "NULL"},
      {"REMARK", "NULL"},
      {"NOTE", "NULL"},
      {"LASTMODIFIED", std::to_string(now_seconds())},
  };
  if (!plan.dob.empty()) columns.emplace_back("UDF_DOB", sql_date_or_null(plan.dob));
  return columns;
}

std::string insert_statement(std::string_view table, const ColumnValues& columns) {
  std::string names;
  std::string values;
  for (const auto& [name, value] : columns) {
    if (!names.empty()) {
      names += ',';
      values += ',';
    }
    names += name;
    values += value;
  }
  return fmt::format("INSERT INTO {} ({}) VALUES ({})", table, names, values);
}

// The customer's billing branch.
std::string customer_branch_statement(const std::string& code, const Json& body) {
  auto text = [&](std::string_view key) { return shared::json_field_text(body, key); };
  auto quoted = [&](std::string_view key) { return sql_quote_or_null(text(key)); };
  return fmt::format(
      "INSERT INTO AR_CUSTOMERBRANCH "
      "(DTLKEY,CODE,BRANCHTYPE,BRANCHNAME,ADDRESS1,ADDRESS2,ADDRESS3,ADDRESS4,POSTCODE,CITY,STATE,COUNTRY,GEOLAT,"
      "GEOLONG,ATTENTION,PHONE1,MOBILE,EMAIL) VALUES (NEXT VALUE FOR "
      "AR_CUSTOMERBRANCH,{},'B','BILLING',{},{},{},{},{},{},{},{},NULL,NULL,{},{},{},{})",
      sql_quote_or_null(code), quoted("address1"), quoted("address2"), quoted("address3"), quoted("address4"),
      quoted("postcode"), quoted("city"), quoted("state"),
      sql_quote_or_null(einvoice::country_code_alpha2(text("country"))), quoted("customerName"), quoted("phone"),
      quoted("mobile"), quoted("email"));
}

CustomerStatements creation_statements(const CreationPlan& plan, const std::string& code, const Json& body) {
  const std::string company = sql_quote_or_null(shared::json_field_text(body, "companyName"));
  std::string ledger = fmt::format(
      "INSERT INTO GL_ACC (DOCKEY,PARENT,CODE,DESCRIPTION,ACCTYPE,SPECIALACCTYPE,CASHFLOWTYPE) VALUES (NEXT "
      "VALUE FOR GL_ACC,{},{},{},'CA','DR',0)",
      plan.control_key, sql_quote_or_null(code), company);
  std::string customer = insert_statement("AR_CUSTOMER", customer_columns(plan, code, body));
  return {std::move(ledger), std::move(customer), customer_branch_statement(code, body)};
}

// Outcome of one transaction: the answer, or none when a generated code was
// taken meanwhile and the caller should settle it afresh.
using CreationAttempt = Result<std::optional<Json>>;

CreationAttempt creation_attempt(Connection& connection, const CreationPlan& plan, const Json& body) {
  auto transaction = Transaction::begin(connection);
  if (!transaction) return std::unexpected(transaction.error());
  std::string code = plan.given_code;
  if (plan.generate) {
    auto generated = generated_code(connection, plan, body);
    if (!generated) return std::unexpected(generated.error());
    code = std::move(*generated);
  }
  // Checked inside the transaction for a generated code too: another
  // creation may have committed it since the numbers were read.
  auto existing = ardenoacc_query_rows(
      connection, "SELECT FIRST 1 CAST(CODE AS VARCHAR(160)) AS CODE FROM AR_CUSTOMER WHERE CODE=" + sql_quote(code));
  if (!existing) return std::unexpected(existing.error());
  if (!existing->empty()) {
    if (plan.generate) return std::optional<Json>{};
    return std::optional<Json>{refusal("Code Exist Already")};
  }
  const std::optional<std::string> credit_term =
      plan.credit_term.empty() ? std::nullopt : std::optional<std::string>(plan.credit_term);
  if (auto fits = customer_text_lengths_check(connection, body, code, credit_term, plan.control_account); !fits) {
    return std::unexpected(fits.error());
  }
  if (auto ran = customer_create_statements_run(*transaction, creation_statements(plan, code, body)); !ran) {
    (void)transaction->rollback();
    // A concurrent creation that committed the same code after our check.
    if (duplicate_key_failure(ran.error().message)) {
      if (plan.generate) return std::optional<Json>{};
      return std::optional<Json>{refusal("Code Exist Already")};
    }
    return std::unexpected(ran.error());
  }
  if (auto committed = transaction->commit(); !committed) return std::unexpected(committed.error());
  return std::optional<Json>{
      Json{{"status", 0}, {"error_message", ""}, {"CustomerCode", code}, {"creditTerm", plan.credit_term}}};
}

// The date of birth, trimmed; the same date rule as a save, since a creation
// must not store what a save would refuse.
Result<std::string> plan_dob_read(const Json& body) {
  auto dob_text = customer_dob_text(body);
  if (!dob_text) return std::unexpected(dob_text.error());
  std::string dob(shared::trim(dob_text->value_or("")));
  if (!dob.empty() && !dob_date_valid(dob)) return fail(dob_invalid_message);
  return dob;
}

using RegistryDefaults = std::map<std::string, std::string>;

// The database's defaults for a new customer, by registry name.
Result<RegistryDefaults> customer_defaults_read(Connection& connection) {
  auto registry = ardenoacc_query_rows(
      connection,
      "SELECT CAST(RNAME AS VARCHAR(200)) AS RNAME, CAST(RVALUE AS VARCHAR(800)) AS RVALUE FROM SY_REGISTRY WHERE "
      "RNAME IN ('DefaultCustomerControlAccount','DefaultCustomerCreditLimit','DefaultCustomerCreditTerm',"
      "'CustomerCodeFormat')");
  if (!registry) return std::unexpected(registry.error());
  RegistryDefaults defaults;
  for (const Json& row : *registry) defaults[shared::json_text(row, "RNAME")] = shared::json_text(row, "RVALUE");
  return defaults;
}

std::string stored_default(const RegistryDefaults& defaults, const char* name) {
  auto found = defaults.find(name);
  return found == defaults.end() ? std::string() : found->second;
}

// The control account and the credit the body asks for, else the defaults.
Result<void> plan_account_and_credit_read(Connection& connection, const Json& body, const RegistryDefaults& defaults,
                                          CreationPlan& plan) {
  plan.control_account = shared::text_or_default(shared::json_field_text(body, "controlAccount"),
                                                 stored_default(defaults, "DefaultCustomerControlAccount"));
  plan.credit_limit = credit_limit_of(stored_default(defaults, "DefaultCustomerCreditLimit"));
  auto term = customer_credit_term_check(connection, body);
  if (!term) return std::unexpected(term.error());
  plan.credit_term = term->value_or(stored_default(defaults, "DefaultCustomerCreditTerm"));
  return {};
}

// The code's pattern, and whether the code is generated or given.
void plan_coding_read(const Json& body, const RegistryDefaults& defaults, CreationPlan& plan) {
  const std::string coding = shared::json_field_text(body, "debtorCoding");
  if (coding.empty() || shared::eq_ignore_ascii_case(coding, "FOLLOW ARDENO") ||
      shared::eq_ignore_ascii_case(coding, "USE ARDENO")) {
    const std::string format = stored_default(defaults, "CustomerCodeFormat");
    plan.pattern = format.empty() ? builtin_code_format : format;
  } else {
    plan.pattern = coding;
  }
  plan.generate = shared::json_bool_or(body, "AutoGenerateCode", false);
  plan.given_code = shared::json_field_text(body, "code");
}

// The answer that refuses the creation, or none when the step passed.
using StepRefusal = Result<std::optional<Json>>;

// The control account's key, refused unless it exists as a debtor control
// account.
StepRefusal plan_control_account_check(Connection& connection, CreationPlan& plan) {
  auto account = ardenoacc_query_rows(
      connection, "SELECT DOCKEY, CAST(SPECIALACCTYPE AS VARCHAR(20)) AS SPECIALACCTYPE FROM GL_ACC WHERE CODE=" +
                      sql_quote(plan.control_account));
  if (!account) return std::unexpected(account.error());
  plan.control_key = account->empty() ? 0 : row_dockey(account->front());
  if (plan.control_key < 1) {
    return std::optional<Json>{
        refusal(fmt::format("Control Account : {} is not exist in this database", plan.control_account))};
  }
  if (shared::ascii_upper(shared::json_text(account->front(), "SPECIALACCTYPE")) != "DC") {
    return std::optional<Json>{
        refusal(fmt::format("Control Account : {} is not a Debtor Control Account.", plan.control_account))};
  }
  return std::optional<Json>{};
}

}  // namespace

Result<Json> customer_create(const AccountingDbSettings& settings, const Json& body, UdfDobColumn& udf_dob) {
  auto dob = plan_dob_read(body);
  if (!dob) return std::unexpected(dob.error());
  CreationPlan plan;
  plan.dob = std::move(*dob);

  auto connected = ardenoacc_connect(settings);
  if (!connected) return std::unexpected(connected.error());
  Connection& connection = *connected;

  auto defaults = customer_defaults_read(connection);
  if (!defaults) return std::unexpected(defaults.error());
  if (auto read = plan_account_and_credit_read(connection, body, *defaults, plan); !read) {
    return std::unexpected(read.error());
  }
  plan_coding_read(body, *defaults, plan);
  if (!plan.generate && plan.given_code.empty()) return refusal("Customer Code is required");

  auto refused = plan_control_account_check(connection, plan);
  if (!refused) return std::unexpected(refused.error());
  if (*refused) return std::move(**refused);

  if (!plan.dob.empty()) {
    if (auto ensured = udf_dob.ensure(connection, settings.database); !ensured) return std::unexpected(ensured.error());
  }

  const int attempts = plan.generate ? generated_code_attempts : 1;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    auto outcome = creation_attempt(connection, plan, body);
    if (!outcome) return std::unexpected(outcome.error());
    if (*outcome) return std::move(**outcome);
  }
  return fail("Could not settle a free customer code; please try again");
}

Result<Json> customer_new_task(const AccountingDbSettings& settings, const Json& body, UdfDobColumn& udf_dob) {
  return ardenoacc_with_fallback(
      settings, [&](const AccountingDbSettings& attempt) { return customer_create(attempt, body, udf_dob); });
}

}  // namespace vontrel::accounting::customers
