#pragma once
// Settings that point the MyInvois client at a fake on loopback while its
// bases keep the fake's MyInvois host names.
#include "einvoice/myinvois_settings.hpp"
#include "fake_myinvois.hpp"

namespace vontrel::einvoice {

inline MyInvoisSettings settings_for(const testing::FakeMyInvois& fake) {
  MyInvoisSettings settings;
  // No taxpayer portal: these tests show no document pages.
  settings.hosts = {testing::myinvois_production_host,
                    testing::myinvois_sandbox_host,
                    "portal.myinvois.test",
                    "preprod-portal.myinvois.test",
                    "",
                    ""};
  settings.ca_file = fake.ca_file();
  settings.connect_to = fake.connect_to();
  return settings;
}

}  // namespace vontrel::einvoice
