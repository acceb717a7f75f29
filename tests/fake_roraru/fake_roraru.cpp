/*
 * Runs a TLS server on a loopback port, in a thread of its own, and plays the service that a
 * counter agent talks to. Each connection carries one request: an upgrade becomes a WebSocket in
 * serve_socket, anything else goes through answer() to a handler that checks it and picks the
 * reply. The session endpoint issues the tokens that the bearer endpoints and the first WebSocket
 * message must then show. Scripted replies and recorded calls are shared with the test under
 * mutex_, while open sockets and their queues belong to the server's thread, so the test reaches
 * them by posting work to it.
 */
#include "fake_roraru.hpp"

#include <atomic>
#include <deque>
#include <map>
#include <random>
#include <thread>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <nlohmann/json.hpp>

#include "test_ca.hpp"
#include "testing/files.hpp"
#include "testing/temp_folder.hpp"

namespace vontrel::testing {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace ssl = boost::asio::ssl;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;
// TLS over a plain socket: the fake sets no time limits, and a timed
// stream's operations, nested in every TLS and WebSocket operation, doubled
// the time this file takes to compile. Asio's TLS stream itself, without
// Beast's wrapper that joins small writes into one TLS record: the records
// are no part of what the agent reads, and the wrapper's operations took a
// tenth of the time.
using TlsStream = ssl::stream<tcp::socket>;
using SecureSocket = websocket::stream<TlsStream>;

// Random, so that a token of one fake never passes another.
std::string fresh_session_token() {
  // The random device is shared by all fakes in the process, and each fake calls this from its own
  // server thread under its own mutex_. Hence the separate lock here.
  static std::mutex mutex;
  static std::random_device random;
  std::lock_guard lock(mutex);
  return "fake-session-token-" + std::to_string(random()) + std::to_string(random());
}

std::string json_message(const char* text) { return nlohmann::json{{"message", text}}.dump(); }

// ordered_json keeps the order of the wire, so comparing this list with a fixed one checks names,
// order and count together. Callers make sure first that the value is an object.
std::vector<std::string> member_names(const nlohmann::ordered_json& object) {
  std::vector<std::string> names;
  for (const auto& [name, value] : object.items()) names.push_back(name);
  return names;
}

}  // namespace

// One open WebSocket: what the test queues for it is written by one writer.
struct FakeSocket {
  // wake takes its executor from ws, so ws has to be declared, and thereby built, before it.
  explicit FakeSocket(SecureSocket socket) : ws(std::move(socket)), wake(ws.get_executor()) {}
  SecureSocket ws;
  // Serves as a signal, not a clock: write_queue sleeps on it, and others cancel it to say that
  // the queue or ended has changed.
  asio::steady_timer wake;
  // Kind and payload. write_queue knows "text", "binary", "ping" and "close", and drops other
  // kinds.
  std::deque<std::pair<std::string, std::string>> outgoing;
  // Set once reading has stopped. The writer then returns when its queue is empty, and
  // send_to_counter adds nothing more.
  bool ended = false;
};

// One thread runs ioc, so the coroutines below take turns and share latest, connections and the
// socket queues without a lock. What the test's thread changes directly needs mutex_ or an atomic.
struct FakeRoraru::Server {
  FakeRoraru* owner = nullptr;
  asio::io_context ioc;
  ssl::context tls{ssl::context::tls_server};
  tcp::acceptor acceptor{ioc};
  std::thread thread;
  vontrel::testing::TempFolder ca_folder{"vontrel-roraru-ca"};
  std::string ca_path;
  // Atomic because the test sets it from its own thread without taking mutex_.
  std::atomic<bool> stall{false};
  // Numbers the WebSockets from 1. Plain requests and stalled upgrades take no number.
  int connections = 0;
  std::shared_ptr<FakeSocket> latest;  // touched on the server's thread only

