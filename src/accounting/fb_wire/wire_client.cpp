/*
 * Speaks the client side of the Firebird protocol over one packet stream. Login comes first, in a
 * fixed order of connect request, server key, proof and encryption; then the database is attached,
 * and its handle goes into the packets that start transactions and allocate statements. Requests
 * with a generic answer go through call, while the login's first steps and the row fetch read
 * their own packet kinds. query and execute share prepare, which also runs the statement. The flag
 * broken_ ties it together: once a read, a write or the login fails it stays set, and no further
 * packet is sent.
 */
#include "accounting/fb_wire/wire_client.hpp"

#include <fmt/format.h>

#include <optional>
#include <vector>

#include "accounting/fb_wire/protocol.hpp"
#include "accounting/fb_wire/srp_client.hpp"
#include "accounting/fb_wire/statement_columns.hpp"

namespace vontrel::accounting::fb_wire {
namespace {

constexpr std::int32_t sql_dialect = 3;
constexpr std::int32_t info_buffer_length = 65535;
constexpr std::int32_t fetch_batch = 200;
constexpr std::size_t max_rows = 5'000'000;
// What one query's rows may take on the wire before the client gives up.
constexpr std::uint64_t max_rows_bytes = 512ull << 20;
// One less than a length byte can hold, because the length of a piece also counts its sequence
// byte: 254 + 1 = 255.
constexpr std::size_t specific_data_piece = 254;
constexpr std::string_view wire_cipher = "Arc4";
constexpr std::string_view wire_key_type = "Symmetric";
// The client's wish for wire encryption: it encrypts whenever the server
// offers a key, and a server that requires encryption gets it.
constexpr std::int32_t wire_crypt_enabled = 1;

// The length takes one byte, so a value must have at most 255 bytes. A longer one would be cut to
// its low eight bits, 300 becoming 44, and the server would read the rest of the value as further
// items. attach checks the caller's texts for this before a block is built.
void add_item(std::string& block, std::uint8_t item, std::string_view value) {
  block += static_cast<char>(item);
  block += static_cast<char>(value.size());
  block.append(value);
}

// The plugin data goes in numbered pieces of at most 254 bytes.
void add_specific_data(std::string& block, std::string_view data) {
  // For 600 bytes of data the pieces are 254, 254 and 92 bytes long, with length bytes 255, 255
  // and 93 and sequence numbers 0, 1 and 2. Empty data adds nothing.
  std::uint8_t sequence = 0;
  while (!data.empty()) {
    const std::string_view piece = data.substr(0, specific_data_piece);
    data.remove_prefix(piece.size());
    block += static_cast<char>(cnct_specific_data);
    block += static_cast<char>(piece.size() + 1);
    block += static_cast<char>(sequence++);
    block.append(piece);
  }
}

// Builds the block that the connect request carries: the login name, the one plugin this client
// knows both as its choice and as its whole list, the client's public key in pieces, and the
// encryption wish.
std::string user_identification(const AttachParams& params, std::string_view client_key) {
  std::string block;
  add_item(block, cnct_login, params.user);
  add_item(block, cnct_plugin_name, srp_plugin_name);
  add_item(block, cnct_plugin_list, srp_plugin_name);
  add_specific_data(block, client_key);
  block += static_cast<char>(cnct_client_crypt);
  block += static_cast<char>(4);
  // Least significant byte first, so the value 1 goes out as the bytes 1, 0, 0, 0, matching the
  // length of 4 written before it.
  for (int n = 0; n < 4; ++n) block += static_cast<char>((wire_crypt_enabled >> (8 * n)) & 0xFF);
  add_item(block, cnct_user_verification, "");
  return block;
}

Result<void> check_text_item(std::string_view what, std::string_view value) {
  if (value.size() > 255) return fail(fmt::format("error: the {} is longer than 255 bytes", what));
  return {};
}

}  // namespace

// What prepare leaves for its caller. allocated tells whether statement is a real server handle,
// which has to be freed even when a later step of prepare failed. layout stays empty for a
// statement without columns.
struct WireClient::Prepared {
  std::int32_t statement = 0;
  bool allocated = false;
  StatementDescription description;
  std::string layout;
};

WireClient::~WireClient() { detach(); }

// stream_ is null after detach and in a moved-from client, so both count as broken here.
Result<void> WireClient::usable() const {
  if (!stream_ || broken_) return fail("error: the connection to the Firebird server is broken");
  return {};
}

// Passes a result through unchanged and notes a failure in broken_ on the way. Stream reads and
// writes are wrapped in it because a packet read or sent only in part leaves no way to find the
// start of the next one. Nothing clears the flag again.
template <class T>
Result<T> WireClient::broken(Result<T> result) {
  if (!result) broken_ = true;
  return result;
}

Result<Response> WireClient::read_response() {
  auto op = broken(stream_->operation());
  if (!op) return std::unexpected(op.error());
  // An unexpected operation has a body of unknown shape that cannot be skipped, so the stream is
  // given up.
  if (*op != op_response) {
    broken_ = true;
    return fail(malformed_answer(fmt::format("operation {} where a response was due", *op)));
  }
  return read_response_body();
}

// Reads the fields in their wire order. The object id has no use here but must be consumed to
// reach the data behind it. A failure status is still a successful read: it comes back inside the
// response, and each caller decides what it means.
Result<Response> WireClient::read_response_body() {
  Response response;
  auto handle = broken(stream_->int32());
  if (!handle) return std::unexpected(handle.error());
  response.handle = *handle;
  auto object_id = broken(stream_->int64());
  if (!object_id) return std::unexpected(object_id.error());
  auto data = broken(stream_->buffer());
  if (!data) return std::unexpected(data.error());
  response.data = std::move(*data);
  auto status = broken(read_status_vector(*stream_));
  if (!status) return std::unexpected(status.error());
  response.status = std::move(*status);
  return response;
}

Result<Response> WireClient::call(const PacketWriter& packet) {
  if (auto ok = usable(); !ok) return std::unexpected(ok.error());
  if (auto sent = broken(stream_->send(packet)); !sent) return std::unexpected(sent.error());
  auto response = read_response();
  if (!response) return response;
  // The answer has been read to its end by now, so a server error leaves the stream in step and
  // broken_ untouched. The caller may go on with another request.
  if (response->status.failed()) return fail(status_text(response->status));
  return response;
}

Result<WireClient> WireClient::attach(std::unique_ptr<ByteChannel> channel, const AttachParams& params) {
  if (auto ok = check_text_item("user name", params.user); !ok) return std::unexpected(ok.error());
  if (auto ok = check_text_item("password", params.password); !ok) return std::unexpected(ok.error());
  if (auto ok = check_text_item("database path", params.database); !ok) return std::unexpected(ok.error());
  // From here on the client owns the channel, so an early return below closes it through the
  // destructor.
  WireClient client(std::make_unique<PacketStream>(std::move(channel)));
  if (auto done = client.authenticate(params); !done) return std::unexpected(done.error());
  if (auto done = client.attach_database(params); !done) return std::unexpected(done.error());
  return client;
}

// What the server's accepting answer to the connect request carries.
struct WireClient::ConnectAnswer {
  std::string data;    // the server's Srp data, when it took the client's key
  std::string plugin;  // the authentication plugin it asks for
  bool authenticated = false;
};

// Proves the password by Srp without sending it: the server's data and the password give a proof
// and a session key, and only the proof goes out. The session key stays local and becomes the key
// of the wire encryption.
Result<void> WireClient::authenticate(const AttachParams& params) {
  auto srp = SrpClient::create();
  if (!srp) return std::unexpected(srp.error());
  const std::string client_key = srp->public_key_hex();
  if (auto sent = connect_send(params, client_key); !sent) return sent;
  auto answer = connect_answer_read();
  if (!answer) return std::unexpected(answer.error());
  if (answer->authenticated) return {};
  if (answer->plugin != srp_plugin_name) {
    broken_ = true;
    return fail(fmt::format("error: the Firebird server asks for the authentication plugin {}", answer->plugin));
  }
  std::string server_data = std::move(answer->data);
  if (server_data.empty()) {
    // The server did not take the key sent with the connect request.
    auto asked = server_data_request(client_key);
    if (!asked) return std::unexpected(asked.error());
    server_data = std::move(*asked);
  }
  // Neither this step nor the proof reads from the stream, yet a failure marks the client broken,
  // since a login stopped halfway cannot take other requests.
  auto parsed = broken(parse_srp_server_data(server_data));
  if (!parsed) return std::unexpected(parsed.error());
  auto proof = broken(srp->prove(params.user, params.password, *parsed));
  if (!proof) return std::unexpected(proof.error());
  PacketWriter proof_packet;
  proof_packet.int32(op_cont_auth).buffer(proof->proof_hex).text(srp_plugin_name).text("").buffer("");
  if (auto accepted = call(proof_packet); !accepted) {
    // call leaves the client usable after a failure status, but a refused proof ends the login, so
    // the flag is set here.
    broken_ = true;
    return std::unexpected(accepted.error());
  }
  return encryption_start(proof->session_key);
}

// Offers protocol version 13 and no other, which is why connect_answer_read turns down an answer
// with a different version.
Result<void> WireClient::connect_send(const AttachParams& params, std::string_view client_key) {
  PacketWriter connect;
  connect.int32(op_connect).int32(op_attach).int32(connect_version3).int32(arch_generic);
  connect.text(params.database).int32(1).buffer(user_identification(params, client_key));
  connect.int32(protocol_version13).int32(arch_generic).int32(ptype_rpc).int32(ptype_batch_send).int32(2);
  return broken(stream_->send(connect));
}

Result<WireClient::ConnectAnswer> WireClient::connect_answer_read() {
  auto op = broken(stream_->operation());
  if (!op) return std::unexpected(op.error());
  if (*op == op_reject) return fail(status_text(single_status(isc_connect_reject)));
  // A generic response here means that the server ended the login. Its operation code is already
  // consumed, so login_refusal reads only the body.
  if (*op == op_response) return login_refusal();
  if (*op != op_cond_accept && *op != op_accept_data) {
    broken_ = true;
    if (*op == op_accept) return fail("error: the Firebird server does not support authentication plugins");
    return fail(malformed_answer(fmt::format("operation {} where the connect answer was due", *op)));
  }
  auto version = broken(stream_->int32());
  if (!version) return std::unexpected(version.error());
  // Only the low 15 bits are compared, so 0x800D and 0x000D count as the same version, whatever
  // the higher bits hold.
  if ((*version & 0x7FFF) != (protocol_version13 & 0x7FFF)) {
    broken_ = true;
    return fail(malformed_answer(fmt::format("protocol version {:#x}", static_cast<std::uint32_t>(*version))));
  }
  // Architecture and packet type are read just to move on to the fields behind them, as are the
  // keys at the end of the answer.
  if (auto arch = broken(stream_->int32()); !arch) return std::unexpected(arch.error());
  if (auto type = broken(stream_->int32()); !type) return std::unexpected(type.error());
  ConnectAnswer answer;
  auto data = broken(stream_->buffer());
  if (!data) return std::unexpected(data.error());
  answer.data = std::move(*data);
  auto plugin = broken(stream_->buffer(255));
  if (!plugin) return std::unexpected(plugin.error());
  answer.plugin = std::move(*plugin);
  auto authenticated = broken(stream_->int32());
  if (!authenticated) return std::unexpected(authenticated.error());
  answer.authenticated = *authenticated != 0;
  if (auto keys = broken(stream_->buffer()); !keys) return std::unexpected(keys.error());
  return answer;
}

// Sends the client's key once more, now as a continued authentication, and gives back the first
// buffer of the answer, the server's Srp data. A generic response instead of a continuation is a
// refusal.
Result<std::string> WireClient::server_data_request(std::string_view client_key) {
  PacketWriter again;
  again.int32(op_cont_auth).buffer(client_key).text(srp_plugin_name).text(srp_plugin_name).buffer("");
  if (auto sent = broken(stream_->send(again)); !sent) return std::unexpected(sent.error());
  auto answer = broken(stream_->operation());
  if (!answer) return std::unexpected(answer.error());
  if (*answer == op_response) return login_refusal();
  if (*answer != op_cont_auth) {
    broken_ = true;
    return fail(malformed_answer(fmt::format("operation {} during authentication", *answer)));
  }
  auto more = broken(stream_->buffer());
  if (!more) return std::unexpected(more.error());
  // These buffers are not used, but left unread they would be taken for the start of the next
  // packet.
  for (int n = 0; n < 3; ++n) {  // plugin name, plugin list, keys
    if (auto skipped = broken(stream_->buffer()); !skipped) return std::unexpected(skipped.error());
  }
  return std::move(*more);
}

// Even a response with a clean status is a failure at this point, because the login should have
// continued; it is then reported as isc_login. The result is an unexpected value, so callers can
// return it whatever their own result type is.
std::unexpected<Error> WireClient::login_refusal() {
  auto refused = read_response_body();
  if (!refused) return std::unexpected(refused.error());
  broken_ = true;
  return fail(status_text(refused->status.failed() ? refused->status : single_status(isc_login)));
}

Result<void> WireClient::encryption_start(const std::vector<std::uint8_t>& session_key) {
  PacketWriter crypt;
  crypt.int32(op_crypt).text(wire_cipher).text(wire_key_type);
  if (auto sent = broken(stream_->send(crypt)); !sent) return sent;
  // The order matters: the crypt request goes out before the cipher is switched on, and the answer
  // to it is already read through the cipher. Moving this line past the read would take encrypted
  // bytes for plain ones.
  stream_->start_encryption(session_key);
  auto response = read_response();
  if (!response) return std::unexpected(response.error());
  if (response->status.failed()) {
    broken_ = true;
    return fail(status_text(response->status));
  }
  return {};
}

Result<void> WireClient::attach_database(const AttachParams& params) {
  std::string dpb;
  dpb += static_cast<char>(dpb_version1);
  add_item(dpb, dpb_user_name, params.user);
  // With NONE the server sends text as stored, without converting it to a connection character
  // set.
  add_item(dpb, dpb_lc_ctype, "NONE");
  add_item(dpb, dpb_utf8_filename, "");
  dpb += static_cast<char>(dpb_sql_dialect);
  // The length of the dialect item, whose value is the single byte after it.
  dpb += static_cast<char>(1);
  dpb += static_cast<char>(sql_dialect);
  PacketWriter attach;
  attach.int32(op_attach).int32(0).text(params.database).buffer(dpb);
  auto response = call(attach);
  if (!response) return std::unexpected(response.error());
  database_ = response->handle;
  // Set only once the server has given a database handle, so detach does not try to release one
  // that was never received.
  attached_ = true;
  return {};
}

Result<std::int32_t> WireClient::start_transaction(std::string_view parameter_block) {
  PacketWriter packet;
  packet.int32(op_transaction).int32(database_).buffer(parameter_block);
  auto response = call(packet);
  if (!response) return std::unexpected(response.error());
  return response->handle;
}

Result<void> WireClient::commit(std::int32_t transaction, bool retaining) {
  PacketWriter packet;
  packet.int32(retaining ? op_commit_retaining : op_commit).int32(transaction);
  auto response = call(packet);
  if (!response) return std::unexpected(response.error());
  return {};
}

Result<void> WireClient::rollback(std::int32_t transaction, bool retaining) {
  PacketWriter packet;
  packet.int32(retaining ? op_rollback_retaining : op_rollback).int32(transaction);
  auto response = call(packet);
  if (!response) return std::unexpected(response.error());
  return {};
}

// Allocates, describes and also executes the statement, so a caller must not execute it again. out
// is filled step by step: when a later step fails, the caller still finds the handle there and has
// to free it.
Result<std::int32_t> WireClient::prepare(std::int32_t transaction, std::string_view sql, Prepared& out) {
  PacketWriter allocate;
  allocate.int32(op_allocate_statement).int32(database_);
  auto allocated = call(allocate);
  if (!allocated) return std::unexpected(allocated.error());
  out.statement = allocated->handle;
  out.allocated = true;

  PacketWriter prepare;
  prepare.int32(op_prepare_statement).int32(transaction).int32(out.statement).int32(sql_dialect);
  prepare.text(sql).buffer(describe_items()).int32(info_buffer_length);
  auto prepared = call(prepare);
  if (!prepared) return std::unexpected(prepared.error());
  auto description = parse_description(prepared->data);
  if (!description) return std::unexpected(description.error());
  out.description = std::move(*description);
  // Without a select list there are no rows to lay out, and query then skips the fetch.
  if (!out.description.columns.empty()) {
    auto layout = output_layout(out.description.columns);
    if (!layout) return std::unexpected(layout.error());
    out.layout = std::move(*layout);
  }

  PacketWriter execute;
  execute.int32(op_execute).int32(out.statement).int32(transaction).buffer("").int32(0).int32(0);
  auto executed = call(execute);
  if (!executed) return std::unexpected(executed.error());
  return out.statement;
}

// The outer loop asks for batches of 200 rows, and the inner one reads a packet per row until a
// packet with count 0 closes the batch. If the server fills its batches, 450 rows take three
// fetches: two end with status 0, and the third brings 50 rows and then the end of the cursor.
Result<std::vector<Row>> WireClient::fetch_all(const Prepared& prepared) {
  std::vector<Row> rows;
  const auto& columns = prepared.description.columns;
  // The stream's counter runs on across queries, so the byte limit is measured from this starting
  // point.
  const std::uint64_t first_byte = stream_->received();
  while (true) {
    PacketWriter fetch;
    fetch.int32(op_fetch).int32(prepared.statement).buffer(prepared.layout).int32(0).int32(fetch_batch);
    if (auto sent = broken(stream_->send(fetch)); !sent) return std::unexpected(sent.error());
    while (true) {
      auto op = broken(stream_->operation());
      if (!op) return std::unexpected(op.error());
      if (*op == op_response) {
        // A failed fetch answers with a generic response.
        auto rest = read_response_body();
        if (!rest) return std::unexpected(rest.error());
        // The failure status came in a complete packet, so the client stays usable and the caller
        // can still free the statement.
        if (rest->status.failed()) return fail(status_text(rest->status));
        broken_ = true;
        return fail(malformed_answer("a response without a status where rows were due"));
      }
      if (*op != op_fetch_response) {
        broken_ = true;
        return fail(malformed_answer(fmt::format("operation {} where rows were due", *op)));
      }
      auto status = broken(stream_->int32());
      if (!status) return std::unexpected(status.error());
      auto count = broken(stream_->int32());
      if (!count) return std::unexpected(count.error());
      if (*count == 0) {
        if (*status == fetch_end_of_cursor) return rows;
        if (*status != 0) {
          broken_ = true;
          return fail(malformed_answer(fmt::format("fetch status {}", *status)));
        }
        break;  // this batch is done; ask for the next
      }
      // Checked when another row is due but before it is read: exactly 5,000,000 rows still pass,
      // and the last row accepted may carry the total past 512 MiB. The remaining rows stay unread
      // in the stream, so the client is marked broken.
      if (rows.size() >= max_rows || stream_->received() - first_byte > max_rows_bytes) {
        broken_ = true;
        return fail(fmt::format("error: the answer holds more than {} rows or {} MiB", max_rows, max_rows_bytes >> 20));
      }
      auto row = broken(read_row(*stream_, columns));
      if (!row) return std::unexpected(row.error());
      rows.push_back(std::move(*row));
    }
  }
}

// The result is dropped, because the callers already hold the rows or the error they will return.
// On a broken client nothing is sent.
void WireClient::free_statement(std::int32_t statement) {
  if (usable()) {
    PacketWriter packet;
    packet.int32(op_free_statement).int32(statement).int32(dsql_drop);
    (void)call(packet);
  }
}

// Frees the statement on each way out once it has been allocated, after a failed prepare or fetch
// as well as after success.
Result<std::vector<Row>> WireClient::query(std::int32_t transaction, std::string_view sql) {
  Prepared prepared;
  auto started = prepare(transaction, sql, prepared);
  if (!started) {
    if (prepared.allocated) free_statement(prepared.statement);
    return std::unexpected(started.error());
  }
  std::vector<Row> rows;
  if (!prepared.description.columns.empty()) {
    auto fetched = fetch_all(prepared);
    if (!fetched) {
      free_statement(prepared.statement);
      return std::unexpected(fetched.error());
    }
    rows = std::move(*fetched);
  }
  free_statement(prepared.statement);
  return rows;
}

Result<std::uint64_t> WireClient::execute(std::int32_t transaction, std::string_view sql) {
  Prepared prepared;
  auto started = prepare(transaction, sql, prepared);
  if (!started) {
    if (prepared.allocated) free_statement(prepared.statement);
    return std::unexpected(started.error());
  }
  // The count of changed rows is asked for by statement handle, so this must come after prepare
  // has run the statement and before it is freed.
  PacketWriter info;
  const std::string items{static_cast<char>(info_sql_records), static_cast<char>(info_end)};
  info.int32(op_info_sql).int32(prepared.statement).int32(0).buffer(items).int32(info_buffer_length);
  auto answered = call(info);
  // The outcome is kept rather than returned at once, so the statement is freed whether or not the
  // count could be read.
  Result<std::uint64_t> changed = answered ? parse_changed_rows(answered->data)
                                           : Result<std::uint64_t>(std::unexpected(answered.error()));
  free_statement(prepared.statement);
  return changed;
}

// Releases the database first, then says goodbye and closes the stream. If the detach request
// itself fails on the wire, broken_ becomes set and the disconnect packet is skipped too.
// Resetting stream_ makes a second call return at once, as it does in a moved-from client.
void WireClient::detach() {
  if (!stream_) return;
  if (attached_ && !broken_) {
    PacketWriter detach;
    detach.int32(op_detach).int32(database_);
    (void)call(detach);
  }
  attached_ = false;
  if (!broken_) {
    PacketWriter disconnect;
    disconnect.int32(op_disconnect);
    (void)stream_->send(disconnect);
  }
  stream_->close();
  stream_.reset();
}

}  // namespace vontrel::accounting::fb_wire
