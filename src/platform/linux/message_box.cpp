/*
 * Shows an error dialog and returns once it is closed, or prints to stderr when GTK cannot start.
 */
#include <fmt/format.h>
#include <gtk/gtk.h>

#include "platform/dialogs.hpp"

namespace vontrel::platform {

void show_error_message_box(const std::string& title, const std::string& text) {
  if (!gtk_init_check(nullptr, nullptr)) {
    fmt::print(stderr, "{}: {}\n", title, text);
    return;
  }
  // The text goes through "%s", so a percent sign in it is not read as a format.
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s",
                                             text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  while (gtk_events_pending()) gtk_main_iteration();
}

}  // namespace vontrel::platform