  // Beast allows one write at a time on a stream, so data, pings and closes queued by others all
  // leave through this coroutine. It holds its own share of the socket, which therefore outlives
  // serve_socket if a write is still under way.
  asio::awaitable<void> write_queue(std::shared_ptr<FakeSocket> socket) {
    for (;;) {
      while (!socket->outgoing.empty()) {
        // Taken out of the queue before the first suspension: asio::buffer only points at the
        // bytes, so they must stay in this frame until the write is done, while others may add to
        // the queue.
        auto [kind, payload] = std::move(socket->outgoing.front());
        socket->outgoing.pop_front();
        if (kind == "text" || kind == "binary") {
          socket->ws.text(kind == "text");
          // as_tuple returns errors as values instead of throwing. They are ignored here, since
          // the read loop notices a broken connection and sets ended.
          co_await socket->ws.async_write(asio::buffer(payload), asio::as_tuple(asio::use_awaitable));
        } else if (kind == "ping") {
          // A control frame carries at most 125 bytes, which is also the capacity of ping_data, so
          // a ping payload must not be longer.
          co_await socket->ws.async_ping(websocket::ping_data(payload), asio::as_tuple(asio::use_awaitable));
        } else if (kind == "close") {
          // A default close_reason sends a close frame without a code.
          co_await socket->ws.async_close(websocket::close_reason(), asio::as_tuple(asio::use_awaitable));
        }
      }
      // Tested after the queue is drained, so entries queued before the end are still tried.
      // Nothing suspends between these tests and the wait, so no wake-up can slip in between and
      // be lost.
      if (socket->ended) co_return;
      // The timer would not fire by itself; cancel() ends the wait, and the resulting error is the
      // normal wake-up. A cancel while the writer is busy has no effect and needs none, because
      // the loop looks at the queue again.
      socket->wake.expires_at(asio::steady_timer::time_point::max());
      co_await socket->wake.async_wait(asio::as_tuple(asio::use_awaitable));
    }
  }

  asio::awaitable<void> serve_socket(TlsStream stream, http::request<http::string_body> request) {
    // Read once per upgrade, so turning it on leaves sockets that are already open as they are.
    if (stall) {
      // Never answer the opening handshake; wait for the counter to give up.
      beast::flat_buffer idle;
      http::request<http::string_body> more;
      co_await http::async_read(stream, idle, more, asio::as_tuple(asio::use_awaitable));
      co_return;
    }
    const int id = ++connections;
    // Shared by this reader, the writer and latest, whichever lets go last.
    auto socket = std::make_shared<FakeSocket>(SecureSocket(std::move(stream)));
    // Runs during reads, on the server's thread. It captures a plain pointer because a shared one,
    // stored inside the socket it owns, would keep that socket alive for good.
    socket->ws.control_callback([this, id, ws = &socket->ws](websocket::frame_type kind, beast::string_view payload) {
      if (kind == websocket::frame_type::pong) owner->socket_event(id, "pong", std::string(payload));
      if (kind == websocket::frame_type::ping) owner->socket_event(id, "ping", std::string(payload));
      if (kind == websocket::frame_type::close) {
        const auto& reason = ws->reason();
        // A close with code 1000 and reason "bye" is recorded as "1000 bye", one without a code as
        // "no code".
        owner->socket_event(id, "close",
                            reason.code == websocket::close_code::none
                                ? std::string("no code")
                                : std::to_string(reason.code) + " " + std::string(reason.reason.c_str()));
      }
    });
    // A wrong target is recorded but not turned away, so an accepted socket then has a second
    // "open" event, the one with its headers.
    if (request.target() != "/counter-ws") {
      owner->socket_event(id, "open", "wrong target " + std::string(request.target()));
    }
    // serve() has already read the upgrade request from the stream, so it is handed over here; a
    // plain accept would wait for another.
    auto [accept_error] = co_await socket->ws.async_accept(request, asio::as_tuple(asio::use_awaitable));
    if (accept_error) co_return;
    // Keeps the names only, each closed by ";", as in "Host;Upgrade;".
    std::string headers;
    for (const auto& field : request) headers += std::string(field.name_string()) + ";";
    owner->socket_event(id, "open", headers);
    // From here on send_to_counter reaches this socket. An older one stays open but gets nothing
    // more from the test.
    latest = socket;
    asio::co_spawn(ioc, write_queue(socket), asio::detached);
    beast::flat_buffer buffer;
    for (;;) {
      auto [error, size] = co_await socket->ws.async_read(buffer, asio::as_tuple(asio::use_awaitable));
      (void)size;
      // An orderly close ends the loop too, since Beast reports it as an error.
      if (error) break;
      std::string data = beast::buffers_to_string(buffer.data());
      // Reads append to the buffer; without this the next message would arrive with the previous
      // one in front.
      buffer.consume(buffer.size());
      // Binary messages are recorded but not judged, and they do not count as the first message
      // that must carry the token.
      if (!socket->ws.got_text()) {
        owner->socket_event(id, "binary", data);
        continue;
      }
      if (owner->socket_text(id, data)) {
        // The close is queued, not sent here, to keep a single writer. Reading goes on until the
        // closing handshake or a failure ends it.
        socket->outgoing.emplace_back("close", "");
        socket->wake.cancel();
      }
    }
    owner->socket_event(id, "end", "");
    // Without this pair the writer would sleep on its timer and keep its share of the socket.
    socket->ended = true;
    socket->wake.cancel();
  }

