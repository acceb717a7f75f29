#pragma once
// The client library's own attach and detach, with nothing of the program
// around it: the user, the password, character set NONE and dialect 3, the
// database string handed over as the settings give it. What the benchmarks
// weigh the program's attach against.
#include <cstdio>
#include <optional>
#include <string>

#include "accounting/access/ardenoacc_settings.hpp"
#include "accounting/access/fb_client.hpp"

namespace vontrel::bench {

class BareAttach {
 public:
  // None, with the reason on the error output, when the library or an entry
  // point is missing.
  static std::optional<BareAttach> open() {
    auto library = accounting::FbLibrary::load(accounting::firebird_client_file());
    if (!library) {
      std::fprintf(stderr, "%s\n", library.error().message.c_str());
      return std::nullopt;
    }
    auto attach = VONTREL_FB_ENTRY(*library, isc_attach_database);
    auto detach = VONTREL_FB_ENTRY(*library, isc_detach_database);
    if (!attach || !detach) {
      std::fprintf(stderr, "the client library lacks its attach or detach\n");
      return std::nullopt;
    }
    return BareAttach(*attach, *detach);
  }

  // One attach and its detach; false, with the reason on the error output,
  // when the attach fails.
  bool once(const accounting::AccountingDbSettings& settings) const {
    std::string dpb(1, static_cast<char>(isc_dpb_version1));
    auto add = [&](char item, const std::string& value) {
      dpb += item;
      dpb += static_cast<char>(value.size());
      dpb += value;
    };
    add(isc_dpb_user_name, settings.user);
    add(isc_dpb_password, settings.password);
    add(isc_dpb_lc_ctype, "NONE");
    add(isc_dpb_sql_dialect, std::string(1, '\3'));
    ISC_STATUS_ARRAY status{};
    isc_db_handle db = 0;
    if ((*attach_)(status, 0, settings.database.c_str(), &db, static_cast<short>(dpb.size()), dpb.data()) != 0) {
      std::fprintf(stderr, "the bare attach of %s failed\n", settings.database.c_str());
      return false;
    }
    (*detach_)(status, &db);
    return true;
  }

 private:
  BareAttach(decltype(isc_attach_database)* attach, decltype(isc_detach_database)* detach)
      : attach_(attach), detach_(detach) {}
  decltype(isc_attach_database)* attach_;
  decltype(isc_detach_database)* detach_;
};

}  // namespace vontrel::bench
