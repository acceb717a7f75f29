// The record beside the shop's file and its spare met as what they are: a
// FIFO, another shop's record under a second name, a file of another user
// or one read-only to its owner. None is waited on or written in place,
// and the record's trouble is said while it lasts only.
#include "localdb/shop_file_record.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <future>

#include <fmt/format.h>

#include "localdb/backup_io.hpp"
#include "localdb/companion_test_support.hpp"
#include "localdb/kept_copies_made.hpp"
#include "localdb/pos_db_connection.hpp"
#include "localdb/pos_db_create.hpp"
#include "localdb/pos_db_sql.hpp"
#include "localdb/shop_database_open.hpp"
#include "localdb/templates.hpp"
#include "localdb/test_support.hpp"
#include "platform/core/file_system_play.hpp"
#include "testing/files.hpp"

namespace vontrel::localdb {
namespace {

namespace fs = std::filesystem;
using namespace dbtest;

class ShopRecordFiles : public LocalDbTest {
 protected:
  void SetUp() override {
    LocalDbTest::SetUp();
    write_file(main_path(), blank_database_image());
    add_bills(main_path(), 200);
    auto db = open_test_connection(main_path().native());
    ASSERT_TRUE(db);
    run_sql(*db, "PRAGMA journal_mode=WAL");
  }
  void TearDown() override { (void)pos_db_close(local_db_); }
  fs::path record() const { return companion_path(main_path(), "-record"); }
  fs::path spare() const { return companion_path(main_path(), "-record-spare"); }
  Result<DatabaseFile> init() {
    return pos_db_init(local_db_, "main", std::nullopt, [] { return Result<std::vector<std::uint8_t>>(); });
  }
  // A save that starts a new generation of the log, so that its commit
  // writes the record.
  std::string save_new_generation(const std::string& docno) {
    if (auto reset = pos_db_execute(local_db_, "PRAGMA wal_checkpoint(TRUNCATE)", {}); !reset)
      return reset.error().message;
    auto saved = pos_db_execute(local_db_, "INSERT INTO sl_cs (docno, docdate) VALUES ('" + docno + "', '2025-12-15')",
                                {});
    return saved ? "saved" : saved.error().message;
  }
  // The answer of `work`, within a generous watchdog; a FIFO at `fifo`
  // that held it is given a writer's end so that the work ends, and the
  // wait is a failure.
  template <typename Work>
  auto answered(Work work, const fs::path& fifo) {
    auto answer = std::async(std::launch::async, work);
    if (answer.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ADD_FAILURE() << "the program waited on the FIFO " << fifo;
      const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) ::close(writer);
    }
    return answer.get();
  }
};

TEST_F(ShopRecordFiles, AFifoAtTheRecordIsSaidAndNeverWaitedOn) {
  struct Case {
    const char* name;
    bool before_the_start;
  };
  for (const Case c : {Case{"before the start", true}, Case{"during the run", false}}) {
    SCOPED_TRACE(c.name);
    (void)pos_db_close(local_db_);
    fs::remove(record());
    if (c.before_the_start) {
      ASSERT_EQ(::mkfifo(record().c_str(), 0600), 0);
    }
    auto opened = answered([this] { return init(); }, record());
    ASSERT_TRUE(opened) << opened.error().message;
    if (!c.before_the_start) {
      fs::remove(record());
      ASSERT_EQ(::mkfifo(record().c_str(), 0600), 0);
    }
    EXPECT_EQ(answered([this, &c] { return save_new_generation(std::string("F-") + c.name); }, record()), "saved");
    auto again = answered([this] { return init(); }, record());
    ASSERT_TRUE(again) << again.error().message;
    ASSERT_TRUE(again->record_trouble);
    EXPECT_NE(again->record_trouble->find(path_text(record()) + " is not a file but a FIFO"), std::string::npos)
        << *again->record_trouble;
    EXPECT_EQ(fs::symlink_status(record()).type(), fs::file_type::fifo);
  }
}

// Another shop's record given this spare's name as a second name (a copy
// made with links): it is never written; the spare is made anew.
TEST_F(ShopRecordFiles, ASpareSharedWithAnotherFileIsMadeAnewAndTheOtherFileKeepsItsBytes) {
  ASSERT_TRUE(init());
  ASSERT_EQ(save_new_generation("L1"), "saved");
  const fs::path other = folder_ / "other-shop.sqlite-record";
  const std::string others(4096, 'o');
  testing::write_text(other, others);
  fs::remove(spare());
  fs::create_hard_link(other, spare());
  const auto other_before = file_identity(other);
  ASSERT_EQ(save_new_generation("L2"), "saved");
  auto opened = init();
  ASSERT_TRUE(opened);
  EXPECT_FALSE(opened->record_trouble) << *opened->record_trouble;
  EXPECT_EQ(testing::read_text(other), others);
  ASSERT_TRUE(other_before);
  EXPECT_EQ(fs::hard_link_count(other), 1u);
  EXPECT_EQ(file_identity(other)->modified_ns, other_before->modified_ns);
  EXPECT_TRUE(testing::read_text(record()).starts_with("vontrel-shop-file 1\n"));
  EXPECT_EQ(shop_file_record_read(main_path()).log_salts, wal_log_salts(companion_path(main_path(), "-wal")));
}

// A spare this program may not write in place: another user's, or one
// read-only to its owner (a root-owned 0400 file the program runs beside
// as the shop's user): it is replaced in the writable folder. A spare that
// cannot be replaced is named in the trouble.
TEST_F(ShopRecordFiles, ASpareNotTheProgramsToWriteIsReplacedAndOneThatCannotBeIsNamed) {
  ASSERT_TRUE(init());
  ASSERT_EQ(save_new_generation("P0"), "saved");
  const uid_t other = ::geteuid() == 65534 ? 65533 : 65534;
  // Each case arranges the spare, or says it cannot: only root gives a
  // file away.
  struct Case {
    const char* name;
    std::function<bool()> arrange;
  };
  const Case cases[] = {
      {"read-only to its owner",
       [this] {
         fs::permissions(spare(), fs::perms::owner_read);
         return true;
       }},
      {"another user's",
       [this, other] {
         fs::permissions(spare(), fs::perms::owner_read | fs::perms::owner_write);
         return ::chown(spare().c_str(), other, static_cast<gid_t>(-1)) == 0;
       }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(fs::file_size(spare()), 4096u);
    // Bytes of its own, seen through a descriptor held across the save: a
    // write in place would show in them.
    const std::string own(4096, 'z');
    testing::write_text(spare(), own);
    const int held = ::open(spare().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    platform::UniqueFd refused(held);
    if (!c.arrange()) {
      std::fprintf(stderr, "left out (%s): this user cannot give a file away\n", c.name);
      continue;
    }
    ASSERT_EQ(save_new_generation(fmt::format("P{}", ++n)), "saved");
    auto opened = init();
    ASSERT_TRUE(opened);
    EXPECT_FALSE(opened->record_trouble) << *opened->record_trouble;
    EXPECT_EQ(shop_file_record_read(main_path()).log_salts, wal_log_salts(companion_path(main_path(), "-wal")));
    std::string seen(4096, '\0');
    ASSERT_EQ(::pread(refused.get(), seen.data(), seen.size(), 0), 4096);
    EXPECT_EQ(seen, own);
    struct stat made {};
    ASSERT_EQ(::stat(record().c_str(), &made), 0);
    EXPECT_EQ(made.st_uid, ::geteuid());
  }
  fs::remove(spare());
  fs::create_directories(spare() / "inside");
  ASSERT_EQ(save_new_generation("P9"), "saved");
  auto opened = init();
  ASSERT_TRUE(opened);
  ASSERT_TRUE(opened->record_trouble);
  EXPECT_NE(opened->record_trouble->find("the spare " + path_text(spare())), std::string::npos)
      << *opened->record_trouble;
}

// The spare written in place reaches the disk before it takes the
// record's name.
TEST_F(ShopRecordFiles, TheSpareWrittenInPlaceIsFlushed) {
  ASSERT_TRUE(init());
  ASSERT_EQ(save_new_generation("S1"), "saved");
  const auto spare_before = file_identity(spare());
  ASSERT_TRUE(spare_before);
  const auto syncs = platform::file_syncs_asked();
  ASSERT_TRUE(shop_file_record_change(main_path(), [](ShopFileRecord& record) { record.told.push_back("flushed"); }));
  // Written in place: the spare's file now holds the record's name.
  EXPECT_EQ(file_identity(record())->inode, spare_before->inode);
  EXPECT_GE(platform::file_syncs_asked(), syncs + 1);
}

// The record's trouble lasts as long as the record cannot be written: once
// a write succeeds, the next answer says none.
TEST_F(ShopRecordFiles, TheRecordsTroubleIsSaidOnlyWhileItLasts) {
  fs::remove(record());
  fs::create_directory(record());
  auto opened = init();
  ASSERT_TRUE(opened);
  ASSERT_TRUE(opened->record_trouble);
  ASSERT_EQ(save_new_generation("T1"), "saved");
  EXPECT_TRUE(init()->record_trouble);
  // A change that leaves the record as it was writes nothing, and does not
  // pass for a record that holds.
  auto unchanged = shop_file_record_change(main_path(), [](ShopFileRecord&) {});
  ASSERT_FALSE(unchanged);
  EXPECT_EQ(unchanged.error().message, path_text(record()) + " is not a file");
  fs::remove(record());
  ASSERT_EQ(save_new_generation("T2"), "saved");
  auto mended = init();
  ASSERT_TRUE(mended);
  EXPECT_FALSE(mended->record_trouble) << *mended->record_trouble;
  EXPECT_EQ(shop_file_record_read(main_path()).log_salts, wal_log_salts(companion_path(main_path(), "-wal")));
}

// The copy-aside's listing reads back as written: the sources, and each
// made file with its role, identity, bound and names (a shop's name may
// hold spaces); a line of a role the record does not know is passed over.
TEST_F(ShopRecordFiles, TheCopyAsidesListingReadsBackWhole) {
  const FileIdentity a{1, 2, 3, 4, 5};
  const FileIdentity b{6, 7, 0, 8, 9};
  const std::vector<std::pair<std::string, FileIdentity>> sources{{"", a}, {"-journal", b}};
  const std::vector<MadeFile> made{
      {MadeRole::claim, "shop copy-261225-0001.sqlite", "", b, 0},
      {MadeRole::copy, ".vontrel-aside-1-2.damaged.sqlite", "shop copy-261225-0001.sqlite", a, 4096},
      {MadeRole::work, ".vontrel-companions-1-2.sqlite", "vontrel-0001.sqlite", a, 8192},
      {MadeRole::work, ".vontrel-companions-1-2.sqlite-journal", "", b, 10},
  };
  ASSERT_TRUE(shop_file_record_change(main_path(), [&](ShopFileRecord& record) {
    record.aside_sources = sources;
    record.made_files = made;
  }));
  ShopFileRecord read = shop_file_record_read(main_path());
  EXPECT_EQ(read.aside_sources, sources);
  EXPECT_EQ(read.made_files, made);
  auto text = testing::read_text(record());
  text.resize(text.find('\0'));
  testing::write_text(record(), text + "made other 0 1 2 3 4 5 stray.sqlite\n");
  read = shop_file_record_read(main_path());
  EXPECT_EQ(read.made_files, made);
  ASSERT_TRUE(shop_file_record_change(main_path(), copy_aside_ended));
  read = shop_file_record_read(main_path());
  EXPECT_TRUE(read.aside_sources.empty());
  EXPECT_TRUE(read.made_files.empty());
}

}  // namespace
}  // namespace vontrel::localdb

namespace vontrel::localdb {
namespace {

// A record written before the open mark and birth times were kept reads as
// it did: its identities have no birth time, which then takes no part in
// a comparison, and nothing is known of the mark. A mark of another value
// is no mark.
TEST_F(ShopRecordFiles, AnOlderRecordReadsAsBeforeAndTheMarkIsReadToTheLetter) {
  struct Case {
    const char* lines;
    std::optional<bool> open;
  };
  const Case cases[] = {{"", std::nullopt},
                        {"open 1\n", true},
                        {"open 0\n", false},
                        {"open 2\n", std::nullopt},
                        {"open\n", std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    write_text(record(), fmt::format("vontrel-shop-file 1\nclosed 7 9 4096 100 200\n{}", c.lines));
    const ShopFileRecord read = shop_file_record_read(main_path());
    ASSERT_TRUE(read.closed);
    EXPECT_EQ(read.closed->born_ns, 0);
    EXPECT_EQ(read.open, c.open);
  }
  const FileIdentity old{7, 9, 4096, 100, 200, 0};
  const FileIdentity born{7, 9, 4096, 100, 200, 555};
  EXPECT_EQ(old, born);
  EXPECT_TRUE(old.same_file(born));
  EXPECT_NE(born, (FileIdentity{7, 9, 4096, 100, 200, 556}));
  EXPECT_FALSE(born.same_file(FileIdentity{7, 9, 8192, 300, 400, 556}));
  EXPECT_TRUE(born.same_file(FileIdentity{7, 9, 8192, 300, 400, 555}));
  EXPECT_FALSE(born.same_file(FileIdentity{8, 9, 4096, 100, 200, 555}));
  // What is written is read back whole, the birth time with it.
  ASSERT_TRUE(shop_file_record_change(main_path(), [&born](ShopFileRecord& changed) {
    changed.checkpointed = born;
    changed.open = true;
  }));
  const ShopFileRecord again = shop_file_record_read(main_path());
  ASSERT_TRUE(again.checkpointed);
  EXPECT_EQ(again.checkpointed->born_ns, 555);
  EXPECT_EQ(again.open, true);
}

// The journals' mark: 32 hex digits exactly, else no mark; what is written
// is read back whole.
TEST_F(ShopRecordFiles, TheJournalMarkIsReadToTheLetter) {
  const std::string digits = "00ff10ef20df30cf40bf50af609f708f";
  struct Case {
    std::string line;
    bool read;
  };
  for (const Case& c : {Case{"journal-mark " + digits, true}, Case{"journal-mark " + digits.substr(1), false},
                        Case{"journal-mark " + digits + "0", false},
                        Case{"journal-mark " + digits.substr(2) + "0g", false}, Case{"journal-mark", false}}) {
    SCOPED_TRACE(c.line);
    write_text(record(), "vontrel-shop-file 1\nopen 1\n" + c.line + "\n");
    const ShopFileRecord read = shop_file_record_read(main_path());
    EXPECT_EQ(read.open, true);
    ASSERT_EQ(read.journal_mark.has_value(), c.read);
    if (c.read) EXPECT_EQ((*read.journal_mark)[1], 0xff);
    if (c.read) EXPECT_EQ((*read.journal_mark)[15], 0x8f);
  }
  JournalMarkToken token{};
  for (std::size_t i = 0; i < token.size(); ++i) token[i] = static_cast<std::uint8_t>(i * 17);
  ASSERT_TRUE(
      shop_file_record_change(main_path(), [&token](ShopFileRecord& changed) { changed.journal_mark = token; }));
  EXPECT_EQ(shop_file_record_read(main_path()).journal_mark, token);
  ASSERT_TRUE(shop_file_record_change(main_path(), [](ShopFileRecord& changed) { changed.journal_mark.reset(); }));
  EXPECT_EQ(shop_file_record_read(main_path()).journal_mark, std::nullopt);
}

}  // namespace
}  // namespace vontrel::localdb

namespace vontrel::localdb {
namespace {

// An older program listed its dated copies for its bound to remove ("copy",
// "copy-file"); they read as kept for good and are written back under keys
// an older program passes over, so that its bound never removes them.
TEST_F(ShopRecordFiles, AnOlderRecordsCopiesAreReadAsKeptForGood) {
  write_text(record(), "vontrel-shop-file 1\ncopy shop copy-261225-0001.sqlite\ncopy-file - 7 9 4096 100 200\n"
                       "copy-file -wal 7 10 8192 100 200\n");
  const std::vector<KeptCopy> listed{
      {"shop copy-261225-0001.sqlite", {{"", {7, 9, 4096, 100, 200, 0}}, {"-wal", {7, 10, 8192, 100, 200, 0}}}}};
  EXPECT_EQ(shop_file_record_read(main_path()).kept_for_good, listed);
  ASSERT_TRUE(shop_file_record_change(main_path(), [](ShopFileRecord& changed) { changed.open = false; }));
  EXPECT_EQ(shop_file_record_read(main_path()).kept_for_good, listed);
  auto text = testing::read_text(record());
  text.resize(std::min(text.size(), text.find('\0')));
  EXPECT_EQ(text.find("\ncopy"), std::string::npos) << text;
  EXPECT_NE(text.find("\nkept shop copy-261225-0001.sqlite\nkept-file - 7 9 4096 100 200"), std::string::npos) << text;
}

}  // namespace
}  // namespace vontrel::localdb

namespace vontrel::localdb {
namespace {

// A refusal for room names each copy the program kept, when it was made,
// its size with its companions and why it was kept, so that whoever frees
// room knows what each holds; a listed copy changed since, and a file under
// a copy's name the record never listed, are named as not the record's.
TEST_F(ShopRecordFiles, TheProgramsKeptCopiesAreNamedWithTheirDateSizeAndWhy) {
  const fs::path folder = main_path().parent_path();
  constexpr std::size_t mb = 1024 * 1024;
  struct Copy {
    const char* name;
    std::size_t bytes;
    std::size_t log_bytes;
    const char* why;
  };
  const Copy copies[] = {
      {"vontrel-0001-261220-0001.sqlite", mb, 0, KeptCopy::kept_before_applied},
      {"vontrel-0001-261221-0001.sqlite", 2 * mb, mb / 2, KeptCopy::kept_beside_set_aside},
      {"vontrel-0001-261222-0001.sqlite", 3 * mb, 0, KeptCopy::kept_damaged},
      {"vontrel-0001-261223-0001.sqlite", mb / 5, 0, KeptCopy::kept_before_recovery},
      {"vontrel-0001-261224-0001.sqlite", mb, 0, KeptCopy::kept_damaged},
  };
  for (const Copy& c : copies) {
    write_file(folder / c.name, std::vector<std::uint8_t>(c.bytes, 7));
    if (c.log_bytes > 0) write_file(companion_path(folder / c.name, "-wal"), std::vector<std::uint8_t>(c.log_bytes, 8));
  }
  write_file(folder / "vontrel-0001-261225-0001.sqlite", std::vector<std::uint8_t>(5 * mb, 9));
  ASSERT_TRUE(shop_file_record_change(main_path(), [&](ShopFileRecord& record) {
    for (const Copy& c : copies)
      record.kept_for_good.push_back(KeptCopy{c.name, kept_copy_files(main_path(), c.name), c.why});
  }));
  EXPECT_EQ(shop_file_record_read(main_path()).kept_for_good.back().why, KeptCopy::kept_damaged);
  // The last listed copy changed since it was made.
  write_file(folder / copies[4].name, std::vector<std::uint8_t>(mb, 6));
  auto made = [&folder](const char* name) {
    const auto id = file_identity(folder / name);
    return local_time_text(id->born_ns != 0 ? id->born_ns : id->modified_ns, "%Y-%m-%d %H:%M");
  };
  EXPECT_EQ(
      own_files_text(main_path()),
      fmt::format(" Of the program's own files there, copies it kept at earlier starts, which only you may remove: "
                  "vontrel-0001-261220-0001.sqlite (made {}, 1.0 MB: the file as it was before companion files were "
                  "applied to it, which may hold bills they undid); "
                  "vontrel-0001-261221-0001.sqlite (made {}, 2.5 MB: the file with the companion files that were not "
                  "its own, as they were before they were set aside); "
                  "vontrel-0001-261222-0001.sqlite (made {}, 3.0 MB: a copy of the file as it was found damaged); "
                  "vontrel-0001-261223-0001.sqlite (made {}, 0.2 MB: the damaged file as it was before a recovery "
                  "rebuilt it). "
                  "Under the names of the program's copies there are also files its record does not list, which it "
                  "never removes (they may hold bills the file does not): vontrel-0001-261225-0001.sqlite (5.0 MB); "
                  "vontrel-0001-261224-0001.sqlite (1.0 MB).",
                  made(copies[0].name), made(copies[1].name), made(copies[2].name), made(copies[3].name)));
}

}  // namespace
}  // namespace vontrel::localdb
