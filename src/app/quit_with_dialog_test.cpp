// The quit command asked while a dialog is open: each dialog the page can
// open (every command that asks for a file or a folder) is answered as cancelled and the program ends with exit
// code 0 as it would without one, its local API gone with it.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/bridge_page_fixture.hpp"
#include "app/dialog_windows_test_support.hpp"

namespace {

using vontrel::testing::BridgePage;
using vontrel::testing::Gate;
using vontrel::testing::health_status;
using vontrel::testing::shown_dialogs;
using namespace std::chrono_literals;

struct DialogCase {
  const char* name;
  // What the page runs to open the dialog, without waiting for it.
  const char* open;
  // The dialog's title as shown, where it has one.
  const char* title;
  // How many it opens at once, each nested in the one before.
  std::size_t dialogs = 1;
};

std::string hook_for(const DialogCase& dialog, std::uint16_t gate_port) {
  return std::string(R"JS((function () {
  function post(o) { window.webkit.messageHandlers.vontrelTestHook.postMessage(JSON.stringify(o)); }
  if (location.protocol !== 'vontrel:') return;
  window.addEventListener('load', function () {
    var b = window.__VONTREL__;
    b.invoke('app_get_version').then(function () {
      setTimeout(function () { )JS") +
         dialog.open + R"JS(; }, 0);
      post({ kind: 'opening' });
      var done = function () {
        b.invoke('app_quit').then(function (v) { post({ kind: 'quit', answer: v }); },
                                  function (e) { post({ kind: 'quit', error: String(e) }); });
      };
      fetch('http://127.0.0.1:)JS" +
         std::to_string(gate_port) + R"JS(/go', { mode: 'no-cors' }).then(done, done);
    });
  });
})();
)JS";
}

class QuitWithDialog : public BridgePage, public ::testing::WithParamInterface<DialogCase> {};

TEST_P(QuitWithDialog, EndsTheProgramWithExitCodeZero) {
  const DialogCase& dialog = GetParam();
  Gate gate;
  ASSERT_NE(gate.port(), 0);
  start(hook_for(dialog, gate.port()));
  ASSERT_TRUE(reports(90s, "opening")) << log();

  // The dialog shows, with the program's loop nested under it.
  std::vector<std::string> titles;
  for (auto deadline = std::chrono::steady_clock::now() + 60s;
       titles.size() < dialog.dialogs && std::chrono::steady_clock::now() < deadline;
       std::this_thread::sleep_for(100ms)) {
    titles.clear();
    for (const auto& shown : shown_dialogs()) titles.push_back(shown.title);
  }
  ASSERT_EQ(titles.size(), dialog.dialogs) << log();
  if (*dialog.title != '\0') EXPECT_NE(std::find(titles.begin(), titles.end(), dialog.title), titles.end());
  EXPECT_EQ(health_status(), "HTTP/1.1 200 OK");
  ASSERT_TRUE(gate.asked_within(60s)) << "the page never asked to go on\n" << log();
  gate.open();

  std::optional<int> code;
  for (auto deadline = std::chrono::steady_clock::now() + 60s; !code && std::chrono::steady_clock::now() < deadline;
       std::this_thread::sleep_for(50ms)) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid)
      code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  ASSERT_TRUE(code) << "the program still runs with its dialog open\n" << log();
  pid = -1;
  EXPECT_EQ(*code, 0) << log();
  EXPECT_EQ(health_status(), "");
  EXPECT_TRUE(shown_dialogs().empty());
}

// Every command that opens a file or folder dialog (the program's prints
// show none).
const DialogCase dialog_cases[] = {
    {"ScaleExportFolder", "b.invoke('scale_export_pick_folder')", "Select scale export folder"},
    {"BackupFolder", "b.invoke('backup_select_folder')", "Select Backup Save Folder"},
    {"BackupRestoreFile", "b.invoke('backup_select_restore_file')", "Select Vontrel Backup File"},
    {"RecoverOtherDatabase", "b.invoke('pos_db_recover', { req: { other: true } })", "Recover Other Vontrel Database"},
    {"OpenDatabaseOnce", "b.invoke('open_pos_db_once', { req: {} })", "Open Vontrel Database (This Time Only)"},
    {"ImportWorkbook", "b.invoke('select_import_xlsx')", ""},
    {"ExportWorkbook", "b.invoke('export_stock_items_xlsx', { filename: 'items', headers: ['Code'], rows: [['A1']] })",
     "Export to Excel file"},
    {"PreviousVersionDatabase", "b.invoke('app_select_vontrel_v5_database')", "Choose Vontrel Ver 5xx Database"},
    {"SavePdf", "b.invoke('print_pdf', { req: { pdfBase64: 'JVBERi0xLjQK', printer: 'Microsoft Print to PDF' } })", ""},
    {"AccountingSettingsFile", "b.invoke('ardenoacc_read_dcf')", "Select Ardeno Account DCF File"},
    {"AccountingDatabase", "b.invoke('ardenoacc_select_database')", "Select Ardeno Account Database"},
    {"WelcomeFile", "b.invoke('app_select_pos_me_welcome_file')", ""},
    {"WelcomeFolder", "b.invoke('app_select_pos_me_welcome_folder')", ""},
    {"TwoAtOnce", "b.invoke('ardenoacc_select_database'); b.invoke('scale_export_pick_folder')",
     "Select scale export folder", 2},
};

INSTANTIATE_TEST_SUITE_P(EachDialog, QuitWithDialog, ::testing::ValuesIn(dialog_cases),
                         [](const ::testing::TestParamInfo<DialogCase>& info) { return info.param.name; });

}  // namespace
