#pragma once
// The message as it goes to the server, headers and body in one text: the
// program's headers in their order, each folded, then the text alone (a
// single part declared UTF-8) or the multipart/mixed body of the text and
// the PDF. Every line stays within what any server passes on unchanged.
#include <chrono>
#include <string>
#include <string_view>

#include "output/email.hpp"

namespace vontrel::output {

// `unique` (letters and digits that no other message of the sender
// carries) names the Message-ID and the multipart boundary; `now` is the
// Date.
std::string mail_message_text(const OutgoingMail& mail, std::string_view unique,
                              std::chrono::system_clock::time_point now);

}  // namespace vontrel::output
