/*
 * Checks the window list that the window server functions give for this process and for other
 * applications. The helper list() turns the returned array of dictionaries into plain Listed
 * values, and only() narrows them to the windows a test made. The fixture installs a headless
 * screen configuration and a headless window server for the length of a test; the latter can be
 * given windows of other applications or have its session ended. An absent list and an empty one
 * are different answers, which is why list() returns an optional.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "Platform/CoreFoundation/CoreFoundation.hpp"
#include "Platform/Events/HeadlessScreens.hpp"
#include "Platform/WindowServer/WindowList.hpp"
#include "Platform/Windowing/Window.hpp"

namespace platform {
namespace TOVEL_UNITY_ID {

/// What one list entry says, read back.
struct Listed {
  // These defaults stay in place for a key the entry lacks, so a zero layer can also mean that
  // none was given.
  std::int64_t number = 0;
  std::int32_t layer = 0;
  std::int32_t owner = 0;
  bool onScreen = false;
  CGRect bounds;
};

std::optional<std::vector<Listed>> list(CGWindowListOption options, CGWindowID relativeTo = kCGNullWindowID) {
  CFArrayRef array = CGWindowListCopyWindowInfo(options, relativeTo);
  if (!array) return std::nullopt;
  std::vector<Listed> result;
  for (std::size_t i = 0; i < array->count(); ++i) {
    auto entry = cfCast<CFDictionary>(array->at(i));
    Listed listed;
    // The window number is required: it is read without a test, while the keys below may be
    // missing. The foreign entry in a later test has no layer and no bounds.
    listed.number = cfCast<CFNumber>(entry->get(kCGWindowNumber))->longLongValue();
    if (auto layer = cfCast<CFNumber>(entry->get(kCGWindowLayer))) listed.layer = layer->intValue();
    if (auto owner = cfCast<CFNumber>(entry->get(kCGWindowOwnerPID))) listed.owner = owner->intValue();
    if (auto flag = cfCast<CFBoolean>(entry->get(kCGWindowIsOnscreen))) listed.onScreen = flag->value();
    if (auto bounds = cfCast<CFDictionary>(entry->get(kCGWindowBounds))) {
      CGRectMakeWithDictionaryRepresentation(bounds, &listed.bounds);
    }
    result.push_back(listed);
  }
  return result;
}

/// The entries of `windows` only, in list order (other windows of the test
/// program may be alive).
std::vector<Listed> only(const std::vector<Listed>& listed, const std::vector<std::shared_ptr<Window>>& windows) {
  // The outer loop runs over the list, so the result keeps the front to back order of the list and
  // not the order of `windows`.
  std::vector<Listed> result;
  for (const auto& entry : listed) {
    for (const auto& window : windows) {
      if (window->windowNumber() == entry.number) result.push_back(entry);
    }
  }
  return result;
}

class WindowServerListTest : public ::testing::Test {
 protected:
  // Both members have initialisers, so they exist before this body installs them.
  WindowServerListTest() {
    ScreenConfiguration::install(screens);
    WindowServer::install(server);
  }
  ~WindowServerListTest() override {
    WindowServer::install(nullptr);
    ScreenConfiguration::install(nullptr);
  }

  std::shared_ptr<HeadlessScreenConfiguration> screens = std::make_shared<HeadlessScreenConfiguration>();
  std::shared_ptr<HeadlessWindowServer> server = std::make_shared<HeadlessWindowServer>();
};

}  // namespace TOVEL_UNITY_ID

using namespace TOVEL_UNITY_ID;

TEST_F(WindowServerListTest, OurWindowsAreListedWithTheirFactsTheVisibleOnesOnScreen) {
  // The frame counts y from the bottom: 200 plus a height of 100 puts the top edge at 300, which
  // the list gives as 1080 - 300 = 780 from the top.
  auto back = std::make_shared<Window>(CGRect(100, 200, 300, 100), WindowStyleMask::borderless);
  auto front = std::make_shared<Window>(CGRect(0, 0, 50, 40), WindowStyleMask::borderless);
  // This window is never ordered in. It still has a number and appears in the full list, behind
  // the two shown ones.
  auto hidden = std::make_shared<Window>(CGRect(10, 10, 20, 20), WindowStyleMask::borderless);
  back->orderFront();
  front->orderFront();
  front->setLevel(NSFloatingWindowLevel);
  std::vector<std::shared_ptr<Window>> ours{back, front, hidden};

  const auto all = only(*list(kCGWindowListOptionAll), ours);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].number, front->windowNumber());
  EXPECT_EQ(all[0].layer, NSFloatingWindowLevel);
  EXPECT_EQ(all[1].number, back->windowNumber());
  EXPECT_EQ(all[1].layer, 0);
  EXPECT_EQ(all[1].owner, static_cast<std::int32_t>(::getpid()));
  EXPECT_TRUE(all[1].onScreen);
  // Top-left coordinates of the 1920 x 1080 screen: y from its top edge.
  EXPECT_EQ(all[1].bounds, CGRect(100, 1080 - 300, 300, 100));
  EXPECT_EQ(all[2].number, hidden->windowNumber());
  EXPECT_FALSE(all[2].onScreen);

  const auto onScreen = only(*list(kCGWindowListOptionOnScreenOnly), ours);
  ASSERT_EQ(onScreen.size(), 2u);
  EXPECT_EQ(onScreen[1].number, back->windowNumber());

  // The one-window lookup finds a hidden window, and nothing for a number
  // no window has.
  const auto one = *list(kCGWindowListOptionIncludingWindow, static_cast<CGWindowID>(hidden->windowNumber()));
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].number, hidden->windowNumber());
  // Asking for on-screen windows as well does not filter the one-window lookup: the hidden window
  // is still found.
  EXPECT_TRUE(list(kCGWindowListOptionIncludingWindow | kCGWindowListOptionOnScreenOnly,
                   static_cast<CGWindowID>(hidden->windowNumber()))
                  ->size() == 1);
  EXPECT_TRUE(list(kCGWindowListOptionIncludingWindow, 4000000000u)->empty());
  // The null window number gives an empty list, not an absent one.
  EXPECT_TRUE(list(kCGWindowListOptionIncludingWindow, kCGNullWindowID)->empty());

  // A released window leaves the list.
  const auto number = hidden->windowNumber();
  // The vector holds a second reference, so both it and `hidden` must let go before the window is
  // released. The number was read beforehand for that reason.
  ours.pop_back();
  hidden.reset();
  EXPECT_TRUE(list(kCGWindowListOptionIncludingWindow, static_cast<CGWindowID>(number))->empty());
}

TEST_F(WindowServerListTest, OtherApplicationsComeFirstAndNoSessionMeansNoList) {
  auto ours = std::make_shared<Window>(CGRect(0, 0, 10, 10), WindowStyleMask::borderless);
  ours->orderFront();
  // The foreign entry is given as a dictionary and passed on in front of our own windows.
  server->setWindows({CFDictionary::create({{kCGWindowNumber, CFNumber::create(std::int32_t{900001})},
                                            {kCGWindowOwnerPID, CFNumber::create(std::int32_t{1})},
                                            {kCGWindowIsOnscreen, CFBoolean::get(true)}})});
  auto all = *list(kCGWindowListOptionOnScreenOnly);
  // Other windows of the test program may be alive, so two is a lower bound.
  ASSERT_GE(all.size(), 2u);
  EXPECT_EQ(all.front().number, 900001);
  EXPECT_EQ(only(all, {ours}).size(), 1u);
  EXPECT_EQ(list(kCGWindowListOptionIncludingWindow, 900001)->size(), 1u);

  server->endSession();
  // Without a session there is no list at all, even for a lookup of our own window.
  EXPECT_EQ(list(kCGWindowListOptionAll), std::nullopt);
  EXPECT_EQ(list(kCGWindowListOptionIncludingWindow, static_cast<CGWindowID>(ours->windowNumber())), std::nullopt);
  // Setting the windows, even to none, makes lists available again after the session ended.
  server->setWindows({});
  EXPECT_EQ(only(*list(kCGWindowListOptionAll), {ours}).size(), 1u);
}

TEST_F(WindowServerListTest, AnotherThreadSeesNoneOfOurWindows) {
  auto ours = std::make_shared<Window>(CGRect(0, 0, 10, 10), WindowStyleMask::borderless);
  ours->orderFront();
  std::optional<std::vector<Listed>> seen;
  // Joining at once means the thread has finished writing `seen` before it is read below.
  std::thread([&] { seen = list(kCGWindowListOptionAll); }).join();
  ASSERT_TRUE(seen);
  // The other thread does get a list, just without our window; the same call on this thread finds
  // it.
  EXPECT_TRUE(only(*seen, {ours}).empty());
  EXPECT_EQ(only(*list(kCGWindowListOptionAll), {ours}).size(), 1u);
}

}  // namespace platform
