/*
 * Checks how the app becomes, stops being and is asked about as the handler of URL schemes, and
 * how it keeps its recent documents. The calls go through the registry of app methods and act on a
 * desktop set up for the tests, where an entry named Browser already opens https. Each scoped main
 * bundle gives the app the identity under which the calls are made, so the same request can have
 * different answers under different bundles. Steps run in order and build on the handler state
 * left by those before them.
 */
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <boost/json.hpp>

#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
#include "TovelRuntimeCore/Methods/App/AppMethods.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"
#include "TovelRuntimeCore/Images/DataURLImage.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "TovelTesting/ImageTesting.hpp"
#include "AppModel/AppModelFixtures.hpp"
#include "../PrivateGLibDesktop.hpp"
#include "../NativeMethodCalls.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace fs = std::filesystem;
namespace json = boost::json;

const testing::PrivateGLibDesktop& handlerDesktop() { return testing::privateGLibDesktop(); }
// Initialising this reference at namespace scope calls `handlerDesktop` during static
// initialisation, so the desktop is normally set up before the first test body runs. Nothing reads
// the variable, hence the attribute.
[[maybe_unused]] const testing::PrivateGLibDesktop& loadedHandlerDesktop = handlerDesktop();

/// The app methods' answer to `method` with `params`, or the text of its
/// failure prefixed with "error: ".
json::value call(const std::string& method, const json::value& params) {
  return testing::callNativeMethod(testing::appMethodRegistry(), method, params);
}

using Step = testing::NativeMethodStep;
void runSteps(const std::vector<Step>& steps) { testing::runNativeMethodSteps(testing::appMethodRegistry(), steps); }

