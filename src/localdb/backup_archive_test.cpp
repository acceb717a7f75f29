#include "localdb/backup_archive.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>

#include "localdb/backup_reader.hpp"
#include "localdb/backup_test_support.hpp"
#include "platform/core/whole_file.hpp"
#include "testing/peak_memory.hpp"
#include "zip/zip_reader.hpp"
#include "zip/zip_writer.hpp"

namespace vontrel::localdb {
namespace {

namespace fs = std::filesystem;
using backuptest::python_entries;
using backuptest::python_zip;
using backuptest::quoted;
using backuptest::run;
using dbtest::TempFolder;
using dbtest::write_text;
using zip::dos_date_time_utc;
using zip::ZipArchive;
using zip::ZipWriter;

std::string content_of(std::size_t size, unsigned seed) {
  std::string text;
  text.reserve(size);
  unsigned x = seed;
  for (std::size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    text += static_cast<char>((i % 7 == 0) ? (x >> 16) & 0xff : 'a' + (i % 13));
  }
  return text;
}

class ArchiveFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    write_text(main_, content_of(300000, 1));
    write_text(images_, content_of(70000, 2));
  }
  TempFolder folder_;
  fs::path main_ = folder_ / "main.sqlite";
  fs::path images_ = folder_ / "images.sqlite";
  fs::path archive_ = folder_ / "backup.zip";
};

TEST_F(ArchiveFiles, ArchiveHoldsTheEntriesInOrderAndCommonReadersAcceptIt) {
  const auto before = std::chrono::system_clock::now();
  ASSERT_TRUE(backup_archive_write(main_, images_, *create_new_file(archive_)));
  EXPECT_TRUE(backuptest::unzip_test_passes(archive_));
  EXPECT_EQ(python_entries(archive_), "vontrel-0001.sqlite 8\nvontrel-0001-images.sqlite 8\nok\n");
  // Bytes come back unchanged.
  auto [code, out] = run("unzip -p " + quoted(archive_) + " vontrel-0001.sqlite | cmp - " + quoted(main_));
  EXPECT_EQ(code, 0) << out;
  // The stored time is UTC (python shows the raw fields).
  auto [pcode, stamp] = run(backuptest::python() +
                            " -c 'import sys,zipfile;print(*zipfile.ZipFile(sys.argv[1]).infolist()[0].date_time)' " +
                            quoted(archive_));
  ASSERT_EQ(pcode, 0);
  const std::time_t seconds = std::chrono::system_clock::to_time_t(before);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  const std::string day = std::to_string(tm.tm_year + 1900) + " " + std::to_string(tm.tm_mon + 1) + " " +
                          std::to_string(tm.tm_mday) + " " + std::to_string(tm.tm_hour) + " ";
  EXPECT_TRUE(stamp.starts_with(day)) << stamp << " vs " << day;
}

TEST_F(ArchiveFiles, WithoutImagesOnlyTheMainEntry) {
  ASSERT_TRUE(backup_archive_write(main_, std::nullopt, *create_new_file(archive_)));
  EXPECT_EQ(python_entries(archive_), "vontrel-0001.sqlite 8\nok\n");
}

TEST_F(ArchiveFiles, Zip64EntriesAreReadByCommonReaders) {
  {
    ZipWriter writer(*create_new_file(archive_));
    const std::string data = content_of(100000, 3);
    ASSERT_TRUE(writer.start_entry("vontrel-0001.sqlite", true, dos_date_time_utc(std::chrono::system_clock::now())));
    ASSERT_TRUE(writer.write(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size())));
    ASSERT_TRUE(writer.finish_entry());
    ASSERT_TRUE(writer.finish());
    ASSERT_TRUE(writer.sync_and_close());
    write_text(main_, data);
  }
  EXPECT_TRUE(backuptest::unzip_test_passes(archive_));
  EXPECT_EQ(python_entries(archive_), "vontrel-0001.sqlite 8\nok\n");
  EXPECT_TRUE(backup_archive_verify(archive_, main_, std::nullopt));
}

TEST_F(ArchiveFiles, DigestsEqualSha256sum) {
  ASSERT_TRUE(backup_archive_write(main_, images_, *create_new_file(archive_)));
  auto digest = platform::file_sha256(open_for_reading(main_)->get());
  ASSERT_TRUE(digest);
  EXPECT_EQ(backuptest::hex(*digest), backuptest::sha256sum_of(main_));

  auto archive = ZipArchive::open_file(*open_for_reading(archive_));
  ASSERT_TRUE(archive);
  auto entry_digest = zip_entry_sha256(*archive->open_entry(*archive->locate("vontrel-0001-images.sqlite")));
  ASSERT_TRUE(entry_digest);
  EXPECT_EQ(backuptest::hex(*entry_digest), backuptest::sha256sum_of(images_));

  const fs::path empty = folder_ / "empty";
  write_text(empty, "");
  EXPECT_EQ(backuptest::hex(*platform::file_sha256(open_for_reading(empty)->get())), backuptest::sha256sum_of(empty));
}

