#include "accounting/bill_posting/posting_run.hpp"

#include <fmt/format.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "accounting/access/own_locks.hpp"
#include "accounting/access/sql_literals.hpp"
#include "accounting/access/statements.hpp"
#include "accounting/bill_posting/database_failures.hpp"
#include "accounting/bill_posting/document_conflicts.hpp"
#include "accounting/bill_posting/ledger_accounts.hpp"
#include "accounting/bill_posting/post_verification.hpp"
#include "accounting/bill_posting/posting_record.hpp"
#include "accounting/bill_posting/take_back_hooks.hpp"
#include "accounting/bill_posting/statement_runners.hpp"
#include "shared/ascii.hpp"
#include "shared/connection_text.hpp"

namespace vontrel::accounting::bill_posting {
namespace {

// Reads see the last committed version instead of waiting for, or failing
// on, the uncommitted rows of another counter's posting; writes still wait
// for the rows they change. Every transaction of a posting starts afresh
// with its own options, and ends for good (never retained): a retained
// context keeps the table reservations of the transaction before it, such
// as a normal posting's write on the lock table, which an only-if-missing
// posting on another counter would then wait on while a batch's connection
// sits between two bills.
TransactionOptions normal_posting_options() {
  TransactionOptions options;
  options.isolation = TransactionOptions::Isolation::read_committed_record_version;
  options.fresh_context = true;
  return options;
}

// A posting that met another counter's posting on a row (a deadlock or an
// update conflict, raised once the other transaction ended) rolled back
// whole and is tried again, up to this many times in all (a run again
// once the posting's set-up was put in place is part of its attempt). A
// lock time-out has already waited its time and is answered.
constexpr int lock_conflict_attempts = 5;

// The answer once the last attempt lost to another writer too: every
// attempt rolled back whole, so nothing of the bill was written.
Error another_writer_holds(std::string_view bill_no, const Error& last) {
  return Error(fmt::format("This Doc: {}: another writer holds this bill's documents in Ardeno-Account, and {} "
                           "attempts of this posting each gave way to it; nothing was posted. Post it again once "
                           "the other save is done. (last: {})",
                           bill_no, lock_conflict_attempts, last.message));
}

// The lock families a posting takes rows of, put in place when a posting
// found one of their rows missing.
constexpr std::string_view posting_lock_families[] = {document_number_lock_family, customer_code_lock_family,
                                                      ledger_account_code_lock_family};

TransactionOptions only_if_missing_options() {
  TransactionOptions options;
  options.isolation = TransactionOptions::Isolation::consistency;
  options.lock_timeout = 10;
  // Two such postings at once would each reserve the lock table for
  // reading when their lock statement starts, and then wait on each other
  // to write it.
  options.protected_write_tables = {std::string(own_lock_table), std::string(posting_record_table)};
  options.fresh_context = true;
  return options;
}

// What one attempt left behind.
struct AttemptFlags {
  bool begun = false;
  bool skipped = false;
  bool commit_sent = false;
  // What the posting did: the kind the bill stands as once posted (the
  // posting's own or, for a void, the other kind the books held for the
  // bill), which is read back, and the header's columns a refresh in place
  // wrote.
  BillPosted posted;
  // The posting read back inside its own transaction, before the commit,
  // with what the refreshed columns held there.
  std::optional<Json> verified;
  std::optional<std::vector<ColumnValue>> refreshed;
};

// The header's `columns` under its key, as `transaction` sees them: what a
// refresh in place wrote there, read before its commit and after a lost
// one. The columns are those the posting wrote, named by the table's own
// column cache.
Result<std::vector<ColumnValue>> refreshed_columns_read(Transaction& transaction, std::string_view table,
                                                        std::int64_t key, const std::vector<std::string>& columns) {
  const std::string sql = fmt::format("SELECT {} FROM {} WHERE DOCKEY={}", fmt::join(columns, ", "), table, key);
  auto rows = transaction.connection().query(sql);
  if (!rows) return std::unexpected(Error(fmt::format("{} | SQL: {}", rows.error().message, sql), rows.error().kind));
  std::vector<ColumnValue> values;
  if (!rows->empty()) {
    for (const Column& column : rows->front()) values.push_back(column.value);
  }
  return values;
}

// A plain post that met the bill posted with other lines than it sends
// (re-posted since it was sent, or changed by the accountant) refreshed
// the header where it stands, and reading back its own lines found the
// books' instead: what posts the bill as the counter holds it now is the
// counter's Re-Post. Any other failure of the read-back is answered as it
// is.
Error refreshed_lines_differ(Transaction& transaction, const BillPostingRequest& request, const AttemptFlags& flags,
                             const Error& verified) {
  if (!flags.posted.in_place || request.sl_cs.cancelled || verified.kind != ErrorKind::check_failed) return verified;
  const BillDocumentSet& documents = *flags.posted.as;
  auto lines = ardenoacc_query_conn(
      transaction, fmt::format("SELECT COUNT(*) FROM {} D JOIN {} H ON H.DOCKEY=D.DOCKEY WHERE H.DOCNO={}",
                               documents.detail_table, documents.header_table, sql_quote(request.billNo)));
  if (!lines || *lines == static_cast<std::int64_t>(request.sl_csdtl.size())) return verified;
  return Error(fmt::format("{}. Nothing was written: the books hold this bill with other lines than this post sends "
                           "(posted again since it was sent, or changed in Ardeno-Account). Re-Post the bill at the "
                           "counter to post it as the counter holds it now.",
                           verified.message),
               ErrorKind::check_failed);
}

// One posting transaction, from its start to its commit; rolled back whole
// on any failure before the commit.
Result<void> bill_post_transaction(PostingConnection& connection, const BillPostingRequest& request,
                                   const BillDocumentSet& documents,
                                   const std::optional<PreviousPostingIdentity>& previous,
                                   const BillPostingServices& services, AttemptFlags& flags) {
  auto transaction = Transaction::begin(connection.connection,
                                        request.onlyIfMissing ? only_if_missing_options() : normal_posting_options());
  if (!transaction) return std::unexpected(transaction.error());
  flags.begun = true;
  auto posted = bill_post_documents(*transaction, connection, request, documents, previous, services, &flags.posted);
  if (!posted) {
    (void)transaction->rollback(false);
    return std::unexpected(posted.error());
  }
  flags.skipped = !*posted;
  if (!flags.skipped) {
    // Read back before the commit, so that a posting that does not read
    // back whole is rolled back instead of answered as an error after it
    // was written.
    auto verified = post_verification(*transaction, *flags.posted.as, request, connection.settings,
                                      flags.posted.as != &documents);
    if (verified && !flags.posted.refreshed.empty()) {
      auto refreshed = refreshed_columns_read(*transaction, flags.posted.as->header_table,
                                              verified->value("dockey", std::int64_t{0}), flags.posted.refreshed);
      if (!refreshed) verified = std::unexpected(refreshed.error());
      if (refreshed) flags.refreshed = std::move(*refreshed);
    }
    if (!verified) {
      const Error answer = refreshed_lines_differ(*transaction, request, flags, verified.error());
      (void)transaction->rollback(false);
      return std::unexpected(answer);
    }
    flags.verified = std::move(*verified);
    take_back_hook_call(TakeBackPoint::before_commit, request.billNo);
  }
  flags.commit_sent = true;
  return transaction->commit(false);
}

// Puts in place, each in transactions of its own, the parts of the
// posting's set-up not yet put in place on this connection.
Result<void> posting_set_up(PostingConnection& connection) {
  if (!connection.posting_locks_ready) {
    if (auto prepared = own_locks_prepare(connection.connection, posting_lock_families); !prepared) return prepared;
    connection.posting_locks_ready = true;
  }
  if (!connection.posting_record_ready) {
    if (auto prepared = posting_record_prepare(connection.connection); !prepared) return prepared;
    connection.posting_record_ready = true;
  }
  return {};
}

// The posting takes its set-up (the lock table and its families' slot
// rows, the record table) to be in place, so that a posting pays nothing
// to look for it. A transaction that met a part of it missing was refused
// at that statement and rolled back whole; the set-up is then put in place
// and the transaction runs once more from its start. A connection that put
// it in place once does not do so again, and a second such failure is the
// answer, saying so, and the connection's next posting puts the set-up in
// place again. When the set-up fails, the flags still say whether the first
// transaction began. An only-if-missing posting reserves the set-up's
// tables as its transaction starts: an attachment that named a table there
// before another counter created it may then find the new table unusable
// for good, so that posting puts the set-up in place first.
Result<void> bill_post_attempt(PostingConnection& connection, const BillPostingRequest& request,
                               const BillDocumentSet& documents, const std::optional<PreviousPostingIdentity>& previous,
                               const BillPostingServices& services, AttemptFlags& flags) {
  if (request.onlyIfMissing) {
    if (auto set_up = posting_set_up(connection); !set_up) return set_up;
  }
  auto attempted = bill_post_transaction(connection, request, documents, previous, services, flags);
  if (attempted || flags.commit_sent || attempted.error().kind != ErrorKind::set_up_missing ||
      (connection.posting_locks_ready && connection.posting_record_ready)) {
    return attempted;
  }
  if (auto set_up = posting_set_up(connection); !set_up) return set_up;
  flags = {};
  auto again = bill_post_transaction(connection, request, documents, previous, services, flags);
  if (again || flags.commit_sent || again.error().kind != ErrorKind::set_up_missing) return again;
  // Gone again since it was put in place (another program or the database's
  // administrator removes it): the connection's next posting puts it in
  // place once more, as this one did.
  connection.posting_locks_ready = false;
  connection.posting_record_ready = false;
  return fail(fmt::format("This Doc: {}: the program's own tables in the accounting database ({}, {}) went missing "
                          "again after this posting put them in place; nothing was posted. Post it again: the "
                          "posting puts them in place once more. ({})",
                          request.billNo, own_lock_table, posting_record_table, again.error().message),
              ErrorKind::set_up_missing);
}

Result<void> bill_post_with_sl_pt_repair(PostingConnection& connection, const BillPostingRequest& request,
                                         const BillDocumentSet& documents,
                                         const std::optional<PreviousPostingIdentity>& previous,
                                         const BillPostingServices& services, AttemptFlags& flags) {
  auto attempted = bill_post_attempt(connection, request, documents, previous, services, flags);
  if (attempted || flags.commit_sent) return attempted;
  if (shared::ascii_lower(attempted.error().message).find("generator sl_pt is not defined") == std::string::npos) {
    return attempted;
  }
  if (auto repaired = sl_pt_generator_repair(connection.connection); !repaired) {
    return fail(fmt::format("{} | SL_PT repair failed: {}", attempted.error().message, repaired.error().message));
  }
  flags = {};
  return bill_post_attempt(connection, request, documents, previous, services, flags);
}

// What only a change in place leaves to be read back, the header keeping
// its key: a void's cancelled mark, a refresh's columns as the attempt
// read them before its commit. `check_failed` when the books do not hold
// it: the commit did not take effect.
Result<void> in_place_read_back(Transaction& transaction, const BillPostingRequest& request,
                                const BillDocumentSet& posted_as, const AttemptFlags& flags, std::int64_t key) {
  if (request.sl_cs.cancelled) {
    auto cancelled = ardenoacc_query_conn(
        transaction,
        fmt::format("SELECT COUNT(*) FROM {} WHERE DOCKEY={} AND CANCELLED=TRUE", posted_as.header_table, key));
    if (!cancelled) return std::unexpected(cancelled.error());
    if (*cancelled == 0) {
      return fail(fmt::format("{} {} stands uncancelled", posted_as.header_table, request.billNo),
                  ErrorKind::check_failed);
    }
  }
  if (!flags.refreshed) return {};
  auto now = refreshed_columns_read(transaction, posted_as.header_table, key, flags.posted.refreshed);
  if (!now) return std::unexpected(now.error());
  if (*now == *flags.refreshed) return {};
  return fail(fmt::format("{} {} does not hold the {} this posting refreshed", posted_as.header_table, request.billNo,
                          fmt::join(flags.posted.refreshed, ", ")),
              ErrorKind::check_failed);
}

// A posting whose commit answered a failure read back in a transaction that
// always rolls back: the commit may have taken effect. The read-back is a
// step of the same call and gets only what is left of it. The kind read
// back is the one the attempt posted the bill as (`documents`, or for a
// void the other kind the books held for it).
Result<Json> posting_read_back(const BillPostingRequest& request, const BillDocumentSet& documents,
                               const AttemptFlags& flags, const AccountingDbSettings& settings,
                               std::chrono::steady_clock::time_point deadline) {
  const BillDocumentSet& posted_as = flags.posted.as != nullptr ? *flags.posted.as : documents;
  AccountingLinkLimits limits = accounting_link_limits();
  limits.call_deadline = deadline;
  auto connection = ardenoacc_connect_limited(settings, limits);
  if (!connection) return std::unexpected(connection.error());
  auto transaction = Transaction::begin(*connection, normal_posting_options());
  if (!transaction) return std::unexpected(transaction.error());
  auto answer = post_verification(*transaction, posted_as, request, settings, &posted_as != &documents);
  if (answer) {
    auto held = in_place_read_back(*transaction, request, posted_as, flags, answer->value("dockey", std::int64_t{0}));
    if (!held) answer = std::unexpected(held.error());
  }
  (void)transaction->rollback(false);
  return answer;
}

// Whether what a lost commit's read-back found is the header the attempt
// wrote, which the attempt read back under its key before it sent the
// commit.
bool read_back_is_the_attempts(const Json& found, const std::optional<Json>& verified) {
  if (!verified) return true;
  return found.value("table", Json()) == verified->value("table", Json()) &&
         found.value("dockey", Json()) == verified->value("dockey", Json());
}

// The commit's answer was lost and the read-back could not tell whether it
// took effect: the text says so, and what the shop can safely do.
std::string outcome_not_known(const Error& commit, const Error& read_back, std::string_view bill_no) {
  return fmt::format("{}; read back after the failed commit: {}; {}", commit.message, read_back.message,
                     posting_not_known(bill_no, "the accounting server answers"));
}

// A posting that failed before its commit was sent: when the link was lost
// under it, the server rolls its transaction back with the attachment.
Error failed_before_commit(const Error& error, const Connection& connection) {
  if (error.kind != ErrorKind::peer_lost && !connection.link_lost()) return error;
  return Error(fmt::format("{}; nothing was posted", error.message), ErrorKind::peer_lost);
}

// A batch's connection found dead, and its reopen failed: both waits, each
// within its own limit, make up the bill's.
std::string batch_reopen_failed(const Error& lost, const Error& reopen) {
  return fmt::format("the batch's connection: {} (given up on within the dead-peer limit of {} ms); reopening it: {}",
                     lost.message, accounting_link_limits().dead_peer.count(), reopen.message);
}

// The outcome of one candidate; `final` when a commit was sent, so no other
// candidate may write the bill again.
struct CandidateOutcome {
  Result<Json> answer;
  AttemptFlags flags;
  bool final = false;
};

// The answer of a posting whose commit's answer failed: whether it took
// effect is read back on a connection of its own, since this one may be
// gone, within what is left of the call: a commit that lost its link
// failed the dead-peer limit after the link died, and a little more, so
// the attach limit and the rest of the slack remain.
Result<Json> lost_commit_answer(const BillPostingRequest& request, const BillDocumentSet& documents,
                                const AttemptFlags& flags, const AccountingDbSettings& settings, const Error& commit) {
  const AccountingLinkLimits limits = accounting_link_limits();
  const auto deadline = std::chrono::steady_clock::now() + limits.attach + call_slack - dead_peer_lateness;
  auto found = posting_read_back(request, documents, flags, settings, deadline);
  if (found && !read_back_is_the_attempts(*found, flags.verified)) {
    // An earlier posting of the bill reads back as whole as this one
    // would: only the header this attempt wrote, by its key, is proof.
    return fail(fmt::format("{}; read back after the failed commit: the header under {} is key {}, not key {} "
                            "that this posting wrote, so its commit did not take effect and nothing was posted",
                            commit.message, request.billNo, found->value("dockey", Json()).dump(),
                            flags.verified->value("dockey", Json()).dump()));
  }
  if (found) return found;
  if (found.error().kind == ErrorKind::check_failed) {
    // The read-back decided: the server does not hold the posting.
    return fail(fmt::format("{}; read back after the failed commit: {}, so this posting's commit did not take "
                            "effect and nothing was posted",
                            commit.message, found.error().message));
  }
  return fail(outcome_not_known(commit, found.error(), request.billNo), ErrorKind::peer_lost);
}

// The bill's attempts on `connection`: one posting that met another
// counter's posting on a row runs again, up to the attempts' limit; one
// whose commit was sent never does.
Result<void> attempts_run(PostingConnection& connection, const BillPostingRequest& request,
                          const BillDocumentSet& documents, const std::optional<PreviousPostingIdentity>& previous,
                          const BillPostingServices& services, AttemptFlags& flags) {
  for (int attempt = 1;; ++attempt) {
    flags = {};
    auto posted = bill_post_with_sl_pt_repair(connection, request, documents, previous, services, flags);
    if (posted || flags.commit_sent || !concurrent_deadlock(posted.error()) || attempt == lock_conflict_attempts) {
      return posted;
    }
  }
}

CandidateOutcome candidate_post(PostingConnection& connection, const Json& body, const BillPostingServices& services) {
  auto request = bill_posting_request_parse(body);
  if (!request) return {std::unexpected(request.error()), {}, false};
  auto previous = previous_posting_identity_parse(body);
  if (!previous) return {std::unexpected(previous.error()), {}, false};
  const BillDocumentSet& documents = bill_document_set_for(request->sl_cs.docamt);

  CandidateOutcome outcome{Json(), {}, false};
  auto posted = attempts_run(connection, *request, documents, *previous, services, outcome.flags);
  outcome.final = outcome.flags.commit_sent;
  if (!posted && !outcome.flags.commit_sent) {
    outcome.answer = std::unexpected(concurrent_deadlock(posted.error())
                                         ? another_writer_holds(request->billNo, posted.error())
                                         : failed_before_commit(posted.error(), connection.connection));
  } else if (!posted) {
    outcome.answer = lost_commit_answer(*request, documents, outcome.flags, connection.settings, posted.error());
  } else if (outcome.flags.skipped) {
    outcome.answer = bill_skipped_answer(request->billNo);
  } else {
    outcome.answer = std::move(*outcome.flags.verified);
  }
  return outcome;
}

}  // namespace

std::string posting_not_known(std::string_view bill_no, std::string_view once) {
  return fmt::format("whether {} was posted is not known; post it again once {}: a second post does not post it twice.",
                     bill_no, once);
}

Json bill_skipped_answer(std::string_view bill_no) {
  return Json{{"status", "Skipped"},
              {"reason", "already_exists"},
              {"docNo", bill_no},
              {"message", "Already exists in Ardeno Account; no changes made."}};
}

Result<void> sl_pt_generator_repair(Connection& connection) {
  auto transaction = Transaction::begin(connection, normal_posting_options());
  if (!transaction) return std::unexpected(transaction.error());
  auto steps = [&]() -> Result<void> {
    auto count = ardenoacc_query_conn(*transaction,
                                      "SELECT COUNT(*) FROM RDB$GENERATORS WHERE TRIM(RDB$GENERATOR_NAME)='SL_PT'");
    if (!count) return std::unexpected(count.error());
    if (*count > 0) return {};
    auto highest = ardenoacc_query_conn(*transaction, "SELECT COALESCE(MAX(DOCKEY), 0) FROM SL_PT");
    if (!highest) return std::unexpected(highest.error());
    if (auto done = ardenoacc_execute_conn(*transaction, "CREATE SEQUENCE SL_PT"); !done) return done;
    return ardenoacc_execute_conn(*transaction, fmt::format("SET GENERATOR SL_PT TO {}", *highest));
  }();
  if (!steps) {
    (void)transaction->rollback(false);
    return steps;
  }
  return transaction->commit(false);
}

Result<Json> bill_post_firebird(std::optional<PostingConnection>& slot, const AccountingDbSettings& settings,
                                const Json& body, const BillPostingServices& services) {
  std::vector<AccountingDbSettings> candidates = {settings};
  for (const std::string& alternate : settings.alternates) {
    candidates.push_back(ardenoacc_settings_for_connection_string(settings, alternate));
  }
  // Closed when the bill ends unless a candidate reused it.
  std::optional<PostingConnection> batch_connection = std::move(slot);
  slot.reset();

  std::vector<std::string> kept;
  for (const AccountingDbSettings& candidate : candidates) {
    std::optional<PostingConnection> connection;
    bool reused = false;
    if (batch_connection && batch_connection->settings == candidate) {
      connection = std::move(batch_connection);
      batch_connection.reset();
      reused = true;
    } else {
      auto opened = posting_connection_open(candidate);
      if (!opened) {
        kept.push_back(shared::semicolon_list_join(opened.error().message));
        continue;
      }
      connection.emplace(std::move(*opened));
    }
    CandidateOutcome outcome = candidate_post(*connection, body, services);
    if (!outcome.answer && reused && !outcome.flags.commit_sent &&
        (!outcome.flags.begun || connection_lost(outcome.answer.error()) || connection->connection.link_lost())) {
      // The server dropped the batch's connection between two bills; what
      // the attempt sent died with it.
      connection.reset();
      auto reopened = posting_connection_open(candidate);
      if (!reopened) {
        // The bill waited for both: the dead batch connection up to the
        // dead-peer limit, and the reopen up to its own.
        kept.push_back(shared::semicolon_list_join(batch_reopen_failed(outcome.answer.error(), reopened.error())));
        continue;
      }
      connection.emplace(std::move(*reopened));
      outcome = candidate_post(*connection, body, services);
    }
    if (outcome.answer) {
      slot = std::move(connection);
      return std::move(*outcome.answer);
    }
    kept.push_back(shared::semicolon_list_join(outcome.answer.error().message));
    connection.reset();
    if (outcome.final) break;
  }
  return fail(fmt::format("{}", fmt::join(kept, " | ")));
}

}  // namespace vontrel::accounting::bill_posting
