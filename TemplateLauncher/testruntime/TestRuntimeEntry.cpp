// A runtime library for the launcher's tests. Its start call records the
// paths it was given in the environment, and its event loop answers 7, so
// a test can see that the launcher called both.
#include <cstdlib>
#include <cstring>

#include "TemplateLauncher/RuntimeEntryABI.h"

namespace {

void startWithAppBundle(const char* appBundlePath, const char* runtimeLibraryPath) {
  ::setenv("TEST_RUNTIME_APP_BUNDLE", appBundlePath, 1);
  ::setenv("TEST_RUNTIME_LIBRARY", runtimeLibraryPath, 1);
}

TovelStartWithAppBundle classMethodForSelector(const char* selector) {
#ifdef TEST_RUNTIME_NOSELECTOR
  (void)selector;
  return nullptr;
#else
  return std::strcmp(selector, "startWithAppBundle:") == 0 ? startWithAppBundle : nullptr;
#endif
}

int runApplication() { return 7; }

}  // namespace

extern "C" __attribute__((visibility("default"))) const TovelPrincipalClass TovelPrincipalClass_TovelRuntimeEntry = {
#ifdef TEST_RUNTIME_WRONGABI
    TOVEL_RUNTIME_ENTRY_ABI + 1,
#else
    TOVEL_RUNTIME_ENTRY_ABI,
#endif
    "TovelRuntimeEntry",
#ifdef TEST_RUNTIME_WRONGROOT
    "NSProxy",
#else
    "NSObject",
#endif
    classMethodForSelector,
    runApplication,
};
