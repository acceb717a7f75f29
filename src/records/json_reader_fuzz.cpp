// libFuzzer entry point for the JSON text reader: every reading path over
// arbitrary bytes must end in a record or an error, never in a crash.
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "records/api_bodies.hpp"
#include "records/bill_maintenance_records.hpp"
#include "records/localdb_requests.hpp"
#include "records/output_requests.hpp"
#include "records/http_body.hpp"
#include "records/json_text.hpp"
#include "records/query_records.hpp"
#include "records/stored_records.hpp"
#include "shared/json_writer.hpp"

namespace {

template <class R>
void read_both_ways(std::string_view text) {
  (void)vontrel::records::read_from_text<R>(text, vontrel::records::TextEnd::anything);
  (void)vontrel::records::read_from_text<R>(text, vontrel::records::TextEnd::white_space);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vontrel::records;
  std::string_view text(reinterpret_cast<const char*>(data), size);

  read_both_ways<BmProxyRequest>(text);
  read_both_ways<H2hDuitNowRequest>(text);
  read_both_ways<NttProxyRequest>(text);
  read_both_ways<RepairRequest>(text);
  read_both_ways<PosDbRestoreRequest>(text);
  read_both_ways<Request>(text);
  read_both_ways<EmailRequest>(text);
  (void)parse_cimb_reply(text);
  (void)parse_helper_manifest(text);
  (void)parse_folder_choice(text);

  // The check alone must end exactly as the whole read does.
  auto whole = read_json_text(text);
  auto checked = check_json_text(text);
  if (whole.has_value() != checked.has_value()) __builtin_trap();
  if (!whole && (whole.error().text() != checked.error().text() || whole.error().path != checked.error().path)) {
    __builtin_trap();
  }

  if (checked) {
    // Read in its own text's room, an argument ends as it does read alone:
    // the same bytes or the same message.
    std::string room(text);
    auto in_room = read_from_writable_argument<PosDbRestoreRequest>(room);
    auto alone = read_from_argument<PosDbRestoreRequest>(text);
    if (in_room.has_value() != alone.has_value()) __builtin_trap();
    if (!alone && in_room.error().message != alone.error().message) __builtin_trap();
    if (alone && (!std::ranges::equal(in_room->data.bytes(), alone->data.bytes()) ||
                  in_room->backupBeforeReplace != alone->backupBeforeReplace)) {
      __builtin_trap();
    }
  }

  auto value = extract_json_value_body(std::string_view("application/json"), text);
  if (value) {
    // What the text reader accepts, the value reader must take as well.
    (void)read_from_value<BmProxyRequest>(*value);
    (void)read_from_value<H2hDuitNowRequest>(*value);
    (void)read_from_value<RepairRequest>(*value);
    (void)read_from_value<PosDbRestoreRequest>(*value);
    (void)read_from_value<EmailRequest>(*value);
    (void)vontrel::shared::to_compact_json(*value);
  }
  (void)read_from_query<OAuthCallbackQuery>(text);
  (void)read_from_query<SecondDisplayStateQuery>(text);
  return 0;
}
