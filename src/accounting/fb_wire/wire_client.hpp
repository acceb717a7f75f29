#pragma once
// The Firebird remote protocol, version 13, as far as a connection test and
// simple statements need it: connect with Srp authentication, ARC4 wire
// encryption when the server offers it, attach, transactions, statements
// without parameters (prepare, execute, fetch) and detach.
//
// One client serves one thread. After a failed read or write the stream is
// out of step with the server, so the client refuses further requests.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "accounting/access/column_value.hpp"
#include "accounting/fb_wire/byte_channel.hpp"
#include "accounting/fb_wire/packet_stream.hpp"
#include "accounting/fb_wire/status_vector.hpp"

namespace vontrel::accounting::fb_wire {

struct AttachParams {
  std::string database;  // path or alias on the server
  std::string user;
  std::string password;
};

// A generic answer: the object handle, the data buffer and the status.
struct Response {
  std::int32_t handle = 0;
  std::string data;
  StatusVector status;
};

class WireClient {
 public:
  // Connects over the channel, authenticates and attaches. Failures: the
  // server's status text ("sql error {}: {}"), "io error: {}" or "error: {}".
  static Result<WireClient> attach(std::unique_ptr<ByteChannel> channel, const AttachParams& params);

  // A moved-from client takes no call but its destructor.
  WireClient(WireClient&&) noexcept = default;
  WireClient& operator=(WireClient&&) noexcept = default;
  // Detaches as detach() does.
  ~WireClient();

  // Every call below fails with "error: the connection to the Firebird
  // server is broken" once a read or write has failed, and otherwise blocks
  // until the server answers; a status failure leaves the client usable.

  // A new transaction with the given parameter block (as
  // transaction_parameter_block builds it); answers its handle, which only
  // this client's calls may use.
  Result<std::int32_t> start_transaction(std::string_view parameter_block);
  // End the transaction; the retaining forms keep its handle open for more
  // statements. After a plain commit or rollback the handle is gone.
  Result<void> commit(std::int32_t transaction, bool retaining);
  Result<void> rollback(std::int32_t transaction, bool retaining);

  // All rows of a statement without parameters, run in the open transaction;
  // a statement without a select list gives none. The statement is freed
  // before the call returns.
  Result<std::vector<Row>> query(std::int32_t transaction, std::string_view sql);
  // The number of rows the statement changed.
  Result<std::uint64_t> execute(std::int32_t transaction, std::string_view sql);

  // Detaches and closes the connection; failures are ignored. Open
  // transactions are left to the server, which rolls them back. Idempotent.
  void detach();

 private:
  explicit WireClient(std::unique_ptr<PacketStream> stream) : stream_(std::move(stream)) {}

  Result<void> usable() const;
  // Sends a packet and reads its generic answer; a failure status becomes
  // the error.
  Result<Response> call(const PacketWriter& packet);
  Result<Response> read_response();
  // The rest of a generic answer once its operation code is read.
  Result<Response> read_response_body();
  // Connect with Srp authentication, in its steps: the connect request
  // with the client's key, the server's accepting answer, the server's key
  // asked for again when it did not take the client's, the proof, and the
  // wire encryption under the session key.
  Result<void> authenticate(const AttachParams& params);
  struct ConnectAnswer;
  Result<void> connect_send(const AttachParams& params, std::string_view client_key);
  Result<ConnectAnswer> connect_answer_read();
  Result<std::string> server_data_request(std::string_view client_key);
  // A generic answer where the login should have gone on: the server's
  // failure status, else the login failure.
  std::unexpected<Error> login_refusal();
  Result<void> encryption_start(const std::vector<std::uint8_t>& session_key);
  Result<void> attach_database(const AttachParams& params);
  template <class T>
  Result<T> broken(Result<T> result);

  struct Prepared;
  Result<std::int32_t> prepare(std::int32_t transaction, std::string_view sql, Prepared& out);
  Result<std::vector<Row>> fetch_all(const Prepared& prepared);
  void free_statement(std::int32_t statement);

  std::unique_ptr<PacketStream> stream_;
  std::int32_t database_ = 0;
  bool attached_ = false;
  bool broken_ = false;
};

}  // namespace vontrel::accounting::fb_wire
