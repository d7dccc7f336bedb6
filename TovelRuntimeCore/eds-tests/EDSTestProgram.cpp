// What the whole program on the private calendar service needs once: the
// service's sandbox, made before any test (and any GLib call) runs, and the
// leak checker's defaults for a program on it (see EDSSandbox.hpp).

#include <gtest/gtest.h>

#include "TovelTesting/EDSSandbox.hpp"

namespace {

[[maybe_unused]] const auto* const edsSandbox =
    ::testing::AddGlobalTestEnvironment(new platform::testing::EDSSandboxEnvironment);

}  // namespace

extern "C" const char* __lsan_default_suppressions() { return platform::testing::edsLeakSuppressions; }
extern "C" const char* __asan_default_options() { return platform::testing::edsAddressSanitizerOptions; }
