/*
 * Gives libzip archives and entries single owners and turns library errors into text. open_entry
 * picks one of two paths: libzip expands the entry itself, or it hands over the packed bytes and a
 * Decoder expands them with liblzma or zstd. On the second path read has expand refill the raw
 * block and run the decoder until bytes come out, then passes them to account, which keeps a
 * running size and CRC-32. Those are compared with the directory when the entry ends, so earlier
 * reads have handed out bytes before the whole entry is verified.
 */
#include "zip/zip_reader.hpp"

#include <lzma.h>
#include <zip.h>
#include <zlib.h>
#include <zstd.h>

#include <array>
#include <cstring>

#include <fmt/format.h>

namespace vontrel::zip {

namespace {

constexpr std::int32_t method_lzma = 14;
constexpr std::int32_t method_zstd = 93;
constexpr std::int32_t method_xz = 95;
constexpr std::size_t raw_block = 64 * 1024;

std::string error_text(zip_error_t* error) { return zip_error_strerror(error); }

std::string code_text(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  // Copied out before zip_error_fini, which releases the text that zip_error_strerror hands back.
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

std::string archive_error(::zip* archive) { return error_text(zip_get_error(archive)); }

}  // namespace

// Expands the raw data of an entry whose method libzip cannot expand.
struct ZipEntryReader::Decoder {
  std::int32_t method = 0;
  std::uint64_t expected_size = 0;
  std::uint32_t expected_crc = 0;
  std::uint32_t crc = 0;
  std::uint64_t produced = 0;
  // Set once zip_fread gives 0 raw bytes. It is separate from `finished` because a decoder can
  // still hold output after its input is used up.
  bool input_done = false;
  bool finished = false;
  std::vector<std::uint8_t> input = std::vector<std::uint8_t>(raw_block);
  // The raw bytes from input_pos up to input_len are still to be decoded. The header parser and
  // the decoder share them, so each goes on where the last one stopped.
  std::size_t input_pos = 0;
  std::size_t input_len = 0;
  lzma_stream lzma = LZMA_STREAM_INIT;
  // Tells the destructor that `lzma` holds a started decoder to end, so it is set only after a
  // start succeeds.
  bool lzma_active = false;
  bool lzma_header_read = false;
  ZSTD_DStream* zstd = nullptr;

  ~Decoder() {
    if (lzma_active) lzma_end(&lzma);
    if (zstd != nullptr) ZSTD_freeDStream(zstd);
  }

  // What one pass of a decoder gave.
  struct Step {
    std::size_t written = 0;
    bool stream_end = false;
  };

