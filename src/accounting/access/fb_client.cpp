/*
 * Loads the Firebird client at run time, prepares its first use and turns the status vectors of
 * failed calls into texts and causes. The status readers share one way of walking a vector: pairs
 * of kind and value, with three slots for a counted string, up to isc_arg_end or the end of the
 * array. They compare codes instead of message texts, so their answers don't depend on the
 * client's wording. firebird_client_start changes the process environment around the first client
 * call and puts it back afterwards.
 */
#include "accounting/access/fb_client.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "accounting/access/ardenoacc_settings.hpp"
#include "accounting/access/connection.hpp"
#include "platform/core/environment.hpp"
#include "platform/core/files.hpp"
#include "shared/http_headers.hpp"
#include "shared/utf8.hpp"

namespace vontrel::accounting {

// An unset variable, one that is not valid UTF-8 and one that is blank after trimming all give the
// default name, so the loader is never handed an empty name.
std::string firebird_client_file() {
  static constexpr const char* default_file = "libfbclient.so.2";
  const auto value = platform::environment_variable("VONTREL_FIREBIRD_CLIENT");
  if (!value || !shared::utf8_is_valid(*value)) return default_file;
  std::string file = shared::text_trim_owned(*value);
  if (file.empty()) return default_file;
  return file;
}

Result<FbLibrary> FbLibrary::load(const std::string& file) {
  auto library = platform::DynamicLibrary::open(file);
  if (!library) return fail("error: LoadLibraryExW failed");
  return FbLibrary(*library);
}

void* FbLibrary::lookup(const char* name) const { return library_.symbol(name); }

std::string FbLibrary::missing_entry_text(const char* name) {
  return fmt::format("error: Firebird client entry point {} is missing", name);
}

// An item is a tag byte, a length byte and the text, here 18 characters. The length has a single
// byte, so the text must stay within 255. Only the item is appended; the caller must already have
// put the version byte at the front.
void fb_remote_provider_only(std::string& dpb) {
  static constexpr std::string_view remote_only = "Providers = Remote";
  dpb += static_cast<char>(isc_dpb_config);
  dpb += static_cast<char>(remote_only.size());
  dpb.append(remote_only);
}

// Makes one attach that is expected to fail and ignores its status, because only the client's work
// on that call matters. Without the library or its entry point it returns quietly, so a missing
// client does not stop firebird_client_start.
void firebird_client_signals_settle() {
  auto library = FbLibrary::load(firebird_client_file());
  if (!library) return;
  auto attach = VONTREL_FB_ENTRY(*library, isc_attach_database);
  if (!attach) return;
  ISC_STATUS_ARRAY status{};
  isc_db_handle db = 0;
  std::string dpb(1, static_cast<char>(isc_dpb_version1));
  fb_remote_provider_only(dpb);
  // No name: the remote provider refuses it at once, without reaching any
  // server or opening any file.
  (void)(*attach)(status, 0, "", &db, static_cast<short>(dpb.size()), dpb.data());
}

// The order matters: the folder must exist before the variables name it, and the first client call
// must come between setting and restoring them. The environment belongs to the whole process, so
// other threads see the changed values until the restore.
Result<void> firebird_client_start(const std::filesystem::path& runtime_dir) {
  const std::filesystem::path folder = runtime_dir / "firebird";
  if (const std::error_code made = platform::create_folders(folder))
    return fail(fmt::format("Cannot create {}: {}", folder.string(), made.message()));
  static constexpr std::array<const char*, 2> names = {"FIREBIRD_LOCK", "FIREBIRD_TMP"};
  // A variable that was unset is kept as an empty optional, which is handed back as such and so
  // stays distinct from one set to an empty text.
  std::array<std::optional<std::string>, 2> given;
  for (std::size_t i = 0; i < names.size(); ++i) {
    given[i] = platform::environment_variable(names[i]);
    if (auto set = platform::set_environment_variable(names[i], folder.string()); !set) return set;
  }
  firebird_client_signals_settle();
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (auto back = platform::set_environment_variable(names[i], given[i]); !back) return back;
  }
  return {};
}

