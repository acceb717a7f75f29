/*
 * Checks the mode names, then runs the copy on real files in a temporary folder. The fixture
 * installs one template and supplies an opener that records the paths it gets and succeeds or
 * fails as the test asks, so one flag selects between opening in place and copying. It leaves
 * Downloads uncreated, which lets a test see whether the code made it. Other tests replace the
 * services with the platform's own folder lookup or a failing one, or limit the file size to make
 * a write fail.
 */
#include "import_export/excel_templates.hpp"

#include <gtest/gtest.h>

#include "import_export/test_support.hpp"
#include "platform/core/paths.hpp"
#include "testing/environment.hpp"
#include "testing/files.hpp"
#include "testing/temp_folder.hpp"

namespace vontrel::import_export {
namespace {

namespace fs = std::filesystem;

TEST(ExcelTemplateName, ModesAreMatchedExactly) {
  const std::pair<const char*, const char*> cases[] = {
      {"items", "StockList.xlsx"},        {"prices", "PricetagList.xlsx"},    {"balance", "Stocklist_QOH.xlsx"},
      {"customers", "CustomerList.xlsx"}, {"suppliers", "SupplierList.xlsx"},
  };
  for (const auto& [mode, file] : cases) EXPECT_EQ(excel_template_name(mode), std::string(file)) << mode;
  // Other letter case, surrounding spaces and the empty text are all refused: the lookup neither
  // trims nor folds.
  for (const char* mode : {"Items", " items", "items ", "", "stock"})
    EXPECT_EQ(excel_template_name(mode).error().message, "Unknown Excel import template") << mode;
}

class TemplateCopyTest : public ::testing::Test {
 protected:
  TemplateCopyTest() {
    fs::create_directories(templates);
    vontrel::testing::write_text(templates / "StockList.xlsx", "template bytes");
  }
  // Both functions capture the fixture, so the services must not outlive it; paths from several
  // calls gather in the same list.
  ExcelTemplateServices services(bool opener_works) {
    return {[this, opener_works](const fs::path& file) -> Result<void> {
              opened.push_back(file);
              if (opener_works) return {};
              return fail("no program");
            },
            [this] { return Result<fs::path>(downloads); }};
  }
  // Members are initialised in the order declared and the two paths below are built from this one,
  // so it must stay first.
  vontrel::testing::TempFolder folder{"templates"};
  fs::path templates = folder / "static" / "templates";
  fs::path downloads = folder / "home" / "Downloads";
  std::vector<fs::path> opened;
};

TEST_F(TemplateCopyTest, OpenedInPlaceNothingIsWritten) {
  auto result = excel_template_copy(templates / "StockList.xlsx", services(true));
  ASSERT_TRUE(result) << result.error().message;
  // The whole text is compared, so the order of the keys is checked too.
  EXPECT_EQ(excel_template_result_json(*result).dump(),
            R"({"saved":false,"filename":"StockList.xlsx","path":")" + (templates / "StockList.xlsx").string() + "\"}");
  EXPECT_EQ(opened, std::vector<fs::path>{templates / "StockList.xlsx"});
  EXPECT_FALSE(fs::exists(downloads));
}

TEST_F(TemplateCopyTest, CopiesGoUnderTheFirstFreeName) {
  // A missing Downloads is made, and the plain name comes first.
  auto first = excel_template_copy(templates / "StockList.xlsx", services(false));
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_TRUE(first->saved);
  EXPECT_EQ(first->filename, "StockList.xlsx");

  // The plain name went to the first copy and this file takes number 1, so the next copy passes
  // both and lands on "StockList (2).xlsx".
  vontrel::testing::write_text(downloads / "StockList (1).xlsx", "the user's own file");
  auto third = excel_template_copy(templates / "StockList.xlsx", services(false));
  ASSERT_TRUE(third) << third.error().message;
  EXPECT_EQ(excel_template_result_json(*third).dump(), R"({"saved":true,"filename":"StockList (2).xlsx","path":")" +
                                                           (downloads / "StockList (2).xlsx").string() + "\"}");
  EXPECT_EQ(vontrel::testing::read_text(downloads / "StockList (2).xlsx"), "template bytes");
  EXPECT_EQ(vontrel::testing::read_text(downloads / "StockList (1).xlsx"), "the user's own file");
}

TEST_F(TemplateCopyTest, DownloadsOfATemporaryHome) {
  // Both variables are redirected because the desktop's folder settings are looked up under
  // XDG_CONFIG_HOME, and the real user's Downloads must stay out of the test.
  vontrel::testing::ScopedEnvironment home("HOME", (folder / "home").string());
  vontrel::testing::ScopedEnvironment config("XDG_CONFIG_HOME", (folder / "config").string());
  ExcelTemplateServices real{[](const fs::path&) -> Result<void> { return fail("no program"); },
                             [] { return platform::download_dir(); }};
  auto copied = excel_template_copy(templates / "StockList.xlsx", real);
  ASSERT_TRUE(copied) << copied.error().message;
  EXPECT_EQ(copied->path, (folder / "home" / "Downloads" / "StockList.xlsx").string());
}

TEST_F(TemplateCopyTest, Failures) {
  EXPECT_EQ(excel_template_copy(templates / "PricetagList.xlsx", services(true)).error().message,
            "Excel template is missing from the installation");
  // A folder exists but is not a regular file, so it gets the same answer as a missing template.
  EXPECT_EQ(excel_template_copy(templates, services(true)).error().message,
            "Excel template is missing from the installation");
  // Both refusals come before the opener is tried, even though it would have worked.
  EXPECT_TRUE(opened.empty());

  ExcelTemplateServices no_downloads{[](const fs::path&) -> Result<void> { return fail("no program"); },
                                     [] { return Result<fs::path>(fail("not known")); }};
  // The service's own text, "not known", is replaced by a fixed one.
  EXPECT_EQ(excel_template_copy(templates / "StockList.xlsx", no_downloads).error().message, "unknown path");

  // With a plain file at "home", "home/Downloads" cannot be created, and the system's text comes
  // through without a prefix.
  vontrel::testing::write_text(folder / "home", "a file where the folder should be");
  EXPECT_EQ(excel_template_copy(templates / "StockList.xlsx", services(false)).error().message, "Not a directory");
}

TEST_F(TemplateCopyTest, AFailedWriteIsReported) {
  vontrel::testing::write_text(templates / "StockList.xlsx", std::string(64 * 1024, 'x'));
  fs::create_directories(downloads);
  auto copied = [&] {
    // The limit lives only inside the lambda: the 65536-byte template is written before it
    // applies, and the checks run after it ends.
    testing::FileSizeLimit limit(1024);
    return excel_template_copy(templates / "StockList.xlsx", services(false));
  }();
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error().message, "Unable to save template: File too large");
}

}  // namespace
}  // namespace vontrel::import_export
