/*
 * Checks how a window's frame is saved under an autosave name, restored from it and written to
 * disk. The tests move and resize windows through the headless driver, then compare two views: the
 * text in the defaults store, read by saved(), and the text in the property list file, read by
 * onDisk(). The store takes each change at once while the file lags behind, which the last two
 * tests measure with a manual clock. Expected heights include 28 points of title bar on top of the
 * content height given to the constructor.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/ManualClock.hpp"
#include "Platform/CoreFoundation/CoreFoundation.hpp"
#include "Platform/Events/HeadlessScreens.hpp"
#include "Platform/Foundation/FileManager.hpp"
#include "Platform/Foundation/UserDefaults.hpp"
#include "Platform/PropertyList/PropertyListSerialization.hpp"
#include "Platform/Windowing/HeadlessWindowDriver.hpp"
#include "Platform/Windowing/Window.hpp"
#include "TovelTesting/FileTesting.hpp"

namespace platform {
namespace TOVEL_UNITY_ID {

using platform::testing::ScopedEnvironment;
using platform::testing::TemporaryDirectory;

// Resizable, so that a restore may change the size as well as the place.
constexpr WindowStyleMask resizableStyle = WindowStyleMask::titled | WindowStyleMask::resizable;

/// Every test gets its own preferences folder and one 1440 by 900 screen.
class FrameAutosaveTest : public ::testing::Test {
 protected:
  FrameAutosaveTest() {
    // The folder has to be set before the reset, so that the store made afterwards uses it.
    environment.set("XDG_CONFIG_HOME", (config / "config").string());
    UserDefaults::resetStandardUserDefaults();
    ScreenConfiguration::install(nullptr);
    // With nothing installed, current() must be a headless configuration here; the result of the
    // cast is used unchecked.
    configuration = std::dynamic_pointer_cast<HeadlessScreenConfiguration>(ScreenConfiguration::current());
    configuration->setScreens({std::make_shared<Screen>(CGRect(0, 0, 1440, 900))});
  }
  // Runs before the members are destroyed, so a frame still waiting is written while the
  // environment points at the temporary folder.
  ~FrameAutosaveTest() override {
    ScreenConfiguration::install(nullptr);
    UserDefaults::resetStandardUserDefaults();
  }

  // Reads the store, not the file, so it sees a frame before it reaches the disk.
  static std::string saved(const std::string& name) {
    auto text = cfCast<CFString>(UserDefaults::standard()->objectForKey(Window::frameDefaultsKey(name)));
    return text ? text->string() : "(none)";
  }

  // Declared before `environment` and so destroyed after it: the variable is restored before the
  // folder goes.
  TemporaryDirectory config;
  ScopedEnvironment environment;
  std::shared_ptr<HeadlessScreenConfiguration> configuration;
};

TEST_F(FrameAutosaveTest, TheFrameIsSavedAtEveryMoveAndResizeAndSurvivesANewStore) {
  {
    auto window = std::make_shared<Window>(CGRect(100, 100, 400, 300), resizableStyle);
    ASSERT_TRUE(window->setFrameAutosaveName("BrowserWindow-main"));
    EXPECT_EQ(saved("BrowserWindow-main"), "(none)");  // naming alone saves nothing
    HeadlessWindowDriver::move(*window, CGPoint{200, 150});
    // The window's x, y, width and height, then those of its screen. The content height 300 became
    // 328 with the title bar.
    EXPECT_EQ(saved("BrowserWindow-main"), "200 150 400 328 0 0 1440 900 ");
    HeadlessWindowDriver::resize(*window, CGSize{640.4, 480});
    // Resizing keeps the top edge: 150 + 328 = 478, and 478 - 480 = -2. The width 640.4 is saved
    // as 640.
    EXPECT_EQ(saved("BrowserWindow-main"), "200 -2 640 480 0 0 1440 900 ");
    // Saved as well, though set by code and not by the driver; the restore below finds this frame.
    window->setFrame(CGRect(10, 20, 500, 400), true);
  }
  UserDefaults::resetStandardUserDefaults();  // as after a restart

  auto again = std::make_shared<Window>(CGRect(0, 0, 800, 600), resizableStyle);
  EXPECT_TRUE(again->setFrameUsingName("BrowserWindow-main"));
  EXPECT_EQ(again->frame(), CGRect(10, 20, 500, 400));

  Window::removeFrameUsingName("BrowserWindow-main");
  EXPECT_FALSE(again->setFrameUsingName("BrowserWindow-main"));
  // A failed restore leaves the frame as it was.
  EXPECT_EQ(again->frame(), CGRect(10, 20, 500, 400));
}

// A frame out of reach is moved by the least amount that fits it: 1440 - 400 = 1040 and 900 - 300
// = 600. Text with too few numbers, with no numbers or with a negative width is refused, and the
// window keeps its 600 + 28 = 628 height.
TEST_F(FrameAutosaveTest, ARestoredFrameIsBroughtOntoAScreen) {
  struct Case {
    const char* text;
    bool restored;
    CGRect frame;
  };
  const Case cases[] = {
      {"5000 5000 400 300 1440 0 1920 1080 ", true, CGRect(1040, 600, 400, 300)},  // its screen is gone
      {"100 100 400 5000 ", true, CGRect(100, 0, 400, 900)},                       // shortened to the screen
      {"100 100 ", false, CGRect(0, 0, 800, 628)},
      {"a b c d", false, CGRect(0, 0, 800, 628)},
      {"1 2 -3 4", false, CGRect(0, 0, 800, 628)},
  };
  for (const auto& c : cases) {
    // The screen part may be missing, as in the second case: four numbers are enough.
    UserDefaults::standard()->setObject(CFString::create(std::string(c.text)), Window::frameDefaultsKey("w"));
    auto window = std::make_shared<Window>(CGRect(0, 0, 800, 600), resizableStyle);
    EXPECT_EQ(window->setFrameUsingName("w"), c.restored) << c.text;
    EXPECT_EQ(window->frame(), c.frame) << c.text;
  }
}

TEST_F(FrameAutosaveTest, OneWindowPerNameAndAFixedSizeUnlessForced) {
  auto first = std::make_shared<Window>(CGRect(0, 0, 300, 200), WindowStyleMask::titled);
  auto second = std::make_shared<Window>(CGRect(0, 0, 300, 200), WindowStyleMask::titled);
  ASSERT_TRUE(first->setFrameAutosaveName("shared"));
  // A name in use by a living window is refused, and the second window stays unnamed.
  EXPECT_FALSE(second->setFrameAutosaveName("shared"));
  EXPECT_EQ(second->frameAutosaveName(), "");

  UserDefaults::standard()->setObject(CFString::create(std::string("50 60 500 400 ")), Window::frameDefaultsKey("w"));
  ASSERT_TRUE(second->setFrameUsingName("w"));
  // The saved top is 60 + 400 = 460; less the window's own height of 228 that gives y = 232.
  EXPECT_EQ(second->frame(), CGRect(50, 232, 300, 228));  // not resizable: only the place, top-left kept
  ASSERT_TRUE(second->setFrameUsingName("w", /*force=*/true));
  EXPECT_EQ(second->frame(), CGRect(50, 60, 500, 400));
}

