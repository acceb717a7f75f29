#include "accounting/bill_posting/posting_sequence.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "accounting/access/own_locks.hpp"
#include "accounting/access/sql_literals.hpp"
#include "accounting/bill_posting/bill_documents_writer.hpp"
#include "accounting/bill_posting/document_conflicts.hpp"
#include "accounting/bill_posting/ledger_accounts.hpp"
#include "accounting/bill_posting/post_verification.hpp"
#include "accounting/bill_posting/posted_bill_removal.hpp"
#include "accounting/bill_posting/posted_header_update.hpp"
#include "accounting/bill_posting/posting_record.hpp"
#include "accounting/bill_posting/removal_reads.hpp"
#include "accounting/bill_posting/take_back_hooks.hpp"
#include "accounting/bill_posting/statement_runners.hpp"
#include "accounting/bill_posting/stock_rows_lock.hpp"

namespace vontrel::accounting::bill_posting {
namespace {

std::string incomplete_record_message(std::string_view bill_no) {
  return fmt::format(
      "Document number conflict: {} already has an incomplete Ardeno-Account record. A new document number is "
      "required; Re-Post is blocked from normal posting to protect existing data.",
      bill_no);
}

// The bill's header as the earlier close-counter posting wrote it.
DocumentIdentity previous_posting_identity_of(const BillPostingRequest& request,
                                              const PreviousPostingIdentity& previous) {
  return {request.billNo, previous.docdate, previous.docamt, previous.code, previous.docref4};
}

Result<const ColumnCache*> column_cache_ensure(Transaction& transaction, PostingConnection& connection) {
  if (!connection.column_cache) {
    auto loaded = ardenoacc_table_columns_conn(transaction, posting_column_tables());
    if (!loaded) return std::unexpected(loaded.error());
    connection.column_cache = std::move(*loaded);
  }
  return &*connection.column_cache;
}

// What exists under the bill's number, and what must go before it is written.
struct NumberDecision {
  bool skip = false;
  bool exists = false;  // the own receivable exists
  // The own kind's headers and receivables under the number, read once and
  // carried to the void or the removal.
  EarlierPosting own;
  // The other kind's earlier posting that a kind change replaces.
  std::optional<EarlierPosting> other;
  bool remove_own = false;
  // The kind the books hold for the bill when it is not the request's (the
  // bill's record, or the previous posting's identity, says so): a void
  // voids it in place, any other take-back replaces it.
  const BillDocumentSet* held = nullptr;
  std::size_t headers() const { return own.header_keys.size(); }
};

Result<void> sales_account_check(Transaction& transaction, const BillPostingRequest& request) {
  if (!request.postSalesAccount) return {};
  auto found = ardenoacc_query_one_conn2(
      transaction,
      fmt::format("SELECT FIRST 1 CODE FROM GL_ACC WHERE UPPER(CODE)=UPPER({})", sql_quote(*request.postSalesAccount)));
  if (!found || found->empty()) {
    return fail(fmt::format("Sales Account Code {} does not exist in GL_ACC.CODE", *request.postSalesAccount));
  }
  return {};
}

std::string_view kind_name(const BillDocumentSet& documents) {
  return documents.document_type == "CN" ? "sales return" : "cash sale";
}

// A void cancels the bill's sale and its receivable where they stand: with
// one of the two gone from under the number there is nothing whole to
// cancel, and a new document number would leave what stands standing. A
// receivable there that the bill's record does not name, or another
// customer's, is the accountant's, named as such. Otherwise the counter's
// re-post takes back what stands and posts the bill whole, and the void
// then cancels it. Only for a bill with a record: without one, nothing
// tells whose the half left under the number is.
Result<void> half_posting_void_refuse(std::string_view bill_no, const EarlierPosting& own,
                                      const RecordJudgement& record) {
  if (auto judged = unrecorded_receivables_check(bill_no, record, own); !judged) return judged;
  const BillDocumentSet& documents = *own.documents;
  const std::string_view type = documents.receivable_document_type;
  if (own.receivables.empty() && !own.foreign_receivables.empty()) {
    const EarlierReceivable& other = own.foreign_receivables.front();
    return fail(fmt::format("This Doc: {} shares its number with {} {} of customer {}, amount {:.2f}. Renumber or "
                            "delete that {} in Ardeno-Account before void/repost.",
                            bill_no, type, other.number, other.code, std::fabs(other.amount), type));
  }
  return fail(fmt::format("This Doc: {}: the number holds {}, and a void cancels the two together. Nothing was "
                          "written. {}",
                          bill_no, half_posting_named(bill_no, own), half_posting_advice()));
}

// The record's refusal of a void, with what the void meets once it is
// followed: half of the bill's posting under the number, which the
// counter's re-post makes whole again. Another customer's receivable
// there is judged once the record's changes are undone.
Error void_refusal_beside_half_posting(Transaction& transaction, const BillPostingRequest& request,
                                       const BillDocumentSet& documents, const Error& refused) {
  if (!request.sl_cs.cancelled || !refused.message.starts_with("This Doc: ")) return refused;
  auto own = earlier_posting_read(transaction, request.billNo, documents, request.sl_cs.code);
  if (!own || own->receivables.empty() == own->header_keys.empty() || !own->foreign_receivables.empty()) {
    return refused;
  }
  // The missing half still there under another number is the
  // renumbering's the refusal names: numbered back, the posting is whole.
  const std::string_view missing = own->header_keys.empty() ? documents.header_table : documents.receivable_table;
  auto renumbered = removal_rows(
      transaction, fmt::format("SELECT FIRST 1 1 FROM {0} WHERE DOCKEY IN (SELECT ROWKEY FROM {1} WHERE BILLNO={2} "
                               "AND ROWTABLE='{0}')",
                               missing, posting_record_table, sql_quote(request.billNo)));
  if (!renumbered || !renumbered->empty()) return refused;
  return Error(refused.message + half_posting_then(request.billNo, *own), refused.kind);
}

bool recorded_header_standing(const RecordJudgement& record, const EarlierPosting& own) {
  return std::any_of(record.standing.begin(), record.standing.end(), [&](const auto& standing) {
    return standing.first == own.documents->header_table &&
           std::find(own.header_keys.begin(), own.header_keys.end(), standing.second) != own.header_keys.end();
  });
}

// Whether the own kind's rows under the number are an earlier posting of
// this bill, complete or (for a re-post) not.
Result<void> own_kind_judge(Transaction& transaction, const BillPostingRequest& request,
                            const std::optional<PreviousPostingIdentity>& previous, const RecordJudgement& record,
                            NumberDecision& decision) {
  // Another customer's receivable under the number counts here: what is
  // the posting's is told apart when it is taken back, and refused there.
  const std::size_t receivables = decision.own.receivables.size() + decision.own.foreign_receivables.size();
  if ((receivables == 0) != (decision.headers() == 0)) {
    if (request.sl_cs.cancelled && record.recorded)
      return half_posting_void_refuse(request.billNo, decision.own, record);
    if (!request.repost) return fail(incomplete_record_message(request.billNo));
    decision.exists = receivables >= 1;
    return {};
  }
  if (receivables == 0) return {};
  const std::string_view header_table = decision.own.documents->header_table;
  auto resolved = document_number_conflict_resolve(transaction, header_table, request);
  // A void cancels the bill the books hold: a header its record names is
  // the bill's, whatever body the counter sends with the void.
  if (!resolved && !(request.sl_cs.cancelled && recorded_header_standing(record, decision.own))) {
    if (!previous) return resolved;
    auto checked = document_number_conflict_check(transaction, header_table,
                                                  previous_posting_identity_of(request, *previous));
    if (!checked) return checked;
  }
  decision.exists = true;
  return {};
}

// The documents a kind change's refusal names, each with its customer and
// amount, and the type of the last one named.
struct NamedDocuments {
  std::vector<std::string> texts;
  std::string_view type;

