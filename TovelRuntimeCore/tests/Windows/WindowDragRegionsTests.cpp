/*
 * Checks the drag regions of a window from JSON to mouse: how region objects are parsed, how a
 * window point is tested against the stored entries, and how the two native methods replace the
 * regions or start a drag. Regions count from the top left and window points from the bottom left,
 * so the tests convert with 300 - y on a 400 x 300 borderless window. `run` executes a method on
 * the main actor and gives back its result as JSON text. Pointer, window list and recorded drags
 * are shared by the process, so the drag test counts relative to a start value and tidies up after
 * itself.
 */
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <optional>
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

/// A content view that is flipped (origin top left) or not.
class ContentView final : public platform::View {
 public:
  // The hit test has to give the same answer for both orientations, so the flag is the one thing
  // in which the two kinds of content view differ.
  ContentView(CGRect frame, bool flipped) : platform::View(frame), flipped_(flipped) {}
  bool isFlipped() const override { return flipped_; }

 private:
  bool flipped_;
};

/// A borderless hosting window of 400 x 300 whose content view is flipped
/// or not.
std::shared_ptr<WebViewWindow> hostingWindow(bool flippedContent = false) {
  const auto id = WebViewIdentifier::custom("drag");
  auto window = std::make_shared<WebViewWindow>(CGRect(0, 0, 400, 300), id, WebLoading::make(id), nullptr);
  // Without a title bar the content area fills the frame, which the 300 - y conversion relies on.
  // The frame is set again after the style change so that it is 400 x 300 whatever the change did
  // to it.
  window->setStyleMask(platform::WindowStyleMask::borderless);
  window->setFrame(CGRect(0, 0, 400, 300), false);
  window->setContentView(std::make_shared<ContentView>(CGRect(0, 0, 400, 300), flippedContent));
  return window;
}

std::optional<DragRegionEntry> parse(const std::string& json) {
  // as_object throws for JSON that is not an object, so this helper takes object texts only.
  return DragRegionEntry::fromDictionary(boost::json::parse(json).as_object());
}

/// The method's result as JSON text.
std::string run(NativeMethod& method, const std::string& paramsJSON, platform::Window* window) {
  return platform::testing::runOnMainActor([&method, paramsJSON, window]() -> platform::Async<std::string> {
    const boost::json::value params = boost::json::parse(paramsJSON);
    // Parameters that are not an object, such as the text "null", reach the method as a null
    // pointer. `params` is a local of the coroutine, so the pointer stays good while the call
    // below is suspended.
    const boost::json::object* object = params.is_object() ? &params.as_object() : nullptr;
    boost::json::value result = co_await method.execute(object, window);
    co_return boost::json::serialize(result);
  });
}

}  // namespace TOVEL_UNITY_ID

using namespace TOVEL_UNITY_ID;

