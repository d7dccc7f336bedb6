/*
 * Drives the installed window directory by window id and checks the effect on the windows that the
 * sandbox adds. Lookups return the window itself, while title and bounds changes are read back
 * from the window or from the event the backend receives. Ids without a window are tried beside
 * known ones: they must find nothing and change nothing. The simple full-screen table is static,
 * so the test that fills it also empties it.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Events/HeadlessScreens.hpp"
#include "TovelRuntimeCore/WebView/WebViewWindowDirectory.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindow.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindowManager.hpp"
#include "WebView/WebContentsTestSupport.hpp"
#include "Windows/WindowTestSandbox.hpp"

// The window manager's table as web view controllers reach it: the
// directory the runtime's assembly installs.

namespace tovel {
namespace TOVEL_UNITY_ID {

using platform::CGRect;

class DynamicWindowDirectoryTest : public ::testing::Test {
 protected:
  WebViewWindowDirectory& directory = WebViewWindowDirectory::installed();
  testing::WindowTestSandbox sandbox;
};

}  // namespace TOVEL_UNITY_ID

using namespace TOVEL_UNITY_ID;

TEST_F(DynamicWindowDirectoryTest, FindsTheBackendsWindowsAndTheirSimpleFullScreen) {
  auto window = sandbox.addWindow("w1");
  EXPECT_EQ(directory.window("w1"), window);
  EXPECT_EQ(directory.window("missing"), nullptr);
  EXPECT_FALSE(directory.isInSimpleFullScreen("w1"));
  // The presence of an entry is what counts; the state stored in it is a default one.
  DynamicWindowManager::simpleFullscreenStates["w1"] = SimpleFullscreenState{};
  EXPECT_TRUE(directory.isInSimpleFullScreen("w1"));
  EXPECT_FALSE(directory.isInSimpleFullScreen("missing"));
  DynamicWindowManager::simpleFullscreenStates.clear();
}

TEST_F(DynamicWindowDirectoryTest, APagesTitleBecomesTheWindowsAndIsReported) {
  testing::WebContentsBackend backend;
  auto window = sandbox.addWindow("w1");
  directory.setPageTitle("missing", "Nope");
  // An event for the missing id would arrive ahead of this one and break the comparison below.
  directory.setPageTitle("w1", " Docs ");
  EXPECT_EQ(window->title(), " Docs ");
  EXPECT_EQ(backend.waitForReceivedLines("window:event:page-title-updated", 1),
            std::vector<std::string>{R"(window:event:page-title-updated {"windowId":"w1","title":" Docs "})"});
}

TEST_F(DynamicWindowDirectoryTest, ContentBoundsAreMeasuredFromTheReferenceScreensTopLeft) {
  platform::Screen::Parameters primary;
  primary.frame = CGRect(0, 0, 1440, 900);
  primary.screenNumber = 1;
  sandbox.screens->setScreens({std::make_shared<platform::Screen>(primary)});
  auto window = sandbox.addWindow("w1");
  const CGRect start = window->frame();

  directory.setContentBounds("missing", 0, 0, 800, 600);
  EXPECT_EQ(window->frame(), start);
  // The y axis is flipped against the 900 high screen: 900 - 40 - 300 = 560 is the content's
  // bottom edge.
  directory.setContentBounds("w1", 20, 40, 500, 300);
  EXPECT_EQ(window->contentRectForFrameRect(window->frame()), CGRect(20, 560, 500, 300));
  directory.setContentBounds("w1", 0, 0, 800, 600);
  EXPECT_EQ(window->contentRectForFrameRect(window->frame()), CGRect(0, 300, 800, 600));
}

}  // namespace tovel