TEST_F(ArchiveFiles, VerificationNamesTheEntryThatDiffers) {
  ASSERT_TRUE(backup_archive_write(main_, images_, *create_new_file(archive_)));
  write_text(images_, "changed after writing");
  auto verified = backup_archive_verify(archive_, main_, images_);
  ASSERT_FALSE(verified);
  EXPECT_EQ(verified.error().message, "Automatic backup verification failed for vontrel-0001-images.sqlite");
}

// Archives of other tools, packed with each method the readers accept.
TEST_F(ArchiveFiles, ArchivesOfOtherMethodsAreRead) {
  for (const std::string method : {"stored", "deflated", "bzip2", "lzma"}) {
    SCOPED_TRACE(method);
    const fs::path archive = folder_ / (method + ".zip");
    python_zip(archive, method, {{"vontrel-0001.sqlite", main_}, {"vontrel-0001-images.sqlite", images_}});
    const fs::path out_main = folder_ / (method + "-main");
    const fs::path out_images = folder_ / (method + "-images");
    auto read = backup_zip_read_pos_dbs_path(*open_for_reading(archive), out_main, out_images);
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(dbtest::read_bytes(out_main), dbtest::read_bytes(main_));
    EXPECT_EQ(dbtest::read_bytes(out_images), dbtest::read_bytes(images_));
    EXPECT_TRUE(backup_archive_verify(archive, main_, images_));
  }
}

TEST_F(ArchiveFiles, DamagedLzmaEntryIsAnError) {
  const fs::path archive = folder_ / "lzma.zip";
  python_zip(archive, "lzma", {{"vontrel-0001.sqlite", main_}});
  auto bytes = dbtest::read_bytes(archive);
  // Damage the compressed data in the middle of the entry.
  for (std::size_t i = 0; i < 64; ++i) bytes[bytes.size() / 2 + i] ^= 0x5a;
  EXPECT_FALSE(backup_zip_read_pos_dbs(bytes, folder_ / "m", folder_ / "i"));
}

TEST(BeforeRestoreZipName, Suggestions) {
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::string("  my backup.ZIP  "), "my_backup.ZIP"},
      {std::string("C:\\temp\\shop#1"), "shop_1.zip"},
      {std::string("/home/user/My Backup"), "My_Backup.zip"},
      {std::string("Shop.ZIP"), "Shop.ZIP"},
      {std::string("backups/"), "backups.zip"},
      {std::string("kedai\xc3\xa9.zip"), "kedai_.zip"},
  };
  for (const auto& [suggested, expected] : cases) EXPECT_EQ(before_restore_zip_name(suggested), expected);
  for (const std::optional<std::string>& fallback :
       {std::optional<std::string>(), std::optional<std::string>("   "), std::optional<std::string>("..")}) {
    const std::string name = before_restore_zip_name(fallback);
    EXPECT_TRUE(name.starts_with("vontrel-db-before-restore-") && name.ends_with(".zip")) << name;
    EXPECT_TRUE(is_default_before_restore_name(fallback));
  }
}

// The reading rules of a backup: exact names first, then the first other
// database entry; a bare file as it is.
class BackupReading : public ::testing::Test {
 protected:
  fs::path file(const std::string& content) {
    const fs::path path = folder_ / std::to_string(counter_++);
    write_text(path, content);
    return path;
  }
  // Reads the archive's entries (name, content) and answers the main
  // content or the error; images tells what reached the image destination.
  std::string read(const std::vector<std::pair<std::string, std::string>>& entries, std::string* images = nullptr) {
    std::vector<std::pair<std::string, fs::path>> sources;
    for (const auto& [name, content] : entries)
      sources.emplace_back(name, content.empty() ? fs::path() : file(content));
    std::string archive_name = std::to_string(counter_++);
    archive_name += ".zip";
    const fs::path archive = folder_ / archive_name;
    backuptest::python_zip(archive, "deflated", sources);
    const fs::path out_main = folder_ / "out-main";
    const fs::path out_images = folder_ / "out-images";
    fs::remove(out_main);
    fs::remove(out_images);
    auto done = backup_zip_read_pos_dbs(dbtest::read_bytes(archive), out_main, out_images);
    if (images) {
      const auto image_bytes = dbtest::read_bytes(out_images);
      *images = fs::exists(out_images) ? std::string(image_bytes.begin(), image_bytes.end()) : "absent";
    }
    if (!done) return "error: " + done.error().message;
    auto bytes = dbtest::read_bytes(out_main);
    return std::string(bytes.begin(), bytes.end());
  }
  TempFolder folder_;
  int counter_ = 0;
};

