#include <gtest/gtest.h>
#include <unistd.h>

#include "PendingDefaultsTesting.hpp"
#include "TovelRuntimeCore/AppHost/AppTerminationRuntime.hpp"
#include "TovelTemplateApp/TemplateAppDelegate.hpp"

namespace tovel::testing {
namespace TOVEL_UNITY_ID {

TEST(ProcessEndDeathTest, TheRealLastStepWritesTheDefaultsWhoseWriteWaitsAndEndsWithTheCode) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The delegate's own step, the termination runtime's end (as
  // will-terminate and "app.exit" reach it) once a delegate installed it,
  // and the runtime's plain end when none did.
  struct Case {
    bool throughTerminationRuntime;
    bool delegatesEnd;
    int code;
  };
  for (const Case c : {Case{false, true, 0}, Case{true, true, 3}, Case{true, false, 4}}) {
    SCOPED_TRACE(c.code);
    removeChildConfigFolder();
    EXPECT_EXIT(
        {
          if (!setPendingDefault()) ::_exit(5);  // written too soon
          if (c.throughTerminationRuntime) {
            TemplateAppDelegate::setProcessEnd({});  // this binary's guard put a test's in place
            if (c.delegatesEnd) {
              TemplateAppDelegate::installProcessEnd();
            } else {
              AppTerminationRuntime::setProcessEnd({});
            }
            AppTerminationRuntime::endProcess(c.code);
            ::_exit(6);
          }
          TemplateAppDelegate::endProcessNow();
        },
        ::testing::ExitedWithCode(c.code), "");
    EXPECT_EQ(savedPendingDefault(), pendingDefaultValue);
    removeChildConfigFolder();
  }
}

}  // namespace TOVEL_UNITY_ID
}  // namespace tovel::testing
