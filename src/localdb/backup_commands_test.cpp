// The backup and restore command entries: argument reading, dialog answers
// and the replies' shapes. The work behind them is tested in the local
// database's own tests.
#include "localdb/backup_commands.hpp"

#include <gtest/gtest.h>

#include "commands/test_support.hpp"
#include "localdb/command_bindings.hpp"
#include "localdb/backup_reader.hpp"
#include "localdb/backup_test_support.hpp"
#include "localdb/local_db.hpp"
#include "platform/core/memory.hpp"
#include "records/replies.hpp"
#include "testing/peak_memory.hpp"
#include "zip/zip_writer.hpp"

namespace vontrel::localdb {
namespace {

using commands::InvokeReply;
using commands::testing::ok;
using commands::testing::rejected;

// The entries here refuse before any database work: their LocalDb is never
// given a path.
class BackupCommands : public commands::testing::DispatcherFixture {
 protected:
  BackupCommands() : DispatcherFixture({command_bindings()}) { state.add(local_db_); }
  LocalDb local_db_;
};

TEST_F(BackupCommands, RestoreFromBytesNeedsARawBody) {
  EXPECT_EQ(call("pos_db_restore_backup_bytes", {{"data", {1, 2, 3}}}), rejected("Expected backup bytes"));
  EXPECT_EQ(call("pos_db_restore", {{"req", {{"data", Json::array({1, 2, 3})}}}}),
            rejected("Not a valid SQLite database file."));
}

TEST_F(BackupCommands, UnzipAnswersPlainDataUnchanged) {
  EXPECT_EQ(call("backup_unzip_sqlite", {{"req", {{"data", {83, 81, 76}}}}}),
            ok(R"({"ok":true,"database":[83,81,76]})"));
  EXPECT_EQ(call("backup_unzip_sqlite", {{"req", {{"data", {80, 75, 3, 4, 0}}}}}).ok, false);
}

// A backup of about a megabyte whose database expands past a gigabyte is
// refused once the limit is passed, and its expanded bytes are never held.
TEST_F(BackupCommands, UnzipRefusesADatabaseThatExpandsPastItsLimit) {
  const auto bomb = backuptest::zeros_zip("vontrel-0001.sqlite", unzip_database_limit + (1 << 20));
  ASSERT_LT(bomb.size(), std::size_t{4} << 20);
  commands::testing::Probe probe("backup_unzip_sqlite", {{"req", {{"data", bomb}}}});
  const vontrel::testing::PeakMemoryWatch memory;
  EXPECT_EQ(call(probe), rejected("Invalid ZIP backup: database entry larger than 1073741824 bytes"));
  EXPECT_LT(memory.growth(), 64 << 20);
}

// A few megabytes of data pass through the command's arguments and its
// answer at a small multiple of their size: the arguments are read from
// their text straight into bytes, and the answer's bytes are written
// straight into its text, never held as one value per byte.
TEST_F(BackupCommands, UnzipOfAFewMegabytesCostsNearTheirSize) {
  constexpr std::size_t size = std::size_t{4} << 20;
  std::vector<std::uint8_t> data(size);
  std::uint32_t state = 1;
  for (auto& byte : data) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<std::uint8_t>(state >> 24);
  }
  data[0] = 'S';  // not a ZIP: answered unchanged
  std::string expected = R"({"ok":true,"database":[)";
  for (std::size_t i = 0; i < size; ++i) {
    if (i > 0) expected += ',';
    expected += std::to_string(data[i]);
  }
  expected += "]}";
  const std::string bytes_text = expected.substr(expected.find('['), expected.size() - expected.find('[') - 1);
  commands::testing::Probe probe("backup_unzip_sqlite");
  probe.request.payload = shared::HeldText(R"({"req":{"data":)" + bytes_text + "}}");
  const vontrel::testing::PeakMemoryWatch memory;
  const InvokeReply answer = call(probe);
  const std::int64_t growth = memory.growth();
  EXPECT_TRUE(answer.ok) << answer.text.substr(0, 200);
  EXPECT_TRUE(answer.text == expected) << answer.text.substr(0, 200);
  // The answer's text alone is 3.6 times the data; a value per byte costs
  // fifty times.
  EXPECT_LT(growth, std::int64_t{20} * static_cast<std::int64_t>(size));
}

// The archive's bytes are read into their own text, whose room after them
// goes back to the system before the entry expands: the database still comes
// out byte for byte at sizes around the copy block and the pages, with the
// text's room after the bytes from none to several pages.
TEST_F(BackupCommands, UnzipGivesTheDatabaseWholeAtSizesAroundItsBlocks) {
  std::uint32_t state = 7;
  for (const std::size_t size : {std::size_t{1}, std::size_t{4095}, std::size_t{8191}, std::size_t{8192},
                                 std::size_t{8193}, std::size_t{65537}, std::size_t{300'001}}) {
    std::vector<std::uint8_t> database(size);
    // Half noise, half runs, so that the entry deflates to about half.
    for (std::size_t i = 0; i < size; ++i) {
      state = state * 1664525u + 1013904223u;
      database[i] = (i / 64) % 2 == 0 ? static_cast<std::uint8_t>(state >> 24) : static_cast<std::uint8_t>(i / 64);
    }
    zip::ZipWriter writer;
    ASSERT_TRUE(writer.start_entry("vontrel-0001.sqlite", false, {}));
    ASSERT_TRUE(writer.write(database));
    ASSERT_TRUE(writer.finish_entry());
    ASSERT_TRUE(writer.finish());
    const std::string archive_text = records::to_json_text(records::UnzipReply{true, writer.take_bytes()});
    const std::string data = archive_text.substr(archive_text.find('['),
                                                 archive_text.rfind(']') + 1 - archive_text.find('['));
    const std::string expected = records::to_json_text(records::UnzipReply{true, database});
    for (const std::size_t spaces : {std::size_t{0}, std::size_t{4095}, std::size_t{4096}, std::size_t{12'289}}) {
      commands::testing::Probe probe("backup_unzip_sqlite");
      probe.request.payload = shared::HeldText(R"({"req":{"data":)" + data + std::string(spaces, ' ') + "}}");
      const InvokeReply answer = call(probe);
      EXPECT_TRUE(answer.ok) << size << " bytes, " << spaces << " spaces: " << answer.text.substr(0, 200);
      EXPECT_TRUE(answer.text == expected) << size << " bytes, " << spaces << " spaces";
    }
  }
}

// A backup whose database entry comes with photos: the archive's text is
// several times the database, and the room it leaves after the archive's
// bytes goes back to the system before the database expands, so the peak
// stays below the start (the text is resident then) plus half the database.
// Kept, that room would stand beside the expanded database: a whole
// database above the start.
TEST_F(BackupCommands, UnzipOfABackupWithPhotosGivesTheTextBackBeforeItExpands) {
  constexpr std::size_t database_size = std::size_t{8} << 20;
  constexpr std::size_t photos_size = std::size_t{16} << 20;
  std::uint32_t state = 11;
  auto noise = [&state](std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (auto& byte : bytes) {
      state = state * 1664525u + 1013904223u;
      byte = static_cast<std::uint8_t>(state >> 24);
    }
    return bytes;
  };
  const std::vector<std::uint8_t> database = noise(database_size);
  zip::ZipWriter writer;
  for (const auto& [name, bytes] :
       {std::pair{"vontrel-0001.sqlite", database}, std::pair{"photos/product-photos.bin", noise(photos_size)}}) {
    ASSERT_TRUE(writer.start_entry(name, false, {}));
    ASSERT_TRUE(writer.write(bytes));
    ASSERT_TRUE(writer.finish_entry());
  }
  ASSERT_TRUE(writer.finish());
  std::string payload = records::to_json_text(records::UnzipReply{true, writer.take_bytes()});
  payload = R"({"req":{"data":)" + payload.substr(payload.find('['), payload.rfind(']') + 1 - payload.find('[')) + "}}";
  const std::string expected = records::to_json_text(records::UnzipReply{true, database});
  ASSERT_GT(payload.size(), 4 * database_size + expected.size() / 2);

  commands::testing::Probe probe("backup_unzip_sqlite");
  probe.request.payload = shared::HeldText(std::move(payload));
  // What building the archive and its text freed would otherwise be reused
  // in place, hiding the growth from the watch.
  platform::malloc_free_memory_release();
  const vontrel::testing::PeakMemoryWatch memory;
  const InvokeReply answer = call(probe);
  const std::int64_t growth = memory.growth();
  EXPECT_TRUE(answer.ok) << answer.text.substr(0, 200);
  EXPECT_TRUE(answer.text == expected);
  EXPECT_LT(growth, static_cast<std::int64_t>(database_size / 2)) << growth;
}

TEST_F(BackupCommands, ClosedDialogsAndTheReleasedFile) {
  EXPECT_EQ(call("backup_select_folder"), ok(R"({"ok":false,"canceled":true,"path":null})"));
  EXPECT_EQ(call("backup_select_restore_file"), ok("null"));
  EXPECT_EQ(app.dialog.titles, std::vector<std::string>{"Select Vontrel Backup File"});
  app.dialog.choice = "/backups/shop.zip";
  EXPECT_EQ(call("backup_select_restore_file"), ok(R"({"name":"shop.zip","path":"/backups/shop.zip"})"));
  EXPECT_EQ(call("backup_release_restore_file", {{"path", "/backups/shop.zip"}}), ok("null"));
}

TEST_F(BackupCommands, ArgumentErrorsComeBeforeAnyWork) {
  const InvokeReply no_name = call("backup_full_to_downloads");
  EXPECT_FALSE(no_name.ok);
  EXPECT_TRUE(no_name.text.starts_with("invalid args `filename` for command `backup_full_to_downloads`: "))
      << no_name.text;
  const InvokeReply no_req = call("backup_local_folders");
  EXPECT_FALSE(no_req.ok);
  EXPECT_TRUE(no_req.text.starts_with("invalid args `req` for command `backup_local_folders`: ")) << no_req.text;
  // Without a shell there is no Downloads folder to fall back to.
  EXPECT_EQ(call("backup_get_target_folders", {{"folders", {" "}}}),
            rejected("The Downloads folder could not be found."));
  EXPECT_EQ(call("backup_get_target_folders", {{"folders", {"", "/srv/backup"}}}), ok(R"(["/srv/backup"])"));
}

}  // namespace
}  // namespace vontrel::localdb
