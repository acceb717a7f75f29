#pragma once
// A member's point balance and manual point adjustments (route bodies of
// /get_point_balance and /save_point_adjustment). Adjustments take no member
// lock: they only add a row, and two at once both commit under their own
// generator values.
#include <string>

#include "accounting/access/ardenoacc_settings.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::accounting::loyalty {

// {"status":0,"balance":...}: the sum of POINTS over the member's rows that
// are not cancelled (a NULL CANCELLED is not cancelled).
Result<Json> member_point_balance(const AccountingDbSettings& settings, const Json& body);

struct PointAdjustment {
  std::string code;
  std::string date;  // yyyy-mm-dd, a real calendar day
  std::string company_name;
  double points = 0;
  std::string description;
  std::string remark;
  std::string created_by;
};

// The request's adjustment, or "Invalid point adjustment details".
Result<PointAdjustment> point_adjustment_read(const Json& body);

// Checks, then writes: {"status":0,"docno":"AP0000000042"}.
Result<Json> point_adjustment_save_request(const AccountingDbSettings& settings, const Json& body);

// One SL_PT row in one transaction. The alternate connection strings are
// tried only when connecting failed, so an adjustment is never written twice.
Result<Json> point_adjustment_save(const AccountingDbSettings& settings, const PointAdjustment& adjustment);

// "AP" and the generator value padded to 10 digits.
std::string point_adjustment_number(std::int64_t generator_value);

}  // namespace vontrel::accounting::loyalty
