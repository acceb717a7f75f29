#pragma once
// How long the accounting server may stay silent before a call gives up on
// it. A host that is switched off or unplugged answers neither the
// connection request nor the keep-alive probes of a connection already
// made; a server that is only slow (a lock wait, a long read) keeps
// acknowledging both, so it is never cut.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/tcp_keep_alive.hpp"

namespace vontrel::accounting {

// The most an attach waits for the server's first answer (its TCP
// handshake included): a server that accepts and never answers, or a host
// that answers nothing, holds a call, and the blocking pool's place under
// it, no longer.
inline constexpr std::chrono::milliseconds attach_answer_limit{15000};
// The most a connection made waits for the peer to acknowledge what it sent,
// a keep-alive probe included: the probes start after two fifths of it in
// silence, one each fifth, so both ways reach the same limit.
inline constexpr std::chrono::milliseconds dead_peer_limit{25000};
// The most a rollback or a detach waits for the server's answer. A server
// answers both at once, whatever it is busy with: they wait on no lock and
// undo in memory. One that took the request and never reads it (an
// attachment it is ending, a cancelled statement) keeps acknowledging the
// keep-alives, so the dead-peer limit never ends the wait: past this limit
// the link is ended, the server ends the transaction with the attachment,
// and the operation answers and frees its worker.
inline constexpr std::chrono::milliseconds ending_step_limit{10000};

// How long a connection request to one of a server's addresses waits
// alone before the next address is tried beside it (RFC 8305's delay).
inline constexpr std::chrono::milliseconds next_address_delay{250};

struct AccountingLinkLimits {
  std::chrono::milliseconds attach = attach_answer_limit;
  std::chrono::milliseconds dead_peer = dead_peer_limit;
  std::chrono::milliseconds ending = ending_step_limit;
  // The end of the call this connection is a step of: its attach gets no
  // more than what is left, and the connection's link is ended when it
  // passes, whatever step the call is in.
  std::optional<std::chrono::steady_clock::time_point> call_deadline;
};

// How much longer than the two limits a call whose link died may take in
// all, from the death: the probes' granularity and the work between steps.
inline constexpr std::chrono::milliseconds call_slack{5000};
// The part of that slack a call may have spent before it was told its peer
// was lost: the kernel looks at a silent connection at whole seconds of its
// probes, so it tells a dead peer somewhat past the dead-peer limit.
inline constexpr std::chrono::milliseconds dead_peer_lateness{1000};

// What is left of a call until `deadline`, in whole milliseconds rounded
// up, so that a step that waits that long never ends short of the deadline
// (and never says it waited the limit when it did not); at least a
// millisecond, so that a step that finds nothing left fails at once instead
// of waiting unbounded.
std::chrono::milliseconds time_left(std::chrono::steady_clock::time_point deadline);

// What the client's own attach may wait, its connect and the server's first
// answer, when the attach started at `started` and the name lookup and the
// handshake have run until `now`: what they left of the attach's `limit`,
// or of the call's `deadline` when that ends sooner, in whole milliseconds
// rounded up as time_left's; none when nothing is left, so that the client
// is not asked to connect at all.
std::chrono::milliseconds client_attach_share(std::chrono::steady_clock::time_point started,
                                              std::chrono::steady_clock::time_point now,
                                              std::chrono::milliseconds limit,
                                              std::optional<std::chrono::steady_clock::time_point> deadline);

// The limits in force: VONTREL_ACCOUNTING_ATTACH_LIMIT_MS,
// VONTREL_ACCOUNTING_DEAD_PEER_LIMIT_MS and
// VONTREL_ACCOUNTING_ENDING_LIMIT_MS, each a whole number of
// milliseconds from 1000 to 600000; unset, or any other value, gives the
// default. Read on every call, as the client library's name is; a value
// refused is said in the program's log (stderr), once until it changes.
AccountingLinkLimits accounting_link_limits();

// One limit's setting read: the limit in force, and for a value refused
// the log's words, naming the setting, the value and the limit used.
struct LimitSetting {
  std::chrono::milliseconds limit;
  std::optional<std::string> refused;
};
LimitSetting limit_setting_read(std::string_view name, const std::optional<std::string>& value,
                                std::chrono::milliseconds fallback);

// The keep-alive options that give up on a silent peer after `dead_peer`.
platform::TcpKeepAlive keep_alive_for(std::chrono::milliseconds dead_peer);

}  // namespace vontrel::accounting
