#pragma once
// What the device operations run against: the port folder that names the
// serial devices, the monotonic clock of their deadlines, the smart-card
// service, the folders of the upload and export files, the label scales'
// uploader, and the process-wide try-locks and counters. The program holds
// one for the run; a test builds its own with temporary folders, a played
// smart-card service and, where a deadline of minutes is tested, a clock of
// its own.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/core/serial_port.hpp"
#include "platform/core/smart_card.hpp"
#include "shared/error.hpp"

namespace vontrel::devices {

using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

// One try-lock and one counter of a label-scale model.
struct UploadSlot {
  std::mutex busy;
  std::atomic<std::uint64_t> counter{0};
};

struct DeviceEnvironment {
  explicit DeviceEnvironment(
      platform::SerialPortFolder port_folder, MonotonicClock clock = [] { return std::chrono::steady_clock::now(); })
      : ports(std::move(port_folder)), now(std::move(clock)) {}

  platform::SerialPortFolder ports;
  MonotonicClock now;
  // Opens a context of the smart-card service; none reaches the service.
  std::function<Result<std::unique_ptr<platform::SmartCardContext>>()> smart_cards = [] {
    return platform::establish_smart_card_context();
  };
  // Where the upload work folders are made.
  std::filesystem::path temp_folder = "/tmp";
  // The program that runs an upload's script, one for both models; none
  // when this machine has no uploader.
  std::optional<std::filesystem::path> label_scale_uploader;
  // The per-user application data folder that holds the export preference
  // file, or why it cannot be named.
  Result<std::filesystem::path> app_data_folder = fail("The app data folder is unknown");

  // One weight-scale read at a time in the whole program.
  std::mutex scale_read;
  UploadSlot rls1000;
  UploadSlot jh_scale;
  // Names the temporary files of the export folder and its preference file.
  std::atomic<std::uint64_t> export_temp_counter{0};
};

// The program's environment: the default port folder, the steady clock,
// the system's smart-card service, the user's temporary folder, the
// uploader named by VONTREL_LABEL_SCALE_UPLOADER and the app data folder
// <$XDG_CONFIG_HOME or ~/.config>/com.lumacrest.vontrel.desktop.
std::unique_ptr<DeviceEnvironment> program_device_environment();

}  // namespace vontrel::devices
