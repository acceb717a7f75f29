#pragma once
// The paper kind numbers the front end stores (the Windows numbering of
// paper sizes) and the standard media names the spooler speaks.
#include <cstdint>
#include <optional>
#include <string_view>

namespace vontrel::output {

// The media name of a paper kind; none for a kind the table lacks.
std::optional<std::string_view> media_of_paper_kind(std::int64_t kind);
// The first paper kind of a media name; 0 for a name the table lacks.
std::int64_t paper_kind_of_media(std::string_view media);

// A paper length in hundredths of an inch as millimetres to one decimal,
// halves away from zero: 827 is 210.1, 315 is 80.0.
double paper_mm_from_hundredths_inch(double hundredths_inch);
// A spooler length (hundredths of a millimetre) in whole hundredths of an
// inch, the unit the front end's paper sizes were first measured in.
double hundredths_inch_from_hundredths_mm(int hundredths_mm);

}  // namespace vontrel::output