  // Reads the next block of raw data once the last one is used up.
  Result<void> fill_input(::zip_file* file);
  // An LZMA entry opens with its own header, which sets up the decoder.
  Result<void> lzma_start(::zip_file* file);
  // Expands into `out` until some bytes come out or the stream ends.
  Result<Step> expand(::zip_file* file, std::span<std::uint8_t> out);
  Result<Step> zstd_step(::zip_file* file, std::span<std::uint8_t> room);
  Result<Step> lzma_step(std::span<std::uint8_t> room);
  // Counts the expanded bytes into the size and CRC-32, and checks both
  // against the directory's once the entry has ended.
  Result<std::size_t> account(std::span<const std::uint8_t> bytes, bool stream_end);
};

ZipArchive::ZipArchive(ZipArchive&& other) noexcept : archive_(other.archive_) { other.archive_ = nullptr; }

ZipArchive& ZipArchive::operator=(ZipArchive&& other) noexcept {
  // Without this test a self-assignment would discard the very handle it is about to keep.
  if (this != &other) {
    if (archive_ != nullptr) zip_discard(archive_);
    archive_ = other.archive_;
    other.archive_ = nullptr;
  }
  return *this;
}

ZipArchive::~ZipArchive() {
  if (archive_ != nullptr) zip_discard(archive_);
}

Result<ZipArchive> ZipArchive::open_memory(std::span<const std::uint8_t> data) {
  zip_error_t error;
  zip_error_init(&error);
  // The 0 tells libzip not to free the data, which stays the caller's.
  zip_source_t* source = zip_source_buffer_create(data.data(), data.size(), 0, &error);
  if (source == nullptr) {
    std::string text = error_text(&error);
    zip_error_fini(&error);
    return fail(text);
  }
  ::zip* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (archive == nullptr) {
    // zip_open_from_source takes the source over only when it succeeds, so a failed open has to
    // free it here.
    zip_source_free(source);
    std::string text = error_text(&error);
    zip_error_fini(&error);
    return fail(text);
  }
  zip_error_fini(&error);
  return ZipArchive(archive);
}

Result<ZipArchive> ZipArchive::open_file(platform::UniqueFd file) {
  int code = 0;
  ::zip* archive = zip_fdopen(file.get(), ZIP_RDONLY, &code);
  if (archive == nullptr) return fail(code_text(code));  // `file` closes the descriptor
  file.release();                                        // now the archive's
  return ZipArchive(archive);
}

std::string expansion_limit_text(std::string_view entry_name, std::uint64_t limit) {
  return fmt::format("ZIP entry {} expands past {} bytes", entry_name, limit);
}

std::size_t ZipArchive::size() const {
  // libzip answers -1 for a null archive, as a moved-from object holds, and that counts as empty.
  const zip_int64_t count = zip_get_num_entries(archive_, 0);
  return count < 0 ? 0 : static_cast<std::size_t>(count);
}

std::string ZipArchive::name(std::size_t index) const {
  const char* text = zip_get_name(archive_, index, ZIP_FL_ENC_RAW);
  return text == nullptr ? std::string() : std::string(text);
}

Result<std::size_t> ZipArchive::locate(std::string_view wanted) const {
  // zip_name_locate compares names as C strings; the exact comparison here
  // also keeps a stored name with an embedded NUL from matching.
  const std::size_t count = size();
  // Goes in index order, so the first of several entries with the same name wins.
  for (std::size_t i = 0; i < count; ++i) {
    zip_uint32_t length = 0;
    const char* raw = zip_get_name(archive_, i, ZIP_FL_ENC_RAW);
    if (raw == nullptr) continue;
    length = static_cast<zip_uint32_t>(std::strlen(raw));
    if (std::string_view(raw, length) == wanted) return i;
  }
  return fail(code_text(ZIP_ER_NOENT));
}

Result<std::uint64_t> ZipArchive::expanded_size(std::size_t index) const {
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(archive_, index, 0, &stat) != 0) return fail(archive_error(archive_));
  if ((stat.valid & ZIP_STAT_SIZE) == 0) return fail(code_text(ZIP_ER_INCONS));
  return static_cast<std::uint64_t>(stat.size);
}

Result<ZipEntryReader> ZipArchive::open_entry(std::size_t index) {
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(archive_, index, 0, &stat) != 0) return fail(archive_error(archive_));
  const std::int32_t method = (stat.valid & ZIP_STAT_COMP_METHOD) != 0 ? stat.comp_method : 0;
  // The 0 asks libzip about expanding, not compressing. A libzip that can expand the method keeps
  // the entry, and the decoders here step in only where it cannot.
  const bool own_decoder = (method == method_lzma || method == method_xz || method == method_zstd) &&
                           zip_compression_method_supported(method, 0) == 0;
  if (!own_decoder) {
    zip_file_t* file = zip_fopen_index(archive_, index, 0);
    if (file == nullptr) return fail(archive_error(archive_));
    return ZipEntryReader(file, nullptr);
  }
  if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && stat.encryption_method != ZIP_EM_NONE)
    return fail(code_text(ZIP_ER_ENCRNOTSUPP));
  // From here on an early return also ends whichever library stream was started, through the
  // Decoder's destructor.
  auto decoder = std::make_unique<ZipEntryReader::Decoder>();
  decoder->method = method;
  decoder->expected_size = stat.size;
  decoder->expected_crc = stat.crc;
  // The xz and zstd decoders need nothing from the entry to start. LZMA needs the properties
  // stored ahead of its data, so it waits for the first read.
  if (method == method_xz) {
    if (lzma_stream_decoder(&decoder->lzma, UINT64_MAX, 0) != LZMA_OK) return fail("Failed to start xz decoder");
    decoder->lzma_active = true;
  } else if (method == method_zstd) {
    decoder->zstd = ZSTD_createDStream();
    if (decoder->zstd == nullptr || ZSTD_isError(ZSTD_initDStream(decoder->zstd)))
      return fail("Failed to start zstd decoder");
  }
  // ZIP_FL_COMPRESSED makes zip_fread deliver the bytes as packed, which is what fill_input must
  // feed the decoder.
  zip_file_t* file = zip_fopen_index(archive_, index, ZIP_FL_COMPRESSED);
  if (file == nullptr) return fail(archive_error(archive_));
  return ZipEntryReader(file, std::move(decoder));
}

