#include "accounting/customers/posting_customer.hpp"

#include <fmt/format.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <optional>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "accounting/access/column_cache.hpp"
#include "accounting/access/sql_literals.hpp"
#include "codes/country_codes.hpp"
#include "shared/ascii.hpp"
#include "shared/white_space.hpp"

namespace vontrel::accounting::customers {
namespace {

// One column of an insert: a value sent as a parameter, or an SQL
// expression written into the statement.
struct InsertEntry {
  std::string column;
  SqlParam value;
  const char* expression = nullptr;
  bool text = false;  // compared with the column's declared length
};

InsertEntry text_entry(std::string column, std::string text) {
  return {std::move(column), SqlParam(std::move(text)), nullptr, true};
}
InsertEntry value_entry(std::string column, SqlParam value) { return {std::move(column), std::move(value)}; }
InsertEntry expression_entry(std::string column, const char* expression) {
  return {std::move(column), SqlParam(), expression};
}

struct InsertStatement {
  std::string sql;
  std::vector<SqlParam> params;
};

// Only the columns that this database has; every text checked against its
// column before anything runs.
Result<InsertStatement> insert_statement(const ColumnCache& cache, std::string_view table,
                                         const std::vector<InsertEntry>& entries) {
  const TableColumns& columns = cache.at(std::string(table));
  InsertStatement statement;
  std::string names;
  std::string values;
  for (const InsertEntry& entry : entries) {
    if (!columns.columns.contains(entry.column)) continue;
    if (!names.empty()) {
      names += ',';
      values += ',';
    }
    names += entry.column;
    if (entry.expression) {
      values += entry.expression;
      continue;
    }
    values += '?';
    if (entry.text) {
      const std::string& text = *entry.value.text();
      if (auto fits = ardenoacc_column_length_check(columns, table, entry.column, text); !fits) {
        return std::unexpected(fits.error());
      }
      statement.params.push_back(shared::trim(text).empty() ? SqlParam() : entry.value);
    } else {
      statement.params.push_back(entry.value);
    }
  }
  statement.sql = fmt::format("INSERT INTO {} ({}) VALUES ({})", table, names, values);
  return statement;
}

Result<void> required_columns_present(const ColumnCache& cache) {
  struct Required {
    const char* table;
    std::vector<const char*> columns;
  };
  const Required required[] = {
      {"GL_ACC", {"DOCKEY", "PARENT", "CODE", "DESCRIPTION", "ACCTYPE", "SPECIALACCTYPE"}},
      {"AR_CUSTOMER", {"CODE", "CONTROLACCOUNT", "COMPANYNAME"}},
      {"AR_CUSTOMERBRANCH", {"DTLKEY", "CODE", "BRANCHTYPE", "BRANCHNAME"}},
  };
  for (const Required& table : required) {
    auto found = cache.find(table.table);
    for (const char* column : table.columns) {
      if (found == cache.end() || !found->second.columns.contains(column)) {
        return fail(fmt::format("Ardeno Account {}.{} is required to insert a customer", table.table, column));
      }
    }
  }
  return {};
}

std::string row_text(const std::optional<Row>& row, std::size_t column) {
  if (!row || row->size() <= column) return {};
  const std::string* text = (*row)[column].value.text();
  return text ? std::string(shared::trim(*text)) : std::string();
}

Result<std::string> registry_value(Connection& connection, const char* name) {
  const SqlParam params[] = {SqlParam(name)};
  auto row = connection.query_one("SELECT FIRST 1 CAST(RVALUE AS VARCHAR(800)) FROM SY_REGISTRY WHERE RNAME=?", params);
  if (!row) return std::unexpected(row.error());
  return row_text(*row, 0);
}

// The same country mapping as customer creation and update, so a customer
// inserted by a posting is stored as one created at the counter would be.
std::string posting_customer_country_code(std::string_view country) {
  return einvoice::country_code_alpha2(shared::ascii_upper(shared::trim(country)));
}

std::int64_t integer_of(const ColumnValue& value) {
  if (const std::int64_t* integer = value.integer()) return *integer;
  if (const double* floating = value.floating()) return static_cast<std::int64_t>(*floating);
  return 0;
}

// The customer's details, read and checked in the order a posting refuses
// them, with what the database gives for those left out.
struct MissingCustomer {
  std::string code;
  std::string name;
  std::string control_account;
  std::int64_t control_account_key = 0;  // the new GL account's PARENT
  std::string credit_term;
  double credit_limit = 0;
};

Result<void> details_use_the_bill_code(std::string_view customer_code, const Json& new_customer) {
  if (!new_customer.is_object() || shared::trim(customer_code).empty() ||
      posting_customer_field_text(new_customer, "code") != customer_code) {
    return fail("Missing-customer details must use the bill's exact Customer Code");
  }
  return {};
}

Result<bool> customer_exists(Connection& connection, const std::string& code) {
  const SqlParam params[] = {SqlParam(code)};
  auto count = connection.query_one("SELECT COUNT(*) FROM AR_CUSTOMER WHERE CODE=?", params);
  if (!count) return std::unexpected(count.error());
  return *count && !(*count)->empty() && integer_of((**count)[0].value) > 0;
}

Result<ColumnCache> customer_tables_columns(Connection& connection) {
  auto cache = ardenoacc_table_columns(connection, {"GL_ACC", "AR_CUSTOMER", "AR_CUSTOMERBRANCH"});
  if (!cache) return std::unexpected(cache.error());
  if (auto required = required_columns_present(*cache); !required) return std::unexpected(required.error());
  return cache;
}

// The details' control account, else the registry's default; it must be a
// debtor control account.
Result<void> control_account_resolve(Connection& connection, std::string_view given, MissingCustomer& customer) {
  customer.control_account = std::string(shared::trim(given));
  if (customer.control_account.empty()) {
    auto stored = registry_value(connection, "DefaultCustomerControlAccount");
    if (!stored) return std::unexpected(stored.error());
    customer.control_account = *stored;
  }
  const SqlParam params[] = {SqlParam(customer.control_account)};
  auto account = connection.query_one("SELECT DOCKEY,CAST(SPECIALACCTYPE AS VARCHAR(20)) FROM GL_ACC WHERE CODE=?",
                                      params);
  if (!account) return std::unexpected(account.error());
  if (!*account) return fail("A/R Control Account does not exist in Ardeno Account");
  customer.control_account_key = integer_of((**account)[0].value);
  if (customer.control_account_key < 1 || !shared::eq_ignore_ascii_case(row_text(*account, 1), "DC")) {
    return fail("A/R Control Account is not a Debtor Control Account");
  }
  return {};
}

// The details' credit term, else the registry's default; one that is given
// must still be configured.
Result<void> credit_term_resolve(Connection& connection, std::string_view given, MissingCustomer& customer) {
  customer.credit_term = std::string(shared::trim(given));
  if (customer.credit_term.empty()) {
    auto stored = registry_value(connection, "DefaultCustomerCreditTerm");
    if (!stored) return std::unexpected(stored.error());
    customer.credit_term = *stored;
  }
  if (customer.credit_term.empty()) return {};
  const SqlParam params[] = {SqlParam(customer.credit_term)};
  auto term = connection.query_one("SELECT FIRST 1 CAST(CODE AS VARCHAR(40)) FROM TERMS WHERE CODE=?", params);
  if (!term) return std::unexpected(term.error());
  if (!*term) return fail("Credit Term is no longer configured in Ardeno Account");
  customer.credit_term = row_text(*term, 0);
  return {};
}

// The registry's default credit limit: 0 when it is not a number.
Result<double> default_credit_limit(Connection& connection) {
  auto limit_text = registry_value(connection, "DefaultCustomerCreditLimit");
  if (!limit_text) return std::unexpected(limit_text.error());
  double credit_limit = 0;
  const std::string_view text = shared::trim(*limit_text);
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, credit_limit);
  if (ec == std::errc::result_out_of_range) return fail("Default customer credit limit is invalid");
  if (ec != std::errc() || ptr != end) credit_limit = 0;
  if (!std::isfinite(credit_limit)) return fail("Default customer credit limit is invalid");
  return credit_limit;
}

// The customer with its code and name; the name is required.
Result<MissingCustomer> missing_customer_named(std::string_view customer_code, const Json& new_customer) {
  MissingCustomer customer;
  customer.code = std::string(customer_code);
  customer.name = std::string(shared::trim(posting_customer_field_text(new_customer, "companyName")));
  if (customer.name.empty()) return fail("Customer Name is required to insert a missing customer");
  return customer;
}

// The customer's own GL account, under its control account.
Result<InsertStatement> ledger_account_insert(const ColumnCache& cache, const MissingCustomer& customer) {
  return insert_statement(
      cache, "GL_ACC",
      {expression_entry("DOCKEY", "NEXT VALUE FOR GL_ACC"),
       value_entry("PARENT", SqlParam(customer.control_account_key)), text_entry("CODE", customer.code),
       text_entry("DESCRIPTION", customer.name), text_entry("ACCTYPE", "CA"), text_entry("SPECIALACCTYPE", "DR"),
       value_entry("CASHFLOWTYPE", SqlParam(0.0))});
}

// The AR_CUSTOMER row, as customer creation writes one.
Result<InsertStatement> customer_row_insert(const ColumnCache& cache, const MissingCustomer& customer,
                                            const Json& new_customer) {
  auto field = [&](std::string_view key) { return posting_customer_field_text(new_customer, key); };
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return insert_statement(cache, "AR_CUSTOMER",
                          {text_entry("CODE", customer.code),
                           text_entry("CONTROLACCOUNT", customer.control_account),
                           text_entry("COMPANYNAME", customer.name),
                           expression_entry("COMPANYNAME2", "NULL"),
                           text_entry("COMPANYCATEGORY", "----"),
                           text_entry("AREA", "----"),
                           text_entry("AGENT", "----"),
                           expression_entry("BIZNATURE", "NULL"),
                           text_entry("CREDITTERM", customer.credit_term),
                           value_entry("CREDITLIMIT", SqlParam(customer.credit_limit)),
                           value_entry("OVERDUELIMIT", SqlParam(0.0)),
                           text_entry("STATEMENTTYPE", "O"),
                           text_entry("CURRENCYCODE", "----"),
                           value_entry("OUTSTANDING", SqlParam(0.0)),
                           expression_entry("ALLOWEXCEEDCREDITLIMIT", "TRUE"),
                           expression_entry("ADDPDCTOCRLIMIT", "TRUE"),
                           text_entry("AGINGON", "I"),
                           text_entry("STATUS", "A"),
                           text_entry("PRICETAG", field("priceTag")),
                           expression_entry("CREATIONDATE", "CURRENT_TIMESTAMP"),
                           expression_entry("TAX", "NULL"),
                           expression_entry("TAXEXEMPTNO", "NULL"),
                           expression_entry("TAXEXPDATE", "NULL"),
                           expression_entry("BRN", "NULL"),
                           expression_entry("BRN2", "NULL"),
                           expression_entry("GSTNO", "NULL"),
                           text_entry("SALESTAXNO", field("SSTRN")),
                           expression_entry("SERVICETAXNO", "NULL"),
                           text_entry("TIN", field("TIN")),
                           text_entry("IDTYPE", field("idType")),
                           text_entry("IDNO", field("idNo")),
                           expression_entry("TOURISMNO", "NULL"),
                           expression_entry("SIC", "NULL"),
                           text_entry("SUBMISSIONTYPE", field("IRBM_SubmissionType")),
                           text_entry("IRBM_CLASSIFICATION", "022"),
                           expression_entry("PEPPOLID", "NULL"),
                           expression_entry("BUSINESSUNIT", "NULL"),
                           expression_entry("TAXAREA", "NULL"),
                           expression_entry("ATTACHMENTS", "NULL"),
                           expression_entry("REMARK", "NULL"),
                           expression_entry("NOTE", "NULL"),
                           value_entry("LASTMODIFIED", SqlParam(now))});
}

// The customer's billing branch, with the bill's address and contacts.
Result<InsertStatement> billing_branch_insert(const ColumnCache& cache, const MissingCustomer& customer,
                                              const Json& new_customer) {
  auto field = [&](std::string_view key) { return posting_customer_field_text(new_customer, key); };
  return insert_statement(
      cache, "AR_CUSTOMERBRANCH",
      {expression_entry("DTLKEY", "NEXT VALUE FOR AR_CUSTOMERBRANCH"), text_entry("CODE", customer.code),
       text_entry("BRANCHTYPE", "B"), text_entry("BRANCHNAME", "BILLING"), text_entry("ADDRESS1", field("address1")),
       text_entry("ADDRESS2", field("address2")), text_entry("ADDRESS3", field("address3")),
       text_entry("ADDRESS4", field("address4")), text_entry("POSTCODE", field("postcode")),
       text_entry("CITY", field("city")), text_entry("STATE", field("state")),
       text_entry("COUNTRY", posting_customer_country_code(field("country"))), expression_entry("GEOLAT", "NULL"),
       expression_entry("GEOLONG", "NULL"), text_entry("ATTENTION", field("customerName")),
       text_entry("PHONE1", field("phone")), text_entry("MOBILE", field("mobile")),
       text_entry("EMAIL", field("email"))});
}

// The three inserts, each checked against its table's columns before any
// of them runs.
Result<std::vector<InsertStatement>> missing_customer_inserts(const ColumnCache& cache, const MissingCustomer& customer,
                                                              const Json& new_customer) {
  auto ledger = ledger_account_insert(cache, customer);
  if (!ledger) return std::unexpected(ledger.error());
  auto row = customer_row_insert(cache, customer, new_customer);
  if (!row) return std::unexpected(row.error());
  auto branch = billing_branch_insert(cache, customer, new_customer);
  if (!branch) return std::unexpected(branch.error());
  std::vector<InsertStatement> statements;
  statements.push_back(std::move(*ledger));
  statements.push_back(std::move(*row));
  statements.push_back(std::move(*branch));
  return statements;
}

Result<void> inserts_run(Connection& connection, const std::vector<InsertStatement>& statements) {
  for (const InsertStatement& statement : statements) {
    if (auto ran = connection.execute(statement.sql, statement.params); !ran) {
      return fail(fmt::format("Insert missing customer failed: {}", ran.error().message));
    }
  }
  return {};
}

}  // namespace

