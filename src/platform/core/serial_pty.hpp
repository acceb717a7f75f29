#pragma once
// A pseudo-terminal pair, for playing a serial device: the program opens the
// device side by its path like any port, and the player reads and writes the
// other end.
#include <filesystem>

#include "platform/core/files.hpp"
#include "shared/error.hpp"

namespace vontrel::platform {

struct PtyPair {
  // The player's end.
  UniqueFd controller;
  // The device side, kept open so the player's end stays usable between
  // the program's opens; raw from the start, so nothing is echoed.
  UniqueFd device;
  std::filesystem::path device_path;
};

Result<PtyPair> open_pty_pair();

}  // namespace vontrel::platform