  asio::awaitable<void> serve(tcp::socket raw) {
    TlsStream stream(std::move(raw), tls);
    auto [hs_error] = co_await stream.async_handshake(ssl::stream_base::server, asio::as_tuple(asio::use_awaitable));
    if (hs_error) co_return;
    beast::flat_buffer buffer;
    http::request_parser<http::string_body> parser;
    // Beast stops at 1 MiB for a request unless told otherwise. A body above 64 MiB fails the
    // read, and the connection ends with no call recorded.
    parser.body_limit(64 * 1024 * 1024);
    auto [read_error, n] = co_await http::async_read(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
    (void)n;
    if (read_error) co_return;
    http::request<http::string_body> request = parser.release();
    if (websocket::is_upgrade(request)) {
      co_await serve_socket(std::move(stream), std::move(request));
      co_return;
    }
    FakeRequest seen;
    seen.method = std::string(request.method_string());
    seen.target = std::string(request.target());
    for (const auto& field : request)
      seen.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    seen.body = request.body();
    // The reply comes back by value and mutex_ is free again by then, so a slow or endless
    // transfer does not block the test's calls.
    FakeReply reply = owner->answer(seen);
    http::response<http::string_body> response;
    response.version(11);
    response.result(reply.status);
    if (!reply.content_type.empty()) response.set(http::field::content_type, reply.content_type);
    response.body() = reply.body;
    response.keep_alive(false);
    // Derives Content-Length from the body, so it has to follow the assignment above.
    response.prepare_payload();
    // Switching to chunked also removes the Content-Length just set, so the client cannot know
    // where the body ends.
    if (reply.endless) {
      // The head, then chunks of the body until the agent goes away.
      response.chunked(true);
      http::response_serializer<http::string_body> head(response);
      co_await http::async_write_header(stream, head, asio::as_tuple(asio::use_awaitable));
      // Doubling makes each write large: "0," grows from 2 to 65536 bytes in 15 steps. An empty
      // body would stay empty however often it is doubled, hence the substitute.
      std::string piece = reply.body.empty() ? std::string("0,") : reply.body;
      while (piece.size() < 64 * 1024) piece += piece;
      for (;;) {
        auto [write_error, written] = co_await asio::async_write(stream, http::make_chunk(asio::buffer(piece)),
                                                                 asio::as_tuple(asio::use_awaitable));
        (void)written;
        // The way out of the loop; a last chunk is not sent.
        if (write_error) co_return;
      }
    }
    co_await http::async_write(stream, response, asio::as_tuple(asio::use_awaitable));
    // Sends the TLS close notice, which lets the client tell a finished reply from a cut
    // connection.
    co_await stream.async_shutdown(asio::as_tuple(asio::use_awaitable));
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [error, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
      if (error) co_return;
      // Each connection gets its own coroutine, so a stalled or endless one does not hold up the
      // next.
      asio::co_spawn(ioc, serve(std::move(socket)), asio::detached);
    }
  }
};

// The order matters: owner, certificates and the listening socket are ready before the thread
// starts, so base_url() works and clients can connect as soon as the constructor returns.
FakeRoraru::FakeRoraru() : server_(std::make_unique<Server>()) {
  pending_reply_ = FakeReply{200, "application/json", R"({"status":"OK","datasets":[]})", false};
  server_->owner = this;
  TestCertificates certs = test_certificates_make();
  server_->tls.use_certificate_chain(asio::buffer(certs.server_cert_pem));
  server_->tls.use_private_key(asio::buffer(certs.server_key_pem), ssl::context::pem);
  // In a folder of the test's own under the run's temporary folder.
  server_->ca_path = (server_->ca_folder / "ca.pem").string();
  vontrel::testing::write_text(server_->ca_path, certs.ca_pem);
  // Port 0 lets the system choose a free one, which base_url() reads back from the acceptor.
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  server_->acceptor.open(endpoint.protocol());
  server_->acceptor.bind(endpoint);
  server_->acceptor.listen();
  // Must come before run(), which returns at once when there is no work.
  asio::co_spawn(server_->ioc, server_->accept_loop(), asio::detached);
  server_->thread = std::thread([server = server_.get()] { server->ioc.run(); });
}

// stop() leaves the coroutines where they are suspended, so endless replies and stalled sockets do
// not delay the join. The join must be over before the members go, because the thread calls into
// this object.
FakeRoraru::~FakeRoraru() {
  server_->ioc.stop();
  if (server_->thread.joinable()) server_->thread.join();
}

std::string FakeRoraru::base_url() const {
  return "https://localhost:" + std::to_string(server_->acceptor.local_endpoint().port());
}
const std::string& FakeRoraru::ca_file() const { return server_->ca_path; }

// Applies to later session requests; tokens already issued stay valid.
void FakeRoraru::accept_pairing_key(std::string pairing_key) {
  std::lock_guard lock(mutex_);
  pairing_key_ = std::move(pairing_key);
}

// The newest token, the one the first message on a WebSocket has to carry.
std::string FakeRoraru::issued_token() const {
  std::lock_guard lock(mutex_);
  return tokens_.empty() ? std::string() : tokens_.back();
}

std::vector<std::string> FakeRoraru::issued_tokens() const {
  std::lock_guard lock(mutex_);
  return tokens_;
}

// Given after the format checks but before the pairing key is compared. A token inside such a
// reply is not added to tokens_, so bearer requests that use it are refused.
void FakeRoraru::session_reply(std::optional<FakeReply> reply) {
  std::lock_guard lock(mutex_);
  session_reply_ = std::move(reply);
}

// Hands the message to the server's thread, which owns the queue, and returns without waiting.
// Posted work runs in order, so messages leave in the order of the calls. With no open socket the
// message is dropped without notice.
void FakeRoraru::send_to_counter(std::string kind, std::string payload) {
  asio::post(server_->ioc, [server = server_.get(), kind = std::move(kind), payload = std::move(payload)] {
    if (!server->latest || server->latest->ended) return;
    server->latest->outgoing.emplace_back(kind, payload);
    server->latest->wake.cancel();
  });
}

// Looked at when a socket's first text message arrives, so it does not touch sockets that are past
// that point.
void FakeRoraru::close_after_auth(bool on) {
  std::lock_guard lock(mutex_);
  close_after_auth_ = on;
}

void FakeRoraru::stall_websockets(bool on) { server_->stall = on; }

// Stays in force until replaced; unlike the optional replies it has no empty value that restores
// the usual answer.
void FakeRoraru::pending_downsync_reply(FakeReply reply) {
  std::lock_guard lock(mutex_);
  pending_reply_ = std::move(reply);
}

void FakeRoraru::ack_reply(std::optional<FakeReply> reply) {
  std::lock_guard lock(mutex_);
  ack_reply_ = std::move(reply);
}

std::vector<RoraruSessionCall> FakeRoraru::session_calls() const {
  std::lock_guard lock(mutex_);
  return session_calls_;
}

std::vector<RoraruSocketEvent> FakeRoraru::socket_events() const {
  std::lock_guard lock(mutex_);
  return socket_events_;
}

// Includes refused requests, since bearer_answer records a call before it checks it.
std::vector<RoraruBearerCall> FakeRoraru::bearer_calls(const std::string& target) const {
  std::lock_guard lock(mutex_);
  std::vector<RoraruBearerCall> calls;
  for (const RoraruBearerCall& call : bearer_calls_) {
    if (call.target == target) calls.push_back(call);
  }
  return calls;
}

std::vector<std::string> FakeRoraru::problems() const {
  std::lock_guard lock(mutex_);
  return problems_;
}

// Polls every 20 ms and asks once more at the deadline, so a condition that turns true during the
// last sleep still counts. It holds no lock, so the condition may call the readers of this class.
bool FakeRoraru::wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= end) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

