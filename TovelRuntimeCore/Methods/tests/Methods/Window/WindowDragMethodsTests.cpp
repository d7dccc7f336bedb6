/*
 * Checks the two native methods by which a page moves its window: one stores drag regions on the
 * calling window, the other starts a drag at the pointer. Tests call a method through run, which
 * turns JSON text into parameters and the reply back into text. Since the reply says little, they
 * then inspect what the call left behind: the stored regions, the headless backend's list of drags
 * and the captured log. Backend, pointer and window list are reached through static calls, so the
 * drag test counts from where it starts.
 */
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "Platform/Application/Application.hpp"
#include "Platform/Views/View.hpp"
#include "Platform/Windowing/HeadlessWindowDriver.hpp"
#include "TovelRuntimeCore/Methods/Window/WindowDragMethods.hpp"
#include "TovelRuntimeCore/Windows/WebViewWindow.hpp"
#include "TovelRuntimeCore/Windows/WindowDragRegions.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"
#include "TovelTesting/LogCapture.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

using platform::CGPoint;
using platform::CGRect;

/// A borderless hosting window of 400 x 300 with an unflipped content view.
std::shared_ptr<WebViewWindow> hostingWindow() {
  const auto id = WebViewIdentifier::custom("drag");
  auto window = std::make_shared<WebViewWindow>(CGRect(0, 0, 400, 300), id, WebLoading::make(id), nullptr);
  window->setStyleMask(platform::WindowStyleMask::borderless);
  window->setFrame(CGRect(0, 0, 400, 300), false);
  // With no title bar, the content fills the whole 400 by 300 frame. The view is unflipped, so
  // page y 0 lies at window y 300, which the hit tests below rely on.
  window->setContentView(std::make_shared<platform::View>(CGRect(0, 0, 400, 300)));
  return window;
}

/// The method's result as JSON text.
std::string run(NativeMethod& method, const std::string& paramsJSON, platform::Window* window) {
  return platform::testing::runOnMainActor([&method, paramsJSON, window]() -> platform::Async<std::string> {
    // The parsed value is a local of the coroutine and so outlives the awaited call, which gets
    // only a pointer into it.
    const boost::json::value params = boost::json::parse(paramsJSON);
    // JSON that is not an object, such as the text "null", reaches the method as a null parameter
    // pointer.
    const boost::json::object* object = params.is_object() ? &params.as_object() : nullptr;
    boost::json::value result = co_await method.execute(object, window);
    co_return boost::json::serialize(result);
  });
}

}  // namespace TOVEL_UNITY_ID

using namespace TOVEL_UNITY_ID;

TEST(WindowSetDragRegionsMethodTest, ReplacesTheCallingWindowsRegions) {
  pelmora::testing::LogCapture logs;
  WindowSetDragRegionsMethod method;
  std::shared_ptr<WebViewWindow> window;
  { window = hostingWindow(); }

  // Four entries go in and two are kept, in their order: the one without a behavior and the one
  // that is a string are dropped, and the call still succeeds.
  const auto stored = run(method,
                          R"({"regions":[{"x":0,"y":0,"width":400,"height":40,"behavior":"drag"},
                                         {"x":0,"y":0,"width":10,"height":10},
                                         "not an object",
                                         {"x":350,"y":0,"width":50,"height":40,"behavior":"no-drag"}]})",
                          window.get());
  EXPECT_EQ(stored, R"({"success":true})");
  EXPECT_EQ(window->dragRegionState().entries,
            (std::vector<DragRegionEntry>{{CGRect(0, 0, 400, 40), DragRegionBehavior::drag},
                                          {CGRect(350, 0, 50, 40), DragRegionBehavior::noDrag}}));

  // Absent, null or not an array: every region goes.
  for (const char* params : {R"({})", R"({"regions":null})", R"({"regions":{"x":1}})", "null"}) {
    // One region is put in before each call, so an empty list afterwards proves that this call
    // cleared it.
    window->setDragRegions({{CGRect(0, 0, 1, 1), DragRegionBehavior::drag}});
    EXPECT_EQ((run(method, params, window.get())), R"({"success":true})") << params;
    EXPECT_TRUE(window->dragRegionState().entries.empty()) << params;
  }

  // No calling window, or one that keeps no regions.
  std::shared_ptr<platform::Window> plain;
  plain = std::make_shared<platform::Window>(CGRect(0, 0, 10, 10), platform::WindowStyleMask::titled);
  for (platform::Window* caller : {static_cast<platform::Window*>(nullptr), plain.get()}) {
    EXPECT_EQ((run(method, R"({"regions":[]})", caller)), R"({"success":false})");
  }
  // One line for the null caller and one for the plain window make two; the calls above add none.
  EXPECT_EQ(logs.count(platform::OSLogType::default_, "window.setDragRegions called without a drag-region window context"), 2u);
}

