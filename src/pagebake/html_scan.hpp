#pragma once
// Finds HTML forms and their input fields in the content files, so that each
// form-handler stub can fetch the fields of its form.
#include <list>
#include <optional>
#include <string>
#include <string_view>

namespace vontrel::pagebake {

struct input_record {
  std::string type;
  std::string name;
  std::string value;
};

struct form_record {
  std::string name;
  std::string action;
  bool handled = false;
  std::list<input_record> inputs;  // most recently found first
};

struct FormScan {
  std::list<form_record> forms;    // most recently found first
  form_record* current = nullptr;  // not reset between files
};

// The value of an attribute (given in lower case) of the tag that starts at
// the beginning of `tag`; `tag` ends where the data block ends.
std::optional<std::string> tag_attribute_get(std::string_view name, std::string_view tag);

// Runs the tag tests at a "<" of a plain file. `rest` is the block's text
// from the "<" to the end of the block.
void tags_scan(FormScan& scan, std::string_view rest, const std::string& path);

}  // namespace vontrel::pagebake
