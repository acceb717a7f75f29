#pragma once
// The stock card of one item: its description, the quantity brought forward
// to the start of the period, its movements of ST_TR in the period, and the
// active locations for the front end's choice. It only reads.
#include "accounting/access/ardenoacc_settings.hpp"
#include "accounting/stock_documents/route_frame.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::accounting::stock_documents {

// {"description", "balanceCd", "rows": [{"postdate", "doctype", "docno",
// "qty", "cost", "price", "dockey"}], "locations": [{"code", "description"}]}
// over one connection, as compact JSON text with the movements written as
// they are fetched; the first failed statement ends it ("{} | SQL: {}").
Result<StockAnswer> stock_card_query(const AccountingDbSettings& settings, const Json& body);
// The same under the read fallback: a failed attempt runs the whole card
// again on the next alternate connection string.
Result<StockAnswer> stock_card_with_fallback(const AccountingDbSettings& settings, const Json& body);

}  // namespace vontrel::accounting::stock_documents
