#pragma once
// Vouchers of SL_PT read by number and judged against a bill: the plain
// lookup (/check_voucher), the check at the counter (/voucher_lookup) and
// the same judgement inside a bill posting's transaction. Nothing here
// writes to the database.
#include <string>
#include <string_view>

#include "accounting/access/ardenoacc_settings.hpp"
#include "accounting/access/statement_batch.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::accounting::loyalty {

// The number in ASCII upper case as an SQL text literal.
std::string voucher_number_literal(std::string_view trimmed_number);

// The statement of one voucher (a row with both EXPIREDATE and VOUCHERVALUE).
std::string voucher_row_sql(std::string_view trimmed_number);

Result<Json> voucher_lookup_request(const AccountingDbSettings& settings, const Json& body);
// {"status":0,"found":false} or {"status":0,"found":true,"voucher":{...}}.
Result<Json> voucher_lookup(const AccountingDbSettings& settings, const std::string& voucher_number);

Result<Json> voucher_check_request(const AccountingDbSettings& settings, const Json& body);
Result<Json> voucher_check_for_bill(const AccountingDbSettings& settings, const std::string& voucher_number,
                                    const std::string& member_code, double bill_amount, const Json& body);

// {"status":0,"voucher":row,"discount":...} or the refusal. `bill_number` is
// empty at the counter; at posting time it lets the bill that is recorded
// as the voucher's redeemer pass again.
Result<Json> voucher_redeem_check(const Json& voucher, std::string_view member_code, double bill_amount,
                                  std::string_view bill_number);

// The judgement inside the bill posting's transaction, after its queued
// statements are sent, so it sees the posting's own writes.
Result<Json> bill_vouchers_check(PostingStatementBatch& batch, const std::string& voucher_number,
                                 const std::string& member_code, double bill_amount, std::string_view bill_number);

}  // namespace vontrel::accounting::loyalty
