/*
 * Finds database template bytes by name and passes a chosen template on to a restore callback.
 * Each lookup first checks the name, then tries the candidate folders in turn and falls back to an
 * image linked into the program. The bytes are returned as an owned vector, so the caller may move
 * or change them. Nothing is cached, so a file put into a folder is seen by the next lookup.
 * Loading a template adds a header check between the lookup and the restore.
 */
#include "localdb/templates.hpp"

#include <fmt/format.h>

#include <string>
#include <system_error>

#include "localdb/sqlite.hpp"
#include "platform/core/files.hpp"
#include "platform/core/paths.hpp"

// Linked in from the build's template images (see this folder's CMakeLists).
extern "C" const unsigned char vontrel_blank_database_sqlite[];
// The arrays are declared without a bound, so sizeof cannot measure them and the length has to
// come from these separate symbols.
extern "C" const unsigned long long vontrel_blank_database_sqlite_size;
extern "C" const unsigned char vontrel_demo_database_sqlite[];
extern "C" const unsigned long long vontrel_demo_database_sqlite_size;

namespace vontrel::localdb {

namespace fs = std::filesystem;

namespace {

Result<void> check_template_name(std::string_view name) {
  // Plain substring tests: "x..y.sqlite" is refused as well, although it names no parent folder.
  if (name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos ||
      name.find("..") != std::string_view::npos)
    return fail("Invalid SQLite template filename.");
  return {};
}

// Reads the whole file; a folder fails here with the system's text.
Result<std::vector<std::uint8_t>> read_whole_file(const fs::path& path) {
  auto file = platform::open_for_reading(path);
  if (!file) return std::unexpected(file.error());
  std::vector<std::uint8_t> bytes;
  std::uint8_t buffer[1 << 16];
  for (;;) {
    auto got = platform::read_some(file->get(), buffer, true);
    if (!got) return std::unexpected(got.error());
    // Zero bytes read marks the end of the file; an empty file therefore gives an empty vector,
    // not an error.
    if (*got == 0) break;
    bytes.insert(bytes.end(), buffer, buffer + *got);
  }
  return bytes;
}

}  // namespace

std::span<const std::uint8_t> blank_database_image() {
  return {vontrel_blank_database_sqlite, static_cast<std::size_t>(vontrel_blank_database_sqlite_size)};
}

std::span<const std::uint8_t> demo_database_image() {
  return {vontrel_demo_database_sqlite, static_cast<std::size_t>(vontrel_demo_database_sqlite_size)};
}

fs::path sqlite_templates_folder(const fs::path& database_folder) {
  // An empty folder gives "./templates", relative to the current folder.
  return (database_folder.empty() ? fs::path(".") : database_folder) / "templates";
}

TemplateSources template_sources(const fs::path& database_folder, std::optional<fs::path> resource_folder) {
  auto working = platform::current_folder();
  return TemplateSources{sqlite_templates_folder(database_folder), std::move(resource_folder),
                         working ? std::move(*working) : fs::path(".")};
}

Result<std::vector<std::uint8_t>> sqlite_template_read(const TemplateSources& sources, std::string_view name) {
  if (auto checked = check_template_name(name); !checked) return std::unexpected(checked.error());
  const fs::path file(std::string{name});
  std::vector<fs::path> candidates{sources.templates_folder / file};
  if (sources.resource_folder) candidates.push_back(*sources.resource_folder / "static" / file);
  candidates.push_back(sources.working_folder / "static" / file);

  for (const auto& candidate : candidates) {
    std::error_code error;
    // With the error_code overload a failed query counts as "does not exist", so the search goes
    // on to the next candidate.
    if (!fs::exists(candidate, error)) continue;
    auto bytes = read_whole_file(candidate);
    // A candidate that exists but cannot be read ends the lookup; later folders and the stored
    // image are not tried.
    if (!bytes)
      return fail(fmt::format("Failed to read SQLite template {}: {}", candidate.string(), bytes.error().message));
    return bytes;
  }
  std::span<const std::uint8_t> image;
  if (name == demo_template_name)
    image = demo_database_image();
  else if (name == blank_template_name)
    image = blank_database_image();
  else
    return fail(fmt::format("SQLite template not found: {}", name));
  return std::vector<std::uint8_t>(image.begin(), image.end());
}

Result<fs::path> sqlite_template_path(const fs::path& templates_folder, std::string_view name) {
  if (auto checked = check_template_name(name); !checked) return std::unexpected(checked.error());
  // Runs after the name check, so a refused name leaves no folder behind.
  if (const std::error_code error = platform::create_folders(templates_folder))
    return fail(fmt::format("Failed to create SQLite template folder: {}", error.message()));
  return templates_folder / fs::path(std::string{name});
}

Result<std::string> pos_db_load_static(const TemplateSources& sources, std::string_view filename,
                                       const RestoreSqliteBytes& restore,
                                       const ProductImageStorageSet& image_storage_set) {
  auto bytes = sqlite_template_read(sources, filename);
  if (!bytes) return std::unexpected(bytes.error());
  // Must come before the restore, which replaces the main database.
  if (auto checked = sqlite_header_check(*bytes); !checked) return std::unexpected(checked.error());
  auto path = restore(std::move(*bytes), true);
  if (!path) return std::unexpected(path.error());
  // An empty std::function throws when called, so a caller without image storage may pass one.
  if (image_storage_set) image_storage_set();
  return path;
}

Result<std::vector<std::uint8_t>> pos_db_blank_template(const TemplateSources& sources) {
  return sqlite_template_read(sources, blank_template_name);
}

}  // namespace vontrel::localdb
