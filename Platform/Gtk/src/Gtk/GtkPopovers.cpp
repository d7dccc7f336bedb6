/*
 * Shows model popovers as GtkPopover widgets and keeps a date picker's value in step with the
 * calendar and spin buttons that stand for it. The functions share one table from model popover to
 * GTK side: `present` adds an entry or reuses the one there, and `dismiss` removes it. A change in
 * a widget runs `takeUserPick`, which hands the picker a date; the picker's value observer runs
 * `showPickerValue`, which writes the value back into the widgets. The signal handlers carry raw
 * pointers to the entry or the model popover, so `dismiss` has to disconnect them before the entry
 * goes.
 */
#include "Gtk/GtkPopovers.hpp"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <map>

#include "Gtk/GtkWindows.hpp"
#include "Platform/Views/DatePicker.hpp"
#include "Platform/Views/View.hpp"
#include "Platform/Views/ViewController.hpp"
#include "Platform/Windowing/Window.hpp"

namespace platform::gtk {

namespace {

/// One shown popover's GTK side.
struct ShownPopover {
  // Holds the reference `present` takes, given back by the idle callback in `dismiss`, so the
  // pointer stays valid even if GTK destroys the widget first.
  GtkWidget* widget = nullptr;
  std::weak_ptr<Popover> popover;
  std::weak_ptr<DatePicker> picker;
  // This and the two below stay null when the picker does not show that element, so each use tests
  // them first.
  GtkWidget* calendar = nullptr;
  GtkWidget* hour = nullptr;
  GtkWidget* minute = nullptr;
  /// Set while the widgets are being set from the picker.
  bool updating = false;
};

// Keyed by the model popover's address. Entries are held by shared pointers, so their own
// addresses stay put for the signal handlers and the value observer can hold a weak one.
std::map<const Popover*, std::shared_ptr<ShownPopover>>& shownPopovers() {
  static auto* shown = new std::map<const Popover*, std::shared_ptr<ShownPopover>>;  // main thread only
  return *shown;
}

// Searches depth first: the view itself, then each subview's tree in order, and the first picker
// found wins. A null view gives null.
std::shared_ptr<DatePicker> datePickerIn(const std::shared_ptr<View>& view) {
  if (!view) return nullptr;
  if (auto picker = std::dynamic_pointer_cast<DatePicker>(view)) return picker;
  for (const auto& subview : view->subviews()) {
    if (auto picker = datePickerIn(subview)) return picker;
  }
  return nullptr;
}

/// The picker's value in local time, shown in the widgets.
void showPickerValue(ShownPopover& shown) {
  auto picker = shown.picker.lock();
  if (!picker) return;
  // Rounds down, so times before 1970 fall in the right second: -0.5 becomes -1, where a plain
  // cast would give 0.
  GDateTime* local = g_date_time_new_from_unix_local(
      static_cast<gint64>(std::floor(picker->dateValue().timeIntervalSince1970())));
  if (local == nullptr) return;
  // Setting the widgets emits the same signals as a user's pick. Without this flag the first
  // setter would send a half-updated date to the picker.
  shown.updating = true;
  if (shown.calendar != nullptr) {
    // GDateTime counts months from 1 and GtkCalendar from 0, so March goes from 3 to 2. The month
    // is set before the day so that the day is selected within the right month.
    gtk_calendar_select_month(GTK_CALENDAR(shown.calendar), static_cast<guint>(g_date_time_get_month(local) - 1),
                              static_cast<guint>(g_date_time_get_year(local)));
    gtk_calendar_select_day(GTK_CALENDAR(shown.calendar), static_cast<guint>(g_date_time_get_day_of_month(local)));
  }
  if (shown.hour != nullptr) gtk_spin_button_set_value(GTK_SPIN_BUTTON(shown.hour), g_date_time_get_hour(local));
  if (shown.minute != nullptr) gtk_spin_button_set_value(GTK_SPIN_BUTTON(shown.minute), g_date_time_get_minute(local));
  shown.updating = false;
  g_date_time_unref(local);
}

/// The widgets' date and time, in local time, go to the picker; parts the
/// widgets do not show keep the picker's.
void takeUserPick(ShownPopover& shown) {
  auto picker = shown.picker.lock();
  if (!picker || shown.updating) return;
  GDateTime* current = g_date_time_new_from_unix_local(
      static_cast<gint64>(std::floor(picker->dateValue().timeIntervalSince1970())));
  if (current == nullptr) return;
  // Starting from the picker's current value lets a time-only picker keep its date, and a
  // date-only picker its hour and minute.
  guint year = static_cast<guint>(g_date_time_get_year(current));
  guint month = static_cast<guint>(g_date_time_get_month(current) - 1);
  guint day = static_cast<guint>(g_date_time_get_day_of_month(current));
  int hour = g_date_time_get_hour(current);
  int minute = g_date_time_get_minute(current);
  g_date_time_unref(current);
  if (shown.calendar != nullptr) gtk_calendar_get_date(GTK_CALENDAR(shown.calendar), &year, &month, &day);
  if (shown.hour != nullptr) hour = gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(shown.hour));
  if (shown.minute != nullptr) minute = gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(shown.minute));
  // The seconds are passed as 0, so a pick lands on a whole minute. The result is null for a date
  // that does not exist, such as day 0, which GtkCalendar reports when no day is selected.
  GDateTime* picked = g_date_time_new_local(static_cast<gint>(year), static_cast<gint>(month + 1),
                                            static_cast<gint>(day), hour, minute, 0);
  if (picked == nullptr) return;
  picker->userSelect(Date::fromTimeIntervalSince1970(static_cast<double>(g_date_time_to_unix(picked))));
  g_date_time_unref(picked);
}

