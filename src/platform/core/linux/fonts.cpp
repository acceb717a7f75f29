/*
 * Lists the family names of the installed fonts through fontconfig, sorted and without repeats.
 * Each fontconfig object sits in a unique_ptr whose deleter calls the matching destroy function,
 * so every return path frees what was made. They go in reverse order of creation, the font set
 * before the configuration.
 */
#include "platform/core/fonts.hpp"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <memory>

namespace vontrel::platform {
namespace {

struct ConfigDestroy {
  void operator()(FcConfig* config) const { FcConfigDestroy(config); }
};
struct PatternDestroy {
  void operator()(FcPattern* pattern) const { FcPatternDestroy(pattern); }
};
struct ObjectSetDestroy {
  void operator()(FcObjectSet* set) const { FcObjectSetDestroy(set); }
};
struct FontSetDestroy {
  void operator()(FcFontSet* set) const { FcFontSetDestroy(set); }
};

}  // namespace

Result<std::vector<std::string>> installed_font_families() {
  std::unique_ptr<FcConfig, ConfigDestroy> config(FcInitLoadConfigAndFonts());
  if (!config) return fail("The font configuration could not be loaded.");
  std::unique_ptr<FcPattern, PatternDestroy> pattern(FcPatternCreate());
  std::unique_ptr<FcObjectSet, ObjectSetDestroy> objects(FcObjectSetBuild(FC_FAMILY, nullptr));
  // The pattern is empty, so it matches every font; the object set limits each result to its
  // family.
  std::unique_ptr<FcFontSet, FontSetDestroy> fonts(FcFontList(config.get(), pattern.get(), objects.get()));
  if (!fonts) return fail("The installed fonts could not be listed.");
  std::vector<std::string> families;
  for (int i = 0; i < fonts->nfont; ++i) {
    // Points into the font set's storage, hence the copy into a string.
    FcChar8* family = nullptr;
    // The first family name is the font's own; later ones are translations.
    if (FcPatternGetString(fonts->fonts[i], FC_FAMILY, 0, &family) == FcResultMatch && family != nullptr)
      families.emplace_back(reinterpret_cast<const char*>(family));
  }
  // Regular and bold files of one family give the same name twice; unique drops only adjacent
  // repeats.
  std::sort(families.begin(), families.end());
  families.erase(std::unique(families.begin(), families.end()), families.end());
  return families;
}

}  // namespace vontrel::platform
