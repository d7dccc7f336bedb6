/*
 * Checks the fatal exits; EXPECT_DEATH runs each in a child process and matches its standard
 * error.
 */
#include "Platform/Fatal.hpp"

#include <gtest/gtest.h>

namespace TOVEL_UNITY_ID {

TEST(FatalDeathTest, PrintsMessageWithFileAndLineThenAborts) {
  EXPECT_DEATH(platform::fatalError("String cannot be empty"),
               "FatalTests\\.cpp:[0-9]+: Fatal error: String cannot be empty");
  EXPECT_DEATH(platform::precondition(false, "n must be positive"), "Fatal error: n must be positive");
  // Must return, or the test process itself would die.
  platform::precondition(true, "never printed");
}

}  // namespace
