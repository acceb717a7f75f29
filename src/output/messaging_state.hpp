#pragma once
// What the messaging commands hold for the life of the program: where their
// settings come from (read anew on every call, so a change counts at the next
// send) and the WhatsApp sender with its browser connection.
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "output/whatsapp_sender.hpp"

namespace vontrel::output {

struct MessagingSettings {
  // Trust anchors for the SMTP server's certificate in place of the
  // system's roots; empty: the system's roots.
  std::string smtp_ca_file;
  // The browser's user data folder, which holds its DevTools endpoint file;
  // empty: the Debian browser's own profile folder.
  std::string chrome_user_data_dir;
};

// Setting keys of the local database.
inline constexpr const char* smtp_ca_file_key = "g_smtpCaFile";
inline constexpr const char* chrome_user_data_dir_key = "g_chromeUserDataDir";

class MessagingState {
 public:
  using SettingsSource = std::function<MessagingSettings()>;

  MessagingState() = default;
  explicit MessagingState(SettingsSource source) : source_(std::move(source)) {}

  MessagingSettings settings() const { return source_ ? source_() : MessagingSettings{}; }
  WhatsappSender& whatsapp() { return *whatsapp_; }

 private:
  SettingsSource source_;
  std::unique_ptr<WhatsappSender> whatsapp_ = std::make_unique<WhatsappSender>();
};

}  // namespace vontrel::output
