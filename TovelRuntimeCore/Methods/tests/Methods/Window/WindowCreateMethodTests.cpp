/*
 * Creates windows by method call and checks what ends up in the shared manager: the frame, the
 * title and the state taken from the JSON options. It also covers reusing an identifier, creating
 * without a screen and handing a page to a created window. Tests send JSON text through the shared
 * helpers, look the window up by identifier and count log lines captured by the sandbox.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "TovelRuntimeCore/WebView/WebViewController.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindow.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindowManager.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"
#include "WindowMethodTesting.hpp"

// "window.create" and "window.loadURL" as the backend calls them; the options
// they read are the Windows room's (DynamicWindowCreationTests.cpp).

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace json = boost::json;
using platform::CGRect;
using platform::CGSize;
using platform::OSLogType;
using Mask = platform::WindowStyleMask;

using testing::callWindowMethod;

// Gives the error text of a call that is expected to fail. std::nullopt means that no parameters
// are sent, which "window.create" refuses, while it accepts an empty object.
std::string failureOf(const std::string& method, const std::optional<std::string>& params) {
  return testing::windowMethodFailure(method, params);
}

// The manager is the shared instance that the methods themselves work on, so a window created by a
// call can be looked up here directly.
class WindowCreationTest : public ::testing::Test {
 protected:
  DynamicWindowManager& manager = DynamicWindowManager::shared();
  testing::WindowTestSandbox sandbox;
};

}  // namespace TOVEL_UNITY_ID

using namespace TOVEL_UNITY_ID;

TEST_F(WindowCreationTest, CreateRegistersTheWindowAndAnswersItsFourKeys) {
  EXPECT_EQ(failureOf("window.create", std::nullopt), "Invalid parameters: parameters are required");

  const auto reply = callWindowMethod("window.create", std::string("{}")).as_object();
  ASSERT_EQ(reply.size(), 4u);
  // No identifier was given, so the reply is the one place to learn the generated one, which the
  // lookup and the log checks below need.
  const std::string id(reply.at("id").as_string());
  EXPECT_EQ(id.size(), 36u);
  EXPECT_TRUE(reply.at("mediaSourceId").as_string().starts_with("window:"));
  EXPECT_TRUE(reply.at("nativeWindowHandle").is_string());
  EXPECT_TRUE(reply.at("webContentsOSProcessId").is_int64());

  auto* window = manager.hosting(id);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->hostWindow().frame(), CGRect(560, 360, 800, 600));
  EXPECT_EQ(window->hostWindow().title(), "Window");
  // Creation does not show the window. The wish to show it is kept in shouldShowOnFirstLoad, which
  // "show": false clears in the next call.
  EXPECT_FALSE(window->hostWindow().isVisible());
  EXPECT_TRUE(window->dynamicWindowState().shouldShowOnFirstLoad);
  EXPECT_EQ(sandbox.logs.count(OSLogType::info, "\u23F1\uFE0F [COLD_START] Creating dynamic window: " + id), 1u);
  EXPECT_EQ(sandbox.logs.count(OSLogType::info, "\u23F1\uFE0F [COLD_START] Dynamic window created successfully: " + id),
            1u);

  callWindowMethod("window.create", std::string(R"({"id": "opts", "show": false, "modal": true, "hasShadow": false,
      "visualEffectState": "active", "accessibleTitle": "Tools", "disableAutoHideCursor": true,
      "maximizable": false})"));
  auto* configured = manager.hosting("opts");
  ASSERT_NE(configured, nullptr);
  const auto& state = configured->dynamicWindowState();
  EXPECT_FALSE(state.shouldShowOnFirstLoad);
  EXPECT_TRUE(state.isModalConfigured);
  // The option is worded the other way round from the state: "disableAutoHideCursor": true is
  // stored as autoHideCursor false.
  EXPECT_FALSE(state.autoHideCursor);
  EXPECT_EQ(state.visualEffectState, platform::VisualEffectView::State::active);
  EXPECT_FALSE(configured->hostWindow().hasShadow());
  EXPECT_EQ(configured->hostWindow().accessibilityTitle(), "Tools");
  EXPECT_FALSE(manager.isMaximizable("opts"));

  // Sizes and places far outside any screen still make a window.
  for (const std::string params :
       {R"({"id": "neg", "width": -5, "height": -9223372036854775807})",
        R"({"id": "far", "x": 9223372036854775807, "y": -9223372036854775807, "minWidth": 9223372036854775807,
            "maxWidth": -1, "useContentSize": true})"}) {
    // The numbers sit at the edge of the signed 64-bit range, whose maximum is
    // 9223372036854775807, so integer arithmetic on them could overflow. The "far" row also asks
    // for a minimum width above its maximum of -1.
    const auto odd = callWindowMethod("window.create", params).as_object();
    ASSERT_TRUE(manager.window(std::string(odd.at("id").as_string()))) << params;
    const auto frame = manager.window(std::string(odd.at("id").as_string()))->frame();
    EXPECT_TRUE(std::isfinite(frame.origin.x) && std::isfinite(frame.size.height)) << params;
    EXPECT_GE(frame.size.width, 0) << params;
  }
}

TEST_F(WindowCreationTest, ASecondCreateWithTheSameIdReplacesTheWindowWithoutItsCloseEvent) {
  callWindowMethod("window.create", std::string(R"({"id": "main", "title": "First"})"));
  // Holding the first window keeps its state readable after the manager has let it go, and keeps
  // its address from being reused, so the comparison below really tells two windows apart.
  const auto first = manager.window("main");
  ASSERT_TRUE(first);
  const auto reply = callWindowMethod("window.create", std::string(R"({"id": "main", "title": "Second"})"));
  EXPECT_EQ(reply.as_object().at("id"), "main");
  const auto second = manager.window("main");
  ASSERT_TRUE(second);
  EXPECT_NE(second, first);
  EXPECT_EQ(second->title(), "Second");
  const auto& oldState = dynamicWindowHosting(first.get())->dynamicWindowState();
  // Both flags are set on the replaced window, which is how its removal stays silent for whoever
  // waits for a close event.
  EXPECT_TRUE(oldState.suppressCloseEvent && oldState.isDestroyingWithoutCloseHandlers);
  EXPECT_EQ(sandbox.logs.count(OSLogType::default_, "Destroying existing dynamic window before replacing it"), 1u);
}

TEST_F(WindowCreationTest, WithoutAScreenNothingIsCreatedAndTheOldWindowStays) {
  callWindowMethod("window.create", std::string(R"({"id": "main"})"));
  const auto old = manager.window("main");
  old->orderFront();
  sandbox.screens->setScreens({});
  // The screen is checked before the existing window is destroyed. In the other order a failed
  // create would cost the caller the old "main", which the checks below find visible and still
  // registered.
  EXPECT_EQ(failureOf("window.create", std::string(R"({"id": "main"})")),
            "Execution failed: No screen available for window creation");
  EXPECT_EQ(failureOf("window.create", std::string(R"({"id": "other"})")),
            "Execution failed: No screen available for window creation");
  EXPECT_EQ(sandbox.logs.count(OSLogType::error, "No screen available for window creation"), 2u);
  EXPECT_EQ(manager.window("main"), old);
  EXPECT_TRUE(old->isVisible());
  EXPECT_FALSE(dynamicWindowHosting(old.get())->dynamicWindowState().isDestroyingWithoutCloseHandlers);
  EXPECT_FALSE(manager.window("other"));
}

TEST_F(WindowCreationTest, LoadURLSucceedsOnlyWhenThePageWasHandedOver) {
  // A missing and a mistyped parameter give the same error, as does a call with no parameters at
  // all.
  for (const std::string params : {R"({"id": "main"})", R"({"url": "https://example.com"})",
                                   R"({"id": 1, "url": "https://example.com"})", "{}"}) {
    EXPECT_EQ(failureOf("window.loadURL", params), "Invalid parameters: id and url are required") << params;
  }
  EXPECT_EQ(failureOf("window.loadURL", std::nullopt), "Invalid parameters: id and url are required");
  const json::object failed{{"success", false}};
  // Well-formed parameters that name no window are not an error: the call answers with success
  // false, and so does the unusable URL "::" below.
  EXPECT_EQ(callWindowMethod("window.loadURL", std::string(R"({"id": "ghost", "url": "data:text/html,x"})")), failed);

  callWindowMethod("window.create", std::string(R"({"id": "page"})"));
  EXPECT_EQ(callWindowMethod("window.loadURL", std::string(R"({"id": "page", "url": "::"})")), failed);
  // A data URL carries its own content, so the load needs no network.
  EXPECT_EQ(callWindowMethod("window.loadURL", std::string(R"({"id": "page", "url": "data:text/html,x",
      "requestId": 4, "options": {"userAgent": "UA"}})")),
            (json::object{{"success", true}}));
  EXPECT_TRUE(manager.hosting("page")->webHost().webViewController()->hasStartedNavigation());
  // The flag starts out true for a window created without "show", so false here means that it was
  // used up by the time the page was handed over.
  EXPECT_FALSE(manager.hosting("page")->dynamicWindowState().shouldShowOnFirstLoad);
}

}  // namespace tovel
