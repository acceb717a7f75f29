#pragma once
// Reading a Malaysian identity card (MyKad) in a contact smart-card reader:
// every connected reader is tried in turn, the card's identity application
// selected and the identity and address records read.
#include <cstdint>
#include <span>
#include <string>

#include "devices/device_environment.hpp"
#include "shared/json.hpp"

namespace vontrel::devices {

struct MyKadResult {
  std::string name;
  std::string ic_no;
  std::string dob;
  std::string address1;
  std::string address2;
  std::string address3;
  std::string postcode;
  std::string city;
  std::string state;
};

// The card's texts: bytes 0x00 and 0xFF dropped, the rest as UTF-8 (broken
// sequences replaced), white space trimmed at both ends.
std::string mykad_text(std::span<const std::uint8_t> bytes);
// Packed decimal digits, two a byte, up to `max_digits`; a byte of 0xA0 or
// above, or a low nibble above 9, ends them.
std::string mykad_packed_digits(std::span<const std::uint8_t> bytes, std::size_t max_digits);

Result<MyKadResult> mykad_read(DeviceEnvironment& env);

// {"cardType":"MYKAD","name",...} in the reply's order.
Json mykad_write_result(const MyKadResult& result);

}  // namespace vontrel::devices
