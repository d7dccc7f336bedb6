/*
 * Checks how the desktop's light or dark scheme, accent colour and animation setting reach the
 * platform's appearance classes. A fake settings portal on the session bus answers reads and emits
 * change signals, while the fixture changes GTK's own settings and counts the posts of the system
 * colours notification. Changes from the portal arrive through the main loop, so the tests wait
 * for the new state and then compare the count; to show that nothing changed, they let queued jobs
 * run first. GTK's settings are shared by the process, so the fixture puts the theme back and
 * clears the dark preference after each test.
 */
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <array>
#include <cstdlib>
#include <optional>
#include <string>

#include "Gtk/GtkAppearance.hpp"
#include "Platform/Application/Application.hpp"
#include "Platform/Application/Workspace.hpp"
#include "Platform/Color/Color.hpp"
#include "Platform/Notifications/NotificationCenter.hpp"
#include "TovelTesting/GtkTesting.hpp"

namespace TOVEL_UNITY_ID {

using platform::Appearance;
using platform::NSAppearanceNameAqua;
using platform::NSAppearanceNameDarkAqua;
using platform::gtk::GtkSystemAppearance;

// ReadOne is declared even for a portal that is told not to know it: the refusal then comes from
// FakePortal's own handler, which can count the attempt.
constexpr const char* fakePortalInterface = R"(
<node>
  <interface name="org.freedesktop.portal.Settings">
    <method name="Read"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
    <method name="ReadOne"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
    <signal name="SettingChanged"><arg type="s"/><arg type="s"/><arg type="v"/></signal>
  </interface>
</node>)";

/// A settings portal on the private session bus, on a connection of its own.
class FakePortal {
 public:
  FakePortal(std::uint32_t scheme, bool knowsReadOne) : scheme_(scheme), knowsReadOne_(knowsReadOne) {
    EXPECT_TRUE(service_.ready());
  }

  /// Changes the scheme and tells of it as the portal does.
  void setScheme(std::uint32_t scheme) {
    // Stored before the signal goes out, so a read made in answer to the signal already gets the
    // new value.
    scheme_ = scheme;
    g_dbus_connection_emit_signal(service_.connection(), nullptr, "/org/freedesktop/portal/desktop",
                                  "org.freedesktop.portal.Settings", "SettingChanged",
                                  g_variant_new("(ssv)", "org.freedesktop.appearance", "color-scheme",
                                                g_variant_new_uint32(scheme)),
                                  nullptr);
    g_dbus_connection_flush_sync(service_.connection(), nullptr, nullptr);
  }
  /// Holds the accent colour `color` and tells of it as the portal does.
  void setAccentColor(double red, double green, double blue) {
    // Kept without a range check, so a test can announce an invalid colour, such as one with a red
    // of -0.1.
    accent_ = {red, green, blue};
    g_dbus_connection_emit_signal(service_.connection(), nullptr, "/org/freedesktop/portal/desktop",
                                  "org.freedesktop.portal.Settings", "SettingChanged",
                                  g_variant_new("(ssv)", "org.freedesktop.appearance", "accent-color",
                                                g_variant_new("(ddd)", red, green, blue)),
                                  nullptr);
    g_dbus_connection_flush_sync(service_.connection(), nullptr, nullptr);
  }
  /// The reads of the colour scheme.
  int reads() const { return reads_; }

 private:
  // Handles both read methods; data is the portal itself, handed to service_ as this. The key
  // picks the value, and the method name picks how it is wrapped.
  static void answer(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                     GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* portal = static_cast<FakePortal*>(data);
    const gchar* key = nullptr;
    g_variant_get(parameters, "(&s&s)", nullptr, &key);
    const bool accent = std::string_view(key) == "accent-color";
    // Until setAccentColor is called there is no accent colour to give, and the reader gets an
    // error in place of a value.
    if (accent && !portal->accent_) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.NotFound", "Not found");
      return;
    }
    // Counted before the method is looked at: a refused ReadOne followed by a Read makes two.
    if (!accent) ++portal->reads_;
    GVariant* value = accent ? g_variant_new("(ddd)", (*portal->accent_)[0], (*portal->accent_)[1],
                                             (*portal->accent_)[2])
                             : g_variant_new_uint32(portal->scheme_);
    // ReadOne puts the value in one variant, Read in two: scheme 1 comes back as v(1) from the
    // first and as v(v(1)) from the second, so a reader has to unwrap Read's answer once more.
    if (std::string_view(method) == "ReadOne") {
      if (!portal->knowsReadOne_) {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "No ReadOne");
        return;
      }
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
    } else {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", g_variant_new_variant(value)));
    }
  }

  std::uint32_t scheme_;
  std::optional<std::array<double, 3>> accent_;
  bool knowsReadOne_;
  int reads_ = 0;
  GDBusInterfaceVTable table_{answer, nullptr, nullptr, {}};
  // Declared last, since it is given table_ and this: the fields that answer() uses are then built
  // before the service starts and outlive it on destruction.
  platform::testing::FakeBusService service_{"org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                                             fakePortalInterface, table_, this};
};