void FakeRoraru::socket_event(int connection, std::string kind, std::string payload) {
  std::lock_guard lock(mutex_);
  socket_events_.push_back({connection, std::move(kind), std::move(payload)});
}

// Returns true when the caller should close the socket: after a wrong first message, or after a
// right one if close_after_auth is on.
bool FakeRoraru::socket_text(int connection, const std::string& text) {
  std::lock_guard lock(mutex_);
  // Worked out before the message is recorded, or it would find itself and no message would ever
  // be first.
  const bool first = std::none_of(socket_events_.begin(), socket_events_.end(), [&](const RoraruSocketEvent& event) {
    return event.connection == connection && event.kind == "text";
  });
  socket_events_.push_back({connection, "text", text});
  if (!first) return false;
  // Compared byte by byte, so spaces or another member order are refused. dump() supplies the
  // quotes and escapes of the token.
  const std::string expected =
      "{\"type\":\"auth\",\"token\":" + nlohmann::json(tokens_.empty() ? std::string() : tokens_.back()).dump() + "}";
  if (text != expected) {
    problems_.push_back("socket: first message " + text);
    return true;
  }
  return close_after_auth_;
}

// Expects mutex_ to be held by answer(). The client gets the same general message each time; the
// detail goes to problems().
FakeReply FakeRoraru::refuse(std::string problem, unsigned status) {
  problems_.push_back(std::move(problem));
  return FakeReply{status, "application/json", json_message("bad request"), false};
}

