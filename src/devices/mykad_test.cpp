/*
 * Checks the two field decoders on their own, then whole reads through a fake smart-card service.
 * Each fake reader is either empty or passes its commands to a PlayedMyKad, so the real command
 * sequence in mykad_read is exercised. The read tests start from sample_card and change one thing:
 * the select status, the name fields, or the point at which the card stops answering.
 */
#include "devices/mykad.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "devices/mykad_card_test_support.hpp"
#include "platform/core/fake_smart_card.hpp"

namespace vontrel::devices {
namespace {

using testing::PlayedMyKad;
using Bytes = std::vector<std::uint8_t>;

TEST(MyKadFields, PackedDigitsAndTexts) {
  // Each row is bytes, limit and expected digits. A byte of 0xA0 ends the digits for good, even
  // though valid ones follow it.
  const std::tuple<Bytes, std::size_t, std::string> digits[] = {
      {{0x19, 0x85, 0x12, 0x31}, 8, "19851231"},
      {{0x50, 0x48, 0x0F}, 5, "50480"},
      {{0x19, 0xA0, 0x12, 0x31}, 8, "19"},
      {{0x19, 0x8F, 0x12}, 8, "198"},
      {{}, 8, ""},
  };
  for (const auto& [bytes, max, text] : digits) EXPECT_EQ(mykad_packed_digits(bytes, max), text);

  // 0xC3 opens a two-byte UTF-8 sequence that 'L' cannot continue, so it becomes the replacement
  // character EF BF BD and the 'L' is kept.
  const std::pair<Bytes, std::string> texts[] = {
      {{0x00, ' ', 'A', 'L', 'I', 0xFF, ' ', 0x00, 0xFF}, "ALI"},
      {{'A', 0x00, 'B'}, "AB"},
      {{'K', 0xC3, 'L'}, "K\xEF\xBF\xBDL"},
      {{0xFF, 0xFF}, ""},
  };
  for (const auto& [bytes, text] : texts) EXPECT_EQ(mykad_text(bytes), text);
}

// The offsets must agree with the field table in read_card. The third address line at offset 63
// stays zero and so reads as empty, and the 12-digit card number leaves one zero byte in its
// 13-byte field.
PlayedMyKad sample_card() {
  PlayedMyKad card;
  card.put(1, 233, "SITI BINTI AHMAD");
  card.put(1, 273, "850101145566");
  card.put(1, 295, Bytes{0x19, 0x85, 0x01, 0x01});
  card.put(4, 3, "NO 1, JALAN SATU");
  card.put(4, 33, "TAMAN DUA");
  card.put(4, 93, Bytes{0x50, 0x48, 0x0F});
  card.put(4, 96, "KUALA LUMPUR");
  card.put(4, 121, "W.P. KUALA LUMPUR");
  return card;
}

struct CardService {
  platform::FakeSmartCardService service;
  DeviceEnvironment env{platform::SerialPortFolder("/nonexistent")};
  CardService() {
    // The callback captures this object, so a CardService must not be copied or moved once built.
    env.smart_cards = [this] { return service.establish(); };
  }
  // None adds a reader without a card. The card is held by a shared pointer because the callback
  // is const and may be copied, while answering commands changes the card's state.
  void add(std::string name, std::optional<PlayedMyKad> card) {
    std::optional<platform::PlayedCard> played;
    if (card)
      played = platform::PlayedCard{
          [card = std::make_shared<PlayedMyKad>(*card)](const Bytes& command) { return card->answer(command); }};
    service.readers.emplace_back(std::move(name), std::move(played));
  }
};

TEST(MyKadRead, TakesTheCardFromTheFirstReaderThatHoldsOne) {
  CardService cards;
  // The empty reader comes first, so the read succeeds only by going past it.
  cards.add("Reader 0", std::nullopt);
  cards.add("Reader 1", sample_card());
  auto read = mykad_read(cards.env);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(mykad_write_result(*read).dump(),
            R"({"cardType":"MYKAD","name":"SITI BINTI AHMAD","icNo":"850101145566","dob":"19850101",)"
            R"("address1":"NO 1, JALAN SATU","address2":"TAMAN DUA","address3":"","postcode":"50480",)"
            R"("city":"KUALA LUMPUR","state":"W.P. KUALA LUMPUR"})");
}

TEST(MyKadRead, SelectionAnswersDecideWhetherACardIsRead) {
  struct Case {
    std::uint16_t select_status;
    bool read;
  };
  // 0x6110 leads through the get-response command with a count of 0x10; the other two are refusals
  // of the selection.
  for (const auto& c : {Case{0x6110, true}, Case{0x6A82, false}, Case{0x6F00, false}}) {
    SCOPED_TRACE(c.select_status);
    CardService cards;
    auto card = sample_card();
    card.select_status = c.select_status;
    cards.add("Reader", card);
    auto read = mykad_read(cards.env);
    if (c.read) {
      ASSERT_TRUE(read) << read.error().message;
      EXPECT_EQ(read->ic_no, "850101145566");
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().message, "No readable MyKad was found in the connected smart-card readers.");
    }
  }
}

// The columns are in order of preference, not of position on the card: offsets 233, 153 and 3.
TEST(MyKadRead, TheNameFallsBackThroughItsThreeFields) {
  struct Case {
    const char* first;
    const char* second;
    const char* third;
    std::optional<std::string> name;
  };
  const Case cases[] = {
      {"FIRST", "SECOND", "THIRD", "FIRST"},
      {"   ", "SECOND", "THIRD", "SECOND"},
      {"", "", "THIRD NAME", "THIRD NAME"},
      {"", " ", "", std::nullopt},
  };
  for (const auto& c : cases) {
    CardService cards;
    auto card = sample_card();
    // put does not clear what follows the new text. Without this, "FIRST" over "SITI BINTI AHMAD"
    // would read as "FIRSTBINTI AHMAD".
    card.put(1, 233, std::string(40, '\0'));
    card.put(1, 3, c.third);
    card.put(1, 153, c.second);
    card.put(1, 233, c.first);
    cards.add("Reader", card);
    auto read = mykad_read(cards.env);
    if (c.name) {
      ASSERT_TRUE(read) << read.error().message;
      EXPECT_EQ(read->name, *c.name);
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().message, "No readable MyKad was found in the connected smart-card readers.");
    }
  }
}

