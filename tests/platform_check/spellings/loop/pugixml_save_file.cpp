// reports: pugi::xml_document::save_file
// A document written to a file by its name through pugixml (its load_file only reads).
#include <pugixml.hpp>
bool f(const pugi::xml_document& document, const char* path, const wchar_t* wide_path) {
  pugi::xml_document read;
  (void)read.load_file(path);
  return document.save_file(path) && document.save_file(wide_path, "  ");
}
