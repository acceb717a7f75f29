// A loadable "sqlite_dbpage" table for sqlite3 shells built without it (the
// shell's ".recover" reads every page of the damaged file through it). The
// recovery loads it into such a shell.
//
// Read-only: the table has no update method, and the files are only read.
// A page comes from the newest committed frame of the write-ahead log when
// the database has one, else from the database file; page numbers outside
// the database's page count give no row.
#include <fcntl.h>
#include <sqlite3ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>

SQLITE_EXTENSION_INIT1

namespace {

// ---- the write-ahead log -------------------------------------------------

constexpr std::size_t wal_header_size = 32;
constexpr std::size_t frame_header_size = 24;

std::uint32_t big_endian_32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

std::uint32_t little_endian_32(const unsigned char* p) {
  return (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
}

// The log's running checksum over 8-byte blocks; the words are big-endian
// when the low bit of the log's magic number is set.
void wal_checksum(bool big_endian, const unsigned char* data, std::size_t size, std::uint32_t sum[2]) {
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    const std::uint32_t a = big_endian ? big_endian_32(data + i) : little_endian_32(data + i);
    const std::uint32_t b = big_endian ? big_endian_32(data + i + 4) : little_endian_32(data + i + 4);
    sum[0] += a + sum[1];
    sum[1] += b + sum[0];
  }
}

bool read_exactly(int fd, void* buffer, std::size_t size, off_t offset) {
  auto* out = static_cast<unsigned char*>(buffer);
  while (size > 0) {
    const ssize_t n = ::pread(fd, out, size, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out += n;
    size -= static_cast<std::size_t>(n);
    offset += n;
  }
  return true;
}

// Where the newest committed copy of each page sits in the log: the same
// frames SQLite itself accepts when it rebuilds its log index (matching
// salts, an unbroken checksum chain, up to the last commit frame).
struct WalIndex {
  struct stat identity {};
  unsigned char header[wal_header_size]{};
  std::unordered_map<std::uint32_t, off_t> pages;
};

bool same_log(const WalIndex& index, const struct stat& info, const unsigned char* header) {
  return index.identity.st_ino == info.st_ino && index.identity.st_dev == info.st_dev &&
         index.identity.st_size == info.st_size && index.identity.st_mtim.tv_sec == info.st_mtim.tv_sec &&
         index.identity.st_mtim.tv_nsec == info.st_mtim.tv_nsec &&
         std::memcmp(index.header, header, wal_header_size) == 0;
}

// Reads the log's frames into index; a log that does not fit the database
// (another page size, a broken header) holds no page, as for SQLite.
int index_wal(int fd, int page_size, WalIndex& index) {
  index.pages.clear();
  const unsigned char* header = index.header;
  const std::uint32_t magic = big_endian_32(header);
  if ((magic & 0xFFFFFFFEu) != 0x377F0682u) return SQLITE_OK;
  if (big_endian_32(header + 4) != 3007000u || big_endian_32(header + 8) != static_cast<std::uint32_t>(page_size))
    return SQLITE_OK;
  const bool big_endian = (magic & 1u) != 0;
  std::uint32_t sum[2] = {0, 0};
  wal_checksum(big_endian, header, 24, sum);
  if (sum[0] != big_endian_32(header + 24) || sum[1] != big_endian_32(header + 28)) return SQLITE_OK;

  std::string frame(frame_header_size + static_cast<std::size_t>(page_size), '\0');
  auto* bytes = reinterpret_cast<unsigned char*>(frame.data());
  std::unordered_map<std::uint32_t, off_t> pending;
  const off_t frame_size = static_cast<off_t>(frame.size());
  for (off_t offset = wal_header_size; offset + frame_size <= index.identity.st_size; offset += frame_size) {
    if (!read_exactly(fd, bytes, frame.size(), offset)) return SQLITE_IOERR_READ;
    const std::uint32_t page = big_endian_32(bytes);
    if (page == 0 || std::memcmp(bytes + 8, header + 16, 8) != 0) break;
    wal_checksum(big_endian, bytes, 8, sum);
    wal_checksum(big_endian, bytes + frame_header_size, static_cast<std::size_t>(page_size), sum);
    if (sum[0] != big_endian_32(bytes + 16) || sum[1] != big_endian_32(bytes + 20)) break;
    pending[page] = offset + static_cast<off_t>(frame_header_size);
    if (big_endian_32(bytes + 4) != 0) {  // a commit frame
      for (const auto& [number, at] : pending) index.pages[number] = at;
      pending.clear();
    }
  }
  return SQLITE_OK;
}

// ---- the table -------------------------------------------------------------

struct PageTable {
  sqlite3_vtab base;
  sqlite3* db;
  // Per schema name; rebuilt when the log file changes.
  std::unordered_map<std::string, WalIndex>* logs;
};

struct PageCursor {
  sqlite3_vtab_cursor base;
  sqlite3_int64 page;
  sqlite3_int64 last;
  int page_size;
  sqlite3_file* file;
  char* schema;
  int wal_fd;
  const WalIndex* wal;
};

void set_error(sqlite3_vtab* table, const char* text, const char* detail) {
  sqlite3_free(table->zErrMsg);
  table->zErrMsg = sqlite3_mprintf(text, detail);
}

int connect(sqlite3* db, void*, int, const char* const*, sqlite3_vtab** out, char**) {
  const int rc = sqlite3_declare_vtab(db, "CREATE TABLE x(pgno INTEGER PRIMARY KEY, data BLOB, schema HIDDEN)");
  if (rc != SQLITE_OK) return rc;
  auto* table = new (std::nothrow) PageTable{};
  if (table == nullptr) return SQLITE_NOMEM;
  table->logs = new (std::nothrow) std::unordered_map<std::string, WalIndex>();
  if (table->logs == nullptr) {
    delete table;
    return SQLITE_NOMEM;
  }
  table->db = db;
  *out = &table->base;
  return SQLITE_OK;
}

int disconnect(sqlite3_vtab* base) {
  auto* table = reinterpret_cast<PageTable*>(base);
  sqlite3_free(table->base.zErrMsg);
  delete table->logs;
  delete table;
  return SQLITE_OK;
}

// idxNum bit 1: a schema argument, bit 2: one page number.
int best_index(sqlite3_vtab*, sqlite3_index_info* info) {
  int schema = -1;
  int page = -1;
  for (int i = 0; i < info->nConstraint; ++i) {
    const auto& c = info->aConstraint[i];
    if (!c.usable || c.op != SQLITE_INDEX_CONSTRAINT_EQ) continue;
    if (c.iColumn == 2) schema = i;
    if (c.iColumn == 0 || c.iColumn == -1) page = i;
  }
  int next = 0;
  info->idxNum = 0;
  if (schema >= 0) {
    info->aConstraintUsage[schema].argvIndex = ++next;
    info->aConstraintUsage[schema].omit = 1;
    info->idxNum |= 1;
  }
  if (page >= 0) {
    info->aConstraintUsage[page].argvIndex = ++next;
    info->aConstraintUsage[page].omit = 1;
    info->idxNum |= 2;
    info->idxFlags |= SQLITE_INDEX_SCAN_UNIQUE;
  }
  info->estimatedCost = page >= 0 ? 1.0 : 1000.0;
  info->estimatedRows = page >= 0 ? 1 : 1000;
  return SQLITE_OK;
}

void release_cursor_state(PageCursor* cursor) {
  if (cursor->wal_fd >= 0) ::close(cursor->wal_fd);
  cursor->wal_fd = -1;
  cursor->wal = nullptr;
  sqlite3_free(cursor->schema);
  cursor->schema = nullptr;
}

int open_cursor(sqlite3_vtab*, sqlite3_vtab_cursor** out) {
  auto* cursor = static_cast<PageCursor*>(sqlite3_malloc(static_cast<int>(sizeof(PageCursor))));
  if (cursor == nullptr) return SQLITE_NOMEM;
  std::memset(cursor, 0, sizeof(PageCursor));
  cursor->wal_fd = -1;
  *out = &cursor->base;
  return SQLITE_OK;
}

int close_cursor(sqlite3_vtab_cursor* base) {
  auto* cursor = reinterpret_cast<PageCursor*>(base);
  release_cursor_state(cursor);
  sqlite3_free(cursor);
  return SQLITE_OK;
}

// One value of "PRAGMA schema.name" as an integer or, with text, as text.
bool pragma_value(sqlite3* db, const char* schema, const char* name, sqlite3_int64* number, std::string* text) {
  char* sql = sqlite3_mprintf("PRAGMA \"%w\".%s", schema, name);
  if (sql == nullptr) return false;
  sqlite3_stmt* stmt = nullptr;
  bool found = false;
  if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW) {
    found = true;
    if (number != nullptr) *number = sqlite3_column_int64(stmt, 0);
    if (text != nullptr) {
      const auto* value = sqlite3_column_text(stmt, 0);
      text->assign(value == nullptr ? "" : reinterpret_cast<const char*>(value));
    }
  }
  sqlite3_finalize(stmt);
  sqlite3_free(sql);
  return found;
}

// The log of a database in WAL mode, indexed; none when there is no log.
int attach_wal(PageTable* table, PageCursor* cursor) {
  std::string mode;
  if (!pragma_value(table->db, cursor->schema, "journal_mode", nullptr, &mode) ||
      sqlite3_stricmp(mode.c_str(), "wal") != 0)
    return SQLITE_OK;
  const char* database = sqlite3_db_filename(table->db, cursor->schema);
  if (database == nullptr || database[0] == '\0') return SQLITE_OK;
  const char* log = sqlite3_filename_wal(database);
  if (log == nullptr || log[0] == '\0') return SQLITE_OK;
  const int fd = ::open(log, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? SQLITE_OK : SQLITE_IOERR_READ;
  cursor->wal_fd = fd;
  struct stat info {};
  unsigned char header[wal_header_size]{};
  if (::fstat(fd, &info) != 0) return SQLITE_IOERR_FSTAT;
  if (info.st_size < static_cast<off_t>(wal_header_size)) return SQLITE_OK;
  if (!read_exactly(fd, header, wal_header_size, 0)) return SQLITE_IOERR_READ;
  WalIndex* index = nullptr;
  try {
    index = &(*table->logs)[cursor->schema];
  } catch (const std::bad_alloc&) {
    return SQLITE_NOMEM;
  }
  if (!same_log(*index, info, header)) {
    index->identity = info;
    std::memcpy(index->header, header, wal_header_size);
    int rc = SQLITE_NOMEM;
    try {
      rc = index_wal(fd, cursor->page_size, *index);
    } catch (const std::bad_alloc&) {
    }
    if (rc != SQLITE_OK) {
      // Built again by the next query.
      index->identity = {};
      index->pages.clear();
      return rc;
    }
  }
  cursor->wal = index;
  return SQLITE_OK;
}

int filter(sqlite3_vtab_cursor* base, int idx, const char*, int, sqlite3_value** argv) {
  auto* cursor = reinterpret_cast<PageCursor*>(base);
  auto* table = reinterpret_cast<PageTable*>(base->pVtab);
  release_cursor_state(cursor);
  cursor->page = 1;
  cursor->last = 0;
  cursor->file = nullptr;
  cursor->page_size = 0;

  int arg = 0;
  const char* schema = "main";
  if ((idx & 1) != 0) {
    if (const auto* text = sqlite3_value_text(argv[arg++])) schema = reinterpret_cast<const char*>(text);
  }
  cursor->schema = sqlite3_mprintf("%s", schema);
  if (cursor->schema == nullptr) return SQLITE_NOMEM;
  if (sqlite3_file_control(table->db, cursor->schema, SQLITE_FCNTL_FILE_POINTER, &cursor->file) != SQLITE_OK) {
    set_error(&table->base, "no such schema: %s", cursor->schema);
    return SQLITE_ERROR;
  }
  sqlite3_int64 page_size = 0;
  sqlite3_int64 count = 0;
  if (!pragma_value(table->db, cursor->schema, "page_size", &page_size, nullptr) ||
      !pragma_value(table->db, cursor->schema, "page_count", &count, nullptr)) {
    set_error(&table->base, "cannot read the page size and count of %s", cursor->schema);
    return SQLITE_ERROR;
  }
  // SQLite's own page sizes: powers of two from 512 to 65536.
  if (page_size < 512 || page_size > 65536 || (page_size & (page_size - 1)) != 0 || count < 0) {
    set_error(&table->base, "unusable page size in %s", cursor->schema);
    return SQLITE_CORRUPT;
  }
  cursor->page_size = static_cast<int>(page_size);
  if (const int rc = attach_wal(table, cursor); rc != SQLITE_OK) return rc;

  cursor->last = count;
  if ((idx & 2) != 0) {
    // Only a whole number names a page: 2.5 is no page, 2.0 is page 2.
    const int type = sqlite3_value_numeric_type(argv[arg]);
    const sqlite3_int64 wanted = sqlite3_value_int64(argv[arg]);
    const bool whole = type == SQLITE_INTEGER ||
                       (type == SQLITE_FLOAT && static_cast<double>(wanted) == sqlite3_value_double(argv[arg]));
    const bool inside = whole && wanted >= 1 && wanted <= count;
    cursor->page = inside ? wanted : 1;
    cursor->last = inside ? wanted : 0;
  }
  return SQLITE_OK;
}

int next(sqlite3_vtab_cursor* base) {
  ++reinterpret_cast<PageCursor*>(base)->page;
  return SQLITE_OK;
}

int eof(sqlite3_vtab_cursor* base) {
  auto* cursor = reinterpret_cast<PageCursor*>(base);
  return cursor->page > cursor->last;
}

// One page: the log's committed copy when there is one, else the database
// file's (a page past the file's end reads as zeros).
int read_page(PageCursor* cursor, unsigned char* page) {
  const auto size = static_cast<std::size_t>(cursor->page_size);
  if (cursor->wal != nullptr && cursor->page <= 0xFFFFFFFF) {
    const auto found = cursor->wal->pages.find(static_cast<std::uint32_t>(cursor->page));
    if (found != cursor->wal->pages.end())
      return read_exactly(cursor->wal_fd, page, size, found->second) ? SQLITE_OK : SQLITE_IOERR_READ;
  }
  if (cursor->file == nullptr || cursor->file->pMethods == nullptr) {
    std::memset(page, 0, size);
    return SQLITE_OK;
  }
  const int rc = cursor->file->pMethods->xRead(cursor->file, page, cursor->page_size,
                                               (cursor->page - 1) * static_cast<sqlite3_int64>(cursor->page_size));
  return rc == SQLITE_IOERR_SHORT_READ ? SQLITE_OK : rc;
}

int column(sqlite3_vtab_cursor* base, sqlite3_context* context, int index) {
  auto* cursor = reinterpret_cast<PageCursor*>(base);
  if (index == 0) {
    sqlite3_result_int64(context, cursor->page);
  } else if (index == 2) {
    sqlite3_result_text(context, cursor->schema, -1, SQLITE_TRANSIENT);
  } else {
    auto* page = static_cast<unsigned char*>(sqlite3_malloc(cursor->page_size));
    if (page == nullptr) return SQLITE_NOMEM;
    if (const int rc = read_page(cursor, page); rc != SQLITE_OK) {
      sqlite3_free(page);
      return rc;
    }
    sqlite3_result_blob(context, page, cursor->page_size, sqlite3_free);
  }
  return SQLITE_OK;
}

int rowid(sqlite3_vtab_cursor* base, sqlite3_int64* out) {
  *out = reinterpret_cast<PageCursor*>(base)->page;
  return SQLITE_OK;
}

// No xCreate: the table exists under its own name in every schema and
// cannot be created; no xUpdate: it cannot be written.
sqlite3_module make_page_module() {
  sqlite3_module module{};
  module.xConnect = connect;
  module.xBestIndex = best_index;
  module.xDisconnect = disconnect;
  module.xOpen = open_cursor;
  module.xClose = close_cursor;
  module.xFilter = filter;
  module.xNext = next;
  module.xEof = eof;
  module.xColumn = column;
  module.xRowid = rowid;
  return module;
}

const sqlite3_module page_module = make_page_module();

}  // namespace

extern "C" int sqlite3_extension_init(sqlite3* db, char**, const sqlite3_api_routines* api) {
  SQLITE_EXTENSION_INIT2(api);
  return sqlite3_create_module(db, "sqlite_dbpage", &page_module, nullptr);
}