TEST(MyKadRead, ServiceAndReaderFailures) {
  {
    CardService cards;
    cards.service.reachable = false;
    EXPECT_EQ(mykad_read(cards.env).error().message, "Could not access the Windows smart-card service.");
  }
  {
    CardService cards;
    EXPECT_EQ(mykad_read(cards.env).error().message, "MyKad reader is not detected.");
  }
  {
    CardService cards;
    // A reader is needed here, as an empty service is already refused at the count, before the
    // names are listed.
    cards.add("Reader", sample_card());
    cards.service.list_fails = true;
    EXPECT_EQ(mykad_read(cards.env).error().message, "Could not list Windows smart-card readers.");
  }
  {
    // A card that stops answering halfway is given up like an empty reader.
    CardService cards;
    int answered = 0;
    auto card = std::make_shared<PlayedMyKad>(sample_card());
    cards.service.readers.emplace_back(
        "Reader", platform::PlayedCard{[card, &answered](const Bytes& command) -> std::optional<Bytes> {
          // Ten answers cover the selection and three commands for each of the first three fields,
          // 1 + 3 * 3. The eleventh command, which starts the fourth field, gets none.
          if (++answered > 10) return std::nullopt;
          return card->answer(command);
        }});
    EXPECT_EQ(mykad_read(cards.env).error().message,
              "No readable MyKad was found in the connected smart-card readers.");
  }
}

}  // namespace
}  // namespace vontrel::devices
