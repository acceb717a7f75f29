#pragma once
// One stable weight from the counter scale: the port is opened for the read
// alone, the poll and the binary request go out in turn every 700 ms, and
// the first stable reading within 5 seconds is the answer. One read at a
// time in the whole program; a second one is refused at once.
#include <cstdint>

#include "devices/device_environment.hpp"
#include "devices/scale_protocol.hpp"
#include "shared/json.hpp"

namespace vontrel::devices {

Result<ScaleReading> scale_read_weight(DeviceEnvironment& env, std::uint16_t port);

// {"weight","unit","stable","overload","decimals"} of one read.
Result<Json> scale_weight_reply(DeviceEnvironment& env, std::uint16_t port);

}  // namespace vontrel::devices
