/*
 * Drives the portal controller from the page's side: a headless page calls window.open, the opener
 * delegate passes the request on, and the controller answers with a web view in a tooltip or HUD
 * window, or with null. Messages posted from that portal page then size, fade or close its window.
 * Fades sleep on a manual clock, so a test states the exact millisecond at which something
 * changes. Windows hide at once, but the controller's own set and the page's callbacks may follow
 * later on the main actor, which is why many checks wait with runUntil.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "PortalTestSupport.hpp"
#include "TovelRuntimeCore/PageBridges/PortalWindowController.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

using platform::CFNumber;
using platform::CFString;
using platform::CGRect;
using platform::CGSize;
using platform::ContentWorld;
using platform::HeadlessPageDriver;
using platform::HeadlessWebView;
using tovel::testing::advance;
using tovel::testing::PortalTest;
using tovel::testing::runUntil;
using namespace std::chrono_literals;

// Compared with the evaluated scripts character by character, so it must match the controller's
// text including the semicolon.
constexpr const char* onAnimateOutComplete = "window.onAnimateOutComplete();";
// The anchor is given in page coordinates, measured from the top left: 100 by 40 points at (350,
// 280), with the tooltip asked for below it.
const std::string placement = "&referenceX=350&referenceY=280&referenceWidth=100&referenceHeight=40&side=bottom";

class PortalWindowControllerTest : public PortalTest {
 protected:
  // Runs after the members below are initialized, so the opener already holds its controller when
  // the page gets it as delegate.
  PortalWindowControllerTest() { page_.webView->setUIDelegate(opener_); }

  /// `window.open(url)` from the page's main frame.
  std::shared_ptr<HeadlessWebView> open(const std::string& url) {
    // Gives null when the open is not taken as a portal. Otherwise it waits until the new page has
    // loaded, so that messages can be posted from it straight away.
    auto created = std::dynamic_pointer_cast<HeadlessWebView>(driver_.requestWindowOpen(driver_.mainFrame().frameID, url));
    if (created) {
      EXPECT_TRUE(runUntil([&] { return !created->isLoading(); }));
    }
    return created;
  }

  // An empty id leaves the "id" item out of the URL, so the controller has to make one up.
  std::shared_ptr<HeadlessWebView> openTooltip(const std::string& id) {
    return open("about:blank?feature=tooltip" + (id.empty() ? std::string() : "&id=" + id) + placement);
  }

  /// Posts `name` with `body` from the portal page of `webView`.
  static void post(const std::shared_ptr<HeadlessWebView>& webView, const std::string& name, platform::CFTypeRef body) {
    // Uses a driver for the portal's own page, not driver_, which belongs to the page that opened
    // it. The body may be null.
    HeadlessPageDriver page(webView);
    EXPECT_TRUE(page.postMessage(page.mainFrame().frameID, ContentWorld::page(), name, std::move(body)));
  }

  // Null when the web view is in no window, or in one of another kind such as the HUD.
  static std::shared_ptr<TooltipWindow> tooltipOf(const std::shared_ptr<HeadlessWebView>& webView) {
    return std::dynamic_pointer_cast<TooltipWindow>(webView->window());
  }

  // Equal sizes plus every expected window being found means the sets are equal, provided the list
  // names no window twice.
  bool holdsOnly(const std::vector<std::shared_ptr<PortalWindow>>& windows) const {
    const auto& held = controller_->portalWindows();
    if (held.size() != windows.size()) return false;
    for (const auto& window : windows) {
      if (!held.contains(window)) return false;
    }
    return true;
  }

  // The order of these members matters: the driver and the controller are made from the page's web
  // view, and the opener from the controller.
  testing::Page page_ = openPage(CGRect(100, 250, 800, 600));
  HeadlessPageDriver driver_{page_.webView};
  std::shared_ptr<PortalWindowController> controller_ = PortalWindowController::make(page_.webView);
  std::shared_ptr<testing::PortalOpener> opener_ = std::make_shared<testing::PortalOpener>(controller_);
};

TEST_F(PortalWindowControllerTest, ATooltipOpensAsATransparentChildPanelAndFadesInOnItsFirstSize) {
  platform::ManualClock clock;
  // Switched on after the fixture has made the controller, so the line about its creation is
  // missing from the traces checked below.
  setTracing(true);
  // The opener's bridge must not reach the portal page.
  struct Bridge final : platform::ScriptMessageHandler {
    void didReceiveScriptMessage(platform::UserContentController&, const platform::ScriptMessage&) override {}
  };
  auto parentContent = page_.webView->configuration()->userContentController();
  // Given to the opening page so that the test can tell whether its handlers leak into the
  // portal's content controller.
  parentContent->addScriptMessageHandler(std::make_shared<Bridge>(), ContentWorld::page(), "tovel-ipc");

  auto created = openTooltip("tip");
  ASSERT_NE(created, nullptr);
  auto window = tooltipOf(created);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->id(), "tip");
  EXPECT_EQ(window->level(), platform::NSModalPanelWindowLevel);
  EXPECT_TRUE(window->ignoresMouseEvents());
  EXPECT_EQ(window->parentWindow(), page_.window);
  EXPECT_TRUE(window->isVisible());
  // On screen yet fully transparent: the tooltip has no size until its page asks for one, and
  // fades in then.
  EXPECT_EQ(window->alphaValue(), 0);
  // "side=bottom" becomes minY because window coordinates grow upwards, so the lower edge is the
  // one with the smaller y.
  EXPECT_EQ(window->configuration().edge, TooltipWindow::Edge::minY);
  EXPECT_TRUE(holdsOnly({window}));

  // The portal web view.
  EXPECT_TRUE(created->acceptsFirstMouse(nullptr));
  EXPECT_TRUE(created->acceptsFirstResponder());
  EXPECT_FALSE(created->isInspectable());
  EXPECT_FALSE(created->allowsLinkPreview());
  EXPECT_EQ(created->valueForKey("drawsBackground"), platform::CFTypeRef(platform::kCFBooleanFalse()));
  EXPECT_EQ(created->uiDelegate(), controller_);
  EXPECT_EQ(created->navigationDelegate(), controller_);

  // Its page has only the portal page API.
  auto content = created->configuration()->userContentController();
  // The portal needs a content controller of its own. Sharing the opener's would hand it the
  // "tovel-ipc" handler, and removing that handler from a shared one would cut off the opening
  // page.
  EXPECT_NE(content, parentContent);
  EXPECT_TRUE(parentContent->hasScriptMessageHandler("tovel-ipc", ContentWorld::page()));
  EXPECT_FALSE(content->hasScriptMessageHandler("tovel-ipc", ContentWorld::page()));
  for (const char* name : {"resizeWindow", "animateOut", "cancelAnimateOut"}) {
    EXPECT_TRUE(content->hasScriptMessageHandler(name, ContentWorld::page())) << name;
  }
  // Each script wraps one of the three handlers in a window function. They run at document start
  // so that the functions exist before the page's own scripts call them.
  ASSERT_EQ(content->userScripts().size(), 3u);
  EXPECT_EQ(content->userScripts()[0].source,
            "window.resizeTo = function(width, height) {\n  window.webkit.messageHandlers.resizeWindow.postMessage({\n"
            "    width: width,\n    height: height\n  });\n};");
  EXPECT_EQ(content->userScripts()[1].source,
            "window.animateOut = function() {\n  window.webkit.messageHandlers.animateOut.postMessage({});\n};");
  EXPECT_EQ(content->userScripts()[2].source,
            "window.cancelAnimateOut = function() {\n  window.webkit.messageHandlers.cancelAnimateOut.postMessage({});\n};");
  for (const auto& script : content->userScripts()) {
    EXPECT_TRUE(script.forMainFrameOnly);
    EXPECT_EQ(script.injectionTime, platform::UserScriptInjectionTime::atDocumentStart);
  }

  // window.resizeTo places it below the anchor and fades it in over 0.15 s.
  post(created, "resizeWindow", sizeBody(200, 40));
  // The page window's top is at 250 + 600 = 850, so the anchor's lower edge lies at 850 - 280 - 40
  // = 530 on the screen. The tooltip's top is at 484 + 40 = 524, a gap of 6 points. Its centre is
  // the anchor's: 100 + 350 + 50 = 500, hence x = 500 - 100 = 400.
  EXPECT_EQ(window->frame(), CGRect(400, 484, 200, 40));
  // Waits for the fade to be asleep on the clock before moving it; time that passes earlier would
  // not count for the fade. At 100 of 150 ms the opacity is still 0, as it is set at the end.
  advance(clock, 1, 100ms);
  EXPECT_EQ(window->alphaValue(), 0);
  clock.advance(50ms);
  // Moving the clock only wakes the fade's task. The opacity changes when the main actor gets to
  // run it.
  ASSERT_TRUE(runUntil([&] { return window->alphaValue() == 1; }));

  EXPECT_EQ(traceCount("Portal controller initialized"), 0u);  // made before tracing was on
  EXPECT_EQ(traceCount("Create portal window request"), 1u);
  EXPECT_EQ(traceCount("Prepared portal configuration"), 1u);
  EXPECT_EQ(traceCount("Tooltip portal created"), 1u);
  // The navigation delegate is told separately from the end of loading, so this line may still be
  // on its way.
  ASSERT_TRUE(runUntil([&] { return traceCount("Portal navigation finished") == 1; }));
  EXPECT_EQ(traceCount("Portal message received"), 1u);
  const auto lines = traces();
  const auto created_ = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.find("Tooltip portal created") != std::string::npos;
  });
  ASSERT_NE(created_, lines.end());
  // Numbers in the trace carry a decimal, and the rectangle is the one from the URL, not the one
  // converted to the screen.
  EXPECT_NE(created_->find("referenceRect: x=350.0 y=280.0 w=100.0 h=40.0"), std::string::npos) << *created_;
  EXPECT_NE(created_->find("edge: bottom"), std::string::npos) << *created_;
  EXPECT_NE(created_->find("portalCount: 1"), std::string::npos) << *created_;
  const auto message = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.find("Portal message received") != std::string::npos;
  });
  ASSERT_NE(message, lines.end());
  EXPECT_NE(message->find("size: 200.0x40.0"), std::string::npos) << *message;
  EXPECT_NE(message->find("message: resizeWindow"), std::string::npos) << *message;
  EXPECT_NE(message->find("portalId: tip"), std::string::npos) << *message;
}

TEST_F(PortalWindowControllerTest, OpensThatAreNoPortalGiveNullAndOnlyFeaturedOnesTouchTheConfiguration) {
  setTracing(true);
  struct Case {
    std::string url;
    bool prepared;
  };
  // A "feature" item with a value, even an empty or unknown one, is enough for the configuration
  // to be prepared; one without "=" has no value and is not. Names are matched by case, so "HUD"
  // and "Tooltip" open nothing. A tooltip needs both the anchor and the side, as the last two rows
  // show by leaving out one of them.
  const std::vector<Case> cases{
      {"about:blank", false},
      {"about:blank?id=x", false},
      {"about:blank?feature", false},
      {"about:blank?feature=", true},
      {"about:blank?feature=HUD", true},
      {"about:blank?feature=Tooltip&id=a" + placement, true},
      {"about:blank?feature=nope", true},
      {"about:blank?feature=tooltip&id=a&referenceX=1&referenceY=2&referenceWidth=3&referenceHeight=4", true},
      {"about:blank?feature=tooltip&side=top", true},
  };
  // A running total, so a failure points to the URL that prepared the configuration unexpectedly
  // or failed to.
  std::size_t prepared = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(open(c.url), nullptr) << c.url;
    if (c.prepared) ++prepared;
    EXPECT_EQ(traceCount("Prepared portal configuration"), prepared) << c.url;
  }
  EXPECT_TRUE(controller_->portalWindows().empty());
  EXPECT_EQ(controller_->hudWindow(), nullptr);
  // An open without a URL answers none as well.
  platform::NavigationAction action;
  // Called directly, because the opener delegate already turns away an action without a URL and
  // the controller would not be reached.
  EXPECT_EQ(controller_->createPortalWebView(page_.webView, platform::WebViewConfiguration::make(), action), nullptr);
}

TEST_F(PortalWindowControllerTest, ATooltipIdReplacesTheSameIdOfTheSamePageOnly) {
  setTracing(true);
  auto first = tooltipOf(openTooltip("a"));
  auto second = tooltipOf(openTooltip("a"));
  ASSERT_TRUE(first && second);
  // The earlier tooltip is hidden by the time the second open returns, so two with one id are not
  // seen together.
  EXPECT_FALSE(first->isVisible());
  EXPECT_TRUE(second->isVisible());
  EXPECT_EQ(traceCount("Tooltip portal duplicate id, closing previous"), 1u);
  // The closed window leaves the controller's set a little later than it leaves the screen.
  ASSERT_TRUE(runUntil([&] { return holdsOnly({second}); }));

  // An unreadable placement of the same id opens nothing and leaves it alone.
  EXPECT_EQ(open("about:blank?feature=tooltip&id=a&side=top"), nullptr);
  EXPECT_TRUE(second->isVisible());

  // Without an id every tooltip gets a new one.
  auto third = tooltipOf(openTooltip(""));
  auto fourth = tooltipOf(openTooltip(""));
  ASSERT_TRUE(third && fourth);
  // Two made-up ids must differ, or the fourth tooltip would replace the third as a duplicate.
  EXPECT_NE(third->id(), fourth->id());
  EXPECT_EQ(third->id().size(), 36u);
  EXPECT_TRUE(third->isVisible());
  EXPECT_TRUE(holdsOnly({second, third, fourth}));

  // The same id from another page (with its own controller) leaves both open.
  auto other = openPage(CGRect(0, 0, 400, 300));
  // Ids are compared within one controller, so this page needs one of its own to be told apart
  // from the first.
  auto otherController = PortalWindowController::make(other.webView);
  auto otherOpener = std::make_shared<testing::PortalOpener>(otherController);
  other.webView->setUIDelegate(otherOpener);
  HeadlessPageDriver otherDriver(other.webView);
  auto foreign = otherDriver.requestWindowOpen(otherDriver.mainFrame().frameID, "about:blank?feature=tooltip&id=a" + placement);
  ASSERT_NE(foreign, nullptr);
  EXPECT_TRUE(second->isVisible());
  EXPECT_TRUE(tooltipOf(std::dynamic_pointer_cast<HeadlessWebView>(foreign))->isVisible());
  ASSERT_TRUE(runUntil([&] { return otherController->portalWindows().size() == 1; }));
  EXPECT_TRUE(holdsOnly({second, third, fourth}));
}

TEST_F(PortalWindowControllerTest, MisshapenSizeRequestsAreIgnoredAndFadesFollowThePage) {
  platform::ManualClock clock;
  auto created = openTooltip("tip");
  auto window = tooltipOf(created);
  ASSERT_NE(window, nullptr);
  const CGRect before = window->frame();
  // Width and height must both be numbers. A Boolean is refused although it could be converted to
  // one, and a single missing value spoils the whole request.
  const std::vector<platform::CFTypeRef> bodies{
      sizeBody(CFNumber::create(200.0), nullptr),                    // window.resizeTo(200)
      sizeBody(CFString::create("200"), CFString::create("40")),     // strings
      sizeBody(platform::CFBoolean::get(true), CFNumber::create(1)),  // not a number
      CFString::create("200x40"),                                    // not an object
      nullptr,
  };
  for (const auto& body : bodies) post(created, "resizeWindow", body);
  // The unchanged frame and the missing fade-in together show that the bodies were dropped, not
  // read as a size of zero. The tooltip is still waiting for its first size.
  EXPECT_EQ(window->frame(), before);
  EXPECT_FALSE(window->inAnimationTask());
  EXPECT_EQ(window->alphaValue(), 0);

  post(created, "animateOut", platform::CFDictionary::create());
  ASSERT_TRUE(window->outAnimationTask());
  post(created, "cancelAnimateOut", platform::CFDictionary::create());
  // The task stays available after the cancel, so the test can ask it whether it was cancelled.
  EXPECT_TRUE(window->outAnimationTask()->isCancelled());
  // A cancelled fade-out restores full opacity (here as soon as its task runs).
  ASSERT_TRUE(runUntil([&] { return window->alphaValue() == 1; }));
  // Its fade still runs out, on this clock rather than a later test's, and
  // the page is not told.
  HeadlessPageDriver portal(created);
  // One sleeper is still pending here: cancelling the fade did not wake its sleep on the clock.
  advance(clock, 1, 350ms);
  ASSERT_TRUE(runUntil([&] { return clock.pendingSleeperCount() == 0; }));
  // Gives a call to the page that was wrongly queued the chance to run; without this the zero
  // below would prove little.
  platform::testing::drainMainActor(2);
  EXPECT_EQ(evaluationsOf(portal, onAnimateOutComplete), 0u);
}

TEST_F(PortalWindowControllerTest, PortalsCloseWhenTheirPageClosesOrCrashesOrTheirOpenerPreparesToClose) {
  setTracing(true);
  auto closing = openTooltip("closing");
  auto crashing = openTooltip("crashing");
  auto kept = openTooltip("kept");
  auto closingWindow = tooltipOf(closing);
  auto crashingWindow = tooltipOf(crashing);
  auto keptWindow = tooltipOf(kept);

  // Closing from the page hides the window before this call returns, whereas the crash below is
  // reported later and has to be waited for.
  HeadlessPageDriver(closing).closeWindow();  // window.close()
  EXPECT_FALSE(closingWindow->isVisible());
  EXPECT_EQ(traceCount("Portal webView requested close"), 1u);
  ASSERT_TRUE(runUntil([&] { return holdsOnly({crashingWindow, keptWindow}); }));
  // The closed tooltip must also leave its parent's child windows, or it would go on being moved
  // and ordered with them.
  EXPECT_EQ(page_.window->childWindows().size(), 2u);

  HeadlessPageDriver(crashing).crashContentProcess();
  ASSERT_TRUE(runUntil([&] { return !crashingWindow->isVisible(); }));
  EXPECT_EQ(log_.count(platform::OSLogType::error, "Portal window web content process terminated"), 1u);
  ASSERT_TRUE(runUntil([&] { return holdsOnly({keptWindow}); }));

  // The HUD has no parent window and is held apart from the tooltips, so closing the opener's
  // portals has to deal with it separately.
  auto hud = open("about:blank?feature=hud");
  ASSERT_NE(controller_->hudWindow(), nullptr);
  controller_->closePortals(*page_.webView);
  EXPECT_FALSE(keptWindow->isVisible());
  EXPECT_EQ(controller_->hudWindow(), nullptr);
  ASSERT_TRUE(runUntil([&] { return controller_->portalWindows().empty(); }));
  EXPECT_TRUE(page_.window->childWindows().empty());
  // One line for each of the three tooltips, although they were closed in three different ways.
  // The HUD, closed as the fourth portal, does not add to it.
  EXPECT_EQ(traceCount("Portal window will close"), 3u);
}

TEST_F(PortalWindowControllerTest, TheHUDOpensOnceNearTheBottomOfTheScreenAndKeepsItsCentreWhenResized) {
  setTracing(true);
  auto created = open("about:blank?feature=hud&id=ignored");
  ASSERT_NE(created, nullptr);
  auto hud = controller_->hudWindow();
  ASSERT_NE(hud, nullptr);
  EXPECT_EQ(hud->webView(), created);
  EXPECT_EQ(created->window(), hud);
  EXPECT_EQ(hud->level(), platform::NSPopUpMenuWindowLevel);
  EXPECT_FALSE(hud->canBecomeKeyWindow());
  // Unlike a tooltip the HUD is placed by the screen, so it is not attached to the page's window.
  EXPECT_EQ(hud->parentWindow(), nullptr);
  EXPECT_TRUE(hud->isVisible());
  // Without a size yet, the origin is also the centre: half of 1440 across, and 150 up from the
  // bottom.
  EXPECT_EQ(hud->frame(), CGRect(720, 150, 0, 0));  // the safe area is (0, 0, 1440, 900)
  auto blur = hud->containerViewController()->blurView();
  ASSERT_NE(blur, nullptr);
  EXPECT_EQ(blur->material(), platform::VisualEffectView::Material::windowBackground);
  EXPECT_EQ(blur->state(), platform::VisualEffectView::State::followsWindowActiveState);
  EXPECT_EQ(hud->containerViewController()->view()->layer()->cornerRadius(), 12);
  EXPECT_TRUE(created->acceptsFirstMouse(nullptr));
  const auto lines = traces();
  const auto request = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.find("Create portal window request") != std::string::npos;
  });
  ASSERT_NE(request, lines.end());
  // The id from the URL appears in the trace of the request, even though there is one HUD and it
  // is not looked up by id.
  EXPECT_NE(request->find("portalId: ignored"), std::string::npos) << *request;
  EXPECT_NE(request->find("feature: hud"), std::string::npos) << *request;
  EXPECT_EQ(traceCount("HUD portal created"), 1u);

  post(created, "resizeWindow", sizeBody(300, 80));
  // The centre (720, 150) stays put: x = 720 - 300 / 2 = 570 and y = 150 - 80 / 2 = 110.
  EXPECT_EQ(hud->frame(), CGRect(570, 110, 300, 80));
  post(created, "resizeWindow", sizeBody(400, 100));
  EXPECT_EQ(hud->frame(), CGRect(520, 100, 400, 100));
  post(created, "resizeWindow", sizeBody(CFNumber::create(1), nullptr));  // ignored
  EXPECT_EQ(hud->frame(), CGRect(520, 100, 400, 100));
  EXPECT_EQ(traceCount("HUD resized"), 2u);
  // All three messages are counted as received, the incomplete one too, while the line above
  // counts the two that changed the frame.
  EXPECT_EQ(traceCount("HUD message received"), 3u);

  // A message from a portal page in no window goes to the HUD.
  created->removeFromSuperview();
  post(created, "resizeWindow", sizeBody(100, 50));
  // The page has no window to be found by, yet the HUD takes the size and keeps its centre: 720 -
  // 50 = 670 and 150 - 25 = 125.
  EXPECT_EQ(hud->frame(), CGRect(670, 125, 100, 50));
}

TEST_F(PortalWindowControllerTest, TheHUDFadesOutOnceTellsThePageAndCanBeTakenBack) {
  platform::ManualClock clock;
  auto created = open("about:blank?feature=hud");
  auto hud = controller_->hudWindow();
  ASSERT_NE(hud, nullptr);
  HeadlessPageDriver portal(created);
  post(created, "resizeWindow", sizeBody(300, 80));
  // The HUD is opaque without a fade-in, so no sleeper is pending on the clock before the first
  // animateOut.
  EXPECT_EQ(hud->alphaValue(), 1);

  // A cancel while nothing fades changes nothing.
  post(created, "cancelAnimateOut", platform::CFDictionary::create());
  EXPECT_EQ(hud->alphaValue(), 1);

  post(created, "animateOut", platform::CFDictionary::create());
  post(created, "animateOut", platform::CFDictionary::create());  // ignored while fading
  EXPECT_TRUE(controller_->isAnimatingOut());
  post(created, "resizeWindow", sizeBody(320, 90));  // the fade goes on
  // The fade lasts one second. Stopping a millisecond short shows that the opacity is not lowered
  // early, and that the resize in between did not end or restart the fade.
  advance(clock, 1, 999ms);
  EXPECT_EQ(hud->alphaValue(), 1);
  clock.advance(1ms);
  ASSERT_TRUE(runUntil([&] { return !controller_->isAnimatingOut(); }));
  EXPECT_EQ(hud->alphaValue(), 0);
  // The page is called after the fade has ended, and its answer arrives later still. The success
  // line is the sign that the call has completed.
  ASSERT_TRUE(runUntil([&] { return log_.count(platform::OSLogType::debug, "executed successfully") == 1; }));
  // A single call, although animateOut was posted twice.
  EXPECT_EQ(evaluationsOf(portal, onAnimateOutComplete), 1u);
  EXPECT_TRUE(hud->isVisible());  // faded, still on screen
  post(created, "cancelAnimateOut", platform::CFDictionary::create());
  EXPECT_EQ(hud->alphaValue(), 0);  // a finished fade is not taken back

  // Taken back during the fade: opaque at once, and the page is not called.
  post(created, "animateOut", platform::CFDictionary::create());
  advance(clock, 1, 500ms);
  post(created, "cancelAnimateOut", platform::CFDictionary::create());
  // The cancel takes effect within the message itself, with no wait on the clock. It also brings
  // back a HUD that the first fade had left transparent.
  EXPECT_EQ(hud->alphaValue(), 1);
  EXPECT_FALSE(controller_->isAnimatingOut());
  // Goes well past the moment the cancelled fade would have ended, at 500 ms + 1 s, so a late
  // completion would show up in the checks below.
  clock.advance(1s);
  ASSERT_TRUE(runUntil([&] { return clock.pendingSleeperCount() == 0; }));
  platform::testing::drainMainActor(2);
  EXPECT_EQ(hud->alphaValue(), 1);
  // Still the one call from the first fade; the cancelled one has added none.
  EXPECT_EQ(evaluationsOf(portal, onAnimateOutComplete), 1u);

  // A page without the completion function: one error, nothing else.
  portal.setEvaluationFailure(onAnimateOutComplete, "not a function");
  post(created, "animateOut", platform::CFDictionary::create());
  advance(clock, 1, 1s);
  ASSERT_TRUE(runUntil([&] {
    return log_.count(platform::OSLogType::error, "Error executing window.onAnimateOutComplete()") == 1;
  }));
  EXPECT_TRUE(hud->isVisible());
}

TEST_F(PortalWindowControllerTest, ANewHUDReplacesTheFadingOneWhoseFadeThenCallsNothing) {
  platform::ManualClock clock;
  auto first = open("about:blank?feature=hud");
  auto firstHUD = controller_->hudWindow();
  HeadlessPageDriver firstPage(first);
  post(first, "resizeWindow", sizeBody(300, 80));
  post(first, "animateOut", platform::CFDictionary::create());
  // Stops the first HUD in the middle of its fade, so half a second of sleep is left over when the
  // second one opens.
  advance(clock, 1, 500ms);

  auto second = open("about:blank?feature=hud");
  auto secondHUD = controller_->hudWindow();
  ASSERT_NE(secondHUD, nullptr);
  EXPECT_NE(secondHUD, firstHUD);
  EXPECT_FALSE(firstHUD->isVisible());
  // The fading state belongs to the HUD being shown. Left set, it would make the new HUD ignore
  // its first animateOut.
  EXPECT_FALSE(controller_->isAnimatingOut());
  // The new HUD starts from the default place without a size, taking nothing over from the 300 by
  // 80 one.
  EXPECT_EQ(secondHUD->frame(), CGRect(720, 150, 0, 0));
  clock.advance(1s);
  platform::testing::drainMainActor(2);
  // The rest of the old fade has run out by now, and it must neither call the replaced page nor
  // fade the new HUD.
  EXPECT_EQ(evaluationsOf(firstPage, onAnimateOutComplete), 0u);

  // The page closes it: no HUD any more.
  HeadlessPageDriver(second).closeWindow();
  // Closing from the page clears the controller's HUD before the call returns.
  EXPECT_EQ(controller_->hudWindow(), nullptr);
  EXPECT_FALSE(controller_->isAnimatingOut());
  EXPECT_FALSE(secondHUD->isVisible());
  // Without a HUD, messages of a portal page in no window are dropped.
  post(second, "resizeWindow", sizeBody(10, 10));
}

TEST_F(PortalWindowControllerTest, WithoutAPageWindowTheHUDIsCentredAt150PointsFromTheBottom) {
  // This web view is loaded but never put into a window, so there is no window to take a screen
  // from. The controller is called directly, as no delegate is set on the view.
  auto loose = loadedWebView(platform::WebViewConfiguration::make());
  auto controller = PortalWindowController::make(loose);
  auto configuration = platform::WebViewConfiguration::make();
  platform::NavigationAction action;
  action.request = platform::URLRequest(*platform::URL::fromString("about:blank?feature=hud"));
  auto created = controller->createPortalWebView(loose, configuration, action);
  ASSERT_NE(created, nullptr);
  // The portal must use the very configuration it was handed: WebKit requires this of a web view
  // returned for window.open.
  EXPECT_EQ(created->configuration(), configuration);
  auto hud = controller->hudWindow();
  ASSERT_NE(hud, nullptr);
  EXPECT_EQ(hud->frame().origin.y, 150);
  EXPECT_EQ(hud->frame().size, (CGSize{0, 0}));
}

TEST_F(PortalWindowControllerTest, AReleasedControllerLeavesItsPortalsAndTheirMessagesAlone) {
  auto created = openTooltip("tip");
  auto window = tooltipOf(created);
  ASSERT_NE(window, nullptr);
  // The opener delegate owns the controller through a shared pointer, so the delegate and the
  // fixture's own pointer both have to go before the controller can be released.
  page_.webView->setUIDelegate(nullptr);
  opener_.reset();
  std::weak_ptr<PortalWindowController> weak = controller_;
  controller_.reset();
  // An open tooltip, its web view and its message handlers are all still alive here, so the expiry
  // proves that none of them keeps the controller alive.
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ(created->uiDelegate(), nullptr);
  post(created, "resizeWindow", sizeBody(200, 40));  // dropped by the weak handler
  // No size was applied, so the tooltip never began to fade in.
  EXPECT_EQ(window->alphaValue(), 0);
  window->close();
  // Lets whatever the closing has queued run without a controller, which must not bring the window
  // back.
  platform::testing::drainMainActor(2);
  EXPECT_FALSE(window->isVisible());
}

}  // namespace TOVEL_UNITY_ID
}  // namespace tovel
