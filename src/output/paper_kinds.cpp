/*
 * Translates between stored paper kind numbers and media names, and between the two length units
 * in use around them. Both lookups walk one constant table from the top, so its order decides
 * which kind a shared name gives back. The two length functions each round, and chaining them
 * gives a paper size in millimetres that went through whole hundredths of an inch.
 */
#include "output/paper_kinds.hpp"

#include <cmath>

namespace vontrel::output {
namespace {

struct PaperKind {
  std::int64_t kind;
  // Views of string literals, so a name handed out by the lookup stays valid for the whole run.
  std::string_view media;
};

// Kinds whose size has a standard media name; the "small" and "note"
// variants share their base size's name.
constexpr PaperKind paper_kinds[] = {
    {1, "na_letter_8.5x11in"},
    {2, "na_letter_8.5x11in"},
    {3, "na_ledger_11x17in"},
    {4, "na_ledger_11x17in"},
    {5, "na_legal_8.5x14in"},
    {6, "na_invoice_5.5x8.5in"},
    {7, "na_executive_7.25x10.5in"},
    {8, "iso_a3_297x420mm"},
    {9, "iso_a4_210x297mm"},
    {10, "iso_a4_210x297mm"},
    {11, "iso_a5_148x210mm"},
    {12, "jis_b4_257x364mm"},
    {13, "jis_b5_182x257mm"},
    {14, "na_foolscap_8.5x13in"},
    {15, "na_quarto_8.5x10.83in"},
    {16, "na_10x14_10x14in"},
    {17, "na_ledger_11x17in"},
    {18, "na_letter_8.5x11in"},
    {19, "na_number-9_3.875x8.875in"},
    {20, "na_number-10_4.125x9.5in"},
    {21, "na_number-11_4.5x10.375in"},
    {22, "na_number-12_4.75x11in"},
    {23, "na_number-14_5x11.5in"},
    {24, "na_c_17x22in"},
    {25, "na_d_22x34in"},
    {26, "na_e_34x44in"},
    {27, "iso_dl_110x220mm"},
    {28, "iso_c5_162x229mm"},
    {29, "iso_c3_324x458mm"},
    {30, "iso_c4_229x324mm"},
    {31, "iso_c6_114x162mm"},
    {32, "iso_c6c5_114x229mm"},
    {33, "iso_b4_250x353mm"},
    {34, "iso_b5_176x250mm"},
    {35, "iso_b6_125x176mm"},
    {36, "om_italian_110x230mm"},
    {37, "na_monarch_3.875x7.5in"},
    {38, "na_personal_3.625x6.5in"},
    {39, "na_fanfold-us_11x14.875in"},
    {40, "na_fanfold-eur_8.5x12in"},
    {41, "na_foolscap_8.5x13in"},
    {43, "jpn_hagaki_100x148mm"},
    {66, "iso_a2_420x594mm"},
    {70, "iso_a6_105x148mm"},
};

}  // namespace

std::optional<std::string_view> media_of_paper_kind(std::int64_t kind) {
  for (const PaperKind& entry : paper_kinds)
    if (entry.kind == kind) return entry.media;
  return std::nullopt;
}

// Several kinds share a name, and the lowest wins because the table ascends: kind 17 becomes
// "na_ledger_11x17in", which comes back as 3. Reordering the rows would change these answers.
std::int64_t paper_kind_of_media(std::string_view media) {
  for (const PaperKind& entry : paper_kinds)
    if (entry.media == media) return entry.kind;
  return 0;
}

double paper_mm_from_hundredths_inch(double hundredths_inch) {
  return std::round(hundredths_inch / 100.0 * 25.4 * 10.0) / 10.0;
}

// One hundredth of an inch is 25.4 hundredths of a millimetre. An A4 width of 21000 gives 826.77,
// so 827, which the function above turns into 210.1 and not 210.0.
double hundredths_inch_from_hundredths_mm(int hundredths_mm) { return std::round(hundredths_mm / 25.4); }

}  // namespace vontrel::output