TEST_F(BackupReading, EntryChoice) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> entries;
    std::string main;
    std::string images;
  };
  const Case cases[] = {
      {{{"a.db", "A"}, {"vontrel-0001.sqlite", "MAIN"}}, "MAIN", "absent"},
      {{{"vontrel-0001.sqlite", "MAIN"}, {"a.db", "A"}}, "MAIN", "absent"},
      {{{"Backup/Shop.DB", "SHOP"}}, "SHOP", "absent"},
      {{{"x/vontrel-0001.sqlite", "DEEP"}, {"x/vontrel-0001-images.sqlite", "IMG"}}, "DEEP", "absent"},
      {{{"b.sqlite", "B"}, {"a.sqlite", "A"}}, "B", "absent"},
      {{{"vontrel-0001-images.sqlite", "IMG"}, {"notes.txt", "T"}},
       "error: No POS database found in ZIP backup",
       "absent"},
      {{{"old.sqlite/", ""}, {"vontrel-0001-images.sqlite", "IMG"}, {"c.db", "C"}}, "C", "IMG"},
  };
  for (const auto& c : cases) {
    std::string images;
    EXPECT_EQ(read(c.entries, &images), c.main) << c.entries.front().first;
    EXPECT_EQ(images, c.images) << c.entries.front().first;
  }
}

TEST_F(BackupReading, ShortTruncatedAndBareBackups) {
  const fs::path out_main = folder_ / "m";
  const fs::path out_images = folder_ / "i";
  const std::vector<std::uint8_t> three{1, 2, 3};
  EXPECT_EQ(backup_zip_read_pos_dbs(three, out_main, out_images).error().message, "failed to fill whole buffer");
  write_text(folder_ / "empty", "");
  EXPECT_EQ(backup_zip_read_pos_dbs_path(*open_for_reading(folder_ / "empty"), out_main, out_images).error().message,
            "failed to fill whole buffer");

  const std::vector<std::uint8_t> cut{0x50, 0x4b, 0x03, 0x04, 0x14, 0x00, 0x00};
  auto truncated = backup_zip_read_pos_dbs(cut, out_main, out_images);
  ASSERT_FALSE(truncated);
  EXPECT_TRUE(truncated.error().message.starts_with("Invalid ZIP backup: ")) << truncated.error().message;

  const std::string bare = content_of(50000, 9);
  write_text(folder_ / "bare", bare);
  ASSERT_TRUE(backup_zip_read_pos_dbs_path(*open_for_reading(folder_ / "bare"), out_main, out_images));
  EXPECT_EQ(dbtest::read_bytes(out_main), dbtest::read_bytes(folder_ / "bare"));
  EXPECT_FALSE(fs::exists(out_images));
}

// The free space of the destination's file system decides before anything
// is written: the expanded main and image entries together must fit.
TEST_F(BackupReading, ArchiveLargerThanTheFreeSpaceIsRefused) {
  const fs::path archive = folder_ / "space.zip";
  backuptest::python_zip(archive, "deflated",
                         {{"vontrel-0001.sqlite", file(std::string(3000, 'm'))},
                          {"vontrel-0001-images.sqlite", file(std::string(1000, 'i'))}});
  const fs::path out_main = folder_ / "space-main";
  const fs::path out_images = folder_ / "space-images";
  struct Case {
    std::uint64_t free;
    std::string error;
  };
  const Case cases[] = {
      {3999, "Not enough free disk space to restore the backup: 4000 bytes needed, 3999 bytes free"},
      {3000, "Not enough free disk space to restore the backup: 4000 bytes needed, 3000 bytes free"},
      {4000, ""},
  };
  for (const auto& c : cases) {
    fs::remove(out_main);
    fs::remove(out_images);
    std::vector<fs::path> asked;
    auto reader = [&](const fs::path& folder) -> Result<std::uint64_t> {
      asked.push_back(folder);
      return c.free;
    };
    for (bool from_file : {false, true}) {
      auto done = from_file ? backup_zip_read_pos_dbs_path(*open_for_reading(archive), out_main, out_images, reader)
                            : backup_zip_read_pos_dbs(dbtest::read_bytes(archive), out_main, out_images, reader);
      if (c.error.empty()) {
        ASSERT_TRUE(done) << done.error().message;
        EXPECT_EQ(dbtest::read_bytes(out_main).size(), 3000u);
        EXPECT_EQ(dbtest::read_bytes(out_images).size(), 1000u);
      } else {
        ASSERT_FALSE(done) << c.free;
        EXPECT_EQ(done.error().message, c.error);
        EXPECT_FALSE(fs::exists(out_main));
        EXPECT_FALSE(fs::exists(out_images));
      }
    }
    EXPECT_EQ(asked, (std::vector<fs::path>{folder_.path(), folder_.path()}));
  }
}

