#pragma once
// A received payload's compact text, the text its checksum is taken over
// (roraru_payload_text of its value: compact JSON, members in the order
// received, the exponent sign always written), written from the received
// text where it lies (records::JsonPlace) and handed over in parts of some
// 64 KiB: neither the value nor its whole compact text is ever held.
#include <functional>
#include <string_view>

#include "records/json_answer.hpp"

namespace vontrel::roraru_agent {

// `payload` is a place in checked text. An object's repeated key is written
// once, at its first place, with its last value, as the value read whole
// holds it.
void write_payload_compact(records::JsonPlace payload, const std::function<void(std::string_view)>& sink);

}  // namespace vontrel::roraru_agent
