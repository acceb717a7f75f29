#include "localdb/shop_file_record.hpp"

#include <algorithm>
#include <charconv>
#include <span>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "localdb/kept_copies.hpp"
#include "localdb/database_file_names.hpp"
#include "platform/core/atomic_file.hpp"
#include "platform/core/files.hpp"
#include "platform/core/temp_files.hpp"
#include "platform/core/whole_file.hpp"

namespace vontrel::localdb {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t shop_record_limit = 64 * 1024;
// The record's fixed place on the disk, and the spare it is written into.
constexpr std::size_t shop_record_slot = 4096;
constexpr std::size_t shop_record_reason_limit = 1024;
constexpr std::string_view shop_record_suffix = "-record";
constexpr std::string_view shop_spare_suffix = "-record-spare";
constexpr std::string_view shop_lock_suffix = "-companions.lock";
constexpr std::chrono::milliseconds shop_record_lock_wait{2000};
// The files a dated copy is made of (kept_copies.hpp), the copy first.
constexpr std::string_view kept_copy_suffixes[] = {"", "-wal", "-journal"};

std::string shop_identity_text(const FileIdentity& id) {
  return fmt::format("{} {} {} {} {} {}", id.device, id.inode, id.size, id.modified_ns, id.changed_ns, id.born_ns);
}

// An identity written before birth times were kept has five numbers.
std::optional<FileIdentity> shop_identity_parse(std::istringstream& in) {
  FileIdentity id;
  if (!(in >> id.device >> id.inode >> id.size >> id.modified_ns >> id.changed_ns)) return std::nullopt;
  if (!(in >> id.born_ns)) id.born_ns = 0;
  return id;
}

// The mark's token, 32 hex digits.
std::optional<JournalMarkToken> journal_mark_token_parse(std::istringstream& in) {
  std::string hex;
  JournalMarkToken token{};
  if (!(in >> hex) || hex.size() != token.size() * 2) return std::nullopt;
  for (std::size_t i = 0; i < token.size(); ++i) {
    unsigned value = 0;
    auto [end, error] = std::from_chars(hex.data() + 2 * i, hex.data() + 2 * i + 2, value, 16);
    if (error != std::errc() || end != hex.data() + 2 * i + 2) return std::nullopt;
    token[i] = static_cast<std::uint8_t>(value);
  }
  return token;
}

// One line a field; texts keep to their line.
std::string shop_record_line(std::string text) {
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  return text;
}

void shop_record_field_read(ShopFileRecord& record, const std::string& key, std::istringstream& in) {
  std::string rest;
  if (key == "salts") {
    WalSalts salts;
    if (in >> salts.salt1 >> salts.salt2) record.log_salts = salts;
  } else if (key == "checkpointed") {
    record.checkpointed = shop_identity_parse(in);
  } else if (key == "closed") {
    record.closed = shop_identity_parse(in);
  } else if (key == "open") {
    int mark = 0;
    if (in >> mark && (mark == 0 || mark == 1)) record.open = mark == 1;
  } else if (key == "journal-mark") {
    record.journal_mark = journal_mark_token_parse(in);
  } else if (key == "kept-file" || key == "copy-file") {
    std::string suffix;
    if (!(in >> suffix) || record.kept_for_good.empty()) return;
    if (auto id = shop_identity_parse(in))
      record.kept_for_good.back().files.emplace_back(suffix == "-" ? "" : suffix, *id);
  } else if (key == "aside-source") {
    std::string suffix;
    if (!(in >> suffix)) return;
    if (auto id = shop_identity_parse(in)) record.aside_sources.emplace_back(suffix == "-" ? "" : suffix, *id);
  } else if (key == "made") {
    // The name comes last: it runs to the end of the line.
    MadeFile file;
    std::string role;
    auto id = (in >> role >> file.most) ? shop_identity_parse(in) : std::nullopt;
    if (!id) return;
    if (role == "claim")
      file.role = MadeRole::claim;
    else if (role == "copy")
      file.role = MadeRole::copy;
    else if (role == "work")
      file.role = MadeRole::work;
    else
      return;
    file.made = *id;
    in.get();
    std::getline(in, file.name);
    if (!file.name.empty()) record.made_files.push_back(std::move(file));
  } else if (key == "made-to") {
    if (record.made_files.empty()) return;
    in.get();
    std::getline(in, record.made_files.back().goes_to);
  } else if (key == "kept" || key == "kept-why" || key == "copy" || key == "told" || key == "settled" ||
             key == "settled-kept" || key == "settled-reason") {
    in.get();
    std::getline(in, rest);
    // An older program listed its copies as "copy", for a bound to remove:
    // each was the file as it was before companions no record proved the
    // shop's own were applied, so it is read as kept for good.
    if (key == "kept" || key == "copy") record.kept_for_good.push_back(KeptCopy{rest, {}});
    if (key == "kept-why" && !record.kept_for_good.empty()) record.kept_for_good.back().why = rest;
    if (key == "told") record.told.push_back(rest);
    if (key == "settled") record.settled = rest;
    if (key == "settled-kept") record.settled_kept = rest;
    if (key == "settled-reason") record.settled_reason = rest;
  }
}

std::string shop_record_text(const ShopFileRecord& record) {
  std::string text = "vontrel-shop-file 1\n";
  if (record.log_salts) text += fmt::format("salts {} {}\n", record.log_salts->salt1, record.log_salts->salt2);
  if (record.checkpointed) text += fmt::format("checkpointed {}\n", shop_identity_text(*record.checkpointed));
  if (record.closed) text += fmt::format("closed {}\n", shop_identity_text(*record.closed));
  if (record.open) text += fmt::format("open {}\n", *record.open ? 1 : 0);
  if (record.journal_mark) text += fmt::format("journal-mark {:02x}\n", fmt::join(*record.journal_mark, ""));
  // Under keys an older program does not know, so that its bound never
  // removes them.
  for (const auto& copy : record.kept_for_good) {
    text += fmt::format("kept {}\n", shop_record_line(copy.name));
    for (const auto& [suffix, id] : copy.files)
      text += fmt::format("kept-file {} {}\n", suffix.empty() ? "-" : suffix, shop_identity_text(id));
    text += fmt::format("kept-why {}\n", shop_record_line(copy.why));
  }
  for (const auto& [suffix, id] : record.aside_sources)
    text += fmt::format("aside-source {} {}\n", suffix.empty() ? "-" : suffix, shop_identity_text(id));
  for (const auto& file : record.made_files) {
    const char* role = file.role == MadeRole::claim ? "claim" : file.role == MadeRole::copy ? "copy" : "work";
    text += fmt::format("made {} {} {} {}\n", role, file.most, shop_identity_text(file.made),
                        shop_record_line(file.name));
    if (!file.goes_to.empty()) text += fmt::format("made-to {}\n", shop_record_line(file.goes_to));
  }
  if (!record.settled.empty()) {
    text += fmt::format("settled {}\n", shop_record_line(record.settled));
    text += fmt::format("settled-kept {}\n", shop_record_line(record.settled_kept));
    text += fmt::format("settled-reason {}\n",
                        shop_record_line(record.settled_reason.substr(0, shop_record_reason_limit)));
  }
  for (const auto& part : record.told) text += fmt::format("told {}\n", shop_record_line(part));
  return text;
}

// The spare written in place when it is this shop's own: a regular file of
// the folder with one name, the program's to write, of the record's size.
// False when it is not (missing, a FIFO, a link, another file's second
// name, another user's or read-only): it is then made anew, and whatever
// lay at its name is left as it was.
Result<bool> shop_spare_written_in_place(const fs::path& spare, std::span<const std::uint8_t> slot) {
  auto file = platform::open_plain_file(spare, platform::PlainAccess::write);
  if (!file) return false;
  auto status = platform::open_file_status(file->get());
  if (!status || status->size != slot.size()) return false;
  if (auto written = platform::write_all_at(file->get(), slot, 0); !written) return std::unexpected(written.error());
  if (auto synced = platform::sync_file(file->get()); !synced) return std::unexpected(synced.error());
  if (auto closed = file->close(); !closed) return std::unexpected(closed.error());
  return true;
}

Result<void> shop_spare_write(const fs::path& spare, std::span<const std::uint8_t> slot) {
  auto in_place = shop_spare_written_in_place(spare, slot);
  if (!in_place)
    return fail(fmt::format("the spare {} could not be written: {}", path_text(spare), in_place.error().message));
  if (*in_place) return {};
  if (auto made = platform::write_file_atomically(spare, slot, {platform::ExistingFile::replace, 0600}); !made)
    return fail(fmt::format("the spare {} could not be made anew: {}", path_text(spare), made.error().message));
  return {};
}

// The spare, whole and flushed, takes the record's name. Where the file
// system cannot swap the two names it is renamed over the record instead,
// and the next change makes a spare anew: each change then needs room for
// a new file.
Result<void> shop_spare_to_record(const fs::path& spare, const fs::path& record, bool record_exists) {
  if (record_exists) {
    auto swapped = platform::exchange_files(spare, record);
    if (!swapped) return std::unexpected(swapped.error());
    if (*swapped) return {};
  }
  std::error_code ec;
  fs::rename(spare, record, ec);
  if (ec) return fail(ec.message());
  return {};
}

// The record's place is taken once: a change is written in place into a
// spare of the record's fixed size and then swapped with the record in one
// step, so that a full disk still takes it and a crash leaves the old
// record or the new one whole. Only a first record, or a spare that is not
// the shop's own, needs new room on the disk.
Result<void> shop_record_write(const fs::path& database, const std::string& text) {
  const fs::path record = shop_file_record_path(database);
  const fs::path spare = companion_path(database, shop_spare_suffix);
  if (text.size() >= shop_record_slot) return fail("the record would not fit its place on the disk");
  std::vector<std::uint8_t> slot(shop_record_slot, 0);
  std::copy(text.begin(), text.end(), slot.begin());
  if (auto writable = shop_file_record_writable(database); !writable) return writable;
  std::error_code ec;
  const bool record_exists = fs::symlink_status(record, ec).type() == fs::file_type::regular;
  if (auto written = shop_spare_write(spare, slot); !written) return written;
  if (auto moved = shop_spare_to_record(spare, record, record_exists); !moved) return moved;
  if (!record_exists) {
    // The first spare, while there is room for it.
    std::fill(slot.begin(), slot.end(), 0);
    (void)platform::write_file_atomically(spare, slot, {platform::ExistingFile::replace, 0600});
  }
  platform::sync_folder(database_folder_of(database));
  return {};
}

}  // namespace