TEST(DragRegionEntryTest, RegionObjectsBecomeWholePointRectanglesOrNothing) {
  struct Case {
    const char* json;
    std::optional<DragRegionEntry> expected;
  };
  // Edges are rounded outwards: x 10.4 with width 20.2 ends at 30.6, which becomes 10 to 31, a
  // width of 21. The behavior must match "drag" or "no-drag" to the letter, and a coordinate that
  // is missing or given as text rejects the region. In the last row 1e308 + 1e308 overflows to
  // infinity, so no rectangle results.
  const Case cases[] = {
      {R"({"x":0,"y":0,"width":100,"height":30,"behavior":"drag"})",
       DragRegionEntry{CGRect(0, 0, 100, 30), DragRegionBehavior::drag}},
      {R"({"x":10.4,"y":0,"width":20.2,"height":30,"behavior":"no-drag"})",
       DragRegionEntry{CGRect(10, 0, 21, 30), DragRegionBehavior::noDrag}},
      // A negative width reaches back from x.
      {R"({"x":100,"y":5,"width":-50,"height":10,"behavior":"drag"})",
       DragRegionEntry{CGRect(50, 5, 50, 10), DragRegionBehavior::drag}},
      {R"({"x":0,"y":0,"width":0,"height":30,"behavior":"drag"})", std::nullopt},
      {R"({"x":0,"y":0,"width":10,"height":30})", std::nullopt},
      {R"({"x":0,"y":0,"width":10,"height":30,"behavior":"no_drag"})", std::nullopt},
      {R"({"x":0,"y":0,"width":10,"height":30,"behavior":"nodrag"})", std::nullopt},
      {R"({"x":0,"y":0,"width":10,"height":30,"behavior":"DRAG"})", std::nullopt},
      {R"({"x":0,"y":0,"width":10,"height":30,"behavior":1})", std::nullopt},
      {R"({"x":"0","y":0,"width":10,"height":30,"behavior":"drag"})", std::nullopt},
      {R"({"y":0,"width":10,"height":30,"behavior":"drag"})", std::nullopt},
      {R"({"x":1e308,"y":0,"width":1e308,"height":30,"behavior":"drag"})", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(TOVEL_UNITY_ID::parse(c.json), c.expected) << c.json;

  DragRegionState state;
  // Entries set directly are filtered, not repaired: zero width and height -5 are both dropped,
  // while a negative width in JSON was turned around above. The remaining entries keep their
  // order, which matters because a later entry overrides an earlier one.
  state.setEntries({{CGRect(0, 0, 10, 10), DragRegionBehavior::drag},
                    {CGRect(0, 0, 0, 10), DragRegionBehavior::drag},
                    {CGRect(0, 0, 10, -5), DragRegionBehavior::noDrag},
                    {CGRect(5, 5, 1, 1), DragRegionBehavior::noDrag}});
  EXPECT_EQ(state.entries, (std::vector<DragRegionEntry>{{CGRect(0, 0, 10, 10), DragRegionBehavior::drag},
                                                         {CGRect(5, 5, 1, 1), DragRegionBehavior::noDrag}}));
}

TEST(DragRegionHitTest, TheLastContainingRegionDecidesFromTheTopLeft) {
  {
    // The same table runs against a flipped and an unflipped content view, so a hit test that
    // forgot to convert between them would fail in one round.
    for (const bool flipped : {false, true}) {
      auto window = hostingWindow(flipped);
      // A 40-point bar with a button carved out, and a drag spot laid over
      // the button's middle again.
      window->setDragRegions({{CGRect(0, 0, 400, 40), DragRegionBehavior::drag},
                              {CGRect(350, 0, 50, 40), DragRegionBehavior::noDrag},
                              {CGRect(370, 10, 10, 10), DragRegionBehavior::drag},
                              {CGRect(0, 40, 100, 20), DragRegionBehavior::drag}});
      struct Case {
        CGPoint pageLocation;  // top-left origin
        bool isDragPoint;
      };
      // {375, 15} lies in the bar, the button and the spot, and the spot wins as the last of them.
      // A region includes its left and top edges but not its right and bottom ones: the spot spans
      // 370 up to but not including 380, so {380, 15} falls to the button, and {10, 40} has left
      // the bar and entered the region that starts at 40. {100, 45} is just past that region's
      // right edge.
      const Case cases[] = {
          {{10, 0.5}, true},     {{10, 39.5}, true},  {{360, 5}, false},  {{375, 15}, true},
          {{380, 15}, false},  // right edge of the spot belongs to what lies right of it
          {{10, 40}, true},    // the boundary belongs to the region below
          {{100, 45}, false},  {{10, 100}, false},  {{399.9, 0.5}, false},
      };
      for (const auto& c : cases) {
        // Window coordinates count from the bottom left.
        const CGPoint inWindow{c.pageLocation.x, 300 - c.pageLocation.y};
        // Needed for the failure message alone; the hit test takes the window point and does its
        // own conversion.
        const CGPoint inView = window->contentView()->convertPointFrom(inWindow, nullptr);
        EXPECT_EQ(isNonDragPoint(inWindow, *window), !c.isDragPoint)
            << flipped << " " << c.pageLocation.x << "," << c.pageLocation.y << " view " << inView.x << ","
            << inView.y;
      }
      // Outside the content view nothing drags, even under a region that
      // reaches past it.
      window->setDragRegions({{CGRect(-100, -100, 1000, 1000), DragRegionBehavior::drag}});
      EXPECT_TRUE(isNonDragPoint(CGPoint{-1, 150}, *window));
      EXPECT_TRUE(isNonDragPoint(CGPoint{200, 301}, *window));
      EXPECT_FALSE(isNonDragPoint(CGPoint{200, 150}, *window));
      // {200, 150} was a drag point a moment ago, so the change in its answer comes from the
      // reset.
      resetDragRegions(*window);
      EXPECT_TRUE(window->dragRegionState().entries.empty());
      EXPECT_TRUE(isNonDragPoint(CGPoint{200, 150}, *window));
    }
    // Without a content view, nothing is a drag point.
    auto bare = hostingWindow();
    bare->setDragRegions({{CGRect(0, 0, 400, 300), DragRegionBehavior::drag}});
    // The region covers {10, 10}, so the refusal is due to the missing content view.
    bare->setContentView(nullptr);
    EXPECT_TRUE(isNonDragPoint(CGPoint{10, 10}, *bare));
  }
}

TEST(WindowSetDragRegionsMethodTest, ReplacesTheCallingWindowsRegions) {
  pelmora::testing::LogCapture logs;
  WindowSetDragRegionsMethod method;
  std::shared_ptr<WebViewWindow> window;
  { window = hostingWindow(); }

  // A bad element costs only itself: of the four, the one without a behavior and the plain string
  // are skipped, the other two are stored in order, and the call still succeeds.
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
    // Seeded anew for each round. Otherwise the list would already be empty after the first one
    // and the later checks would prove nothing.
    window->setDragRegions({{CGRect(0, 0, 1, 1), DragRegionBehavior::drag}});
    EXPECT_EQ((run(method, params, window.get())), R"({"success":true})") << params;
    EXPECT_TRUE(window->dragRegionState().entries.empty()) << params;
  }

  // No calling window, or one that keeps no regions.
  std::shared_ptr<platform::Window> plain;
  plain = std::make_shared<platform::Window>(CGRect(0, 0, 10, 10), platform::WindowStyleMask::titled);
  // The cast gives the list one element type, as nullptr and plain.get() would not agree on one. A
  // plain platform window has no place to keep regions, so it fails like a missing caller.
  for (platform::Window* caller : {static_cast<platform::Window*>(nullptr), plain.get()}) {
    EXPECT_EQ((run(method, R"({"regions":[]})", caller)), R"({"success":false})");
  }
  // Two messages for the two failing callers, which also shows that the successful calls above
  // logged none.
  EXPECT_EQ(logs.count(platform::OSLogType::default_, "window.setDragRegions called without a drag-region window context"), 2u);
}

TEST(WindowSetDragRegionsMethodTest, AHundredThousandRegionsAreStoredAndHitTested) {
  WindowSetDragRegionsMethod method;
  std::shared_ptr<WebViewWindow> window;
  { window = hostingWindow(); }
  std::string params = R"({"regions":[)";
  // x repeats after 400 entries, and as 400 is even, the entries at one x all share a behavior:
  // even x drags, odd x does not. Each x ends up with 250 identical entries.
  for (int index = 0; index < 100000; ++index) {
    if (index > 0) params += ',';
    params += R"({"x":)" + std::to_string(index % 400) + R"(,"y":0,"width":1,"height":1,"behavior":")" +
              (index % 2 == 0 ? "drag" : "no-drag") + R"("})";
  }
  params += "]}";
  EXPECT_EQ((run(method, params, window.get())), R"({"success":true})");
  // The full count shows that duplicates are kept, not merged.
  EXPECT_EQ(window->dragRegionState().entries.size(), 100000u);
  {
    // The last entry at x 399 is "no-drag" (index 99999); at x 398, "drag".
    EXPECT_TRUE(isNonDragPoint(CGPoint{399.5, 299.5}, *window));
    EXPECT_FALSE(isNonDragPoint(CGPoint{398.5, 299.5}, *window));
    // This point is 290 points below the top, far under the one-point strip, so the search finds
    // no region at all.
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
    // The pointer is over the caller's frame and outside that of the key window, which starts at x
    // 500. The second drag below still goes to the key window, so the target does not depend on
    // what lies under the pointer.
    platform::HeadlessWindowDriver::moveMouse(CGPoint{150, 130});
  }
  // The backend may already hold drags from other tests, so new ones are counted from here.
  const auto before = backend->drags().size();
  // The caller is dragged even when it is not key.
  EXPECT_EQ(run(method, "{}", caller.get()), "true");
  EXPECT_EQ(run(method, "{}", nullptr), "true");
  // Asserted, not merely expected, because the next lines index the two new entries.
  ASSERT_EQ(backend->drags().size(), before + 2);
  EXPECT_EQ(backend->drags()[before], caller->windowNumber());
  EXPECT_EQ(backend->drags()[before + 1], key->windowNumber());

  // A pointer place that is no number makes no event: logged, no drag.
  platform::HeadlessWindowDriver::moveMouse(CGPoint{std::numeric_limits<double>::quiet_NaN(), 130});
  EXPECT_EQ(run(method, "{}", caller.get()), "true");
  EXPECT_EQ(backend->drags().size(), before + 2);
  EXPECT_EQ(logs.count(platform::OSLogType::error, "[TovelDrag] \u274C Failed to create mouse event for window drag"),
            1u);
  // The pointer place outlives this test, so the NaN is replaced by a usable point.
  platform::HeadlessWindowDriver::moveMouse(CGPoint{150, 130});

  // Covers every listed window, including any left by other tests, as one of them could otherwise
  // serve as the key window.
  for (const auto& listed : platform::Application::shared()->windows()) listed->orderOut();
  key.reset();
  caller.reset();
  {
    // Nothing key or main is left.
    EXPECT_EQ(platform::Application::shared()->keyWindow(), nullptr);
  }
  // With neither a caller nor a key window the answer is still true, and one log line is the sign
  // that nothing was dragged.
  EXPECT_EQ(run(method, "{}", nullptr), "true");
  EXPECT_EQ(logs.count(platform::OSLogType::default_, "[TovelDrag] No window found for dragging"), 1u);
}

}  // namespace tovel
