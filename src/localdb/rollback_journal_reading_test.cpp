// The journal's header and records read to the edge of each field, on
// journals written here byte by byte in SQLite's layout: a header of one
// sector, then records of a page number, the page and a checksum.
#include "localdb/rollback_journal_reading.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <optional>
#include <vector>

#include "localdb/test_connection.hpp"
#include "localdb/test_support.hpp"

namespace vontrel::localdb {
namespace {

namespace fs = std::filesystem;
using namespace dbtest;

constexpr std::uint32_t sector = 512;
// Twice the sector, so the smaller of the two sizes, 512, bounds the first block of the journals
// built here.
constexpr std::uint32_t page_size = 1024;
constexpr std::uint32_t nonce = 0x5eed1234;
// As a header's count it means that the records run to the end of the file, so a reader has to
// work out their number from the length.
constexpr std::uint32_t to_the_end = 0xffffffff;

// Stores the value high byte first, as SQLite keeps its integers: 0x5eed1234 becomes 5e ed 12 34.
// It overwrites in place and does not grow the vector, so `at` + 4 must not pass the end.
void put32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i)
    bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

// A journal in SQLite's layout, built a segment at a time.
struct Journal {
  std::vector<std::uint8_t> bytes;
  // These two go only into the header's fields. The layout itself keeps to `sector` and
  // `page_size`, so a test can make a header state sizes its records do not have.
  std::uint32_t sizes_sector = sector;
  std::uint32_t sizes_page = page_size;

