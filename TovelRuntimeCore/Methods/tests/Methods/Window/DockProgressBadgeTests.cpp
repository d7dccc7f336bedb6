/*
 * Checks how a progress call turns into the badge on the application's Dock tile. The mode is
 * considered first and the number matters only for normal progress, after which the tile is
 * redrawn. The tile belongs to the application and not to a window, so the tests need no window,
 * and the fixture has to clean the tile after each of them.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Application/Application.hpp"
#include "Platform/Views/View.hpp"
#include "WindowMethodTesting.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

class DockProgressBadgeTest : public ::testing::Test {
 protected:
  // The tile outlives the test, so a badge or view left on it would show up in the next one.
  ~DockProgressBadgeTest() override {
    tile->setBadgeLabel(std::nullopt);
    tile->setContentView(nullptr);
  }

  std::shared_ptr<platform::DockTile> tile = platform::Application::shared()->dockTile();
  testing::WindowTestSandbox sandbox;
};

}  // namespace TOVEL_UNITY_ID

using namespace TOVEL_UNITY_ID;

TEST_F(DockProgressBadgeTest, TheModeAndProgressGiveTheBadgeAndTheTileIsRedrawn) {
  struct Case {
    const char* params;
    std::optional<std::string> badge;
  };
  // Percentages are cut off, not rounded: 0.999 gives 99.9 and so "99%". Below 0 there is no badge
  // and above 1 the badge is "...". A recognised mode overrides the number, so -5 with "paused"
  // still shows "||".
  const std::vector<Case> cases = {
      {R"({"id":"w","progress":0.5})", "50%"},
      {R"({"id":"w","progress":0.999,"mode":"normal"})", "99%"},
      {R"({"id":"w","progress":0.425})", "42%"},
      {R"({"id":"w","progress":1})", "100%"},
      {R"({"id":"w","progress":0})", "0%"},
      {R"({"id":"w","progress":-1})", std::nullopt},
      {R"({"id":"w","progress":1.5})", "..."},
      {R"({"id":"w","progress":0.3,"mode":"indeterminate"})", "..."},
      {R"({"id":"w","progress":0.3,"mode":"error"})", "!"},
      {R"({"id":"w","progress":-5,"mode":"paused"})", "||"},
      {R"({"id":"w","progress":0.3,"mode":"Paused"})", "30%"},  // not "paused": a normal progress
      {R"({"id":"w","progress":0.3,"mode":7})", "30%"},         // a mistyped mode counts as missing
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.params);
    // A known old label makes the row without a badge meaningful: the method must have cleared it.
    tile->setBadgeLabel("before");
    // Read after the label is set, so that only redraws caused by the call are counted.
    const auto redraws = tile->displayCount();
    EXPECT_EQ(testing::callWindowMethod("window.setProgressBar", testCase.params),
              boost::json::value(boost::json::object{{"success", true}}));
    EXPECT_EQ(tile->badgeLabel(), testCase.badge);
    EXPECT_EQ(tile->displayCount(), redraws + 1);
  }
}

TEST_F(DockProgressBadgeTest, NoneAlsoRemovesACustomTileViewAndTheWindowNeedNotExist) {
  tile->setBadgeLabel("50%");
  // An ordinary progress call is not tested with a custom view; here "none" must take away both
  // the view and the badge.
  tile->setContentView(std::make_shared<platform::View>(platform::CGRect(0, 0, 128, 128)));
  EXPECT_EQ(testing::callWindowMethod("window.setProgressBar", R"({"id":"no-such-window","progress":0.5,"mode":"none"})"),
            boost::json::value(boost::json::object{{"success", true}}));
  EXPECT_FALSE(tile->badgeLabel());
  EXPECT_FALSE(tile->contentView());
}

TEST_F(DockProgressBadgeTest, IdAndProgressAreRequired) {
  // Progress given as a string is refused and not converted.
  for (const char* params : {R"({"progress":0.5})", R"({"id":"w"})", R"({"id":"w","progress":"0.5"})", R"({"id":1,"progress":0.5})"}) {
    EXPECT_EQ(testing::windowMethodFailure("window.setProgressBar", std::string(params)),
              "Invalid parameters: id and progress are required")
        << params;
  }
  EXPECT_EQ(testing::windowMethodFailure("window.setProgressBar"), "Invalid parameters: id and progress are required");
}

}  // namespace tovel
