#include "platform/core/file_system_play.hpp"

#include <atomic>

namespace vontrel::platform {

namespace {

std::atomic<bool> lacks_exchange{false};
std::atomic<bool> lacks_no_replace_rename{false};
std::atomic<bool> lacks_hard_links{false};
std::atomic<bool> lacks_owners{false};
std::atomic<std::uint64_t> file_syncs{0};

}  // namespace

void play_file_system_lacks(FileSystemLacks lacks) {
  lacks_exchange = lacks.exchange;
  lacks_no_replace_rename = lacks.no_replace_rename;
  lacks_hard_links = lacks.hard_links;
  lacks_owners = lacks.owners;
}

FileSystemLacks played_file_system_lacks() {
  return FileSystemLacks{lacks_exchange.load(), lacks_no_replace_rename.load(), lacks_hard_links.load(),
                         lacks_owners.load()};
}

std::uint64_t file_syncs_asked() { return file_syncs.load(); }

void note_file_sync_asked() { file_syncs.fetch_add(1); }

}  // namespace vontrel::platform
