/*
 * Calls the window-level methods by name and checks both the JSON reply and what the call left on
 * the window itself. Calls go in two ways: as rows of JSON text run by the shared table helper,
 * which passes no calling window, or through callLevelMethod, which takes a built object and may
 * pass a caller. Both make a new registry for the call, so what one call leaves for the next lives
 * in the windows and in DynamicWindowManager::shared(), not in the registry. Rows and steps are
 * therefore order-dependent: a getter's expected reply follows from the setters run before it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

#include "Platform/Application/Application.hpp"
#include "Platform/Windowing/Window.hpp"
#include "TovelRuntimeCore/Methods/Window/WindowMethodFrame.hpp"
#include "Methods/Window/WindowMethodTesting.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

using Behavior = platform::WindowCollectionBehavior;

// Mask over the three full-screen flags. ANDing a window's behaviour with it drops unrelated
// flags, so comparing the result with one flag also proves that the other two are clear.
constexpr Behavior fullScreenBits = Behavior::fullScreenPrimary | Behavior::fullScreenAuxiliary | Behavior::fullScreenNone;

/// Runs `method` with `params` as a page of `caller` calls it (null: as the
/// backend calls it).
boost::json::value callLevelMethod(const std::string& method, boost::json::object params,
                                   platform::Window* caller = nullptr) {
  // The registry, the parameters and the caller pointer are captured by reference. That works
  // because runOnMainActor hands back the finished value, so the coroutine is done before this
  // frame and its locals go away.
  NativeMethodRegistry registry;
  registerWindowMethods(registry);
  return platform::testing::runOnMainActor([&]() -> platform::Async<boost::json::value> {
    auto running = registry.execute(method, &params, caller);
    co_return co_await std::move(running);
  });
}

// GoogleTest constructs the fixture anew for each test, so every test works with its own sandbox
// object and must add the windows it names.
class WindowLevelMethodsTest : public ::testing::Test {
 protected:
  testing::WindowTestSandbox sandbox;
};

}  // namespace TOVEL_UNITY_ID

using namespace TOVEL_UNITY_ID;

// Builds one long table and runs it against the single window "w". Refused calls come first, then
// getters and setters in turn, and at the end the window is inspected for effects that the replies
// do not show.
TEST_F(WindowLevelMethodsTest, EveryMethodChecksItsParametersAndAnswersForManagedAndMissingWindows) {
  sandbox.addWindow("w");
  const std::string needsId = "Invalid parameters: id is required";
  std::vector<testing::WindowMethodCase> cases;
  // The setters: "id" and one Boolean, read with one text.
  const std::vector<std::pair<std::string, std::string>> setters = {
      {"window.setAlwaysOnTop", "alwaysOnTop"},   {"window.setVisibleOnAllWorkspaces", "visible"},
      {"window.setHiddenInMissionControl", "hidden"}, {"window.setSkipTaskbar", "skip"},
      {"window.setFullScreenable", "fullscreenable"},
  };
  // Eight rows for each setter: six with a missing or mistyped parameter, one with the Boolean but
  // no identifier, and one well-formed call for a window that does not exist.
  for (const auto& [method, key] : setters) {
    // One text covers every bad combination, whichever parameter is at fault. For
    // window.setSkipTaskbar it reads "Invalid parameters: id and skip are required".
    const std::string error = "Invalid parameters: id and " + key + " are required";
    cases.push_back({method, std::nullopt, "", error});
    cases.push_back({method, "{}", "", error});
    cases.push_back({method, R"({"id":"w"})", "", error});
    // The key is spliced between two raw strings, so "skip" gives {"skip":true}, a call whose only
    // fault is the absent identifier.
    cases.push_back({method, R"({")" + key + R"(":true})", "", error});
    cases.push_back({method, R"({"id":7,")" + key + R"(":true})", "", error});
    cases.push_back({method, R"({"id":"w",")" + key + R"(":"true"})", "", error});
    // Neither the text "true" nor the number 1 is converted to a Boolean; both are refused like an
    // absent value.
    cases.push_back({method, R"({"id":"w",")" + key + R"(":1})", "", error});
    // An unknown identifier is not an error for these setters: with well-formed parameters they
    // still answer success.
    cases.push_back({method, R"({"id":"nope",")" + key + R"(":true})", R"({"success":true})"});
  }
  // Getters take only the identifier, so they have their own error text. A number such as 1.5 is
  // not turned into a string and counts as missing.
  for (const char* getter : {"window.isAlwaysOnTop", "window.isVisibleOnAllWorkspaces",
                             "window.isHiddenInMissionControl", "window.isFullScreenable"}) {
    cases.push_back({getter, std::nullopt, "", needsId});
    cases.push_back({getter, "{}", "", needsId});
    cases.push_back({getter, R"({"id":1.5})", "", needsId});
  }
  // Order matters from the first "w" row on: each getter reads what the setter above it stored.
  // Optional parameters are also covered here, such as a relativeLevel sent along with alwaysOnTop
  // false, which must not keep the window on top.
  const std::vector<testing::WindowMethodCase> replies = {
      // Missing windows read as false.
      {"window.isAlwaysOnTop", R"({"id":"nope"})", R"({"alwaysOnTop":false})"},
      {"window.isVisibleOnAllWorkspaces", R"({"id":"nope"})", R"({"visible":false})"},
      {"window.isHiddenInMissionControl", R"({"id":"nope"})", R"({"hidden":false})"},
      {"window.isFullScreenable", R"({"id":"nope"})", R"({"fullscreenable":false})"},
      // A managed window, before and after each setter.
      {"window.isAlwaysOnTop", R"({"id":"w"})", R"({"alwaysOnTop":false})"},
      {"window.setAlwaysOnTop", R"({"id":"w","alwaysOnTop":true,"level":"status","relativeLevel":1})", R"({"success":true})"},
      {"window.isAlwaysOnTop", R"({"id":"w"})", R"({"alwaysOnTop":true})"},
      {"window.setAlwaysOnTop", R"({"id":"w","alwaysOnTop":false,"relativeLevel":5})", R"({"success":true})"},
      {"window.isAlwaysOnTop", R"({"id":"w"})", R"({"alwaysOnTop":false})"},
      {"window.setVisibleOnAllWorkspaces", R"({"id":"w","visible":true,"visibleOnFullScreen":"yes"})", R"({"success":true})"},
      {"window.isVisibleOnAllWorkspaces", R"({"id":"w"})", R"({"visible":true})"},
      {"window.setHiddenInMissionControl", R"({"id":"w","hidden":true})", R"({"success":true})"},
      {"window.isHiddenInMissionControl", R"({"id":"w"})", R"({"hidden":true})"},
      {"window.setSkipTaskbar", R"({"id":"w","skip":true})", R"({"success":true})"},
      {"window.setFullScreenable", R"({"id":"w","fullscreenable":true})", R"({"success":true})"},
      {"window.isFullScreenable", R"({"id":"w"})", R"({"fullscreenable":true})"},
      {"window.setFullScreenable", R"({"id":"w","fullscreenable":false})", R"({"success":true})"},
      {"window.isFullScreenable", R"({"id":"w"})", R"({"fullscreenable":false})"},
  };
  // Appending after the refused calls gives the first "w" row a second use. It expects alwaysOnTop
  // false although {"id":"w","alwaysOnTop":"true"} was sent earlier, so a refused call that
  // changed the window would show up here.
  cases.insert(cases.end(), replies.begin(), replies.end());
  testing::expectWindowMethodCases(cases);

  // The replies say nothing about stationary and transient, so they are read from the window. The
  // table turned visible, hidden and skip on and never off again, and both flags must have
  // survived the later full-screen changes.
  const auto window = DynamicWindowManager::shared().window("w");
  EXPECT_TRUE(platform::contains(window->collectionBehavior(), Behavior::stationary));
  EXPECT_TRUE(platform::contains(window->collectionBehavior(), Behavior::transient));
  // A mistyped "visibleOnFullScreen" counts as false.
  EXPECT_FALSE(DynamicWindowManager::shared().hosting("w")->dynamicWindowState().isVisibleOnFullScreenRequested);
}

// Checks the number the window ends up with: a base chosen by the level name plus the integer part
// of relativeLevel. For "screen-saver" the base is 1000, so 2 gives 1002, 2.9 also gives 1002, and
// -2.9 becomes -2 and gives 998.
TEST_F(WindowLevelMethodsTest, TheLevelNameAndTheIntegerPartOfAnyRelativeNumberGiveTheLevel) {
  const auto window = sandbox.addWindow("w");
  constexpr auto int64Max = std::numeric_limits<std::int64_t>::max();
  constexpr auto int64Min = std::numeric_limits<std::int64_t>::min();
  // A row holds the parameters without the identifier, which the loop adds, and the exact level
  // expected afterwards.
  struct Case {
    boost::json::object params;
    platform::WindowLevel level;
  };
  // A relativeLevel that cannot be used leaves the bare base: 101 for "pop-up-menu", 8 for
  // "modal-panel", 24 for "main-menu". 9.3e18 lies just above the 64-bit maximum of about 9.22e18
  // and so counts as absent, while -9223372036854775808.0 is exactly the 64-bit minimum, is
  // accepted, and drives the sum to the lowest level. An unknown or mistyped name falls back to 3,
  // and alwaysOnTop false gives 0 whatever else is sent.
  const std::vector<Case> cases = {
      {{{"alwaysOnTop", true}}, 3},
      {{{"alwaysOnTop", true}, {"level", "screen-saver"}, {"relativeLevel", 2}}, 1002},
      {{{"alwaysOnTop", true}, {"level", "screen-saver"}, {"relativeLevel", 2.9}}, 1002},    // fraction dropped
      {{{"alwaysOnTop", true}, {"level", "screen-saver"}, {"relativeLevel", -2.9}}, 998},    // toward zero
      {{{"alwaysOnTop", true}, {"level", "pop-up-menu"}, {"relativeLevel", "2"}}, 101},      // a string is absent
      {{{"alwaysOnTop", true}, {"level", 7}}, 3},                                            // a number is no name
      {{{"alwaysOnTop", true}, {"level", "Status"}}, 3},                                     // names are exact
      {{{"alwaysOnTop", true}, {"level", "modal-panel"}, {"relativeLevel", 1e300}}, 8},      // beyond 64 bits: absent
      {{{"alwaysOnTop", true}, {"level", "modal-panel"}, {"relativeLevel", 9.3e18}}, 8},
      {{{"alwaysOnTop", true}, {"level", "modal-panel"}, {"relativeLevel", std::uint64_t{18446744073709551615u}}}, 8},
      {{{"alwaysOnTop", true}, {"level", "main-menu"}, {"relativeLevel", std::numeric_limits<double>::infinity()}}, 24},
      {{{"alwaysOnTop", true}, {"level", "main-menu"}, {"relativeLevel", std::nan("")}}, 24},
      // At the limits the sum is held at the highest and lowest window level.
      {{{"alwaysOnTop", true}, {"level", "screen-saver"}, {"relativeLevel", int64Max}},
       std::numeric_limits<platform::WindowLevel>::max()},
      {{{"alwaysOnTop", true}, {"level", "screen-saver"}, {"relativeLevel", int64Min}},
       std::numeric_limits<platform::WindowLevel>::min()},
      {{{"alwaysOnTop", true}, {"level", "status"}, {"relativeLevel", -9223372036854775808.0}},
       std::numeric_limits<platform::WindowLevel>::min()},
      {{{"alwaysOnTop", false}, {"level", "status"}, {"relativeLevel", 5}}, 0},
  };
  // Takes a copy because the identifier is written into the parameters and the table is const. All
  // rows act on the same window, so each call has to replace the level left by the row before; the
  // last one goes from the lowest level back to 0.
  for (auto testCase : cases) {
    SCOPED_TRACE(boost::json::serialize(testCase.params));
    testCase.params["id"] = "w";
    EXPECT_EQ(callLevelMethod("window.setAlwaysOnTop", testCase.params), windowparams::success());
    EXPECT_EQ(window->level(), testCase.level);
  }
}

// The stored request and the window's flags can differ. With visibleOnFullScreen on, the window
// carries fullScreenAuxiliary even though it was asked to be full-screenable, and the getter must
// still answer true, which it could not do by looking for fullScreenPrimary.
TEST_F(WindowLevelMethodsTest, FullScreenAbilityOfAManagedWindowIsTheRequestEvenOverFullScreenSpaces) {
  const auto window = sandbox.addWindow("w");
  callLevelMethod("window.setVisibleOnAllWorkspaces", {{"id", "w"}, {"visible", true}, {"visibleOnFullScreen", true},
                                                       {"skipTransformProcessType", true}});
  callLevelMethod("window.setFullScreenable", {{"id", "w"}, {"fullscreenable", true}});
  EXPECT_EQ(window->collectionBehavior() & fullScreenBits, Behavior::fullScreenAuxiliary);
  EXPECT_EQ(callLevelMethod("window.isFullScreenable", {{"id", "w"}}),
            boost::json::value(boost::json::object{{"fullscreenable", true}}));
  // Withdrawing the request over full-screen Spaces makes it primary again.
  callLevelMethod("window.setVisibleOnAllWorkspaces", {{"id", "w"}, {"visible", false}});
  // No new setFullScreenable call is made here: the earlier request was kept and takes effect once
  // the workspace setting is withdrawn.
  EXPECT_EQ(window->collectionBehavior() & fullScreenBits, Behavior::fullScreenPrimary);
  EXPECT_FALSE(platform::contains(window->collectionBehavior(), Behavior::moveToActiveSpace));
}

// Follows the identifier "main" through its three outcomes: the caller's window when no managed
// window has that name, a false answer when there is no caller either, and the managed window once
// one exists.
TEST_F(WindowLevelMethodsTest, MainWithoutAManagedMainWindowActsOnTheCallersWindowOrAnswersFalse) {
  // This window is never added to the manager, so only the caller argument can lead a method to
  // it. The shared pointer keeps it alive while the calls use the raw pointer.
  auto page = std::make_shared<platform::Window>(platform::CGRect(0, 0, 300, 200), platform::WindowStyleMask::titled);
  // The stationary flag is there to be preserved. The exact comparisons below fail if a setter
  // overwrites the whole behaviour instead of exchanging only the full-screen flag.
  page->setCollectionBehavior(Behavior::fullScreenNone | Behavior::stationary);
  const boost::json::value notFullScreenable = boost::json::object{{"fullscreenable", false}};
  const boost::json::value fullScreenable = boost::json::object{{"fullscreenable", true}};

  // The calling page's window: only its collection behaviour, nothing stored.
  EXPECT_EQ(callLevelMethod("window.isFullScreenable", {{"id", "main"}}, page.get()), notFullScreenable);
  EXPECT_EQ(callLevelMethod("window.setFullScreenable", {{"id", "main"}, {"fullscreenable", true}}, page.get()),
            windowparams::success());
  EXPECT_EQ(page->collectionBehavior(), Behavior::fullScreenPrimary | Behavior::stationary);
  EXPECT_EQ(callLevelMethod("window.isFullScreenable", {{"id", "main"}}, page.get()), fullScreenable);
  callLevelMethod("window.setFullScreenable", {{"id", "main"}, {"fullscreenable", false}}, page.get());
  // Turning the ability off sets fullScreenAuxiliary; the fullScreenNone the window started with
  // does not come back. The getter reads both as false.
  EXPECT_EQ(page->collectionBehavior(), Behavior::fullScreenAuxiliary | Behavior::stationary);
  EXPECT_EQ(callLevelMethod("window.isFullScreenable", {{"id", "main"}}, page.get()), notFullScreenable);

  // From the backend with no main window: false answers and the warnings.
  ASSERT_EQ(platform::Application::shared()->mainWindow(), nullptr);
  EXPECT_EQ(callLevelMethod("window.setFullScreenable", {{"id", "main"}, {"fullscreenable", true}}),
            windowparams::success(false));
  EXPECT_EQ(callLevelMethod("window.isFullScreenable", {{"id", "main"}}), notFullScreenable);
  // A count of exactly one also shows that the calls made with the page as caller logged no such
  // warning.
  EXPECT_EQ(sandbox.logs.count(platform::OSLogType::default_, "setFullScreenable: Could not find main window"), 1u);
  EXPECT_EQ(sandbox.logs.count(platform::OSLogType::default_, "isFullScreenable: Could not find main window"), 1u);
  // Bad parameters are refused before the fallback.
  EXPECT_EQ(testing::windowMethodFailure("window.setFullScreenable", R"({"id":"main"})"),
            "Invalid parameters: id and fullscreenable are required");

  // A managed window named "main" is used like any other.
  const auto managed = sandbox.addWindow("main");
  // The page is still passed as caller but must be ignored now. The request lands in the managed
  // window's state, and the page keeps the behaviour left by the last call that reached it.
  EXPECT_EQ(callLevelMethod("window.setFullScreenable", {{"id", "main"}, {"fullscreenable", true}}, page.get()),
            windowparams::success());
  EXPECT_TRUE(managed->dynamicWindowState().isFullscreenableRequested);
  EXPECT_EQ(page->collectionBehavior(), Behavior::fullScreenAuxiliary | Behavior::stationary);
}

}  // namespace tovel
