#pragma once
// What the portal tests share: preferences in a temporary folder (so the
// trace switch never reaches a real store), one 1440 by 900 screen at the
// origin (visible frame 1440 by 880), captured logs, pages in windows, and a
// UI delegate that hands the page's untargeted "about:blank" opens to a
// portal controller as the web view host does.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "PageBridges/MainActorWaiting.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/ManualClock.hpp"
#include "Platform/CoreFoundation/CoreFoundation.hpp"
#include "Platform/Events/HeadlessScreens.hpp"
#include "Platform/Foundation/UserDefaults.hpp"
#include "Platform/WebKit/HeadlessPageDriver.hpp"
#include "Platform/WebKit/HeadlessWebView.hpp"
#include "Platform/Windowing/Window.hpp"
#include "TovelRuntimeCore/PageBridges/PortalTrace.hpp"
#include "TovelRuntimeCore/PageBridges/PortalWindowController.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "TovelTesting/LogCapture.hpp"

namespace tovel::testing {

using namespace std::chrono_literals;

/// Lets the main actor start `sleepers` waits on `clock`, then moves it on.
inline void advance(platform::ManualClock& clock, std::size_t sleepers, platform::Duration by) {
  ASSERT_TRUE(runUntil([&] { return clock.pendingSleeperCount() >= sleepers; }))
      << clock.pendingSleeperCount() << " sleepers";
  clock.advance(by);
}

/// A page: a web view filling the content of a borderless window.
struct Page {
  std::shared_ptr<platform::Window> window;
  std::shared_ptr<platform::HeadlessWebView> webView;
};

/// Forwards untargeted "about:blank" opens to the controller, as the web
/// view host does.
class PortalOpener final : public platform::UIDelegate {
 public:
  explicit PortalOpener(std::shared_ptr<PortalWindowController> controller) : controller_(std::move(controller)) {}
  std::shared_ptr<platform::WebView> createWebView(platform::WebView& webView,
                                                   const std::shared_ptr<platform::WebViewConfiguration>& configuration,
                                                   const platform::NavigationAction& action,
                                                   const platform::WindowFeatures&) override {
    if (!action.request.url || action.targetFrame) return nullptr;
    if (!action.request.url->absoluteString().starts_with("about:blank")) return nullptr;
    auto opener = std::dynamic_pointer_cast<platform::WebView>(webView.platform::Responder::shared_from_this());
    return controller_->createPortalWebView(opener, configuration, action);
  }

 private:
  std::shared_ptr<PortalWindowController> controller_;
};

class PortalTest : public ::testing::Test {
 protected:
  PortalTest() {
    environment_.set("XDG_CONFIG_HOME", (directory_.path() / "config").string());
    environment_.unset("APPLE_DISPLAY_SAFE_AREA_COMPATIBILITY_MODE");
    platform::UserDefaults::resetStandardUserDefaults();
    platform::Screen::Parameters screen;
    screen.frame = platform::CGRect(0, 0, 1440, 900);
    screen.visibleFrame = platform::CGRect(0, 0, 1440, 880);
    screens_->setScreens({std::make_shared<platform::Screen>(screen)});
    platform::ScreenConfiguration::install(screens_);
  }
  ~PortalTest() override {
    platform::ScreenConfiguration::install(nullptr);
    platform::UserDefaults::resetStandardUserDefaults();
  }

  static void setTracing(bool on) {
    platform::UserDefaults::standard()->setObject(platform::CFBoolean::get(on), PortalTrace::enabledDefaultsKey);
  }

  /// The trace lines logged so far.
  std::vector<std::string> traces() const {
    std::vector<std::string> lines;
    for (const auto& text : log_.texts()) {
      if (text.find("[PortalTrace] ") != std::string::npos) lines.push_back(text);
    }
    return lines;
  }
  /// How many trace lines carry `message`.
  std::size_t traceCount(const std::string& message) const {
    auto lines = traces();
    return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
      return line.find("[PortalTrace] " + message) != std::string::npos;
    }));
  }

  /// A page whose window's frame (and content) is `frame`; a web view
  /// that has loaded "about:blank", so its page runs.
  static Page openPage(platform::CGRect frame) {
    Page page;
    page.window = std::make_shared<platform::Window>(frame, platform::WindowStyleMask::borderless);
    page.webView = loadedWebView(platform::WebViewConfiguration::make());
    page.window->setContentView(page.webView);
    page.window->orderFront();
    return page;
  }

  static std::shared_ptr<platform::HeadlessWebView> loadedWebView(
      std::shared_ptr<platform::WebViewConfiguration> configuration) {
    auto view = std::dynamic_pointer_cast<platform::HeadlessWebView>(
        platform::makeWebView(platform::CGRect::zero(), std::move(configuration)));
    view->loadRequest(platform::URLRequest(*platform::URL::fromString("about:blank")));
    EXPECT_TRUE(runUntil([&] { return !view->isLoading(); }));
    return view;
  }

  /// The message body {width, height} of `window.resizeTo`.
  static platform::CFTypeRef sizeBody(platform::CFTypeRef width, platform::CFTypeRef height) {
    auto body = platform::CFDictionary::create();
    if (width) body->set("width", width);
    if (height) body->set("height", height);
    return body;
  }
  static platform::CFTypeRef sizeBody(double width, double height) {
    return sizeBody(platform::CFNumber::create(width), platform::CFNumber::create(height));
  }

  /// The number of the scripts `page` was asked to evaluate that equal `script`.
  static std::size_t evaluationsOf(const platform::HeadlessPageDriver& page, const std::string& script) {
    auto records = page.evaluations();
    return static_cast<std::size_t>(std::count_if(records.begin(), records.end(), [&](const auto& record) {
      return record.script == script;
    }));
  }

  pelmora::testing::LogCapture log_;
  platform::testing::TemporaryDirectory directory_;
  platform::testing::ScopedEnvironment environment_;
  std::shared_ptr<platform::HeadlessScreenConfiguration> screens_ =
      std::make_shared<platform::HeadlessScreenConfiguration>();
};

}  // namespace tovel::testing
