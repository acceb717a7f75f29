#pragma once
// Header fields of an HTTP request or response in a form free of any HTTP
// library, and the readers of header and setting values.
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vontrel::shared {

// Name/value pairs in the order they arrived (or are to be sent); names keep
// the spelling they came with. Lookups ignore ASCII case, as HTTP does.
class HeaderList {
 public:
  using Field = std::pair<std::string, std::string>;
  using const_iterator = std::vector<Field>::const_iterator;

  HeaderList() = default;
  HeaderList(std::initializer_list<Field> fields) : fields_(fields) {}

  void add(std::string name, std::string value);
  // The raw value of the first field of that name, or none.
  std::optional<std::string_view> find(std::string_view name) const;

  const_iterator begin() const { return fields_.begin(); }
  const_iterator end() const { return fields_.end(); }
  std::size_t size() const { return fields_.size(); }
  bool empty() const { return fields_.empty(); }
  void clear() { fields_.clear(); }

 private:
  std::vector<Field> fields_;
};

// The value of the first header of that name with white space trimmed at
// both ends; empty when the header is absent or its value holds a byte other
// than tab and printable ASCII (space to "~").
std::string http_header_text(const HeaderList& headers, std::string_view name);

// White space trimmed, then one enclosing pair of square brackets removed and
// trimmed again: some values are stored or sent in brackets.
std::string text_trim_owned(std::string_view text);

// text_trim_owned of the text when that is not empty, otherwise the default
// exactly as given.
std::string text_or_default(std::string_view text, std::string_view default_text);

}  // namespace vontrel::shared