TEST(AppProtocolHandlerMethods, TheAppTakesHoldsAndGivesAwaySchemes) {
  // Declared before the bundle, so it is destroyed after it and the folder outlasts the bundle
  // placed inside.
  platform::testing::TemporaryDirectory folder;
  testing::ScopedMainBundle bundle(folder.path(), "com.example.App");
  // Removal answers true only if the app held the scheme, so the same call gives false before the
  // set and true after it. Schemes compare without regard to case, as the question for
  // `TOVEL-ALONE` shows, and text that is no scheme is answered with false rather than an error.
  runSteps({
      {"app.isDefaultProtocolClient", R"({"protocol":"tovel-alone"})", "false"},
      {"app.removeAsDefaultProtocolClient", R"({"protocol":"tovel-alone"})", "false"},
      {"app.setAsDefaultProtocolClient", R"({"protocol":"tovel-alone"})", "true"},
      {"app.isDefaultProtocolClient", R"({"protocol":"TOVEL-ALONE"})", "true"},
      {"app.getApplicationNameForProtocol", R"({"url":"tovel-alone:item"})", R"("Example")"},
      // Only this app opens it: it is left to no one.
      {"app.removeAsDefaultProtocolClient", R"({"protocol":"tovel-alone"})", "true"},
      {"app.isDefaultProtocolClient", R"({"protocol":"tovel-alone"})", "false"},
      {"app.getApplicationNameForProtocol", R"({"url":"tovel-alone:item"})",
       "error: Execution failed: Unable to retrieve installation path to app"},
      // Another application opens it too: it goes to that one.
      {"app.setAsDefaultProtocolClient", R"({"protocol":"tovel-shared"})", "true"},
      {"app.getApplicationNameForProtocol", R"({"url":"tovel-shared:x"})", R"("Example")"},
      {"app.removeAsDefaultProtocolClient", R"({"protocol":"tovel-shared"})", "true"},
      {"app.getApplicationNameForProtocol", R"({"url":"tovel-shared:x"})", R"("Browser")"},
      // Another application's scheme stays as it is.
      {"app.removeAsDefaultProtocolClient", R"({"protocol":"https"})", "false"},
      {"app.isDefaultProtocolClient", R"({"protocol":"https"})", "false"},
      {"app.getApplicationNameForProtocol", R"({"url":"https://example.com/"})", R"("Browser")"},
      {"app.setAsDefaultProtocolClient", R"({"protocol":"not a scheme"})", "false"},
  });
}

TEST(AppProtocolHandlerMethods, IdentityDecidesWhatTheAppMayDo) {
  platform::testing::TemporaryDirectory folder;
  {
    // Desktop ids compare without regard to letter case.
    testing::ScopedSchemeDefault lower("tovel-lower");
    // No step sets the scheme before the first question, so its true answer has to come from the
    // default held by `lower`, matched against an id written in capitals.
    testing::ScopedMainBundle bundle(folder.path() / "lower", "com.example.LOWER");
    runSteps({
        {"app.isDefaultProtocolClient", R"({"protocol":"tovel-lower"})", "true"},
        {"app.removeAsDefaultProtocolClient", R"({"protocol":"tovel-lower"})", "true"},
        {"app.isDefaultProtocolClient", R"({"protocol":"tovel-lower"})", "false"},
    });
  }
  {
    // Without its desktop entry the app cannot become a handler.
    testing::ScopedMainBundle bundle(folder.path() / "missing", "com.example.Missing");
    runSteps({{"app.setAsDefaultProtocolClient", R"({"protocol":"tovel-missing"})", "false"},
              {"app.isDefaultProtocolClient", R"({"protocol":"tovel-missing"})", "false"}});
  }
  {
    // Without an identifier the app can neither take a scheme nor count as its holder, so all
    // three calls answer false.
    testing::ScopedMainBundle bundle(folder.path() / "anonymous", std::nullopt);
    runSteps({{"app.setAsDefaultProtocolClient", R"({"protocol":"https"})", "false"},
              {"app.isDefaultProtocolClient", R"({"protocol":"https"})", "false"},
              {"app.removeAsDefaultProtocolClient", R"({"protocol":"https"})", "false"}});
  }
  // The refused calls for https above must have left its handler unchanged.
  EXPECT_EQ(call("app.getApplicationNameForProtocol", json::parse(R"({"url":"https://a.example"})")), "Browser");
}

TEST(AppProtocolHandlerMethods, BadParametersAreRefusedWithTheirTexts) {
  platform::testing::TemporaryDirectory folder;
  testing::ScopedMainBundle bundle(folder.path(), "com.example.App");
  // The loops below build 23 steps: three methods with four bad protocols, two methods with four
  // bad URLs, and three bad paths.
  std::vector<Step> steps;
  for (const char* method :
       {"app.setAsDefaultProtocolClient", "app.removeAsDefaultProtocolClient", "app.isDefaultProtocolClient"}) {
    // An empty string, a wrong type, a missing key and missing parameters all give the same text.
    for (const char* params : {R"({"protocol":""})", R"({"protocol":5})", "{}", "null"}) {
      steps.push_back({method, params, "error: Invalid parameters: protocol is required"});
    }
  }
  for (const char* method : {"app.getApplicationNameForProtocol", "app.getApplicationInfoForProtocol"}) {
    steps.push_back({method, R"({"url":5})", "error: Invalid parameters: url is required"});
    steps.push_back({method, "null", "error: Invalid parameters: url is required"});
    // Text that is present but does not parse as a URL gets its own message, distinct from a
    // missing one.
    steps.push_back({method, R"({"url":"not a url"})", "error: Invalid parameters: valid url is required"});
    // This URL is well formed, so the parameters pass; the call fails later because no application
    // opens the scheme.
    steps.push_back({method, R"({"url":"nothing:here"})",
                     "error: Execution failed: Unable to retrieve installation path to app"});
  }
  // An empty or relative path would name an item of whatever folder the process runs in.
  for (const char* params : {R"({"path":7})", R"({"path":""})", R"({"path":"notes.txt"})"}) {
    steps.push_back({"app.addRecentDocument", params, "error: Invalid parameters: path is required"});
  }
  runSteps(steps);
}

TEST(AppProtocolHandlerMethods, ApplicationInfoNamesTheEntryItsPathAndIcon) {
  const json::value info = call("app.getApplicationInfoForProtocol", json::parse(R"({"url":"https://a.example"})"));
  // Stops the test here, because the lookups below need an object.
  ASSERT_TRUE(info.is_object()) << info;
  // The path is that of the desktop entry file, not of the program it starts.
  EXPECT_EQ(info.at("path"), json::value((handlerDesktop().root / "system/applications/browser.desktop").string()));
  EXPECT_EQ(info.at("name"), "Browser");
  // The icon of the entry's file, in pixels, as integers.
  EXPECT_EQ(info.at("icon").at("size"), (json::object{{"width", 32}, {"height", 32}}));
  const auto icon = imageFromDataURL(info.at("icon").at("dataURL").as_string());
  // The image is dereferenced on the next line, so a failed decode has to end the test.
  ASSERT_TRUE(icon);
  // Samples the middle of the 32 by 32 icon, which shows that the picture itself came through and
  // not just its size.
  EXPECT_EQ(platform::testing::pixelAt(*icon->cgImage(), 16, 16), (platform::testing::RGBA{0, 128, 0, 255}));
}

TEST(AppProtocolHandlerMethods, RecentDocumentsAreThisAppsNewestFirst) {
  platform::testing::TemporaryDirectory folder;
  testing::ScopedMainBundle bundle(folder.path(), "com.example.Recent");
  // The space shows whether a path comes back exactly as it was given, without escapes.
  const std::string spaced = (folder.path() / "with space.txt").string();
  const std::string plain = (folder.path() / "plain.txt").string();
  // Adding a known document moves it to the front instead of listing it twice: after `plain`,
  // `spaced` and `plain` again, the list is `plain`, `spaced`.
  runSteps({
      {"app.getRecentDocuments", "null", "[]"},
      {"app.addRecentDocument", json::serialize(json::object{{"path", plain}}), "true"},
      {"app.addRecentDocument", json::serialize(json::object{{"path", spaced}}), "true"},
      {"app.getRecentDocuments", "null", json::serialize(json::array{json::value(spaced), json::value(plain)})},
      {"app.addRecentDocument", json::serialize(json::object{{"path", plain}}), "true"},
      {"app.getRecentDocuments", "null", json::serialize(json::array{json::value(plain), json::value(spaced)})},
      {"app.clearRecentDocuments", "null", "true"},
      {"app.getRecentDocuments", "null", "[]"},
  });
  {
    // Gives the app another identity for this block, so the document is recorded under
    // `com.example.Other`.
    testing::ScopedMainBundle other(folder.path() / "other", "com.example.Other");
    runSteps({{"app.addRecentDocument", json::serialize(json::object{{"path", plain}}), "true"}});
  }
  // The list was cleared earlier, so a document here could only have leaked in from the other app.
  runSteps({{"app.getRecentDocuments", "null", "[]"}});
}

}  // namespace TOVEL_UNITY_ID
}  // namespace tovel
