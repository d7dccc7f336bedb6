#include "Platform/WebKit/HeadlessWebKit.hpp"

#include <gtest/gtest.h>

#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/CoreFoundation/CoreFoundation.hpp"

namespace platform {
namespace TOVEL_UNITY_ID {

TEST(HeadlessWebKitTest, TheExportedTextsAreMadeAndGivenBack) {
  HeadlessWebKit engine;
  auto create = reinterpret_cast<WKStringCreateWithUTF8CStringFunction>(engine.functionNamed("WKStringCreateWithUTF8CString"));
  auto release = reinterpret_cast<WKReleaseFunction>(engine.functionNamed("WKRelease"));
  const std::size_t before = HeadlessWebKit::liveStringCount();
  WKStringRef text = create("Key");
  EXPECT_EQ(HeadlessWebKit::liveStringCount(), before + 1);
  release(text);
  EXPECT_EQ(HeadlessWebKit::liveStringCount(), before);
  EXPECT_DEATH(release(text), "did not make");  // given back twice
  engine.removeFunction("WKRelease");
  EXPECT_EQ(engine.functionNamed("WKRelease"), nullptr);
}

TEST(HeadlessWebKitTest, UpdatesComeOnTheMainActorsNextTurnUnlessHeldBack) {
  HeadlessWebKit engine;
  auto view = engine.makeWebView();
  int presented = 0;
  std::function<void()> block = [&presented] { ++presented; };
  view->perform("_doAfterNextPresentationUpdate:", {std::any(block)});
  EXPECT_EQ(presented, 0);
  MainRunLoop::runUntil([&] { return presented == 1; }, std::chrono::milliseconds(1000));
  EXPECT_EQ(presented, 1);

  view->setUpdatesAutomatically(false);
  view->perform("_doAfterActivityStateUpdate:", {std::any(block)});
  MainRunLoop::runUntil([] { return false; }, std::chrono::milliseconds(10));
  EXPECT_EQ(view->pendingActivityStateUpdates(), 1u);
  EXPECT_EQ(view->updateActivityState(), 1u);
  EXPECT_EQ(presented, 2);
}

TEST(HeadlessWebKitTest, PrivatePropertiesExistWhileTheirGettersDo) {
  HeadlessWebKit engine;
  auto view = engine.makeWebView();
  EXPECT_NE(view->valueForKey("inspector"), nullptr);
  EXPECT_EQ(view->valueForKey("drawsBackground"), CFTypeRef(kCFBooleanTrue()));
  engine.removeMethod("WKWebView", "_inspector");
  EXPECT_ANY_THROW(view->valueForKey("inspector"));
}

}  // namespace
}  // namespace platform
