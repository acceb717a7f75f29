#include "devices/device_environment.hpp"

#include <cstdlib>

#include "platform/core/environment.hpp"
#include "platform/core/paths.hpp"
#include "platform/core/temp_files.hpp"

namespace vontrel::devices {

namespace {

constexpr const char* shell_identifier = "com.lumacrest.vontrel.desktop";

// The roaming application data of the Windows program is the user's
// configuration folder here.
Result<std::filesystem::path> program_app_data_folder() {
  auto config = platform::user_config_dir();
  if (!config) return std::unexpected(config.error());
  return *config / shell_identifier;
}

}  // namespace

std::unique_ptr<DeviceEnvironment> program_device_environment() {
  auto folder = platform::default_serial_port_folder();
  auto env =
      std::make_unique<DeviceEnvironment>(platform::SerialPortFolder(folder ? *folder : std::filesystem::path()));
  env->temp_folder = platform::temp_folder();
  if (auto uploader = platform::environment_variable("VONTREL_LABEL_SCALE_UPLOADER"); uploader && !uploader->empty())
    env->label_scale_uploader = std::filesystem::path(*uploader);
  env->app_data_folder = program_app_data_folder();
  return env;
}

}  // namespace vontrel::devices
