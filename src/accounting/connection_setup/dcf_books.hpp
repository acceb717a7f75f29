#pragma once
// The account books listed in the accounting product's DCF settings file,
// for the front end's connection page.
#include <filesystem>
#include <string_view>

#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::accounting::connection_setup {

inline constexpr std::string_view no_books_text = "No account books found in the Ardeno Account DCF file.";

// {"computerName": ..., "books": [{"server", "folder", "database", "company",
// "remark", "version"}, ...]} with the books of every DatabaseGroup element
// in document order, skipping those whose Database attribute is blank. A
// file that declares a document type is refused before anything of it is
// used, so no entity it defines is ever expanded.
Result<Json> dcf_books_read(const std::filesystem::path& file, std::string_view computer_name);

}  // namespace vontrel::accounting::connection_setup