std::optional<FileIdentity> file_identity(const fs::path& path) {
  auto status = platform::file_status(path);
  if (!status || !*status) return std::nullopt;
  const platform::FileStatus& s = **status;
  return FileIdentity{s.device, s.inode, s.size, s.modified_ns, s.changed_ns, s.born_ns};
}

std::vector<std::pair<std::string, FileIdentity>> kept_copy_files(const fs::path& database, const std::string& name) {
  std::vector<std::pair<std::string, FileIdentity>> files;
  for (std::string_view suffix : kept_copy_suffixes)
    if (auto id = file_identity(companion_path(database_folder_of(database) / name, suffix)))
      files.emplace_back(std::string(suffix), *id);
  return files;
}

bool kept_copy_proven(const fs::path& database, const KeptCopy& copy) {
  if (!is_dated_copy_name(database, copy.name) || copy.files.empty() || !copy.files.front().first.empty()) return false;
  // The files there now, the shared-memory index among them (SQLite makes
  // one when anything opens the copy), are exactly the ones listed.
  auto now = kept_copy_files(database, copy.name);
  if (file_name_taken(companion_path(database_folder_of(database) / copy.name, "-shm"))) return false;
  return now == copy.files;
}

Result<void> shop_file_record_writable(const fs::path& database) {
  const fs::path record = shop_file_record_path(database);
  std::error_code ec;
  const auto kind = fs::symlink_status(record, ec).type();
  if (kind == fs::file_type::fifo) return fail(fmt::format("{} is not a file but a FIFO", path_text(record)));
  if (kind == fs::file_type::character || kind == fs::file_type::block)
    return fail(fmt::format("{} is not a file but a device", path_text(record)));
  if (kind != fs::file_type::regular && kind != fs::file_type::not_found)
    return fail(fmt::format("{} is not a file", path_text(record)));
  return {};
}

