#include "accounting/bill_posting/posting_sequence.hpp"

#include <fmt/format.h>

#include <initializer_list>
#include <set>
#include <string>

#include "accounting/access/own_locks.hpp"
#include "accounting/access/sql_literals.hpp"
#include "accounting/bill_posting/bill_documents_writer.hpp"
#include "accounting/bill_posting/document_conflicts.hpp"
#include "accounting/bill_posting/ledger_accounts.hpp"
#include "accounting/bill_posting/post_verification.hpp"
#include "accounting/bill_posting/posted_bill_removal.hpp"
#include "accounting/bill_posting/posted_header_update.hpp"
#include "accounting/bill_posting/statement_runners.hpp"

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
  bool exists = false;          // the own receivable exists
  std::int64_t headers = 0;     // H
  bool remove_own = false;
  const BillDocumentSet* remove_other = nullptr;
};

Result<NumberDecision> number_decision(Transaction& transaction, const BillPostingRequest& request,
                                       const BillDocumentSet& documents,
                                       const std::optional<PreviousPostingIdentity>& previous) {
  NumberDecision decision;
  auto receivables = document_count_by_docno(transaction, documents.receivable_table, request.billNo);
  if (!receivables) return std::unexpected(receivables.error());
  auto headers = document_count_by_docno(transaction, documents.header_table, request.billNo);
  if (!headers) return std::unexpected(headers.error());
  decision.headers = *headers;
  if (request.onlyIfMissing) {
    decision.skip = *receivables > 0 || *headers > 0;
    return decision;
  }
  if ((*receivables == 0) != (*headers == 0)) {
    if (!request.repost) return fail(incomplete_record_message(request.billNo));
    decision.exists = *receivables >= 1;
  } else if (*receivables >= 1) {
    auto resolved = document_number_conflict_resolve(transaction, documents.header_table, request);
    if (!resolved) {
      if (!previous) return std::unexpected(resolved.error());
      auto checked = document_number_conflict_check(transaction, documents.header_table,
                                                    previous_posting_identity_of(request, *previous));
      if (!checked) return std::unexpected(checked.error());
    }
    decision.exists = true;
  }
  return decision;
}

// A close-counter bill that changed kind replaces the other kind's earlier
// posting only when that posting is complete and alone under the number.
Result<const BillDocumentSet*> kind_change_check(Transaction& transaction, const BillPostingRequest& request,
                                                 const PreviousPostingIdentity& previous,
                                                 const NumberDecision& decision) {
  if ((previous.docamt < 0) == (request.sl_cs.docamt < 0)) return nullptr;
  const BillDocumentSet& other = bill_document_set_for(previous.docamt);
  auto other_receivables = document_count_by_docno(transaction, other.receivable_table, request.billNo);
  if (!other_receivables) return std::unexpected(other_receivables.error());
  auto other_headers = document_count_by_docno(transaction, other.header_table, request.billNo);
  if (!other_headers) return std::unexpected(other_headers.error());
  if (*other_receivables == 0 && *other_headers == 0) return nullptr;
  if (decision.headers > 0 || decision.exists || *other_headers == 0 || *other_receivables == 0) {
    return fail(
        fmt::format("Document number conflict: {} cannot replace ambiguous sale/refund records", request.billNo));
  }
  auto checked = document_number_conflict_check(transaction, other.header_table,
                                                previous_posting_identity_of(request, previous));
  if (!checked) return std::unexpected(checked.error());
  return &other;
}

// Takes the stock item rows whose balances the posting changes (the bill's
// lines and the movements of the earlier postings it takes back, of the
// document sets in `taken_back`) in one order, so two counters posting the
// same items wait for each other instead of deadlocking. The document
// number lock is held already, so an earlier posting that was not found
// cannot appear meanwhile: a first posting reads no movements at all.
Result<void> stock_rows_lock(Transaction& transaction, const BillPostingRequest& request,
                             std::initializer_list<const BillDocumentSet*> taken_back) {
  std::set<std::string> codes;
  for (const BillLineRow& line : request.sl_csdtl) {
    if (!line.itemcode.empty()) codes.insert(line.itemcode);
  }
  for (const BillDocumentSet* documents : taken_back) {
    if (documents == nullptr) continue;
    auto earlier = earlier_posting_item_codes(transaction, request.billNo, *documents);
    if (!earlier) return std::unexpected(earlier.error());
    codes.insert(earlier->begin(), earlier->end());
  }
  for (const std::string& code : codes) {
    const std::string sql = fmt::format("SELECT CODE FROM ST_ITEM WHERE CODE={} WITH LOCK", sql_quote(code));
    if (auto locked = transaction.connection().query(sql); !locked) {
      return fail(fmt::format("{} | SQL: {}", locked.error().message, sql));
    }
  }
  return {};
}

