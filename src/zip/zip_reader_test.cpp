/*
 * Checks the reader against archives written by python3's zipfile, so the writer shares no code
 * with it. The tests cover whole contents for four methods, exact name matching, and errors for
 * damaged data and for a file that is no archive. Each builds its files in a temporary folder and
 * mostly reads entries through ziptest::read_entry, which runs locate, open_entry and read to the
 * end.
 */
#include "zip/zip_reader.hpp"

#include <gtest/gtest.h>

#include "testing/files.hpp"
#include "testing/temp_folder.hpp"
#include "zip/zip_test_support.hpp"

namespace vontrel::zip {
namespace {

namespace fs = std::filesystem;
using vontrel::testing::read_text;
using vontrel::testing::TempFolder;
using vontrel::testing::write_text;

// The same seed gives the same text. Every seventh character is pseudo-random and the rest follow
// the position, so position 15 gives 15 % 13 = 2, a 'c'. The text therefore compresses, but not
// down to almost nothing.
std::string content_of(std::size_t size, unsigned seed) {
  std::string text;
  unsigned x = seed;
  for (std::size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    text += static_cast<char>('a' + (i % 7 == 0 ? (x >> 16) % 26 : i % 13));
  }
  return text;
}

TEST(ZipReader, ArchivesOfOtherToolsInEachMethod) {
  const std::string main = content_of(200000, 1);
  const std::string images = content_of(50000, 2);
  for (const std::string method : {"stored", "deflated", "bzip2", "lzma"}) {
    SCOPED_TRACE(method);
    TempFolder folder;
    const fs::path path = folder / (method + ".zip");
    ziptest::python_zip(path, method, {{"vontrel-0001.sqlite", main}, {"vontrel-0001-images.sqlite", images}});
    for (bool from_memory : {false, true}) {
      // Declared before `archive` so that it is destroyed after it: open_memory reads from these
      // bytes for as long as the archive is open.
      const std::string bytes = read_text(path);
      auto archive = from_memory ? ZipArchive::open_memory(
                                       std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()))
                                 : ZipArchive::open_file(*platform::open_for_reading(path));
      ASSERT_TRUE(archive) << archive.error().message;
      ASSERT_EQ(archive->size(), 2u);
      EXPECT_EQ(archive->name(1), "vontrel-0001-images.sqlite");
      EXPECT_EQ(*archive->expanded_size(0), main.size());
      EXPECT_EQ(ziptest::read_entry(*archive, "vontrel-0001.sqlite"), main);
      EXPECT_EQ(ziptest::read_entry(*archive, "vontrel-0001-images.sqlite"), images);
    }
  }
}

TEST(ZipReader, NamesMatchExactly) {
  TempFolder folder;
  const fs::path path = folder / "a.zip";
  ziptest::python_zip(path, "deflated", {{"Vontrel-0001.sqlite", "x"}});
  auto archive = ZipArchive::open_file(*platform::open_for_reading(path));
  ASSERT_TRUE(archive);
  // The two names differ only in the case of the first letter.
  EXPECT_FALSE(archive->locate("vontrel-0001.sqlite"));
  EXPECT_TRUE(archive->locate("Vontrel-0001.sqlite"));
}

TEST(ZipReader, DamagedEntriesAndNonArchivesAreErrors) {
  TempFolder folder;
  for (const std::string method : {"deflated", "lzma"}) {
    SCOPED_TRACE(method);
    const fs::path path = folder / (method + ".zip");
    ziptest::python_zip(path, method, {{"vontrel-0001.sqlite", content_of(100000, 3)}});
    std::string bytes = read_text(path);
    // Damage the compressed data in the middle of the entry.
    for (std::size_t i = 0; i < 64; ++i) bytes[bytes.size() / 2 + i] ^= 0x5a;
    write_text(path, bytes);
    auto archive = ZipArchive::open_file(*platform::open_for_reading(path));
    // The directory lies at the end of the file, past the damaged bytes, so opening still succeeds
    // and the error has to come from reading the entry.
    ASSERT_TRUE(archive) << archive.error().message;
    EXPECT_FALSE(ziptest::read_entry(*archive, "vontrel-0001.sqlite"));
  }
  // Plain text has no end-of-directory record, so here the open itself must fail.
  write_text(folder / "text.zip", "this is no archive at all");
  EXPECT_FALSE(ZipArchive::open_file(*platform::open_for_reading(folder / "text.zip")));
}

}  // namespace
}  // namespace vontrel::zip
