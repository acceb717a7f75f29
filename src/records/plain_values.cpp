// The plain values that command arguments carry besides records.
#include "records/record_core.hpp"

namespace vontrel::records {

VONTREL_PLAIN_VALUE(std::string)
VONTREL_PLAIN_VALUE(bool)
VONTREL_PLAIN_VALUE(double)
VONTREL_PLAIN_VALUE(std::int64_t)
VONTREL_PLAIN_VALUE(std::uint64_t)
VONTREL_PLAIN_VALUE(std::uint16_t)
VONTREL_PLAIN_VALUE(std::uint32_t)
VONTREL_PLAIN_VALUE(std::optional<std::string>)
VONTREL_PLAIN_VALUE(std::vector<std::string>)
VONTREL_PLAIN_VALUE(std::vector<std::uint8_t>)

}  // namespace vontrel::records
