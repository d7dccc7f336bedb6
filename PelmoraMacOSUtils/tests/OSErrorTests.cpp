/*
 * Checks the log domain of the desktop utilities and the error type that wraps a system status.
 * The error keeps the status apart from its public code, which comes from the domain, and uses the
 * system's text for the status as its help. The tests follow these values into the description,
 * the bridged platform error, the log metadata and the chain of underlying errors. Tests that read
 * the identity's identifier set a known one first.
 */
#include "PelmoraMacOSUtils/OSError.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>

#include "Platform/CoreFoundation/CFCollections.hpp"
#include "Platform/Security/SecurityStatus.hpp"
#include "TestSupport.hpp"

namespace pelmora {
namespace TOVEL_UNITY_ID {

TEST(DesktopUtilsLogDomainTest, IdentifierCodeAndMarker) {
  // Checked when compiling: the type must satisfy the domain concept before it can be held as an
  // AnyDomain.
  static_assert(Log::Domain<Log::Domains::DesktopUtils>);
  const Log::AnyDomain domain = Log::Domains::desktopUtils;
  EXPECT_EQ(domain.id(), "macos-utils");
  EXPECT_EQ(domain.baseCode(), 100000);
  EXPECT_EQ(domain.emoji(), "\U0001F9F0");
  testing::ScopedIdentity identity("com.example.app");
  EXPECT_EQ(Log::Domains::DesktopUtils::logger().category(), "macos-utils");
}

TEST(OSErrorTest, BridgesWithTheDomainsCodeAndTheSystemsTextAsHelp) {
  testing::ScopedIdentity identity("com.example.app");
  OSError error(platform::errSecItemNotFound, "Reading the keychain item failed");
  EXPECT_EQ(error.status(), platform::errSecItemNotFound);
  // The code is the domain's base code, not the status, so callers that need to tell failures
  // apart must ask for the status.
  EXPECT_EQ(error.errorCode(), 100000);
  // The domain string is built from the identity's identifier, the domain's id and "error", which
  // is why the identity is fixed above.
  EXPECT_EQ(error.errorDomain(), "com.example.app.macos-utils.error");
  ASSERT_TRUE(error.helpAnchor());
  EXPECT_EQ(error.helpAnchor()->unredacted(), "The specified item could not be found in the keychain.");
  // The description joins the reason and the system's text, adding the full stop and space between
  // them.
  EXPECT_EQ(error.localizedDescription(),
            "Reading the keychain item failed. The specified item could not be found in the keychain.");
  auto bridged = platform::Error::fromException(error);
  EXPECT_EQ(bridged.code(), 100000);
  EXPECT_EQ(bridged.helpAnchor(), "The specified item could not be found in the keychain.");
}

// The system has no text for this number, so the help stays absent and the description is the bare
// reason, with no full stop added.
TEST(OSErrorTest, AStatusWithoutTextHasNoHelpAnchor) {
  OSError plain(-987654, "Opening the session failed");
  EXPECT_FALSE(plain.helpAnchor());
  EXPECT_EQ(plain.localizedDescription(), "Opening the session failed");
  // A recovery text given by the caller is appended to the reason in the same way as the help
  // text.
  OSError withRecovery(-987654, "Opening the session failed", {.recovery = "Try again"});
  EXPECT_EQ(withRecovery.localizedDescription(), "Opening the session failed. Try again");
}

TEST(OSErrorTest, MetadataCarriesTheStatusAlsoWhenRedactingAndTheChainWalksBelow) {
  // The status here is an errno value, and an ordinary C++ exception is wrapped as the underlying
  // error.
  OSError error(EACCES, "Opening the file failed",
                {.underlying = AnyError::fromException(std::make_exception_ptr(std::runtime_error("below")))});
  // Redaction must not remove the status or the reason entry, so both settings run the same
  // checks.
  for (bool redact : {false, true}) {
    auto metadata = platform::cfCast<platform::CFDictionary>(error.serializeForLogMetadata(redact));
    ASSERT_TRUE(metadata);
    auto status = platform::cfCast<platform::CFNumber>(metadata->get("Status code"));
    ASSERT_TRUE(status) << "redact " << redact;
    EXPECT_EQ(status->integerValue(), EACCES);
    EXPECT_TRUE(metadata->get("Reason"));
  }
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& each : error.errorChain()) ++count;
  // The chain starts with the error itself and goes on to the wrapped runtime_error, which makes
  // two.
  EXPECT_EQ(count, 2u);
}

}  // namespace
}  // namespace pelmora
