/*
 * Finds the GL_ACC control account a party belongs under and writes the party's own GL_ACC row
 * beneath it. The first function only reads: it picks a candidate code, checks it against the
 * ledger and returns the stored code with its key. That key is what the second function expects as
 * `control_key` and stores as PARENT. PartyKind supplies the account types and message words, so
 * customers and suppliers take the same path.
 */
#include "import_export/party_accounts.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "accounting/access/generators.hpp"
#include "accounting/access/schema_checks.hpp"
#include "accounting/access/sql_literals.hpp"
#include "import_export/import_lookups.hpp"
#include "shared/ascii.hpp"
#include "shared/json_readers.hpp"
#include "shared/white_space.hpp"

namespace vontrel::import_export {

Result<ControlAccount> party_control_account_resolve(accounting::Connection& connection, const PartyKind& kind,
                                                     const Json& master_fields, const std::optional<Json>& existing,
                                                     std::string_view default_control_account,
                                                     const accounting::JsonRows& registry) {
  std::string candidate;
  auto given = master_fields.find("controlaccount");
  // A string in the workbook row wins even when it is blank: the existing party's account is then
  // not consulted, and the choice passes to the defaults below. A missing or non-string value does
  // fall back to the existing party.
  if (given != master_fields.end() && given->is_string()) {
    candidate = given->get<std::string>();
  } else if (existing) {
    candidate = shared::json_text(*existing, "CONTROLACCOUNT");
  }
  bool from_registry = false;
  if (shared::trim(candidate).empty()) {
    candidate = std::string(default_control_account);
    if (candidate.empty()) {
      candidate = accounting::sy_registry_value_get(registry, kind.registry_prefix, "ControlAccount");
      from_registry = true;
    }
  }
  const std::string trimmed(shared::trim(candidate));
  auto rows = accounting::ardenoacc_query_rows(
      connection, fmt::format("SELECT DOCKEY,CODE,SPECIALACCTYPE FROM GL_ACC WHERE {} AND UPPER(CODE)=UPPER({})",
                              accounting::sql_code_case_ranges("CODE", trimmed), accounting::sql_quote(trimmed)));
  if (!rows) return std::unexpected(rows.error());

  // The account must also have the control type of the kind, DC for a customer and CC for a
  // supplier. A code that did not come from the registry fails here, with one message for an
  // account of the wrong type and another for a missing one. A registry code that does not fit
  // leaves `chosen` null and goes on to the search below.
  const Json* chosen = nullptr;
  if (!rows->empty() &&
      shared::eq_ignore_ascii_case(shared::json_text(rows->front(), "SPECIALACCTYPE"), kind.control_type)) {
    chosen = &rows->front();
  } else if (!from_registry) {
    if (!rows->empty())
      return fail(fmt::format("Control Account {} is not a {} control account", trimmed, kind.kind_word));
    return fail(fmt::format("Control Account {} does not exist", trimmed));
  }
  // Declared outside the block because `chosen` may point into it until the result is built.
  accounting::JsonRows only;
  if (chosen == nullptr) {
    // Two rows are enough to tell a single control account from several; none or two means the
    // user has to name one.
    auto found = accounting::ardenoacc_query_rows(
        connection, fmt::format("SELECT FIRST 2 DOCKEY,CODE FROM GL_ACC WHERE SPECIALACCTYPE={}",
                                accounting::sql_quote(kind.control_type)));
    if (!found) return std::unexpected(found.error());
    if (found->size() != 1) return fail(fmt::format("Specify a {} Control Account.", kind.kind_word));
    only = std::move(*found);
    chosen = &only.front();
  }
  auto dockey = chosen->find("DOCKEY");
  auto key = shared::json_int_parse(dockey == chosen->end() ? nullptr : &*dockey);
  if (!key) return fail("Invalid Control Account key");
  return ControlAccount{shared::json_text(*chosen, "CODE"), *key};
}

Result<void> party_ledger_account_save(accounting::Connection& connection, const PartyKind& kind, std::string_view code,
                                       std::string_view company_name, std::int64_t control_key) {
  auto rows = accounting::ardenoacc_query_rows(
      connection, fmt::format("SELECT DOCKEY,SPECIALACCTYPE FROM GL_ACC WHERE {}", import_code_match(code)));
  if (!rows) return std::unexpected(rows.error());
  // The update below uses the same condition, so a second match would have its name and parent
  // overwritten as well.
  if (rows->size() >= 2) return fail("Multiple GL accounts have this Code");
  // Runs before either write, so a value refused here leaves GL_ACC unchanged.
  if (auto fits = accounting::ardenoacc_gl_account_schema_check(
          connection, std::pair{std::string_view("CODE"), code},
          std::pair{std::string_view("DESCRIPTION"), company_name},
          std::pair{std::string_view("ACCTYPE"), kind.account_type},
          std::pair{std::string_view("SPECIALACCTYPE"), kind.party_type});
      !fits)
    return fits;

  Result<std::uint64_t> written;
  if (rows->size() == 1) {
    // A party may take over only an account of its own type, DR for a customer and CR for a
    // supplier. If code X1 is already a customer's account, importing a supplier X1 fails here
    // instead of moving that account under a creditor control account.
    if (!shared::eq_ignore_ascii_case(shared::json_text(rows->front(), "SPECIALACCTYPE"), kind.party_type))
      return fail(fmt::format("Code {} already belongs to another account type", code));
    const accounting::SqlParam params[] = {std::string(company_name), control_key};
    written = result_error_text(connection.execute(
        fmt::format("UPDATE GL_ACC SET DESCRIPTION=?,PARENT=? WHERE {}", import_code_match(code)), params));
  } else {
    // The order follows the question marks in the statement; DOCKEY has none because the generator
    // supplies it there.
    const accounting::SqlParam params[] = {control_key, std::string(code), std::string(company_name),
                                           std::string(kind.account_type), std::string(kind.party_type)};
    written = result_error_text(connection.execute(
        "INSERT INTO GL_ACC (DOCKEY,PARENT,CODE,DESCRIPTION,ACCTYPE,SPECIALACCTYPE,CASHFLOWTYPE) VALUES (NEXT VALUE "
        "FOR GL_ACC,?,?,?,?,?,0)",
        params));
  }
  if (!written) return std::unexpected(written.error());
  return {};
}

}  // namespace vontrel::import_export
