#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Gtk/GtkWindows.hpp"
#include "Platform/Application/Application.hpp"
#include "Platform/Application/ApplicationDelegate.hpp"
#include "Platform/Concurrency/DispatchQueue.hpp"
#include "Platform/Windowing/StatusBar.hpp"
#include "Platform/Windowing/Window.hpp"
#include "TovelTemplateApp/LastWindowQuit.hpp"
#include "TovelTesting/GtkTesting.hpp"

namespace TOVEL_UNITY_ID {

using platform::testing::turnUntil;

/// Counts the requests to quit and refuses them, as the delegate does while
/// it asks the backend.
class QuitRecorder final : public platform::ApplicationDelegate {
 public:
  platform::ApplicationTerminateReply applicationShouldTerminate(platform::Application&) override {
    ++requests;
    return platform::ApplicationTerminateReply::terminateCancel;
  }
  int requests = 0;
};

/// Asks the window to close as the window manager does when the user
/// clicks its close button: WM_DELETE_WINDOW, from another X client.
void closeFromTheWindowManager(const platform::Window& window) {
  GtkWindow* gtkWindow = platform::gtk::gtkWindowFor(window);
  ASSERT_NE(gtkWindow, nullptr);
  const Window xid = GDK_WINDOW_XID(gtk_widget_get_window(GTK_WIDGET(gtkWindow)));
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = xid;
  event.xclient.message_type = XInternAtom(other, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(other, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(other, xid, False, NoEventMask, &event);
  XSync(other, False);
  XCloseDisplay(other);
}

std::shared_ptr<platform::Window> shownWindow(double x) {
  auto window = std::make_shared<platform::Window>(
      platform::CGRect(0, 0, 10, 10), platform::WindowStyleMask::titled | platform::WindowStyleMask::closable);
  window->setFrame(platform::CGRect(x, 300, 300, 200), true);
  window->orderFront();
  EXPECT_TRUE(turnUntil([&] {
    GtkWindow* gtkWindow = platform::gtk::gtkWindowFor(*window);
    return gtkWindow != nullptr && gtk_widget_get_mapped(GTK_WIDGET(gtkWindow));
  }));
  return window;
}

/// Lets the jobs queued so far run.
void settle() {
  bool ran = false;
  platform::DispatchQueue::main().async([&] { ran = true; });
  ASSERT_TRUE(turnUntil([&] { return ran; }));
}

TEST(LastWindowOnGtk, ClosingTheLastWindowWithNoStatusItemShownIsTheUsersQuit) {
  const auto application = platform::Application::shared();
  const auto previous = application->delegate();
  const auto recorder = std::make_shared<QuitRecorder>();
  application->setDelegate(recorder);
  tovel::quitWhenTheLastWindowCloses();

  auto first = shownWindow(100);
  auto second = shownWindow(500);
  // Another window stays: nothing quits.
  closeFromTheWindowManager(*second);
  ASSERT_TRUE(turnUntil([&] { return !second->isVisible(); }));
  settle();
  EXPECT_EQ(recorder->requests, 0);

  // A status item shown keeps the app as well.
  auto item = platform::StatusBar::system()->statusItemWithLength(22);
  auto third = shownWindow(500);
  closeFromTheWindowManager(*third);
  ASSERT_TRUE(turnUntil([&] { return !third->isVisible(); }));
  settle();
  EXPECT_EQ(recorder->requests, 0);
  platform::StatusBar::system()->removeStatusItem(item);

  // The last one goes: the app quits as the user's Quit does.
  closeFromTheWindowManager(*first);
  EXPECT_TRUE(turnUntil([&] { return recorder->requests == 1; }));
  settle();
  EXPECT_EQ(recorder->requests, 1);

  application->setDelegate(previous);
}

}  // namespace TOVEL_UNITY_ID
