#include "accounting/connection_setup/dcf_books.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include "shared/white_space.hpp"

namespace vontrel::accounting::connection_setup {

namespace {

bool declares_document_type(const pugi::xml_document& document) {
  for (const auto& node : document.children()) {
    if (node.type() == pugi::node_doctype) return true;
  }
  return false;
}

Json book_object(const pugi::xml_node& group, const pugi::xml_node& book) {
  Json object = Json::object();
  object["server"] = group.attribute("Server").value();
  object["folder"] = group.attribute("Folder").value();
  object["database"] = book.attribute("Database").value();
  object["company"] = book.attribute("CompanyName").value();
  object["remark"] = book.attribute("Remark").value();
  object["version"] = book.attribute("Version").value();
  return object;
}

}  // namespace

Result<Json> dcf_books_read(const std::filesystem::path& file, std::string_view computer_name) {
  pugi::xml_document document;
  // parse_doctype keeps the declaration as a node so that it can be refused;
  // pugixml expands no entity it declares either way.
  const pugi::xml_parse_result parsed = document.load_file(file.c_str(), pugi::parse_default | pugi::parse_doctype,
                                                           pugi::encoding_auto);
  if (parsed.status == pugi::status_file_not_found || parsed.status == pugi::status_io_error) {
    return fail(fmt::format("Cannot read the Ardeno Account DCF file {}.", file.string()));
  }
  if (!parsed) {
    return fail(fmt::format("The Ardeno Account DCF file is not valid XML: {} (at byte {}).", parsed.description(),
                            parsed.offset));
  }
  if (declares_document_type(document)) {
    return fail("The Ardeno Account DCF file declares a document type, which is not accepted.");
  }
  Json books = Json::array();
  for (const pugi::xpath_node& found : document.select_nodes("//DatabaseGroup")) {
    const pugi::xml_node group = found.node();
    for (const pugi::xml_node& book : group.children("Database")) {
      if (shared::trim(book.attribute("Database").value()).empty()) continue;
      books.push_back(book_object(group, book));
    }
  }
  if (books.empty()) return fail(std::string(no_books_text));
  Json reply = Json::object();
  reply["computerName"] = std::string(computer_name);
  reply["books"] = std::move(books);
  return reply;
}

}  // namespace vontrel::accounting::connection_setup