  // What to do with them: once the accountant renumbers or deletes them,
  // the number holds nothing that stands in the kind change's way.
  std::string advice(std::string_view why = {}) const {
    return fmt::format("{}{}. Nothing was written. Renumber or delete {} in Ardeno-Account before void/repost.",
                       fmt::join(texts, ", "), why, texts.size() == 1 ? fmt::format("that {}", type) : "them");
  }
};

Result<void> headers_name(Transaction& transaction, std::string_view bill_no, const BillDocumentSet& documents,
                          NamedDocuments& named) {
  auto headers = removal_rows(transaction, fmt::format("SELECT CODE, CAST(COALESCE(DOCAMT,0) AS DOUBLE PRECISION) "
                                                       "FROM {} WHERE DOCNO={}",
                                                       documents.header_table, sql_quote(bill_no)));
  if (!headers) return std::unexpected(headers.error());
  for (const Row& row : *headers) {
    named.texts.push_back(fmt::format("the {} {} {} of customer {}, amount {:.2f}", kind_name(documents),
                                      documents.document_type, bill_no, removal_text(row, 0),
                                      std::fabs(removal_number(row, 1))));
    named.type = documents.document_type;
  }
  return {};
}

// The receivables of `earlier`, those of another customer with them when
// `foreign`.
void receivables_name(const EarlierPosting& earlier, NamedDocuments& named, bool foreign = true) {
  for (const auto* of : {&earlier.receivables, &earlier.foreign_receivables}) {
    if (of == &earlier.foreign_receivables && !foreign) continue;
    for (const EarlierReceivable& receivable : *of) {
      named.texts.push_back(fmt::format("the receivable {} {} of customer {}, amount {:.2f}",
                                        earlier.documents->receivable_document_type, receivable.number, receivable.code,
                                        std::fabs(receivable.amount)));
      named.type = earlier.documents->receivable_document_type;
    }
  }
}

// A close-counter bill that changed kind replaces the other kind's earlier
// posting only when that posting is complete and alone under the number.
// The refusal names what stands in the way. Where the bill's record names
// the other kind's documents standing, every document of the request's
// kind under the number is another's, which the new posting would stand
// beside; where the record names the request's kind, the other kind's
// documents are another's and stay where they are.
Result<void> kind_change_check(Transaction& transaction, const BillPostingRequest& request,
                               const PreviousPostingIdentity& previous, NumberDecision& decision,
                               const RecordJudgement& record) {
  if ((previous.docamt < 0) == (request.sl_cs.docamt < 0)) return {};
  const BillDocumentSet& documents = *decision.own.documents;
  const BillDocumentSet& other_documents = bill_document_set_for(previous.docamt);
  const BillDocumentSet* recorded = record.recorded ? recorded_kind(record) : nullptr;
  if (recorded == &documents) return {};
  auto other = earlier_posting_read(transaction, request.billNo, other_documents, request.sl_cs.code);
  if (!other) return std::unexpected(other.error());
  // Another customer's receivable is never the bill's posting's, which
  // writes its receivable with the bill's customer: it says nothing of the
  // other kind's posting, and stays where it is.
  const bool no_receivable = other->receivables.empty();
  const bool no_header = other->header_keys.empty();
  if (no_receivable && no_header) return {};
  const bool own_standing = decision.headers() > 0 || decision.exists;
  if (own_standing || no_header || no_receivable) {
    NamedDocuments named;
    // The request's kind's header and receivable under the number, judged
    // the bill's by its identity: what stands in the way is the other
    // kind's documents and another customer's receivable beside them.
    const bool own_identified = decision.headers() > 0 && decision.exists && !decision.own.receivables.empty() &&
                                recorded != &other_documents;
    if (own_identified) {
      EarlierPosting others = decision.own;
      others.receivables.clear();
      receivables_name(others, named);
      if (!no_header) {
        if (auto done = headers_name(transaction, request.billNo, other_documents, named); !done) return done;
      }
      receivables_name(*other, named, false);
    } else if (own_standing) {
      if (auto done = headers_name(transaction, request.billNo, documents, named); !done) return done;
      receivables_name(decision.own, named);
      if (recorded == &other_documents) {
        return fail(fmt::format(
            "This Doc: {} is the bill's {} {} by its record, and the number also holds {}", request.billNo,
            kind_name(other_documents), other_documents.document_type,
            named.advice(fmt::format(", which the bill's posting never wrote and a {} under the number would stand "
                                     "beside",
                                     kind_name(documents)))));
      }
    }
    if (!own_identified && no_header) {
      receivables_name(*other, named, false);
    } else if (!own_identified && no_receivable) {
      if (auto done = headers_name(transaction, request.billNo, other_documents, named); !done) return done;
    }
    return fail(
        fmt::format("Document number conflict: {} cannot replace ambiguous sale/refund records: the number holds {}",
                    request.billNo, named.advice()));
  }
  auto checked = document_number_conflict_check(transaction, other->documents->header_table,
                                                previous_posting_identity_of(request, previous));
  if (!checked) return checked;
  other->foreign_receivables.clear();
  decision.other = std::move(*other);
  return {};
}

// The other kind than `documents`, when the books hold it for the bill and
// nothing of the request's kind stands under the number: the record names
// the other kind's documents standing; or, without a record, the request's
// previous posting is of the request's own kind and the other kind's
// header under the number carries its identity (a kind change the counter
// no longer knows of). Nothing otherwise: a sale and a return that merely
// share a number are two bills, and one of the request's kind standing is
// the bill's as before.
Result<const BillDocumentSet*> kind_held(Transaction& transaction, const BillPostingRequest& request,
                                         const BillDocumentSet& documents,
                                         const std::optional<PreviousPostingIdentity>& previous,
                                         const RecordJudgement& record, const EarlierPosting& own) {
  // Another customer's receivable is never the bill's posting's: a void
  // leaves it where it stands, while a posting of the kind would stand
  // beside it.
  const bool foreign_in_the_way = !request.sl_cs.cancelled && !own.foreign_receivables.empty();
  if (!own.header_keys.empty() || !own.receivables.empty() || foreign_in_the_way) return nullptr;
  if (record.recorded) {
    const BillDocumentSet* kind = recorded_kind(record);
    return kind == &documents ? nullptr : kind;
  }
  if (!previous || &bill_document_set_for(previous->docamt) != &documents) return nullptr;
  const BillDocumentSet& other = bill_document_set_for(documents.document_type == "CN" ? 1 : -1);
  auto standing = removal_rows(transaction, fmt::format("SELECT FIRST 1 1 FROM {} WHERE DOCNO={}", other.header_table,
                                                        sql_quote(request.billNo)));
  if (!standing) return std::unexpected(standing.error());
  if (standing->empty()) return nullptr;
  if (!document_number_conflict_check(transaction, other.header_table,
                                      previous_posting_identity_of(request, *previous))) {
    return nullptr;
  }
  return &other;
}

// The kind the books hold taken as the bill's earlier posting: voided in
// place by a void, replaced as a kind change replaces by anything else.
Result<void> held_kind_take(Transaction& transaction, const BillPostingRequest& request, NumberDecision& decision) {
  auto held = earlier_posting_read(transaction, request.billNo, *decision.held, request.sl_cs.code);
  if (!held) return std::unexpected(held.error());
  if (request.sl_cs.cancelled) {
    decision.own = std::move(*held);
    decision.exists = !decision.own.receivables.empty() || !decision.own.foreign_receivables.empty();
  } else {
    // Replaced by the request's kind, whose receivable another customer's
    // of the held kind does not stand beside: it stays where it is.
    if (!held->receivables.empty()) held->foreign_receivables.clear();
    decision.other = std::move(*held);
  }
  return {};
}

// Skipped when only-if-missing finds the number used by either kind;
// otherwise what the number holds, judged. Nothing here writes.
Result<NumberDecision> number_decision(Transaction& transaction, const BillPostingRequest& request,
                                       const BillDocumentSet& documents,
                                       const std::optional<PreviousPostingIdentity>& previous,
                                       const RecordJudgement& record) {
  NumberDecision decision;
  decision.own.documents = &documents;
  if (request.onlyIfMissing) {
    auto used = document_counts_query(transaction, request.billNo);
    if (!used) return std::unexpected(used.error());
    decision.skip = *used;
    if (decision.skip) return decision;
  }
  if (auto checked = sales_account_check(transaction, request); !checked) return std::unexpected(checked.error());
  // Only-if-missing found nothing of either kind under the number in the
  // snapshot it reads: there is nothing more to look for.
  if (request.onlyIfMissing) return decision;
  auto own = earlier_posting_read(transaction, request.billNo, documents, request.sl_cs.code);
  if (!own) return std::unexpected(own.error());
  decision.own = std::move(*own);
  auto held = kind_held(transaction, request, documents, previous, record, decision.own);
  if (!held) return std::unexpected(held.error());
  decision.held = *held;
  if (decision.held != nullptr) {
    if (auto taken = held_kind_take(transaction, request, decision); !taken) return std::unexpected(taken.error());
    return decision;
  }
  if (auto judged = own_kind_judge(transaction, request, previous, record, decision); !judged) {
    return std::unexpected(judged.error());
  }
  if (previous) {
    if (auto checked = kind_change_check(transaction, request, *previous, decision, record); !checked) {
      return std::unexpected(checked.error());
    }
  }
  return decision;
}

// The movements of the earlier postings taken back, kept in each posting
// for the item locks and the take-back: those the bill's record names,
// locked and read by their keys in its judgement; else (a record without
// movements: the fallback) read by the headers' keys once the posting
// knows it takes them back. The document number lock is held already, so
// an earlier posting that was not found cannot appear meanwhile: a first
// posting reads no movements at all.
Result<void> earlier_movements_load(Transaction& transaction, const RecordJudgement& record,
                                    std::initializer_list<EarlierPosting*> taken_back) {
  for (EarlierPosting* earlier : taken_back) {
    if (earlier == nullptr) continue;
    if (recorded_movements_give(record, *earlier)) continue;
    auto moved = earlier_movements_read(transaction, *earlier);
    if (!moved) return std::unexpected(moved.error());
    earlier->movements = std::move(*moved);
  }
  return {};
}

// The bill's own receivables among those of the header's customer under
// the number: those the record names, else those of the header's amount (a
// posting writes its receivable with the bill's whole amount), else the
// first. What else the accountant wrote under the number says nothing of
// the bill.
std::vector<const EarlierReceivable*> bill_receivables(const EarlierPosting& earlier, const RecordJudgement& record) {
  std::vector<const EarlierReceivable*> bills;
  for (const EarlierReceivable& receivable : earlier.receivables) {
    const bool recorded = std::any_of(record.standing.begin(), record.standing.end(), [&](const auto& standing) {
      return standing.first == earlier.documents->receivable_table && standing.second == receivable.key;
    });
    if (recorded) bills.push_back(&receivable);
  }
  if (bills.empty()) {
    for (const EarlierReceivable& receivable : earlier.receivables) {
      if (std::fabs(std::fabs(receivable.amount) - std::fabs(earlier.header_amount)) <= 0.004)
        bills.push_back(&receivable);
    }
  }
  if (bills.empty() && !earlier.receivables.empty()) bills.push_back(&earlier.receivables.front());
  return bills;
}

bool bill_receivable_cancelled(const EarlierPosting& earlier, const RecordJudgement& record) {
  const std::vector<const EarlierReceivable*> bills = bill_receivables(earlier, record);
  return !bills.empty() && std::all_of(bills.begin(), bills.end(),
                                       [](const EarlierReceivable* receivable) { return receivable->cancelled; });
}

// A posting that exists and is not re-posted: the header refreshed, or the
// cancelled bill voided, in place. The columns a refresh wrote go to
// `refreshed`.
Result<void> earlier_posting_refresh_or_void(Transaction& transaction, PostingConnection& connection,
                                             const BillPostingRequest& request, NumberDecision& decision,
                                             const RecordJudgement& record, std::vector<std::string>& refreshed) {
  const BillDocumentSet& documents = *decision.own.documents;
  auto columns = column_cache_ensure(transaction, connection);
  if (!columns) return std::unexpected(columns.error());
  // The bill's receivable tells whether the posting is cancelled; the sale
  // stays live while its header is not (the accountant may cancel the
  // receivable alone), and is voided then.
  const bool receivable_cancelled = bill_receivable_cancelled(decision.own, record);
  const bool voided = receivable_cancelled && decision.own.header_cancelled;
  if (!request.sl_cs.cancelled) {
    // Refreshing the header would answer "Posted" for a bill that stays void.
    if (receivable_cancelled) {
      return fail(fmt::format("Bill {} is voided in Ardeno-Account and was not changed. Re-Post posts it again.",
                              request.billNo));
    }
    return posted_bill_header_update(transaction, **columns, documents.header_table, request, &refreshed);
  }
  if (!voided) {
    if (auto read = earlier_movements_load(transaction, record, {&decision.own}); !read) return read;
    StockRowsLock items(request, {&decision.own});
    if (auto locked = items.take(transaction); !locked) return locked;
    // Another customer's receivable beside the bill's under the number is
    // not the bill's (unless its record names it: the accountant moved the
    // bill's): the void leaves it where it stands.
    EarlierPosting own = decision.own;
    if (!own.receivables.empty()) {
      std::erase_if(own.foreign_receivables, [&](const EarlierReceivable& receivable) {
        return std::none_of(record.standing.begin(), record.standing.end(), [&](const auto& standing) {
          return standing.first == own.documents->receivable_table && standing.second == receivable.key;
        });
      });
    }
    if (auto done = posted_cash_sale_void(transaction, **columns, request.billNo, own, &record); !done) return done;
  }
  if (request.sl_cs.docref3.empty()) return {};
  return posted_document_update(transaction, **columns, documents.header_table, request.billNo,
                                {{"DOCREF3", AccValue::Text(request.sl_cs.docref3)}});
}

Result<CustomerTermsArea> posting_customer(Transaction& transaction, const BillPostingRequest& request,
                                           const BillPostingServices& services) {
  const std::string& code = request.sl_cs.code;
  auto customer = customer_terms_area_get(transaction, code);
  if (!customer) return std::unexpected(customer.error());
  if (*customer) return **customer;
  if (request.newCustomerIfMissing) {
    // Another counter may be inserting the same customer: once it holds the
    // code's lock no more, its committed customer is found here.
    const std::vector<std::string> codes = {code};
    if (auto locked = own_locks_take(transaction.connection(), own_lock_slot_names(customer_code_lock_family, codes),
                                     posting_lock_statement(request));
        !locked) {
      return std::unexpected(locked.error());
    }
    customer = customer_terms_area_get(transaction, code);
    if (!customer) return std::unexpected(customer.error());
    if (*customer) return **customer;
    auto created = services.create_missing_customer(transaction, code, *request.newCustomerIfMissing);
    if (!created) return std::unexpected(created.error());
    customer = customer_terms_area_get(transaction, code);
    if (!customer) return std::unexpected(customer.error());
    if (*customer) return **customer;
  }
  return fail(fmt::format("Customer Code does Not Exist : {}", code));
}

// What the bill needs before anything earlier is taken back: its payments
// settle it, and its customer, control account and payment methods exist.
struct BillPreparation {
  const ColumnCache* columns = nullptr;
  CustomerTermsArea customer;
  std::string control_account;
  std::vector<ResolvedPaymentMethod> methods;
};

Result<BillPreparation> bill_preparation(Transaction& transaction, PostingConnection& connection,
                                         const BillPostingRequest& request, const BillPostingServices& services) {
  if (!request.sl_cs.cancelled) {
    if (auto settled = bill_settlement_check(request); !settled) return std::unexpected(settled.error());
  }
  BillPreparation prepared;
  auto columns = column_cache_ensure(transaction, connection);
  if (!columns) return std::unexpected(columns.error());
  prepared.columns = *columns;
  auto customer = posting_customer(transaction, request, services);
  if (!customer) return std::unexpected(customer.error());
  prepared.customer = std::move(*customer);
  auto control_account = customer_control_account_get(transaction, request.sl_cs.code);
  if (!control_account) return std::unexpected(control_account.error());
  prepared.control_account = std::move(*control_account);
  auto methods = counted_payment_methods_resolve(transaction, request.payment_received);
  if (!methods) return std::unexpected(methods.error());
  prepared.methods = std::move(*methods);
  return prepared;
}

// The guard of an earlier posting taken back, then its closure read and
// checked whole, its refusal with the changes `record` leaves to it beside;
// nothing is written.
Result<EarlierMoneyRows> take_back_check(Transaction& transaction, const ColumnCache& columns,
                                         const BillPostingRequest& request, const EarlierPosting& earlier, bool guarded,
                                         const RecordJudgement& record) {
  if (guarded) {
    if (auto done = einvoice_submitted_guard(transaction, columns, earlier.documents->header_table, request.billNo);
        !done) {
      return std::unexpected(done.error());
    }
  }
  // A receivable under the number that the record does not name is no
  // document of the bill's: judged before the closure, which would judge
  // it as the bill's own.
  if (auto judged = unrecorded_receivables_check(request.billNo, record, earlier); !judged) {
    return std::unexpected(judged.error());
  }
  ClosureRefusal refusal;
  auto money = earlier_money_rows_read(transaction, columns, request.billNo, earlier, &refusal);
  if (!money) return std::unexpected(record_refusal_beside(request.billNo, record, money.error(), refusal));
  if (auto judged = unrecorded_take_back_check(transaction, columns, request.billNo, record, earlier, *money);
      !judged) {
    return std::unexpected(judged.error());
  }
  return money;
}

// The items locked (the bill's and those of the postings taken back), then,
// under the customer's row lock, the other kind's posting a kind change
// replaces and the bill's own earlier posting, each guarded and checked
// whole before the first of them is removed. With nothing to take back,
// `items` is left for the bill's writing to take (stock_rows_lock.hpp).
Result<void> earlier_postings_take_back(Transaction& transaction, const ColumnCache& columns,
                                        const BillPostingRequest& request, NumberDecision& decision,
                                        const BillPostingServices& services, const RecordJudgement& record,
                                        std::optional<StockRowsLock>& items) {
  EarlierPosting* own = decision.remove_own ? &decision.own : nullptr;
  EarlierPosting* other = decision.other ? &*decision.other : nullptr;
  if (auto read = earlier_movements_load(transaction, record, {own, other}); !read) return read;
  items.emplace(request, std::initializer_list<const EarlierPosting*>{own, other});
  if (own == nullptr && other == nullptr) {
    // No sale or receivable of the bill is left to take back by: what the
    // record names that is still there refuses, never left beside the new
    // set.
    if (auto refused = record_refusal_after_closure(request.billNo, record, {})) return fail(*refused);
    return {};
  }
  if (auto locked = items->take(transaction); !locked) return locked;
  if (auto locked = services.member_row_lock(transaction, request.sl_cs.code); !locked) return locked;
  std::optional<EarlierMoneyRows> other_money;
  std::optional<EarlierMoneyRows> own_money;
  if (other != nullptr) {
    auto checked = take_back_check(transaction, columns, request, *other, true, record);
    if (!checked) return std::unexpected(checked.error());
    other_money = std::move(*checked);
  }
  if (own != nullptr) {
    auto checked = take_back_check(transaction, columns, request, *own, decision.headers() > 0, record);
    if (!checked) return std::unexpected(checked.error());
    own_money = std::move(*checked);
  }
  // The record names the bill's documents whichever kind they are of.
  const ClosureTaken taken = closure_taken({other_money ? &*other_money : nullptr, own_money ? &*own_money : nullptr});
  if (auto refused = record_refusal_after_closure(request.billNo, record, taken)) return fail(*refused);
  take_back_hook_call(TakeBackPoint::before_removal, request.billNo);
  if (other != nullptr) {
    if (auto done = posted_documents_delete(transaction, columns, request.billNo, *other, *other_money); !done) {
      return done;
    }
  }
  if (own == nullptr) return {};
  return posted_documents_delete(transaction, columns, request.billNo, *own, *own_money);
}

// A re-post, a void or a kind change may take an earlier posting back:
// its documents are locked and judged against the record before any of
// them is read for the decision.
Result<RecordJudgement> take_back_record_judge(Transaction& transaction, PostingConnection& connection,
                                               const BillPostingRequest& request,
                                               const std::optional<PreviousPostingIdentity>& previous) {
  if (request.onlyIfMissing || !(request.repost || request.sl_cs.cancelled || previous)) return RecordJudgement{};
  auto columns = column_cache_ensure(transaction, connection);
  if (!columns) return std::unexpected(columns.error());
  return posting_record_take_back_check(transaction, **columns, request.billNo, request.sl_cs.cancelled,
                                        previous ? &*previous : nullptr);
}

// The earlier posting refreshed or voided where it stands, and the record
// rewritten with the keys it already had.
Result<void> earlier_posting_change_in_place(Transaction& transaction, PostingConnection& connection,
                                             const BillPostingRequest& request, const BillDocumentSet& documents,
                                             NumberDecision& decision, const RecordJudgement& record,
                                             std::vector<std::string>& refreshed) {
  const bool voided_before = bill_receivable_cancelled(decision.own, record);
  if (auto done = earlier_posting_refresh_or_void(transaction, connection, request, decision, record, refreshed);
      !done) {
    return std::unexpected(done.error());
  }
  // A void of a bill voided already writes nothing: its record names what
  // the void left.
  const bool voided_already = request.sl_cs.cancelled && decision.own.header_cancelled && voided_before;
  if (voided_already && record.recorded) return {};
  auto columns = column_cache_ensure(transaction, connection);
  if (!columns) return std::unexpected(columns.error());
  PostingRecordKeys keys{decision.own.header_keys, {}, {}, {}, {}, true};
  for (const EarlierReceivable* receivable : bill_receivables(decision.own, record)) {
    keys.receivables.push_back(receivable->key);
    keys.first_groups.push_back(receivable->gltransid);
  }
  return posting_record_write(transaction, **columns, request.billNo, documents, keys);
}

// Whether a re-post takes the bill's own earlier posting back.
bool own_posting_removal_needed(const NumberDecision& decision, const BillDocumentSet& documents,
                                const RecordJudgement& record) {
  // Recorded movements of this kind still there whose documents the
  // accountant deleted are the posting's too: taken back, never left
  // beside the new set.
  const bool movements_left = std::any_of(
      record.movements.begin(), record.movements.end(),
      [&](const EarlierMovement& movement) { return movement.document_type == documents.document_type; });
  return decision.headers() > 0 || decision.exists || movements_left;
}

// The bill's new set written with its record, once the earlier postings are
// taken back and its numbers and customer's account checked.
Result<void> new_documents_post(Transaction& transaction, PostingConnection& connection,
                                const BillPostingRequest& request, const BillDocumentSet& documents,
                                NumberDecision& decision, const BillPostingServices& services,
                                const RecordJudgement& record) {
  auto prepared = bill_preparation(transaction, connection, request, services);
  if (!prepared) return std::unexpected(prepared.error());
  std::optional<StockRowsLock> items;
  if (auto done = earlier_postings_take_back(transaction, *prepared->columns, request, decision, services, record,
                                             items);
      !done) {
    return done;
  }
  if (auto done = bill_numbers_unused_check(transaction, request, documents); !done) {
    return std::unexpected(done.error());
  }
  if (auto done = gl_account_ensure(transaction, *prepared->columns, request.sl_cs.code, request.sl_cs.companyname,
                                    posting_lock_statement(request), [&] { return items->take(transaction); });
      !done) {
    return std::unexpected(done.error());
  }
  const BillDocumentsInput input{
      &request, &documents, prepared->customer, prepared->control_account, std::move(prepared->methods), &*items};
  BillWrittenKeys written_keys;
  if (auto written = bill_documents_write(transaction, *prepared->columns, connection.sales_account_cache, input,
                                          services.loyalty, &written_keys);
      !written) {
    return std::unexpected(written.error());
  }
  const PostingRecordKeys keys{{written_keys.header},   {written_keys.receivable}, {written_keys.first_gltransid},
                               written_keys.stock_rows, written_keys.knock_offs,   false};
  return posting_record_write(transaction, *prepared->columns, request.billNo, documents, keys);
}

}  // namespace

const std::vector<std::string>& posting_column_tables() {
  static const std::vector<std::string> tables(bill_documents_column_tables().begin(),
                                               bill_documents_column_tables().end());
  return tables;
}

Result<bool> bill_post_documents(Transaction& transaction, PostingConnection& connection,
                                 const BillPostingRequest& request, const BillDocumentSet& documents,
                                 const std::optional<PreviousPostingIdentity>& previous,
                                 const BillPostingServices& services, BillPosted* posted) {
  BillPosted done_here;
  BillPosted& done_to = posted != nullptr ? *posted : done_here;
  done_to = {&documents, {}, false};
  if (auto locked = document_numbers_lock(transaction, request); !locked) return std::unexpected(locked.error());
  auto record = take_back_record_judge(transaction, connection, request, previous);
  if (!record) {
    return std::unexpected(void_refusal_beside_half_posting(transaction, request, documents, record.error()));
  }
  auto decision = number_decision(transaction, request, documents, previous, *record);
  if (!decision) return std::unexpected(decision.error());
  if (decision->skip) return false;
  // A bill that is not re-posted, or a close-counter bill that comes back
  // cancelled, changes an earlier posting in place; a void of a bill the
  // books hold as the other kind voids that kind where it stands.
  const bool held_void = decision->held != nullptr && request.sl_cs.cancelled;
  if (!request.repost || (previous && request.sl_cs.cancelled) || held_void) {
    if (decision->exists) {
      const BillDocumentSet& in_place = held_void ? *decision->held : documents;
      auto done = earlier_posting_change_in_place(transaction, connection, request, in_place, *decision, *record,
                                                  done_to.refreshed);
      if (!done) return std::unexpected(done.error());
      done_to.as = &in_place;
      done_to.in_place = true;
      return true;
    }
    // A header without its receivable would meet the writer's new header.
    if (decision->headers() > 0) return fail(incomplete_record_message(request.billNo));
  } else {
    decision->remove_own = own_posting_removal_needed(*decision, documents, *record);
  }
  if (auto done = new_documents_post(transaction, connection, request, documents, *decision, services, *record);
      !done) {
    return std::unexpected(done.error());
  }
  return true;
}

}  // namespace vontrel::accounting::bill_posting
