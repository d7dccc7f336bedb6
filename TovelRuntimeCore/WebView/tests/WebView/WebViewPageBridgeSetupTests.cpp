/*
 * Checks the two user scripts that carry the page bridge, and the wiring left behind once the
 * bridge is attached to a web view. The first test needs no view: it looks at each script's
 * injection time, frame scope, content world and source text. The second starts a bridged view
 * from the shared fixture, compares the attached objects with each other, asks the content
 * controller which handler name exists in which world, and posts one message as the page. It drops
 * the view last, because the earlier checks need it alive.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "WebView/PreloadBridgeTestSupport.hpp"
#include "TovelRuntimeCore/WebView/WebViewPageBridgeSetup.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

using platform::ContentWorld;
using platform::UserScriptInjectionTime;

bool endsWith(const std::string& text, const std::string& suffix) {
  // The size check has to come first: the subtraction is unsigned, so for a text shorter than the
  // suffix it would wrap to a huge position and compare would throw std::out_of_range.
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

TEST(WebViewPageBridgeSetup, TheBridgeScriptsAreInjectedAtDocumentStartIntoTheMainFrameOfTheirWorlds) {
  const platform::UserScript stub = pageStubUserScript();
  EXPECT_EQ(stub.injectionTime, UserScriptInjectionTime::atDocumentStart);
  EXPECT_TRUE(stub.forMainFrameOnly);
  EXPECT_EQ(stub.world, ContentWorld::page());
  EXPECT_EQ(stub.source, PreloadBridge::pageStubScript("tovelAPI"));
  EXPECT_TRUE(endsWith(stub.source, "\nwindow.__installTovelBridgeStub(\"tovelAPI\");"));

  const platform::UserScript runtime = preloadRuntimeUserScript();
  EXPECT_EQ(runtime.injectionTime, UserScriptInjectionTime::atDocumentStart);
  EXPECT_TRUE(runtime.forMainFrameOnly);
  EXPECT_EQ(runtime.world, ContentWorld::world("tovel-preload"));
  EXPECT_EQ(runtime.world, preloadContentWorld());
  EXPECT_NE(runtime.source.find("window.__tovelBridgeStructuredClone"), std::string::npos);
  // The clone has to be assigned before the bridge. If its assignment is missing, find gives npos,
  // the largest size_t, and the check fails as well.
  EXPECT_LT(runtime.source.find("window.__tovelBridgeStructuredClone ="),
            runtime.source.find("window.__tovelPreloadBridge ="));
}

TEST(WebViewPageBridgeSetup, AttachingRegistersTheThreeHandlersInTheirWorldsAndKeepsTheWebViewWeakly) {
  testing::BridgedWebView web;
  ASSERT_TRUE(web.start());
  // A reference into the fixture, which outlives the resets at the end, so the handlers can still
  // be asked once the view is gone.
  const PreloadBridgeAttachment& attached = web.attachment;
  auto controller = web.controller();
  EXPECT_EQ(attached.bridge->webView(), web.view);
  EXPECT_EQ(attached.bridge->preloadWorld(), web.preloadWorld);
  EXPECT_EQ(attached.bridge->callHandler(), attached.callHandler);
  EXPECT_EQ(attached.callHandler->bridge(), attached.bridge);
  EXPECT_EQ(attached.registerHandler->bridge(), attached.bridge);
  EXPECT_EQ(attached.callbackHandler->webView(), web.view);
  EXPECT_EQ(attached.callbackHandler->preloadWorld(), web.preloadWorld);
  struct Registration {
    const char* name;
    std::shared_ptr<ContentWorld> world;
    bool present;
  };
  // Each name is looked up in both worlds, so a handler registered in the wrong one fails twice,
  // once as missing and once as present.
  for (const Registration& r : {Registration{"tovel-bridge-register", web.preloadWorld, true},
                                Registration{"tovel-bridge-register", ContentWorld::page(), false},
                                Registration{"tovel-bridge", ContentWorld::page(), true},
                                Registration{"tovel-bridge", web.preloadWorld, false},
                                Registration{"tovel-bridge-cb", web.preloadWorld, true},
                                Registration{"tovel-bridge-cb", ContentWorld::page(), false}}) {
    EXPECT_EQ(controller->hasScriptMessageHandler(r.name, r.world), r.present) << r.name;
  }
  // "tovel-bridge" answers with a reply: a page's malformed call gets one.
  auto answer = web.page->postMessageWithReply(web.page->mainFrame().frameID, ContentWorld::page(), "tovel-bridge",
                                               platform::CFString::create("x"));
  ASSERT_TRUE(answer && answer->answered);
  EXPECT_EQ(answer->value.errorMessage, PreloadBridgeCallHandler::invalidPayloadMessage);

  // The handlers (held by the content controller) keep the bridge, never the view.
  std::weak_ptr<platform::HeadlessWebView> view = web.view;
  // The fixture's own pointers go first. If the bridge or a handler owned the view, the weak
  // pointer would not expire.
  web.page.reset();
  web.view.reset();
  EXPECT_TRUE(view.expired());
  EXPECT_FALSE(attached.bridge->webView());
  EXPECT_FALSE(attached.callbackHandler->webView());
}

}  // namespace TOVEL_UNITY_ID
}  // namespace tovel