class GtkAppearanceTest : public ::testing::Test {
 protected:
  GtkAppearanceTest() {
    // The installed appearance would post beside the one under test.
    platform::SystemAppearance::install(nullptr);
    token_ = platform::NotificationCenter::defaultCenter()->addObserver(
        platform::NotificationName(platform::NSSystemColorsDidChangeNotification), {},
        [this](const platform::Notification&) { ++posts; });
    gchar* theme = nullptr;
    g_object_get(gtk_settings_get_default(), "gtk-theme-name", &theme, nullptr);
    theme_ = theme != nullptr ? theme : "";
    g_free(theme);
    setPrefersDark(false);
  }
  ~GtkAppearanceTest() override {
    // Comes first, because the callback holds this and the restoring below is not to be counted.
    platform::NotificationCenter::defaultCenter()->removeObserver(token_);
    setPrefersDark(false);
    setTheme(theme_.c_str());
    // The constructor took the installed appearance out; whatever runs later in the process gets a
    // GTK one again.
    platform::gtk::installGtkAppearance();
  }

  /// A new theme or variant is loaded at once, which takes a while: the
  /// tests change them little, and only when they differ.
  static void setPrefersDark(bool prefersDark) {
    gboolean now = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &now, nullptr);
    if ((now != FALSE) != prefersDark) {
      g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", prefersDark, nullptr);
    }
  }
  static void setTheme(const char* theme) {
    gchar* now = nullptr;
    g_object_get(gtk_settings_get_default(), "gtk-theme-name", &now, nullptr);
    if (g_strcmp0(now, theme) != 0) g_object_set(gtk_settings_get_default(), "gtk-theme-name", theme, nullptr);
    g_free(now);
  }
  static bool isDark(const GtkSystemAppearance& appearance) {
    return appearance.appearance() == Appearance::named(NSAppearanceNameDarkAqua);
  }
  /// Lets the jobs queued so far run: a post that was due has come.
  static void settle() {
    bool ran = false;
    // The main queue runs in order, so once this job has run, those queued before it have run too.
    platform::DispatchQueue::main().async([&] { ran = true; });
    ASSERT_TRUE(platform::testing::turnUntil([&] { return ran; }));
  }

  int posts = 0;
  /// The theme before the test.
  std::string theme_;

 private:
  platform::NotificationObserverToken token_;
};

// Scheme 1 is dark, 2 is light and 0 is no preference. The posts go 1, 2, 3 for dark, light and
// the return to GTK's settings; the repeats in between add none.
TEST_F(GtkAppearanceTest, ThePortalsColorSchemeWinsAndEachChangePostsOnce) {
  FakePortal portal(1, true);
  auto appearance = GtkSystemAppearance::make(gtk_settings_get_default());
  // Light by GTK's settings until the portal answers dark.
  ASSERT_TRUE(platform::testing::turnUntil([&] { return isDark(*appearance); }));
  EXPECT_EQ(posts, 1);

  portal.setScheme(2);
  ASSERT_TRUE(platform::testing::turnUntil([&] { return !isDark(*appearance); }));
  EXPECT_EQ(posts, 2);
  // The same scheme again, and GTK's settings under a portal's choice, change nothing.
  portal.setScheme(2);
  // Dark in GTK while the portal says light: ignored for now, but it is what decides once the
  // scheme goes to 0 below.
  setPrefersDark(true);
  portal.setScheme(2);
  ASSERT_TRUE(platform::testing::turnUntil([&] { return portal.reads() >= 1; }));
  settle();
  EXPECT_FALSE(isDark(*appearance));
  EXPECT_EQ(posts, 2);
  // No preference: GTK's settings decide.
  portal.setScheme(0);
  ASSERT_TRUE(platform::testing::turnUntil([&] { return isDark(*appearance); }));
  EXPECT_EQ(posts, 3);
}

TEST_F(GtkAppearanceTest, AnOlderPortalIsReadWithRead) {
  FakePortal portal(1, false);
  auto appearance = GtkSystemAppearance::make(gtk_settings_get_default());
  ASSERT_TRUE(platform::testing::turnUntil([&] { return isDark(*appearance); }));
  EXPECT_EQ(portal.reads(), 2);
}

TEST_F(GtkAppearanceTest, WithoutAPortalGtksSettingsDecide) {
  auto appearance = GtkSystemAppearance::make(gtk_settings_get_default());
  EXPECT_FALSE(isDark(*appearance));
  setPrefersDark(true);
  ASSERT_TRUE(platform::testing::turnUntil([&] { return isDark(*appearance); }));
  EXPECT_EQ(posts, 1);
  // The dark theme is set before the preference is dropped, so there is no light moment in between
  // that would post.
  setTheme("Adwaita-Dark");
  setPrefersDark(false);  // still dark, by the theme's name
  settle();
  EXPECT_TRUE(isDark(*appearance));
  EXPECT_EQ(posts, 1);
  setTheme(theme_.c_str());
  ASSERT_TRUE(platform::testing::turnUntil([&] { return !isDark(*appearance); }));
  EXPECT_EQ(posts, 2);

  // The ending -dark counts in any letter case and with nothing before it; dark without the
  // hyphen, or with more letters after it, does not.
  for (const char* name : {"Adwaita-dark", "Materia-DARK", "-dark"}) {
    EXPECT_TRUE(platform::gtk::ColorSchemeReader::isDarkThemeName(name)) << name;
  }
  for (const char* name : {"Adwaita", "darkness", "dark", "Adwaita-darker", ""}) {
    EXPECT_FALSE(platform::gtk::ColorSchemeReader::isDarkThemeName(name)) << name;
  }
}


