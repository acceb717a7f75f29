#pragma once
// Where the H2H key and its certificate request are saved: the folder the
// user chose (absolute, created when missing) and a pair of new files
// "<company>_<date>_client[_NNN].key/.csr", never overwriting a file. The key
// file is readable by the owner only: it holds an unencrypted private key.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "shared/error.hpp"

namespace vontrel::payments {

enum class H2hPathStyle { windows, posix };
#ifdef _WIN32
inline constexpr H2hPathStyle h2h_native_path_style = H2hPathStyle::windows;
#else
inline constexpr H2hPathStyle h2h_native_path_style = H2hPathStyle::posix;
#endif

// Whether the path is absolute: a drive letter with a root or a network
// path on Windows, a leading "/" elsewhere.
bool h2h_folder_is_absolute(std::string_view path, H2hPathStyle style);

// The chosen folder as it is, once absolute and present (created with its
// parents when missing); the refusal text otherwise.
Result<std::filesystem::path> h2h_target_folder(const std::filesystem::path& folder,
                                                H2hPathStyle style = h2h_native_path_style);

// The local date "%Y-%m-%d".
std::string h2h_date_text();

// The company name as a file name: control characters and <>:"/\|?* made
// underscores, spaces, full stops and underscores stripped from both ends;
// "Company" when nothing is left.
std::string h2h_file_name_form(std::string_view company);

// The pair name for the counter: the base alone for 0, else the base, "_"
// and the counter with at least three digits.
std::string h2h_pair_name(std::string_view base, std::uint64_t counter);

struct H2hKeyFilePaths {
  std::filesystem::path key;
  std::filesystem::path csr;
};

// Creates the first free pair in the folder and writes both texts; on any
// failure no file of this call is left.
Result<H2hKeyFilePaths> h2h_key_file_names(const std::filesystem::path& folder, std::string_view company,
                                           std::string_view date_text, std::string_view key_pem,
                                           std::string_view csr_pem);

}  // namespace vontrel::payments
