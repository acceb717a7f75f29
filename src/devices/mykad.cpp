/*
 * Reads the identity and address records of a card by exchanging raw commands with it, and turns
 * the fields into text. mykad_read goes through the service's readers and returns the first card
 * that read_card can read; an empty reader or a failing card is passed over. read_card must select
 * the application before it calls read_field, and read_field sends three commands in a fixed
 * order, because the card keeps the chosen length and record part between them. One failed field
 * gives up the whole card, so a result never comes from a partial read.
 */
#include "devices/mykad.hpp"

#include <array>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "shared/utf8.hpp"
#include "shared/white_space.hpp"

namespace vontrel::devices {

namespace {

using Bytes = std::vector<std::uint8_t>;

// Leaves ample room: the longest field read below is 150 bytes, plus two for the status word.
constexpr std::size_t mykad_answer_limit = 512;
constexpr std::array<std::uint8_t, 15> select_identity_application = {0x00, 0xA4, 0x04, 0x00, 0x0A, 0xA0, 0x00, 0x00,
                                                                      0x00, 0x74, 0x4A, 0x50, 0x4E, 0x00, 0x10};
constexpr std::uint8_t identity_record = 1;
constexpr std::uint8_t address_record = 4;

struct CardAnswer {
  Bytes data;
  std::uint8_t sw1 = 0;
  std::uint8_t sw2 = 0;
  // 90 00 is the ISO 7816 status for normal completion.
  bool ok() const { return sw1 == 0x90 && sw2 == 0x00; }
};

// None when the exchange failed or the answer has no status word.
std::optional<CardAnswer> card_exchange(platform::SmartCard& card, const Bytes& command) {
  auto answer = card.transmit(command, mykad_answer_limit);
  if (!answer || answer->size() < 2) return std::nullopt;
  CardAnswer out;
  // The status word is the last two bytes and the data is what precedes it: 152 bytes give 150 of
  // data, and an answer of two bytes gives none.
  out.sw1 = (*answer)[answer->size() - 2];
  out.sw2 = (*answer)[answer->size() - 1];
  out.data.assign(answer->begin(), answer->end() - 2);
  return out;
}

bool select_application(platform::SmartCard& card) {
  auto selected = card_exchange(card, Bytes(select_identity_application.begin(), select_identity_application.end()));
  if (!selected) return false;
  if (selected->ok()) return true;
  // 61 xx means success with xx bytes still to fetch. After 61 10, the command 00 C0 00 00 10 asks
  // for those 16 bytes; their content is not used, just the status that comes with them.
  if (selected->sw1 != 0x61) return false;
  auto more = card_exchange(card, Bytes{0x00, 0xC0, 0x00, 0x00, selected->sw2});
  return more && more->ok();
}

// Set length, select the record part, read: the field's bytes.
std::optional<Bytes> read_field(platform::SmartCard& card, std::uint8_t record, std::uint16_t offset,
                                std::uint8_t length) {
  // For this command and the next, a failed exchange stops the read but the status word is not
  // looked at. The final read's status and size decide.
  if (!card_exchange(card, Bytes{0xC8, 0x32, 0x00, 0x00, 0x05, 0x08, 0x00, 0x00, length, 0x00})) return std::nullopt;
  // The offset goes low byte first: 295 is 0x0127 and is sent as 27 01.
  if (!card_exchange(
          card, Bytes{0xCC, 0x00, 0x00, 0x00, 0x08, record, 0x00, 0x01, 0x00, static_cast<std::uint8_t>(offset & 0xFF),
                      static_cast<std::uint8_t>(offset >> 8), length, 0x00}))
    return std::nullopt;
  auto read = card_exchange(card, Bytes{0xCC, 0x06, 0x00, 0x00, length});
  // A short answer is refused too, so a returned field has exactly the length asked for.
  if (!read || !read->ok() || read->data.size() != length) return std::nullopt;
  return std::move(read->data);
}

std::optional<MyKadResult> read_card(platform::SmartCard& card) {
  if (!select_application(card)) return std::nullopt;
  struct Field {
    std::uint8_t record;
    std::uint16_t offset;
    std::uint8_t length;
  };
  // The positions in this table are the indexes used on `read` below, so a new or moved row means
  // changing those as well.
  constexpr std::array<Field, 11> fields = {{{identity_record, 3, 150},
                                             {identity_record, 153, 80},
                                             {identity_record, 233, 40},
                                             {identity_record, 273, 13},
                                             {identity_record, 295, 4},
                                             {address_record, 3, 30},
                                             {address_record, 33, 30},
                                             {address_record, 63, 30},
                                             {address_record, 93, 3},
                                             {address_record, 96, 25},
                                             {address_record, 121, 30}}};
  std::array<Bytes, fields.size()> read;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    auto bytes = read_field(card, fields[i].record, fields[i].offset, fields[i].length);
    if (!bytes) return std::nullopt;
    read[i] = std::move(*bytes);
  }
  MyKadResult result;
  // The 40-byte field is preferred, then the 80-byte one, then the 150-byte one. A field of filler
  // or spaces counts as empty and passes the choice on.
  result.name = mykad_text(read[2]);
  if (result.name.empty()) result.name = mykad_text(read[1]);
  if (result.name.empty()) result.name = mykad_text(read[0]);
  result.ic_no = mykad_text(read[3]);
  result.dob = mykad_packed_digits(read[4], 8);
  result.address1 = mykad_text(read[5]);
  result.address2 = mykad_text(read[6]);
  result.address3 = mykad_text(read[7]);
  // Three bytes hold six digits and a postcode has five, so 50 48 0F becomes "50480".
  result.postcode = mykad_packed_digits(read[8], 5);
  result.city = mykad_text(read[9]);
  result.state = mykad_text(read[10]);
  // A name and a card number are required; the other fields may be empty.
  if (result.name.empty() || result.ic_no.empty()) return std::nullopt;
  return result;
}

}  // namespace