// One GTK setting carries both the user's preference and the program's choice. setAppearance
// changes it, but the system appearance has to keep reporting the user's value, and the program's
// own switch must not cause a post.
TEST_F(GtkAppearanceTest, TheProgramsOwnAppearanceAsksForGtksVariantWithoutChangingTheSystems) {
  const auto prefersDark = [] {
    gboolean now = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &now, nullptr);
    return now != FALSE;
  };
  const auto dark = Appearance::named(NSAppearanceNameDarkAqua);
  const auto light = Appearance::named(NSAppearanceNameAqua);
  auto appearance = GtkSystemAppearance::make(gtk_settings_get_default());
  platform::SystemAppearance::install(appearance);
  auto application = platform::Application::shared();
  application->setAppearance(dark);
  EXPECT_TRUE(prefersDark());
  EXPECT_EQ(application->effectiveAppearance(), dark);
  settle();
  EXPECT_FALSE(isDark(*appearance));  // the program's choice is not the system's
  application->setAppearance(light);
  EXPECT_FALSE(prefersDark());
  application->setAppearance(nullptr);
  EXPECT_FALSE(prefersDark());
  EXPECT_EQ(posts, 0);

  // The user's own preference for dark comes back once the program follows the system again.
  setPrefersDark(true);
  // The preference was set with no program choice in force, so it counts as the user's and gives
  // this test its one post.
  ASSERT_TRUE(platform::testing::turnUntil([&] { return isDark(*appearance); }));
  application->setAppearance(light);
  EXPECT_FALSE(prefersDark());
  EXPECT_EQ(application->effectiveAppearance(), light);
  settle();
  EXPECT_TRUE(isDark(*appearance));
  // The light choice had turned the setting off; clearing the choice brings back the user's TRUE.
  application->setAppearance(nullptr);
  EXPECT_TRUE(prefersDark());
  EXPECT_EQ(application->effectiveAppearance(), dark);
  settle();
  EXPECT_EQ(posts, 1);
}

TEST_F(GtkAppearanceTest, TheAccentColorIsThePortalsAndFollowsIt) {
  FakePortal portal(0, true);
  // No appearance under test exists yet to hear this signal; the colour reaches it when it reads
  // the portal.
  portal.setAccentColor(0.2, 0.4, 0.6);
  auto appearance = GtkSystemAppearance::make(gtk_settings_get_default());
  platform::SystemAppearance::install(appearance);
  const auto accentIs = [&](double red, double green, double blue) {
    const auto color = platform::Color::controlAccentColor();
    if (!color) return false;
    const auto srgb = color->usingColorSpace(platform::ColorSpace::sRGB());
    return srgb && srgb->components()[0] == red && srgb->components()[1] == green && srgb->components()[2] == blue;
  };
  ASSERT_TRUE(platform::testing::turnUntil([&] { return accentIs(0.2, 0.4, 0.6); }));
  EXPECT_EQ(posts, 1);

  portal.setAccentColor(1.0, 0.5, 0.0);
  ASSERT_TRUE(platform::testing::turnUntil([&] { return accentIs(1.0, 0.5, 0.0); }));
  EXPECT_EQ(posts, 2);
  // Out of range is no colour: the desktop then holds none.
  portal.setAccentColor(-0.1, 0.5, 0.0);
  ASSERT_TRUE(platform::testing::turnUntil([&] { return !appearance->accentColor(); }));
  EXPECT_EQ(posts, 3);
  EXPECT_FALSE(platform::Color::controlAccentColor());
}

TEST_F(GtkAppearanceTest, ReduceMotionFollowsGtksAnimationsSetting) {
  GtkSettings* settings = gtk_settings_get_default();
  auto& workspace = platform::Workspace::shared();
  // The fixture's constructor took the installed appearance out, and this test makes none of its
  // own, so it is put back here.
  platform::gtk::installGtkAppearance();
  EXPECT_FALSE(workspace.accessibilityDisplayShouldReduceMotion());
  g_object_set(settings, "gtk-enable-animations", FALSE, nullptr);
  EXPECT_TRUE(platform::testing::turnUntil([&] { return workspace.accessibilityDisplayShouldReduceMotion(); }));
  // Also restores the setting, which outlives the test.
  g_object_set(settings, "gtk-enable-animations", TRUE, nullptr);
  EXPECT_TRUE(platform::testing::turnUntil([&] { return !workspace.accessibilityDisplayShouldReduceMotion(); }));
}

}  // namespace TOVEL_UNITY_ID
