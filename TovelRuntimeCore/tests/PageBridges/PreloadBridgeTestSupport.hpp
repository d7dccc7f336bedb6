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

namespace tovel::testing {

/// The property-list value of a JSON text (integers stay integers).
inline platform::CFTypeRef plistFromJSON(const boost::json::value& value) {
  namespace json = boost::json;
  switch (value.kind()) {
    case json::kind::null:
      return platform::kCFNull();
    case json::kind::bool_:
      return platform::CFBoolean::get(value.get_bool());
    case json::kind::int64:
      return platform::CFNumber::create(value.get_int64());
    case json::kind::uint64:
      return platform::CFNumber::create(value.get_uint64());
    case json::kind::double_:
      return platform::CFNumber::create(value.get_double());
    case json::kind::string:
      return platform::CFString::create(std::string(value.get_string()));
    case json::kind::array: {
      auto array = platform::CFArray::create();
      for (const auto& item : value.get_array()) array->append(plistFromJSON(item));
      return array;
    }
    case json::kind::object: {
      auto dictionary = platform::CFDictionary::create();
      for (const auto& member : value.get_object()) {
        dictionary->set(std::string(member.key()), plistFromJSON(member.value()));
      }
      return dictionary;
    }
  }
  return platform::kCFNull();
}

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
