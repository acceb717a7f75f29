#pragma once
// The output library, in the order a print or a message flows through it.
// Open first: printing_commands.cpp with pdf_printing.hpp.
//   Printing: printing_commands.cpp, routes, printing_state, print_options,
//   printer_names, paper_kinds, pdf_printing, raw_printing, webview_print,
//   printer_lists
//   E-mail: messaging_commands.cpp, messaging_state, email, mailbox,
//   mail_message, mail_headers, quoted_printable
//   WhatsApp: whatsapp_sender, whatsapp_preparation, devtools, whatsapp_flow,
//   whatsapp_page (with whatsapp_chrome_page.js)
//   Commands: command_bindings (this file)
//
// The printing and messaging commands, as the program composes them into its
// dispatcher's table. Their entries reach the program's PrintingState and
// MessagingState through the state registry.
#include <span>

#include "commands/dispatcher.hpp"

namespace vontrel::output {

std::span<const commands::CommandBinding> command_bindings();

// The e-mail and WhatsApp commands; their entries reach the program's
// MessagingState.
std::span<const commands::CommandBinding> messaging_command_bindings();

}  // namespace vontrel::output
