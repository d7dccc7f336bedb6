#include <gtest/gtest.h>

#include <memory>

#include "Gtk/GtkApplication.hpp"
#include "Gtk/GtkWindows.hpp"
#include "Platform/Application/Application.hpp"
#include "Platform/Windowing/Window.hpp"
#include "TovelTesting/GtkTesting.hpp"

namespace TOVEL_UNITY_ID {

using platform::CGRect;
using platform::Window;
using platform::WindowStyleMask;
using platform::testing::turnUntil;
namespace gtkb = platform::gtk;

std::shared_ptr<Window> focusWindow(CGRect frame) {
  auto window = std::make_shared<Window>(frame, WindowStyleMask::titled | WindowStyleMask::closable);
  window->orderFront();
  EXPECT_TRUE(turnUntil([&] { return gtkb::xWindowFor(*window) != 0 && gtk_widget_get_mapped(GTK_WIDGET(gtkb::gtkWindowFor(*window))); }));
  return window;
}

/// Another client takes the focus away from all of ours.
void focusLeavesUs(Display* display) {
  XSetInputFocus(display, None, RevertToNone, CurrentTime);
  XFlush(display);
}

bool hasFocus(const Window& window) {
  GtkWindow* gtkWindow = gtkb::gtkWindowFor(window);
  return gtkWindow != nullptr && gtk_window_is_active(gtkWindow);
}

TEST(GtkApplicationFocus, KeyAndActiveStateFollowTheFocus) {
  auto application = platform::Application::shared();
  int resignations = 0;
  int activations = 0;
  auto center = platform::NotificationCenter::defaultCenter();
  const auto resigned = center->addObserver(platform::NotificationName(platform::NSApplicationDidResignActiveNotification),
                                            {}, [&](const platform::Notification&) { ++resignations; });
  const auto became = center->addObserver(platform::NotificationName(platform::NSApplicationDidBecomeActiveNotification),
                                          {}, [&](const platform::Notification&) { ++activations; });
  Display* display = gdk_x11_get_default_xdisplay();
  // Active with none of these windows key (as when the key window just
  // closed), the program hears of a focus that has already left the window
  // it reached: the window does not pull it back, the program goes inactive
  // and nobody has the focus.
  application->activateIgnoringOtherApps(true);
  ASSERT_TRUE(turnUntil([&] { return application->isActive(); }));
  auto first = focusWindow(CGRect(50, 50, 200, 100));
  auto second = focusWindow(CGRect(300, 50, 200, 100));
  gtkb::presentNow(gtkb::gtkWindowFor(*first));
  // On a busy machine the focus can stay away from all our windows longer
  // than the debounce while it moves between them: the program goes inactive
  // for a moment and the focus gain brings it back. It is active again before
  // the focus leaves.
  EXPECT_TRUE(turnUntil([&] { return hasFocus(*first) && application->isActive(); }));
  focusLeavesUs(display);
  EXPECT_TRUE(turnUntil([&] { return !application->isActive(); }));
  EXPECT_FALSE(hasFocus(*first));
  resignations = activations = 0;

  // The user focuses the first window: the program becomes active with it key.
  gtkb::presentNow(gtkb::gtkWindowFor(*first));
  EXPECT_TRUE(turnUntil([&] { return application->isActive() && first->isKeyWindow(); }));
  EXPECT_TRUE(first->isMainWindow());
  // From one of ours to another: the key window follows, the program stays active.
  gtkb::presentNow(gtkb::gtkWindowFor(*second));
  EXPECT_TRUE(turnUntil([&] { return second->isKeyWindow(); }));
  // Longer than the debounce: no deactivation came in between.
  bool waited = false;
  g_timeout_add(gtkb::focusDebounceMilliseconds * 3, [](gpointer done) -> gboolean {
    *static_cast<bool*>(done) = true;
    return G_SOURCE_REMOVE;
  }, &waited);
  EXPECT_TRUE(turnUntil([&] { return waited; }));
  EXPECT_EQ(resignations, 0);
  EXPECT_EQ(activations, 1);
  EXPECT_TRUE(application->isActive());

  // Focus leaves our windows: the program becomes inactive, no window is key.
  focusLeavesUs(display);
  EXPECT_TRUE(turnUntil([&] { return !application->isActive(); }));
  EXPECT_EQ(platform::WindowSystem::shared().keyWindow(), nullptr);
  EXPECT_EQ(resignations, 1);

  // While inactive, asking for attention marks the windows urgent.
  EXPECT_NE(application->requestUserAttention(platform::RequestUserAttentionType::criticalRequest), 0);
  EXPECT_TRUE(gtk_window_get_urgency_hint(gtkb::gtkWindowFor(*first)));
  // Activation by the program presents its main window, which becomes key;
  // the attention request ends.
  application->activateIgnoringOtherApps(true);
  EXPECT_TRUE(turnUntil([&] { return hasFocus(*second) && second->isKeyWindow(); }));
  EXPECT_FALSE(hasFocus(*first));
  EXPECT_FALSE(gtk_window_get_urgency_hint(gtkb::gtkWindowFor(*second)));

  // Inactive again, the user clicks the other window: it becomes key and
  // keeps the focus (the window key before does not take it back).
  focusLeavesUs(display);
  EXPECT_TRUE(turnUntil([&] { return !application->isActive(); }));
  gtkb::presentNow(gtkb::gtkWindowFor(*first));
  EXPECT_TRUE(turnUntil([&] { return application->isActive() && first->isKeyWindow(); }));
  waited = false;
  g_timeout_add(gtkb::focusDebounceMilliseconds * 3, [](gpointer done) -> gboolean {
    *static_cast<bool*>(done) = true;
    return G_SOURCE_REMOVE;
  }, &waited);
  EXPECT_TRUE(turnUntil([&] { return waited; }));
  EXPECT_TRUE(hasFocus(*first));
  EXPECT_TRUE(first->isKeyWindow());
  center->removeObserver(resigned);
  center->removeObserver(became);
  first->close();
  second->close();
}

/// Whether `window`'s GtkWindow is mapped, as GTK has it.
bool mapped(const Window& window) {
  GtkWindow* gtkWindow = gtkb::gtkWindowFor(window);
  return gtkWindow != nullptr && gtk_widget_get_mapped(GTK_WIDGET(gtkWindow));
}

/// Whether the X server has `window` on the screen, as its map and unmap
/// events told the model.
bool seen(const Window& window) { return (window.occlusionState() & platform::NSWindowOcclusionStateVisible) != 0; }

TEST(GtkApplicationHiding, HiddenWindowsLeaveTheScreenUntilTheProgramShowsItself) {
  auto application = platform::Application::shared();
  auto first = focusWindow(CGRect(50, 50, 200, 100));
  auto second = focusWindow(CGRect(300, 50, 200, 100));
  ASSERT_TRUE(turnUntil([&] { return seen(*first) && seen(*second); }));

  application->hide();
  EXPECT_TRUE(application->isHidden());
  EXPECT_FALSE(mapped(*first));
  EXPECT_FALSE(mapped(*second));
  EXPECT_TRUE(turnUntil([&] { return !seen(*first) && !seen(*second); }));
  // The model's windows are still shown: only the screen lost them.
  EXPECT_TRUE(first->isVisible());
  EXPECT_TRUE(second->isVisible());
  // A window shown meanwhile waits for the program too.
  auto third = std::make_shared<Window>(CGRect(50, 300, 200, 100), WindowStyleMask::titled);
  third->orderFront();
  ASSERT_NE(gtkb::gtkWindowFor(*third), nullptr);
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(gtkb::gtkWindowFor(*third))));

  // Shown again without activation: every shown window returns.
  application->unhideWithoutActivation();
  EXPECT_TRUE(turnUntil([&] { return seen(*first) && seen(*second) && seen(*third); }));

  // Brought forward while hidden: the windows return and one gets the focus.
  application->hide();
  EXPECT_TRUE(turnUntil([&] { return !seen(*first) && !seen(*second) && !seen(*third); }));
  application->activateIgnoringOtherApps(true);
  EXPECT_FALSE(application->isHidden());
  EXPECT_TRUE(turnUntil([&] {
    return seen(*first) && seen(*second) && seen(*third) && application->isActive() &&
           (hasFocus(*first) || hasFocus(*second) || hasFocus(*third));
  }));
  first->close();
  second->close();
  third->close();
}

}  // namespace TOVEL_UNITY_ID
