#include "accounting/document_posting/purchase_document.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "accounting/access/fallback.hpp"
#include "accounting/access/sql_literals.hpp"
#include "accounting/access/statements.hpp"
#include "accounting/document_posting/generator_names.hpp"
#include "shared/json_fields.hpp"
#include "shared/json_readers.hpp"

namespace vontrel::accounting::document_posting {
namespace {

AccValue pq_text(const Json& object, std::string_view key) { return AccValue::Text(shared::json_text(object, key)); }
AccValue pq_number(const Json& object, std::string_view key) { return AccValue::Float(shared::json_f64(object, key)); }
// A rate of 0 (or one that does not read) is the document's own currency.
double pq_rate(const Json& object, std::string_view key) {
  const double rate = shared::json_f64(object, key);
  return rate == 0 ? 1.0 : rate;
}

std::string pq_supplier_name(Connection& connection, const std::string& code) {
  for (const char* table : {"AP_SUPPLIER", "AR_SUPPLIER"}) {
    auto name = ardenoacc_query_one(
        connection,
        fmt::format("SELECT FIRST 1 COMPANYNAME FROM {} WHERE UPPER(CODE)=UPPER({})", table, sql_quote(code)));
    if (name) return *name;
  }
  return "";
}

AccRow pq_header_row(std::int64_t key, const std::string& doc_no, const Json& header, const std::string& company_name) {
  const AccValue empty = AccValue::Text("");
  const std::string docdate = shared::text_first_10(shared::json_text(header, "docdate"));
  std::string postdate = shared::text_first_10(shared::json_text(header, "postdate"));
  if (postdate.empty()) postdate = docdate;
  std::string currency = shared::json_text(header, "currencycode");
  if (currency.empty()) currency = "----";
  AccRow row = {{"DOCKEY", AccValue::Int(key)},
                {"DOCNO", AccValue::Text(doc_no)},
                {"DOCDATE", AccValue::Date(docdate)},
                {"POSTDATE", AccValue::Date(postdate)},
                {"TAXDATE", AccValue::Date(docdate)},
                {"CODE", pq_text(header, "code")},
                {"COMPANYNAME", AccValue::Text(company_name)}};
  for (const char* column : {"ADDRESS1", "ADDRESS2", "ADDRESS3", "ADDRESS4", "POSTCODE", "CITY", "STATE", "COUNTRY",
                             "PHONE1", "MOBILE", "FAX1", "ATTENTION"})
    row.emplace_back(column, empty);
  row.emplace_back("PROJECT", pq_text(header, "project"));
  row.emplace_back("AGENT", pq_text(header, "agent"));
  row.emplace_back("AREA", empty);
  row.emplace_back("LOCATION", pq_text(header, "location"));
  row.emplace_back("TERMS", empty);
  row.emplace_back("CURRENCYCODE", AccValue::Text(currency));
  row.emplace_back("CURRENCYRATE", AccValue::Float(header.is_object() ? pq_rate(header, "currencyrate") : 1.0));
  row.emplace_back("SHIPPER", empty);
  row.emplace_back("DESCRIPTION", pq_text(header, "description"));
  row.emplace_back("VALIDITY", AccValue::Null());
  row.emplace_back("DELIVERYTERM", empty);
  row.emplace_back("CC", empty);
  for (const char* column : {"DOCREF1", "DOCREF2", "DOCREF3", "DOCREF4"}) row.emplace_back(column, empty);
  row.emplace_back("BRANCHNAME", AccValue::Text("BILLING"));
  row.emplace_back("DOCAMT", pq_number(header, "docamt"));
  row.emplace_back("LOCALDOCAMT", pq_number(header, "docamt"));
  row.emplace_back("DOCNOEX", empty);
  row.emplace_back("NOTE", empty);
  row.emplace_back("CANCELLED", AccValue::Bool(shared::json_bool_field(header, "cancelled")));
  row.emplace_back("TRANSFERABLE", AccValue::Bool(true));
  for (const char* column : {"STATUS", "APPROVESTATE", "SUBMISSIONTYPE", "UPDATECOUNT", "PRINTCOUNT"})
    row.emplace_back(column, AccValue::Int(0));
  return row;
}

AccRow pq_line_row(std::int64_t line_key, std::int64_t doc_key, std::int64_t position, const Json& line) {
  const AccValue empty = AccValue::Text("");
  const Json* seq_value = line.is_object() && line.contains("seq") ? &line.at("seq") : nullptr;
  const std::int64_t seq = shared::json_int_parse(seq_value).value_or(position);
  return {{"DTLKEY", AccValue::Int(line_key)},
          {"DOCKEY", AccValue::Int(doc_key)},
          {"SEQ", AccValue::Int(seq)},
          {"ITEMCODE", pq_text(line, "itemcode")},
          {"DESCRIPTION", pq_text(line, "description")},
          {"DESCRIPTION2", empty},
          {"QTY", pq_number(line, "qty")},
          {"UOM", pq_text(line, "uom")},
          {"UNITPRICE", pq_number(line, "unitprice")},
          {"AMOUNT", pq_number(line, "amount")},
          {"LOCALAMOUNT", pq_number(line, "amount")},
          {"DISC", pq_text(line, "disc")},
          {"RATE", AccValue::Float(pq_rate(line, "rate"))},
          {"PROJECT", pq_text(line, "project")},
          {"LOCATION", pq_text(line, "location")},
          {"TAX", pq_text(line, "tax")},
          {"TAXAMT", pq_number(line, "taxamt")},
          {"LOCALTAXAMT", pq_number(line, "taxamt")},
          {"TAXRATE", pq_text(line, "taxrate")},
          {"TARIFF", pq_text(line, "tariff")},
          {"TAXINCLUSIVE", AccValue::Bool(false)},
          {"TAXABLEAMT", AccValue::Float(0)},
          {"LOCALTAXABLEAMT", AccValue::Float(0)},
          {"REMARK1", empty},
          {"REMARK2", empty},
          {"PRINTABLE", AccValue::Bool(true)},
          {"SQTY", pq_number(line, "qty")},
          {"SUOMQTY", AccValue::Float(0)},
          {"DELIVERYDATE", AccValue::Null()},
          {"BATCH", empty},
          {"TRANSFERABLE", AccValue::Bool(true)}};
}

Result<std::int64_t> pq_write(Connection& connection, const ColumnCache& cache, const PurchasePqInput& input) {
  auto key = ardenoacc_gen_id(connection, input.header_generator, 1);
  if (!key) return key;
  const Json& header = *input.ph_pq;
  std::string company_name = shared::json_text(header, "companyname");
  const std::string code = shared::json_text(header, "code");
  if (!code.empty() && company_name.empty()) company_name = pq_supplier_name(connection, code);
  if (auto inserted = ardenoacc_insert(connection, cache, "PH_PQ",
                                       pq_header_row(*key, input.doc_no, header, company_name));
      !inserted)
    return std::unexpected(inserted.error());
  // Waits for any other transaction's uncommitted header of this number.
  auto same_number = ardenoacc_query(
      connection,
      fmt::format("SELECT COUNT(*) FROM PH_PQ WHERE UPPER(TRIM(DOCNO))=UPPER(TRIM({}))", sql_quote(input.doc_no)));
  if (!same_number) return std::unexpected(same_number.error());
  if (*same_number > 1) return fail(fmt::format("Purchase document {} already exists", input.doc_no));
  std::int64_t position = 0;
  for (const Json& line : input.lines) {
    ++position;
    auto line_key = ardenoacc_gen_id(connection, input.line_generator, 1);
    if (!line_key) return line_key;
    if (auto inserted = ardenoacc_insert(connection, cache, "PH_PQDTL", pq_line_row(*line_key, *key, position, line));
        !inserted)
      return std::unexpected(inserted.error());
  }
  return key;
}

Result<Json> pq_attempt(const AccountingDbSettings& settings, const Json& body) {
  if (!body.is_object() || !body.contains("ph_pq")) return fail("Missing ph_pq payload");
  PurchasePqInput input;
  input.ph_pq = &body.at("ph_pq");
  input.doc_no = shared::json_field_text(body, "docNo");
  if (input.doc_no.empty()) input.doc_no = shared::json_text(*input.ph_pq, "docno");
  if (input.doc_no.empty()) return fail("Missing docNo");
  if (const auto lines = body.find("ph_pqdtl"); lines != body.end() && lines->is_array())
    input.lines.assign(lines->begin(), lines->end());

  auto connection = ardenoacc_connect(settings);
  if (!connection) return std::unexpected(connection.error());
  auto cache = ardenoacc_table_columns(*connection, {"PH_PQ", "PH_PQDTL"});
  if (!cache) return std::unexpected(cache.error());
  auto header_generator = purchase_pq_generators_find(*connection, false);
  input.header_generator = header_generator ? *header_generator : std::string("PH_PQ");
  auto line_generator = purchase_pq_generators_find(*connection, true);
  input.line_generator = line_generator ? *line_generator : input.header_generator;
  auto key = purchase_pq_post(*connection, *cache, input);
  if (!key) return std::unexpected(key.error());
  Json answer = Json::object();
  answer["status"] = "posted";
  answer["dockey"] = *key;
  return answer;
}

}  // namespace

Result<std::string> purchase_pq_generators_find(Connection& connection, bool detail) {
  auto names = user_generator_names(connection);
  if (!names) return std::unexpected(names.error());
  for (const std::string& name : *names) {
    if (name.find("PH_PQ") == std::string::npos) continue;
    const bool names_lines = name.find("DTL") != std::string::npos || name.find("PQD") != std::string::npos;
    if (names_lines == detail) return name;
  }
  return fail("PH_PQ generator not found");
}

Result<std::int64_t> purchase_pq_post(Connection& connection, const ColumnCache& cache, const PurchasePqInput& input) {
  auto transaction = Transaction::begin(connection);
  if (!transaction) return std::unexpected(transaction.error());
  auto key = pq_write(connection, cache, input);
  if (!key) {
    (void)transaction->rollback();
    return key;
  }
  if (auto committed = transaction->commit(); !committed) return std::unexpected(committed.error());
  return key;
}

Result<Json> purchase_pq_post_request(const AccountingDbSettings& settings, const Json& body) {
  return ardenoacc_with_fallback(settings,
                                 [&body](const AccountingDbSettings& attempt) { return pq_attempt(attempt, body); });
}

}  // namespace vontrel::accounting::document_posting
