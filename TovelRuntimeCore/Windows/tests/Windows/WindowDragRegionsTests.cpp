/*
 * Checks how drag regions sent by a page are parsed and filtered, and how a point in a window is
 * judged against them. JSON objects go through a parser that gives a whole-point rectangle or
 * nothing, while lists set on a window go through a filter that drops empty rectangles. Hit tests
 * then run on a small borderless window with both kinds of content view. Regions count from the
 * top left and window points from the bottom left, so each tested point is converted first.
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
  // Which way up the view counts is fixed at construction, so one test body can run over both
  // kinds.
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
  // Without a title bar the content fills the whole 400 x 300 frame, which is why the tests can
  // convert a height with a plain 300 - y.
  window->setStyleMask(platform::WindowStyleMask::borderless);
  window->setFrame(CGRect(0, 0, 400, 300), false);
  window->setContentView(std::make_shared<ContentView>(CGRect(0, 0, 400, 300), flippedContent));
  return window;
}

// Malformed JSON throws here, so an empty result means that the region itself was turned down.
std::optional<DragRegionEntry> parseEntry(const std::string& json) {
  return DragRegionEntry::fromDictionary(boost::json::parse(json).as_object());
}

}  // namespace TOVEL_UNITY_ID

using namespace TOVEL_UNITY_ID;

TEST(DragRegionEntryTest, RegionObjectsBecomeWholePointRectanglesOrNothing) {
  struct Case {
    const char* json;
    std::optional<DragRegionEntry> expected;
  };
  // Fractions round outward so that the rectangle covers the whole region: 10.4 to 30.6 becomes 10
  // to 31, a width of 21. The behavior must match exactly, including case and hyphen. A missing
  // number isn't taken as 0, nor is a string converted to one. In the last case x + width
  // overflows to infinity, so no rectangle results.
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
  for (const auto& c : cases) EXPECT_EQ(parseEntry(c.json), c.expected) << c.json;

  DragRegionState state;
  // Rectangles with a zero or negative side are dropped here, whereas the parser above turns a
  // negative width around. The remaining ones keep their order, which matters because later
  // regions override earlier ones.
  state.setEntries({{CGRect(0, 0, 10, 10), DragRegionBehavior::drag},
                    {CGRect(0, 0, 0, 10), DragRegionBehavior::drag},
                    {CGRect(0, 0, 10, -5), DragRegionBehavior::noDrag},
                    {CGRect(5, 5, 1, 1), DragRegionBehavior::noDrag}});
  EXPECT_EQ(state.entries, (std::vector<DragRegionEntry>{{CGRect(0, 0, 10, 10), DragRegionBehavior::drag},
                                                         {CGRect(5, 5, 1, 1), DragRegionBehavior::noDrag}}));
}

TEST(DragRegionHitTest, TheLastContainingRegionDecidesFromTheTopLeft) {
  {
    // Regions count from the top left whichever way up the content view is, so both runs have to
    // give the same answers.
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
      // {375, 15} lies in the bar, the button and the spot, and the spot, being last, makes it
      // draggable. Left and top edges belong to a region and right and bottom edges don't: the
      // spot ends before x = 380, which leaves that point to the button, and y = 40 falls to the
      // strip below the bar.
      const Case cases[] = {
          {{10, 0.5}, true},     {{10, 39.5}, true},  {{360, 5}, false},  {{375, 15}, true},
          {{380, 15}, false},  // right edge of the spot belongs to what lies right of it
          {{10, 40}, true},    // the boundary belongs to the region below
          {{100, 45}, false},  {{10, 100}, false},  {{399.9, 0.5}, false},
      };
      for (const auto& c : cases) {
        // Window coordinates count from the bottom left.
        const CGPoint inWindow{c.pageLocation.x, 300 - c.pageLocation.y};
        // Used only in the failure message; a null source stands for window coordinates.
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
      resetDragRegions(*window);
      EXPECT_TRUE(window->dragRegionState().entries.empty());
      // The same point was draggable just before the reset, so the change can only come from
      // clearing the regions.
      EXPECT_TRUE(isNonDragPoint(CGPoint{200, 150}, *window));
    }
    // Without a content view, nothing is a drag point.
    auto bare = hostingWindow();
    // The regions are set while the content view is still there, so only its removal can explain
    // the result.
    bare->setDragRegions({{CGRect(0, 0, 400, 300), DragRegionBehavior::drag}});
    bare->setContentView(nullptr);
    EXPECT_TRUE(isNonDragPoint(CGPoint{10, 10}, *bare));
  }
}

}  // namespace tovel
