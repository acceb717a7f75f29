#pragma once
// The requests of the voucher batch routes, read and checked before any
// database work: a new batch or a change (/save_vouchers) and a delete
// (/delete_voucher_batch). Each reader answers the checked values or the
// first refusal. Length limits count UTF-8 bytes.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::accounting::loyalty {

inline constexpr std::size_t voucher_batch_limit = 1000;

struct NewVoucherBatch {
  std::string batch_id;
  std::vector<std::string> numbers;  // trimmed, case kept
  std::string valid_from;
  std::string expire_date;
  bool points = false;      // bought with member points, else free
  bool for_one = false;     // the effective target: one member, else all
  bool percentage = false;  // "discount", else "amount"
  std::string member_code;  // empty unless for one member
  std::string member_name;  // empty unless for one member
  std::string name;
  std::string description;
  std::string created_by;
  double value = 0;
  double redeem_points = 0;
  double min_bill_amount = 0;
  bool owner_only = false;  // the effective flag: false for a free batch
};

// Which batch a change or delete names.
struct VoucherBatchRef {
  std::optional<std::string> header_key;  // the digits after "HD-"
  std::string plain_id;                   // empty for a header batch
  const char* voucher_type() const { return header_key ? "GN" : "VC"; }
};

struct VoucherBatchEdit {
  std::string description;
  std::string name;
  VoucherBatchRef batch;
  Json rows;  // the request's array, each with "voucherId" and "originalNo"
  std::string valid_from;
  std::string expire_date;
  double min_bill_amount = 0;
  bool owner_only = false;
  std::string edit_batch_id;  // answered back as sent
};

struct VoucherBatchDelete {
  VoucherBatchRef batch;
  std::string batch_id;
  std::optional<std::int64_t> voucher_id;  // one voucher, else the whole batch
  std::string voucher_no;
};

// A body with the key "editBatchId" (any value) is a change.
bool voucher_save_is_edit(const Json& body);
Result<NewVoucherBatch> new_voucher_batch_read(const Json& body);
Result<VoucherBatchEdit> voucher_batch_edit_read(const Json& body);
Result<VoucherBatchDelete> voucher_batch_delete_read(const Json& body);

// 1 to 20 bytes (3 to 20 for a new batch id) of ASCII letters, digits and "-".
bool voucher_code_text(std::string_view text, std::size_t min_length);

}  // namespace vontrel::accounting::loyalty