std::string posting_customer_field_text(const Json& object, std::string_view key) {
  if (!object.is_object()) return {};
  auto member = object.find(key);
  if (member == object.end()) return {};
  if (member->is_string()) return member->get<std::string>();
  if (member->is_number()) return member->dump();
  return {};
}

Result<bool> create_missing_customer(Transaction& transaction, std::string_view customer_code,
                                     const Json& new_customer) {
  Connection& connection = transaction.connection();
  if (auto matched = details_use_the_bill_code(customer_code, new_customer); !matched) {
    return std::unexpected(matched.error());
  }
  auto exists = customer_exists(connection, std::string(customer_code));
  if (!exists) return std::unexpected(exists.error());
  if (*exists) return false;
  auto customer = missing_customer_named(customer_code, new_customer);
  if (!customer) return std::unexpected(customer.error());
  auto cache = customer_tables_columns(connection);
  if (!cache) return std::unexpected(cache.error());
  if (auto resolved = control_account_resolve(connection, posting_customer_field_text(new_customer, "controlAccount"),
                                              *customer);
      !resolved) {
    return std::unexpected(resolved.error());
  }
  if (auto resolved = credit_term_resolve(connection, posting_customer_field_text(new_customer, "creditTerm"),
                                          *customer);
      !resolved) {
    return std::unexpected(resolved.error());
  }
  auto limit = default_credit_limit(connection);
  if (!limit) return std::unexpected(limit.error());
  customer->credit_limit = *limit;
  auto inserts = missing_customer_inserts(*cache, *customer, new_customer);
  if (!inserts) return std::unexpected(inserts.error());
  if (auto ran = inserts_run(connection, *inserts); !ran) return std::unexpected(ran.error());
  return true;
}

}  // namespace vontrel::accounting::customers
