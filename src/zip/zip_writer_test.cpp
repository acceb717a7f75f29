/*
 * Checks the packed DOS times field by field, the limit above which a source counts as large, and
 * whole archives written to disk and read back. The time and archive tests repeat under two time
 * zones, so a use of local time would show as a wrong date or hour. write_archive drives the
 * writer through its full call order, and its result is read both by the Python helper and by
 * ZipArchive.
 */
#include "zip/zip_writer.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "testing/environment.hpp"
#include "testing/temp_folder.hpp"
#include "zip/zip_reader.hpp"
#include "zip/zip_test_support.hpp"

namespace vontrel::zip {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using vontrel::testing::TempFolder;
using vontrel::testing::TimeZoneGuard;

// The stored times are UTC whatever the machine's zone; a shop in Malaysia
// runs eight hours ahead of it.
constexpr const char* zones[] = {"UTC", "Asia/Kuala_Lumpur"};

TEST(DosDateTime, UtcFieldsAndRange) {
  struct Case {
    sys_seconds when;
    std::uint16_t date, time;
  };
  const Case cases[] = {
      {sys_days{2026y / December / 14} + 10h + 20min + 31s, static_cast<std::uint16_t>((46 << 9) | (12 << 5) | 14),
       static_cast<std::uint16_t>((10 << 11) | (20 << 5) | 15)},
      // Late evening in UTC is already the next day in Kuala Lumpur.
      {sys_days{2025y / March / 31} + 23h + 59min + 58s, static_cast<std::uint16_t>((45 << 9) | (3 << 5) | 31),
       static_cast<std::uint16_t>((23 << 11) | (59 << 5) | 29)},
      {sys_days{1980y / January / 1}, 0x21, 0},
      {sys_days{1979y / December / 31} + 23h + 59min + 59s, 0x21, 0},  // before the MS-DOS range
      {sys_days{2108y / January / 1}, 0x21, 0},                        // after it
  };
  for (const char* zone : zones) {
    TimeZoneGuard time_zone(zone);
    // The expected values are packed by hand: 2026 is 46 years after 1980, and 31 seconds are
    // stored as 15. Times outside the range expect the default date 0x21 and time 0.
    for (const auto& c : cases) {
      const DosDateTime got = dos_date_time_utc(c.when);
      EXPECT_EQ(got.date, c.date) << zone << " " << c.when.time_since_epoch().count();
      EXPECT_EQ(got.time, c.time) << zone << " " << c.when.time_since_epoch().count();
    }
  }
}

TEST(ZipWriter, Zip64MarkingStartsAboveTwoGibMinusOne) {
  EXPECT_FALSE(zip_entry_is_large(2147483647));
  EXPECT_TRUE(zip_entry_is_large(2147483648));
}

// The span borrows the string's bytes, so the string must outlive its use. A temporary passed
// straight into a write call lives long enough.
std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// Writes the entries (name, content, large) with one time for all.
void write_archive(const fs::path& path, const std::vector<std::tuple<std::string, std::string, bool>>& entries,
                   sys_seconds when) {
  // A failed ASSERT returns from this helper alone; the calling test carries on and checks
  // whatever was written.
  auto file = platform::create_new_file(path);
  ASSERT_TRUE(file) << file.error().message;
  ZipWriter writer(std::move(*file));
  for (const auto& [name, content, large] : entries) {
    ASSERT_TRUE(writer.start_entry(name, large, dos_date_time_utc(when)));
    // In pieces, as the backup streams a file.
    for (std::size_t at = 0; at < content.size(); at += 70000)
      ASSERT_TRUE(writer.write(bytes_of(content.substr(at, 70000))));
    // Empty content skips the loop above, so finish_entry alone must produce a valid empty deflate
    // stream.
    ASSERT_TRUE(writer.finish_entry());
  }
  ASSERT_TRUE(writer.finish());
  ASSERT_TRUE(writer.sync_and_close());
}

TEST(ZipWriter, ArchivesReadBackHereAndByOtherToolsWithUtcTimes) {
  std::string big;
  // The multiplier scatters the row numbers: 0, 7919, 5831 and so on. They repeat after 10007
  // rows, about 89 KB, which is beyond deflate's 32 KiB window.
  for (int i = 0; big.size() < 300000; ++i) big += "row " + std::to_string(i * 7919 % 10007) + "\n";
  const sys_seconds when = sys_days{2025y / March / 31} + 23h + 59min + 58s;
  for (const char* zone : zones) {
    SCOPED_TRACE(zone);
    TimeZoneGuard time_zone(zone);
    TempFolder folder;
    const fs::path path = folder / "backup.zip";
    // The second entry is marked large though it is empty, which exercises the ZIP64 size fields
    // without gigabytes of data.
    write_archive(path, {{"vontrel-0001.sqlite", big, false}, {"vontrel-0001-images.sqlite", "", true}}, when);
    // The even second 58 survives the two-second resolution. In Kuala Lumpur's local time this
    // moment would read 1 April 07:59:58.
    EXPECT_EQ(ziptest::python_entry_times(path),
              "vontrel-0001.sqlite 2025 3 31 23 59 58\nvontrel-0001-images.sqlite 2025 3 31 23 59 58\nok\n");
    auto archive = ZipArchive::open_file(*platform::open_for_reading(path));
    ASSERT_TRUE(archive) << archive.error().message;
    ASSERT_EQ(archive->size(), 2u);
    EXPECT_EQ(ziptest::read_entry(*archive, "vontrel-0001.sqlite"), big);
    EXPECT_EQ(ziptest::read_entry(*archive, "vontrel-0001-images.sqlite"), "");
  }
}

}  // namespace
}  // namespace vontrel::zip