// The limit holds for what an entry expands to, counted as it expands: an
// entry of the limit's size comes back whole, one byte more is refused, and
// a small archive that expands far past the limit costs next to no memory.
TEST_F(BackupReading, UnzipSqliteStopsAtItsLimit) {
  constexpr std::uint64_t limit = 1 << 20;
  auto whole = backup_unzip_sqlite(backuptest::zeros_zip("shop.sqlite", limit), limit);
  ASSERT_TRUE(whole) << whole.error().message;
  EXPECT_EQ(whole->size(), limit);
  const auto over = backup_unzip_sqlite(backuptest::zeros_zip("shop.sqlite", limit + 1), limit);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message, "Invalid ZIP backup: database entry larger than 1048576 bytes");

  const auto bomb = backuptest::zeros_zip("shop.sqlite", std::uint64_t{256} << 20);
  ASSERT_LT(bomb.size(), std::size_t{1} << 20);
  const vontrel::testing::PeakMemoryWatch memory;
  const auto refused = backup_unzip_sqlite(bomb, limit);
  EXPECT_LT(memory.growth(), 16 << 20);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Invalid ZIP backup: database entry larger than 1048576 bytes");

  // An entry whose directory claims 1,000 bytes but which expands past the
  // limit: the claim is no bound, the bytes counted are.
  std::vector<std::uint8_t> lying = backuptest::zeros_zip("shop.sqlite", limit + 1);
  const auto le32_at = [&lying](std::size_t at) {
    return std::uint32_t{lying[at]} | std::uint32_t{lying[at + 1]} << 8 | std::uint32_t{lying[at + 2]} << 16 |
           std::uint32_t{lying[at + 3]} << 24;
  };
  const auto set_le32 = [&lying](std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) lying[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
  };
  ASSERT_GE(lying.size(), 22u);
  const std::size_t end_record = lying.size() - 22;  // no archive comment
  ASSERT_EQ(le32_at(end_record), 0x06054b50u);
  const std::size_t directory = le32_at(end_record + 16);
  ASSERT_EQ(le32_at(directory), 0x02014b50u);
  ASSERT_EQ(le32_at(directory + 24), limit + 1);
  set_le32(directory + 24, 1000);  // the expanded size the directory declares
  const std::size_t local = le32_at(directory + 42);
  ASSERT_EQ(le32_at(local), 0x04034b50u);
  if (le32_at(local + 22) != 0) set_le32(local + 22, 1000);  // the local header agrees when it says a size
  const auto lied = backup_unzip_sqlite(lying, limit);
  ASSERT_FALSE(lied) << "answered " << lied->size() << " bytes";
  EXPECT_EQ(lied.error().message, "Invalid ZIP backup: database entry larger than 1048576 bytes");
}

TEST_F(BackupReading, UnzipSqliteAnswersTheFirstDatabaseEntry) {
  const fs::path archive = folder_ / "u.zip";
  backuptest::python_zip(archive, "deflated",
                         {{"readme.txt", file("R")}, {"shop.DB", file("SHOP")}, {"b.sqlite", file("B")}});
  auto bytes = backup_unzip_sqlite(dbtest::read_bytes(archive), unzip_database_limit);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "SHOP");

  const fs::path text_only = folder_ / "t.zip";
  backuptest::python_zip(text_only, "deflated", {{"readme.txt", file("R")}});
  EXPECT_EQ(backup_unzip_sqlite(dbtest::read_bytes(text_only), unzip_database_limit).error().message,
            "No SQLite database found in ZIP backup");

  const std::vector<std::uint8_t> plain{'S', 'Q', 'L'};
  EXPECT_EQ(*backup_unzip_sqlite(plain, unzip_database_limit), plain);
  const std::vector<std::uint8_t> cut{0x50, 0x4b, 0x03, 0x04, 0x00};
  EXPECT_TRUE(backup_unzip_sqlite(cut, unzip_database_limit).error().message.starts_with("Invalid ZIP backup: "));
}

}  // namespace
}  // namespace vontrel::localdb
