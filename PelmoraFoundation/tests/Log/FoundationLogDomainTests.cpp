/*
 * Pins the identifier, base code and marker of the foundation log domain, and checks that its
 * logger is made once from the app identity in force at the first request. The logger checks run
 * in child processes, so neither the changed identity nor the exit reaches the parent.
 */
#include "PelmoraFoundation/Log/FoundationLogDomain.hpp"

#include <gtest/gtest.h>

#include "PelmoraBase/Build/ReverseDNS.hpp"

namespace pelmora {
namespace TOVEL_UNITY_ID {

TEST(FoundationLogDomainTest, IdentifierCodesAndMarker) {
  static_assert(Log::Domain<Log::Domains::Foundation>);
  const Log::AnyDomain domain = Log::Domains::foundation;
  EXPECT_EQ(domain.id(), "pelmora-foundation");
  EXPECT_EQ(domain.baseCode(), 30000);
  EXPECT_EQ(domain.emoji(), "\U0001F9F1");
}

TEST(FoundationLogDomainDeathTest, TheChannelIsMadeOnceFromTheAppIdentity) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process: no channel made yet
  EXPECT_DEATH(
      {
        ReverseDNS::unsafeCurrent.reset();
        Log::Domains::Foundation::logger();
      },
      "ReverseDNS.current was read before it was set");
  // The identity changes between the two requests. The same address and the first subsystem show
  // that the later identity is ignored; the exit code carries the result out.
  EXPECT_EXIT(
      {
        ReverseDNS::unsafeCurrent = ReverseDNS("com.example.first");
        const auto& logger = Log::Domains::Foundation::logger();
        ReverseDNS::unsafeCurrent = ReverseDNS("com.example.second");
        bool same = &logger == &Log::Domains::Foundation::logger() && logger.subsystem() == "com.example.first" &&
                    logger.category() == "pelmora-foundation";
        std::exit(same ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace pelmora
