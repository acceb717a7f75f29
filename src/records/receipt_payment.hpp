#pragma once
// The approvals of the card terminal that `pos_db_record_cimb_payments`
// ties to a saved bill, one record per approval.
#include <cstdint>
#include <string>
#include <vector>

#include "records/record_io.hpp"

namespace vontrel::records {

struct ReceiptPayment {
  std::string requestId;
  std::string draftDocNo;
  std::int64_t amountCents = 0;
  std::string paymentId;
  std::string paymentName;
  std::string paymentType;
  std::string accountCode;
  std::string accountName;
};

// The argument `payments`: a JSON array of ReceiptPayment (object or array
// form each); the first element that fails ends the reading.
Result<std::vector<ReceiptPayment>> read_receipt_payments(const Json& value);

}  // namespace vontrel::records
