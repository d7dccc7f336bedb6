#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <clocale>
#include <cstdlib>
#include <optional>
#include <string>

#include "Platform/Concurrency/DispatchQueue.hpp"
#include "Platform/Gtk/DesktopBackend.hpp"
#include "TovelTesting/GtkTesting.hpp"

namespace TOVEL_UNITY_ID {

using platform::gtk::decideDesktopBackend;
using platform::gtk::DesktopBackendKind;

struct ChoiceCase {
  const char* name;
  std::optional<std::string_view> variable;
  bool hasDisplay;
  bool gtkStarts;
  DesktopBackendKind kind;
  bool tried;         // whether GTK was asked to start
  bool fails;         // the process must stop
};

TEST(DesktopBackendChoice, FollowsTheVariableThenTheDisplay) {
  const ChoiceCase cases[] = {
      {"unset, no display", std::nullopt, false, true, DesktopBackendKind::headless, false, false},
      {"unset, display, GTK starts", std::nullopt, true, true, DesktopBackendKind::gtk, true, false},
      {"unset, display, GTK fails", std::nullopt, true, false, DesktopBackendKind::headless, true, false},
      {"empty, display", std::string_view(""), true, true, DesktopBackendKind::gtk, true, false},
      {"headless, display", std::string_view("headless"), true, true, DesktopBackendKind::headless, false, false},
      {"gtk, display", std::string_view("gtk"), true, true, DesktopBackendKind::gtk, true, false},
      {"gtk, no display", std::string_view("gtk"), false, false, DesktopBackendKind::headless, true, true},
      {"gtk, display, GTK fails", std::string_view("gtk"), true, false, DesktopBackendKind::headless, true, true},
      {"unknown name", std::string_view("qt"), true, true, DesktopBackendKind::headless, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int tries = 0;
    const auto decision = decideDesktopBackend(c.variable, c.hasDisplay, [&] {
      ++tries;
      return c.gtkStarts;
    });
    EXPECT_EQ(decision.kind, c.kind);
    EXPECT_EQ(tries, c.tried ? 1 : 0);
    EXPECT_EQ(decision.error.has_value(), c.fails);
    EXPECT_FALSE((decision.error ? *decision.error : decision.reason).empty());
  }
}

TEST(DesktopBackendChoice, AForcedGtkWithoutADisplayStopsWithAClearError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child runs the program's main again, whose choice meets this display.
  const std::string display = std::getenv("DISPLAY");
  ::setenv("DISPLAY", ":32767", 1);
  EXPECT_DEATH(std::abort(), "TOVEL_DESKTOP_BACKEND is \"gtk\", but GTK cannot start");
  ::setenv("DISPLAY", display.c_str(), 1);
}

TEST(GtkDesktopBackend, RunsTheMainActorOnGtksContextInTheCLocale) {
  EXPECT_EQ(platform::gtk::chooseDesktopBackend(), DesktopBackendKind::gtk);
  EXPECT_EQ(platform::gtk::currentDesktopBackend(), DesktopBackendKind::gtk);
  // The tests run with a German locale in the environment; GTK must not
  // have adopted it.
  EXPECT_STREQ(std::setlocale(LC_ALL, nullptr), "C");
  char text[16];
  std::snprintf(text, sizeof text, "%.1f", 1.5);
  EXPECT_STREQ(text, "1.5");
  // A main-queue job runs when GTK's context turns.
  bool ran = false;
  platform::DispatchQueue::main().async([&] { ran = true; });
  EXPECT_TRUE(platform::testing::turnUntil([&] { return ran; }));
}

TEST(GtkTesting, CapturesWhatAWindowShows) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 120, 80);
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, "window { background: #ff8000; }", -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  gtk_widget_show_all(window);
  const auto xid = [&] { return GDK_WINDOW_XID(gtk_widget_get_window(window)); };
  std::optional<platform::testing::XWindowCapture> capture;
  EXPECT_TRUE(platform::testing::turnUntil([&] {
    capture = platform::testing::captureXWindow(xid());
    return capture && capture->width == 120 && capture->at(60, 40) == 0xff8000;
  }));
  gtk_widget_destroy(window);
}

}  // namespace TOVEL_UNITY_ID
