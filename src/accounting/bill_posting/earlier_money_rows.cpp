#include "accounting/bill_posting/earlier_money_rows.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "accounting/access/in_list_batches.hpp"
#include "accounting/access/sql_literals.hpp"
#include "accounting/bill_posting/removal_reads.hpp"
#include "shared/ascii.hpp"

namespace vontrel::accounting::bill_posting {
namespace {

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

Result<void> closure_refusal(std::string_view bill_no, std::string_view what) {
  return fail(fmt::format("This Doc: {} {}. Void/repost is blocked to protect it.", bill_no, what));
}

// One ledger pair the earlier posting drew: the receivable's group and the
// customer its payments carry.
struct PostingPair {
  std::int64_t first = 0;
  std::string code;
};

// What the closure read found besides the money rows, for its checks.
struct ClosureRead {
  std::vector<PostingPair> pairs;
  bool receivable_found = false;
  // Key -> the group each payment and cash book of the closure lies in,
  // and a cash book's number.
  std::map<std::int64_t, std::int64_t> payment_groups;
  std::map<std::int64_t, std::int64_t> cash_book_groups;
  std::map<std::int64_t, std::string> cash_book_numbers;
};

std::vector<std::int64_t> seconds_of(const ClosureRead& read) {
  std::vector<std::int64_t> seconds;
  for (const PostingPair& pair : read.pairs) seconds.push_back(pair.first + 1);
  return seconds;
}

const PostingPair* pair_of_second(const ClosureRead& read, std::int64_t gltransid) {
  for (const PostingPair& pair : read.pairs) {
    if (pair.first + 1 == gltransid) return &pair;
  }
  return nullptr;
}

// The pairs of a posting whose receivable is gone. The payment under the
// bill's own number, with the header's customer, carries G + 1; only when
// none is left are the receivable's lines found by the number they carry,
// in the whole ledger (no key is left that reaches them).
Result<std::vector<PostingPair>> pairs_without_receivable(Transaction& transaction, std::string_view bill_no,
                                                          const EarlierPosting& earlier) {
  const BillDocumentSet& documents = *earlier.documents;
  auto paid = removal_rows(transaction,
                           fmt::format("SELECT CAST(GLTRANSID AS BIGINT) FROM {} WHERE DOCNO={} AND CODE={}",
                                       documents.payment_table, sql_quote(bill_no), sql_quote(earlier.header_code)));
  if (!paid) return std::unexpected(paid.error());
  std::vector<PostingPair> pairs;
  for (const Row& row : *paid) {
    if (const std::int64_t second = removal_integer(row, 0); second > 1)
      pairs.push_back({second - 1, earlier.header_code});
  }
  if (!pairs.empty()) return pairs;
  auto rows = removal_rows(transaction,
                           fmt::format("SELECT DISTINCT CAST(GLTRANSID AS BIGINT) FROM GL_TRANS WHERE REF1={} AND "
                                       "FROMDOCTYPE={} AND TABLETYPE='M'",
                                       sql_quote(bill_no), sql_quote(documents.receivable_document_type)));
  if (!rows) return std::unexpected(rows.error());
  for (const Row& row : *rows) {
    if (const std::int64_t first = removal_integer(row, 0); first != 0) pairs.push_back({first, earlier.header_code});
  }
  return pairs;
}

// With the receivable gone, its group G may have been given to another
// receivable (renumbered, or moved): a line of G that points at a receivable
// or a receivable line that exists refuses.
Result<void> first_groups_check(Transaction& transaction, std::string_view bill_no, const EarlierPosting& earlier,
                                const std::vector<PostingPair>& pairs) {
  const BillDocumentSet& documents = *earlier.documents;
  std::vector<std::int64_t> firsts;
  for (const PostingPair& pair : pairs) firsts.push_back(pair.first);
  auto lines = removal_rows_batched(transaction, firsts, [&](const std::string& list) {
    return fmt::format(
        "SELECT DISTINCT CAST(FROMKEY AS BIGINT) FROM GL_TRANS WHERE GLTRANSID IN ({}) AND FROMDOCTYPE={}", list,
        sql_quote(documents.receivable_document_type));
  });
  if (!lines) return std::unexpected(lines.error());
  std::vector<std::int64_t> pointed;
  for (const Row& row : *lines) pointed.push_back(removal_integer(row, 0));
  auto documents_found = removal_rows_batched(transaction, pointed, [&](const std::string& list) {
    return fmt::format("SELECT DOCNO FROM {} WHERE DOCKEY IN ({}) UNION ALL SELECT H.DOCNO FROM {} D JOIN {} H ON "
                       "H.DOCKEY=D.DOCKEY WHERE D.DTLKEY IN ({})",
                       documents.receivable_table, list, documents.receivable_detail_table, documents.receivable_table,
                       list);
  });
  if (!documents_found) return std::unexpected(documents_found.error());
  if (documents_found->empty()) return {};
  return closure_refusal(bill_no, fmt::format("has no {} under its number, and its ledger group belongs to {} {}",
                                              documents.receivable_table, documents.receivable_document_type,
                                              removal_text(documents_found->front(), 0)));
}

Result<std::vector<PostingPair>> posting_pairs(Transaction& transaction, std::string_view bill_no,
                                               const EarlierPosting& earlier) {
  std::vector<PostingPair> pairs;
  if (earlier.receivables.empty()) {
    if (earlier.header_keys.empty()) return pairs;
    auto found = pairs_without_receivable(transaction, bill_no, earlier);
    if (!found) return std::unexpected(found.error());
    if (auto checked = first_groups_check(transaction, bill_no, earlier, *found); !checked) {
      return std::unexpected(checked.error());
    }
    return found;
  }
  for (const EarlierReceivable& receivable : earlier.receivables) {
    if (receivable.gltransid != 0) pairs.push_back({receivable.gltransid, receivable.code});
  }
  return pairs;
}

// The payments under the bill's numbers (through the unique number index
// where the shop has it) that carry one of the pairs.
Result<void> payments_find(Transaction& transaction, std::string_view bill_no, const BillDocumentSet& documents,
                           ClosureRead& read, EarlierMoneyRows& found) {
  std::vector<std::string> codes;
  for (const PostingPair& pair : read.pairs) codes.push_back(pair.code);
  auto rows = removal_rows(
      transaction, fmt::format("SELECT CAST(DOCKEY AS BIGINT), CAST(GLTRANSID AS BIGINT), DOCNO, CODE FROM {} WHERE "
                               "(DOCNO={} OR DOCNO STARTING WITH {}) AND GLTRANSID IN ({}) AND CODE IN ({})",
                               documents.payment_table, sql_quote(bill_no), sql_quote(fmt::format("{}-", bill_no)),
                               removal_key_list(seconds_of(read)), removal_text_list(codes)));
  if (!rows) return std::unexpected(rows.error());
  for (const Row& row : *rows) {
    const std::string number = removal_text(row, 2);
    if (!bill_payment_number(number, bill_no)) continue;
    const PostingPair* pair = pair_of_second(read, removal_integer(row, 1));
    if (pair == nullptr || !shared::eq_ignore_ascii_case(pair->code, removal_text(row, 3))) continue;
    found.payment_keys.push_back(removal_integer(row, 0));
    read.payment_groups[removal_integer(row, 0)] = pair->first + 1;
  }
  return {};
}

// A line of the posting's second groups: a cash book's (OR for a payment,
// PV for a refund) points at the cash book or one of its lines.
struct SecondLine {
  std::int64_t gltransid = 0;
  std::string ref1;
  std::string type;
  std::int64_t fromkey = 0;
  bool cash_book() const { return type == "OR" || type == "PV"; }
};

Result<std::vector<SecondLine>> second_lines_read(Transaction& transaction, const ClosureRead& read) {
  auto rows = removal_rows_batched(transaction, seconds_of(read), [](const std::string& list) {
    return fmt::format("SELECT CAST(GLTRANSID AS BIGINT), REF1, FROMDOCTYPE, CAST(FROMKEY AS BIGINT) FROM GL_TRANS "
                       "WHERE GLTRANSID IN ({})",
                       list);
  });
  if (!rows) return std::unexpected(rows.error());
  std::vector<SecondLine> lines;
  for (const Row& row : *rows) {
    lines.push_back({removal_integer(row, 0), removal_text(row, 1), removal_text(row, 2), removal_integer(row, 3)});
  }
  return lines;
}

// A cash book a line points at, directly or through one of its lines.
struct ReachedCashBook {
  std::int64_t key = 0;
  std::string number;
  std::int64_t gltransid = 0;
  std::string payment_type;
};

// The cash books the lines reach; each pointed key must reach one that is
// a cash book of this kind of payment in the group of the line. A cash book
// and a cash book line may share a key (they come from two generators): the
// one in the line's group is taken.
Result<void> cash_books_find(Transaction& transaction, std::string_view bill_no, const BillDocumentSet& documents,
                             const std::vector<SecondLine>& lines, ClosureRead& read, EarlierMoneyRows& found) {
  std::vector<std::int64_t> keys;
  for (const SecondLine& line : lines) {
    if (line.cash_book() && !key_among(keys, line.fromkey)) keys.push_back(line.fromkey);
  }
  auto rows = removal_rows_batched(transaction, keys, [](const std::string& list) {
    return fmt::format(
        "SELECT CAST(C.DOCKEY AS BIGINT), CAST(C.DOCKEY AS BIGINT), C.DOCNO, CAST(C.GLTRANSID AS BIGINT), "
        "C.FROMDOCTYPE FROM GL_CB C WHERE C.DOCKEY IN ({0}) UNION ALL SELECT CAST(D.DTLKEY AS BIGINT), "
        "CAST(C.DOCKEY AS BIGINT), C.DOCNO, CAST(C.GLTRANSID AS BIGINT), C.FROMDOCTYPE FROM GL_CBDTL D JOIN GL_CB C "
        "ON C.DOCKEY=D.DOCKEY WHERE D.DTLKEY IN ({0})",
        list);
  });
  if (!rows) return std::unexpected(rows.error());
  std::multimap<std::int64_t, ReachedCashBook> reached;
  for (const Row& row : *rows) {
    reached.emplace(removal_integer(row, 0), ReachedCashBook{removal_integer(row, 1), removal_text(row, 2),
                                                             removal_integer(row, 3), removal_text(row, 4)});
  }
  for (const SecondLine& line : lines) {
    if (!line.cash_book()) continue;
    const auto [first, last] = reached.equal_range(line.fromkey);
    if (first == last) {
      return closure_refusal(bill_no, fmt::format("has a line in ledger group {} that points at {} key {}, which does "
                                                  "not exist",
                                                  line.gltransid, line.type, line.fromkey));
    }
    const auto in_group = std::find_if(first, last, [&](const auto& candidate) {
      return candidate.second.gltransid == line.gltransid &&
             candidate.second.payment_type == documents.payment_document_type;
    });
    if (in_group == last) {
      return closure_refusal(bill_no, fmt::format("has a line in ledger group {} that points at cash book {} of "
                                                  "ledger group {}",
                                                  line.gltransid, first->second.number, first->second.gltransid));
    }
    if (!key_among(found.cash_book_keys, in_group->second.key)) {
      found.cash_book_keys.push_back(in_group->second.key);
      read.cash_book_groups[in_group->second.key] = line.gltransid;
      read.cash_book_numbers[in_group->second.key] = in_group->second.number;
    }
  }
  return {};
}

// G + 1 is the posting's only when every line of it carries one of the
// bill's numbers or reaches a cash book of the posting: the accounting
// product draws from the same generator.
Result<void> second_groups_check(std::string_view bill_no, const std::vector<SecondLine>& lines) {
  for (const SecondLine& line : lines) {
    if (line.cash_book() || bill_payment_number(line.ref1, bill_no)) continue;
    return closure_refusal(
        bill_no, fmt::format("has ledger group {}, which holds a line of {} {}", line.gltransid, line.type, line.ref1));
  }
  return {};
}

// A cash book of a group that holds more cash books than payments of the
// closure (the posting writes one of each); none when every one is paired.
std::optional<std::string> unpaired_cash_book(const ClosureRead& read) {
  std::map<std::int64_t, std::ptrdiff_t> surplus;
  for (const auto& [key, group] : read.cash_book_groups) ++surplus[group];
  for (const auto& [key, group] : read.payment_groups) --surplus[group];
  for (const auto& [key, group] : read.cash_book_groups) {
    if (surplus[group] > 0) return read.cash_book_numbers.at(key);
  }
  return std::nullopt;
}

// A cash book of G + 1 whose payment is not under the bill's numbers: the
// payment table read by G + 1 (it has no index there) finds a payment the
// accountant renumbered, which goes with it; one of another customer
// refuses.
Result<void> renumbered_payments_find(Transaction& transaction, std::string_view bill_no,
                                      const BillDocumentSet& documents, ClosureRead& read, EarlierMoneyRows& found) {
  if (!unpaired_cash_book(read)) return {};
  auto rows = removal_rows_batched(transaction, seconds_of(read), [&](const std::string& list) {
    return fmt::format("SELECT CAST(DOCKEY AS BIGINT), DOCNO, CODE, CAST(GLTRANSID AS BIGINT) FROM {} WHERE GLTRANSID "
                       "IN ({})",
                       documents.payment_table, list);
  });
  if (!rows) return std::unexpected(rows.error());
  for (const Row& row : *rows) {
    const std::int64_t key = removal_integer(row, 0);
    if (read.payment_groups.contains(key)) continue;
    const PostingPair* pair = pair_of_second(read, removal_integer(row, 3));
    if (pair == nullptr || !shared::eq_ignore_ascii_case(pair->code, removal_text(row, 2))) {
      return closure_refusal(bill_no, fmt::format("has payment {} {} of customer {} in its ledger group {}",
                                                  documents.payment_document_type, removal_text(row, 1),
                                                  removal_text(row, 2), removal_integer(row, 3)));
    }
    found.payment_keys.push_back(key);
    read.payment_groups[key] = pair->first + 1;
  }
  // A cash book whose payment the accountant deleted has nothing left to
  // keep right: it goes with its group, as the posting wrote them.
  return {};
}

Result<void> rows_lock(Transaction& transaction, std::string_view table, const std::vector<std::int64_t>& keys) {
  auto locked = removal_rows_batched(transaction, keys, [&](const std::string& list) {
    return fmt::format("SELECT DOCKEY FROM {} WHERE DOCKEY IN ({}) WITH LOCK", table, list);
  });
  if (!locked) return std::unexpected(locked.error());
  return {};
}

// Every knock-off one of whose sides is a receivable or a payment of the
// posting. No key the posting holds reaches AR_KNOCKOFF's rows: one read,
// or one a batch of keys for a posting of more than a batch.
Result<std::vector<EarlierKnockOff>> knock_offs_read(Transaction& transaction, const EarlierMoneyRows& found,
                                                     const BillDocumentSet& documents) {
  const std::vector<std::string> receivables = in_list_batches(found.receivable_keys);
  const std::vector<std::string> payments = in_list_batches(found.payment_keys);
  const std::string receivable_type = sql_quote(documents.receivable_document_type);
  const std::string payment_type = sql_quote(documents.payment_document_type);
  std::vector<EarlierKnockOff> knock_offs;
  std::vector<std::int64_t> seen;
  for (std::size_t batch = 0; batch < std::max(receivables.size(), payments.size()); ++batch) {
    auto rows = removal_rows(
        transaction,
        fmt::format("SELECT CAST(DOCKEY AS BIGINT), FROMDOCTYPE, CAST(FROMDOCKEY AS BIGINT), TODOCTYPE, CAST(TODOCKEY "
                    "AS BIGINT), CAST(COALESCE(KOAMT,0) AS DOUBLE PRECISION) FROM AR_KNOCKOFF WHERE (TODOCTYPE={0} AND "
                    "TODOCKEY IN ({1})) OR (FROMDOCTYPE={0} AND FROMDOCKEY IN ({1})) OR (FROMDOCTYPE={2} AND "
                    "FROMDOCKEY IN ({3})) OR (TODOCTYPE={2} AND TODOCKEY IN ({3}))",
                    receivable_type, batch < receivables.size() ? receivables[batch] : "NULL", payment_type,
                    batch < payments.size() ? payments[batch] : "NULL"));
    if (!rows) return std::unexpected(rows.error());
    for (const Row& row : *rows) {
      if (key_among(seen, removal_integer(row, 0))) continue;
      seen.push_back(removal_integer(row, 0));
      knock_offs.push_back({removal_integer(row, 0), removal_text(row, 1), removal_integer(row, 2),
                            removal_text(row, 3), removal_integer(row, 4), removal_number(row, 5)});
    }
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

Result<void> foreign_receivables_refuse(std::string_view bill_no, const EarlierPosting& earlier) {
  if (earlier.foreign_receivables.empty()) return {};
  const EarlierReceivable& other = earlier.foreign_receivables.front();
  return closure_refusal(bill_no, fmt::format("shares its number with {} {} of customer {}",
                                              earlier.documents->receivable_document_type, bill_no, other.code));
}

// The documents of the pairs: payments, the second groups' lines and
// their cash books, each checked.
Result<void> pair_documents_find(Transaction& transaction, std::string_view bill_no, const BillDocumentSet& documents,
                                 ClosureRead& read, EarlierMoneyRows& found) {
  if (read.pairs.empty()) return {};
  if (auto done = payments_find(transaction, bill_no, documents, read, found); !done) return done;
  auto lines = second_lines_read(transaction, read);
  if (!lines) return std::unexpected(lines.error());
  if (auto done = cash_books_find(transaction, bill_no, documents, *lines, read, found); !done) return done;
  if (auto done = second_groups_check(bill_no, *lines); !done) return done;
  return renumbered_payments_find(transaction, bill_no, documents, read, found);
}

}  // namespace

Result<EarlierMoneyRows> earlier_money_rows_read(Transaction& transaction, std::string_view bill_no,
                                                 const EarlierPosting& earlier) {
  const BillDocumentSet& documents = *earlier.documents;
  if (auto refused = foreign_receivables_refuse(bill_no, earlier); !refused) return std::unexpected(refused.error());
  EarlierMoneyRows found;
  for (const EarlierReceivable& receivable : earlier.receivables) found.receivable_keys.push_back(receivable.key);
  ClosureRead read;
  auto pairs = posting_pairs(transaction, bill_no, earlier);
  if (!pairs) return std::unexpected(pairs.error());
  read.pairs = std::move(*pairs);
  for (const PostingPair& pair : read.pairs)
    found.gltransids.insert(found.gltransids.end(), {pair.first, pair.first + 1});
  if (auto done = pair_documents_find(transaction, bill_no, documents, read, found); !done) {
    return std::unexpected(done.error());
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
  return found;
}

}  // namespace vontrel::accounting::bill_posting