ZipEntryReader::ZipEntryReader(::zip_file* file, std::unique_ptr<Decoder> decoder)
    : file_(file), decoder_(std::move(decoder)) {}

ZipEntryReader::ZipEntryReader(ZipEntryReader&& other) noexcept
    : file_(other.file_), decoder_(std::move(other.decoder_)) {
  // A null file_ marks a moved-from reader: read reports it as closed and the destructor skips
  // zip_fclose.
  other.file_ = nullptr;
}

ZipEntryReader& ZipEntryReader::operator=(ZipEntryReader&& other) noexcept {
  if (this != &other) {
    if (file_ != nullptr) zip_fclose(file_);
    file_ = other.file_;
    decoder_ = std::move(other.decoder_);
    other.file_ = nullptr;
  }
  return *this;
}

ZipEntryReader::~ZipEntryReader() {
  if (file_ != nullptr) zip_fclose(file_);
}

Result<std::size_t> ZipEntryReader::read(std::span<std::uint8_t> out) {
  if (file_ == nullptr) return fail("The ZIP entry is closed");
  if (!decoder_) {
    const zip_int64_t n = zip_fread(file_, out.data(), out.size());
    if (n < 0) return fail(error_text(zip_file_get_error(file_)));
    return static_cast<std::size_t>(n);
  }
  Decoder& d = *decoder_;
  // An empty `out` also returns here, since expand needs room for at least one byte to get
  // anywhere. That 0 does not mean the entry has ended.
  if (d.finished || out.empty()) return 0;
  if (d.method == method_lzma && !d.lzma_header_read) {
    if (auto started = d.lzma_start(file_); !started) return std::unexpected(started.error());
  }
  auto step = d.expand(file_, out);
  if (!step) return std::unexpected(step.error());
  // The last step may carry no bytes. out.first(0) still has a non-null pointer, which matters
  // because zlib's crc32 restarts at its initial value when given null.
  return d.account(out.first(step->written), step->stream_end);
}

Result<void> ZipEntryReader::Decoder::fill_input(::zip_file* file) {
  // Unread bytes must survive, so the block is replaced only once it is used up. After an empty
  // read both positions are 0 and stay equal, which tells callers that nothing is left.
  if (input_pos < input_len || input_done) return {};
  const zip_int64_t n = zip_fread(file, input.data(), input.size());
  if (n < 0) return fail(error_text(zip_file_get_error(file)));
  input_pos = 0;
  input_len = static_cast<std::size_t>(n);
  if (n == 0) input_done = true;
  return {};
}

Result<void> ZipEntryReader::Decoder::lzma_start(::zip_file* file) {
  // Four bytes of version and properties size, then the properties.
  std::array<std::uint8_t, 4 + 16> header{};  // LZMA1 properties are 5 bytes
  std::size_t got = 0;
  std::size_t want = 4;
  // The first goal is 4 bytes. Size bytes 5 and 0 then give props = 5 and raise `want` to 9. A
  // header split over two raw blocks is joined here, and input_pos ends at the first compressed
  // byte, ready for expand.
  while (got < want) {
    if (auto ok = fill_input(file); !ok) return ok;
    if (input_pos == input_len) return fail("Truncated LZMA entry header");
    const std::size_t take = std::min(want - got, input_len - input_pos);
    std::memcpy(header.data() + got, input.data() + input_pos, take);
    got += take;
    input_pos += take;
    if (got == 4) {
      const std::size_t props = header[2] | (header[3] << 8);
      // The upper bound is the 16 bytes left in `header`, so the copies that follow stay inside
      // the array.
      if (props == 0 || props > header.size() - 4) return fail("Unsupported LZMA properties");
      want = 4 + props;
    }
  }
  lzma_filter filters[2];
  filters[0].id = LZMA_FILTER_LZMA1;
  filters[0].options = nullptr;
  // Marks the end of the filter list for liblzma.
  filters[1].id = LZMA_VLI_UNKNOWN;
  filters[1].options = nullptr;
  if (lzma_properties_decode(&filters[0], nullptr, header.data() + 4, want - 4) != LZMA_OK)
    return fail("Unsupported LZMA properties");
  const lzma_ret started = lzma_raw_decoder(&lzma, filters);
  // lzma_properties_decode allocated the options, and a started decoder no longer needs them.
  // Freeing before the result is checked covers both outcomes.
  free(filters[0].options);
  if (started != LZMA_OK) return fail("Failed to start LZMA decoder");
  lzma_active = true;
  lzma_header_read = true;
  return {};
}

