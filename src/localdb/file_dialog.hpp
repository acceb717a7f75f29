#pragma once
// The open-file dialog through which the user picks a database file: the one
// the application handle hands to command entries.
#include "commands/file_dialog.hpp"

namespace vontrel::localdb {

using commands::FileFilter;
using commands::OpenFileDialog;

}  // namespace vontrel::localdb
