/*
 * Checks a quotation request, then writes it to SL_QT and SL_QTDTL in one transaction. The request
 * is checked before a connection is opened; table columns and key generators are found next and
 * handed on in one input struct. Inside the transaction the steps look for an existing posting,
 * settle the codes, take the fingerprint and use it to choose between doing nothing, updating and
 * inserting. A failure in any step rolls the transaction back, and the answer carries the key and
 * revision.
 */
#include "accounting/document_posting/quotation_post.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <nlohmann/json.hpp>

#include "accounting/access/sql_literals.hpp"
#include "accounting/access/statements.hpp"
#include "accounting/document_posting/generator_names.hpp"
#include "accounting/document_posting/quotation_codes.hpp"
#include "accounting/document_posting/quotation_fingerprint.hpp"
#include "accounting/document_posting/quotation_repost.hpp"
#include "accounting/loyalty/calendar_dates.hpp"
#include "shared/ascii.hpp"
#include "shared/json_fields.hpp"
#include "shared/json_readers.hpp"
#include "shared/white_space.hpp"

namespace vontrel::accounting::document_posting {
namespace {

// Each name in lower case is also the key read from the prepared header. DOCREF3 and DOCREF4 are
// left out because the row builder fills them with the stamp and the source token; listing them
// here would add those columns twice.
constexpr const char* header_text_columns[] = {
    "CODE",        "COMPANYNAME",  "ADDRESS1", "ADDRESS2",   "ADDRESS3",  "ADDRESS4",  "POSTCODE",  "CITY",
    "STATE",       "COUNTRY",      "PHONE1",   "MOBILE",     "FAX1",      "ATTENTION", "PROJECT",   "AGENT",
    "DESCRIPTION", "DELIVERYTERM", "TERMS",    "VALIDITY",   "DOCNOEX",   "LOCATION",  "AREA",      "SHIPPER",
    "CC",          "DOCREF1",      "DOCREF2",  "BRANCHNAME", "DADDRESS1", "DADDRESS2", "DADDRESS3", "DADDRESS4",
    "DPOSTCODE",   "DCITY",        "DSTATE",   "DCOUNTRY",   "DPHONE1",   "DMOBILE",   "DFAX1",     "DATTENTION"};

// Read from the line by the same lower-case rule. LOCATION and PROJECT are not listed because they
// come from the settled codes, not from the line.
constexpr const char* line_text_columns[] = {"ITEMCODE", "DESCRIPTION", "DESCRIPTION2", "DESCRIPTION3", "UOM",
                                             "DISC",     "TAX",         "TAXRATE",      "TARIFF",       "BATCH"};

// Each of these must be present in every line as a JSON number, even when it is zero.
constexpr const char* line_number_keys[] = {"qty", "unitprice", "amount", "taxamt", "taxableamt", "rate"};

// A number sent as a string, such as "5", is refused, as are infinity and NaN. This keeps the
// later reads from working on a value that was absent or of another type.
bool line_number_ok(const Json& line, const char* key) {
  const auto found = line.find(key);
  if (found == line.end() || !found->is_number()) return false;
  return std::isfinite(found->get<double>());
}

// Stops at the first bad line. The first test covers what a user has to fill in and the loop
// covers the number format, so a line without a quantity gets the first message. Amounts and
// prices may be zero or negative; only the quantity must be above zero.
Result<void> quotation_lines_check(const Json& lines) {
  for (const Json& line : lines) {
    if (shared::json_text(line, "itemcode").empty() || shared::json_text(line, "uom").empty() ||
        !(shared::json_f64(line, "qty") > 0))
      return fail("Complete quotation Item Code, UOM and quantity");
    for (const char* key : line_number_keys) {
      if (!line.is_object() || !line_number_ok(line, key)) return fail(fmt::format("Invalid quotation {}", key));
    }
  }
  return {};
}

std::string lower_key(const char* column) { return shared::ascii_lower(column); }

// The stamp must have been built with the same revision that is passed here, because the two are
// stored side by side in DOCREF3 and UPDATECOUNT. The document number comes from the request's
// docNo, which the request check has found equal to the header's docno.
AccRow quotation_header_row(const Json& prepared, const std::string& doc_no, std::int64_t dockey, std::int64_t revision,
                            const std::string& stamp, const std::string& source_token) {
  AccRow row = {{"DOCKEY", AccValue::Int(dockey)}, {"DOCNO", AccValue::Text(doc_no)}};
  for (const char* column : header_text_columns)
    row.emplace_back(column, AccValue::Text(shared::json_text(prepared, lower_key(column))));
  const std::string docdate = shared::json_text(prepared, "docdate");
  const double docamt = shared::json_f64(prepared, "docamt");
  const double taxamt = shared::json_f64(prepared, "taxamt");
  // Whole seconds since the Unix epoch, for LASTMODIFIED.
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  // The currency rate is fixed at 1, so the local amounts repeat the document amounts. The posting
  // and tax dates likewise repeat the document date.
  row.insert(row.end(), {{"DOCDATE", AccValue::Date(docdate)},
                         {"POSTDATE", AccValue::Date(docdate)},
                         {"TAXDATE", AccValue::Date(docdate)},
                         {"DOCAMT", AccValue::Float(docamt)},
                         {"LOCALDOCAMT", AccValue::Float(docamt)},
                         {"TAXAMT", AccValue::Float(taxamt)},
                         {"LOCALTAXAMT", AccValue::Float(taxamt)},
                         {"CURRENCYCODE", AccValue::Text("----")},
                         {"CURRENCYRATE", AccValue::Float(1)},
                         {"CANCELLED", AccValue::Bool(false)},
                         {"STATUS", AccValue::Int(0)},
                         {"TRANSFERABLE", AccValue::Bool(true)},
                         {"UPDATECOUNT", AccValue::Int(revision)},
                         {"LASTMODIFIED", AccValue::Int(now.count())},
                         {"DOCREF3", AccValue::Text(stamp)},
                         {"DOCREF4", AccValue::Text(source_token)}});
  return row;
}

// SQTY is the quantity times the rate: 1.5 at rate 12 is stored as 18. Location and project are
// the quotation's own codes, so all lines of one quotation share them.
AccRow quotation_line_row(const Json& line, std::int64_t dockey, std::int64_t dtlkey, std::int64_t seq,
                          const QuotationCodes& codes) {
  AccRow row = {{"DOCKEY", AccValue::Int(dockey)}, {"DTLKEY", AccValue::Int(dtlkey)}, {"SEQ", AccValue::Int(seq)}};
  for (const char* column : line_text_columns)
    row.emplace_back(column, AccValue::Text(shared::json_text(line, lower_key(column))));
  const double qty = shared::json_f64(line, "qty");
  const double amount = shared::json_f64(line, "amount");
  const double rate = shared::json_f64(line, "rate");
  const double taxamt = shared::json_f64(line, "taxamt");
  const double taxableamt = shared::json_f64(line, "taxableamt");
  row.insert(row.end(), {{"QTY", AccValue::Float(qty)},
                         {"UNITPRICE", AccValue::Float(shared::json_f64(line, "unitprice"))},
                         {"AMOUNT", AccValue::Float(amount)},
                         {"LOCALAMOUNT", AccValue::Float(amount)},
                         {"RATE", AccValue::Float(rate)},
                         {"TAXAMT", AccValue::Float(taxamt)},
                         {"LOCALTAXAMT", AccValue::Float(taxamt)},
                         {"TAXABLEAMT", AccValue::Float(taxableamt)},
                         {"LOCALTAXABLEAMT", AccValue::Float(taxableamt)},
                         {"TAXINCLUSIVE", AccValue::Bool(shared::json_bool_field(line, "taxinclusive"))},
                         {"PRINTABLE", AccValue::Bool(true)},
                         {"TRANSFERABLE", AccValue::Bool(true)},
                         {"SQTY", AccValue::Float(qty * rate)},
                         {"SUOMQTY", AccValue::Float(0)},
                         {"LOCATION", AccValue::Text(codes.location)},
                         {"PROJECT", AccValue::Text(codes.project)}});
  return row;
}

struct CustomerTerms {
  std::string credit_term;
  std::string area;
};

// Unlike the code lookups, this compares the customer code exactly, so a different letter case is
// not found. It queries the connection directly because it needs two columns, and so adds the SQL
// to the error message itself. An unknown customer is a failure, not a default.
Result<CustomerTerms> quotation_customer(Connection& connection, const std::string& code) {
  const std::string sql = fmt::format("SELECT FIRST 1 CREDITTERM, AREA FROM AR_CUSTOMER WHERE CODE={}",
                                      sql_quote(code));
  auto row = connection.query_one(sql);
  if (!row) return fail(fmt::format("{} | SQL: {}", row.error().message, sql));
  if (!*row)
    return fail(fmt::format("Customer Code does Not Exist in Ardeno-Account: {}. Select an existing Ardeno-Account "
                            "customer before posting.",
                            code));
  CustomerTerms terms;
  const Row& found = **row;
  // A column that is missing or holds no text leaves its string empty; the codes check then falls
  // back to "----" for the area, and for the terms when the header has none either.
  if (found.size() > 0 && found[0].value.text()) terms.credit_term = std::string(shared::trim(*found[0].value.text()));
  if (found.size() > 1 && found[1].value.text()) terms.area = std::string(shared::trim(*found[1].value.text()));
  return terms;
}

// The customer's terms and agent, and the quotation's codes checked against
// them.
Result<QuotationCodes> quotation_codes_settle(Connection& connection, const Json& sl_qt) {
  const std::string code = shared::json_text(sl_qt, "code");
  auto customer = quotation_customer(connection, code);
  if (!customer) return std::unexpected(customer.error());
  // Runs after the customer is known to exist, so an empty answer here means a customer without an
  // agent. The codes check skips a blank agent and tries "----".
  auto customer_agent = ardenoacc_query_one(
      connection, fmt::format("SELECT FIRST 1 AGENT FROM AR_CUSTOMER WHERE CODE={}", sql_quote(code)));
  if (!customer_agent) return std::unexpected(customer_agent.error());
  return quotation_default_codes_check(connection, sl_qt, customer->credit_term, customer->area, *customer_agent);
}

// The key and revision the quotation is written under: the posted one's as
// the repost guards decide, or a new key. `unchanged`: nothing to write.
struct QuotationTarget {
  QuotationPosted posted;
  bool unchanged = false;
};

// An existing row leaves the choice to the repost guards, which compare the new fingerprint with
// what was posted and may refuse. Without one, a single key is drawn and the revision keeps the
// default of QuotationPosted.
Result<QuotationTarget> quotation_target_settle(Connection& connection, const QuotationPostInput& input,
                                                const QuotationExisting& existing, const std::string& fingerprint) {
  QuotationTarget target;
  if (existing.row) {
    auto decision = quotation_repost_decide(*existing.row, fingerprint, existing.remote_dockey, *input.body);
    if (!decision) return std::unexpected(decision.error());
    target.posted = {decision->dockey, decision->revision};
    target.unchanged = decision->unchanged;
  } else {
    auto key = ardenoacc_gen_id(connection, input.header_generator, 1);
    if (!key) return std::unexpected(key.error());
    target.posted.dockey = *key;
  }
  return target;
}

// The header updated over the posted one, or inserted as a new document.
Result<void> quotation_header_write(Connection& connection, const QuotationPostInput& input, bool reposted,
                                    AccRow header, const QuotationPosted& posted) {
  if (reposted) {
    // The row already carries the new revision and stamp; both branches receive the same columns
    // up to this point.
    if (auto written = quotation_repost_write(connection, *input.cache, header, posted.dockey, posted.updatecount,
                                              input.source_token);
        !written)
      return std::unexpected(written.error());
  } else {
    // PRINTCOUNT starts at 0 for a new document only. A repost passes its row without this column,
    // so the row does not ask for the count to be reset.
    header.emplace_back("PRINTCOUNT", AccValue::Int(0));
    if (auto inserted = ardenoacc_insert(connection, *input.cache, "SL_QT", header); !inserted)
      return std::unexpected(inserted.error());
  }
  return {};
}

// Each line under a key of its own, numbered from 1 in the request's order.
Result<void> quotation_lines_insert(Connection& connection, const QuotationPostInput& input, const Json& lines,
                                    std::int64_t dockey, const QuotationCodes& codes) {
  // Raised just before each insert, so two lines get 1 and 2. The first failure ends the loop, and
  // the caller's rollback removes the lines already inserted.
  std::int64_t seq = 0;
  for (const Json& line : lines) {
    auto dtlkey = ardenoacc_gen_id(connection, input.line_generator, 1);
    if (!dtlkey) return std::unexpected(dtlkey.error());
    if (auto inserted = ardenoacc_insert(connection, *input.cache, "SL_QTDTL",
                                         quotation_line_row(line, dockey, *dtlkey, ++seq, codes));
        !inserted)
      return std::unexpected(inserted.error());
  }
  return {};
}

// The revision the database holds must be the one written.
Result<void> quotation_revision_check(Connection& connection, const QuotationPosted& posted) {
  // Read back inside the same transaction, after the header and lines are written, so a change
  // made by the database itself during those writes is caught before the commit. A null count is
  // read as 0.
  auto stored = ardenoacc_query(
      connection, fmt::format("SELECT COALESCE(UPDATECOUNT,0) FROM SL_QT WHERE DOCKEY={}", posted.dockey));
  if (!stored) return std::unexpected(stored.error());
  if (*stored != posted.updatecount)
    return fail("Ardeno-Account changed the quotation revision unexpectedly. Posting was rolled back.");
  return {};
}

// The body must have passed quotation_request_check, since at() throws on a missing key. The order
// matters: the fingerprint needs the settled codes, the target needs the fingerprint, and the
// stamp needs the revision the target gives. Each failure is returned at once and leaves the
// rollback to quotation_post.
Result<QuotationPosted> quotation_post_steps(Connection& connection, const QuotationPostInput& input) {
  const Json& body = *input.body;
  const Json& sl_qt = body.at("sl_qt");
  const Json& lines = body.at("sl_qtdtl");
  auto existing = quotation_existing_find(connection, input.doc_no, input.source_token, body, *input.cache);
  if (!existing) return std::unexpected(existing.error());
  auto codes = quotation_codes_settle(connection, sl_qt);
  if (!codes) return std::unexpected(codes.error());

  // The fingerprint covers the codes as the tables store them, so "ali" and "ALI" in a request
  // give the same fingerprint when both resolve to one row.
  const Json prepared = quotation_prepared_header(sl_qt, *codes);
  const std::string fingerprint = quotation_fingerprint(prepared, lines);
  auto target = quotation_target_settle(connection, input, *existing, fingerprint);
  if (!target) return std::unexpected(target.error());
  const QuotationPosted posted = target->posted;
  // Nothing to write: the transaction is committed with nothing in it.
  if (target->unchanged) return posted;

  AccRow header = quotation_header_row(prepared, input.doc_no, posted.dockey, posted.updatecount,
                                       quotation_revision_stamp(fingerprint, posted.updatecount), input.source_token);
  // Whether to update or insert follows from the row found at the start, the same condition that
  // decided where the key came from.
  if (auto written = quotation_header_write(connection, input, existing->row.has_value(), std::move(header), posted);
      !written)
    return std::unexpected(written.error());
  if (auto inserted = quotation_lines_insert(connection, input, lines, posted.dockey, *codes); !inserted)
    return std::unexpected(inserted.error());
  if (auto checked = quotation_revision_check(connection, posted); !checked) return std::unexpected(checked.error());
  return posted;
}

}  // namespace

// Works on the request alone, without the database, and returns the first problem found. The later
// steps rely on it: the header is an object, there is at least one line, and the numbers in the
// lines are finite.
Result<void> quotation_request_check(const Json& body) {
  const auto sl_qt = body.is_object() ? body.find("sl_qt") : body.end();
  if (!body.is_object() || sl_qt == body.end() || !sl_qt->is_object()) return fail("Missing sl_qt payload");
  const auto lines = body.find("sl_qtdtl");
  if (lines == body.end() || !lines->is_array() || lines->empty()) return fail("No quotation items to post");
  const std::string token = shared::json_field_text(body, "sourceToken");
  // Both lengths are allowed: with the six characters of the prefix, 14 to 34 more must follow.
  if (!token.starts_with("POSQT-") || token.size() < 20 || token.size() > 40)
    return fail("Invalid quotation source token");
  const std::string doc_no = shared::json_field_text(body, "docNo");
  // The number stands in the request twice, and both must agree: docNo becomes the DOCNO column,
  // while docno is part of the hashed header.
  if (doc_no.empty() || doc_no != shared::json_text(*sl_qt, "docno") || shared::json_text(*sl_qt, "code").empty() ||
      !loyalty::is_calendar_date(shared::json_text(*sl_qt, "docdate")))
    return fail("Quotation number, date and Customer are required");
  if (auto checked = quotation_lines_check(*lines); !checked) return checked;
  // The sum may differ from docamt by up to half a cent, which absorbs floating-point error. Lines
  // of 35.0 and 75.5 match 110.5, but a docamt of 110.51 is off by 0.01 and is refused.
  double total = 0;
  for (const Json& line : *lines) total += shared::json_f64(line, "amount");
  if (std::fabs(total - shared::json_f64(*sl_qt, "docamt")) > 0.005)
    return fail("Quotation total does not match its items");
  return {};
}

// An exact name wins wherever it stands in the list, which is why the list is gone through twice.
// Only then is the first name that contains the table name accepted.
Result<std::string> quotation_generator_find(Connection& connection, bool lines) {
  const std::string wanted = lines ? "SL_QTDTL" : "SL_QT";
  auto names = user_generator_names(connection);
  if (!names) return std::unexpected(names.error());
  for (const std::string& name : *names) {
    if (name == wanted) return name;
  }
  for (const std::string& name : *names) {
    if (name.find("SL_QT") == std::string::npos) continue;
    // "SL_QTDTL" contains "SL_QT" too, so the DTL part tells them apart. A name like
    // "GEN_SL_QTDTL" is taken for lines and passed over for the header.
    if ((name.find("DTL") != std::string::npos) == lines) return name;
  }
  return fail(fmt::format("{} generator not found", wanted));
}

// The transaction starts before the existing posting is looked up, so that search, the writes and
// the final revision check all run within it.
Result<QuotationPosted> quotation_post(Connection& connection, const QuotationPostInput& input) {
  auto transaction = Transaction::begin(connection);
  if (!transaction) return std::unexpected(transaction.error());
  auto posted = quotation_post_steps(connection, input);
  // The outcome of the rollback is ignored so that the caller gets the error that caused it.
  if (!posted) {
    (void)transaction->rollback();
    return posted;
  }
  // A failed commit is reported as a failure even though every step succeeded.
  if (auto committed = transaction->commit(); !committed) return std::unexpected(committed.error());
  return posted;
}

// The entry point for a whole posting. Everything that can be refused without writing is checked
// before the transaction begins.
Result<Json> quotation_post_validate(const AccountingDbSettings& settings, const Json& body) {
  if (auto checked = quotation_request_check(body); !checked) return std::unexpected(checked.error());
  auto connection = ardenoacc_connect(settings);
  if (!connection) return std::unexpected(connection.error());
  auto cache = ardenoacc_table_columns(*connection, {"SL_QT", "SL_QTDTL", "ST_XTRANS"});
  if (!cache) return std::unexpected(cache.error());
  // Only these two tables are required here; ST_XTRANS is asked for as well, but its absence does
  // not stop the posting at this point.
  for (const char* table : {"SL_QT", "SL_QTDTL"}) {
    if (!cache->count(table)) return fail(fmt::format("Ardeno-Account table {} is unavailable.", table));
  }
  const TableColumns& header_columns = cache->at("SL_QT");
  // The stamp, source token and revision are kept in the first three columns; a later repost could
  // not be recognised without them.
  for (const char* column : {"DOCREF3", "DOCREF4", "UPDATECOUNT", "CANCELLED", "TRANSFERABLE", "STATUS"}) {
    if (!header_columns.columns.count(column))
      return fail(fmt::format("SL_QT.{} is required for safe quotation posting", column));
  }
  QuotationPostInput input;
  input.doc_no = shared::json_field_text(body, "docNo");
  input.source_token = shared::json_field_text(body, "sourceToken");
  // The input holds plain pointers to the body and the column cache, so both must stay alive until
  // quotation_post returns.
  input.body = &body;
  input.cache = &*cache;
  auto header_generator = quotation_generator_find(*connection, false);
  if (!header_generator) return std::unexpected(header_generator.error());
  input.header_generator = *header_generator;
  auto line_generator = quotation_generator_find(*connection, true);
  // Not finding a line generator is no failure: line keys are then drawn from the header's
  // generator.
  input.line_generator = line_generator ? *line_generator : input.header_generator;
  auto posted = quotation_post(*connection, input);
  if (!posted) return std::unexpected(posted.error());
  Json answer = Json::object();
  // An unchanged repost gets the same status, with the key and revision it already had.
  answer["status"] = "posted";
  answer["dockey"] = posted->dockey;
  answer["updatecount"] = posted->updatecount;
  return answer;
}

}  // namespace vontrel::accounting::document_posting
