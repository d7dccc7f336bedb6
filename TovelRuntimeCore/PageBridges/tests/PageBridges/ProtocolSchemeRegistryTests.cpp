/*
 * Tests the process-wide list of custom protocol schemes: how repeated registrations combine, when
 * a late one is logged, and which names the custom handler is given. The registry is a shared
 * object, so the fixture empties it around each test, while a log capture collects the warnings
 * written meanwhile. Setting `didCreateWebView` by hand stands for a web view having been made.
 */
#include "TovelRuntimeCore/PageBridges/ProtocolSchemeRegistry.hpp"

#include <gtest/gtest.h>

#include "TovelTesting/LogCapture.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

constexpr const char* lateWarning =
    "Protocol schemes registered after webview creation; new schemes may not be available";

struct ProtocolSchemeRegistryTest : ::testing::Test {
  ProtocolSchemeRegistry& registry = ProtocolSchemeRegistry::shared();
  pelmora::testing::LogCapture logs;

  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  // Runs before and after each test, because schemes or the flag left behind would change the
  // counts and warnings of the next test in the process.
  void reset() {
    registry.schemes.clear();
    registry.didCreateWebView = false;
  }

  // Searches for the fixed part of the message, since the logged text also carries the scheme
  // names.
  std::vector<std::string> warnings() const {
    std::vector<std::string> found;
    for (const auto& record : logs.records()) {
      if (record.text.find(lateWarning) != std::string::npos) found.push_back(record.text);
    }
    return found;
  }
};

}  // namespace TOVEL_UNITY_ID
using namespace TOVEL_UNITY_ID;

TEST_F(ProtocolSchemeRegistryTest, LaterDefinitionsReplaceFlagsAndOnlyRegistrationsAfterAWebViewWarn) {
  ProtocolSchemePrivileges secure;
  secure.secure = true;
  ProtocolSchemePrivileges streaming;
  streaming.stream = true;
  registry.registerSchemes({{"myapp", secure}, {"media", {}}, {"myapp", streaming}});
  // The second "myapp" replaces the first as a whole: only `stream` remains set, and `secure` is
  // not merged in.
  EXPECT_EQ(registry.schemes, (std::map<std::string, ProtocolSchemePrivileges>{{"media", {}}, {"myapp", streaming}}));
  EXPECT_TRUE(warnings().empty());

  registry.didCreateWebView = true;
  registry.registerSchemes({{"late", secure}, {"media", secure}});
  registry.registerSchemes({});
  EXPECT_EQ(registry.schemes.size(), 3u);
  EXPECT_EQ(registry.schemes.at("media"), secure);
  const auto logged = warnings();
  // Two calls give two warnings. The first names "media" although it was registered earlier, and
  // the second comes from an empty list.
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_NE(logged[0].find("late,media"), std::string::npos) << logged[0];
  EXPECT_EQ(logs.count(platform::OSLogType::default_, lateWarning), 2u);
}

TEST_F(ProtocolSchemeRegistryTest, TheCustomHandlerServesRegisteredNamesInOrderButNotTheRuntimesOwnSchemes) {
  registry.registerSchemes({{"zeta", {}}, {"tovel-core", {}}, {"alpha", {}}, {"local", {}}, {"ipc", {}}});
  // All five names are stored; leaving out "tovel-core", "local" and "ipc" happens only in
  // `customHandlerSchemes`.
  EXPECT_EQ(registry.schemes.size(), 5u);
  EXPECT_EQ(registry.customHandlerSchemes(), (std::vector<std::string>{"alpha", "zeta"}));
}

}  // namespace tovel
