#pragma once
// The C library's allocator as the program sets it up: how many arenas its
// threads share, whether each thread keeps freed blocks of its own, and
// freed memory handed back to the system.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vontrel::platform {

// The program's arena count. Each blocking-pool thread would otherwise get
// an arena of its own, and each arena keeps the peak of the largest call it
// ever served: after a few large answers the program holds gigabytes it
// does not use. Two arenas keep threads from queueing on one lock; what
// they still hold after a large answer is handed back with
// malloc_free_memory_release by the routes that make such answers.
inline constexpr std::size_t program_malloc_arenas = 2;

// The size from which an allocation has pages of its own, handed back to
// the system as it is freed. The C library starts there but raises the size
// to that of each such block freed, up to 32 MiB, and its arenas then serve
// the large answers of a long run and keep their room when they go: the
// program's resident size climbed megabytes an hour with nothing leaked.
// Fixed, it stays where the library starts, and so does the free room an
// arena keeps at its end before handing it back.
inline constexpr std::size_t program_own_pages_from = 128 * 1024;

// The C library's setting of how many freed blocks of each small size a
// thread keeps for its next allocations of that size, and the variable the
// library reads its settings from when a program starts.
inline constexpr std::string_view malloc_tunables_variable = "GLIBC_TUNABLES";
inline constexpr std::string_view malloc_thread_cache_setting = "glibc.malloc.tcache_count";

// The settings text to start the program with so that its threads keep no
// freed blocks of their own: `current` (the variable's value, none when it
// is not set) with the thread caches' count of 0 added. None when `current`
// already names that count, whatever its value: whoever set it chose.
std::optional<std::string> tunables_with_thread_caches_off(std::optional<std::string_view> current);

// Starts the program again at once, the same file with `argv` and the
// environment, when the C library was started with thread caches. Call
// first thing in main: nothing done before it survives. Returns when no new
// start is needed, or when the new start failed (the program then runs on
// with the caches, the variable as it was).
//
// Why: each thread keeps up to seven freed blocks of every small size (up
// to about 1 KiB), which the arenas count as in use and cannot hand back,
// and each such block keeps the page it lies on resident. The program's
// seventy-odd threads filled those caches for hours, and the pages they
// kept made its memory at rest climb several megabytes an hour with nothing
// leaked; without them it stayed flat under the same load at the same
// processor time.
void restart_with_thread_caches_off(char** argv);

// Fixes that size at `bytes`. Callable at any time; false when the C library
// refuses the setting.
bool malloc_own_pages_from(std::size_t bytes);

// Limits the allocator to `arenas` arenas. Call before the program starts
// its threads; threads that already hold an arena keep it. False when the
// C library refuses the setting.
bool malloc_arenas_limit(std::size_t arenas);

// Hands the free memory of every arena back to the system. True when some
// was released.
bool malloc_free_memory_release();

// The size of a large page, and the least room worth asking them for.
inline constexpr std::size_t large_page_bytes = std::size_t{1} << 21;

// Asks the system to back the whole large pages inside the `bytes` from
// `start` with large pages, so that room written once from end to end (a
// large answer) takes a page fault each large page instead of each small
// one. A large page is resident whole from its first write: keep it for
// room that will be mostly written. Pages never written stay unbacked.
// Where the system has no such pages for a program to ask for, nothing
// happens.
void large_pages_prefer(void* start, std::size_t bytes);

// Hands back to the system the whole pages inside the `bytes` from `start`,
// room the caller owns and will not read again before it writes it: those
// pages read as zeros afterwards, and the bytes before the first whole page
// and after the last keep their values. A text's room after the value read
// in it is given back this way while the value stays.
void pages_release(void* start, std::size_t bytes);

}  // namespace vontrel::platform
