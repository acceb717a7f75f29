#pragma once
// The upload scripts ("send.ps1") of the two label-scale models.
#include <string_view>

namespace vontrel::devices {

extern const std::string_view rls1000_script;
extern const std::string_view jh_scale_script;

}  // namespace vontrel::devices