long fb_sql_code(const FbLibrary& library, const ISC_STATUS* status) {
  auto sqlcode = VONTREL_FB_ENTRY(library, isc_sqlcode);
  return sqlcode ? (*sqlcode)(status) : 0;
}

std::string fb_status_text(const FbLibrary& library, const ISC_STATUS* status) {
  const long code = fb_sql_code(library, status);
  std::string lines;
  // Without this entry point the text still carries the code, with nothing after the colon.
  if (auto interpret = VONTREL_FB_ENTRY(library, fb_interpret)) {
    // fb_interpret moves the pointer on with each message and returns 0 after the last one, so it
    // gets a copy and the caller's pointer stays at the start.
    const ISC_STATUS* cursor = status;
    char buffer[1024];
    bool first = true;
    while ((*interpret)(buffer, sizeof buffer, &cursor) > 0) {
      std::string_view line(buffer);
      if (!first) lines += '\n';
      first = false;
      // A message in another encoding is replaced as a whole, which keeps the text valid UTF-8 and
      // leaves the other messages as they are.
      lines += shared::utf8_is_valid(line) ? std::string(line) : std::string("Invalid error message");
    }
  }
  return fmt::format("sql error {}: {}", code, lines);
}

// A matching code sets a flag that later codes and numbers do not clear, and the next text
// argument is taken as the name. For isc_dsql_relation_err, then another code, then the string
// "ST_ITEM", the result is "ST_ITEM". A text before the matching code is passed over.
std::optional<std::string> fb_status_unknown_table(const ISC_STATUS* status) {
  bool named_next = false;
  // Each cluster as in fb_status_network_lost; the name is the first text
  // argument after the code.
  for (std::size_t i = 0; i < ISC_STATUS_LENGTH && status[i] != isc_arg_end;) {
    const ISC_STATUS kind = status[i];
    // A kind in the array's last slot has no value beside it, so the walk ends there instead of
    // reading past the end.
    if (i + 1 >= ISC_STATUS_LENGTH) break;
    if (kind == isc_arg_gds && (status[i + 1] == isc_dsql_relation_err || status[i + 1] == isc_tpb_reserv_relnotfound ||
                                status[i + 1] == isc_relnotdef)) {
      named_next = true;
    } else if (named_next && kind == isc_arg_string) {
      const char* name = reinterpret_cast<const char*>(status[i + 1]);
      return name != nullptr ? std::optional<std::string>(name) : std::nullopt;
    } else if (named_next && kind == isc_arg_cstring) {
      if (i + 2 >= ISC_STATUS_LENGTH) break;
      const char* name = reinterpret_cast<const char*>(status[i + 2]);
      // A counted string stores its length before its pointer and need not end in a zero byte, so
      // the length decides where the name stops.
      return name != nullptr ? std::optional<std::string>(std::string(name, static_cast<std::size_t>(status[i + 1])))
                             : std::nullopt;
    }
    i += kind == isc_arg_cstring ? 3 : 2;
  }
  return std::nullopt;
}

namespace {

// Whether a status vector holds the code `wanted` among its codes.
bool fb_status_holds(const ISC_STATUS* status, ISC_STATUS wanted) {
  // Each cluster as in fb_status_network_lost.
  for (std::size_t i = 0; i < ISC_STATUS_LENGTH && status[i] != isc_arg_end;) {
    const ISC_STATUS kind = status[i];
    if (i + 1 >= ISC_STATUS_LENGTH) break;
    if (kind == isc_arg_gds && status[i + 1] == wanted) return true;
    i += kind == isc_arg_cstring ? 3 : 2;
  }
  return false;
}

}  // namespace

