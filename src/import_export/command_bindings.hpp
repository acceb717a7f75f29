#pragma once
// The spreadsheet commands, as the program composes them into its
// dispatcher's table: open_import_template, select_import_xlsx,
// read_import_xlsx and export_stock_items_xlsx.
#include <span>

#include "commands/dispatcher.hpp"

namespace vontrel::import_export {

std::span<const commands::CommandBinding> command_bindings();

}  // namespace vontrel::import_export
