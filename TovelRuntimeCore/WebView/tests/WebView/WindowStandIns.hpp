#pragma once
// What the web view room's tests put in place of the windows above them:
// the directory of the backend's windows (installed for the whole test
// program before main, TestWindowDirectory.cpp), a listener for the load
// notifications the windows wait for, and a plain window to show a
// controller's view in.
//
//   auto& windows = testing::TestWindowDirectory::shared();
//   controller->updateWindowTitle(std::string("Docs"));
//   EXPECT_EQ(windows.told, std::vector<std::string>{"title w1: Docs"});

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Platform/Notifications/NotificationCenter.hpp"
#include "Platform/Values/Error.hpp"
#include "Platform/Windowing/Window.hpp"
#include "TovelRuntimeCore/WebView/WebViewController.hpp"
#include "TovelRuntimeCore/WebView/WebViewLoadNotifications.hpp"
#include "TovelRuntimeCore/WebView/WebViewWindowDirectory.hpp"

namespace tovel::testing {

/// The windows a test registers under their identifiers, and what web view
/// controllers told them.
class TestWindowDirectory final : public WebViewWindowDirectory {
 public:
  /// The directory of the web view room's test program.
  static TestWindowDirectory& shared() {
    static TestWindowDirectory directory;
    return directory;
  }

  std::map<std::string, std::shared_ptr<platform::Window>> windows;
  /// The identifiers whose windows are in simple full screen.
  std::set<std::string> simpleFullScreen;
  /// In order: "title <id>: <title>" and "content <id>: <x>,<y> <width>x<height>".
  std::vector<std::string> told;

  /// Forgets every window and everything told.
  void reset() {
    windows.clear();
    simpleFullScreen.clear();
    told.clear();
  }

  std::shared_ptr<platform::Window> window(const std::string& windowId) const override {
    const auto found = windows.find(windowId);
    return found == windows.end() ? nullptr : found->second;
  }
  bool isInSimpleFullScreen(const std::string& windowId) const override { return simpleFullScreen.contains(windowId); }
  void setPageTitle(const std::string& windowId, const std::string& title) override {
    told.push_back("title " + windowId + ": " + title);
  }
  void setContentBounds(const std::string& windowId, std::int64_t x, std::int64_t y, std::int64_t width,
                        std::int64_t height) override {
    told.push_back("content " + windowId + ": " + std::to_string(x) + "," + std::to_string(y) + " " +
                   std::to_string(width) + "x" + std::to_string(height));
  }
};

/// The load notifications of one identifier, in the order they were posted:
/// none for ready, else the failure.
class LoadNotifications {
 public:
  explicit LoadNotifications(WebViewIdentifier id) : id_(std::move(id)) {
    const auto center = platform::NotificationCenter::defaultCenter();
    ready_ = center->addObserver(platform::NotificationName(WebViewLoadNotifications::didBecomeReady), {},
                                 [this](const platform::Notification& notification) {
                                   if (isOurs(notification)) heard.emplace_back(std::nullopt);
                                 });
    failed_ = center->addObserver(
        platform::NotificationName(WebViewLoadNotifications::didFailToLoad), {},
        [this](const platform::Notification& notification) {
          if (!isOurs(notification)) return;
          const platform::Error* error =
              notification.userInfo ? notification.userInfo->get<platform::Error>("error") : nullptr;
          heard.emplace_back(error != nullptr ? *error : platform::Error("missing", 0));
        });
  }
  ~LoadNotifications() {
    const auto center = platform::NotificationCenter::defaultCenter();
    center->removeObserver(ready_);
    center->removeObserver(failed_);
  }
  LoadNotifications(const LoadNotifications&) = delete;
  LoadNotifications& operator=(const LoadNotifications&) = delete;

  std::vector<std::optional<platform::Error>> heard;

  /// The first notification was the ready one.
  bool isReady() const { return !heard.empty() && !heard.front(); }
  /// The first notification was a failure.
  bool isFailed() const { return !heard.empty() && heard.front().has_value(); }

 private:
  bool isOurs(const platform::Notification& notification) const {
    const auto* object = notification.object.get<WebViewIdentifier>();
    return object != nullptr && *object == id_;
  }

  WebViewIdentifier id_;
  platform::NotificationObserverToken ready_;
  platform::NotificationObserverToken failed_;
};

/// A titled, closable, resizable window of the platform showing
/// `controller`'s view.
inline std::shared_ptr<platform::Window> showInPlainWindow(
    const std::shared_ptr<WebViewController>& controller,
    platform::CGRect contentRect = platform::CGRect(0, 0, 800, 600)) {
  auto window = std::make_shared<platform::Window>(contentRect, platform::WindowStyleMask::titled |
                                                                    platform::WindowStyleMask::closable |
                                                                    platform::WindowStyleMask::resizable);
  window->setContentViewController(controller);
  return window;
}

}  // namespace tovel::testing
