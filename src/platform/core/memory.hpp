#pragma once
// How the program's memory is tuned, and why: the one place that says so.
// The program runs on the C library's allocator: under the same mixed load
// beside jemalloc (at its own settings and tuned) and mimalloc, it kept the
// least memory, its answers as fast. It is set up in five ways, each
// explained where it is declared below:
// - started again at once without the threads' caches of freed blocks
//   (restart_with_thread_caches_off, the first call of main);
// - two arenas for all threads, and a fixed size from which a block has
//   pages of its own (malloc_settings_apply, before any thread starts);
// - the free memory handed back to the system after an answer or a list
//   of free_memory_release_bytes or more (malloc_free_memory_release, in
//   the loopback server after such an answer and in the product lists once
//   their rows are freed);
// - large pages asked for the product list's answer room
//   (large_pages_prefer), and a backup's room past the value read handed
//   back (pages_release).
// Nothing else in the program sets the allocator.
// Outside the allocator, the Firebird client library keeps about 48 bytes
// for good at every attach (bench/accounting_attach_memory_bench measures
// that share alone), and every accounting operation attaches anew: a busy
// counter's 5,000 operations a day leave about 230 KiB a day, some 85 MiB
// over a year without a restart.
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

// The variable that carries the settings variable as the program was given
// it across its new start, and its text: empty for a variable that was not
// set, "=" and the value for one that was (so that an empty value stays a
// value). given_tunables_value reads that text back; a text of neither form
// reads as not set.
inline constexpr std::string_view given_tunables_variable = "VONTREL_GIVEN_GLIBC_TUNABLES";
std::string given_tunables_text(const std::optional<std::string>& given);
std::optional<std::string> given_tunables_value(std::string_view text);

// Starts the program again at once, the same file with `argv` and the
// environment, when the C library was started with thread caches. Call
// first thing in main, before any thread: nothing done before it survives.
// Returns when no new start is needed, or when the new start failed (the
// program then runs on with the caches, the variable as it was).
//
// The new start is of the program's file by its path, not through
// /proc/self/exe, so that the process and its threads keep the name of
// that file (the system names a process after the file it starts, and the
// libraries start threads before main); when that path no longer leads to
// the running file (removed or replaced since the start), there is no new
// start. In the new start the settings
// variable is put back as the program was given it, so that what the
// program starts runs with the environment it was given, unchanged.
//
// Why: each thread keeps up to seven freed blocks of every small size (up
// to about 1 KiB), which the arenas count as in use and cannot hand back,
// and each such block keeps the page it lies on resident. The program's
// seventy-odd threads filled those caches for hours, and the pages they
// kept made its memory at rest climb several megabytes an hour with nothing
// leaked; without them it stayed flat under the same load at the same
// processor time. The C library reads that count only when a program
// starts, from the settings variable: hence the new start.
void restart_with_thread_caches_off(char** argv);

// Fixes that size at `bytes`. Callable at any time; false when the C library
// refuses the setting.
bool malloc_own_pages_from(std::size_t bytes);

// Limits the allocator to `arenas` arenas. Call before the program starts
// its threads; threads that already hold an arena keep it. False when the
// C library refuses the setting.
bool malloc_arenas_limit(std::size_t arenas);

// The program's arena count and the size from which a block has pages of
// its own, as above. Call before any thread starts.
void malloc_settings_apply();

// An answer or a list of this size or more hands the allocator's free
// memory back to the system once its working memory is freed. A large
// answer is made of many small blocks (rows, values, pieces of text) freed
// as it goes out; the allocator keeps their pages for later calls, and
// where a long run of such answers leaves them scattered the program's
// resident size climbs an hour at a time with nothing live in it, and the
// memory of a pool thread's arena stays with it. Handed back after each
// such answer, it stays near what is live; the walk of the free lists this
// costs is small beside making an answer that long.
inline constexpr std::size_t free_memory_release_bytes = std::size_t{1} << 20;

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