FakeReply FakeRoraru::answer(const FakeRequest& request) {
  // Covers the handlers as well, so they use the shared state without locking. Targets must match
  // exactly, and a query string therefore leads to the 404.
  std::lock_guard lock(mutex_);
  if (request.target == "/api/counter/session") return session_answer(request);
  if (request.target == "/vontrel_pending_downsync" || request.target == "/vontrel_ack_downsync" ||
      request.target == "/api/counter/upload") {
    return bearer_answer(request);
  }
  return refuse("unknown target " + request.method + " " + request.target, 404);
}

FakeReply FakeRoraru::session_answer(const FakeRequest& request) {
  RoraruSessionCall call{request.header("productid"),
                         request.header("counterid"),
                         request.header("token"),
                         request.header("x-vontrel-db-in"),
                         request.header("content-type"),
                         request.body,
                         request.headers};
  session_calls_.push_back(call);
  if (request.method != "POST") return refuse("session: method " + request.method, 405);
  for (const char* name : {"productid", "counterid", "token", "x-vontrel-db-in", "content-type"}) {
    if (!request.has_header(name)) return refuse(std::string("session: no header ") + name, 400);
  }
  // The pairing key travels in the "token" header; Authorization belongs to the bearer endpoints.
  if (request.has_header("authorization")) return refuse("session: an Authorization header", 400);
  if (call.database_mode_header != "6") return refuse("session: x-vontrel-db-in " + call.database_mode_header, 400);
  if (call.content_type != "application/json") return refuse("session: content type " + call.content_type, 400);
  if (call.product_id.empty() || call.counter_id.empty()) return refuse("session: blank counter identity", 400);
  const nlohmann::ordered_json body = nlohmann::ordered_json::parse(request.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) return refuse("session: body is not a JSON object", 400);
  // Also protects the lookups below, since operator[] on a const object needs the key to exist.
  if (member_names(body) != std::vector<std::string>{"databaseMode", "companyName"}) {
    return refuse("session: body members " + body.dump(), 400);
  }
  // A JSON string is required: the number 6 does not equal "6".
  if (body["databaseMode"] != "6") return refuse("session: databaseMode " + body["databaseMode"].dump(), 400);
  if (!body["companyName"].is_string() || body["companyName"].get<std::string>().empty()) {
    return refuse("session: companyName " + body["companyName"].dump(), 400);
  }
  if (session_reply_) return *session_reply_;
  // An unknown pairing key is a normal refusal, so it is not noted in problems().
  if (call.pairing_key != pairing_key_) {
    return FakeReply{401, "application/json", json_message("counter is not paired"), false};
  }
  // Each success adds a token and keeps the earlier ones, which bearer_answer goes on accepting.
  tokens_.push_back(fresh_session_token());
  return FakeReply{200, "application/json", nlohmann::json{{"token", tokens_.back()}}.dump(), false};
}

