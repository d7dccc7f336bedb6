#include "TovelTemplateApp/LastWindowQuit.hpp"

#include "Platform/Application/Application.hpp"
#include "Platform/Concurrency/DispatchQueue.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Gtk/DesktopBackend.hpp"
#include "Platform/Notifications/NotificationCenter.hpp"
#include "Platform/Windowing/StatusBar.hpp"
#include "Platform/Windowing/Window.hpp"
#include "Platform/Windowing/WindowTypes.hpp"

namespace tovel {
namespace {

/// Whether the user has nothing of the app left to click: no window on
/// screen (the status bar's own window aside) and no status item shown.
bool nothingLeftOnScreen() {
  const auto& bar = platform::StatusBar::system();
  for (const auto& item : bar->statusItems()) {
    if (item->isVisible()) return false;
  }
  for (const auto& window : platform::Application::shared()->windows()) {
    if (window->isVisible() && window != bar->window()) return false;
  }
  return true;
}

}  // namespace

void quitWhenTheLastWindowCloses() {
  platform::MainActor::assertIsolated();
  if (platform::gtk::currentDesktopBackend() != platform::gtk::DesktopBackendKind::gtk) return;
  static bool watching = false;
  if (watching) return;
  watching = true;
  // The observer stays for the life of the process.
  platform::NotificationCenter::defaultCenter()->addObserver(
      platform::NotificationName(platform::NSWindowWillCloseNotification), {}, [](const platform::Notification&) {
        // The window is still on screen while it is about to close: look
        // once the close is done.
        platform::DispatchQueue::main().async([] {
          if (nothingLeftOnScreen()) platform::Application::shared()->terminate();
        });
      });
}

}  // namespace tovel
