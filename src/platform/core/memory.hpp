#pragma once
// The C library's allocator as the program sets it up: how many arenas its
// threads share, and freed memory handed back to the system.
#include <cstddef>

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
