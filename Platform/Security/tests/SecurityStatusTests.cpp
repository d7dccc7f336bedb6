/*
 * Checks that one lookup turns status codes and errno numbers into English texts, gives no value
 * for a code it does not know, and does not let the process locale change the wording.
 */
#include "Platform/Security/SecurityStatus.hpp"

#include <gtest/gtest.h>

#include <cerrno>

#include "TovelTesting/LocaleTesting.hpp"

namespace platform {
namespace TOVEL_UNITY_ID {

TEST(SecurityStatusTest, KnownStatusesHaveTextsAndOthersNone) {
  EXPECT_EQ(securityErrorMessage(errSecItemNotFound), "The specified item could not be found in the keychain.");
  EXPECT_EQ(securityErrorMessage(errSecSuccess), "No error.");
  EXPECT_EQ(securityErrorMessage(-12345678), std::nullopt);
  EXPECT_EQ(securityErrorMessage(100000), std::nullopt);
}

TEST(SecurityStatusTest, OperatingSystemErrorNumbersReadInEnglishUnderAnyLocale) {
  // Declared first so that both lookups run while it is in scope.
  testing::ScopedProcessLocale locale("de_DE.UTF-8");
  EXPECT_EQ(securityErrorMessage(ENOENT), "No such file or directory");
  EXPECT_EQ(securityErrorMessage(EACCES), "Permission denied");
}

}  // namespace
}  // namespace platform
