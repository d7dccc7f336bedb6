// The theme family on the desktop: the settings portal's colour scheme
// flips, and the backend's theme event and the page's colour-scheme media
// query follow it.

#include <gtest/gtest.h>

#include "DesktopSuite.hpp"

namespace desktopsuite {
namespace TOVEL_UNITY_ID {

namespace json = boost::json;

bool darkIn(const json::value& data) {
  const auto* object = data.if_object();
  const auto* dark = object != nullptr ? object->if_contains("shouldUseDarkColors") : nullptr;
  return dark != nullptr && dark->is_bool() && dark->get_bool();
}

/// Whether the page's "(prefers-color-scheme: dark)" matches now.
std::optional<bool> pagePrefersDark() {
  const auto outcome = app().call("page", "fixture.prefersDark");
  if (!outcome.result || !outcome.result->is_bool()) return std::nullopt;
  return outcome.result->get_bool();
}

TEST(Theme, ThePortalsColourSchemeReachesTheBackendAndThePage) {
  ASSERT_EQ(valueOf(app().call("backend", "theme.setSource", json::object{{"source", "system"}}), "setSource"),
            json::value(true));
  const auto before = resultOf(app().call("backend", "theme.getInfo"), "getInfo");
  ASSERT_FALSE(darkIn(before)) << json::serialize(before);
  ASSERT_EQ(pagePrefersDark(), false);
  app().clearEvents();

  struct Flip {
    std::uint32_t scheme;  // the portal's: 1 dark, 2 light
    bool dark;
  };
  for (const Flip flip : {Flip{1, true}, Flip{2, false}}) {
    SCOPED_TRACE(flip.scheme);
    services().portal.setScheme(flip.scheme);
    const auto updated = app().waitForEvent(
        "notify:nativeTheme:updated", [&](const json::value& data) { return darkIn(data) == flip.dark; });
    EXPECT_TRUE(updated) << "the backend never heard the theme change";
    EXPECT_EQ(darkIn(resultOf(app().call("backend", "theme.getInfo"), "getInfo")), flip.dark);
    const auto heard = app().waitForEvent("fixture:page-event", [&](const json::value& data) {
      return data.at("type") == "prefers-color-scheme" && data.at("data").at("dark") == flip.dark;
    });
    EXPECT_TRUE(heard) << "the page's colour scheme never changed";
    EXPECT_EQ(pagePrefersDark(), flip.dark);
  }
  services().portal.setScheme(0);
}

}  // namespace TOVEL_UNITY_ID
}  // namespace desktopsuite
