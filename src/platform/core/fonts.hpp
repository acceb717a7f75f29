#pragma once
// The font families the system's font configuration knows.
#include <string>
#include <vector>

#include "shared/error.hpp"

namespace vontrel::platform {

// Family names, sorted, each once. The configuration is read anew on every
// call (FONTCONFIG_FILE is honoured), so fonts installed meanwhile show.
Result<std::vector<std::string>> installed_font_families();

}  // namespace vontrel::platform
