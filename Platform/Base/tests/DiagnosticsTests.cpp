/*
 * Checks that an installed diagnostic handler receives each report, and that installing an empty
 * one sends reports back to standard error.
 */
#include "Platform/Diagnostics.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace TOVEL_UNITY_ID {

TEST(Diagnostics, InstalledHandlerReceivesLevelAndTextThenStandardErrorAgain) {
  std::vector<std::pair<platform::DiagnosticLevel, std::string>> seen;
  platform::setDiagnosticHandler([&](platform::DiagnosticLevel level, std::string_view text) {
    seen.emplace_back(level, std::string(text));
  });
  platform::reportWarning("disk almost full");
  platform::reportError("file moved aside");
  // The handler holds a reference to the local vector, so it must be gone before the test returns.
  platform::setDiagnosticHandler({});

  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].first, platform::DiagnosticLevel::warning);
  EXPECT_EQ(seen[0].second, "disk almost full");
  EXPECT_EQ(seen[1].first, platform::DiagnosticLevel::error);

  testing::internal::CaptureStderr();
  platform::reportWarning("after reset");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "warning: after reset\n");
  // Still two entries: the last report bypassed the old handler.
  EXPECT_EQ(seen.size(), 2u);
}

}  // namespace
