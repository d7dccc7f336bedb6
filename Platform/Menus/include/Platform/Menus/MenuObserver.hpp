#pragma once
// What a desktop backend hears of menus, so that a menu it shows all the
// time (the main menu's bar) can follow the model between openings. One
// observer per process, installed by the backend; none is installed by
// default, and menus then tell nobody.
//
// Each call comes once, after the change, and only when something changed:
// a setter that leaves the value as it was tells nothing. The observer reads
// the new state from the model.
//
// Used on the main thread.

#include <memory>

namespace platform {

class Menu;
class MenuItem;

class MenuObserver {
 public:
  virtual ~MenuObserver() = default;

  /// The installed observer, or null.
  static MenuObserver* current() noexcept { return current_; }
  /// Installs `observer`; null installs none.
  static void install(std::shared_ptr<MenuObserver> observer);

  /// Items were added to or removed from `menu`, or its title changed.
  virtual void menuDidChange(Menu&) {}
  /// The item's title, hidden state or submenu changed.
  virtual void menuItemDidChange(MenuItem&) {}
  /// The application's main menu was replaced (`Application::setMainMenu`).
  virtual void mainMenuDidChange() {}

 private:
  static inline MenuObserver* current_ = nullptr;
};

}  // namespace platform
