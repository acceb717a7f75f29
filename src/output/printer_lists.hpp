#pragma once
// What the front end offers in its printer and layout settings: the
// installed printers, one printer's paper sizes, the font families; and
// opening a web link in the user's browser.
#include <string>
#include <vector>

#include "platform/core/printing.hpp"
#include "records/replies.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::output {

// The spooler's destinations; the first one stands as the default (it is
// not the spooler's own default).
records::PrintersReply printers_reply(platform::Printing& spooler);

// One printer's paper sizes as {name, widthMm, heightMm, rawKind} objects.
Result<std::vector<Json>> paper_sizes(platform::Printing& spooler, const std::string& printer);
// One medium as that object.
Json paper_size_object(const platform::PrintMedia& media);

// Used when the system lists no font family.
const std::vector<std::string>& fallback_font_families();
std::vector<std::string> font_families();

// Whether a link may be opened: "http://" or "https://", lower case, after
// trimming; answers the trimmed link.
std::optional<std::string> openable_url(std::string_view url);
// Starts the desktop's link opener (xdg-open on PATH) with the link as its
// one argument and does not wait for it; its end is still collected.
Result<void> open_url(const std::string& url);

}  // namespace vontrel::output