/// The frame saved under `name` in the defaults file, "(none)" without one.
std::string onDisk(const std::string& name) {
  // The path comes from the current store, so this also works right after a reset.
  const auto file = UserDefaults::folder() / (UserDefaults::standard()->domainName() + ".plist");
  if (!std::filesystem::exists(file)) return "(none)";
  auto values = cfCast<CFDictionary>(PropertyListSerialization::propertyListFromData(FileManager::contentsOfFile(file)));
  auto text = values ? cfCast<CFString>(values->get(Window::frameDefaultsKey(name))) : nullptr;
  return text ? text->string() : "(none)";
}

TEST_F(FrameAutosaveTest, ADragWritesTheFileOnceWhenTheDelayHasPassed) {
  using namespace std::chrono_literals;
  // Time stands still unless advanced, so the sixty moves below fall at one moment and share one
  // delay.
  ManualClock clock;
  auto window = std::make_shared<Window>(CGRect(100, 100, 400, 300), resizableStyle);
  ASSERT_TRUE(window->setFrameAutosaveName("drag"));
  for (CGFloat x = 101; x <= 160; ++x) HeadlessWindowDriver::move(*window, CGPoint{x, 100});
  const std::string last = "160 100 400 328 0 0 1440 900 ";
  EXPECT_EQ(saved("drag"), last);  // in the defaults at once
  EXPECT_EQ(onDisk("drag"), "(none)");
  // One millisecond short of the delay, to show that the write doesn't come early.
  clock.advance(UserDefaults::coalescedWriteDelay - 1ms);
  EXPECT_EQ(onDisk("drag"), "(none)");
  clock.advance(1ms);
  // The write is awaited on the main run loop, since it need not be done when advance() returns;
  // 30 seconds is just the limit.
  ASSERT_TRUE(MainRunLoop::runUntil([&] { return onDisk("drag") != "(none)"; }, 30s));
  EXPECT_EQ(onDisk("drag"), last);

  // A later move waits again; any other default is written at once, and the
  // waiting frame with it.
  HeadlessWindowDriver::move(*window, CGPoint{170, 100});
  EXPECT_EQ(onDisk("drag"), last);
  UserDefaults::standard()->setObject(CFString::create(std::string("on")), "SomeSetting");
  EXPECT_EQ(onDisk("drag"), "170 100 400 328 0 0 1440 900 ");
}

TEST_F(FrameAutosaveTest, CloseAndAResetOfTheStoreWriteAWaitingFrame) {
  ManualClock clock;  // the delay never passes here
  auto window = std::make_shared<Window>(CGRect(100, 100, 400, 300), resizableStyle);
  ASSERT_TRUE(window->setFrameAutosaveName("closing"));
  window->makeKeyAndOrderFront();
  HeadlessWindowDriver::move(*window, CGPoint{300, 200});
  EXPECT_EQ(onDisk("closing"), "(none)");
  window->close();
  // The clock was never advanced, so it was close() that wrote the file.
  EXPECT_EQ(onDisk("closing"), "300 200 400 328 0 0 1440 900 ");

  auto other = std::make_shared<Window>(CGRect(100, 100, 400, 300), resizableStyle);
  ASSERT_TRUE(other->setFrameAutosaveName("resetting"));
  HeadlessWindowDriver::move(*other, CGPoint{50, 60});
  UserDefaults::resetStandardUserDefaults();
  EXPECT_EQ(onDisk("resetting"), "50 60 400 328 0 0 1440 900 ");
}

}  // namespace TOVEL_UNITY_ID
}  // namespace platform
