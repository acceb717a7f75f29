#include "accounting/access/connection.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "accounting/access/abandoned_attachments.hpp"
#include "accounting/access/fb_client.hpp"
#include "accounting/access/native_connection.hpp"
#include "accounting/access/server_port.hpp"
#include "platform/core/host_lookup.hpp"
#include "platform/core/tcp_keep_alive.hpp"
#include "platform/core/tcp_reach.hpp"
#include "shared/blocking_pool.hpp"
#include "shared/number_text.hpp"
#include "shared/white_space.hpp"

namespace vontrel::accounting {
namespace {

thread_local std::uint64_t attach_count = 0;

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A host or server that did not answer within the attach limit.
std::string no_answer_text(std::chrono::milliseconds limit) {
  return fmt::format("io error: no answer to the connection request within {} ms", limit.count());
}

}  // namespace

namespace native_client {

void NativeConnection::close() {
  if (tr_ != 0) {
    // Over a lost link the server ends the transaction with the attachment.
    if (!link_lost_) (void)rollback_bounded(false);
    tr_ = 0;
  }
  explicit_ = false;
  wrote_ = false;
  if (db_ != 0) {
    if (auto detach = VONTREL_FB_ENTRY(lib_, isc_detach_database)) {
      ISC_STATUS_ARRAY status{};
      // A link already ended detaches at once; a live one gets the ending
      // limit, as the rollback did.
      if (link_lost_ || deadline_.ended() != CallDeadline::Ended::no) {
        (*detach)(status, &db_);
      } else {
        ending_step("detach", [&] { return (*detach)(status, &db_); });
      }
    }
    deadline_.detached();
    db_ = 0;
  }
}

std::string unreached_text(const std::vector<platform::HostAddress>& addresses, const platform::TcpReach& reach,
                           bool the_host_itself, std::chrono::milliseconds limit) {
  using Outcome = platform::TcpReach::Outcome;
  std::vector<std::string> silent;
  std::vector<std::string> refused;
  std::vector<std::string> untried;
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    if (i >= reach.each.size()) {
      untried.push_back(addresses[i].text);
    } else if (reach.each[i] == Outcome::refused) {
      refused.push_back(addresses[i].text);
    } else {
      silent.push_back(addresses[i].text);
    }
  }
  std::vector<std::string> parts;
  if (!silent.empty()) {
    const std::string no_answer = no_answer_text(limit);
    parts.push_back(the_host_itself ? no_answer : fmt::format("{} from {}", no_answer, fmt::join(silent, ", ")));
  }
  if (!refused.empty()) {
    parts.push_back(fmt::format("{}the connection request was refused by {}", silent.empty() ? "io error: " : "",
                                fmt::join(refused, ", ")));
  }
  if (!untried.empty()) parts.push_back(fmt::format("not tried within the limit: {}", fmt::join(untried, ", ")));
  return fmt::format("{}", fmt::join(parts, "; "));
}

}  // namespace native_client

std::string DatabaseTarget::attach_name() const {
  return fmt::format("{}/{}:{}", host, port.value_or(default_server_port), path);
}

DatabaseTarget parse_database_string(std::string_view database) {
  std::string s(shared::trim(database));
  for (char& c : s) {
    if (c == '\\') c = '/';
  }
  DatabaseTarget target;
  target.host = "localhost";
  if (s.size() >= 3 && is_ascii_letter(s[0]) && s[1] == ':' && s[2] == '/') {
    target.path = s;
    return target;
  }
  if (s.size() >= 10 && s.starts_with("localhost:")) {
    target.path = s.substr(10);
    return target;
  }
  const std::size_t colon = s.find(':');
  if (colon == std::string::npos || colon == 0) {
    target.path = s;
    return target;
  }
  const std::string before = s.substr(0, colon);
  const std::size_t slash = before.find('/');
  if (slash == std::string::npos) {
    target.host = before;
    target.path = s.substr(colon + 1);
    return target;
  }
  target.host = before.substr(0, slash);
  target.port = shared::parse_u16_text(std::string_view(before).substr(slash + 1));
  target.path = s.substr(colon + 1);
  return target;
}

