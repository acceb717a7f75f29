#pragma once
// Price look-up uploads to the two networked label-scale models. The
// makers' libraries run out of process: each upload writes its files into a
// fresh private work folder, runs the uploader program on the folder's
// script, turns its exit code and "error.txt" into the result and removes
// the folder, whatever the outcome. One upload per model at a time.
#include <string_view>

#include "devices/device_environment.hpp"
#include "shared/error.hpp"

namespace vontrel::devices {

Result<void> rls1000_upload(DeviceEnvironment& env, std::string_view address, std::string_view content);
Result<void> jh_scale_upload(DeviceEnvironment& env, std::string_view address, std::string_view content);

// The fixed configuration files, byte for byte.
extern const std::string_view rls1000_system_cfg;
extern const std::string_view jh_scale_ini;

}  // namespace vontrel::devices
