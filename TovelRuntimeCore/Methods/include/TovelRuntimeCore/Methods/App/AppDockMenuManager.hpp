#pragma once
// The app's own Dock menu, set through the dock methods and read by the app
// delegate each time the Dock asks for its menu. Main thread only.

#include <memory>
#include <span>

#include <boost/json/fwd.hpp>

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

  /// Builds the menu of `templates` (menu templates, as the application
  /// menu's entries) and keeps it in place of the earlier one. Its clicks
  /// reach the backend like those of the application menu, once one is
  /// installed.
  void setMenu(std::span<const boost::json::object> templates);
};

}  // namespace tovel
