#pragma once
// Helpers of the preload bridge's tests: message bodies and expected values
// written as JSON, and a headless web view showing a page, with the bridge
// attached and a page driver to post messages and answer scripts.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/CoreFoundation/CoreFoundation.hpp"
#include "Platform/WebKit/HeadlessPageDriver.hpp"
#include "Platform/WebKit/HeadlessWebKit.hpp"
#include "TovelRuntimeCore/PageBridges/PreloadBridge.hpp"
#include "TovelRuntimeCore/WebView/WebViewPageBridgeSetup.hpp"
#include "TovelTesting/PropertyListJSON.hpp"

namespace tovel::testing {

using platform::testing::plistFromJSON;

inline platform::CFTypeRef plist(std::string_view json) { return plistFromJSON(boost::json::parse(json)); }

/// A headless web view at "https://app.test/" with the preload bridge
/// attached as the web view host attaches it.
struct BridgedWebView {
  std::shared_ptr<platform::HeadlessWebView> view = platform::HeadlessWebKit().makeWebView();
  std::unique_ptr<platform::HeadlessPageDriver> page = std::make_unique<platform::HeadlessPageDriver>(view);
  std::shared_ptr<platform::ContentWorld> preloadWorld = preloadContentWorld();
  PreloadBridgeAttachment attachment;

  /// Loads the page and attaches the bridge; false when the load did not end.
  bool start() {
    page->setHTTPResponder("https://app.test", [](const platform::URLRequest&) {
      return platform::HTTPAnswer{200, {{"Content-Type", "text/html"}}, platform::Data::fromString("<html></html>")};
    });
    view->loadRequest(platform::URLRequest(*platform::URL::fromString("https://app.test/")));
    if (!platform::MainRunLoop::runUntil([&] { return view->url() && !view->isLoading(); }, std::chrono::seconds(10))) {
      return false;
    }
    attachment = attachPreloadBridge(view, preloadWorld);
    return true;
  }

  std::shared_ptr<platform::UserContentController> controller() const {
    return view->configuration()->userContentController();
  }
};

}  // namespace tovel::testing
