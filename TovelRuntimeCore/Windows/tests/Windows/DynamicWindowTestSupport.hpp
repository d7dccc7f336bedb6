#pragma once
// What the window-manager tests share: desktop folders and preferences in a
// temporary folder, one 1440 by 900 primary display (visible frame 1440 by
// 875 above a 25 point Dock), captured logs, the development app, a main
// bundle, and a manager reset after each test.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "AppModel/AppModelFixtures.hpp"
#include "Platform/Events/HeadlessScreens.hpp"
#include "Platform/Foundation/UserDefaults.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindow.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindowManager.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "TovelTesting/LogCapture.hpp"
#include "WebView/WebViewTestSandbox.hpp"

namespace tovel::testing {

class DynamicWindowSandbox : public ::testing::Test {
 protected:
  DynamicWindowSandbox() {
    environment_.setDesktopFolders(folder_.path());
    platform::UserDefaults::resetStandardUserDefaults();
    platform::Screen::Parameters screen;
    screen.frame = platform::CGRect(0, 0, 1440, 900);
    screen.visibleFrame = platform::CGRect(0, 25, 1440, 875);
    screen.screenNumber = 1;
    screens_->setScreens({std::make_shared<platform::Screen>(screen)});
    screens_->setMainDisplayID(1);
    platform::ScreenConfiguration::install(screens_);
    bundle_.emplace(folder_.path() / "app.tovel.macos.store.sample", "app.tovel.macos.store.sample");
    DynamicWindowManager::resetForTesting();
  }
  ~DynamicWindowSandbox() override {
    DynamicWindowManager::resetForTesting();
    // Windows dropped by the manager go on the next main-queue turn.
    platform::testing::drainMainActor(2);
    platform::ScreenConfiguration::install(nullptr);
    platform::UserDefaults::resetStandardUserDefaults();
  }

  /// A framed, titled, closable, miniaturizable and resizable window of
  /// `frame` and nothing else asked for.
  static DynamicWindowConfiguration configuration(std::string id,
                                                  platform::CGRect frame = platform::CGRect(100, 200, 800, 600)) {
    DynamicWindowConfiguration c;
    c.id = std::move(id);
    c.frame = frame;
    c.title = "Window";
    c.styleMask = platform::WindowStyleMask::titled | platform::WindowStyleMask::closable |
                  platform::WindowStyleMask::miniaturizable | platform::WindowStyleMask::resizable;
    return c;
  }

  /// A window made from `c` and registered under its identifier.
  static std::shared_ptr<DynamicWindow> registered(const DynamicWindowConfiguration& c) {
    auto window = DynamicWindow::make(c);
    DynamicWindowManager::shared().windows[c.id] = window;
    return window;
  }

  platform::testing::TemporaryDirectory folder_;
  platform::testing::ScopedEnvironment environment_;
  pelmora::testing::LogCapture logs_;
  ScopedDevelopmentApp developmentApp_;
  std::optional<ScopedMainBundle> bundle_;
  std::shared_ptr<platform::HeadlessScreenConfiguration> screens_ =
      std::make_shared<platform::HeadlessScreenConfiguration>();
};

}  // namespace tovel::testing
