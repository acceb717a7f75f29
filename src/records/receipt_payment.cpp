/*
 * Describes one card terminal approval as a record and reads a JSON array of them into a vector.
 * read_receipt_payments relies on both macro lines, the element's and the vector's.
 */
#include "records/receipt_payment.hpp"

#include "records/record_core.hpp"

namespace vontrel::records {

using detail::field;
using detail::RecordSpec;

const RecordSpec& record_spec(std::type_identity<ReceiptPayment>) {
  using R = ReceiptPayment;
  // An approval may also come as an array, which has no keys, so the order of this list matters:
  // `amountCents` is third.
  static const RecordSpec layout{"ReceiptPayment",
                                 {
                                     field<&R::requestId>("requestId"),
                                     field<&R::draftDocNo>("draftDocNo"),
                                     field<&R::amountCents>("amountCents"),
                                     field<&R::paymentId>("paymentId"),
                                     field<&R::paymentName>("paymentName"),
                                     field<&R::paymentType>("paymentType"),
                                     field<&R::accountCode>("accountCode"),
                                     field<&R::accountName>("accountName"),
                                 }};
  return layout;
}

// The vector is a type of its own for read_plain_value and needs its own line.
VONTREL_RECORD_READ(ReceiptPayment)
VONTREL_PLAIN_VALUE(std::vector<ReceiptPayment>)

Result<std::vector<ReceiptPayment>> read_receipt_payments(const Json& value) {
  return read_plain_value<std::vector<ReceiptPayment>>(value);
}

}  // namespace vontrel::records
