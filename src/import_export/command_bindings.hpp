#pragma once
// The import and export library, in the order data flows through it.
// Open first: excel_reader.hpp (a workbook read for the import screens).
//   Workbooks in: excel_reader, workbook_package, workbook_parts, xlsx_reader,
//   cell_reference, number_formats, excel_percentage
//   Rows in (routes): import_routes, import_connection, excel_items,
//   excel_item_lists, excel_prices, excel_parties, party_kind, party_accounts,
//   opening_points, import_lookups
//   Rows out: excel_export_route, excel_export_queries, excel_export_qoh,
//   qoh_jobs, xlsx_writer, excel_workbook_save; templates: excel_templates
//   The previous version's database: v5_commands, v5_database, then
//   v5_settings_import, v5_promotions_import, v5_transactions_import
//   Commands: spreadsheet_commands.cpp and command_bindings (this file)
//
// The spreadsheet commands, as the program composes them into its
// dispatcher's table: open_import_template, select_import_xlsx,
// read_import_xlsx and export_stock_items_xlsx.
#include <span>

#include "commands/dispatcher.hpp"

namespace vontrel::import_export {

std::span<const commands::CommandBinding> command_bindings();

}  // namespace vontrel::import_export
