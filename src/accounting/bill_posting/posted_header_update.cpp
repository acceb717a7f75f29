#include "accounting/bill_posting/posted_header_update.hpp"

#include <fmt/format.h>

#include "accounting/access/statements.hpp"
#include "accounting/bill_posting/integer_text.hpp"
#include "shared/ascii.hpp"

namespace vontrel::accounting::bill_posting {

Result<void> posted_document_update(Transaction& transaction, const ColumnCache& columns, std::string_view table,
                                    std::string_view bill_no, const HeaderAssignments& assignments,
                                    std::vector<std::string>* written_columns) {
  const auto cached = columns.find(shared::ascii_upper(table));
  if (cached == columns.end()) return fail(fmt::format("Missing column cache for {}", table));
  const TableColumns& table_columns = cached->second;
  std::vector<std::string> written;
  for (const auto& [name, value] : assignments) {
    const std::string column = einvoice_column_alias(table_columns.columns, name);
    if (!table_columns.columns.contains(shared::ascii_upper(column))) continue;
    auto literal = ardenoacc_column_text_fit(table_columns, table, column, value);
    if (!literal) return std::unexpected(literal.error());
    written.push_back(fmt::format("{}={}", column, *literal));
    if (written_columns != nullptr) written_columns->push_back(column);
  }
  if (written.empty()) return {};
  return ardenoacc_execute_conn(
      transaction, fmt::format("UPDATE {} SET {} WHERE DOCNO={}", table, fmt::join(written, ","), sql_quote(bill_no)));
}

Result<void> posted_bill_header_update(Transaction& transaction, const ColumnCache& columns,
                                       std::string_view header_table, const BillPostingRequest& request,
                                       std::vector<std::string>* written_columns) {
  const BillPostingHeader& header = request.sl_cs;
  auto text = [](const std::string& value) { return AccValue::Text(value); };
  if (!header.docref3.empty()) {
    if (auto done = posted_document_update(transaction, columns, header_table, request.billNo,
                                           {{"DOCREF3", text(header.docref3)}}, written_columns);
        !done) {
      return done;
    }
  }
  if (shared::eq_ignore_ascii_case(header_table, "SL_CS")) {
    const HeaderAssignments customer = {
        {"CODE", text(header.code)},         {"COMPANYNAME", text(header.companyname)},
        {"ADDRESS1", text(header.address1)}, {"ADDRESS2", text(header.address2)},
        {"ADDRESS3", text(header.address3)}, {"ADDRESS4", text(header.address4)},
        {"POSTCODE", text(header.postcode)}, {"CITY", text(header.city)},
        {"STATE", text(header.state)},       {"COUNTRY", text(header.country)},
        {"DOCREF4", text(header.docref4)},
    };
    if (auto done = posted_document_update(transaction, columns, header_table, request.billNo, customer,
                                           written_columns);
        !done) {
      return done;
    }
  }
  if (header.irbm_uuid.empty()) return {};
  const HeaderAssignments einvoice = {
      {"TIN", text(header.tin)},
      {"SALESTAXNO", text(header.salestaxno)},
      {"ATTENTION", text(header.attention.empty() ? header.companyname : header.attention)},
      {"IRBM_UUID", text(header.irbm_uuid)},
      {"IRBM_LONGID", text(header.irbm_longid)},
      {"IRBM_STATUS", AccValue::Float(header.irbm_status)},
      {"IRBM_INTERNALID", text(header.irbm_internalid)},
      {"DOCNOEX", text(header.docnoex)},
      {"SUBMISSIONTYPE", integer_text_value(text_i64_parse(header.submissiontype))},
  };
  return posted_document_update(transaction, columns, header_table, request.billNo, einvoice, written_columns);
}

}  // namespace vontrel::accounting::bill_posting