// The order of the two checks carries the rule: a vector with isc_deadlock, isc_update_conflict
// and isc_lock_timeout gives wait_ended. isc_deadlock without one of the conflict codes gives
// none.
FbLockFailure fb_status_lock_failure(const ISC_STATUS* status) {
  if (fb_status_holds(status, isc_lock_timeout) || fb_status_holds(status, isc_lock_conflict)) {
    return FbLockFailure::wait_ended;
  }
  if (fb_status_holds(status, isc_deadlock) &&
      (fb_status_holds(status, isc_update_conflict) || fb_status_holds(status, isc_read_conflict))) {
    return FbLockFailure::conflict;
  }
  return FbLockFailure::none;
}

namespace {

// A status vector's codes, each with its text arguments; each cluster as in
// fb_status_network_lost.
struct StatusCode {
  ISC_STATUS code = 0;
  std::vector<std::string> texts;
};

// Texts are attached to the latest code before them; those ahead of the first code are dropped,
// and number arguments are skipped.
std::vector<StatusCode> status_codes(const ISC_STATUS* status) {
  std::vector<StatusCode> codes;
  for (std::size_t i = 0; i < ISC_STATUS_LENGTH && status[i] != isc_arg_end;) {
    const ISC_STATUS kind = status[i];
    if (i + 1 >= ISC_STATUS_LENGTH) break;
    if (kind == isc_arg_gds) {
      codes.push_back(StatusCode{status[i + 1], {}});
    } else if (!codes.empty() && kind == isc_arg_string) {
      const char* text = reinterpret_cast<const char*>(status[i + 1]);
      // A null text becomes an empty one, so the texts after it keep their positions, which
      // fb_status_missing_right reads by index.
      codes.back().texts.emplace_back(text != nullptr ? text : "");
    } else if (!codes.empty() && kind == isc_arg_cstring) {
      if (i + 2 >= ISC_STATUS_LENGTH) break;
      const char* text = reinterpret_cast<const char*>(status[i + 2]);
      codes.back().texts.emplace_back(text != nullptr ? std::string(text, static_cast<std::size_t>(status[i + 1]))
                                                      : "");
    }
    i += kind == isc_arg_cstring ? 3 : 2;
  }
  return codes;
}

}  // namespace

std::optional<FbMissingRight> fb_status_missing_right(const ISC_STATUS* status) {
  const std::vector<StatusCode> codes = status_codes(status);
  // A refused table creation is told by two separate codes, so both findings are kept over the
  // whole loop and may come in either order. An isc_no_priv with its three texts returns at once
  // and wins over a pair not yet evaluated.
  std::optional<std::string> creating;
  bool no_right_to_change = false;
  for (const StatusCode& code : codes) {
    // A statement's: the right, the kind of object, its name.
    if (code.code == isc_no_priv && code.texts.size() >= 3) {
      return FbMissingRight{code.texts[0], code.texts[1], code.texts[2]};
    }
    if (code.code == isc_dsql_create_table_failed && !code.texts.empty()) creating = code.texts[0];
    no_right_to_change = no_right_to_change || code.code == isc_dyn_no_priv;
  }
  // A table's creation the login may not make.
  if (creating && no_right_to_change) return FbMissingRight{"CREATE", "TABLE", *creating};
  return std::nullopt;
}

// A network code counts at any position, since it may stand behind a more general code at the
// front.
bool fb_status_network_lost(const ISC_STATUS* status) {
  // Each cluster: its kind, then one value (two for a counted string).
  for (std::size_t i = 0; i < ISC_STATUS_LENGTH && status[i] != isc_arg_end;) {
    const ISC_STATUS kind = status[i];
    if (i + 1 >= ISC_STATUS_LENGTH) break;
    if (kind == isc_arg_gds) {
      const ISC_STATUS code = status[i + 1];
      if (code == isc_network_error || code == isc_net_read_err || code == isc_net_write_err ||
          code == isc_lost_db_connection) {
        return true;
      }
    }
    i += kind == isc_arg_cstring ? 3 : 2;
  }
  return false;
}

}  // namespace vontrel::accounting
