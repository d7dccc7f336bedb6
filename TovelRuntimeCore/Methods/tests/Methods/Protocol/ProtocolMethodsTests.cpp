/*
 * Calls the protocol methods by name, as a page's request would reach them, and checks both their
 * answers and what web view configurations then serve. A call goes through a method registry made
 * for it alone, and its answer or error comes back as one string to compare. What a call leaves
 * behind is in the shared ProtocolSchemeRegistry: the schemes with their privileges, and the flag
 * that a web view was created. That state outlives a test, so the fixture clears it before and
 * after each one. addSchemeHandlers reads it when a configuration is built, which makes the order
 * of registering and configuring matter.
 */
#include "TovelRuntimeCore/Methods/Protocol/ProtocolMethods.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "Platform/WebKit/WebKit.hpp"
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
#include "TovelRuntimeCore/PageBridges/ProtocolSchemeRegistry.hpp"
#include "TovelRuntimeCore/PageBridges/WebViewPreferences.hpp"
#include "TovelRuntimeCore/WebView/WebViewSchemeHandlerSetup.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"
#include "TovelTesting/LogCapture.hpp"
#include "../EarlierEventsSent.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

constexpr const char* lateSchemesWarning =
    "Protocol schemes registered after webview creation; new schemes may not be available";

/// The answer of `method` called with `params` (JSON text; none: no
/// parameters), or the caller's error text.
std::string callProtocolMethod(const std::string& method, std::optional<std::string> params) {
  // Schemes registered by one call are still there for the next, although this registry ends with
  // the call: they are kept in the shared ProtocolSchemeRegistry.
  NativeMethodRegistry registry;
  registerProtocolMethods(registry);
  return platform::testing::runOnMainActor([&]() -> platform::Async<std::string> {
    std::optional<boost::json::object> object;
    // `object` lives in the coroutine's frame, so the raw pointer given to execute() stays valid
    // across the co_await. Malformed JSON throws here, outside the try, and so fails the test
    // instead of passing as an answer.
    if (params) object = boost::json::parse(*params).as_object();
    try {
      auto running = registry.execute(method, object ? &*object : nullptr, nullptr);
      co_return boost::json::serialize(co_await std::move(running));
    } catch (const NativeMethodError& error) {
      co_return error.localizedDescription();
    }
  });
}

struct ProtocolMethodsTest : ::testing::Test {
  ProtocolSchemeRegistry& registry = ProtocolSchemeRegistry::shared();
  testing::EarlierEventsSent earlier;
  pelmora::testing::LogCapture logs;

  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  // Both halves count: a leftover scheme would spoil the size checks, and a flag left true would
  // make the next registration log a warning where a test expects none.
  void reset() {
    registry.schemes.clear();
    registry.didCreateWebView = false;
  }
};

}  // namespace TOVEL_UNITY_ID
using namespace TOVEL_UNITY_ID;

TEST_F(ProtocolMethodsTest, BadSchemeListsAreRefusedWholeAndRegisterNothing) {
  const std::string noList = "Invalid parameters: schemes array is required";
  const std::string unnamed = "Invalid parameters: All schemes must include a non-empty scheme string";
  // The text depends on the kind of fault. A missing or non-array list, or an element that is no
  // object, gets `noList`; an object whose scheme is missing, empty or not a string gets
  // `unnamed`. An empty array is accepted.
  const struct {
    std::optional<std::string> params;
    std::string answer;
  } cases[] = {
      {std::nullopt, noList},
      {"{}", noList},
      {R"({"schemes":{"scheme":"app"}})", noList},
      {R"({"schemes":"app"})", noList},
      {R"({"schemes":[{"scheme":"app"},"other"]})", noList},
      {R"({"schemes":[{"scheme":"app"},null]})", noList},
      {R"({"schemes":[{"scheme":"app"},{"privileges":{}}]})", unnamed},
      {R"({"schemes":[{"scheme":"app"},{"scheme":""}]})", unnamed},
      {R"({"schemes":[{"scheme":7},{"scheme":"app"}]})", unnamed},
      {R"({"schemes":[]})", R"({"registered":[]})"},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(callProtocolMethod("protocol.registerSchemesAsPrivileged", test.params), test.answer)
        << test.params.value_or("(none)");
  }
  // Several refused lists start with a valid "app", so an empty map means that nothing of a
  // refused list was kept.
  EXPECT_TRUE(registry.schemes.empty());
}

