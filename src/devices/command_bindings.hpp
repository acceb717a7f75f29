#pragma once
// The commands of the counter's devices, as the program composes them into
// its dispatcher's table. Their entries reach the program's
// DeviceEnvironment through the state registry.
#include <span>

#include "commands/dispatcher.hpp"

namespace vontrel::devices {

std::span<const commands::CommandBinding> command_bindings();

}  // namespace vontrel::devices
