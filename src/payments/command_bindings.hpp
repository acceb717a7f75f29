#pragma once
// The payments library, in the order a payment flows through it.
// Open first: terminal_environment.hpp, then cimb_terminal_link.hpp.
//   Terminals: terminal_commands.cpp, terminal_environment, comm_ports,
//   cimb_terminal_link, cimb_terminal_sale, pbb_terminal, pbb_terminal_reply
//   Gateways: gateway_routes, gateway_settings, gateway_state,
//   bank_gateway_proxy, terminal_xml_proxy, h2h_duitnow, gateway_reply
//   H2H key tools (development build): h2h_key_tools, h2h_key_subject,
//   h2h_key_files
//   Commands: command_bindings (this file)
//
// The commands of the payment terminals, as the program composes them into
// its dispatcher's table. Their entries reach the program's
// TerminalEnvironment through the state registry.
#include <span>

#include "commands/dispatcher.hpp"

namespace vontrel::payments {

std::span<const commands::CommandBinding> command_bindings();

}  // namespace vontrel::payments
