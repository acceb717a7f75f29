#include "accounting/bill_posting/earlier_money_rows.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "accounting/access/sql_literals.hpp"
#include "accounting/bill_posting/removal_reads.hpp"

namespace vontrel::accounting::bill_posting {
namespace {

// At most this many keys in one IN list.
constexpr std::size_t keys_per_lock = 1000;

// The bill's number itself or "{bill}-{n}", the numbers its cash book
// writes; "{bill}-X" or "{bill}-2A" belong to someone else.
bool bill_payment_number(std::string_view number, std::string_view bill_no) {
  if (number == bill_no) return true;
  if (number.size() <= bill_no.size() + 1 || !number.starts_with(bill_no) || number[bill_no.size()] != '-') {
    return false;
  }
  const std::string_view suffix = number.substr(bill_no.size() + 1);
  return std::all_of(suffix.begin(), suffix.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

// One ledger pair the earlier posting drew: the receivable's group and the
// customer its payments carry.
struct PostingPair {
  std::int64_t first = 0;
  std::string code;
};

// The pairs of a posting whose receivable was deleted by hand: no key is
// left that reaches its ledger lines, so the receivable lines are found by
// the number they carry.
Result<std::vector<PostingPair>> pairs_without_receivable(Transaction& transaction, std::string_view bill_no,
                                                          const EarlierPosting& earlier) {
  auto rows = removal_rows(transaction,
                           fmt::format("SELECT DISTINCT CAST(GLTRANSID AS BIGINT) FROM GL_TRANS WHERE REF1={} AND "
                                       "FROMDOCTYPE={} AND TABLETYPE='M'",
                                       sql_quote(bill_no), sql_quote(earlier.documents->receivable_document_type)));
  if (!rows) return std::unexpected(rows.error());
  std::vector<PostingPair> pairs;
  for (const Row& row : *rows) {
    if (const std::int64_t first = removal_integer(row, 0); first != 0) pairs.push_back({first, earlier.header_code});
  }
  return pairs;
}

Result<std::vector<PostingPair>> posting_pairs(Transaction& transaction, std::string_view bill_no,
                                               const EarlierPosting& earlier) {
  if (earlier.receivables.empty()) {
    if (earlier.header_keys.empty()) return std::vector<PostingPair>{};
    return pairs_without_receivable(transaction, bill_no, earlier);
  }
  std::vector<PostingPair> pairs;
  for (const EarlierReceivable& receivable : earlier.receivables) {
    if (receivable.gltransid != 0) pairs.push_back({receivable.gltransid, receivable.code});
  }
  return pairs;
}

bool pair_paid(const std::vector<PostingPair>& pairs, const std::string& code, std::int64_t gltransid) {
  return std::any_of(pairs.begin(), pairs.end(),
                     [&](const PostingPair& pair) { return pair.code == code && pair.first + 1 == gltransid; });
}

// The payments under the bill's numbers (through the unique number index
// where the shop has it) that carry one of the pairs.
Result<void> payments_find(Transaction& transaction, std::string_view bill_no, const BillDocumentSet& documents,
                           const std::vector<PostingPair>& pairs, EarlierMoneyRows& found) {
  std::vector<std::int64_t> seconds;
  std::vector<std::string> codes;
  for (const PostingPair& pair : pairs) {
    seconds.push_back(pair.first + 1);
    codes.push_back(pair.code);
  }
  auto rows = removal_rows(
      transaction, fmt::format("SELECT CAST(DOCKEY AS BIGINT), CAST(GLTRANSID AS BIGINT), DOCNO, CODE FROM {} WHERE "
                               "(DOCNO={} OR DOCNO STARTING WITH {}) AND GLTRANSID IN ({}) AND CODE IN ({})",
                               documents.payment_table, sql_quote(bill_no), sql_quote(fmt::format("{}-", bill_no)),
                               removal_key_list(seconds), removal_text_list(codes)));
  if (!rows) return std::unexpected(rows.error());
  for (const Row& row : *rows) {
    if (!bill_payment_number(removal_text(row, 2), bill_no)) continue;
    if (!pair_paid(pairs, removal_text(row, 3), removal_integer(row, 1))) continue;
    found.payment_keys.push_back(removal_integer(row, 0));
  }
  return {};
}

Result<void> rows_lock(Transaction& transaction, std::string_view table, const std::vector<std::int64_t>& keys) {
  for (std::size_t first = 0; first < keys.size(); first += keys_per_lock) {
    const std::vector<std::int64_t> some(
        keys.begin() + static_cast<std::ptrdiff_t>(first),
        keys.begin() + static_cast<std::ptrdiff_t>(std::min(keys.size(), first + keys_per_lock)));
    auto locked = removal_rows(transaction, fmt::format("SELECT DOCKEY FROM {} WHERE DOCKEY IN ({}) WITH LOCK", table,
                                                        removal_key_list(some)));
    if (!locked) return std::unexpected(locked.error());
  }
  return {};
}

// Every knock-off one of whose sides is a receivable or a payment of the
// posting. No key the posting holds reaches AR_KNOCKOFF's rows: one read.
Result<std::vector<EarlierKnockOff>> knock_offs_read(Transaction& transaction, const EarlierMoneyRows& found,
                                                     const BillDocumentSet& documents) {
  if (found.receivable_keys.empty() && found.payment_keys.empty()) return std::vector<EarlierKnockOff>{};
  const std::string receivable_type = sql_quote(documents.receivable_document_type);
  const std::string payment_type = sql_quote(documents.payment_document_type);
  const std::string receivables = removal_key_list(found.receivable_keys);
  const std::string payments = removal_key_list(found.payment_keys);
  auto rows = removal_rows(
      transaction,
      fmt::format("SELECT CAST(DOCKEY AS BIGINT), FROMDOCTYPE, CAST(FROMDOCKEY AS BIGINT), TODOCTYPE, CAST(TODOCKEY "
                  "AS BIGINT), CAST(COALESCE(KOAMT,0) AS DOUBLE PRECISION) FROM AR_KNOCKOFF WHERE (TODOCTYPE={0} AND "
                  "TODOCKEY IN ({1})) OR (FROMDOCTYPE={0} AND FROMDOCKEY IN ({1})) OR (FROMDOCTYPE={2} AND "
                  "FROMDOCKEY IN ({3})) OR (TODOCTYPE={2} AND TODOCKEY IN ({3}))",
                  receivable_type, receivables, payment_type, payments));
  if (!rows) return std::unexpected(rows.error());
  std::vector<EarlierKnockOff> knock_offs;
  for (const Row& row : *rows) {
    knock_offs.push_back({removal_integer(row, 0), removal_text(row, 1), removal_integer(row, 2), removal_text(row, 3),
                          removal_integer(row, 4), removal_number(row, 5)});
  }
  return knock_offs;
}

bool posting_document(const EarlierMoneyRows& found, const BillDocumentSet& documents, const std::string& type,
                      std::int64_t key) {
  if (type == documents.receivable_document_type && key_among(found.receivable_keys, key)) return true;
  return type == documents.payment_document_type && key_among(found.payment_keys, key);
}

// The other document's number, for the accountant to find it; its type and
// key when no receivable table of that type holds it.
std::string other_document_number(Transaction& transaction, const std::string& type, std::int64_t key) {
  const bool plain_type = type.size() == 2 && std::all_of(type.begin(), type.end(), [](char c) {
                            return std::isupper(static_cast<unsigned char>(c));
                          });
  if (plain_type) {
    auto row =
        transaction.connection().query_one(fmt::format("SELECT FIRST 1 DOCNO FROM AR_{} WHERE DOCKEY={}", type, key));
    if (row && row->has_value()) {
      if (std::string number = removal_text(**row, 0); !number.empty()) return number;
    }
  }
  return fmt::format("key {}", key);
}

// A knock-off whose two sides are both the posting's goes with it; any
// other refuses the operation.
Result<void> foreign_knock_offs_refuse(Transaction& transaction, std::string_view bill_no,
                                       const EarlierMoneyRows& found, const BillDocumentSet& documents) {
  for (const EarlierKnockOff& k : found.knock_offs) {
    const bool from_own = posting_document(found, documents, k.from_type, k.from_key);
    const bool to_own = posting_document(found, documents, k.to_type, k.to_key);
    if (from_own && to_own) continue;
    const std::string& type = from_own ? k.to_type : k.from_type;
    const std::int64_t key = from_own ? k.to_key : k.from_key;
    return fail(fmt::format("This Doc: {} is knocked off with {} {}. Unapply it before void/repost.", bill_no, type,
                            other_document_number(transaction, type, key)));
  }
  return {};
}

// The cash books the lines of the posting's second groups point at, under
// the bill's numbers and those groups.
Result<void> cash_books_find(Transaction& transaction, std::string_view bill_no, const BillDocumentSet& documents,
                             const std::vector<std::int64_t>& seconds, EarlierMoneyRows& found) {
  if (seconds.empty()) return {};
  auto lines = removal_rows(
      transaction, fmt::format("SELECT DISTINCT CAST(FROMKEY AS BIGINT) FROM GL_TRANS WHERE GLTRANSID IN ({}) AND "
                               "(REF1={} OR REF1 STARTING WITH {})",
                               removal_key_list(seconds), sql_quote(bill_no), sql_quote(fmt::format("{}-", bill_no))));
  if (!lines) return std::unexpected(lines.error());
  std::vector<std::int64_t> pointed;
  for (const Row& row : *lines) pointed.push_back(removal_integer(row, 0));
  if (pointed.empty()) return {};
  auto cash_books = removal_rows(
      transaction,
      fmt::format("SELECT CAST(DOCKEY AS BIGINT), DOCNO FROM GL_CB WHERE DOCKEY IN ({}) AND GLTRANSID IN "
                  "({}) AND FROMDOCTYPE={}",
                  removal_key_list(pointed), removal_key_list(seconds), sql_quote(documents.payment_document_type)));
  if (!cash_books) return std::unexpected(cash_books.error());
  for (const Row& row : *cash_books) {
    if (bill_payment_number(removal_text(row, 1), bill_no)) found.cash_book_keys.push_back(removal_integer(row, 0));
  }
  return {};
}

}  // namespace

Result<EarlierMoneyRows> earlier_money_rows_read(Transaction& transaction, std::string_view bill_no,
                                                 const EarlierPosting& earlier) {
  const BillDocumentSet& documents = *earlier.documents;
  EarlierMoneyRows found;
  for (const EarlierReceivable& receivable : earlier.receivables) found.receivable_keys.push_back(receivable.key);
  auto pairs = posting_pairs(transaction, bill_no, earlier);
  if (!pairs) return std::unexpected(pairs.error());
  std::vector<std::int64_t> seconds;
  for (const PostingPair& pair : *pairs) {
    found.gltransids.insert(found.gltransids.end(), {pair.first, pair.first + 1});
    seconds.push_back(pair.first + 1);
  }
  if (!pairs->empty()) {
    if (auto done = payments_find(transaction, bill_no, documents, *pairs, found); !done) {
      return std::unexpected(done.error());
    }
  }
  if (auto locked = rows_lock(transaction, documents.receivable_table, found.receivable_keys); !locked) {
    return std::unexpected(locked.error());
  }
  if (auto locked = rows_lock(transaction, documents.payment_table, found.payment_keys); !locked) {
    return std::unexpected(locked.error());
  }
  auto knock_offs = knock_offs_read(transaction, found, documents);
  if (!knock_offs) return std::unexpected(knock_offs.error());
  found.knock_offs = std::move(*knock_offs);
  if (auto refused = foreign_knock_offs_refuse(transaction, bill_no, found, documents); !refused) {
    return std::unexpected(refused.error());
  }
  if (auto done = cash_books_find(transaction, bill_no, documents, seconds, found); !done) {
    return std::unexpected(done.error());
  }
  return found;
}

}  // namespace vontrel::accounting::bill_posting
