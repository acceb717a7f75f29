#include "accounting/customers/date_of_birth.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "accounting/access/column_cache.hpp"
#include "shared/white_space.hpp"

namespace vontrel::accounting::customers {
namespace {

bool digits_at(std::string_view text, std::size_t from, std::size_t count) {
  for (std::size_t n = from; n < from + count; ++n) {
    if (text[n] < '0' || text[n] > '9') return false;
  }
  return true;
}

int number_at(std::string_view text, std::size_t from, std::size_t count) {
  int value = 0;
  for (std::size_t n = from; n < from + count; ++n) value = value * 10 + (text[n] - '0');
  return value;
}

int days_in_month(int year, int month) {
  switch (month) {
    case 4:
    case 6:
    case 9:
    case 11:
      return 30;
    case 2:
      return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0 ? 29 : 28;
    default:
      return 31;
  }
}

}  // namespace

bool dob_date_valid(std::string_view text) {
  text = shared::trim(text);
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  if (!digits_at(text, 0, 4) || !digits_at(text, 5, 2) || !digits_at(text, 8, 2)) return false;
  const int year = number_at(text, 0, 4);
  const int month = number_at(text, 5, 2);
  const int day = number_at(text, 8, 2);
  return year != 0 && month >= 1 && month <= 12 && day >= 1 && day <= days_in_month(year, month);
}

Result<std::optional<std::string>> customer_dob_text(const Json& body) {
  if (!body.is_object()) return std::optional<std::string>{};
  auto member = body.find("dob");
  if (member == body.end()) return std::optional<std::string>{};
  if (member->is_null()) return std::optional<std::string>{std::string()};
  if (member->is_string()) return std::optional<std::string>{member->get<std::string>()};
  return fail(dob_invalid_message);
}

Result<std::string> customer_dob_sql(const std::optional<std::string>& dob) {
  if (!dob) return std::string();
  const std::string_view trimmed = shared::trim(*dob);
  if (trimmed.empty()) return std::string(",UDF_DOB=NULL");
  if (!dob_date_valid(trimmed)) return fail(dob_invalid_message);
  return fmt::format(",UDF_DOB=CAST('{}' AS DATE)", trimmed);
}

bool UdfDobColumn::known(const std::string& database) {
  std::lock_guard lock(mutex_);
  return present_in_.contains(database);
}

void UdfDobColumn::remember(const std::string& database) {
  std::lock_guard lock(mutex_);
  present_in_.insert(database);
}

Result<bool> UdfDobColumn::present(Connection& connection, const std::string& database) {
  if (known(database)) return true;
  auto exists = ardenoacc_column_exists(connection, "AR_CUSTOMER", "UDF_DOB");
  if (!exists) return std::unexpected(exists.error());
  if (*exists) remember(database);
  return *exists;
}

Result<void> UdfDobColumn::ensure(Connection& connection, const std::string& database) {
  auto exists = present(connection, database);
  if (!exists) return std::unexpected(exists.error());
  if (*exists) return {};
  if (auto added = connection.execute("ALTER TABLE AR_CUSTOMER ADD UDF_DOB DATE"); !added) {
    // A concurrent writer may have added it between the probe and here.
    auto again = ardenoacc_column_exists(connection, "AR_CUSTOMER", "UDF_DOB");
    if (!again || !*again) return fail(fmt::format("Could not create Date of Birth field: {}", added.error().message));
  }
  remember(database);
  return {};
}

}  // namespace vontrel::accounting::customers
