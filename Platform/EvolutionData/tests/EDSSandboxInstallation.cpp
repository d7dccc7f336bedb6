// The program's one calendar-service sandbox, made before the first test
// (before any GLib call) and ended after the last.

#include <gtest/gtest.h>

#include "TovelTesting/EDSSandbox.hpp"

namespace TOVEL_UNITY_ID {

[[maybe_unused]] const ::testing::Environment* const edsSandboxEnvironment =
    ::testing::AddGlobalTestEnvironment(new platform::testing::EDSSandboxEnvironment);

}  // namespace TOVEL_UNITY_ID

// The leak checker's defaults for a program on the sandbox (see EDSSandbox.hpp).
extern "C" const char* __lsan_default_suppressions() { return platform::testing::edsLeakSuppressions; }
extern "C" const char* __asan_default_options() { return platform::testing::edsAddressSanitizerOptions; }