// A posting that exists and is not re-posted: the header refreshed, or the
// cancelled bill voided, in place.
Result<void> earlier_posting_refresh_or_void(Transaction& transaction, PostingConnection& connection,
                                             const BillPostingRequest& request, const BillDocumentSet& documents) {
  auto columns = column_cache_ensure(transaction, connection);
  if (!columns) return std::unexpected(columns.error());
  // A failing query counts as a posting that is not voided: the void is
  // harmless on a cancelled posting, and the header refresh was the answer
  // before the voided case was told apart.
  auto cancelled = ardenoacc_query_one_conn(
      transaction, fmt::format("SELECT FIRST 1 CANCELLED FROM {} WHERE DOCNO={}", documents.receivable_table,
                               sql_quote(request.billNo)));
  const bool voided = cancelled && *cancelled;
  if (!request.sl_cs.cancelled) {
    // Refreshing the header would answer "Posted" for a bill that stays void.
    if (voided) {
      return fail(fmt::format("Bill {} is voided in Ardeno-Account and was not changed. Re-Post posts it again.",
                              request.billNo));
    }
    return posted_bill_header_update(transaction, **columns, documents.header_table, request);
  }
  if (!voided) {
    if (auto locked = stock_rows_lock(transaction, request, {&documents}); !locked) return locked;
    if (auto voided = posted_cash_sale_void(transaction, **columns, request.billNo, documents); !voided) {
      return voided;
    }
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

}  // namespace

const std::vector<std::string>& posting_column_tables() {
  static const std::vector<std::string> tables(bill_documents_column_tables().begin(),
                                               bill_documents_column_tables().end());
  return tables;
}

Result<bool> bill_post_documents(Transaction& transaction, PostingConnection& connection,
                                 const BillPostingRequest& request, const BillDocumentSet& documents,
                                 const std::optional<PreviousPostingIdentity>& previous,
                                 const BillPostingServices& services) {
  if (auto locked = document_numbers_lock(transaction, request); !locked) return std::unexpected(locked.error());
  if (request.onlyIfMissing) {
    auto used = document_counts_query(transaction, request.billNo);
    if (!used) return std::unexpected(used.error());
    if (*used) return false;
  }
  if (request.postSalesAccount) {
    auto found = ardenoacc_query_one_conn2(
        transaction,
        fmt::format("SELECT FIRST 1 CODE FROM GL_ACC WHERE UPPER(CODE)=UPPER({})", sql_quote(*request.postSalesAccount)));
    if (!found || found->empty()) {
      return fail(fmt::format("Sales Account Code {} does not exist in GL_ACC.CODE", *request.postSalesAccount));
    }
  }
  auto decision = number_decision(transaction, request, documents, previous);
  if (!decision) return std::unexpected(decision.error());
  if (decision->skip) return false;
  if (previous) {
    auto other = kind_change_check(transaction, request, *previous, *decision);
    if (!other) return std::unexpected(other.error());
    decision->remove_other = *other;
  }

  const bool cancelled_close_counter = previous && request.sl_cs.cancelled;
  if (!request.repost || cancelled_close_counter) {
    if (decision->exists) {
      if (auto done = earlier_posting_refresh_or_void(transaction, connection, request, documents); !done) {
        return std::unexpected(done.error());
      }
      return true;
    }
    // A header without its receivable would meet the writer's new header.
    if (decision->headers > 0) return fail(incomplete_record_message(request.billNo));
  } else {
    decision->remove_own = decision->headers > 0 || decision->exists;
  }

  if (!request.sl_cs.cancelled) {
    if (auto settled = bill_settlement_check(request); !settled) return std::unexpected(settled.error());
  }
  auto columns = column_cache_ensure(transaction, connection);
  if (!columns) return std::unexpected(columns.error());
  auto customer = posting_customer(transaction, request, services);
  if (!customer) return std::unexpected(customer.error());
  auto control_account = customer_control_account_get(transaction, request.sl_cs.code);
  if (!control_account) return std::unexpected(control_account.error());
  auto methods = counted_payment_methods_resolve(transaction, request.payment_received);
  if (!methods) return std::unexpected(methods.error());

  if (auto locked = stock_rows_lock(transaction, request,
                                    {decision->remove_own ? &documents : nullptr, decision->remove_other});
      !locked) {
    return std::unexpected(locked.error());
  }
  if (decision->remove_other || decision->remove_own) {
    if (auto locked = services.member_row_lock(transaction, request.sl_cs.code); !locked) {
      return std::unexpected(locked.error());
    }
    if (const BillDocumentSet* other = decision->remove_other) {
      if (auto done = einvoice_submitted_guard(transaction, **columns, other->header_table, request.billNo); !done) {
        return std::unexpected(done.error());
      }
      if (auto done = posted_documents_delete(transaction, **columns, request.billNo, *other); !done) {
        return std::unexpected(done.error());
      }
    }
    if (decision->remove_own) {
      if (decision->headers > 0) {
        if (auto done = einvoice_submitted_guard(transaction, **columns, documents.header_table, request.billNo);
            !done) {
          return std::unexpected(done.error());
        }
      }
      if (auto done = posted_documents_delete(transaction, **columns, request.billNo, documents); !done) {
        return std::unexpected(done.error());
      }
    }
  }
  if (auto unused = bill_numbers_unused_check(transaction, request, documents); !unused) {
    return std::unexpected(unused.error());
  }
  if (auto ensured = gl_account_ensure(transaction, **columns, request.sl_cs.code, request.sl_cs.companyname,
                                       posting_lock_statement(request));
      !ensured) {
    return std::unexpected(ensured.error());
  }
  const BillDocumentsInput input{&request, &documents, *customer, *control_account, std::move(*methods)};
  if (auto written = bill_documents_write(transaction, **columns, connection.sales_account_cache, input,
                                          services.loyalty);
      !written) {
    return std::unexpected(written.error());
  }
  return true;
}

}  // namespace vontrel::accounting::bill_posting
