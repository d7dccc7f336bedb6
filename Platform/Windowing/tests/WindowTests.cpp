#include "Platform/Windowing/Window.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/Events/HeadlessScreens.hpp"
#include "Platform/Notifications/NotificationCenter.hpp"
#include "Platform/Image/Image.hpp"

namespace platform {
namespace TOVEL_UNITY_ID {

class WindowTest : public ::testing::Test {
 protected:
  WindowTest() {
    ScreenConfiguration::install(screens);
    for (auto name : {NSWindowDidBecomeKeyNotification, NSWindowDidBecomeMainNotification}) {
      tokens_.push_back(NotificationCenter::defaultCenter()->addObserver(
          NotificationName(name), {}, [this, name](const Notification&) { posted.emplace_back(name); }));
    }
  }
  ~WindowTest() override {
    for (const auto& token : tokens_) NotificationCenter::defaultCenter()->removeObserver(token);
    WindowSystem::shared().setKeyWindow(nullptr);
    WindowSystem::shared().setMainWindow(nullptr);
    ScreenConfiguration::install(nullptr);
  }

  std::vector<std::string> posted;
  std::shared_ptr<HeadlessScreenConfiguration> screens = std::make_shared<HeadlessScreenConfiguration>();

 private:
  std::vector<NotificationObserverToken> tokens_;
};

TEST_F(WindowTest, ShowingAWindowMakesItKeyAndMainAndClosingGivesThatUp) {
  auto document = std::make_shared<HeadlessWindow>(CGRect(0, 0, 100, 100));
  auto panel = std::make_shared<HeadlessWindow>(CGRect(0, 0, 50, 50), /*floatingPanel=*/true, /*canBecomeMain=*/false);
  document->makeKeyAndOrderFront();
  EXPECT_TRUE(document->isVisible());
  EXPECT_EQ(WindowSystem::shared().keyWindow(), document);
  EXPECT_EQ(WindowSystem::shared().mainWindow(), document);
  panel->makeKeyAndOrderFront();
  EXPECT_EQ(WindowSystem::shared().keyWindow(), panel);
  EXPECT_EQ(WindowSystem::shared().mainWindow(), document);  // panels never become main
  document->makeKeyAndOrderFront();                           // already main: only key is announced
  EXPECT_EQ(posted, (std::vector<std::string>{"NSWindowDidBecomeMainNotification", "NSWindowDidBecomeKeyNotification",
                                              "NSWindowDidBecomeKeyNotification", "NSWindowDidBecomeKeyNotification"}));
  document->close();
  EXPECT_FALSE(document->isVisible());
  EXPECT_EQ(WindowSystem::shared().keyWindow(), nullptr);
  EXPECT_EQ(WindowSystem::shared().mainWindow(), nullptr);
  EXPECT_EQ(document->closeCount(), 1);
}

TEST_F(WindowTest, AWindowIsOnTheScreenShowingMostOfIt) {
  auto left = std::make_shared<Screen>(CGRect(0, 0, 1000, 800));
  auto right = std::make_shared<Screen>(CGRect(1000, 0, 1000, 800));
  HeadlessWindow window(CGRect(900, 100, 300, 200));
  EXPECT_EQ(window.screen(), screens->screens().front());  // the default screen
  screens->setScreens({left, right});
  EXPECT_EQ(window.screen(), right);
  window.setFrame(CGRect(800, 100, 300, 200), false);
  EXPECT_EQ(window.screen(), left);
  window.setFrame(CGRect(3000, 3000, 10, 10), false);
  EXPECT_EQ(window.screen(), nullptr);
}

/// A responder whose answers to becoming and resigning first responder are set.
class FocusableResponder : public Responder {
 public:
  bool accepts = true;
  bool becomes = true;
  bool resigns = true;
  bool acceptsFirstResponder() const override { return accepts; }
  bool becomeFirstResponder() override { return becomes; }
  bool resignFirstResponder() override { return resigns; }
};

TEST(HeadlessWindowTest, TheFirstResponderChangesOnlyWhenBothSidesAgree) {
  auto window = std::make_shared<HeadlessWindow>(CGRect{{0, 0}, {100, 100}});
  auto field = std::make_shared<FocusableResponder>();
  auto button = std::make_shared<FocusableResponder>();
  EXPECT_EQ(window->firstResponder(), nullptr);
  EXPECT_TRUE(window->makeFirstResponder(field));
  EXPECT_EQ(window->firstResponder(), field);

  button->accepts = false;
  EXPECT_FALSE(window->makeFirstResponder(button));
  EXPECT_EQ(window->firstResponder(), field);
  button->accepts = true;
  field->resigns = false;
  EXPECT_FALSE(window->makeFirstResponder(button));
  EXPECT_EQ(window->firstResponder(), field);
  field->resigns = true;
  button->becomes = false;
  EXPECT_FALSE(window->makeFirstResponder(button));  // the field resigned already
  EXPECT_EQ(window->firstResponder(), nullptr);
  button->becomes = true;
  EXPECT_TRUE(window->makeFirstResponder(button));
  EXPECT_TRUE(window->makeFirstResponder(nullptr));
  EXPECT_EQ(window->firstResponder(), nullptr);
}

TEST_F(WindowTest, AnOpenWindowLosesItsScreenWhenEveryScreenGoes) {
  auto window = std::make_shared<HeadlessWindow>(CGRect(100, 100, 300, 200));
  window->makeKeyAndOrderFront();
  ASSERT_NE(window->screen(), nullptr);
  screens->setScreens({});
  EXPECT_EQ(window->screen(), nullptr);
  EXPECT_EQ(Screen::main(), nullptr);
  EXPECT_TRUE(window->isVisible());  // the window stays open, off screen
  auto returning = std::make_shared<Screen>(CGRect(0, 0, 800, 600));
  screens->setScreens({returning});
  EXPECT_EQ(window->screen(), returning);
}

TEST(ImageTest, ABitmapMustHoldEveryPixel) {
  CGImage bitmap(2, 1, std::vector<std::uint8_t>(8, 0));
  EXPECT_EQ(bitmap.width(), 2u);
  EXPECT_DEATH(CGImage(2, 2, std::vector<std::uint8_t>(8, 0)), "do not match");
}

}  // namespace
}  // namespace platform