TEST_F(ProtocolMethodsTest, SchemesAreKeptInLowerCaseWithOnlyTheirTruePrivileges) {
  EXPECT_EQ(callProtocolMethod("protocol.registerSchemesAsPrivileged",
                               R"({"schemes":[{"scheme":"APP","privileges":{"secure":true,"standard":"true",)"
                               R"("stream":1,"bypassCSP":true,"corsEnabled":false}},)"
                               R"({"scheme":"Ärger","privileges":"all"},{"scheme":"app"}]})"),
            R"({"registered":["app","ärger","app"]})");
  // The later "app" replaces the earlier one's privileges.
  EXPECT_EQ(registry.schemes.size(), 2u);
  // The first entry's true privileges are gone, not merged: the last "app" names none. The answer
  // lists three names while the map holds two keys.
  EXPECT_EQ(registry.schemes.at("app"), ProtocolSchemePrivileges{});
  EXPECT_EQ(registry.schemes.at("ärger"), ProtocolSchemePrivileges{});

  callProtocolMethod("protocol.registerSchemesAsPrivileged",
                     R"({"schemes":[{"scheme":"app","privileges":{"secure":true,"bypassCSP":true,"stream":1}}]})");
  // "stream" was given as the number 1, which is not the boolean true, so it stays unset.
  EXPECT_EQ(registry.schemes.at("app"), (ProtocolSchemePrivileges{.secure = true, .bypassCSP = true}));
  EXPECT_TRUE(logs.records().empty()) << ::testing::PrintToString(logs.texts());

  const std::string needsScheme = "Invalid parameters: scheme is required";
  EXPECT_EQ(callProtocolMethod("protocol.unregisterProtocol", std::nullopt), needsScheme);
  EXPECT_EQ(callProtocolMethod("protocol.unregisterProtocol", R"({"scheme":""})"), needsScheme);
  EXPECT_EQ(callProtocolMethod("protocol.unregisterProtocol", R"({"scheme":["app"]})"), needsScheme);
  // Removing a scheme that was never registered succeeds as well; a missing, empty or non-string
  // name is what fails.
  EXPECT_EQ(callProtocolMethod("protocol.unregisterProtocol", R"({"scheme":"never-registered"})"),
            R"({"success":true})");
  EXPECT_EQ(callProtocolMethod("protocol.unregisterProtocol", R"({"scheme":"App"})"), R"({"success":true})");
  EXPECT_EQ(registry.schemes.count("app"), 0u);
  EXPECT_EQ(registry.schemes.count("ärger"), 1u);
}

TEST_F(ProtocolMethodsTest, LateSchemesWarnAndReachOnlyLaterWebViewsBesideSchemesTheEngineKeeps) {
  // Builds a configuration from the schemes registered at the moment of the call.
  const auto configure = [] {
    return platform::testing::runOnMainActor([]() -> platform::Async<std::shared_ptr<platform::WebViewConfiguration>> {
      auto configuration = platform::WebViewConfiguration::make();
      addSchemeHandlers(*configuration, "main", WebViewPreferences{});
      co_return configuration;
    });
  };
  const auto before = configure();
  // Set by hand in place of creating a web view; from here on a registration counts as late.
  registry.didCreateWebView = true;

  EXPECT_EQ(callProtocolMethod("protocol.registerSchemesAsPrivileged",
                               R"({"schemes":[{"scheme":"HTTPS"},{"scheme":"app"}]})"),
            R"({"registered":["https","app"]})");
  // Two late schemes in one call give one warning.
  ASSERT_EQ(logs.records().size(), 1u) << ::testing::PrintToString(logs.texts());
  EXPECT_NE(logs.records().front().text.find(lateSchemesWarning), std::string::npos);

  // The engine serves "https" itself: a later web view skips it and still
  // serves the app's scheme; the earlier one serves neither.
  const auto after = configure();
  EXPECT_NE(after->urlSchemeHandlerForURLScheme("app"), nullptr);
  EXPECT_EQ(after->urlSchemeHandlerForURLScheme("https"), nullptr);
  EXPECT_EQ(before->urlSchemeHandlerForURLScheme("app"), nullptr);

  callProtocolMethod("protocol.unregisterProtocol", R"({"scheme":"APP"})");
  // Unregistering leaves the handler in a configuration already built; the next one built is
  // without it.
  EXPECT_NE(after->urlSchemeHandlerForURLScheme("app"), nullptr);
  EXPECT_EQ(configure()->urlSchemeHandlerForURLScheme("app"), nullptr);
}

}  // namespace tovel
