#pragma once
// URLs read, checked and built by the parser the HTTP client reads them with
// (libcurl's, wrapped here and nowhere else), so that a check of the scheme,
// user information or host judges exactly the address the client then
// connects to.
#include <memory>
#include <optional>
#include <string>

namespace vontrel::http_api {

enum class UrlPart { url, scheme, user, password, options, host, port, path, query, fragment };

// How a part given to Url::set is taken: as it stands, or with what a URL
// may not hold percent-encoded.
enum class UrlEscape { none, percent };

// One parsed absolute URL; parts are read and changed in place.
class Url {
 public:
  // Which schemes parse: those the client speaks, or any.
  enum class Schemes { client, any };

  // None when the text is not an absolute URL.
  static std::optional<Url> parse(const std::string& text, Schemes schemes = Schemes::client);

  Url(Url&& other) noexcept;
  Url& operator=(Url&& other) noexcept;
  ~Url();

  // None when the URL lacks the part (a port it does not name included).
  std::optional<std::string> part(UrlPart part) const;
  // False, with the URL unchanged, when the parser refuses the value.
  bool set(UrlPart part, const std::string& value, UrlEscape escape = UrlEscape::none);
  void clear(UrlPart part);
  // Moves to `reference` as a redirect does: an absolute URL takes the
  // place of this one, a relative one is resolved against it. False, with
  // the URL unchanged, when it cannot be.
  bool follow(const std::string& reference);

 private:
  struct Handle;
  explicit Url(std::unique_ptr<Handle> handle);
  std::unique_ptr<Handle> handle_;
};

struct UrlParts {
  std::string normalized;  // the whole URL as the client reads it
  std::string scheme;      // lower case
  std::string host;        // lower case; an IPv6 address keeps its brackets
  long port = 0;           // explicit, else the scheme's default
  bool has_user_info = false;
};

// None when the text is not an absolute URL the client can read.
std::optional<UrlParts> url_parts(const std::string& text);

}  // namespace vontrel::http_api
