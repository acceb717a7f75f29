#pragma once
// The checks of a label-scale upload, done in one pass before anything is
// written: the scale's address, the RLS1000 PLU records (with their
// shortcut keys and batches) and the JH Scale PLU lines.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shared/error.hpp"

namespace vontrel::devices {

inline constexpr std::size_t label_scale_content_limit = 16u * 1024 * 1024;
inline constexpr std::size_t rls1000_batch_size = 4;
inline constexpr std::size_t rls1000_hotkey_slots = 224;

// Four decimal octets without leading zeros, at most 15 characters, the
// first octet 1 to 223.
bool label_scale_address_ok(std::string_view address);

struct Rls1000Upload {
  // "plu-{}.json" texts in batch order: compact, ASCII only, no HotKey.
  std::vector<std::string> batches;
  // The shortcut table, when the first record has a HotKey.
  std::optional<std::array<std::int32_t, rls1000_hotkey_slots>> hotkeys;
};

// The content checked and cut into batches, or the request's message.
Result<Rls1000Upload> rls1000_prepare(std::string_view content);

// Nothing, or "Invalid JH Scale PLU file." / "Invalid JH Scale PLU record.".
Result<void> jh_scale_check(std::string_view content);

}  // namespace vontrel::devices
