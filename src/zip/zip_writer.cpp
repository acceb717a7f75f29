/*
 * Builds a ZIP archive front to back, compressing with zlib and going back only to fill in what a
 * local header could not know in advance. Appended bytes pass through emit, which advances
 * offset_, and that count supplies the header and directory positions recorded later. start_entry
 * adds an Entry, write and finish_entry push data through deflate_step, which adds to the last
 * Entry's compressed size, and finish_entry patches the header through write_at. finish turns the
 * collected entries into the central directory, so it must come after the last finish_entry.
 */
#include "zip/zip_writer.hpp"

#include <zlib.h>

#include <algorithm>
#include <ctime>

#include <fmt/format.h>

namespace vontrel::zip {

namespace {

constexpr std::uint32_t local_header_signature = 0x04034b50;
constexpr std::uint32_t central_header_signature = 0x02014b50;
constexpr std::uint32_t end_signature = 0x06054b50;
constexpr std::uint32_t zip64_end_signature = 0x06064b50;
constexpr std::uint32_t zip64_locator_signature = 0x07064b50;
constexpr std::uint16_t zip64_extra_id = 0x0001;
constexpr std::uint16_t method_deflate = 8;
constexpr std::uint16_t version_deflate = 20;
constexpr std::uint16_t version_zip64 = 45;
constexpr std::uint16_t made_by_unix = 3 << 8;
// Both the limit of a 32-bit field and the marker that sends a reader to the ZIP64 value, so a
// real value equal to it must go to ZIP64 as well. The comparisons against it therefore use >=.
constexpr std::uint32_t max32 = 0xffffffffu;
constexpr std::size_t out_block = 64 * 1024;

// Collects record fields in little-endian order, as ZIP stores them: u32(0x04034b50) appends 50 4b
// 03 04. Each integer method keeps just the low bits of its width, so callers check or choose the
// range first.
class Bytes {
 public:
  void u16(std::uint32_t v) {
    data.push_back(static_cast<std::uint8_t>(v));
    data.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  void u32(std::uint32_t v) {
    u16(v & 0xffff);
    u16(v >> 16);
  }
  void u64(std::uint64_t v) {
    u32(static_cast<std::uint32_t>(v));
    u32(static_cast<std::uint32_t>(v >> 32));
  }
  void text(std::string_view s) { data.insert(data.end(), s.begin(), s.end()); }
  std::vector<std::uint8_t> data;
};

}  // namespace

DosDateTime dos_date_time_utc(std::chrono::system_clock::time_point when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  if (gmtime_r(&seconds, &tm) == nullptr) return {};
  const int year = tm.tm_year + 1900;
  // The year has seven bits counted from 1980, so 1980 + 127 = 2107 is the last that fits. The
  // default result's date 0x21 is year 0, month 1, day 1 in the same packing.
  if (year < 1980 || year > 2107) return {};
  DosDateTime out;
  // tm_mon counts from 0 and the DOS month from 1. 2025-03-31 packs as 45 << 9 | 3 << 5 | 31 =
  // 0x5a7f.
  out.date = static_cast<std::uint16_t>(((year - 1980) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
  // Seconds have five bits and are stored halved, so an odd second is rounded down: 31 becomes 15
  // and reads back as 30.
  out.time = static_cast<std::uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
  return out;
}

// Defined here so that the header needs no zlib. active is true only between a successful
// deflateInit2 and its deflateEnd, which lets the destructor release the state of an entry
// abandoned halfway without ending a stream twice.
struct ZipWriter::Deflater {
  z_stream stream{};
  bool active = false;
  ~Deflater() {
    if (active) deflateEnd(&stream);
  }
};

ZipWriter::ZipWriter(platform::UniqueFd file) : file_(std::move(file)), deflater_(std::make_unique<Deflater>()) {
  out_buffer_.resize(out_block);
}

ZipWriter::ZipWriter() : in_memory_(true), deflater_(std::make_unique<Deflater>()) { out_buffer_.resize(out_block); }

// Defaulted here, where Deflater is a complete type, because the unique_ptr must be able to delete
// it.
ZipWriter::~ZipWriter() = default;

Result<void> ZipWriter::emit(std::span<const std::uint8_t> bytes) {
  if (in_memory_) {
    memory_.insert(memory_.end(), bytes.begin(), bytes.end());
  } else if (auto done = platform::write_all(file_.get(), bytes); !done) {
    return done;
  }
  // Advanced only after the whole write succeeded; header offsets and the directory offset are
  // read from this count.
  offset_ += bytes.size();
  return {};
}

Result<void> ZipWriter::write_at(std::span<const std::uint8_t> bytes, std::uint64_t at) {
  if (in_memory_) {
    // Overwrites bytes already emitted and never grows memory_, so the range must lie within what
    // was written. offset_ stays as it is, since nothing is appended.
    std::copy(bytes.begin(), bytes.end(), memory_.begin() + static_cast<std::ptrdiff_t>(at));
    return {};
  }
  return platform::write_all_at(file_.get(), bytes, at);
}

Result<void> ZipWriter::start_entry(std::string_view name, bool large, DosDateTime modified) {
  if (!in_memory_ && !file_.valid()) return fail("The archive file is closed");
  if (entry_open_) return fail("A ZIP entry is still open");
  Entry entry;
  entry.name = std::string(name);
  entry.large = large;
  entry.modified = modified;
  entry.header_offset = offset_;

  Bytes header;
  header.u32(local_header_signature);
  header.u16(large ? version_zip64 : version_deflate);
  header.u16(0);  // flags: sizes are written into this header afterwards
  header.u16(method_deflate);
  header.u16(modified.time);
  header.u16(modified.date);
  header.u32(0);  // crc, filled in later
  // A large entry keeps these two markers for good; its real sizes go into the extra field below,
  // reserved as zeros. A small entry gets its sizes patched in here.
  header.u32(large ? max32 : 0);
  header.u32(large ? max32 : 0);
  header.u16(static_cast<std::uint32_t>(entry.name.size()));
  // The ZIP64 extra field takes 20 bytes: two for the id, two for the length, and 16 for two
  // 64-bit sizes.
  header.u16(large ? 20 : 0);
  header.text(entry.name);
  if (large) {
    header.u16(zip64_extra_id);
    header.u16(16);
    header.u64(0);
    header.u64(0);
  }
  if (auto done = emit(header.data); !done) return done;

  if (deflater_->active) {
    deflateEnd(&deflater_->stream);
    deflater_->active = false;
  }
  deflater_->stream = z_stream{};
  // Negative window bits select raw deflate without zlib's own header and checksum, which is the
  // form ZIP entries hold.
  if (deflateInit2(&deflater_->stream, backup_deflate_level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return fail("Failed to start the deflate stream");
  deflater_->active = true;
  // Recorded only once the header is out and the stream is ready, so a failed start leaves no
  // entry for the directory.
  entries_.push_back(std::move(entry));
  entry_open_ = true;
  return {};
}

// Feeds input to zlib and emits the output one buffer at a time until zlib has nothing more to
// give. The const_cast is there for zlib's non-const next_in; deflate does not modify its input.
Result<void> ZipWriter::deflate_step(std::span<const std::uint8_t> input, int flush) {
  z_stream& z = deflater_->stream;
  z.next_in = const_cast<Bytef*>(input.data());
  z.avail_in = static_cast<uInt>(input.size());
  for (;;) {
    z.next_out = out_buffer_.data();
    z.avail_out = static_cast<uInt>(out_buffer_.size());
    const int rc = deflate(&z, flush);
    // Z_BUF_ERROR is not a failure here: it means no progress was possible, as when the previous
    // round filled the buffer exactly and nothing was left. The checks below then end the loop.
    if (rc == Z_STREAM_ERROR) return fail("Deflate stream error");
    const std::size_t produced = out_buffer_.size() - z.avail_out;
    if (produced > 0) {
      if (auto done = emit(std::span(out_buffer_.data(), produced)); !done) return done;
      entries_.back().compressed += produced;
    }
    if (flush == Z_FINISH) {
      if (rc == Z_STREAM_END) return {};
    } else if (z.avail_in == 0 && z.avail_out != 0) {
      return {};
    }
  }
}

Result<void> ZipWriter::write(std::span<const std::uint8_t> data) {
  if (!entry_open_) return fail("No ZIP entry is open");
  // zlib takes at most uInt bytes per call.
  constexpr std::size_t chunk = 1u << 30;
  while (!data.empty()) {
    auto part = data.first(std::min(chunk, data.size()));
    Entry& entry = entries_.back();
    // The CRC covers the uncompressed bytes and continues from the previous piece; the initial 0
    // is crc32's starting value.
    entry.crc = static_cast<std::uint32_t>(crc32(entry.crc, part.data(), static_cast<uInt>(part.size())));
    entry.uncompressed += part.size();
    if (auto done = deflate_step(part, Z_NO_FLUSH); !done) return done;
    data = data.subspan(part.size());
  }
  return {};
}

Result<void> ZipWriter::finish_entry() {
  if (!entry_open_) return fail("No ZIP entry is open");
  // Finishing can still produce output, so the compressed size is final only after this step, and
  // the size check and patch must follow it.
  if (auto done = deflate_step({}, Z_FINISH); !done) return done;
  deflateEnd(&deflater_->stream);
  deflater_->active = false;
  entry_open_ = false;

  const Entry& entry = entries_.back();
  if (!entry.large && (entry.compressed >= max32 || entry.uncompressed >= max32))
    return fail(fmt::format("ZIP entry {} is too large for a non-ZIP64 entry", entry.name));
  Bytes patch;
  patch.u32(entry.crc);
  if (!entry.large) {
    patch.u32(static_cast<std::uint32_t>(entry.compressed));
    patch.u32(static_cast<std::uint32_t>(entry.uncompressed));
  }
  // The CRC lies 14 bytes into the local header, after the 4-byte signature and five 2-byte
  // fields. The two 32-bit sizes follow it directly, so a small entry needs one 12-byte patch and
  // a large one just the 4 CRC bytes.
  if (auto done = write_at(patch.data, entry.header_offset + 14); !done) return done;
  if (entry.large) {
    Bytes sizes;
    sizes.u64(entry.uncompressed);
    sizes.u64(entry.compressed);
    // Skips the 30 fixed header bytes, the name, and the extra field's id and length. With a
    // 10-byte name the sizes start at header_offset + 44, uncompressed first.
    if (auto done = write_at(sizes.data, entry.header_offset + 30 + entry.name.size() + 4); !done) return done;
  }
  return {};
}

std::vector<std::uint8_t> ZipWriter::central_directory() const {
  Bytes directory;
  for (const Entry& entry : entries_) {
    const bool offset_overflows = entry.header_offset >= max32;
    const bool zip64 = entry.large || offset_overflows;
    Bytes extra;
    if (zip64) {
      extra.u16(zip64_extra_id);
      // The extra field holds just the values whose 32-bit fields carry the marker, in fixed
      // order: sizes, then offset. A small entry starting beyond 4 GiB thus has 8 bytes with the
      // offset alone, and a large one there has 24.
      extra.u16((entry.large ? 16 : 0) + (offset_overflows ? 8 : 0));
      if (entry.large) {
        extra.u64(entry.uncompressed);
        extra.u64(entry.compressed);
      }
      if (offset_overflows) extra.u64(entry.header_offset);
    }
    const std::uint16_t version = zip64 ? version_zip64 : version_deflate;
    directory.u32(central_header_signature);
    directory.u16(made_by_unix | version);
    directory.u16(version);
    directory.u16(0);
    directory.u16(method_deflate);
    directory.u16(entry.modified.time);
    directory.u16(entry.modified.date);
    directory.u32(entry.crc);
    directory.u32(entry.large ? max32 : static_cast<std::uint32_t>(entry.compressed));
    directory.u32(entry.large ? max32 : static_cast<std::uint32_t>(entry.uncompressed));
    directory.u16(static_cast<std::uint32_t>(entry.name.size()));
    directory.u16(static_cast<std::uint32_t>(extra.data.size()));
    directory.u16(0);  // comment
    directory.u16(0);  // disk
    directory.u16(0);  // internal attributes
    // The Unix mode sits in the upper half of the external attributes: a regular file with
    // permissions 0644. made_by_unix tells readers to take it that way.
    directory.u32(0100644u << 16);
    directory.u32(offset_overflows ? max32 : static_cast<std::uint32_t>(entry.header_offset));
    directory.text(entry.name);
    directory.data.insert(directory.data.end(), extra.data.begin(), extra.data.end());
  }
  return std::move(directory.data);
}

std::vector<std::uint8_t> ZipWriter::directory_end(std::uint64_t offset, std::uint64_t size) const {
  const std::uint64_t count = entries_.size();
  const bool zip64_end = count >= 0xffff || size >= max32 || offset >= max32;
  Bytes end;
  if (zip64_end) {
    // The directory has been emitted by now, so offset_ is where this record will start; the
    // locator below points back to it.
    const std::uint64_t zip64_end_offset = offset_;
    end.u32(zip64_end_signature);
    // The record's length without its signature and this field: 2 + 2 + 4 + 4 + 4 * 8 = 44.
    end.u64(44);
    end.u16(made_by_unix | version_zip64);
    end.u16(version_zip64);
    end.u32(0);
    end.u32(0);
    end.u64(count);
    end.u64(count);
    end.u64(size);
    end.u64(offset);
    end.u32(zip64_locator_signature);
    end.u32(0);
    end.u64(zip64_end_offset);
    end.u32(1);
  }
  end.u32(end_signature);
  end.u16(0);
  end.u16(0);
  end.u16(count >= 0xffff ? 0xffff : static_cast<std::uint32_t>(count));
  end.u16(count >= 0xffff ? 0xffff : static_cast<std::uint32_t>(count));
  end.u32(size >= max32 ? max32 : static_cast<std::uint32_t>(size));
  end.u32(offset >= max32 ? max32 : static_cast<std::uint32_t>(offset));
  end.u16(0);  // no archive comment
  return std::move(end.data);
}

Result<void> ZipWriter::finish() {
  if (entry_open_) return fail("A ZIP entry is still open");
  const std::uint64_t directory_offset = offset_;
  const std::vector<std::uint8_t> directory = central_directory();
  if (auto done = emit(directory); !done) return done;
  // directory_end reads offset_, so it must run after the directory was emitted. With no entries
  // the directory is empty and the archive is the 22-byte end record alone.
  return emit(directory_end(directory_offset, directory.size()));
}

Result<void> ZipWriter::sync_and_close() {
  if (!file_.valid()) return fail("The archive file is closed");
  if (auto done = platform::sync_file(file_.get()); !done) {
    file_.reset();
    return done;
  }
  return file_.close();
}

}  // namespace vontrel::zip