namespace {

// The database parameter block: user, password, character set NONE, the
// remote provider alone, dialect 3, and the most the client waits for the
// server's answer to its connection request (in whole seconds).
Result<std::string> attach_parameters(const AccountingDbSettings& settings, std::chrono::milliseconds limit) {
  if (settings.user.size() > 255 || settings.password.size() > 255) {
    return fail("error: the user name or password is longer than 255 bytes");
  }
  std::string dpb;
  dpb += static_cast<char>(isc_dpb_version1);
  auto add_text = [&](char item, std::string_view value) {
    dpb += item;
    dpb += static_cast<char>(value.size());
    dpb.append(value);
  };
  add_text(isc_dpb_user_name, settings.user);
  add_text(isc_dpb_password, settings.password);
  add_text(isc_dpb_lc_ctype, "NONE");
  fb_remote_provider_only(dpb);
  dpb += static_cast<char>(isc_dpb_sql_dialect);
  dpb += static_cast<char>(1);
  dpb += static_cast<char>(3);
  // A number item: its length, then the value's bytes, least significant first.
  const auto seconds =
      static_cast<std::uint32_t>(std::max<std::int64_t>(1, std::chrono::ceil<std::chrono::seconds>(limit).count()));
  dpb += static_cast<char>(isc_dpb_connect_timeout);
  dpb += static_cast<char>(4);
  for (int shift = 0; shift < 32; shift += 8) dpb += static_cast<char>((seconds >> shift) & 0xFF);
  return dpb;
}

constexpr long connection_rejected_sql_code = -923;

// The client answers a connection request that went unanswered with the same
// rejection as a server that refused it, and a connect the kernel gave up at
// the limit as a network failure; only the time it took tells them apart.
// A rejection once the client had waited all it was `given` is the attach's
// `limit` run out, which the text names: what the client was given is only
// the part of it the lookup and the handshake left. A connect the kernel
// gave up because the watch had limited it is told by the watch itself.
std::string attach_failure_text(const FbLibrary& library, const ISC_STATUS* status,
                                std::chrono::steady_clock::duration waited, std::chrono::milliseconds given,
                                std::chrono::milliseconds limit, bool connect_limited) {
  if ((waited >= given && fb_sql_code(library, status) == connection_rejected_sql_code) ||
      (connect_limited && fb_status_network_lost(status))) {
    return no_answer_text(limit);
  }
  return fb_status_text(library, status);
}

// The server's addresses, looked up once within the limit, or the text of a
// lookup that failed (the host named as the settings name it).
Result<std::vector<platform::HostAddress>> server_addresses(const std::string& host, std::chrono::milliseconds limit) {
  platform::HostLookup lookup = platform::host_lookup_within(host, limit);
  using Outcome = platform::HostLookup::Outcome;
  switch (lookup.outcome) {
    case Outcome::found:
      return std::move(lookup.addresses);
    case Outcome::no_such_name:
      return fail(fmt::format("io error: the host name {} does not exist", host));
    case Outcome::not_in_time:
      return fail(fmt::format("io error: the host name {} could not be looked up within {} ms", host, limit.count()));
    case Outcome::failed:
      break;
  }
  return fail(fmt::format("io error: the host name {} could not be looked up: {}", host, lookup.detail));
}

// The first address whose host takes the handshake, tried in the lookup's
// order within what is left of the limit, staggered. One host the settings
// name by its address and that refuses is handed to the client, which says
// why; otherwise a failure names what each address did.
Result<platform::HostAddress> answering_address(const std::vector<platform::HostAddress>& addresses,
                                                const std::string& host, std::uint16_t port,
                                                std::chrono::milliseconds limit,
                                                std::chrono::steady_clock::time_point started) {
  const platform::TcpReach reach = platform::first_answering_address(addresses, port, time_left(started + limit),
                                                                     next_address_delay);
  if (reach.outcome == platform::TcpReach::Outcome::answered) return addresses[reach.answered];
  const bool the_host_itself = addresses.size() == 1 && addresses.front().text == host;
  if (reach.outcome == platform::TcpReach::Outcome::refused && the_host_itself) return addresses.front();
  return fail(native_client::unreached_text(addresses, reach, the_host_itself, limit));
}

void detach_failed(const FbLibrary& library, isc_db_handle& db) {
  if (db == 0) return;
  if (auto detach = VONTREL_FB_ENTRY(library, isc_detach_database)) {
    ISC_STATUS_ARRAY ignored{};
    (*detach)(ignored, &db);
  }
}

}  // namespace

