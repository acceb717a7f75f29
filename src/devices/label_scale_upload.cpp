/*
 * Sends PLU data to a label scale by way of a separate uploader process that runs a PowerShell
 * script. Each public function checks the address and content, gathers the files its script
 * expects and calls run_upload, which takes the model's slot, fills a fresh work folder and waits
 * for the process. The exit code and error.txt come back as an UploaderEnd, which the public
 * function turns into success or a message. Each model has its own slot, so an upload to one does
 * not block the other, but a second upload to the same model is refused.
 */
#include "devices/label_scale_upload.hpp"

#include <unistd.h>

#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "devices/label_scale_checks.hpp"
#include "devices/label_scale_scripts.hpp"
#include "platform/core/files.hpp"
#include "platform/core/process.hpp"
#include "platform/core/whole_file.hpp"
#include "shared/json_writer.hpp"
#include "shared/utf8.hpp"

namespace vontrel::devices {

// Written to the work folder as SYSTEM.CFG, the name that the RLS1000 script passes to
// rtscaleLoadIniFile.
const std::string_view rls1000_system_cfg =
    "[Setting]\nDecimalDigits=2\nLfcodeLen=6\nCodePage=0\n\n[Function]\nisUseMessage2=0\nisShowRecomdays=0\n"
    "IsDownloadPLUName2UKR=0\nWeightRatio_500g=1\n";

// TxFile must match the name under which jh_scale_upload stores the content and which the script
// hands to the DLL.
const std::string_view jh_scale_ini =
    "TxFile=JHScaleT.txt\nRxFile=JHScaleR.txt\nResultFile=JHScaleE.txt\n"
    "TxFormat=FILE_PLU#S#DPLU#S#@Number#S#@ItemCode#S#@Index#S#@Name#S#f0.2#@Price#S#@Unit#S#f1#@PS_ShelfDate#S#f1#"
    "@PC_ShelfDate#_SCP#S#DPLU#S#@PLU#S#S#S#S#S#S#S#S#@PageID\n"
    "RxFormat=\nUDPSearch=0\nTCPList=\nTCPDevice=\nASKCMD=\nAutoClose=1\n";

namespace {

using namespace std::chrono_literals;

constexpr auto upload_poll_interval = 100ms;
// Compared with whole seconds, rounded down, using "greater than": 119.9 s counts as 119 and goes
// on, so the upload is stopped from 120 s.
constexpr long long upload_limit_seconds = 119;
// The most of "error.txt" taken as the uploader's message: a message, not a
// log.
constexpr std::size_t uploader_error_limit = 65'536;

// Holds views and pointers without owning the text, so the values must be literals or other data
// that lives as long as the program.
struct UploadModel {
  const char* folder_word;  // in the work folder's name
  const char* label;        // in the messages
  std::string_view script;
};

// Copies the script's view from another source file at start-up. That view is built from a literal
// as a constant, so it is ready whatever order the files are initialised in.
const UploadModel rls1000_model{"rls1000", "RLS1000", rls1000_script};
const UploadModel jh_scale_model{"jh-scale", "JH Scale", jh_scale_script};

// A file of the work folder (new, owner-only like its folder).
Result<void> write_work_file(const std::filesystem::path& path, std::string_view bytes) {
  auto file = platform::create_new_file(path);
  if (!file) return std::unexpected(file.error());
  if (auto written = platform::write_all(
          file->get(),
          std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
      !written)
    return written;
  // The result of closing is returned too, so an error that shows up only then still counts as a
  // failed write.
  return file->close();
}

// The work folder, removed with everything in it when the upload ends.
class WorkFolder {
 public:
  static Result<WorkFolder> create(const DeviceEnvironment& env, const UploadModel& model, UploadSlot& slot) {
    // The process id keeps processes apart, and the slot's counter keeps uploads of one process
    // apart even if the clock gives the same value twice.
    const auto nanos =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    const auto path = env.temp_folder / fmt::format("vontrel-{}-{}-{}-{}", model.folder_word, ::getpid(), nanos,
                                                    slot.counter.fetch_add(1));
    // Exclusive and private: an existing name (someone else's folder or a
    // planted link) is a failure, never reused.
    if (auto created = platform::create_new_owner_only_folder(path); !created)
      return fail(fmt::format("Cannot create {} work folder: {}", model.label, created.error().message));
    // The object exists only once the folder has been created, so the destructor cannot remove a
    // folder that was already there.
    return WorkFolder(path);
  }
  // Empties the source explicitly, because a moved-from path need not be empty and its destructor
  // would then delete the folder still in use.
  WorkFolder(WorkFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  WorkFolder& operator=(WorkFolder&&) = delete;
  ~WorkFolder() {
    // A failed removal is ignored: the upload's own result is already settled and a destructor has
    // no way to report it.
    if (!path_.empty()) (void)platform::remove_folder_tree(path_);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  explicit WorkFolder(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

struct UploaderEnd {
  int exit_code = 0;
  std::string error_text;  // "error.txt", empty when absent or unreadable
};

// The uploader's own message: "error.txt", empty when absent or unreadable;
// one larger than a message could be is named as such.
std::string uploader_error_text(const std::filesystem::path& error_file) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(error_file, error)) return {};
  auto text = platform::read_whole_file(error_file, uploader_error_limit);
  if (text) return shared::utf8_lossy(*text);
  // The size is looked at only after the read has failed, to tell a file that is too large from
  // one that cannot be read. At 65,537 bytes the size is named; at 65,536 or less the text stays
  // empty.
  const auto size = std::filesystem::file_size(error_file, error);
  if (!error && size > uploader_error_limit)
    return fmt::format("error.txt is larger than {} bytes", uploader_error_limit);
  return {};
}

// Runs the uploader on the folder's script and waits for it, polling so that
// the time limit holds on the environment's clock.
Result<UploaderEnd> run_uploader(const DeviceEnvironment& env, const UploadModel& model,
                                 const std::filesystem::path& uploader, const WorkFolder& folder) {
  platform::ProcessSpec invocation;
  invocation.program = uploader;
  invocation.arguments = {(folder.path() / "send.ps1").string()};
  invocation.working_dir = folder.path();
  // Read before the start: whatever the uploader does first already falls
  // within its limit, however late this thread runs after starting it.
  const auto started = env.now();
  auto child = platform::start_process(invocation);
  if (!child) return fail(fmt::format("Cannot start {} uploader: {}", model.label, child.error().message));
  for (;;) {
    // Three outcomes: an error when the state cannot be read, an empty value while the process
    // runs, and otherwise its exit code.
    auto ended = child->poll_exit();
    if (!ended) {
      // The process has to be gone before returning, since the caller then deletes the folder it
      // works in.
      child->kill_and_wait();
      return fail(fmt::format("Cannot read {} upload result: {}", model.label, ended.error().message));
    }
    if (*ended) {
      UploaderEnd end{**ended, {}};
      // Read now because the folder is deleted soon after this returns. After exit code 0 the file
      // is not looked at.
      if (end.exit_code != 0) end.error_text = uploader_error_text(folder.path() / "error.txt");
      return end;
    }
    // Checked after the poll, so a process that has just ended gives its real result even when the
    // limit has passed.
    if (std::chrono::duration_cast<std::chrono::seconds>(env.now() - started).count() > upload_limit_seconds) {
      child->kill_and_wait();
      return fail(fmt::format("{} upload timed out. Some items may have been sent; check the scale before retrying.",
                              model.label));
    }
    std::this_thread::sleep_for(upload_poll_interval);
  }
}

// Steps shared by both models once the request is checked: the lock, the
// uploader, the folder, the files, the run.
using FileList = std::vector<std::pair<std::string, std::string_view>>;
// The views in `fixed` are not owned: the address, the content and the constants must outlive
// run_upload. Batches and shortcut keys are generated text, so they are held as strings.
struct PreparedFiles {
  FileList fixed;                      // "Cannot prepare {} upload: {}"
  std::vector<std::string> batches;    // "Cannot prepare RLS1000 batch: {}"
  std::optional<std::string> hotkeys;  // "Cannot prepare RLS1000 shortcut keys: {}"
};

Result<UploaderEnd> run_upload(DeviceEnvironment& env, const UploadModel& model, UploadSlot& slot,
                               const PreparedFiles& files, const char* busy_message) {
  // Does not wait for a running upload, which may take two minutes, but refuses at once. The lock
  // is declared before the folder, so the folder is removed before the slot is free again.
  std::unique_lock lock(slot.busy, std::try_to_lock);
  if (!lock.owns_lock()) return fail(busy_message);
  std::error_code error;
  if (!env.label_scale_uploader || !std::filesystem::is_regular_file(*env.label_scale_uploader, error))
    return fail(fmt::format("{} requires Windows PowerShell.", model.label));
  auto folder = WorkFolder::create(env, model, slot);
  if (!folder) return std::unexpected(folder.error());
  for (const auto& [name, bytes] : files.fixed)
    if (auto written = write_work_file(folder->path() / name, bytes); !written)
      return fail(fmt::format("Cannot prepare {} upload: {}", model.label, written.error().message));
  // Numbers start at 0 and have no gaps, as the script's loop over the counted files requires.
  for (std::size_t i = 0; i < files.batches.size(); ++i)
    if (auto written = write_work_file(folder->path() / fmt::format("plu-{}.json", i), files.batches[i]); !written)
      return fail(fmt::format("Cannot prepare RLS1000 batch: {}", written.error().message));
  if (files.hotkeys)
    if (auto written = write_work_file(folder->path() / "hotkeys.json", *files.hotkeys); !written)
      return fail(fmt::format("Cannot prepare RLS1000 shortcut keys: {}", written.error().message));
  // `folder` lives until this call has returned, so the script and its data stay in place for the
  // whole run.
  return run_uploader(env, model, *env.label_scale_uploader, *folder);
}

}  // namespace

Result<void> rls1000_upload(DeviceEnvironment& env, std::string_view address, std::string_view content) {
  if (!label_scale_address_ok(address)) return fail("Enter a valid IPv4 network address.");
  auto upload = rls1000_prepare(content);
  if (!upload) return std::unexpected(upload.error());
  PreparedFiles files;
  files.fixed = {{"SYSTEM.CFG", rls1000_system_cfg}, {"send.ps1", rls1000_model.script}, {"address.txt", address}};
  files.batches = std::move(upload->batches);
  // Without shortcut keys no hotkeys.json is written, and the script then skips that step.
  if (upload->hotkeys) files.hotkeys = shared::to_compact_json(Json(*upload->hotkeys));
  auto end = run_upload(env, rls1000_model, env.rls1000, files, "An RLS1000 upload is already in progress.");
  if (!end) return std::unexpected(end.error());
  if (end->exit_code == 0) return {};
  // The uploader's own text replaces the general message here, while jh_scale_upload adds it to
  // the end of its message.
  if (!end->error_text.empty()) return fail(end->error_text);
  return fail("RLS1000 upload failed in the Windows vendor interface.");
}

Result<void> jh_scale_upload(DeviceEnvironment& env, std::string_view address, std::string_view content) {
  if (!label_scale_address_ok(address)) return fail("Enter a valid IPv4 network address.");
  if (auto checked = jh_scale_check(content); !checked) return checked;
  PreparedFiles files;
  // The content goes out byte for byte as it was checked. The views stay valid because the upload
  // runs to its end inside this call.
  files.fixed = {{"JHScale.ini", jh_scale_ini},
                 {"send.ps1", jh_scale_model.script},
                 {"JHScaleT.txt", content},
                 {"address.txt", address}};
  auto end = run_upload(env, jh_scale_model, env.jh_scale, files, "A JH Scale upload is already in progress.");
  if (!end) return std::unexpected(end.error());
  std::string message;
  // Codes 1 and 2 are the DLL's results passed on by the script; the default covers its exit code
  // 3 and anything else, such as a process that ended abnormally.
  switch (end->exit_code) {
    case 0:
      return {};
    case 1:
      message = "JH Scale connection failed. Check the address, network cable and scale network settings.";
      break;
    case 2:
      message = "JH Scale rejected the PLU file.";
      break;
    default:
      message = "JH Scale upload failed in the Windows vendor interface.";
  }
  if (!end->error_text.empty()) message = fmt::format("{} {}", message, end->error_text);
  return fail(message);
}

}  // namespace vontrel::devices
