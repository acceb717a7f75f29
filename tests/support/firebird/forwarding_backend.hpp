#pragma once
// A connection backend that hands every call to a real connection, for tests
// that step in on some statements (refuse them, hold them at a gate) and let
// the server answer the rest. Override what to step in on and call the base.
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "accounting/access/connection.hpp"

namespace vontrel::testing {

class ForwardingBackend : public accounting::ConnectionBackend {
 public:
  explicit ForwardingBackend(accounting::Connection inner) : inner_(std::move(inner)) {}
  accounting::ConnectionKind kind() const override { return inner_.kind(); }
  Result<std::vector<accounting::Row>> query(std::string_view sql,
                                             std::span<const accounting::SqlParam> params) override {
    return inner_.query(sql, params);
  }
  Result<std::uint64_t> execute(std::string_view sql, std::span<const accounting::SqlParam> params) override {
    return inner_.execute(sql, params);
  }
  Result<void> begin(const accounting::TransactionOptions& options) override { return inner_.begin(options); }
  Result<void> commit(bool retaining) override { return inner_.commit(retaining); }
  Result<void> rollback(bool retaining) override { return inner_.rollback(retaining); }
  bool in_transaction() const override { return inner_.in_transaction(); }
  void close() override { inner_.close(); }

 private:
  accounting::Connection inner_;
};

}  // namespace vontrel::testing