std::string DatabaseTarget::attach_name_at(const platform::HostAddress& address) const {
  const std::string host_part = address.ipv6 ? "[" + address.text + "]" : address.text;
  return fmt::format("{}/{}:{}", host_part, port.value_or(default_server_port), path);
}

namespace {

// What the client's attach did, watched.
struct ClientAttach {
  isc_db_handle db = 0;
  ISC_STATUS_ARRAY status{};
  bool attached = false;
  // The watch gave an unanswered connect the limit, and ended a connection
  // at the call's deadline.
  bool connect_limited = false;
  bool deadline_ended = false;
  std::chrono::steady_clock::duration waited{};
};

// The client's own connect and handshake to the address found: a host that
// stops answering after the program's handshake would hold its connect for
// the kernel's retries, and a link that dies mid-handshake its reads for
// good: its connect is given up after `given`, and the call's deadline
// ends it where it is. Every accounting
// connection takes the same dead-peer options, whatever its call's
// deadline: the options land on every connection to the server, and a
// call's deadline ends that call alone.
ClientAttach client_attach(decltype(isc_attach_database)* attach, const std::string& name, const std::string& dpb,
                           const platform::HostAddress& address, std::uint16_t port,
                           const platform::TcpKeepAlive& keep_alive, std::chrono::milliseconds given,
                           const AccountingLinkLimits& limits) {
  ClientAttach done;
  const auto started = std::chrono::steady_clock::now();
  {
    const platform::TcpPeerWatch watch(address.text, port, keep_alive, started + given, limits.call_deadline);
    done.attached = (*attach)(done.status, 0, name.c_str(), &done.db, static_cast<short>(dpb.size()), dpb.data()) == 0;
    done.connect_limited = watch.timed_a_connect();
    done.deadline_ended = watch.ended_a_connection();
  }
  done.waited = std::chrono::steady_clock::now() - started;
  return done;
}

// The connection over an attachment made: the link's options on the
// client's sockets, and what earlier links left on the server ended beside
// the call, never on its path. The call's deadline is set before the
// attachment's first round trip, which it bounds as it bounds the attach:
// a server that hangs just after it answered the attach holds the call no
// longer. Failure: the text of a call whose deadline ended its link.
Result<Connection> connection_made(const FbLibrary& library, isc_db_handle db, const DatabaseTarget& target,
                                   const AccountingDbSettings& settings, const platform::HostAddress& address,
                                   std::uint16_t port, const platform::TcpKeepAlive& keep_alive,
                                   const AccountingLinkLimits& limits) {
  platform::tcp_keep_alive_to_peer(address.text, port, keep_alive);
  native_client::LinkIdentity link{
      .server = fmt::format("{}/{}", target.host, port),
      .attach_name = target.attach_name(),
      .attachment_id = 0,
      .user = settings.user,
  };
  auto native = std::make_unique<native_client::NativeConnection>(library, db, link, limits.ending);
  if (limits.call_deadline) native->end_at(*limits.call_deadline);
  if (!native->identify()) return fail(native_client::call_limit_text(link.server));
  ++attach_count;
  // The server answered: the pool keeps places for the server the job
  // names while it answers, whatever dead names take the rest.
  shared::BlockingPool::job_peer_answered();
  abandoned_attachments_end(settings, link.attach_name);
  return Connection(std::move(native));
}

}  // namespace