TEST(WindowSetDragRegionsMethodTest, AHundredThousandRegionsAreStoredAndHitTested) {
  WindowSetDragRegionsMethod method;
  std::shared_ptr<WebViewWindow> window;
  { window = hostingWindow(); }
  std::string params = R"({"regions":[)";
  // Each x from 0 to 399 comes up 250 times. As 400 is even, index and x are both odd or both
  // even, so the entries at one x agree on their behavior: 99999 is 249 * 400 + 399, hence
  // "no-drag".
  for (int index = 0; index < 100000; ++index) {
    if (index > 0) params += ',';
    params += R"({"x":)" + std::to_string(index % 400) + R"(,"y":0,"width":1,"height":1,"behavior":")" +
              (index % 2 == 0 ? "drag" : "no-drag") + R"("})";
  }
  params += "]}";
  EXPECT_EQ((run(method, params, window.get())), R"({"success":true})");
  // Repeated rectangles are not merged: each entry sent is counted.
  EXPECT_EQ(window->dragRegionState().entries.size(), 100000u);
  {
    // The last entry at x 399 is "no-drag" (index 99999); at x 398, "drag".
    EXPECT_TRUE(isNonDragPoint(CGPoint{399.5, 299.5}, *window));
    EXPECT_FALSE(isNonDragPoint(CGPoint{398.5, 299.5}, *window));
    // This point is at page y 290, outside every region. A place that no region covers counts as
    // non-drag.
    EXPECT_TRUE(isNonDragPoint(CGPoint{200, 10}, *window));
  }
}

TEST(WindowStartDragMethodTest, DragsTheCallingWindowElseTheKeyWindowFromThePointer) {
  pelmora::testing::LogCapture logs;
  WindowStartDragMethod method;
  const auto backend = platform::HeadlessWindowDriver::backend();
  std::shared_ptr<platform::Window> caller;
  std::shared_ptr<platform::Window> key;
  {
    caller = std::make_shared<platform::Window>(CGRect(100, 100, 200, 100), platform::WindowStyleMask::titled);
    key = std::make_shared<platform::Window>(CGRect(500, 100, 200, 100), platform::WindowStyleMask::titled);
    key->makeKeyAndOrderFront();
    // The pointer is inside the caller's frame and outside the key window's, yet both get dragged
    // below.
    platform::HeadlessWindowDriver::moveMouse(CGPoint{150, 130});
  }
  // Drags already recorded by the backend are left out of the count.
  const auto before = backend->drags().size();
  // The caller is dragged even when it is not key.
  EXPECT_EQ(run(method, "{}", caller.get()), "true");
  EXPECT_EQ(run(method, "{}", nullptr), "true");
  ASSERT_EQ(backend->drags().size(), before + 2);
  EXPECT_EQ(backend->drags()[before], caller->windowNumber());
  EXPECT_EQ(backend->drags()[before + 1], key->windowNumber());

  // A pointer place that is no number makes no event: logged, no drag.
  platform::HeadlessWindowDriver::moveMouse(CGPoint{std::numeric_limits<double>::quiet_NaN(), 130});
  // The reply stays "true" although nothing is dragged, so only the drag count and the log tell
  // the two outcomes apart.
  EXPECT_EQ(run(method, "{}", caller.get()), "true");
  EXPECT_EQ(backend->drags().size(), before + 2);
  EXPECT_EQ(logs.count(platform::OSLogType::error, "[TovelDrag] \u274C Failed to create mouse event for window drag"),
            1u);
  // With a finite place restored, the last call below lacks nothing but a window.
  platform::HeadlessWindowDriver::moveMouse(CGPoint{150, 130});

  // Ordering out every listed window, not just these two, keeps the fallback from finding a key
  // window.
  for (const auto& listed : platform::Application::shared()->windows()) listed->orderOut();
  key.reset();
  caller.reset();
  {
    // Nothing key or main is left.
    EXPECT_EQ(platform::Application::shared()->keyWindow(), nullptr);
  }
  EXPECT_EQ(run(method, "{}", nullptr), "true");
  EXPECT_EQ(logs.count(platform::OSLogType::default_, "[TovelDrag] No window found for dragging"), 1u);
}

}  // namespace tovel
