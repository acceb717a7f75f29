#pragma once
// Serial numbers of the accounting product's ST_TR_SN: those of one item in
// stock, the latest movement of one serial number, and where serial
// numbers were used, down to the sales documents that moved them. All of
// them only read, under the read fallback.
#include "accounting/access/ardenoacc_settings.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::accounting::stock_documents {

// Body {"itemcode", "location"} -> {"status": 0, "serialList": [{"SN", "QTY"}]}:
// the serial numbers whose movements add up to more than zero.
Result<Json> item_serial_list(const AccountingDbSettings& settings, const Json& body);

// Body {"serialnumber", "location"} -> {"status": 0, "found": true,
// "serial_number", "item_code"} from the latest movement, or
// {"status": 0, "found": false}.
Result<Json> serial_number_find(const AccountingDbSettings& settings, const Json& body);

// Body {"serialNumber", "similar"}: checks it before any connection and
// composes the search; the answer of serial_number_usage_find.
Result<Json> serial_number_check(const AccountingDbSettings& settings, const Json& body);

// {"status": 0, "rows": [...]}: the movements of the search statement (at
// most 200, latest first), each with its item's "DESCRIPTION" and, for
// sales documents, the document's date, number, reference, company, agent
// and the user who recorded it. Only connecting and the search statement
// can fail; the description and document reads add what they find.
Result<Json> serial_number_usage_find(const AccountingDbSettings& settings, const std::string& search_sql);

}  // namespace vontrel::accounting::stock_documents