  // A header at the next sector, counting `count` records.
  Journal& header(std::uint32_t count) {
    // Rounds the length up to a whole sector, where a later segment's header has to start: 512 +
    // 1032 = 1544 bytes grow to 2048, while an empty journal stays at 0.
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
    // Has to come before the checksum, which samples byte 24, the counter's high byte. Pages other
    // than 1 get these four bytes too, zero by default.
    put32(page, 24, counter);
    std::uint32_t sum = nonce;
    // Samples the bytes at 824, 624, 424, 224 and 24. The index is signed because the step after
    // 24 goes to -176, which an unsigned one would wrap to a huge offset.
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
  // A record takes 4 + 1024 + 4 = 1032 bytes. One byte less leaves no whole record, but with two
  // records the first still counts. Cutting 492 bytes off a lone header leaves 20, short of the 28
  // its fields need. The refused sizes expect true even where no record follows.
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
  // value_or(true) turns an error into the wrong answer, so this journal and the missing file
  // below must both succeed with false.
  EXPECT_EQ(rollback_journal_carries_content(written(wrong_magic)).value_or(true), false);
  fs::remove(path_);
  EXPECT_EQ(rollback_journal_carries_content(path_).value_or(true), false);
}

// The block SQLite writes at offset 0 as it begins a journal, and the mark
// written into it: only that block takes one, and the mark reads back
// whole to its last byte.
TEST_F(RollbackJournal, TheMarkGoesOnlyIntoTheBlockThatBeginsAJournal) {
  Journal plain = Journal().header(0);
  const std::vector<std::uint8_t> block(plain.bytes.begin(), plain.bytes.begin() + sector);
  EXPECT_TRUE(journal_first_block(block));
  struct Case {
    const char* name;
    std::size_t size;
    std::size_t changed;  // a byte made other than SQLite writes it, or none (0)
    bool first;
  };
  // The mark's bytes run from journal_header_size up to but not including journal_mark_end. A 1 at
  // either end of that range disqualifies the block; a 1 just past it does not.
  const Case cases[] = {
      {"the header's start rewritten after the sync", 12, 0, false},
      {"a zeroed header", 28, 0, false},
      {"a block of another size than the page and the sector", sector - 1, 0, false},
      {"a block whose last mark byte is taken", sector, journal_mark_end - 1, false},
      {"a block whose first mark byte is taken", sector, journal_header_size, false},
      {"a block whose byte past the mark is taken", sector, journal_mark_end, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> bytes(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(c.size));
    if (c.changed != 0) bytes[c.changed] = 1;
    EXPECT_EQ(journal_first_block(bytes), c.first);
  }
  // Before its sync SQLite writes the magic and the count as zeros.
  std::vector<std::uint8_t> unsynced = block;
  // The magic takes 8 bytes and the count 4. All twelve at zero are accepted, but one stray byte
  // among them is neither that state nor the magic.
  std::fill(unsynced.begin(), unsynced.begin() + 12, 0);
  EXPECT_TRUE(journal_first_block(unsynced));
  unsynced[3] = 1;
  EXPECT_FALSE(journal_first_block(unsynced));

  JournalMark mark;
  for (std::size_t i = 0; i < mark.token.size(); ++i) mark.token[i] = static_cast<std::uint8_t>(0xf0 + i);
  mark.change_counter = 0xfffffffe;
  std::vector<std::uint8_t> marked = block;
  journal_mark_put(marked, mark);
  // The mark fills bytes that must be zero in a first block, so a block that has one is not taken
  // for an unmarked one again.
  EXPECT_FALSE(journal_first_block(marked));
  EXPECT_TRUE(std::equal(block.begin(), block.begin() + journal_header_size, marked.begin()));
  EXPECT_TRUE(std::equal(block.begin() + journal_mark_end, block.end(), marked.begin() + journal_mark_end));
  EXPECT_EQ(journal_mark_of(marked), mark);
  EXPECT_EQ(journal_mark_of(std::span(marked).first(journal_mark_end - 1)), std::nullopt);
  EXPECT_EQ(journal_mark_of(block), std::nullopt);
  std::copy(marked.begin(), marked.end(), plain.bytes.begin());
  auto reading = rollback_journal_read(written(plain.record(2)));
  ASSERT_TRUE(reading) << reading.error().message;
  EXPECT_TRUE(reading->header);
  EXPECT_EQ(reading->page_size, page_size);
  EXPECT_EQ(reading->mark, mark);
}

// A hot journal SQLite wrote, played by SQLite with and without the mark in
// its first block: the two files come out byte for byte the same, and as
// they were before the transaction.
TEST_F(RollbackJournal, AJournalWithTheMarkRollsBackExactlyAsWithout) {
  const fs::path live = folder_ / "live.sqlite";
  std::vector<std::uint8_t> before;
  std::vector<std::uint8_t> file;
  std::vector<std::uint8_t> journal;
  {
    auto db = open_test_connection(live.native());
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->exec("CREATE TABLE bills (note TEXT); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 "
                         "FROM n WHERE i < 4000) INSERT INTO bills SELECT hex(randomblob(50)) FROM n"));
    before = read_bytes(live);
    // With eight pages of cache the update spills changed pages into the file before any commit.
    // Both files are copied inside this scope, because closing the connection rolls the
    // transaction back and removes the journal.
    ASSERT_TRUE(db->exec("PRAGMA cache_size=8; BEGIN; UPDATE bills SET note = hex(randomblob(120))"));
    file = read_bytes(live);
    journal = read_bytes(companion_path(live, "-journal"));
  }
  // Without a spilled page the rollback would have nothing to undo, and the comparison at the end
  // would prove nothing.
  ASSERT_NE(file, before);
  // The first block is the smaller of the sector size at offset 20 and the page size at 24, both
  // high byte first: 00 00 02 00 and 00 00 10 00 give 512.
  const std::size_t block = std::min<std::size_t>((std::size_t{journal[20]} << 24) | (std::size_t{journal[21]} << 16) |
                                                      (std::size_t{journal[22]} << 8) | journal[23],
                                                  (std::size_t{journal[24]} << 24) | (std::size_t{journal[25]} << 16) |
                                                      (std::size_t{journal[26]} << 8) | journal[27]);
  ASSERT_TRUE(std::all_of(journal.begin() + journal_header_size, journal.begin() + static_cast<std::ptrdiff_t>(block),
                          [](std::uint8_t b) { return b == 0; }));
  std::vector<std::uint8_t> marked = journal;
  JournalMark mark;
  mark.token.fill(0xa5);
  mark.change_counter = 7;
  journal_mark_put(std::span(marked).first(block), mark);
  std::vector<std::vector<std::uint8_t>> played;
  for (const auto* companion : {&journal, &marked}) {
    const fs::path image = folder_ / "image.sqlite";
    write_file(image, file);
    write_file(companion_path(image, "-journal"), *companion);
    {
      auto db = open_test_connection(image.native());
      ASSERT_TRUE(db);
      // A read makes SQLite play a hot journal back, so once this has answered the image is
      // restored and its journal should be gone.
      EXPECT_EQ(query_text(image, "PRAGMA integrity_check"), "ok");
    }
    EXPECT_FALSE(fs::exists(companion_path(image, "-journal")));
    played.push_back(read_bytes(image));
    fs::remove(image);
  }
  EXPECT_EQ(played[0], played[1]);
  EXPECT_EQ(played[1], before);
}

TEST_F(RollbackJournal, ReadsTheHeaderAndNoMarkWhereThereIsNone) {
  auto plain = rollback_journal_read(written(Journal().header(1).record(1, 5)));
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain->header);
  EXPECT_EQ(plain->page_size, page_size);
  EXPECT_EQ(plain->mark, std::nullopt);
  Journal bad_page;
  bad_page.sizes_page = 1000;
  auto refused = rollback_journal_read(written(bad_page.header(1).record(1, 5)));
  ASSERT_TRUE(refused);
  EXPECT_TRUE(refused->header);
  // 1000 is not a power of two, so the size reads as 0 while the header itself still counts as
  // present.
  EXPECT_EQ(refused->page_size, 0u);
  Journal short_one = Journal().header(1);
  // Twenty bytes keep the magic and the count but end just where the sector size begins, which is
  // no header and yet no error.
  short_one.bytes.resize(20);
  auto cut = rollback_journal_read(written(short_one));
  ASSERT_TRUE(cut);
  EXPECT_FALSE(cut->header);
  fs::remove(path_);
  auto missing = rollback_journal_read(path_);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->header);
}

}  // namespace
}  // namespace vontrel::localdb
