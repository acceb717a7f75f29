#pragma once
// Helpers of this folder's JSON tests.
#include <nlohmann/json.hpp>

#include "shared/json.hpp"

namespace vontrel::shared::jsontest {

// A JSON text of the test's own cases; a typo in one throws and fails the
// test.
inline Json parse(const char* text) { return Json::parse(text); }

}  // namespace vontrel::shared::jsontest
