// libFuzzer entry point for the wire client's readers: arbitrary bytes as
// the server's answers must end in a connection, rows or an error, never in
// a crash, an over-read or an allocation sized by the input.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "accounting/fb_wire/byte_channel.hpp"
#include "accounting/fb_wire/packet_stream.hpp"
#include "accounting/fb_wire/srp_client.hpp"
#include "accounting/fb_wire/statement_columns.hpp"
#include "accounting/fb_wire/status_vector.hpp"
#include "accounting/fb_wire/wire_connection.hpp"

namespace {

using namespace vontrel::accounting::fb_wire;

// The server's side of the conversation, read from the fuzz input; what the
// client sends is dropped.
class ScriptedChannel final : public ByteChannel {
 public:
  explicit ScriptedChannel(std::string_view answers) : answers_(answers) {}
  vontrel::Result<void> read_exact(std::span<std::uint8_t> out) override {
    if (out.size() > answers_.size()) return vontrel::fail("io error: the server closed the connection");
    std::memcpy(out.data(), answers_.data(), out.size());
    answers_.remove_prefix(out.size());
    return {};
  }
  vontrel::Result<void> write_all(std::span<const std::uint8_t>) override { return {}; }
  void close() override {}

 private:
  std::string_view answers_;
};

void whole_conversation(std::string_view answers) {
  WireTarget target;
  target.database = "/db/acc.fdb";
  target.user = "SYSDBA";
  target.password = "secret";
  auto connection = wire_connect_over(std::make_unique<ScriptedChannel>(answers), target);
  if (!connection) return;
  (void)connection->query("SELECT 1 FROM RDB$DATABASE");
  (void)connection->execute("UPDATE T SET A = 1");
  connection->close();
}

// The first part describes a select list, the rest are rows in its layout.
void rows_after_description(std::string_view input) {
  if (input.size() < 2) return;
  const std::size_t split = static_cast<std::uint8_t>(input[0]) % input.size();
  auto description = parse_description(input.substr(1, split));
  if (!description || !output_layout(description->columns)) return;
  PacketStream stream(std::make_unique<ScriptedChannel>(input.substr(1 + split)));
  for (int n = 0; n < 64; ++n) {
    if (!read_row(stream, description->columns)) return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  (void)parse_srp_server_data(input);
  (void)parse_description(input);
  (void)parse_changed_rows(input);
  {
    PacketStream stream(std::make_unique<ScriptedChannel>(input));
    auto status = read_status_vector(stream);
    if (status) (void)status_text(*status);
  }
  rows_after_description(input);
  whole_conversation(input);
  return 0;
}
