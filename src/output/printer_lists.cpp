/*
 * Gathers what the settings pages choose from and starts the desktop's link opener. Printers and
 * paper sizes come from the spooler and are reshaped into replies or JSON objects, while font
 * families come from the system with a fixed list as fallback. The link functions are meant to be
 * used in order: `openable_url` tests and trims the text, and `open_url` starts a process with
 * exactly the link it is given.
 */
#include "output/printer_lists.hpp"

#include <cerrno>
#include <cmath>
#include <thread>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "output/paper_kinds.hpp"
#include "platform/core/files.hpp"
#include "platform/core/fonts.hpp"
#include "platform/core/process.hpp"
#include "platform/core/program_lookup.hpp"
#include "shared/white_space.hpp"

namespace vontrel::output {

records::PrintersReply printers_reply(platform::Printing& spooler) {
  records::PrintersReply reply;
  auto names = spooler.printer_names();
  // The spooler's message goes into the reply itself, so the caller gets a record in this case as
  // well.
  if (!names) {
    reply.error = names.error().message;
    return reply;
  }
  reply.printers = std::move(*names);
  // With no printers installed there is no first entry to read, and the default stays unset.
  if (!reply.printers.empty()) reply.defaultPrinter = reply.printers.front();
  return reply;
}

Json paper_size_object(const platform::PrintMedia& media) {
  const auto millimetres = [](int hundredths_mm) -> Json {
    // Goes through whole hundredths of an inch on purpose of the unit, so values shift slightly: a
    // length of 29700 becomes 1169 and then 296.9 mm.
    const double value = paper_mm_from_hundredths_inch(hundredths_inch_from_hundredths_mm(hundredths_mm));
    // JSON has no number for infinity or NaN, so such a value would be sent as null.
    if (!std::isfinite(value)) return nullptr;
    return value;
  };
  Json size = Json::object();
  size["name"] = media.display_name;
  size["widthMm"] = millimetres(media.width);
  size["heightMm"] = millimetres(media.length);
  // This is 0 for a medium whose name is not in the paper kind table; the entry is still listed.
  size["rawKind"] = paper_kind_of_media(media.name);
  return size;
}

Result<std::vector<Json>> paper_sizes(platform::Printing& spooler, const std::string& printer) {
  auto media = spooler.media(printer);
  if (!media) return std::unexpected(media.error());
  std::vector<Json> sizes;
  for (const platform::PrintMedia& one : *media) sizes.push_back(paper_size_object(one));
  return sizes;
}

const std::vector<std::string>& fallback_font_families() {
  // Built once on first use and kept until the program ends, which is why a reference can be
  // returned.
  static const std::vector<std::string> families = {"monospace", "Arial", "Segoe UI", "Courier New", "Times New Roman"};
  return families;
}

std::vector<std::string> font_families() {
  auto families = platform::installed_font_families();
  // A failed query and an empty list are treated alike, so the caller does not learn of the
  // failure.
  if (!families || families->empty()) return fallback_font_families();
  return std::move(*families);
}

std::optional<std::string> openable_url(std::string_view url) {
  const std::string_view trimmed = shared::trim(url);
  if (!trimmed.starts_with("https://") && !trimmed.starts_with("http://")) return std::nullopt;
  return std::string(trimmed);
}

Result<void> open_url(const std::string& url) {
  auto opener = platform::program_on_search_path("xdg-open");
  // A missing opener is reported in the wording of a system error for "no such file".
  if (!opener) return fail(fmt::format("{} (os error {})", platform::system_error_text(ENOENT), ENOENT));
  platform::ProcessSpec invocation;
  invocation.program = *opener;
  invocation.arguments = {url};
  auto child = platform::start_process(invocation);
  // Only a failure to start reaches the caller; how the opener ends is collected later and
  // dropped.
  if (!child) return std::unexpected(child.error());
  // The opener may outlive the request (a browser it starts in the
  // foreground); a thread of its own collects its end.
  std::thread([child = std::move(*child)]() mutable { (void)child.finish(); }).detach();
  return {};
}

}  // namespace vontrel::output
