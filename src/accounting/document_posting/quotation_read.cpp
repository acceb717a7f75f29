/*
 * Reads a quotation with its lines by document number and turns each joined row into a JSON
 * object. The attempt opens its own connection and read-only snapshot, so it can be repeated whole
 * with other settings by the fallback reader. A failure at any step, the commit included, is
 * returned as an error and not as a partial array.
 */
#include "accounting/document_posting/quotation_read.hpp"

#include <nlohmann/json.hpp>
#include <string>

#include "accounting/access/connection.hpp"
#include "accounting/access/rows.hpp"
#include "accounting/stock_documents/read_fallback.hpp"

namespace vontrel::accounting::document_posting {
namespace {

// The left join keeps a document without lines as one row whose line columns are null. The stored
// number is trimmed but the parameter is not, so the caller trims it. Sorting by DOCKEY first
// keeps documents sharing a number apart.
constexpr std::string_view quotation_select =
    "SELECT q.DOCKEY AS QUOTATIONKEY, q.CODE, q.COMPANYNAME, q.ADDRESS1, q.ADDRESS2, q.ADDRESS3, q.ADDRESS4, "
    "q.POSTCODE, q.CITY, q.STATE, q.COUNTRY, q.PHONE1, q.MOBILE, q.FAX1, q.ATTENTION, q.SALESTAXNO, q.CURRENCYCODE, "
    "q.CURRENCYRATE, q.DOCDATE, q.DOCAMT, d.ITEMCODE, d.DESCRIPTION, d.DESCRIPTION2, d.QTY, d.UOM, d.UNITPRICE, "
    "d.RATE, d.DISC, d.BATCH, d.TAX, d.TAXRATE, d.TAXINCLUSIVE, d.TARIFF, d.AMOUNT "
    "FROM SL_QT q LEFT JOIN SL_QTDTL d ON d.DOCKEY=q.DOCKEY "
    "WHERE UPPER(TRIM(q.DOCNO))=UPPER(CAST(? AS VARCHAR(160))) "
    "ORDER BY q.DOCKEY, d.SEQ, d.DTLKEY";

Result<Json> quotation_read_attempt(const AccountingDbSettings& settings, std::string_view doc_no) {
  auto connection = ardenoacc_connect(settings);
  if (!connection) return std::unexpected(connection.error());
  TransactionOptions snapshot;
  snapshot.isolation = TransactionOptions::Isolation::snapshot;
  snapshot.access = TransactionOptions::Access::read_only;
  auto transaction = Transaction::begin(*connection, snapshot);
  if (!transaction) return std::unexpected(transaction.error());
  const SqlParam params[] = {SqlParam(std::string(doc_no))};
  auto rows = connection->query(quotation_select, params);
  if (!rows) return std::unexpected(rows.error());
  if (auto committed = transaction->commit(); !committed) return std::unexpected(committed.error());
  Json answer = Json::array();
  for (const Row& row : *rows) answer.push_back(row_to_object(row));
  return answer;
}

}  // namespace

Result<Json> quotation_read(const AccountingDbSettings& settings, std::string_view doc_no) {
  return stock_documents::ardenoacc_read_with_fallback(
      settings, [doc_no](const AccountingDbSettings& attempt) { return quotation_read_attempt(attempt, doc_no); });
}

}  // namespace vontrel::accounting::document_posting
