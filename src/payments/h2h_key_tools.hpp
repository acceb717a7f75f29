#pragma once
// The H2H key tools of the development build: a new RSA-2048 key with its
// certificate request saved in a folder the user picks, and the import of a
// private-key PEM file the user picks. The release build refuses all three
// key routes (see gateway_routes.hpp). The key text leaves only in the
// replies that hand it to the front end.
#include <filesystem>
#include <optional>
#include <string>

#include "http_api/http_types.hpp"
#include "platform/dialogs.hpp"
#include "records/api_bodies.hpp"
#include "shared/error.hpp"

namespace vontrel::payments {

inline constexpr std::size_t h2h_pem_file_limit = 10'000;

// POST "/h2h-generate-key" in the development build. `dialogs` null: no
// folder can be chosen (answered as cancelled).
http_api::Response h2h_generate_key(const records::H2hGenerateKeyRequest& request, platform::Dialogs* dialogs);

// POST "/h2h-import-pem" in the development build.
http_api::Response h2h_import_pem(platform::Dialogs* dialogs);

// The import's checks on one chosen file: extension, size, UTF-8 text and
// an RSA key.
http_api::Response h2h_import_pem_file(const std::filesystem::path& file);

}  // namespace vontrel::payments
