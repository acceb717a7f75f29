// A loadable stand-in for SQLite's sqlite_dbpage table, for the recovery
// tests only. Some distributions build the sqlite3 shell without that table,
// and the shell's ".recover" reads every page through it; the tests load
// this into such a shell so that they run the real ".recover". Read-only:
// the raw pages of one schema's file, by page number.
#include <sqlite3ext.h>

#include <cstring>

// Serves the raw pages of one attached database as rows of a virtual table. SQLite calls connect
// once, then best_index to choose the arguments, filter to turn them into a page range and a file
// handle, and next, eof and column to walk that range. Page bytes come straight from the file's
// own xRead, not through the page cache. The column order declared in connect is what best_index
// and column refer to by number.
SQLITE_EXTENSION_INIT1

namespace {

// The base has to stay the first member: SQLite hands back only a pointer to it, which filter
// casts to the whole struct.
struct PageTable {
  sqlite3_vtab base;
  sqlite3* db;
};

// The base comes first here too. The scan covers page up to and including last, so a last of 0 is
// an empty scan.
struct PageCursor {
  sqlite3_vtab_cursor base;
  sqlite3_int64 page;
  sqlite3_int64 last;
  int page_size;
  sqlite3_file* file;
  char schema[128];
};

// Uses SQLite's allocator because disconnect and close_cursor free with sqlite3_free. The zero
// fill also supplies the end byte of the cursor's schema text.
template <class T>
T* zeroed() {
  void* memory = sqlite3_malloc(static_cast<int>(sizeof(T)));
  if (memory != nullptr) std::memset(memory, 0, sizeof(T));
  return static_cast<T*>(memory);
}

int connect(sqlite3* db, void*, int, const char* const*, sqlite3_vtab** out, char**) {
  const int rc = sqlite3_declare_vtab(db, "CREATE TABLE x(pgno INTEGER PRIMARY KEY, data BLOB, schema HIDDEN)");
  if (rc != SQLITE_OK) return rc;
  auto* table = zeroed<PageTable>();
  if (table == nullptr) return SQLITE_NOMEM;
  table->db = db;
  *out = &table->base;
  return SQLITE_OK;
}

int disconnect(sqlite3_vtab* table) {
  sqlite3_free(table);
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
    if (c.iColumn == 0) page = i;
  }
  // argvIndex counts from 1 and sets the order of filter's arguments: schema first, then page.
  // With both present idxNum is 3, argv[0] the schema and argv[1] the page.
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
  }
  info->estimatedCost = page >= 0 ? 1.0 : 1000.0;
  return SQLITE_OK;
}

int open_cursor(sqlite3_vtab*, sqlite3_vtab_cursor** out) {
  auto* cursor = zeroed<PageCursor>();
  if (cursor == nullptr) return SQLITE_NOMEM;
  *out = &cursor->base;
  return SQLITE_OK;
}

int close_cursor(sqlite3_vtab_cursor* cursor) {
  sqlite3_free(cursor);
  return SQLITE_OK;
}

// Answers 0 on any failure, which filter and column take as no pages or no readable page. The %w
// doubles quotes inside the schema name.
sqlite3_int64 pragma_value(sqlite3* db, const char* schema, const char* name) {
  char* sql = sqlite3_mprintf("PRAGMA \"%w\".%s", schema, name);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_int64 value = 0;
  if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
    value = sqlite3_column_int64(stmt, 0);
  sqlite3_finalize(stmt);
  sqlite3_free(sql);
  return value;
}

int filter(sqlite3_vtab_cursor* base, int idx, const char*, int, sqlite3_value** argv) {
  auto* cursor = reinterpret_cast<PageCursor*>(base);
  sqlite3* db = reinterpret_cast<PageTable*>(base->pVtab)->db;
  int arg = 0;
  const char* schema = "main";
  if ((idx & 1) != 0) {
    if (const auto* text = sqlite3_value_text(argv[arg++])) schema = reinterpret_cast<const char*>(text);
  }
  // Copies at most 127 bytes; the last one keeps the zero from zeroed().
  std::strncpy(cursor->schema, schema, sizeof cursor->schema - 1);
  cursor->page_size = static_cast<int>(pragma_value(db, schema, "page_size"));
  const sqlite3_int64 count = pragma_value(db, schema, "page_count");
  cursor->file = nullptr;
  sqlite3_file_control(db, schema, SQLITE_FCNTL_FILE_POINTER, &cursor->file);
  cursor->page = 1;
  cursor->last = count;
  if ((idx & 2) != 0) {
    const sqlite3_int64 wanted = sqlite3_value_int64(argv[arg]);
    // In a file of 5 pages, page 3 gives the range 3 to 3, one row; page 7 gives 7 to 0, so eof is
    // true at once.
    cursor->page = wanted < 1 ? 1 : wanted;
    cursor->last = (wanted >= 1 && wanted <= count) ? wanted : 0;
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

int column(sqlite3_vtab_cursor* base, sqlite3_context* context, int index) {
  auto* cursor = reinterpret_cast<PageCursor*>(base);
  if (index == 0) {
    sqlite3_result_int64(context, cursor->page);
  } else if (index == 2) {
    sqlite3_result_text(context, cursor->schema, -1, SQLITE_TRANSIENT);
  } else if (cursor->file == nullptr || cursor->file->pMethods == nullptr || cursor->page_size <= 0) {
    sqlite3_result_null(context);
  } else {
    void* page = sqlite3_malloc(cursor->page_size);
    if (page == nullptr) return SQLITE_NOMEM;
    // Pages count from 1: page 3 of 4096 bytes starts at offset 8192.
    const int rc = cursor->file->pMethods->xRead(cursor->file, page, cursor->page_size,
                                                 (cursor->page - 1) * static_cast<sqlite3_int64>(cursor->page_size));
    // A short read still gives a row, since xRead must fill the unread rest with zeros.
    if (rc != SQLITE_OK && rc != SQLITE_IOERR_SHORT_READ) {
      sqlite3_free(page);
      return rc;
    }
    // SQLite takes over the buffer and frees it.
    sqlite3_result_blob(context, page, cursor->page_size, sqlite3_free);
  }
  return SQLITE_OK;
}

int rowid(sqlite3_vtab_cursor* base, sqlite3_int64* out) {
  *out = reinterpret_cast<PageCursor*>(base)->page;
  return SQLITE_OK;
}

// The null create entry lets the table be queried by its name without CREATE VIRTUAL TABLE; with
// no update entry it is read-only.
sqlite3_module page_module = {0,    nullptr, connect, best_index, disconnect, nullptr, open_cursor, close_cursor,
                              filter, next,    eof,     column,     rowid};

}  // namespace

extern "C" int sqlite3_extension_init(sqlite3* db, char**, const sqlite3_api_routines* api) {
  // Must come before any other SQLite call, as those go through the pointer it stores.
  SQLITE_EXTENSION_INIT2(api);
  return sqlite3_create_module(db, "sqlite_dbpage", &page_module, nullptr);
}
