/*
 * Takes in a call's argument: its announced size is checked, room is reserved for it, and each
 * request's body is appended to the same Upload, which may thus fill over several requests.
 */
#include "platform/linux/bridge_uploads.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <new>

#include "platform/linux/bridge_page_script.hpp"

namespace vontrel::platform::gtk {

Result<std::uint64_t> argument_size(const std::string& text) {
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  // Nineteen digits always fit in 64 bits, so stoull cannot throw; the digit test also refuses the
  // signs and spaces it would accept.
  if (text.empty() || text.size() > 19 || !std::all_of(text.begin(), text.end(), digit))
    return fail("The call's argument has no size");
  const std::uint64_t size = std::stoull(text);
  if (size > bridge_argument_limit)
    return fail(fmt::format("The call's argument exceeds {} bytes", bridge_argument_limit));
  return size;
}

Result<Upload> upload_begin(std::uint64_t size, bool binary) {
  Upload upload;
  upload.size = size;
  upload.binary = binary;
  try {
    // Reserving now makes a lack of memory fail before any of the body is read.
    if (binary)
      upload.bytes.reserve(size);
    else
      upload.text.reserve(size);
  } catch (const std::bad_alloc&) {
    return fail(fmt::format("The call's argument of {} bytes does not fit in memory", size));
  }
  return upload;
}

Result<void> read_body(WebKitURISchemeRequest* request, Upload& upload) {
  GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
  if (body == nullptr) return {};
  Result<void> outcome;
  char buffer[64 * 1024];
  while (true) {
    GError* error = nullptr;
    gssize n = g_input_stream_read(body, buffer, sizeof buffer, nullptr, &error);
    if (n < 0) {
      outcome = fail(fmt::format("The call's argument could not be read: {}", error->message));
      g_error_free(error);
      break;
    }
    if (n == 0) break;
    // Checked before appending, so the upload never outgrows its size: with 8 of 10 bytes held, a
    // read of 3 is refused whole. Too few bytes are no error here, as more parts may follow.
    if (upload.received() + static_cast<std::size_t>(n) > upload.size) {
      outcome = fail("The call's argument is longer than its size");
      break;
    }
    if (upload.binary)
      upload.bytes.insert(upload.bytes.end(), buffer, buffer + n);
    else
      upload.text.append(buffer, static_cast<std::size_t>(n));
  }
  // Every way out of the loop ends here, so the body's reference is released once.
  g_object_unref(body);
  return outcome;
}

}  // namespace vontrel::platform::gtk
