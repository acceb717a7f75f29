/*
 * Answers commands as a small state machine. Nothing but selection is accepted until the
 * application is selected, and a "select record part" command sets the record and offset that a
 * later read uses. Tests fill the records with put, may change select_status, and let a fake
 * reader pass its commands to answer.
 */
#pragma once
// A MyKad as this folder's tests play it: the identity and address records
// as bytes, the answer to the application's selection, and the record part
// that the last "select record part" chose.
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

namespace vontrel::devices::testing {

class PlayedMyKad {
 public:
  using Bytes = std::vector<std::uint8_t>;

  // The sizes cover the last field read from each record: 295 + 4 = 299 and 121 + 30 = 151.
  std::map<std::uint8_t, Bytes> records{{1, Bytes(300, 0x00)}, {4, Bytes(151, 0x00)}};
  // The select's status word; 61 xx asks for the get-response command.
  std::uint16_t select_status = 0x9000;

  // Overwrites in place and does not grow the record, so offset plus text must fit in it. Bytes
  // beyond the text keep their old values.
  void put(std::uint8_t record, std::size_t offset, std::string_view text) {
    std::copy(text.begin(), text.end(), records[record].begin() + static_cast<std::ptrdiff_t>(offset));
  }
  void put(std::uint8_t record, std::size_t offset, const Bytes& bytes) {
    std::copy(bytes.begin(), bytes.end(), records[record].begin() + static_cast<std::ptrdiff_t>(offset));
  }

  std::optional<Bytes> answer(const Bytes& command) {
    static const Bytes select = {0x00, 0xA4, 0x04, 0x00, 0x0A, 0xA0, 0x00, 0x00,
                                 0x00, 0x74, 0x4A, 0x50, 0x4E, 0x00, 0x10};
    if (command == select) {
      // With 61 xx the application is not selected yet; the get-response command below completes
      // it.
      selected_ = select_status == 0x9000;
      return Bytes{static_cast<std::uint8_t>(select_status >> 8), static_cast<std::uint8_t>(select_status & 0xFF)};
    }
    if (command.size() == 5 && command[0] == 0x00 && command[1] == 0xC0 && (select_status >> 8) == 0x61 &&
        command[4] == (select_status & 0xFF)) {
      selected_ = true;
      return Bytes{0x90, 0x00};
    }
    if (!selected_) return Bytes{0x69, 0x85};
    // Not 90 00, so a reader that insisted on that status here would fail.
    if (command.size() == 10 && command[0] == 0xC8 && command[1] == 0x32) return Bytes{0x91, 0x08};
    if (command.size() == 13 && command[0] == 0xCC && command[1] == 0x00) {
      record_ = command[5];
      // Low byte first: 27 01 is offset 295.
      offset_ = static_cast<std::size_t>(command[9] | (command[10] << 8));
      return Bytes{0x90, 0x00};
    }
    if (command.size() == 5 && command[0] == 0xCC && command[1] == 0x06) {
      const Bytes& record = records[record_];
      const std::size_t length = command[4];
      if (offset_ + length > record.size()) return Bytes{0x6B, 0x00};
      Bytes out(record.begin() + static_cast<std::ptrdiff_t>(offset_),
                record.begin() + static_cast<std::ptrdiff_t>(offset_ + length));
      out.push_back(0x90);
      out.push_back(0x00);
      return out;
    }
    // An unknown command looks like a failed exchange, not like a refusal by the card.
    return std::nullopt;
  }

 private:
  bool selected_ = false;
  std::uint8_t record_ = 0;
  std::size_t offset_ = 0;
};

}  // namespace vontrel::devices::testing
