// One hidden WebKitGTK view per print. The view's signals and the print
// operation's signals all arrive on the UI thread; the outcome goes through
// a one-shot callback that the session clears when it closes.
#include "platform/web_print.hpp"

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <mutex>

#include "platform/linux/main_thread.hpp"

namespace vontrel::platform {
namespace {

// What the UI side of one print holds. `done` is taken out under the lock,
// so the first outcome wins and later ones (or those after the close) are
// dropped.
struct WebPrintState {
  WebPrintJob job;
  WebPrintTexts texts;
  std::mutex mutex;
  WebPrintDone done;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  bool printing = false;
  std::weak_ptr<WebPrintState> self;

  void deliver(Result<void> outcome) {
    WebPrintDone taken;
    {
      std::lock_guard lock(mutex);
      taken = std::move(done);
      done = nullptr;
    }
    if (taken) taken(std::move(outcome));
  }
};

using StateHold = std::shared_ptr<WebPrintState>;

// The print operation may end after the window is gone: each of its signal
// connections holds the state until the operation is finalized.
gpointer hold_state(WebPrintState* state) { return new StateHold(state->self.lock()); }
void release_state(gpointer data, GClosure*) { delete static_cast<StateHold*>(data); }

void print_loaded_page(WebPrintState* state) {
  WebKitPrintOperation* operation = webkit_print_operation_new(state->view);
  GtkPaperSize* paper = gtk_paper_size_new_custom("vontrel-page", "vontrel-page", state->job.width_mm,
                                                  state->job.height_mm, GTK_UNIT_MM);
  GtkPageSetup* setup = gtk_page_setup_new();
  gtk_page_setup_set_paper_size(setup, paper);
  gtk_page_setup_set_orientation(setup, GTK_PAGE_ORIENTATION_PORTRAIT);
  gtk_page_setup_set_top_margin(setup, 0, GTK_UNIT_MM);
  gtk_page_setup_set_bottom_margin(setup, 0, GTK_UNIT_MM);
  gtk_page_setup_set_left_margin(setup, 0, GTK_UNIT_MM);
  gtk_page_setup_set_right_margin(setup, 0, GTK_UNIT_MM);
  GtkPrintSettings* settings = gtk_print_settings_new();
  gtk_print_settings_set_paper_size(settings, paper);
  gtk_print_settings_set_orientation(settings, GTK_PAGE_ORIENTATION_PORTRAIT);
  if (state->job.pdf_file) {
    // GTK's own print-to-file printer writes the PDF; no spooler is needed.
    gtk_print_settings_set_printer(settings, "Print to File");
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
    gchar* uri = g_filename_to_uri(state->job.pdf_file->c_str(), nullptr, nullptr);
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
    g_free(uri);
  } else if (!state->job.printer.empty()) {
    gtk_print_settings_set_printer(settings, state->job.printer.c_str());
  }
  webkit_print_operation_set_page_setup(operation, setup);
  webkit_print_operation_set_print_settings(operation, settings);
  // "failed" comes before "finished", so a failure wins over the finish.
  g_signal_connect_data(operation, "finished", G_CALLBACK(+[](WebKitPrintOperation* op, gpointer data) {
                          (*static_cast<StateHold*>(data))->deliver({});
                          g_object_unref(op);
                        }),
                        hold_state(state), release_state, GConnectFlags{});
  g_signal_connect_data(operation, "failed", G_CALLBACK(+[](WebKitPrintOperation*, GError* error, gpointer data) {
                          WebPrintState* self = static_cast<StateHold*>(data)->get();
                          if (self->job.pdf_file) {
                            self->deliver(fail(error != nullptr ? error->message : self->texts.print_failed));
                            return;
                          }
                          const std::string& name = self->job.printer.empty() ? self->texts.default_printer_name
                                                                              : self->job.printer;
                          self->deliver(fail(fmt::format(fmt::runtime(self->texts.print_failed), name)));
                        }),
                        hold_state(state), release_state, GConnectFlags{});
  webkit_print_operation_print(operation);
  gtk_paper_size_free(paper);
  g_object_unref(setup);
  g_object_unref(settings);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* state = static_cast<WebPrintState*>(data);
  if (event != WEBKIT_LOAD_FINISHED || state->printing) return;
  // Only the page's own load counts: an earlier blank page or a failed load
  // (reported separately) does not print.
  const char* uri = webkit_web_view_get_uri(view);
  if (uri == nullptr || state->job.url != uri) return;
  state->printing = true;
  print_loaded_page(state);
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError*, gpointer data) {
  auto* state = static_cast<WebPrintState*>(data);
  if (failing_uri != nullptr && state->job.url == failing_uri) {
    state->printing = true;  // a failed load still ends with LOAD_FINISHED
    state->deliver(fail(state->texts.load_failed));
  }
  return FALSE;
}

class GtkWebPrintSession final : public WebPrintSession {
 public:
  explicit GtkWebPrintSession(std::shared_ptr<WebPrintState> state) : state_(std::move(state)) {}
  ~GtkWebPrintSession() override {
    {
      std::lock_guard lock(state_->mutex);
      state_->done = nullptr;
    }
    // The state lives until the window is gone: its signals point at it.
    gtk::post_to_main([state = state_] {
      if (state->window != nullptr) gtk_widget_destroy(state->window);
      state->window = nullptr;
    });
  }

 private:
  std::shared_ptr<WebPrintState> state_;
};

}  // namespace

Result<std::unique_ptr<WebPrintSession>> start_web_print(WebPrintJob job, WebPrintTexts texts, WebPrintDone done) {
  auto state = std::make_shared<WebPrintState>();
  state->job = std::move(job);
  state->texts = std::move(texts);
  state->done = std::move(done);
  state->self = state;
  gtk::post_to_main([state] {
    state->window = gtk_offscreen_window_new();
    state->view = WEBKIT_WEB_VIEW(webkit_web_view_new());
    gtk_container_add(GTK_CONTAINER(state->window), GTK_WIDGET(state->view));
    gtk_widget_show_all(state->window);
    g_signal_connect(state->view, "load-changed", G_CALLBACK(on_load_changed), state.get());
    g_signal_connect(state->view, "load-failed", G_CALLBACK(on_load_failed), state.get());
    webkit_web_view_load_uri(state->view, state->job.url.c_str());
  });
  return std::make_unique<GtkWebPrintSession>(std::move(state));
}

Result<std::string> file_url_of(const std::filesystem::path& path) {
  if (!path.is_absolute()) return fail("not an absolute path");
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
  if (uri == nullptr) {
    std::string text = error != nullptr ? error->message : "not a file path";
    if (error != nullptr) g_error_free(error);
    return fail(text);
  }
  std::string url(uri);
  g_free(uri);
  return url;
}

}  // namespace vontrel::platform