GtkWidget* spinButton(int upper, ShownPopover* shown) {
  GtkWidget* spin = gtk_spin_button_new_with_range(0, upper, 1);
  gtk_spin_button_set_wrap(GTK_SPIN_BUTTON(spin), TRUE);
  gtk_spin_button_set_digits(GTK_SPIN_BUTTON(spin), 0);
  gtk_orientable_set_orientation(GTK_ORIENTABLE(spin), GTK_ORIENTATION_VERTICAL);
  g_signal_connect(spin, "value-changed",
                   G_CALLBACK(+[](GtkSpinButton*, gpointer data) { takeUserPick(*static_cast<ShownPopover*>(data)); }),
                   shown);
  return spin;
}

/// The popover's content: the date picker's widgets, or nothing.
GtkWidget* makeContent(const std::shared_ptr<Popover>& popover, ShownPopover& shown) {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
  gtk_container_set_border_width(GTK_CONTAINER(box), 8);
  const auto controller = popover->contentViewController();
  auto picker = controller ? datePickerIn(controller->view()) : nullptr;
  if (!picker) return box;
  shown.picker = picker;
  const auto elements = picker->datePickerElements();
  if (contains(elements, DatePickerElements::yearMonth)) {
    shown.calendar = gtk_calendar_new();
    g_signal_connect(shown.calendar, "day-selected",
                     G_CALLBACK(+[](GtkCalendar*, gpointer data) { takeUserPick(*static_cast<ShownPopover*>(data)); }),
                     &shown);
    gtk_box_pack_start(GTK_BOX(box), shown.calendar, FALSE, FALSE, 0);
  }
  if (contains(elements, DatePickerElements::hourMinute)) {
    GtkWidget* clock = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
    shown.hour = spinButton(23, &shown);
    shown.minute = spinButton(59, &shown);
    gtk_box_pack_start(GTK_BOX(clock), shown.hour, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(clock), gtk_label_new(":"), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(clock), shown.minute, FALSE, FALSE, 0);
    gtk_widget_set_valign(clock, GTK_ALIGN_CENTER);
    gtk_box_pack_start(GTK_BOX(box), clock, FALSE, FALSE, 0);
  }
  showPickerValue(shown);
  // `present` must have put the entry in the table before this runs, because `at` throws when it
  // is missing. The observer holds the entry weakly, so a picker that outlives the popover does
  // not keep it alive.
  const std::weak_ptr<ShownPopover> weak = shownPopovers().at(popover.get());
  picker->setValueObserver([weak](DatePicker&) {
    if (auto held = weak.lock()) showPickerValue(*held);
  });
  return box;
}

void onPopoverClosed(GtkPopover*, gpointer data) {
  // The user clicked away: the model popover closes (and dismisses this one).
  auto* key = static_cast<const Popover*>(data);
  const auto found = shownPopovers().find(key);
  if (found == shownPopovers().end()) return;
  // Closing may come back into `dismiss` and erase this entry, so `found` must not be used
  // afterwards; the locked pointer keeps the model popover alive during the call.
  if (auto popover = found->second->popover.lock()) popover->close();
}

}  // namespace

