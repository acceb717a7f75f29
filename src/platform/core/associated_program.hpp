#pragma once
// Opening a file in the program the desktop associates with its kind (the
// user's spreadsheet program for a workbook).
#include <filesystem>

#include "shared/error.hpp"

namespace vontrel::platform {

// Hands the file to the desktop's opener and succeeds when the opener says
// it started a program for it; an Err (the opener's text, or that there is
// none) otherwise.
Result<void> open_with_associated_program(const std::filesystem::path& file);

}  // namespace vontrel::platform