FakeReply FakeRoraru::bearer_answer(const FakeRequest& request) {
  const std::string authorization = request.header("authorization");
  // "Bearer " has 7 characters. Without that prefix the token stays empty and is refused below.
  RoraruBearerCall call{request.target, authorization.starts_with("Bearer ") ? authorization.substr(7) : std::string(),
                        request.header("x-vontrel-db-in"), request.body};
  bearer_calls_.push_back(call);
  const std::string label = request.target + ": ";
  if (request.method != "POST") return refuse(label + "method " + request.method, 405);
  if (std::find(tokens_.begin(), tokens_.end(), call.token) == tokens_.end() || call.token.empty()) {
    return refuse(label + "Authorization " + authorization, 401);
  }
  if (request.header("content-type") != "application/json") return refuse(label + "content type", 400);
  const nlohmann::ordered_json body = nlohmann::ordered_json::parse(request.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) return refuse(label + "body is not a JSON object", 400);
  // Has to come before the mode header check that follows, which would refuse postings for lacking
  // that header.
  if (request.target == "/api/counter/upload" && body.value("dataset", "") == "posting_operation") {
    // Posting fetches and completions go under the socket's own token and
    // carry no database mode header.
    if (request.has_header("x-vontrel-db-in")) return refuse(label + "posting with x-vontrel-db-in", 400);
    return posting_answer(label, body);
  }
  if (call.database_mode_header != "6") return refuse(label + "x-vontrel-db-in " + call.database_mode_header, 400);
  if (request.target == "/vontrel_pending_downsync") {
    // Compared as text, so even "{ }" is refused.
    if (request.body != "{}") return refuse(label + "body " + request.body, 400);
    return pending_reply_;
  }
  if (request.target == "/vontrel_ack_downsync") {
    // The values are not judged here; a test reads them from bearer_calls().
    if (member_names(body) != std::vector<std::string>{"dataset", "revision", "checksum", "status", "message"}) {
      return refuse(label + "body " + request.body, 400);
    }
    if (ack_reply_) return *ack_reply_;
    return FakeReply{200, "application/json", "{}", false};
  }
  // answer() passes on three targets and two have returned by now, so this is an upload.
  if (member_names(body) != std::vector<std::string>{"dataset", "requestId", "tables"} || !body["tables"].is_object()) {
    return refuse(label + "body " + request.body, 400);
  }
  return FakeReply{200, "application/json", "{}", false};
}

FakeReply FakeRoraru::posting_answer(const std::string& label, const nlohmann::ordered_json& body) {
  const std::vector<std::string> names = member_names(body);
  // The names are compared first, so "action" is known to exist when it is read.
  const bool fetch = names == std::vector<std::string>{"dataset", "action", "requestId"} && body["action"] == "fetch";
  const bool complete = names == std::vector<std::string>{"dataset", "action", "requestId", "reply"} &&
                        body["action"] == "complete";
  if ((!fetch && !complete) || !body["requestId"].is_string())
    return refuse(label + "posting body " + body.dump(), 400);
  const std::string request_id = body["requestId"].get<std::string>();
  if (fetch) {
    // The command stays in the map, so fetching it again gives the same answer.
    auto waiting = posting_commands_.find(request_id);
    if (waiting == posting_commands_.end())
      return FakeReply{404, "application/json", json_message("no command"), false};
    // The stored text is pasted in unparsed, so it must be valid JSON: {"a":1} becomes
    // {"command":{"a":1}}.
    return FakeReply{200, "application/json", "{\"command\":" + waiting->second + "}", false};
  }
  const nlohmann::ordered_json& reply = body["reply"];
  // A success may carry a result of any JSON type, while an error must be a string.
  const bool ok_reply = reply.is_object() && member_names(reply) == std::vector<std::string>{"ok", "result"} &&
                        reply["ok"] == true;
  const bool error_reply = reply.is_object() && member_names(reply) == std::vector<std::string>{"ok", "error"} &&
                           reply["ok"] == false && reply["error"].is_string();
  if (!ok_reply && !error_reply) return refuse(label + "posting reply " + reply.dump(), 400);
  // Recorded before the status is chosen, so a completion that is answered with a failure and sent
  // again appears twice.
  posting_replies_.push_back({request_id, reply.dump()});
  // One status is used up per well-formed completion, in order. With {503, 503} the first two get
  // 503 and the third the usual 200.
  if (!completion_statuses_.empty()) {
    const unsigned status = completion_statuses_.front();
    completion_statuses_.erase(completion_statuses_.begin());
    return FakeReply{status, "application/json", "{}", false};
  }
  return FakeReply{200, "application/json", "{}", false};
}

void FakeRoraru::posting_command(std::string request_id, std::string command_json) {
  std::lock_guard lock(mutex_);
  posting_commands_[std::move(request_id)] = std::move(command_json);
}

// Replaces whatever is left of an earlier list.
void FakeRoraru::completion_statuses(std::vector<unsigned> statuses) {
  std::lock_guard lock(mutex_);
  completion_statuses_ = std::move(statuses);
}

std::vector<RoraruPostingReply> FakeRoraru::posting_replies() const {
  std::lock_guard lock(mutex_);
  return posting_replies_;
}

}  // namespace vontrel::testing
