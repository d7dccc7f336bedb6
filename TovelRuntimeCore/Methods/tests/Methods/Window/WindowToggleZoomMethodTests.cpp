/*
 * Checks which window "window.toggleZoom" acts on: the caller if there is one, else the key
 * window, else none, with a log entry. The reply is "true" in all of these cases, so the test
 * tells them apart by window frames and the log.
 */
#include <gtest/gtest.h>

#include <string>

#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include "Platform/Application/Application.hpp"
#include "TovelRuntimeCore/Methods/Window/WindowToggleZoomMethod.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"
#include "Windows/WindowTestSandbox.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

using platform::CGRect;

/// "window.toggleZoom" from `caller` (null: from the backend), as JSON text.
std::string toggleZoom(platform::Window* caller) {
  // A local is enough, since the helper returns the finished text and the coroutine is done by
  // then.
  WindowToggleZoomMethod method;
  return platform::testing::runOnMainActor([&]() -> platform::Async<std::string> {
    boost::json::value result = co_await method.execute(nullptr, caller);
    co_return boost::json::serialize(result);
  });
}

}  // namespace TOVEL_UNITY_ID

using namespace TOVEL_UNITY_ID;

TEST(WindowToggleZoomMethodTest, ActsOnTheCallerElseTheKeyWindowOrWarns) {
  testing::WindowTestSandbox sandbox;
  // The shared application may still list visible windows from elsewhere, and one of them could be
  // zoomed instead.
  for (const auto& window : platform::Application::shared()->windows()) window->orderOut();
  EXPECT_EQ(toggleZoom(nullptr), "true");
  EXPECT_EQ(sandbox.logs.count(platform::OSLogType::default_, "No window found for zoom toggle"), 1u);

  auto key = sandbox.addWindow("key", platform::WindowStyleMask::titled | platform::WindowStyleMask::resizable,
                               CGRect(100, 100, 400, 300));
  key->makeKeyAndOrderFront();
  const CGRect keyFrame = key->frame();
  EXPECT_EQ(toggleZoom(nullptr), "true");
  EXPECT_NE(key->frame(), keyFrame);

  auto caller = sandbox.addWindow("caller", platform::WindowStyleMask::titled | platform::WindowStyleMask::resizable,
                                  CGRect(600, 100, 400, 300));
  caller->orderFront();
  const CGRect callerFrame = caller->frame();
  // Taken after the first zoom. "key" is still the key window, so its unchanged frame shows that
  // the caller goes first.
  const CGRect zoomedKey = key->frame();
  EXPECT_EQ(toggleZoom(caller.get()), "true");
  EXPECT_NE(caller->frame(), callerFrame);
  EXPECT_EQ(key->frame(), zoomedKey);
}

}  // namespace tovel
