// Every attach of the program goes through the client's remote provider
// alone: a name that names no host is refused as no database, where an
// engine inside this process would open it as a file (with a lock table of
// its own, beside the server's over the same file) and read its header.
#include <gtest/gtest.h>
#include <ibase.h>

#include <fstream>
#include <string>

#include "accounting/access/fb_client.hpp"
#include "testing/temp_folder.hpp"

namespace vontrel::accounting {
namespace {

struct AttachOutcome {
  ISC_STATUS result = 0;
  ISC_STATUS code = 0;
};

AttachOutcome attach_without_a_host(const FbLibrary& library, const std::string& name, bool remote_only) {
  auto attach = VONTREL_FB_ENTRY(library, isc_attach_database);
  if (!attach) return {};
  std::string dpb(1, static_cast<char>(isc_dpb_version1));
  if (remote_only) fb_remote_provider_only(dpb);
  ISC_STATUS_ARRAY status{};
  isc_db_handle db = 0;
  const ISC_STATUS result = (*attach)(status, 0, name.c_str(), &db, static_cast<short>(dpb.size()), dpb.data());
  if (db != 0) {
    if (auto detach = VONTREL_FB_ENTRY(library, isc_detach_database)) (void)(*detach)(status, &db);
  }
  return {result, status[1]};
}

TEST(RemoteProvider, ANameWithoutAHostIsRefusedUnopened) {
  auto library = FbLibrary::load(firebird_client_file());
  ASSERT_TRUE(library) << library.error().message;
  const testing::TempFolder folder("remote-provider");
  // No database: an engine that opened it would fail reading its header.
  const std::string file = (folder / "not-a-database.fdb").string();
  std::ofstream(file) << "not a database";

  struct Case {
    const char* what;
    std::string name;
  };
  for (const Case& c : {Case{"a file's path", file}, Case{"no name at all", ""}}) {
    const AttachOutcome limited = attach_without_a_host(*library, c.name, true);
    EXPECT_NE(limited.result, 0) << c.what;
    EXPECT_EQ(limited.code, isc_unavailable) << c.what;
  }
}

}  // namespace
}  // namespace vontrel::accounting
