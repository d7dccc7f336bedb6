#pragma once
// Small managed windows for the tests of the manager's relation, appearance
// and level operations: a platform window or panel that carries its own
// `DynamicWindowState` and adopts `DynamicWindowHosting`, without a web view,
// registered in the manager under its identifier. The fixture gives each
// test one default screen, a fresh manager, and the application's
// presentation options back at their default afterwards.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Platform/Application/Application.hpp"
#include "Platform/Events/HeadlessScreens.hpp"
#include "Platform/Windowing/Panel.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindow.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindowManager.hpp"
#include "TovelTesting/LogCapture.hpp"

namespace tovel::testing {

template <class Base>
class ManagedTestWindow final : public Base, public WebHost, public DynamicWindowHosting {
 public:
  ManagedTestWindow(const std::string& id, platform::CGRect contentRect, platform::WindowStyleMask style)
      : Base(contentRect, style), id_(WebViewIdentifier::custom(id)), state_(id) {}

  const WebViewIdentifier& id() const override { return id_; }
  WebViewLoadStatus webViewStatus() const override { return WebViewLoadStatus::unstarted(); }
  std::shared_ptr<WebViewController> webViewController() const override { return nullptr; }

  DynamicWindowState& dynamicWindowState() override { return state_; }
  const DynamicWindowState& dynamicWindowState() const override { return state_; }
  std::shared_ptr<DynamicWindowDelegate> dynamicWindowDelegate() const override { return nullptr; }
  void executeWhenFinished(WebLoadingAction) override {}
  platform::Window& hostWindow() override { return *this; }
  const platform::Window& hostWindow() const override { return *this; }
  WebHost& webHost() override { return *this; }

 private:
  WebViewIdentifier id_;
  DynamicWindowState state_;
};

using TestWindow = ManagedTestWindow<platform::Window>;
using TestPanel = ManagedTestWindow<platform::Panel>;

inline constexpr platform::WindowStyleMask managedWindowStyle = platform::WindowStyleMask::titled |
                                                           platform::WindowStyleMask::closable |
                                                           platform::WindowStyleMask::miniaturizable |
                                                           platform::WindowStyleMask::resizable;

/// The text of the first record containing `message` (metadata included),
/// or "".
inline std::string recordText(const pelmora::testing::LogCapture& logs, const std::string& message) {
  for (const auto& text : logs.texts()) {
    if (text.find(message) != std::string::npos) return text;
  }
  return "";
}

class ManagedWindowsTest : public ::testing::Test {
 protected:
  ManagedWindowsTest() { platform::ScreenConfiguration::install(screens); }
  ~ManagedWindowsTest() override {
    for (const auto& window : made) window->orderOut();
    DynamicWindowManager::resetForTesting();
    platform::Application::shared()->setPresentationOptions(platform::ApplicationPresentationOptions::defaultOptions);
    platform::ScreenConfiguration::install(nullptr);
  }

  /// A window (or panel) registered under `id`, shown when `visible`.
  template <class Kind = TestWindow>
  std::shared_ptr<Kind> add(const std::string& id, bool visible = true,
                            platform::CGRect contentRect = platform::CGRect(100, 100, 600, 400),
                            platform::WindowStyleMask style = managedWindowStyle) {
    auto window = std::make_shared<Kind>(id, contentRect, style);
    DynamicWindowManager::shared().windows[id] = window;
    made.push_back(window);
    if (visible) window->orderFront();
    return window;
  }

  DynamicWindowManager& manager = DynamicWindowManager::shared();
  std::shared_ptr<platform::HeadlessScreenConfiguration> screens =
      std::make_shared<platform::HeadlessScreenConfiguration>();
  pelmora::testing::LogCapture logs;
  std::vector<std::shared_ptr<platform::Window>> made;
};

}  // namespace tovel::testing