void GtkPopoverPresenter::present(const std::shared_ptr<Popover>& popover) {
  const auto view = popover->positioningView();
  const auto window = view ? std::dynamic_pointer_cast<Window>(view->window()) : nullptr;
  GtkWindow* gtkWindow = window ? gtkWindowFor(*window) : nullptr;
  GtkWidget* container = gtkWindow != nullptr ? gtk_bin_get_child(GTK_BIN(gtkWindow)) : nullptr;
  const auto contentView = window ? window->contentView() : nullptr;
  if (container == nullptr || !contentView) return;  // not on screen: the model alone

  auto& shown = shownPopovers();
  auto entry = shown.find(popover.get());
  // A popover presented again keeps its widget and content; only its anchor and edge are set anew.
  if (entry == shown.end()) {
    auto made = std::make_shared<ShownPopover>();
    made->popover = popover;
    made->widget = gtk_popover_new(container);
    g_object_ref_sink(made->widget);
    gtk_popover_set_modal(GTK_POPOVER(made->widget), popover->behavior() != Popover::Behavior::applicationDefined);
    entry = shown.emplace(popover.get(), made).first;
    gtk_container_add(GTK_CONTAINER(made->widget), makeContent(popover, *made));
    g_signal_connect(made->widget, "closed", G_CALLBACK(onPopoverClosed), popover.get());
  }
  // The anchor in window coordinates (y up), then from the top for GTK.
  const CGRect inWindow = view->convertRectTo(popover->positioningRect(), nullptr);
  // In a content view 400 high, an anchor at y 300 and 20 high starts 400 - 300 - 20 = 80 from the
  // top. Width and height are raised to at least 1, so an empty rectangle still gives GTK an area
  // to point at.
  const CGFloat height = contentView->frame().size.height;
  GdkRectangle pointing{static_cast<int>(std::lround(inWindow.origin.x)),
                        static_cast<int>(std::lround(height - inWindow.origin.y - inWindow.size.height)),
                        std::max(1, static_cast<int>(std::lround(inWindow.size.width))),
                        std::max(1, static_cast<int>(std::lround(inWindow.size.height)))};
  GtkWidget* widget = entry->second->widget;
  gtk_popover_set_pointing_to(GTK_POPOVER(widget), &pointing);
  // The preferred edge is in the view's own coordinates: its maximum Y is
  // the bottom of a flipped view and the top of another.
  const bool bottom = (popover->preferredEdge() == RectEdge::maxY) == view->isFlipped();
  // A flipped view with maxY, or an unflipped one with another edge, gives the bottom; the other
  // two cases give the top. Edges other than maxY are thus treated alike.
  gtk_popover_set_position(GTK_POPOVER(widget), bottom ? GTK_POS_BOTTOM : GTK_POS_TOP);
  gtk_widget_show_all(widget);
  gtk_popover_popup(GTK_POPOVER(widget));
}

void GtkPopoverPresenter::dismiss(Popover& popover) {
  auto& shown = shownPopovers();
  const auto found = shown.find(&popover);
  if (found == shown.end()) return;
  // Keeps the entry alive to the end of the function. It leaves the table before the widget is
  // hidden, so a close that comes back here finds nothing to do.
  const auto held = found->second;
  shown.erase(found);
  if (auto picker = held->picker.lock()) picker->setValueObserver(nullptr);
  g_signal_handlers_disconnect_by_data(held->widget, &popover);
  for (GtkWidget* control : {held->calendar, held->hour, held->minute}) {
    // These handlers carry the entry's raw address, and the widgets live on until the idle
    // callback runs, so the handlers must be cut before `held` goes.
    if (control != nullptr) g_signal_handlers_disconnect_by_data(control, held.get());
  }
  gtk_widget_hide(held->widget);
  // Destroyed once GTK is done with it: this may run inside its "closed"
  // signal, after which GTK still looks at the popover.
  g_idle_add(
      [](gpointer widget) -> gboolean {
        gtk_widget_destroy(GTK_WIDGET(widget));
        g_object_unref(widget);
        return G_SOURCE_REMOVE;
      },
      held->widget);
}

GtkWidget* gtkPopoverFor(const Popover& popover) {
  const auto found = shownPopovers().find(&popover);
  return found == shownPopovers().end() ? nullptr : found->second->widget;
}

void installGtkPopovers() { PopoverPresenter::install(std::make_shared<GtkPopoverPresenter>()); }

}  // namespace platform::gtk
