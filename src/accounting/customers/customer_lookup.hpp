#pragma once
// Reading customers: the list of a customer synchronisation, the lookup of
// one customer by code, phone, mobile or identity number, and the credit
// limit read. None of them changes the database; where the date-of-birth
// column is missing they answer UDF_DOB as null.
#include <cstdint>
#include <string>
#include <string_view>

#include "accounting/access/ardenoacc_settings.hpp"
#include "accounting/customers/date_of_birth.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::accounting::customers {

struct CustomerListFilter {
  std::int64_t kind = 2;            // 2 every customer; 3..7 one field equals `code`; others none
  std::string code;                 // compared untrimmed
  std::int64_t modified_after = 0;  // below 1: no bound
};

// The filter of a /customer_list body, with the defaults for what is
// missing or of another type.
CustomerListFilter customer_list_filter(const Json& body);

// The JSON array of the filtered customers, ordered by branch code.
Result<Json> customer_list_query(const AccountingDbSettings& settings, const CustomerListFilter& filter,
                                 UdfDobColumn& udf_dob);

// {"status":0,"found":false} or {"status":0,"found":true,"customer":row}.
Result<Json> customer_find(const AccountingDbSettings& settings, std::string_view code, UdfDobColumn& udf_dob);

// {"status":0,"found":bool,"customer":{CODE,OUTSTANDING,CREDITLIMIT} or null},
// through the connection fallback.
Result<Json> customer_credit_limit_get(const AccountingDbSettings& settings, std::string_view code);

}  // namespace vontrel::accounting::customers
