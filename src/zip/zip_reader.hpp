#pragma once
// Reading ZIP archives (backups made here, by hand or by other tools).
// The archive's structure and the deflate, bzip2 and stored methods come
// from libzip; entries packed with LZMA, xz or zstd, which this libzip build
// cannot expand, are expanded here from their raw data and checked against
// their CRC-32 and size.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/files.hpp"
#include "shared/error.hpp"

struct zip;
struct zip_file;

namespace vontrel::zip {

class ZipEntryReader;

// The reader's text for an entry that expands past the bound its caller
// sets: archives from outside may inflate to many times their size.
std::string expansion_limit_text(std::string_view entry_name, std::uint64_t limit);

class ZipArchive {
 public:
  ZipArchive(ZipArchive&& other) noexcept;
  ZipArchive& operator=(ZipArchive&& other) noexcept;
  ZipArchive(const ZipArchive&) = delete;
  ZipArchive& operator=(const ZipArchive&) = delete;
  ~ZipArchive();

  // The data must outlive the archive. The error is the reader's own text.
  static Result<ZipArchive> open_memory(std::span<const std::uint8_t> data);
  // Takes the file over (closed with the archive, also on failure).
  static Result<ZipArchive> open_file(platform::UniqueFd file);

  std::size_t size() const;
  // The stored name, byte for byte.
  std::string name(std::size_t index) const;
  // Exact, case-sensitive match of the whole stored name; the Err is the
  // reader's not-found text.
  Result<std::size_t> locate(std::string_view name) const;
  // Sizes the directory gives for an entry.
  Result<std::uint64_t> expanded_size(std::size_t index) const;
  Result<ZipEntryReader> open_entry(std::size_t index);

 private:
  explicit ZipArchive(::zip* archive) : archive_(archive) {}
  ::zip* archive_ = nullptr;
};

class ZipEntryReader {
 public:
  ZipEntryReader(ZipEntryReader&& other) noexcept;
  ZipEntryReader& operator=(ZipEntryReader&& other) noexcept;
  ~ZipEntryReader();

  // Reads expanded bytes; 0 at the entry's end. A damaged entry, a wrong
  // CRC or size is an error.
  Result<std::size_t> read(std::span<std::uint8_t> out);

 private:
  friend class ZipArchive;
  struct Decoder;
  ZipEntryReader(::zip_file* file, std::unique_ptr<Decoder> decoder);
  ::zip_file* file_ = nullptr;
  std::unique_ptr<Decoder> decoder_;
};

}  // namespace vontrel::zip
