#pragma once
// What the messaging commands hold for the life of the program: where their
// settings come from (read anew on every call, so a change counts at the next
// send).
#include <functional>
#include <string>
#include <utility>

namespace vontrel::output {

struct MessagingSettings {
  // Trust anchors for the SMTP server's certificate in place of the
  // system's roots; empty: the system's roots.
  std::string smtp_ca_file;
};

// Setting keys of the local database.
inline constexpr const char* smtp_ca_file_key = "g_smtpCaFile";

class MessagingState {
 public:
  using SettingsSource = std::function<MessagingSettings()>;

  MessagingState() = default;
  explicit MessagingState(SettingsSource source) : source_(std::move(source)) {}

  MessagingSettings settings() const { return source_ ? source_() : MessagingSettings{}; }

 private:
  SettingsSource source_;
};

}  // namespace vontrel::output
