// The guarded open's own file: read as text by the check, never compiled.
// Each opening names the program's VFS, but the one marked.
#include "localdb/sqlite.hpp"

namespace vontrel::localdb {

const char* shop_journal_vfs(const char* path);

void guarded(const char* path, int flags) {
  // A message that names Connection::open opens nothing.
  auto through = Connection::open(path, flags, shop_journal_vfs(path));
  auto spread = Connection::open(path,  // the VFS on a line of its own
                                 flags, shop_journal_vfs(path));
  auto plain = Connection::open(path, flags);                            // reported
  auto named = Connection::open(path, flags, "shop_journal_vfs(path)");  // reported
  (void)through;
  (void)spread;
  (void)plain;
  (void)named;
}

}  // namespace vontrel::localdb
