/*
 * Checks how a window event is encoded and how it travels from the emitter to the backend. One
 * test encodes payloads directly and compares them as parsed JSON; the others emit events for
 * delegated test windows and read the lines a test backend received. Such a line holds the event's
 * name after `window:event:` and then the payload, and the lines come in the order of emission.
 * The backend has to be up when an event is sent: one sent earlier is dropped, and the test for
 * that case watches the log to know when it has happened.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <boost/json/parse.hpp>

#include "Platform/Concurrency/MainLoop.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindowEvents.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"
#include "TovelTesting/LogCapture.hpp"
#include "WindowEventsTestSupport.hpp"
#include "Windows/WindowEventsBackend.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

using testing::frameMembers;
using testing::contentMembers;

// Adds nothing of its own: `backend_`, the backend the fixture's tests read from, comes from the
// shared sandbox.
class EventsSandbox : public testing::WindowEventsSandbox {};

}  // namespace TOVEL_UNITY_ID

using namespace TOVEL_UNITY_ID;

// Members that were not given must be absent, and given ones must appear even when they hold false
// or zero. The object's size and the lookup of each expected key together pin the exact set of
// members.
TEST(WindowEventPayload, CarriesTheWindowIdAndExactlyTheGivenMembers) {
  struct Case {
    const char* name;
    WindowEventDetails details;
    const char* json;
  };
  const std::vector<Case> cases = {
      {"nothing given", {}, R"({"windowId":"w"})"},
      {"frame only", {.frame = WindowEventRect{1, -2, 300, 400}}, R"({"windowId":"w","x":1,"y":-2,"width":300,"height":400})"},
      {"content and normal",
       {.content = WindowEventRect{0, 28, 800, 572}, .normal = WindowEventRect{5, 6, 7, 8}},
       R"({"windowId":"w","contentX":0,"contentY":28,"contentWidth":800,"contentHeight":572,)"
       R"("normalX":5,"normalY":6,"normalWidth":7,"normalHeight":8})"},
      {"edge", {.edge = "right"}, R"({"windowId":"w","edge":"right"})"},
      {"always on top false", {.isAlwaysOnTop = false}, R"({"windowId":"w","isAlwaysOnTop":false})"},
      {"title", {.title = "Hé \"x\"", .explicitSet = true}, R"({"windowId":"w","title":"Hé \"x\"","explicitSet":true})"},
      {"direction", {.direction = "left"}, R"({"windowId":"w","direction":"left"})"},
      {"zero rotation", {.rotation = 0.0}, R"({"windowId":"w","rotation":0})"},
      {"occluded", {.occluded = true}, R"({"windowId":"w","occluded":true})"},
      {"extreme integers",
       {.frame = WindowEventRect{INT64_MIN, INT64_MAX, 0, 0}},
       R"({"windowId":"w","x":-9223372036854775808,"y":9223372036854775807,"width":0,"height":0})"},
  };
  for (const auto& testCase : cases) {
    const std::string encoded = encodeWindowEventPayload({"w", testCase.details});
    // Compared as values: the kinds matter (a Boolean stays a Boolean, a
    // zero rotation is present), the text of a number does not.
    const auto actual = boost::json::parse(encoded);
    const auto expected = boost::json::parse(testCase.json);
    // The loop below looks at expected keys alone, so an extra member would slip past it; equal
    // sizes rule that out.
    EXPECT_EQ(actual.as_object().size(), expected.as_object().size()) << testCase.name << ": " << encoded;
    for (const auto& [key, value] : expected.as_object()) {
      const auto* found = actual.as_object().if_contains(key);
      // Ends the test before the null pointer would be dereferenced below.
      ASSERT_NE(found, nullptr) << testCase.name << ": " << key;
      if (value.is_number()) {
        EXPECT_TRUE(found->is_number()) << testCase.name << ": " << key;
        // The parser may read one zero as an integer and another as a double, and values of those
        // two kinds do not compare equal. Pairs of integers skip this branch, because a double
        // would round 9223372036854775807 up to 9223372036854775808 and hide an error of one.
        if (value.is_double() || found->is_double()) {
          EXPECT_EQ(found->to_number<double>(), value.to_number<double>()) << testCase.name << ": " << key;
        } else {
          EXPECT_EQ(*found, value) << testCase.name << ": " << key;
        }
      } else {
        EXPECT_EQ(*found, value) << testCase.name << ": " << key;
      }
    }
  }
}

TEST_F(EventsSandbox, ABurstReachesTheBackendCompleteAndInTheOrderEmitted) {
  auto& backend = backend_;
  auto managed = testing::makeDelegatedTestWindow("burst");
  constexpr int pairs = 300;
  std::vector<std::string> expected;
  for (int i = 0; i < pairs; ++i) {
    const WindowEventRect frame{i, i, 800 + i, 600};
    // x, y and width change with `i`, so no two pairs look alike: i = 299 gives x 299 and width
    // 1099. A lost, merged or swapped event therefore shows in the comparison of all 600 lines.
    emitWindowEvent("resize", *managed.window, {.frame = frame});
    emitWindowEvent("resized", *managed.window, {.frame = frame});
    const std::string members = R"({"windowId":"burst","x":)" + std::to_string(i) + R"(,"y":)" + std::to_string(i) +
                                R"(,"width":)" + std::to_string(800 + i) + R"(,"height":600})";
    expected.push_back("window:event:resize " + members);
    expected.push_back("window:event:resized " + members);
  }
  EXPECT_EQ(testing::windowEvents(backend, expected.size()), expected);
}

TEST(WindowEvents, EventsEmittedWhileTheBackendIsDownAreDroppedNotKeptForLater) {
  testing::WindowTestEnvironment environment;
  auto& logs = environment.logs;
  auto managed = testing::makeDelegatedTestWindow("down");
  emitWindowEvent("hide", *managed.window);
  // Waits until the drop is logged, while no backend exists yet. Without this the event could
  // still be on its way when the backend comes up, and the test would say nothing about dropping.
  platform::testing::runMainUntil([&] {
    for (const auto& text : logs.texts()) {
      if (text.find("Cannot send event - not connected") != std::string::npos) return true;
    }
    return false;
  });

  testing::WindowEventsBackend backend;
  emitWindowEvent("show", *managed.window);
  emitWindowEvent("focus", *managed.window);
  // A `hide` kept for later would add a line here and break the comparison.
  EXPECT_EQ(testing::windowEvents(backend, 2),
            (std::vector<std::string>{R"(window:event:show {"windowId":"down"})",
                                      R"(window:event:focus {"windowId":"down"})"}));
}

TEST_F(EventsSandbox, TheAutotestHooksRunTheDelegatesHandlersWithoutTouchingTheWindow) {
  auto& backend = backend_;
  auto managed = testing::makeDelegatedTestWindow("hooked", platform::CGRect(100, 200, 800, 600));
  auto& windowManager = DynamicWindowManager::shared();
  const platform::CGRect before = managed.window->frame();

  // Not a live resize, still reported; the width changes more: "right".
  const platform::CGSize wider{800.5, 600};
  // The width grows by 0.5 and the height by 0, hence the edge `right`. The size comes back as
  // proposed, so the delegate did not alter it.
  EXPECT_EQ(windowManager.simulateWillResize(*managed.window, wider), wider);
  windowManager.simulateWillMove(*managed.window);
  windowManager.simulateDidMove(*managed.window);
  EXPECT_EQ(managed.window->frame(), before);

  const std::string frame = frameMembers(before, *managed.window);
  // `will-resize` carries the proposed size at the old origin, while the move events carry the
  // unchanged frame.
  const std::string proposed = frameMembers(platform::CGRect(before.origin.x, before.origin.y, 800.5, 600),
                                            *managed.window);
  const std::string content = contentMembers("hooked");
  // Three calls make four lines, since simulateDidMove reports both `move` and `moved`.
  EXPECT_EQ(testing::windowEvents(backend, 4),
            (std::vector<std::string>{
                R"(window:event:will-resize {"windowId":"hooked",)" + proposed + R"(,"edge":"right"})",
                R"(window:event:will-move {"windowId":"hooked",)" + frame + "}",
                R"(window:event:move {"windowId":"hooked",)" + frame + "," + content + "}",
                R"(window:event:moved {"windowId":"hooked",)" + frame + "," + content + "}",
            }));

  // Without a delegate nothing is reported and the proposed size stands.
  auto bare = testing::makeDelegatedTestWindow("bare");
  bare.window->setDynamicWindowDelegate(nullptr);
  const platform::CGSize small{10, 20};
  EXPECT_EQ(windowManager.simulateWillResize(*bare.window, small), small);
  windowManager.simulateWillMove(*bare.window);
  windowManager.simulateDidMove(*bare.window);
  // Serves as a marker: events arrive in order, so anything sent by the calls on the bare window
  // would push `focus` out of fifth place.
  emitWindowEvent("focus", *managed.window);
  const auto lines = testing::windowEvents(backend, 5);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines.back(), R"(window:event:focus {"windowId":"hooked"})");
}

}  // namespace tovel
