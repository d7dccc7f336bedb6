#include "Gtk/GtkMenuTracking.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "Gtk/GtkKeys.hpp"
#include "Gtk/GtkMenus.hpp"
#include "Gtk/GtkWindows.hpp"
#include "Platform/Concurrency/DispatchQueue.hpp"
#include "Platform/Menus/Menu.hpp"
#include "Platform/Menus/MenuTracking.hpp"
#include "Platform/Views/View.hpp"
#include "Platform/Windowing/Window.hpp"

namespace platform::gtk {

namespace {

/// The model event for the GDK event that activated an item (GTK's
/// current one): its kind, modifier keys and place on the screen.
Event trackingChoiceEvent() {
  Event event = MenuTrackingScript::clickEvent();
  GdkEvent* current = gtk_get_current_event();
  if (current == nullptr) return event;
  GdkModifierType state{};
  if (gdk_event_get_state(current, &state) != 0) event.modifierFlags = modifierFlagsForState(state);
  guint button = 0;
  switch (current->type) {
    case GDK_BUTTON_PRESS:
    case GDK_BUTTON_RELEASE:
      gdk_event_get_button(current, &button);
      event.buttonNumber = button == 1 ? 0 : button == 3 ? 1 : button == 2 ? 2 : static_cast<std::int64_t>(button);
      event.type = button == 1   ? EventType::leftMouseUp
                   : button == 3 ? EventType::rightMouseUp
                                 : EventType::otherMouseUp;
      break;
    case GDK_KEY_PRESS:
    case GDK_KEY_RELEASE:
      event.type = EventType::keyDown;
      event.clickCount = 0;
      break;
    default:
      break;
  }
  gdk_event_free(current);
  return event;
}

/// What was asked for the next popup of a menu.
struct NextPopup {
  std::weak_ptr<Menu> menu;
  /// Shown by someone else; else at `at`.
  bool elsewhere = false;
  GdkPoint at{};
};

std::vector<NextPopup>& nextPopups() {
  static auto* asked = new std::vector<NextPopup>;  // main thread only, for the life of the process
  return *asked;
}

void askNextPopup(const std::shared_ptr<Menu>& menu, bool elsewhere, GdkPoint at) {
  if (!menu) return;
  forgetNextPopup(*menu);
  nextPopups().push_back(NextPopup{menu, elsewhere, at});
}

/// Takes what was asked for the next popup of `menu`, if anything.
std::optional<NextPopup> takeNextPopup(const Menu& menu) {
  auto& asked = nextPopups();
  std::erase_if(asked, [](const NextPopup& next) { return next.menu.expired(); });
  const auto found = std::find_if(asked.begin(), asked.end(),
                                  [&menu](const NextPopup& next) { return next.menu.lock().get() == &menu; });
  if (found == asked.end()) return std::nullopt;
  NextPopup taken = *found;
  asked.erase(found);
  return taken;
}

class GtkMenuTrackingPresenter final : public MenuTrackingPresenter {
 public:
  bool present(MenuTrackingSession& session) override;
  void dismissed(MenuTrackingSession& session) override;

  GtkWidget* shellFor(const MenuTrackingSession& session) const {
    const auto found = shown_.find(&session);
    return found != shown_.end() ? found->second.shell : nullptr;
  }

  bool isShownElsewhere(const Menu& menu) const {
    return std::any_of(shown_.begin(), shown_.end(), [&menu](const auto& shown) {
      return shown.second.shell == nullptr && shown.first->menu().get() == &menu && shown.first->isTracking();
    });
  }