Result<Connection> ardenoacc_connect(const AccountingDbSettings& settings) {
  return ardenoacc_connect_limited(settings, accounting_link_limits());
}

Result<Connection> ardenoacc_connect_limited(const AccountingDbSettings& settings, AccountingLinkLimits limits) {
  auto failure = [&](const std::string& client_text) {
    return fail(ods_version_rewrite(fmt::format("{} [{}]", client_text, settings.database)));
  };
  const DatabaseTarget target = parse_database_string(settings.database);
  const std::uint16_t port = target.port.value_or(default_server_port);
  const std::string server = fmt::format("{}/{}", target.host, port);
  // An attach that starts when its call's time is up has none to wait with,
  // and asks the server nothing.
  if (limits.call_deadline && std::chrono::steady_clock::now() >= *limits.call_deadline) {
    return failure(native_client::call_limit_text(server));
  }
  auto library = FbLibrary::load(firebird_client_file());
  if (!library) return failure(library.error().message);
  auto attach = VONTREL_FB_ENTRY(*library, isc_attach_database);
  if (!attach) return failure(attach.error().message);
  // Each attach has its one limit; the call's deadline bounds them all.
  if (limits.call_deadline) limits.attach = std::min(limits.attach, time_left(*limits.call_deadline));
  // Parameters the client cannot be handed are refused before the lookup.
  if (auto checked = attach_parameters(settings, limits.attach); !checked) return failure(checked.error().message);
  const auto started = std::chrono::steady_clock::now();
  auto addresses = server_addresses(target.host, limits.attach);
  if (!addresses) return failure(addresses.error().message);
  auto address = answering_address(*addresses, target.host, port, limits.attach, started);
  if (!address) return failure(address.error().message);

  // The client is handed the address found, so that it does not look the
  // name up again; what the shop typed still names the server in texts and
  // in the attachments a lost link leaves.
  const platform::TcpKeepAlive keep_alive = keep_alive_for(limits.dead_peer);
  // The client's own attach gets what the lookup and the handshake left of
  // the attach's limit, and of the deadline when that ends sooner, so that
  // a slow lookup and a server that hangs after the handshake hold the
  // attach one limit in all: the deadline's end of its connections cannot
  // act while another call attaches to the same server, and a call without
  // a deadline has no such end. With nothing left the client is not asked.
  const std::chrono::milliseconds given = client_attach_share(started, std::chrono::steady_clock::now(), limits.attach,
                                                              limits.call_deadline);
  if (given.count() == 0) {
    if (limits.call_deadline && std::chrono::steady_clock::now() >= *limits.call_deadline) {
      return failure(native_client::call_limit_text(server));
    }
    return failure(no_answer_text(limits.attach));
  }
  auto dpb = attach_parameters(settings, given);
  if (!dpb) return failure(dpb.error().message);
  ClientAttach done = client_attach(*attach, target.attach_name_at(*address), *dpb, *address, port, keep_alive, given,
                                    limits);
  if (done.attached) {
    auto made = connection_made(*library, done.db, target, settings, *address, port, keep_alive, limits);
    if (!made) return failure(made.error().message);
    return made;
  }
  const std::string text = done.deadline_ended ? native_client::call_limit_text(server)
                                               : attach_failure_text(*library, done.status, done.waited, given,
                                                                     limits.attach, done.connect_limited);
  detach_failed(*library, done.db);
  return failure(text);
}

std::uint64_t ardenoacc_thread_attach_count() { return attach_count; }

}  // namespace vontrel::accounting
