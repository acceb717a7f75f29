#include "accounting/loyalty/loyalty_tables.hpp"

#include <array>
#include <cstdio>
#include <vector>

#include <fmt/format.h>

#include "accounting/access/generators.hpp"
#include "accounting/access/statements.hpp"

namespace vontrel::accounting::loyalty {
namespace {

constexpr std::array<LoyaltyColumn, 25> sl_pt_list{{
    {"DOCKEY", "BIGINT NOT NULL"},
    {"DOCNO", "VARCHAR(20)"},
    {"DOCDATE", "DATE"},
    {"CODE", "VARCHAR(10)"},
    {"COMPANYNAME", "VARCHAR(100)"},
    {"DESCRIPTION", "VARCHAR(200)"},
    {"FROMDOCTYPE", "VARCHAR(2)"},
    {"FROMDOCNO", "VARCHAR(20)"},
    {"FROMDOCDATE", "DATE"},
    {"FROMDOCAMT", "DECIMAL(18,2)"},
    {"POINTS", "DECIMAL(18,4)"},
    {"REMARK1", "VARCHAR(200)"},
    {"REMARK2", "VARCHAR(200)"},
    {"REMARK3", "VARCHAR(200)"},
    {"CANCELLED", "BOOLEAN"},
    {"ROWVER", "INTEGER"},
    {"VOUCHERVALUE", "DECIMAL(18,4)"},
    {"VALUETYPE", "SMALLINT"},
    {"EXPIREDATE", "DATE"},
    {"USEDBYDOCTYPE", "CHAR(2)"},
    {"USEDBYDOCNO", "CHAR(20)"},
    {"USEDBYOWNERONLY", "BOOLEAN DEFAULT FALSE"},
    {"MINAMOUNT", "DECIMAL(18,4) DEFAULT 0"},
    {"AGENT", "VARCHAR(20)"},
    {"PROJECT", "VARCHAR(20)"},
}};

constexpr std::array<LoyaltyColumn, 16> voucher_hd_list{{
    {"DOCKEY", "BIGINT NOT NULL"},
    {"DOCDATE", "DATE"},
    {"EXPIREDATE", "DATE"},
    {"VOUCHERTYPE", "INTEGER"},
    {"TYPEFOR", "INTEGER DEFAULT 1"},
    {"CODE", "VARCHAR(10)"},
    {"COMPANYNAME", "VARCHAR(100)"},
    {"STARTNO", "CHAR(20)"},
    {"QUANTITY", "INTEGER"},
    {"VOUCHERVALUE", "NUMERIC(18,2)"},
    {"VALUETYPE", "SMALLINT DEFAULT 1"},
    {"REDEMPTPOINT", "DECIMAL(18,4)"},
    {"DESCRIPTION", "VARCHAR(80)"},
    {"RECORDBY", "CHAR(10)"},
    {"USEDBYOWNERONLY", "BOOLEAN DEFAULT FALSE"},
    {"MINAMOUNT", "DECIMAL(18,4) DEFAULT 0"},
}};

struct LoyaltyTable {
  std::string_view name;
  std::span<const LoyaltyColumn> columns;
};

std::array<LoyaltyTable, 2> loyalty_tables() {
  return {{{"SL_PT", sl_pt_columns()}, {"VOUCHER_HD", voucher_hd_columns()}}};
}

const std::vector<std::string>& loyalty_table_names() {
  static const std::vector<std::string> names{"SL_PT", "VOUCHER_HD"};
  return names;
}

bool table_complete(const ColumnCache& cache, const LoyaltyTable& table) {
  auto entry = cache.find(std::string(table.name));
  if (entry == cache.end()) return false;
  for (const LoyaltyColumn& column : table.columns) {
    if (!entry->second.columns.contains(std::string(column.name))) return false;
  }
  return true;
}

std::string create_table_sql(const LoyaltyTable& table) {
  std::string definitions;
  for (const LoyaltyColumn& column : table.columns) {
    if (!definitions.empty()) definitions += ", ";
    definitions += fmt::format("{} {}", column.name, column.type);
  }
  return fmt::format("CREATE TABLE {} ({}, CONSTRAINT PK_{} PRIMARY KEY (DOCKEY))", table.name, definitions,
                     table.name);
}

Result<void> table_statements_run(Connection& connection, const ColumnCache& cache) {
  for (const LoyaltyTable& table : loyalty_tables()) {
    auto entry = cache.find(std::string(table.name));
    if (entry == cache.end() || entry->second.columns.empty()) {
      if (entry != cache.end()) return fail(fmt::format("{}.DOCKEY is missing", table.name));
      if (auto created = ardenoacc_execute(connection, create_table_sql(table)); !created) return created;
      continue;
    }
    if (!entry->second.columns.contains("DOCKEY")) return fail(fmt::format("{}.DOCKEY is missing", table.name));
    for (const LoyaltyColumn& column : table.columns) {
      if (entry->second.columns.contains(std::string(column.name))) continue;
      const std::string sql = fmt::format("ALTER TABLE {} ADD {} {}", table.name, column.name, column.type);
      if (auto added = ardenoacc_execute(connection, sql); !added) return added;
    }
  }
  return {};
}

}  // namespace

std::span<const LoyaltyColumn> sl_pt_columns() { return sl_pt_list; }
std::span<const LoyaltyColumn> voucher_hd_columns() { return voucher_hd_list; }

bool voucher_tables_complete(const ColumnCache& cache) {
  for (const LoyaltyTable& table : loyalty_tables()) {
    if (!table_complete(cache, table)) return false;
  }
  return true;
}

Result<void> sl_pt_table_ensure(Connection& connection, const ColumnCache& cache) {
  auto transaction = Transaction::begin(connection);
  if (!transaction) return std::unexpected(transaction.error());
  // Dropping the transaction on a failure rolls every statement back.
  if (auto ran = table_statements_run(connection, cache); !ran) return ran;
  return transaction->commit();
}

Result<void> voucher_tables_setup(Connection& connection) {
  auto cache = ardenoacc_table_columns(connection, loyalty_table_names());
  if (!cache) return std::unexpected(cache.error());
  if (!voucher_tables_complete(*cache)) {
    if (auto ensured = sl_pt_table_ensure(connection, *cache); !ensured) {
      // Another counter may have completed the tables meanwhile.
      auto again = ardenoacc_table_columns(connection, loyalty_table_names());
      if (!again) return std::unexpected(again.error());
      if (!voucher_tables_complete(*again)) return ensured;
    }
  }
  for (const LoyaltyTable& table : loyalty_tables()) {
    // Counts again after a failed creation: another counter's generator
    // serves as well.
    if (auto exists = ardenoacc_generator_exists(connection, table.name, "DOCKEY"); !exists) return exists;
  }
  return {};
}

Result<void> voucher_tables_ensure(Connection& connection) {
  auto ready = voucher_tables_setup(connection);
  if (ready) return {};
  std::fprintf(stderr, "Voucher setup failed: %s\n", ready.error().message.c_str());
  return fail(std::string(voucher_setup_not_ready));
}

bool sl_pt_has_voucher_columns(const std::set<std::string>* sl_pt_columns) {
  if (!sl_pt_columns) return false;
  return sl_pt_columns->contains("USEDBYDOCNO") && sl_pt_columns->contains("USEDBYDOCTYPE") &&
         sl_pt_columns->contains("VOUCHERVALUE");
}

}  // namespace vontrel::accounting::loyalty
