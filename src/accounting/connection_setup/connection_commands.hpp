#pragma once
// The front end's accounting connection page: read the DCF file's account
// books (ardenoacc_read_dcf), pick a database file
// (ardenoacc_select_database) and ping a server (ardenoacc_ping_server).
// None of them opens the accounting database; the address list
// (ardenoacc_list_ips) is the shell's.
#include <span>

#include "commands/dispatcher.hpp"

namespace vontrel::accounting::connection_setup {

std::span<const commands::CommandBinding> command_bindings();

}  // namespace vontrel::accounting::connection_setup