Result<ZipEntryReader::Decoder::Step> ZipEntryReader::Decoder::expand(::zip_file* file, std::span<std::uint8_t> out) {
  Step step;
  // A step may take input and give no output, for example while it reads a stream header. Passing
  // that 0 on would look to the caller like the end of the entry.
  while (step.written == 0 && !step.stream_end) {
    if (auto ok = fill_input(file); !ok) return std::unexpected(ok.error());
    std::span<std::uint8_t> room = out;
    if (method == method_lzma) {
      // LZMA without an end marker stops at the size the directory gives.
      const std::uint64_t left = expected_size - std::min(produced, expected_size);
      // With expected_size 100000 and 98304 bytes produced, 1696 are left, so a 4096-byte `out` is
      // cut to 1696.
      if (left == 0) return Step{0, true};
      room = out.first(static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), left)));
    }
    auto next = method == method_zstd ? zstd_step(file, room) : lzma_step(room);
    if (!next) return next;
    step = *next;
  }
  return step;
}

Result<ZipEntryReader::Decoder::Step> ZipEntryReader::Decoder::zstd_step(::zip_file* file,
                                                                         std::span<std::uint8_t> room) {
  ZSTD_inBuffer in{input.data() + input_pos, input_len - input_pos, 0};
  ZSTD_outBuffer o{room.data(), room.size(), 0};
  const std::size_t rc = ZSTD_decompressStream(zstd, &o, &in);
  if (ZSTD_isError(rc)) return fail(ZSTD_getErrorName(rc));
  input_pos += in.pos;
  Step step{o.pos, false};
  // rc 0 means one frame is complete and flushed, but another may follow it. The entry ends only
  // if the next fill finds no more raw data.
  if (rc == 0 && input_pos == input_len) {
    if (auto ok = fill_input(file); !ok) return std::unexpected(ok.error());
    if (input_done) step.stream_end = true;
  }
  // No output, no input taken and none to come: the frame was cut short. Without this error expand
  // would loop forever.
  if (step.written == 0 && in.pos == 0 && input_done) return fail("Truncated zstd entry");
  return step;
}

Result<ZipEntryReader::Decoder::Step> ZipEntryReader::Decoder::lzma_step(std::span<std::uint8_t> room) {
  const std::size_t available = input_len - input_pos;
  lzma.next_in = input.data() + input_pos;
  lzma.avail_in = available;
  lzma.next_out = room.data();
  lzma.avail_out = room.size();
  // LZMA_FINISH forbids changing the remaining input between calls. That holds because input_done
  // is set only by an empty fill, so avail_in is 0 from then on.
  const lzma_ret rc = lzma_code(&lzma, input_done ? LZMA_FINISH : LZMA_RUN);
  input_pos += available - lzma.avail_in;
  Step step{room.size() - lzma.avail_out, false};
  if (rc == LZMA_STREAM_END) {
    step.stream_end = true;
  } else if (rc == LZMA_BUF_ERROR && input_done) {
    if (step.written == 0) return fail("Truncated compressed entry");
  } else if (rc != LZMA_OK) {
    return fail(rc == LZMA_DATA_ERROR ? "Compressed entry data is damaged" : "Failed to expand compressed entry");
  }
  return step;
}

Result<std::size_t> ZipEntryReader::Decoder::account(std::span<const std::uint8_t> bytes, bool stream_end) {
  produced += bytes.size();
  crc = static_cast<std::uint32_t>(crc32(crc, bytes.data(), static_cast<uInt>(bytes.size())));
  // Checked on each call, so an xz or zstd entry that outgrows its stated size fails at once, not
  // at its end.
  if (produced > expected_size) return fail(code_text(ZIP_ER_INCONS));
  // LZMA data may lack an end marker, so reaching the stated size counts as the end too. The read
  // that completes the size also checks the CRC, and a mismatch makes that read an error.
  if (stream_end || (method == method_lzma && produced == expected_size)) {
    if (produced != expected_size) return fail(code_text(ZIP_ER_INCONS));
    if (crc != expected_crc) return fail(code_text(ZIP_ER_CRC));
    finished = true;
  }
  return bytes.size();
}

}  // namespace vontrel::zip
