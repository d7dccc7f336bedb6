// Global shortcuts on the desktop: a chord pressed anywhere (XTest) reaches
// the backend. On Linux the accelerator's Command is the Control key.

#include <gtest/gtest.h>

#include "DesktopSuite.hpp"

namespace desktopsuite {
namespace TOVEL_UNITY_ID {

namespace json = boost::json;

TEST(GlobalShortcut, AChordReachesTheBackend) {
  const std::string accelerator = "CommandOrControl+Alt+K";
  const auto registered = resultOf(
      app().call("backend", "globalShortcut.register", json::object{{"accelerator", accelerator}}), "register");
  ASSERT_EQ(registered, (json::object{{"success", true}}));

  x().pressChord("Control+Alt+k");
  const auto pressed = app().waitForEvent("notify:globalShortcut:triggered");
  ASSERT_TRUE(pressed) << "the backend never heard the shortcut";
  EXPECT_EQ(pressed->data, (json::object{{"accelerator", accelerator}}));

  resultOf(app().call("backend", "globalShortcut.unregister", json::object{{"accelerator", accelerator}}),
           "unregister");
  EXPECT_EQ(resultOf(app().call("page", "globalShortcut.isRegistered", json::object{{"accelerator", accelerator}}),
                     "isRegistered"),
            (json::object{{"registered", false}}));
}

}  // namespace TOVEL_UNITY_ID
}  // namespace desktopsuite
