#pragma once
// What an earlier posting of one kind left under the bill's number, read
// when the posting decides what to do with the number: its headers, its
// receivables and, once the posting knows it takes them back, its stock
// movements. The void or the removal then reaches every row through these
// keys. Everything runs inside the posting transaction.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "accounting/access/connection.hpp"
#include "accounting/bill_posting/posting_connection.hpp"
#include "shared/error.hpp"

namespace vontrel::accounting::bill_posting {

struct EarlierReceivable {
  std::int64_t key = 0;
  std::string number;
  std::int64_t gltransid = 0;
  bool cancelled = false;
  std::string code;
  double amount = 0;
};
struct EarlierMovement {
  std::int64_t transno = 0;
  std::string itemcode;
  double quantity = 0;
  std::string document_type;  // given by the record, else the posting's kind
};
struct EarlierPosting {
  const BillDocumentSet* documents = nullptr;
  std::vector<std::int64_t> header_keys;
  // The customer of the first header (the bill's own when no header is
  // left): the posting's receivables and payments carry it.
  std::string header_code;
  bool header_cancelled = false;
  // The first header's DOCAMT: the posting wrote its receivable with the
  // same amount.
  double header_amount = 0;
  // The receivables under the number with the posting's customer (more than
  // one refuses the take-back: earlier_money_rows.hpp).
  std::vector<EarlierReceivable> receivables;
  // Those of another customer: the accountant's, never the posting's.
  std::vector<EarlierReceivable> foreign_receivables;
  std::vector<EarlierMovement> movements;
  // Headers of this kind the record names (still there or deleted by the
  // accountant): their serial numbers go with the movements.
  std::vector<std::int64_t> recorded_header_keys;
};

// The headers and receivables of this kind under the number, the
// receivables parted by customer (`bill_customer` stands for the header's
// when none is left); failures "{} | SQL: {}".
Result<EarlierPosting> earlier_posting_read(Transaction& transaction, std::string_view bill_no,
                                            const BillDocumentSet& documents, std::string_view bill_customer = {});

// The stock movements of the earlier posting's headers (none when it has no
// header; none either on a layout without ST_TR): the fallback for a bill
// whose record names no movement, one posted before the movements were
// recorded (posting_record.hpp). The caller keeps them in the posting, for
// the lock and the take-back.
Result<std::vector<EarlierMovement>> earlier_movements_read(Transaction& transaction, const EarlierPosting& earlier);

}  // namespace vontrel::accounting::bill_posting
