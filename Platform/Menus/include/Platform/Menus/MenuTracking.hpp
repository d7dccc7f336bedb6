#pragma once
// Popup menus while they track: `Menu::popUp` opens one and completes when
// it closes, `Menu::cancelTracking` closes it.
//
// No nested run loop: the popup's session waits for whoever ends it, while
// the main loop goes on running. Three can end it:
//   - the user, through the installed `MenuTrackingPresenter` (a desktop
//     backend shows the menu and reports the item chosen or the dismissal);
//   - a test's script (`MenuTrackingScript`): each popup takes the next
//     step queued there, on a turn of the main actor after it opened;
//   - `Menu::cancelTracking` or the session's own `dismiss`.
// A popup nobody can answer (no step queued and a presenter that shows
// nothing, as the headless one) is dismissed at once; a held one stays open
// until it is chosen from, dismissed or cancelled.
//
// Choosing an item: the item's menu is updated first; an item the user
// could not choose (hidden, disabled, a separator, without an action, one
// that opens a submenu, or not in the popup) ends tracking as a dismissal.
// Otherwise its action is sent with the choosing event as the application's
// current event (`Menu::setEventScope`), and then the session ends with
// true, so the action has run before `popUp` completes.
//
// Main thread only.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Events/Event.hpp"
#include "Platform/Geometry/Geometry.hpp"

namespace platform {

class Menu;
class MenuItem;
class View;

class MenuTrackingSession : public std::enable_shared_from_this<MenuTrackingSession> {
 public:
  /// Use `Menu::popUp`.
  MenuTrackingSession(std::shared_ptr<Menu> menu, std::shared_ptr<MenuItem> positioningItem, CGPoint location,
                      std::shared_ptr<View> view, std::function<void(bool chosen)> ended);
  MenuTrackingSession(const MenuTrackingSession&) = delete;
  MenuTrackingSession& operator=(const MenuTrackingSession&) = delete;

  /// The sessions tracking now, oldest first.
  static std::vector<std::shared_ptr<MenuTrackingSession>> active();
  /// The session tracking `menu` (the popup's own menu), or null.
  static std::shared_ptr<MenuTrackingSession> tracking(const Menu& menu);

  const std::shared_ptr<Menu>& menu() const { return menu_; }
  /// The item to place at `location`, if any.
  const std::shared_ptr<MenuItem>& positioningItem() const { return positioningItem_; }
  /// In `view`'s coordinates, or in screen coordinates without a view.
  CGPoint location() const { return location_; }
  const std::shared_ptr<View>& view() const { return view_; }
  bool isTracking() const { return tracking_; }

  /// The user chose `item` with `event` (see the top of this file); nothing
  /// once tracking ended.
  void choose(const std::shared_ptr<MenuItem>& item, const Event& event);
  /// The user dismissed the popup; nothing once tracking ended.
  void dismiss();

 private:
  friend class Menu;
  /// Registers the session, presents it and takes the script's next step.
  void start();
  void end(bool chosen);

  std::shared_ptr<Menu> menu_;
  std::shared_ptr<MenuItem> positioningItem_;
  CGPoint location_;
  std::shared_ptr<View> view_;
  std::function<void(bool)> ended_;
  bool tracking_ = false;
};

/// How the desktop shows a popup. Installed by a desktop backend; the
/// headless one shows nothing.
class MenuTrackingPresenter {
 public:
  virtual ~MenuTrackingPresenter() = default;
  static std::shared_ptr<MenuTrackingPresenter> current();
  /// Installs `presenter`; null brings the headless one back.
  static void install(std::shared_ptr<MenuTrackingPresenter> presenter);

  /// Shows the popup; true when the user now sees it and will end it
  /// (choose with `session.choose`, dismiss with `session.dismiss`).
  virtual bool present(MenuTrackingSession& session) = 0;
  /// Tracking of a presented popup ended (by the user or otherwise): it
  /// goes away.
  virtual void dismissed(MenuTrackingSession& session) = 0;
};

/// What tests answer popups with: a queue of steps, one taken by each popup
/// that opens, oldest first.
class MenuTrackingScript {
 public:
  struct Step {
    enum class Kind { choose, dismiss, hold };
    Kind kind = Kind::dismiss;
    /// For `choose`: the titles leading to the item, from the popup's own
    /// items through its submenus (first match at each level).
    std::vector<std::string> titles;
    /// For `choose`: the event that chose it (the application's current
    /// event while the item's action runs).
    Event event;
  };

  /// Queues the choice of the item that `titles` lead to.
  static void choose(std::vector<std::string> titles, Event event = clickEvent());
  static void dismiss();
  /// Keeps the next popup open until it is chosen from, dismissed or
  /// cancelled.
  static void hold();
  /// Drops the steps not taken yet.
  static void clear();
  /// How many steps are waiting.
  static std::size_t pendingSteps();
  /// The next step, taken off the queue, if any.
  static std::optional<Step> take();

  /// A left mouse-up with no modifier keys: a plain click.
  static Event clickEvent();
};

}  // namespace platform
