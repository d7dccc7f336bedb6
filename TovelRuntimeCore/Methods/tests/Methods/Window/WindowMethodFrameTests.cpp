/*
 * Checks the rules common to window methods, using the show, hide and close methods for the
 * identifier and the reply, and calling resolveHostMainWindow and windowparams::success directly.
 * The helpers call and failure turn an empty string into absent parameters, which lets one loop
 * cover a call without parameters beside malformed ones. The sandbox supplies windows and counts
 * the logged warnings.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include <boost/json.hpp>

#include "TovelRuntimeCore/Methods/Window/WindowMethodFrame.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindow.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindowManager.hpp"
#include "WindowMethodTesting.hpp"

// What every window method shares: a string identifier, success replies and
// the host main window.

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace json = boost::json;
using platform::OSLogType;

/// Runs a window method as the backend calls it; "" for no parameters.
json::value call(const std::string& method, const std::string& params = "") {
  // Empty text is not valid JSON and would fail in the parser, so it is passed on as no parameters
  // at all.
  return testing::callWindowMethod(method, params.empty() ? std::nullopt : std::optional<std::string>(params));
}

/// The description of the `NativeMethodError` the call fails with, or "".
std::string failure(const std::string& method, const std::string& params) {
  return testing::windowMethodFailure(method, params.empty() ? std::nullopt : std::optional<std::string>(params));
}

class WindowMethodFrameTest : public ::testing::Test {
 protected:
  testing::WindowTestSandbox sandbox;
};

}  // namespace TOVEL_UNITY_ID

using namespace TOVEL_UNITY_ID;

TEST_F(WindowMethodFrameTest, ShowingAndClosingMethodsNeedAStringIdAndAnswerSuccess) {
  for (const std::string method : {"window.show", "window.hide", "window.requestClose", "window.confirmClose"}) {
    for (const std::string params : {"", "{}", R"({"id": 5})", R"({"window": "a"})"}) {
      EXPECT_EQ(failure(method, params), "Invalid parameters: id is required") << method << " " << params;
    }
    // An identifier that names no window still gets success from all four methods.
    EXPECT_EQ(call(method, R"({"id": "nobody"})"), (json::object{{"success", true}})) << method;
  }
  auto window = sandbox.addWindow("shown");
  // The window has to be visible first, otherwise the check after window.hide would hold even if
  // nothing happened.
  window->makeKeyAndOrderFront();
  EXPECT_EQ(call("window.hide", R"({"id": "shown"})"), (json::object{{"success", true}}));
  EXPECT_FALSE(window->isVisible());
}

TEST_F(WindowMethodFrameTest, TheHostMainWindowIsTheCallerElseTheApplicationsMainWindow) {
  // The empty lookup comes first, before any window is main: it returns null and logs a warning
  // that starts with the method name passed in.
  EXPECT_EQ(resolveHostMainWindow(nullptr, "setSize"), nullptr);
  EXPECT_EQ(sandbox.logs.count(OSLogType::default_, "setSize: Could not find main window"), 1u);
  auto caller = sandbox.addWindow("caller");
  EXPECT_EQ(resolveHostMainWindow(caller.get(), "setSize"), caller);
  auto main = sandbox.addWindow("main");
  // Only a window that has been made main is found without a caller.
  main->makeKeyAndOrderFront();
  main->makeMainWindow();
  EXPECT_EQ(resolveHostMainWindow(nullptr, "setSize"), main);
}

TEST(WindowMethodFrame, SuccessRepliesCarryTheirFlag) {
  EXPECT_EQ(windowparams::success(), (json::object{{"success", true}}));
  EXPECT_EQ(windowparams::success(false), (json::object{{"success", false}}));
}

}  // namespace tovel
