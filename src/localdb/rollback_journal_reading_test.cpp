// The journal's header and records read to the edge of each field, on
// journals written here byte by byte in SQLite's layout: a header of one
// sector, then records of a page number, the page and a checksum.
#include "localdb/rollback_journal_reading.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "localdb/test_support.hpp"

namespace vontrel::localdb {
namespace {

namespace fs = std::filesystem;
using namespace dbtest;

constexpr std::uint32_t sector = 512;
constexpr std::uint32_t page_size = 1024;
constexpr std::uint32_t nonce = 0x5eed1234;
constexpr std::uint32_t to_the_end = 0xffffffff;

void put32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i)
    bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

// A journal in SQLite's layout, built a segment at a time.
struct Journal {
  std::vector<std::uint8_t> bytes;
  std::uint32_t sizes_sector = sector;
  std::uint32_t sizes_page = page_size;

  // A header at the next sector, counting `count` records.
  Journal& header(std::uint32_t count) {
    bytes.resize((bytes.size() + sector - 1) / sector * sector);
    const std::size_t at = bytes.size();
    bytes.resize(at + sector, 0);
    const std::uint8_t magic[] = {0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7};
    std::copy(std::begin(magic), std::end(magic), bytes.begin() + static_cast<std::ptrdiff_t>(at));
    put32(bytes, at + 8, count);
    put32(bytes, at + 12, nonce);
    put32(bytes, at + 16, 40);
    put32(bytes, at + 20, sizes_sector);
    put32(bytes, at + 24, sizes_page);
    return *this;
  }
  // A record of page `number`; page 1 carries `counter` at bytes 24-27.
  Journal& record(std::uint32_t number, std::uint32_t counter = 0, bool good_sum = true) {
    std::vector<std::uint8_t> page(page_size, 0);
    for (std::size_t i = 0; i < page.size(); ++i) page[i] = static_cast<std::uint8_t>(i * 7 + number);
    put32(page, 24, counter);
    std::uint32_t sum = nonce;
    for (std::int64_t i = page_size - 200; i > 0; i -= 200) sum += page[static_cast<std::size_t>(i)];
    std::vector<std::uint8_t> word(4);
    put32(word, 0, number);
    bytes.insert(bytes.end(), word.begin(), word.end());
    bytes.insert(bytes.end(), page.begin(), page.end());
    put32(word, 0, good_sum ? sum : sum + 1);
    bytes.insert(bytes.end(), word.begin(), word.end());
    return *this;
  }
  Journal& cut(std::size_t bytes_off) {
    bytes.resize(bytes.size() - bytes_off);
    return *this;
  }
};

class RollbackJournal : public ::testing::Test {
 protected:
  fs::path written(const Journal& journal) {
    write_file(path_, journal.bytes);
    return path_;
  }
  TempFolder folder_;
  fs::path path_ = folder_ / "shop.sqlite-journal";
};

TEST_F(RollbackJournal, CarriesContentToTheEdgeOfEachField) {
  struct Case {
    const char* name;
    Journal journal;
    bool carries;
  };
  Journal bad_page;
  bad_page.sizes_page = 1000;
  Journal small_sector;
  small_sector.sizes_sector = 16;
  const Case cases[] = {
      {"a header alone, its pages never counted", Journal().header(0), false},
      {"all ones and exactly one whole record", Journal().header(to_the_end).record(2), true},
      {"all ones and a torn last (only) record", Journal().header(to_the_end).record(2).cut(1), false},
      {"all ones and a torn second record", Journal().header(to_the_end).record(2).record(3).cut(1), true},
      {"a count of one", Journal().header(1).record(2), true},
      {"an empty segment, then one of one record", Journal().header(0).header(1).record(5), true},
      {"a header cut within its fields", Journal().header(1).cut(sector - 20), false},
      {"a page size SQLite refuses", bad_page.header(1).record(2), true},
      {"a sector size SQLite refuses", small_sector.header(1), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto carries = rollback_journal_carries_content(written(c.journal));
    ASSERT_TRUE(carries) << carries.error().message;
    EXPECT_EQ(*carries, c.carries);
  }
  Journal wrong_magic = Journal().header(1).record(2);
  wrong_magic.bytes[0] ^= 1;
  EXPECT_EQ(rollback_journal_carries_content(written(wrong_magic)).value_or(true), false);
  fs::remove(path_);
  EXPECT_EQ(rollback_journal_carries_content(path_).value_or(true), false);
}

TEST_F(RollbackJournal, FindsTheFilesFirstPageOnlyWhereSqliteWouldRollItBack) {
  struct Case {
    const char* name;
    Journal journal;
    std::optional<std::uint32_t> counter;
  };
  const Case cases[] = {
      {"page 1 first", Journal().header(1).record(1, 77), 77},
      {"page 1 after others, all ones", Journal().header(to_the_end).record(3).record(9).record(1, 78), 78},
      {"page 1 past the count", Journal().header(1).record(3).record(1, 79), std::nullopt},
      {"page 1 in the second segment", Journal().header(1).record(3).header(to_the_end).record(1, 80), 80},
      {"page 1 torn at the end", Journal().header(to_the_end).record(3).record(1, 81).cut(1), std::nullopt},
      {"page 1 whose checksum fails", Journal().header(1).record(1, 82, false), std::nullopt},
      {"page 1 behind a record of page 0", Journal().header(2).record(0).record(1, 83), std::nullopt},
      {"no page 1", Journal().header(to_the_end).record(3).record(4), std::nullopt},
      {"the largest counter", Journal().header(1).record(1, 0xffffffff), 0xffffffffu},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto reading = rollback_journal_read(written(c.journal));
    ASSERT_TRUE(reading) << reading.error().message;
    EXPECT_TRUE(reading->header);
    EXPECT_EQ(reading->page_size, page_size);
    EXPECT_EQ(reading->first_page_counter, c.counter);
  }
  Journal bad_page;
  bad_page.sizes_page = 1000;
  auto refused = rollback_journal_read(written(bad_page.header(1).record(1, 5)));
  ASSERT_TRUE(refused);
  EXPECT_TRUE(refused->header);
  EXPECT_EQ(refused->page_size, 0u);
  EXPECT_EQ(refused->first_page_counter, std::nullopt);
  fs::remove(path_);
  auto missing = rollback_journal_read(path_);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->header);
}

}  // namespace
}  // namespace vontrel::localdb
