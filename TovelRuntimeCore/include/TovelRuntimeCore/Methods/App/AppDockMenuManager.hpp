#pragma once
// The app's own Dock menu, set through the dock methods and read by the app
// delegate each time the Dock asks for its menu. Main thread only.

#include <memory>

namespace platform {
class Menu;
}

namespace tovel {

class AppDockMenuManager {
 public:
  static AppDockMenuManager& shared() {
    static AppDockMenuManager instance;
    return instance;
  }

  /// Absent until the app sets one.
  std::shared_ptr<platform::Menu> menu;
};

}  // namespace tovel
