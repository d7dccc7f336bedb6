/*
 * Checks the zoom methods of a window's web contents, first as a table of calls and replies and
 * then on the view itself. The table shows the order in which a call is judged: presence and type
 * of the parameters, then their values, then the window. Its rows share one window, so a getter's
 * expected reply depends on the setters above it. The last part follows the magnification as the
 * limits tighten around it.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "TovelRuntimeCore/Methods/WebContents/WebContentsMethods.hpp"
#include "Windows/WindowTestSandbox.hpp"
#include "WebContentsMethodsTestSupport.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

using testing::WebContentsCase;

class WebContentsZoomMethodsTest : public ::testing::Test {
 protected:
  // The view is not replaced or driven here; the tests read zoom state straight from the window's
  // own web view.
  WebContentsZoomMethodsTest() { window = sandbox.addWindow("w"); }

  testing::WindowTestSandbox sandbox;
  std::shared_ptr<DynamicWindow> window;
};

}  // namespace TOVEL_UNITY_ID

using namespace TOVEL_UNITY_ID;

TEST_F(WebContentsZoomMethodsTest, ValuesAreCheckedBeforeTheWindowAndThenSetOnItsPage) {
  // A value of the wrong type gets the same text as a missing one; a number out of range gets a
  // text of its own.
  const std::string factorMissing = "Invalid parameters: id and factor are required";
  const std::string factorBad = "Invalid parameters: factor must be finite and greater than 0";
  const std::string limitsMissing = "Invalid parameters: id, minimumLevel, and maximumLevel are required";
  const std::string limitsInfinite = "Invalid parameters: minimumLevel and maximumLevel must be finite";
  const std::string limitsNotPositive = "Invalid parameters: minimumLevel and maximumLevel must be greater than 0";
  const std::string limitsCrossed = "Invalid parameters: minimumLevel must be less than or equal to maximumLevel";
  const std::string success = R"({"success":true})";
  // Both zeros fail "greater than 0", and 1e999 is too large for a double, so it is refused as not
  // finite. Rows with the id "gone" and a bad value still report the value, which shows that the
  // window is looked up last. The factor reads 1.0 until a setter succeeds, and the refused calls
  // before that leave it alone. A row moved past a setter may therefore need another expected
  // reply.
  testing::expectWebContentsCases({
      {"webContents.setZoomFactor", std::nullopt, "", factorMissing},
      {"webContents.setZoomFactor", R"({"id":"w"})", "", factorMissing},
      {"webContents.setZoomFactor", R"({"id":"w","factor":"2"})", "", factorMissing},
      {"webContents.setZoomFactor", R"({"id":7,"factor":2})", "", factorMissing},
      {"webContents.setZoomFactor", R"({"id":"w","factor":0})", "", factorBad},
      {"webContents.setZoomFactor", R"({"id":"w","factor":-0.0})", "", factorBad},
      {"webContents.setZoomFactor", R"({"id":"w","factor":-1})", "", factorBad},
      {"webContents.setZoomFactor", R"({"id":"w","factor":1e999})", "", factorBad},
      {"webContents.setZoomFactor", R"({"id":"gone","factor":0})", "", factorBad},
      {"webContents.setZoomFactor", R"({"id":"gone","factor":2})", "", "Execution failed: Window not found: gone"},
      {"webContents.getZoomFactor", std::nullopt, "", "Invalid parameters: id is required"},
      {"webContents.getZoomFactor", R"({"id":"gone"})", "", "Execution failed: Window not found: gone"},
      {"webContents.getZoomFactor", R"({"id":"w"})", R"({"factor":1.0})"},
      {"webContents.setZoomFactor", R"({"id":"w","factor":5e-324})", success},  // the smallest positive passes
      {"webContents.setZoomFactor", R"({"id":"w","factor":1.5})", success},
      {"webContents.getZoomFactor", R"({"id":"w"})", R"({"factor":1.5})"},

      {"webContents.setVisualZoomLevelLimits", std::nullopt, "", limitsMissing},
      {"webContents.setVisualZoomLevelLimits", R"({"id":"w","minimumLevel":1})", "", limitsMissing},
      {"webContents.setVisualZoomLevelLimits", R"({"id":"w","minimumLevel":"1","maximumLevel":2})", "", limitsMissing},
      {"webContents.setVisualZoomLevelLimits", R"({"id":"w","minimumLevel":0,"maximumLevel":1e999})", "",
       limitsInfinite},  // finiteness before sign
      {"webContents.setVisualZoomLevelLimits", R"({"id":"w","minimumLevel":0,"maximumLevel":5})", "",
       limitsNotPositive},
      {"webContents.setVisualZoomLevelLimits", R"({"id":"w","minimumLevel":-2,"maximumLevel":-3})", "",
       limitsNotPositive},  // sign before order
      {"webContents.setVisualZoomLevelLimits", R"({"id":"gone","minimumLevel":2,"maximumLevel":1})", "",
       limitsCrossed},
      {"webContents.setVisualZoomLevelLimits", R"({"id":"gone","minimumLevel":1,"maximumLevel":3})", "",
       "Execution failed: Window not found: gone"},
  });

  // The limits decide whether the page can be magnified, and bring the
  // magnification back inside them.
  const auto view = window->webView();
  // A range with room in it, 1 to 3, turns magnification on.
  EXPECT_EQ(testing::callWebContentsMethod("webContents.setVisualZoomLevelLimits",
                                           R"({"id":"w","minimumLevel":1,"maximumLevel":3})"),
            boost::json::parse(success));
  EXPECT_TRUE(view->allowsMagnification());
  // Put at the top of the range, so that the next, narrower limits have something to correct.
  view->setMagnification(3, {});
  // The maximum drops from 3 to 2 while the page stands at 3, so the call itself must pull the
  // magnification down to 2.
  testing::callWebContentsMethod("webContents.setVisualZoomLevelLimits",
                                 R"({"id":"w","minimumLevel":1,"maximumLevel":2})");
  EXPECT_DOUBLE_EQ(view->magnification(), 2);
  testing::callWebContentsMethod("webContents.setVisualZoomLevelLimits",
                                 R"({"id":"w","minimumLevel":1,"maximumLevel":1})");
  // Equal limits leave nothing to zoom between, so magnification is turned off. The value must
  // still be brought from 2 to 1, or the page would stay enlarged with no gesture to undo it.
  EXPECT_FALSE(view->allowsMagnification());
  EXPECT_DOUBLE_EQ(view->magnification(), 1);
}

}  // namespace tovel