fs::path shop_file_record_path(const fs::path& database) { return companion_path(database, shop_record_suffix); }

ShopFileRecord shop_file_record_read(const fs::path& database) {
  ShopFileRecord record;
  auto text = platform::read_whole_plain_file(shop_file_record_path(database), shop_record_limit);
  if (!text || !text->starts_with("vontrel-shop-file 1\n")) return record;
  // The rest of the record's place is zeros.
  text->resize(std::min(text->size(), text->find('\0')));
  std::istringstream lines(*text);
  std::string line;
  std::getline(lines, line);
  while (std::getline(lines, line)) {
    std::istringstream in(line);
    std::string key;
    if (in >> key) shop_record_field_read(record, key, in);
  }
  return record;
}

void shop_file_record_remove(const fs::path& database) {
  for (const fs::path& name : {shop_file_record_path(database), companion_path(database, shop_spare_suffix),
                               companion_path(database, shop_lock_suffix)}) {
    std::error_code ec;
    fs::remove(name, ec);
  }
}

std::optional<std::string> read_only_folder_text(const fs::path& database) {
  const fs::path folder = database_folder_of(database);
  auto writable = platform::may_write(folder);
  if (!writable || *writable) return std::nullopt;
  return fmt::format("The database {} cannot be written: the folder {} is read-only", path_text(database),
                     path_text(folder));
}

Result<platform::UniqueFd> shop_file_lock_take(const fs::path& database, std::chrono::milliseconds wait) {
  const fs::path name = companion_path(database, shop_lock_suffix);
  const auto until = std::chrono::steady_clock::now() + wait;
  for (;;) {
    auto lock = platform::open_exclusive_lock_file(name);
    if (lock) return lock;
    if (auto read_only = read_only_folder_text(database)) return fail(*read_only);
    if (std::chrono::steady_clock::now() >= until)
      return fail(fmt::format("The companion files of {} are being settled by another program: {}", path_text(database),
                              lock.error().message));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

Result<void> shop_file_record_change(const fs::path& database, const std::function<void(ShopFileRecord&)>& change,
                                     bool lock_held) {
  std::optional<platform::UniqueFd> lock;
  if (!lock_held) {
    auto taken = shop_file_lock_take(database, shop_record_lock_wait);
    if (!taken) return std::unexpected(taken.error());
    lock = std::move(*taken);
  }
  ShopFileRecord record = shop_file_record_read(database);
  const std::string before = shop_record_text(record);
  change(record);
  const std::string after = shop_record_text(record);
  // Nothing to write, unless the record could never be written there: a
  // change that writes nothing must not pass for a record that holds.
  if (after == before) return shop_file_record_writable(database);
  return shop_record_write(database, after);
}

}  // namespace vontrel::localdb
