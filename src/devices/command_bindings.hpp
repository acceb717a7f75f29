#pragma once
// The counter's devices library, from the command to the wire.
// Open first: this file, then device_environment.hpp.
//   command_bindings (this file), device_commands: the commands the program
//   binds
//   device_environment: the ports, clocks, card service, folders and locks
//   the devices run against
//   weight_scale, scale_protocol: one stable weight, the scale's frames
//   pole_display, gbk_text: the pole display's lines and their encoding
//   mykad: the identity card in a smart-card reader
//   label_scale_checks, label_scale_scripts, label_scale_upload: price
//   look-up uploads to the label scales through the uploader program
//   scale_export_files: the scale label export folder
//   second_display_state, second_display_routes, second_display_media,
//   second_display_page.html: the second display's state channel, routes,
//   slideshow media and page
// It owns the talk with the counter's devices and the second display's
// routes. It must not reach a port, a card, a program or a folder but
// through the environment it is given and platform/core/ (the tests play
// every device on a pseudo-terminal or a played card), nor keep what a
// device said beyond the run.
//
// The commands of the counter's devices, as the program composes them into
// its dispatcher's table. Their entries reach the program's
// DeviceEnvironment through the state registry.
#include <span>

#include "commands/dispatcher.hpp"

namespace vontrel::devices {

std::span<const commands::CommandBinding> command_bindings();

}  // namespace vontrel::devices
