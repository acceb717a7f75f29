#pragma once
// The blocking part of a WhatsApp send: the request's checks, the lock file
// that keeps other senders out, the browser's DevTools endpoint and the PDF
// written where the browser's file input can take it.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/files.hpp"
#include "shared/error.hpp"

namespace vontrel::output {

inline constexpr std::size_t whatsapp_base64_limit = 29'360'128;
inline constexpr std::size_t whatsapp_pdf_limit = 20'971'520;
inline constexpr std::string_view whatsapp_lock_file_name = "vontrel-whatsapp-chrome.lock";
inline constexpr std::string_view devtools_active_port_name = "DevToolsActivePort";

inline constexpr std::string_view whatsapp_profile_unavailable_text = "Chrome's local profile folder is unavailable.";

struct WhatsappSendRequest {
  std::string phone;
  std::string caption;
  std::string filename;
};

// Where the preparation looks: the folder of the lock file (the user's own
// runtime folder; none when it cannot be had) and the browser's user data
// folder, which holds its endpoint file (none when no such folder can be
// named).
struct WhatsappPlaces {
  std::optional<std::filesystem::path> lock_folder;
  std::optional<std::filesystem::path> chrome_user_data_dir;
};

// Owned by the command for the rest of the send. Dropping it deletes the
// temporary folder (a failure to delete is ignored), then closes the lock
// file.
class PreparedWhatsappSend {
 public:
  PreparedWhatsappSend(platform::UniqueFd lock_file, std::filesystem::path temporary_folder,
                       std::filesystem::path pdf_path, std::string endpoint, WhatsappSendRequest request);
  PreparedWhatsappSend(PreparedWhatsappSend&& other) noexcept;
  PreparedWhatsappSend& operator=(PreparedWhatsappSend&&) = delete;
  ~PreparedWhatsappSend();

  const std::filesystem::path& temporary_folder() const { return temporary_folder_; }
  const std::filesystem::path& pdf_path() const { return pdf_path_; }
  const std::string& endpoint() const { return endpoint_; }
  const WhatsappSendRequest& request() const { return request_; }

 private:
  platform::UniqueFd lock_file_;
  std::filesystem::path temporary_folder_;
  std::filesystem::path pdf_path_;
  std::string endpoint_;
  WhatsappSendRequest request_;
};

// The preparation, in its order; the first failure's text. Runs on the
// blocking pool.
Result<PreparedWhatsappSend> whatsapp_chrome_session(const WhatsappSendRequest& request, std::string_view pdf_base64,
                                                     const WhatsappPlaces& places);

// Phone, file name, then the PDF's size and signature.
Result<void> whatsapp_validate_request(std::string_view phone, std::string_view filename, std::string_view pdf);

// A control character (U+0000 to U+001F, U+007F to U+009F) or one of
// < > : " / \ | ? *.
bool has_invalid_filename_char(std::string_view text);

// "ws://127.0.0.1:{port}{path}" from the endpoint file's port and browser
// path lines.
Result<std::string> whatsapp_devtools_endpoint(std::string_view file_text);

}  // namespace vontrel::output