std::string mykad_text(std::span<const std::uint8_t> bytes) {
  std::string kept;
  // The filler goes first, so that spaces hidden behind it can be trimmed. Filler inside a text
  // closes up: 'A' 00 'B' becomes "AB".
  for (std::uint8_t b : bytes)
    if (b != 0x00 && b != 0xFF) kept += static_cast<char>(b);
  return std::string(shared::trim(shared::utf8_lossy(kept)));
}

std::string mykad_packed_digits(std::span<const std::uint8_t> bytes, std::size_t max_digits) {
  std::string digits;
  for (std::uint8_t b : bytes) {
    // A byte of 0xA0 or more has a high nibble above 9. The limit is checked before each nibble,
    // so an odd limit can stop in the middle of a byte; 19 8F 12 gives "198".
    if (b >= 0xA0 || digits.size() >= max_digits) break;
    digits += static_cast<char>('0' + (b >> 4));
    if ((b & 0x0F) > 9 || digits.size() >= max_digits) break;
    digits += static_cast<char>('0' + (b & 0x0F));
  }
  return digits;
}

Result<MyKadResult> mykad_read(DeviceEnvironment& env) {
  auto context = env.smart_cards();
  if (!context) return fail("Could not access the Windows smart-card service.");
  auto size = (*context)->reader_list_size();
  // An unknown count and a count of zero are reported alike, as no reader.
  if (!size || *size == 0) return fail("MyKad reader is not detected.");
  auto readers = (*context)->reader_names();
  if (!readers) return fail("Could not list Windows smart-card readers.");
  if (readers->empty()) return fail("MyKad reader is not detected.");
  for (const auto& reader : *readers) {
    auto card = (*context)->connect(reader);
    if (!card) continue;
    // A card that cannot be read does not end the search; the next reader is tried.
    if (auto result = read_card(**card)) return *result;
  }
  return fail("No readable MyKad was found in the connected smart-card readers.");
}

Json mykad_write_result(const MyKadResult& result) {
  // Keys come out in the order they are set, so moving a line changes the reply's text.
  Json reply = Json::object();
  reply["cardType"] = "MYKAD";
  reply["name"] = result.name;
  reply["icNo"] = result.ic_no;
  reply["dob"] = result.dob;
  reply["address1"] = result.address1;
  reply["address2"] = result.address2;
  reply["address3"] = result.address3;
  reply["postcode"] = result.postcode;
  reply["city"] = result.city;
  reply["state"] = result.state;
  return reply;
}

}  // namespace vontrel::devices
