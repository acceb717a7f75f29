#include "platform/core/whole_file.hpp"

#include <gtest/gtest.h>

#include <string>

#include "platform/core/files.hpp"
#include "shared/hex_digits.hpp"
#include "testing/files.hpp"
#include "testing/temp_folder.hpp"

namespace vontrel::platform {
namespace {

using vontrel::testing::TempFolder;
using vontrel::testing::write_text;

// Bytes 0..250 over and over: no two blocks of the reader look alike.
std::string patterned(std::size_t size) {
  std::string text(size, '\0');
  for (std::size_t n = 0; n < size; ++n) text[n] = static_cast<char>(n % 251);
  return text;
}

TEST(ReadWholeFile, TakesAFileUpToTheLimitAndRefusesOneByteMore) {
  TempFolder folder;
  struct Case {
    std::size_t size;
    std::size_t limit;
  };
  // Small files, and files past the reader's 16 KiB block.
  const Case cases[] = {{0, 0}, {0, 10},          {9, 10},          {10, 10},         {11, 10},
                        {1, 0}, {40'000, 40'000}, {40'001, 40'000}, {200'000, 40'000}};
  for (const auto& c : cases) {
    const auto file = folder / "file";
    const std::string text = patterned(c.size);
    write_text(file, text);
    auto read = read_whole_file(file, c.limit);
    auto bytes = read_whole_file_bytes(file, c.limit);
    if (c.size <= c.limit) {
      ASSERT_TRUE(read) << c.size << " of " << c.limit << ": " << read.error().message;
      EXPECT_EQ(*read, text) << c.size;
      ASSERT_TRUE(bytes) << c.size << " of " << c.limit << ": " << bytes.error().message;
      EXPECT_EQ(std::string(bytes->begin(), bytes->end()), text) << c.size;
    } else {
      const std::string larger = file.string() + " is larger than " + std::to_string(c.limit) + " bytes";
      ASSERT_FALSE(read) << c.size << " of " << c.limit;
      EXPECT_EQ(read.error().message, larger);
      ASSERT_FALSE(bytes) << c.size << " of " << c.limit;
      EXPECT_EQ(bytes.error().message, larger);
    }
  }
}

TEST(ReadWholeFile, AMissingFileOrAFolderIsTheSystemsError) {
  TempFolder folder;
  auto missing = read_whole_file(folder / "absent", 100);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "No such file or directory");
  auto a_folder = read_whole_file(folder.path(), 100);
  ASSERT_FALSE(a_folder);
  EXPECT_EQ(a_folder.error().message, "Is a directory");
}

TEST(FileSha256, HashesFromThePositionToTheEnd) {
  TempFolder folder;
  // Larger than several 64 KiB blocks, not a multiple of one.
  write_text(folder / "file", patterned(200'000));
  auto file = open_for_reading(folder / "file");
  ASSERT_TRUE(file);
  auto whole = file_sha256(file->get());
  ASSERT_TRUE(whole) << whole.error().message;
  EXPECT_EQ(shared::hex_lower(*whole), "e24bc62381f1224fbbb74688663f8f9743b9680b193edd666835e97b06e730eb");

  ASSERT_TRUE(rewind_file(file->get()));
  std::uint8_t first = 0;
  ASSERT_EQ(read_some(file->get(), std::span(&first, 1), true).value_or(0), 1u);
  auto rest = file_sha256(file->get());
  ASSERT_TRUE(rest);
  EXPECT_EQ(shared::hex_lower(*rest), "a76e55a7f77507effa696d5ccad3a268a41bb1b47bbcd70dd8f14417be4f04cb");

  auto at_end = file_sha256(file->get());
  ASSERT_TRUE(at_end);
  EXPECT_EQ(shared::hex_lower(*at_end), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(FileSha256, AFailedReadIsTheError) {
  TempFolder folder;
  auto opened = open_for_reading(folder.path());
  ASSERT_TRUE(opened);
  auto digest = file_sha256(opened->get());
  ASSERT_FALSE(digest);
  EXPECT_EQ(digest.error().message, "Is a directory");
}

}  // namespace
}  // namespace vontrel::platform
