#include "accounting/access/fb_client.hpp"

#include <dlfcn.h>
#include <fmt/format.h>

#include <cstdlib>
#include <vector>

#include "accounting/access/ardenoacc_settings.hpp"
#include "shared/http_headers.hpp"
#include "shared/utf8.hpp"

namespace vontrel::accounting {

std::string firebird_client_file() {
  static constexpr const char* default_file = "libfbclient.so.2";
  const char* value = std::getenv("VONTREL_FIREBIRD_CLIENT");
  if (value == nullptr || !shared::utf8_is_valid(value)) return default_file;
  std::string file = shared::text_trim_owned(value);
  if (file.empty()) return default_file;
  return file;
}

Result<FbLibrary> FbLibrary::load(const std::string& file) {
  // The loader shares one copy per process; the handle is never closed,
  // since the client keeps threads of its own alive.
  void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return fail("error: LoadLibraryExW failed");
  return FbLibrary(handle);
}

void* FbLibrary::lookup(const char* name) const { return dlsym(handle_, name); }

std::string FbLibrary::missing_entry_text(const char* name) {
  return fmt::format("error: Firebird client entry point {} is missing", name);
}

std::string fb_status_text(const FbLibrary& library, const ISC_STATUS* status) {
  long code = 0;
  if (auto sqlcode = VONTREL_FB_ENTRY(library, isc_sqlcode)) code = (*sqlcode)(status);
  std::string lines;
  if (auto interpret = VONTREL_FB_ENTRY(library, fb_interpret)) {
    const ISC_STATUS* cursor = status;
    char buffer[1024];
    bool first = true;
    while ((*interpret)(buffer, sizeof buffer, &cursor) > 0) {
      std::string_view line(buffer);
      if (!first) lines += '\n';
      first = false;
      lines += shared::utf8_is_valid(line) ? std::string(line) : std::string("Invalid error message");
    }
  }
  return fmt::format("sql error {}: {}", code, lines);
}

}  // namespace vontrel::accounting
