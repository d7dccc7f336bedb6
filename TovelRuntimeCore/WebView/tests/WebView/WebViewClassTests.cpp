#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Platform/Menus/Menu.hpp"
#include "Platform/WebKit/HeadlessPageDriver.hpp"
#include "TovelRuntimeCore/WebView/WebView.hpp"
#include "TovelRuntimeCore/WebView/WebViewController.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"

// The runtime's web view class on its own; in the runtime's windows (drag
// regions, gestures, key equivalents) see Windows/WebViewInWindowTests.cpp.

namespace tovel {
namespace TOVEL_UNITY_ID {

using platform::CGRect;
using platform::Event;
using platform::EventType;

std::shared_ptr<platform::HeadlessWebView> makeView(bool acceptsFirstMouse = true) {
  auto view = WebView::make(CGRect(0, 0, 400, 300), platform::WebViewConfiguration::make(), acceptsFirstMouse);
  return std::dynamic_pointer_cast<platform::HeadlessWebView>(view);
}

Event event(EventType type) {
  Event made;
  made.type = type;
  return made;
}

}  // namespace TOVEL_UNITY_ID

using namespace TOVEL_UNITY_ID;

TEST(WebViewClass, PinchZoomStaysWithinTheLimits) {
  auto view = makeView();
  auto runtimeView = WebView::of(*view);
  ASSERT_TRUE(runtimeView);
  Event pinch = event(EventType::magnify);
  pinch.magnification = 3.0;
  // The initial limits (1 and 1) leave pinch zoom off.
  view->magnifyWithEvent(pinch);
  EXPECT_EQ(view->magnification(), 1.0);

  runtimeView->setVisualZoomLevelLimits(1.0, 3.0);
  view->magnifyWithEvent(pinch);
  EXPECT_EQ(view->magnification(), 3.0);
  view->smartMagnifyWithEvent(event(EventType::smartMagnify));
  EXPECT_EQ(view->magnification(), 3.0);
  runtimeView->setVisualZoomLevelLimits(2.0, 1.0);
  EXPECT_FALSE(view->allowsMagnification());
  EXPECT_EQ(view->magnification(), 1.0);
  EXPECT_EQ(view->handledEvents().size(), 3u);
}

TEST(WebViewClass, TheContextMenuHidesDeveloperItemsOrDetachesTheInspector) {
  auto view = makeView();
  platform::HeadlessPageDriver page(view);
  auto identifiers = [](const platform::Menu& menu) {
    std::vector<std::string> result;
    for (const auto& item : menu.items()) result.push_back(item->identifier());
    return result;
  };
  const std::string inspect(platform::WKMenuItemIdentifierInspectElement);
  const std::string reload(platform::WKMenuItemIdentifierReload);

  // Inspection off: both items go, other menus stay as they are.
  view->setInspectable(true);
  setInspectionAllowed(*view, false);
  EXPECT_TRUE(page.openContextMenu({10, 10})->items().empty());
  platform::Menu own;
  auto copy = std::make_shared<platform::MenuItem>("Copy", "copy:");
  copy->setIdentifier("copy");
  own.addItem(copy);
  view->willOpenMenu(own, event(EventType::rightMouseDown));
  EXPECT_EQ(identifiers(own), std::vector<std::string>{"copy"});

  // Inspection on: the reload item stays; Inspect Element runs the engine's
  // own action, then detaches the inspector.
  setInspectionAllowed(*view, true);
  auto menu = page.openContextMenu({10, 10});
  ASSERT_EQ(identifiers(*menu), (std::vector<std::string>{reload, inspect}));
  EXPECT_EQ(menu->items()[1]->action(), std::string(WebView::inspectElementAction));
  menu->performActionForItemAtIndex(1);
  platform::testing::runMainUntil([&] { return view->inspector()->messages().size() == 2; });
  EXPECT_EQ(view->inspector()->messages(), (std::vector<std::string>{"show", "detach"}));

  // An item without an action of its own still detaches the inspector.
  platform::Menu bare;
  auto item = std::make_shared<platform::MenuItem>("Inspect Element");
  item->setIdentifier(inspect);
  bare.addItem(item);
  view->willOpenMenu(bare, event(EventType::rightMouseDown));
  bare.performActionForItemAtIndex(0);
  platform::testing::runMainUntil([&] { return view->inspector()->messages().size() == 3; });
  EXPECT_EQ(view->inspector()->messages().back(), "detach");
}

}  // namespace tovel
