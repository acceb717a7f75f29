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

// One archive open for reading. Not safe to share between threads; entry
// readers it opened must be dropped before it.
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

  // The number of entries in the central directory.
  std::size_t size() const;
  // The stored name, byte for byte (not checked as UTF-8 nor as a safe
  // path: the caller judges it before using it as one); the empty text for
  // an index past the end.
  std::string name(std::size_t index) const;
  // Exact, case-sensitive match of the whole stored name; the Err is the
  // reader's not-found text.
  Result<std::size_t> locate(std::string_view name) const;
  // The expanded size the directory claims for an entry. Untrusted: the
  // reader checks it against the data, and callers bound what they expand.
  Result<std::uint64_t> expanded_size(std::size_t index) const;
  // A reader of the entry's expanded bytes; it borrows the archive, which
  // must outlive it. An unknown method or an encrypted entry is an error.
  Result<ZipEntryReader> open_entry(std::size_t index);

 private:
  explicit ZipArchive(::zip* archive) : archive_(archive) {}
  ::zip* archive_ = nullptr;
};

// Sequential reading of one entry; no seeking. Same thread rule as its
// archive.
class ZipEntryReader {
 public:
  ZipEntryReader(ZipEntryReader&& other) noexcept;
  ZipEntryReader& operator=(ZipEntryReader&& other) noexcept;
  ~ZipEntryReader();

  // Reads up to out.size() expanded bytes and answers how many; 0 only at
  // the entry's end. A damaged entry, a wrong CRC or size is an error, found
  // at the latest by the read that reaches the end; after an error the
  // reader takes no further reads.
  Result<std::size_t> read(std::span<std::uint8_t> out);

 private:
  friend class ZipArchive;
  struct Decoder;
  ZipEntryReader(::zip_file* file, std::unique_ptr<Decoder> decoder);
  ::zip_file* file_ = nullptr;
  std::unique_ptr<Decoder> decoder_;
};

}  // namespace vontrel::zip