 private:
  struct Shown {
    /// Null for a popup shown elsewhere.
    GtkWidget* shell = nullptr;
    /// The GtkWindow of the popup's view (held), and its unmap handler.
    GtkWidget* window = nullptr;
    gulong unmapped = 0;
  };
  std::map<const MenuTrackingSession*, Shown> shown_;
};

std::weak_ptr<GtkMenuTrackingPresenter> trackingPresenter;

/// Where `session`'s point lies on the root window (X coordinates, y down).
/// The event the menu takes its grab from: GTK's current one, else a
/// button release of the pointer now (a popup opens a turn or more after
/// the click that asked for it). Null without a pointer.
GdkEvent* trackingTrigger(GdkWindow* root) {
  if (GdkEvent* current = gtk_get_current_event()) return current;
  GdkDisplay* display = gdk_window_get_display(root);
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  if (pointer == nullptr) return nullptr;
  GdkEvent* made = gdk_event_new(GDK_BUTTON_RELEASE);
  made->button.window = GDK_WINDOW(g_object_ref(root));
  made->button.time = GDK_CURRENT_TIME;
  made->button.button = 1;
  gdk_event_set_device(made, pointer);
  return made;
}

GdkPoint trackingRootPoint(const MenuTrackingSession& session, GtkWidget*& window) {
  CGPoint screen = session.location();
  window = nullptr;
  if (const auto& view = session.view()) {
    const auto modelWindow = std::dynamic_pointer_cast<Window>(view->window());
    if (modelWindow) {
      screen = modelWindow->convertPointToScreen(view->convertPointTo(session.location(), nullptr));
      if (GtkWindow* gtkWindow = gtkWindowFor(*modelWindow)) window = GTK_WIDGET(gtkWindow);
    }
  }
  // A point far off every screen is held within X's coordinates; GTK then
  // moves the menu onto the nearest monitor.
  static constexpr double farthest = 30000;
  const auto held = [](double value) { return std::isfinite(value) ? std::clamp(value, -farthest, farthest) : 0.0; };
  const GdkRectangle primary = primaryMonitorArea();
  return GdkPoint{primary.x + static_cast<int>(held(screen.x)),
                  primary.y + primary.height - static_cast<int>(held(screen.y))};
}

bool GtkMenuTrackingPresenter::present(MenuTrackingSession& session) {
  const std::optional<NextPopup> asked = takeNextPopup(*session.menu());
  if (asked && asked->elsewhere) {
    shown_[&session] = Shown{};
    return true;
  }
  GdkWindow* root = gdk_get_default_root_window();
  if (root == nullptr) return false;
  GtkWidget* window = nullptr;
  GdkPoint at = trackingRootPoint(session, window);
  if (asked) at = asked->at;
  GtkWidget* shell = newGtkMenu(session.menu(), [weak = session.weak_from_this()](const std::shared_ptr<MenuItem>& item) {
    if (const auto tracking = weak.lock()) tracking->choose(item, trackingChoiceEvent());
  });
  g_object_ref_sink(shell);
  Shown shown;
  shown.shell = shell;
  g_signal_connect_data(
      shell, "deactivate", G_CALLBACK(+[](GtkMenuShell*, gpointer data) {
        // A chosen item is activated after this: the dismissal waits a turn.
        DispatchQueue::main().async([weak = *static_cast<std::weak_ptr<MenuTrackingSession>*>(data)] {
          if (const auto tracking = weak.lock()) tracking->dismiss();
        });
      }),
      new std::weak_ptr<MenuTrackingSession>(session.weak_from_this()),
      [](gpointer data, GClosure*) { delete static_cast<std::weak_ptr<MenuTrackingSession>*>(data); },
      static_cast<GConnectFlags>(0));
  if (window != nullptr) {
    shown.window = GTK_WIDGET(g_object_ref(window));
    shown.unmapped = g_signal_connect_swapped(window, "unmap", G_CALLBACK(gtk_menu_shell_deactivate), shell);
  }
  shown_[&session] = shown;
  const GdkRectangle rect{at.x, at.y, 1, 1};
  GdkEvent* trigger = trackingTrigger(root);
  gtk_menu_popup_at_rect(GTK_MENU(shell), root, &rect, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, trigger);
  if (trigger != nullptr) gdk_event_free(trigger);
  if (const auto& positioning = session.positioningItem()) {
    if (GtkWidget* widget = menuItemWidget(shell, *positioning)) gtk_menu_shell_select_item(GTK_MENU_SHELL(shell), widget);
  }
  return true;
}

void GtkMenuTrackingPresenter::dismissed(MenuTrackingSession& session) {
  const auto found = shown_.find(&session);
  if (found == shown_.end()) return;
  const Shown shown = found->second;
  shown_.erase(found);
  if (shown.shell == nullptr) return;  // shown elsewhere: nothing of ours to take down
  if (shown.window != nullptr) {
    // A destroyed window has lost its handlers already.
    if (g_signal_handler_is_connected(shown.window, shown.unmapped) != 0) {
      g_signal_handler_disconnect(shown.window, shown.unmapped);
    }
    g_object_unref(shown.window);
  }
  // Possibly inside GTK's activation of one of its items: the menu goes on a
  // later turn.
  g_signal_handlers_disconnect_matched(shown.shell, G_SIGNAL_MATCH_ID, g_signal_lookup("deactivate", GTK_TYPE_MENU_SHELL),
                                       0, nullptr, nullptr, nullptr);
  gtk_menu_popdown(GTK_MENU(shown.shell));
  DispatchQueue::main().async([shell = shown.shell] {
    gtk_widget_destroy(shell);
    g_object_unref(shell);
  });
}

}  // namespace

void installGtkMenuTracking() {
  auto presenter = std::make_shared<GtkMenuTrackingPresenter>();
  trackingPresenter = presenter;
  MenuTrackingPresenter::install(std::move(presenter));
}

GtkWidget* gtkMenuFor(const MenuTrackingSession& session) {
  const auto presenter = trackingPresenter.lock();
  return presenter ? presenter->shellFor(session) : nullptr;
}

void presentNextPopupAt(const std::shared_ptr<Menu>& menu, GdkPoint at) { askNextPopup(menu, false, at); }

void presentNextPopupElsewhere(const std::shared_ptr<Menu>& menu) { askNextPopup(menu, true, GdkPoint{}); }

void forgetNextPopup(const Menu& menu) {
  std::erase_if(nextPopups(), [&menu](const NextPopup& next) {
    const auto asked = next.menu.lock();
    return !asked || asked.get() == &menu;
  });
}

bool isPopupShownElsewhere(const Menu& menu) {
  const auto presenter = trackingPresenter.lock();
  return presenter && presenter->isShownElsewhere(menu);
}

}  // namespace platform::gtk
