#pragma once
// The path resolver lives in the headless core, which libraries below the
// GUI layer use as well.
#include "platform/core/paths.hpp"
