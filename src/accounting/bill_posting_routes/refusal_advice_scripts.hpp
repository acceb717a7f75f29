// The accountant's moves in Ardeno-Account that a refusal's advice names,
// beside undoing a change of the play's log: a document deleted as the
// product deletes it (its ledger group, knock-offs and the customer's open
// amount with it), a knock-off with the bill's receivable unapplied, and a
// ledger line moved out of the bill's group. Each is an isql script made
// from the document's row as the books hold it now.
#pragma once

#include <fmt/format.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "accounting/bill_posting_routes/refusal_claim_check.hpp"

namespace vontrel::accounting::bill_posting_routes::test {

inline std::string quoted(const std::string& value) {
  std::string text = "'";
  for (char c : value) text += c == '\'' ? std::string("''") : std::string(1, c);
  return text + "'";
}

// The type the books give a knock-off's side of a document of `table`.
inline std::string knock_off_type(const std::string& table) {
  if (table == "AR_IV") return "IV";
  if (table == "AR_CN") return "CN";
  if (table == "AR_PM") return "PM";
  if (table == "AR_CF") return "CF";
  return "";
}

// A receivable deleted: the customer's outstanding amount lowered by what
// it left open (an invoice) or raised by what it still took off (a credit
// note), its knock-offs, its ledger group and the receivable itself gone.
inline std::string receivable_deleted(const std::string& table, const std::string& key, const std::string& group,
                                      const std::string& customer) {
  const bool invoice = table == "AR_IV";
  const std::string open =
      invoice ? fmt::format("(SELECT COALESCE(SUM(DOCAMT),0) FROM AR_IV WHERE DOCKEY={0} AND "
                            "COALESCE(CANCELLED,FALSE)=FALSE)-(SELECT COALESCE(SUM(KOAMT),0) FROM AR_KNOCKOFF WHERE "
                            "TODOCTYPE='IV' AND TODOCKEY={0})",
                            key)
              : fmt::format("-((SELECT COALESCE(SUM(DOCAMT),0) FROM AR_CN WHERE DOCKEY={0} AND "
                            "COALESCE(CANCELLED,FALSE)=FALSE)-(SELECT COALESCE(SUM(KOAMT),0) FROM AR_KNOCKOFF WHERE "
                            "FROMDOCTYPE='CN' AND FROMDOCKEY={0}))",
                            key);
  return fmt::format(
      "UPDATE AR_CUSTOMER SET OUTSTANDING=COALESCE(OUTSTANDING,0)-({0}) WHERE CODE={1};\n"
      "DELETE FROM AR_KNOCKOFF WHERE (TODOCTYPE='{2}' AND TODOCKEY={3}) OR (FROMDOCTYPE='{2}' AND FROMDOCKEY={3});\n"
      "DELETE FROM GL_TRANS WHERE GLTRANSID={4};\nDELETE FROM {5} WHERE DOCKEY={3};",
      open, quoted(customer), knock_off_type(table), key, group, table);
}

// A document deleted in Ardeno-Account as the product deletes it, from its
// row as the books hold it now; none for a kind the play cannot delete.
inline std::optional<std::string> document_deleted(const NamedDocument& document, const LoggedColumns& row) {
  using check_detail::value_of;
  const std::string key = value_of(row, "DOCKEY").value_or("");
  const std::string group = value_of(row, "GLTRANSID").value_or("NULL");
  if (key.empty()) return std::nullopt;
  if (document.table == "AR_IV" || document.table == "AR_CN")
    return receivable_deleted(document.table, key, group, value_of(row, "CODE").value_or(""));
  if (document.table == "AR_PM" || document.table == "AR_CF") {
    return fmt::format("DELETE FROM AR_KNOCKOFF WHERE FROMDOCTYPE='{0}' AND FROMDOCKEY={1};\n"
                       "DELETE FROM GL_CBDTL WHERE DOCKEY IN (SELECT DOCKEY FROM GL_CB WHERE GLTRANSID={2});\n"
                       "DELETE FROM GL_CB WHERE GLTRANSID={2};\nDELETE FROM GL_TRANS WHERE GLTRANSID={2};\n"
                       "DELETE FROM {3} WHERE DOCKEY={1};",
                       knock_off_type(document.table), key, group, document.table);
  }
  if (document.table == "GL_CB") {
    return fmt::format(
        "DELETE FROM GL_CBDTL WHERE DOCKEY={0};\nDELETE FROM GL_TRANS WHERE GLTRANSID={1} AND REF1={2};\n"
        "DELETE FROM GL_CB WHERE DOCKEY={0};",
        key, group, quoted(document.number));
  }
  if (document.table == "AR_KNOCKOFF") return fmt::format("DELETE FROM AR_KNOCKOFF WHERE DOCKEY={};", key);
  if (document.table == "SL_CS" || document.table == "SL_CN")
    return fmt::format("DELETE FROM {} WHERE DOCKEY={};", document.table, key);
  return std::nullopt;
}

// The knock-offs between the named document and the bill's own
// documents (its receivable, payment or refund) unapplied: the paid
// amount of the invoice settled and its customer's outstanding amount
// follow.
inline std::optional<std::string> knock_off_unapplied(const NamedDocument& document, const LoggedColumns& row,
                                                      const std::string& bill) {
  const std::string type = knock_off_type(document.table);
  const std::string key = check_detail::value_of(row, "DOCKEY").value_or("");
  if (type.empty() || key.empty()) return std::nullopt;
  const auto bills = [&](const char* side, std::initializer_list<const char*> tables) {
    std::vector<std::string> terms;
    for (const char* table : tables) {
      terms.push_back(fmt::format("(K.{0}DOCTYPE='{1}' AND K.{0}DOCKEY IN (SELECT DOCKEY FROM {2} WHERE DOCNO={3}))",
                                  side, knock_off_type(table), table, quoted(bill)));
    }
    return fmt::format("({})", fmt::join(terms, " OR "));
  };
  const std::string pair = fmt::format(
      "((K.FROMDOCTYPE='{0}' AND K.FROMDOCKEY={1} AND {2}) OR (K.TODOCTYPE='{0}' AND K.TODOCKEY={1} AND {3}))", type,
      key, bills("TO", {"AR_IV", "AR_CN"}), bills("FROM", {"AR_PM", "AR_CF", "AR_CN"}));
  return fmt::format(
      "UPDATE AR_CUSTOMER C SET OUTSTANDING=OUTSTANDING+(SELECT COALESCE(SUM(K.KOAMT),0) FROM AR_KNOCKOFF K JOIN "
      "AR_IV V ON V.DOCKEY=K.TODOCKEY WHERE K.TODOCTYPE='IV' AND {0} AND V.CODE=C.CODE) WHERE EXISTS (SELECT 1 FROM "
      "AR_KNOCKOFF K JOIN AR_IV V ON V.DOCKEY=K.TODOCKEY WHERE K.TODOCTYPE='IV' AND {0} AND V.CODE=C.CODE);\n"
      "UPDATE AR_IV V SET PAYMENTAMT=COALESCE(PAYMENTAMT,0)-(SELECT COALESCE(SUM(K.KOAMT),0) FROM AR_KNOCKOFF K "
      "WHERE K.TODOCTYPE='IV' AND K.TODOCKEY=V.DOCKEY AND {0}) WHERE EXISTS (SELECT 1 FROM AR_KNOCKOFF K WHERE "
      "K.TODOCTYPE='IV' AND K.TODOCKEY=V.DOCKEY AND {0});\n"
      "DELETE FROM AR_KNOCKOFF K WHERE {0};",
      pair);
}

// A document moved to the ledger group the text names, as Ardeno-Account
// moves a cash book, payment or refund: its group alone, its lines where
// they are; none for another kind.
inline std::optional<std::string> document_regrouped(const NamedDocument& document, const LoggedColumns& row) {
  const std::string key = check_detail::value_of(row, "DOCKEY").value_or("");
  const bool movable = document.table == "GL_CB" || document.table == "AR_PM" || document.table == "AR_CF";
  if (!movable || key.empty() || document.moved_to.empty()) return std::nullopt;
  return fmt::format("UPDATE {} SET GLTRANSID={} WHERE DOCKEY={};", document.table, document.moved_to, key);
}

// A ledger line the accountant put into the bill's group moved to a group
// of its own.
inline std::string line_moved_out(const NamedDocument& document, int new_group) {
  return fmt::format("UPDATE GL_TRANS SET GLTRANSID={} WHERE REF1={} AND GLTRANSID={};", new_group,
                     quoted(document.number), document.group);
}

}  // namespace vontrel::accounting::bill_posting_routes::test
