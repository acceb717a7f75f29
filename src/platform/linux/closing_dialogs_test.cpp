// A dialog asked for once the program has begun to close is answered as
// cancelled without being shown: the close ends the loop, and a dialog shown
// then would nest a loop of its own that nothing ends.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "platform/linux/main_thread.hpp"
#include "platform/shell.hpp"
#include "testing/environment.hpp"
#include "testing/temp_folder.hpp"

namespace vontrel::platform {
namespace {

// Cancels each dialog shown; whether there was one.
bool cancel_shown_dialogs() {
  bool shown = false;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item != nullptr; item = item->next) {
    if (GTK_IS_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data))) {
      shown = true;
      gtk_dialog_response(GTK_DIALOG(item->data), GTK_RESPONSE_CANCEL);
    }
  }
  g_list_free(toplevels);
  return shown;
}

TEST(ClosingShell, ADialogAskedForAfterTheCloseIsCancelledUnshown) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  // A file chooser that shows notes its recent files in the user's data folder.
  testing::TempFolder data("vontrel-closing-shell");
  testing::ScopedEnvironment data_home("XDG_DATA_HOME", data.path().string());
  bool asked = false;
  bool shown = false;
  std::optional<std::filesystem::path> chosen = std::filesystem::path("not asked");
  ShellHooks hooks;
  hooks.setup = [&](App& app) -> Result<void> {
    gtk::post_to_main([&] {
      // The close is queued for the loop's next turn, and the ask after it
      // in the same turn: the close runs first, the loop still turning.
      app.exit(0);
      gtk::post_to_main([&] {
        // Runs only in the loop of a dialog that was shown: it notes the
        // dialog and cancels it, so that the run still ends.
        gtk::post_to_main([&] { shown = cancel_shown_dialogs(); });
        chosen = app.dialogs().pick_folder("Asked while closing", nullptr);
        asked = true;
      });
    });
    return {};
  };
  auto ran = run_shell(
      ShellConfig{"Closing test", "com.lumacrest.vontrel.closing-test", "0", {}},
      [](std::string_view) -> std::optional<Asset> { return std::nullopt; }, std::move(hooks));
  ASSERT_TRUE(ran) << ran.error().message;
  EXPECT_EQ(*ran, 0);
  ASSERT_TRUE(asked) << "the loop ended before the dialog was asked for";
  EXPECT_FALSE(shown);
  EXPECT_EQ(chosen, std::nullopt);
}

}  // namespace
}  // namespace vontrel::platform
