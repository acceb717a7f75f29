#pragma once
// GBK (code page 936) as the WHATWG Encoding Standard's GBK encoder writes
// it: ASCII as it is, the euro sign as 0x80, every other character by its
// two-byte GB18030 code, and a character GBK cannot represent as a decimal
// character reference "&#n;".
#include <string>
#include <string_view>

namespace vontrel::devices {

// `text` is UTF-8; broken sequences count as U+FFFD.
std::string gbk_encode(std::string_view text);

}  // namespace vontrel::devices
