#pragma once
// A client pointed at the fake cloud API on loopback, with its request log
// in a folder of the test's own.
#include <filesystem>

#include "accounting/cloud_api/ardeno_api.hpp"
#include "fake_ardeno_api.hpp"
#include "testing/temp_folder.hpp"

namespace vontrel::accounting::cloud_api::testing {

inline constexpr const char* test_access_key = "AKIATESTKEY";
inline constexpr const char* test_secret_key = "s3cr3t/TestSecretKey+xyz";

struct CloudFixture {
  CloudFixture() { fake.accept_credentials(test_access_key, test_secret_key); }
  ArdenoApiEndpoint endpoint() const {
    ArdenoApiEndpoint endpoint;
    endpoint.host = vontrel::testing::ardeno_api_test_host;
    endpoint.ca_file = fake.ca_file();
    endpoint.connect_to = fake.connect_to();
    endpoint.timeout = std::chrono::milliseconds(10'000);
    return endpoint;
  }
  std::filesystem::path log_file() const { return folder.path() / "log" / "ardeno-api.sqlite"; }

  vontrel::testing::FakeArdenoApi fake;
  vontrel::testing::TempFolder folder{"cloud-api"};
  ArdenoApi api{[this]() -> Result<ArdenoApiEndpoint> { return endpoint(); }, [this] { return folder.path(); }};
  ArdenoApiCredentials credentials{test_access_key, test_secret_key};
};

}  // namespace vontrel::accounting::cloud_api::testing
