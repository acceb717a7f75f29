#include "platform/core/memory.hpp"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "platform/core/environment.hpp"
#include "platform/core/paths.hpp"

namespace vontrel::platform {

bool malloc_arenas_limit(std::size_t arenas) {
  const int count = arenas > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(arenas);
  return mallopt(M_ARENA_MAX, count) == 1;
}

bool malloc_own_pages_from(std::size_t bytes) {
  const int size = bytes > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(bytes);
  return mallopt(M_MMAP_THRESHOLD, size) == 1;
}

void malloc_settings_apply() {
  (void)malloc_arenas_limit(program_malloc_arenas);
  (void)malloc_own_pages_from(program_own_pages_from);
}

bool malloc_free_memory_release() { return malloc_trim(0) == 1; }

void restart_with_thread_caches_off(char** argv) {
  if (argv == nullptr || argv[0] == nullptr) return;
  if (const std::optional<std::string> given = environment_variable(given_tunables_variable)) {
    // The new start: what the program was given, back as it was.
    (void)set_environment_variable(malloc_tunables_variable, given_tunables_value(*given));
    (void)set_environment_variable(given_tunables_variable, std::nullopt);
    return;
  }
  const std::optional<std::string> before = environment_variable(malloc_tunables_variable);
  const std::optional<std::string> wanted = tunables_with_thread_caches_off(before);
  if (!wanted) return;
  // The file by its own name, which the system names the process after,
  // and every thread after it, the libraries' threads from before main too;
  // only while that name still leads to the file running (not one put in
  // its place since, as an update would).
  const Result<std::filesystem::path> file = executable_path();
  std::error_code unlike;
  if (!file || !std::filesystem::equivalent(*file, "/proc/self/exe", unlike) ||
      !set_environment_variable(given_tunables_variable, given_tunables_text(before)))
    return;
  if (set_environment_variable(malloc_tunables_variable, wanted)) ::execv(file->c_str(), argv);
  (void)set_environment_variable(malloc_tunables_variable, before);
  (void)set_environment_variable(given_tunables_variable, std::nullopt);
}

void large_pages_prefer(void* start, std::size_t bytes) {
  const auto first = reinterpret_cast<std::uintptr_t>(start);
  const std::uintptr_t begin = (first + large_page_bytes - 1) & ~(std::uintptr_t{large_page_bytes} - 1);
  const std::uintptr_t end = (first + bytes) & ~(std::uintptr_t{large_page_bytes} - 1);
  // Without transparent large pages (or for a range they cannot serve) the
  // call fails, and the room simply keeps its small pages.
  if (end > begin) (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

void pages_release(void* start, std::size_t bytes) {
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto first = reinterpret_cast<std::uintptr_t>(start);
  const std::uintptr_t begin = (first + page - 1) & ~(page - 1);
  const std::uintptr_t end = (first + bytes) & ~(page - 1);
  // Private room only: a failure leaves the pages as they were, resident.
  if (end > begin) (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

}  // namespace vontrel::platform
