/*
 * Puts a WireClient behind the ConnectionBackend interface and manages one transaction handle for
 * it. The first statement opens a default transaction, which stays open between statements: after
 * a query it is rolled back and after a successful execute committed, both in the retaining form,
 * so the handle serves the next statement. begin turns this into an explicit transaction, which
 * then lasts until the caller's commit or rollback. The handle and the flag explicit_ are
 * separate, since an open handle alone does not mean that the caller began a transaction.
 */
#include "accounting/fb_wire/wire_connection.hpp"

#include <optional>

#include "accounting/fb_wire/tcp_channel.hpp"
#include "accounting/fb_wire/wire_client.hpp"

namespace vontrel::accounting::fb_wire {
namespace {

class WireConnection final : public ConnectionBackend {
 public:
  explicit WireConnection(WireClient client) : client_(std::move(client)) {}
  ~WireConnection() override { close(); }

  ConnectionKind kind() const override { return ConnectionKind::wire; }

  Result<std::vector<Row>> query(std::string_view sql, std::span<const SqlParam> params) override {
    if (auto ok = no_params(params); !ok) return std::unexpected(ok.error());
    auto started = ensure_transaction();
    if (!started) return std::unexpected(started.error());
    auto rows = client_.query(*transaction_, sql);
    if (!explicit_) {
      // A query outside an explicit transaction is rolled back even when it succeeds, so changes
      // made by its statement do not last. If the query failed, its own error is returned and not
      // that of the rollback.
      auto ended = end_default(false);
      if (rows && !ended) return std::unexpected(ended.error());
    }
    return rows;
  }

  Result<std::uint64_t> execute(std::string_view sql, std::span<const SqlParam> params) override {
    if (auto ok = no_params(params); !ok) return std::unexpected(ok.error());
    auto started = ensure_transaction();
    if (!started) return std::unexpected(started.error());
    auto changed = client_.execute(*transaction_, sql);
    if (!explicit_) {
      // Commits if the statement succeeded and rolls back if it failed.
      auto ended = end_default(changed.has_value());
      if (changed && !ended) return std::unexpected(ended.error());
    }
    return changed;
  }

  Result<void> begin(const TransactionOptions& options) override {
    if (closed_) return fail("error: the connection is closed");
    if (explicit_) return fail("error: a transaction is already open on this connection");
    // With fresh_context the open default transaction is ended, so that a new one starts with the
    // given options. Otherwise an open default transaction simply becomes the explicit one.
    if (transaction_ && options.fresh_context) {
      auto ended = client_.commit(*transaction_, false);
      if (!ended) (void)client_.rollback(*transaction_, false);
      transaction_.reset();
      if (!ended) return std::unexpected(ended.error());
    }
    if (!transaction_) {
      auto started = client_.start_transaction(transaction_parameter_block(options));
      if (!started) return std::unexpected(started.error());
      transaction_ = *started;
    }
    explicit_ = true;
    return {};
  }

  Result<void> commit(bool retaining) override {
    explicit_ = false;
    if (!transaction_) return {};
    auto done = client_.commit(*transaction_, retaining);
    // After a retaining commit the handle is kept, and later statements use it as the default
    // transaction.
    if (done && !retaining) transaction_.reset();
    return done;
  }

  Result<void> rollback(bool retaining) override {
    explicit_ = false;
    if (!transaction_) return {};
    auto done = client_.rollback(*transaction_, retaining);
    if (done && !retaining) transaction_.reset();
    return done;
  }

  bool in_transaction() const override { return explicit_; }

  void close() override {
    if (closed_) return;
    closed_ = true;
    // The rollback has to precede detach, which closes the stream it is sent over. closed_ is
    // already set, so the destructor's call after an explicit close does nothing.
    if (transaction_) (void)client_.rollback(*transaction_, false);
    transaction_.reset();
    explicit_ = false;
    client_.detach();
  }

 private:
  static Result<void> no_params(std::span<const SqlParam> params) {
    if (!params.empty()) return fail("error: the wire-protocol client runs statements without parameters");
    return {};
  }

  // Afterwards transaction_ holds a handle, which query and execute dereference without a further
  // check.
  Result<void> ensure_transaction() {
    if (closed_) return fail("error: the connection is closed");
    if (transaction_) return {};
    auto started = client_.start_transaction(transaction_parameter_block({}));
    if (!started) return std::unexpected(started.error());
    transaction_ = *started;
    return {};
  }

  // The retaining forms leave the handle valid, so transaction_ is not reset here.
  Result<void> end_default(bool commit_it) {
    if (!transaction_) return {};
    return commit_it ? client_.commit(*transaction_, true) : client_.rollback(*transaction_, true);
  }

  WireClient client_;
  std::optional<std::int32_t> transaction_;
  bool explicit_ = false;
  bool closed_ = false;
};

}  // namespace

Result<Connection> wire_connect_over(std::unique_ptr<ByteChannel> channel, const WireTarget& target) {
  auto client = WireClient::attach(std::move(channel), AttachParams{target.database, target.user, target.password});
  if (!client) return std::unexpected(client.error());
  return Connection(std::make_unique<WireConnection>(std::move(*client)));
}

Result<Connection> wire_connect(const WireTarget& target) {
  auto channel = TcpChannel::connect(target.host, target.port, target.time_limit);
  if (!channel) return std::unexpected(channel.error());
  return wire_connect_over(std::move(*channel), target);
}

}  // namespace vontrel::accounting::fb_wire
