/*
 * Follows one date picker popover through its life in GTK: shown from the model, edited through
 * its widgets, dismissed by GTK, then shown again and closed by the application. Values are
 * checked in both directions, since the widgets must show the picker's date and a change in them
 * must reach the picker, which may correct it and send it back. The presenter is installed
 * globally, so the test removes it at the end.
 */
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <memory>

#include "Gtk/GtkPopovers.hpp"
#include "Platform/Values/Date.hpp"
#include "Platform/Views/DatePicker.hpp"
#include "Platform/Views/Popover.hpp"
#include "Platform/Views/View.hpp"
#include "Platform/Views/ViewController.hpp"
#include "Platform/Windowing/Window.hpp"
#include "TovelTesting/GtkTesting.hpp"

namespace TOVEL_UNITY_ID {

using platform::CGRect;
using platform::DatePicker;
using platform::DatePickerElements;
using platform::Popover;
using platform::testing::turnUntil;

// Counts closes, so that a single dismissal reported twice, once by GTK and once by the model,
// would show up.
class ClosedCounter final : public platform::PopoverDelegate {
 public:
  void popoverDidClose(Popover&) override { closes += 1; }
  int closes = 0;
};

// Searches depth first and tests the widget itself before its children, so the result is the
// earliest match in child order, or null. The pointer is borrowed from the widget tree.
GtkWidget* firstDescendant(GtkWidget* widget, GType type) {
  if (G_TYPE_CHECK_INSTANCE_TYPE(widget, type)) return widget;
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  GtkWidget* found = nullptr;
  for (GList* child = children; child != nullptr && found == nullptr; child = child->next) {
    found = firstDescendant(GTK_WIDGET(child->data), type);
  }
  // Frees the list only; the widgets in it still belong to their container.
  g_list_free(children);
  return found;
}

/// The local year, month, day, hour and minute of `date`.
std::vector<int> localParts(platform::Date date) {
  // Fractions of a second are cut off by the cast. The month in the result runs from 1 to 12,
  // unlike that of GtkCalendar.
  GDateTime* local = g_date_time_new_from_unix_local(static_cast<gint64>(date.timeIntervalSince1970()));
  std::vector<int> parts{g_date_time_get_year(local), g_date_time_get_month(local), g_date_time_get_day_of_month(local),
                         g_date_time_get_hour(local), g_date_time_get_minute(local)};
  g_date_time_unref(local);
  return parts;
}

}  // namespace TOVEL_UNITY_ID

using namespace TOVEL_UNITY_ID;

TEST(GtkPopovers, ADatePickerPopoverShowsItsValueTakesTheUsersPickAndClosesTheModelWhenDismissed) {
  platform::gtk::installGtkPopovers();
  auto window = std::make_shared<platform::Window>(CGRect(100, 100, 400, 300), platform::WindowStyleMask::titled);
  auto content = std::make_shared<platform::View>(CGRect(0, 0, 400, 300));
  window->setContentView(content);
  window->orderFront();

  auto picker = std::make_shared<DatePicker>();
  picker->setDatePickerStyle(platform::DatePickerStyle::clockAndCalendar);
  picker->setDatePickerElements(DatePickerElements::yearMonthDay | DatePickerElements::hourMinute);
  // Start and limit are built in local time, as localParts reads them, so the expected numbers
  // hold in any time zone.
  GDateTime* start = g_date_time_new_local(2024, 3, 5, 14, 30, 0);
  picker->setDateValue(platform::Date::fromTimeIntervalSince1970(static_cast<double>(g_date_time_to_unix(start))));
  g_date_time_unref(start);
  // The limit is the very start of 20 March, so any later hour on that day is already past it.
  GDateTime* latest = g_date_time_new_local(2024, 3, 20, 0, 0, 0);
  picker->setMaxDate(platform::Date::fromTimeIntervalSince1970(static_cast<double>(g_date_time_to_unix(latest))));
  g_date_time_unref(latest);
  auto holder = std::make_shared<platform::View>(CGRect(0, 0, 292, 164));
  holder->addSubview(picker);
  auto controller = std::make_shared<platform::ViewController>();
  controller->setView(holder);
  auto popover = std::make_shared<Popover>();
  popover->setContentViewController(controller);
  popover->setBehavior(Popover::Behavior::transient);
  auto counter = std::make_shared<ClosedCounter>();
  popover->setDelegate(counter);
  popover->show(CGRect(10, 20, 100, 30), content, platform::RectEdge::maxY);

  GtkWidget* shown = platform::gtk::gtkPopoverFor(*popover);
  ASSERT_NE(shown, nullptr);
  EXPECT_TRUE(turnUntil([&] { return gtk_widget_get_mapped(shown); }));
  GtkWidget* calendar = firstDescendant(shown, GTK_TYPE_CALENDAR);
  // The search returns the first spin button in the tree, and the value 14 checked below confirms
  // that it is the hour and not the minute.
  GtkWidget* hour = firstDescendant(shown, GTK_TYPE_SPIN_BUTTON);
  ASSERT_NE(calendar, nullptr);
  ASSERT_NE(hour, nullptr);
  guint year = 0, month = 0, day = 0;
  gtk_calendar_get_date(GTK_CALENDAR(calendar), &year, &month, &day);
  // GtkCalendar counts months from zero, so 2 is March.
  EXPECT_EQ((std::vector<guint>{year, month, day}), (std::vector<guint>{2024, 2, 5}));
  EXPECT_EQ(gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(hour)), 14);

  // The user picks a day and an hour; a day past the latest comes back as it.
  gtk_calendar_select_day(GTK_CALENDAR(calendar), 12);
  gtk_spin_button_set_value(GTK_SPIN_BUTTON(hour), 9);
  // The minutes were not touched, so 30 must survive both the change of day and that of hour.
  EXPECT_EQ(localParts(picker->dateValue()), (std::vector<int>{2024, 3, 12, 9, 30}));
  gtk_calendar_select_day(GTK_CALENDAR(calendar), 25);
  // 25 March 9:30 lies past the limit, so the picker takes the limit itself, time included: the
  // hour becomes 0, not 9.
  EXPECT_EQ(localParts(picker->dateValue()), (std::vector<int>{2024, 3, 20, 0, 0}));
  gtk_calendar_get_date(GTK_CALENDAR(calendar), &year, &month, &day);
  // The corrected day has also been written back to the widget, which had 25 selected.
  EXPECT_EQ(day, 20u);

  // Dismissed on the GTK side (a click away, Escape): the model closes once.
  gtk_popover_popdown(GTK_POPOVER(shown));
  EXPECT_TRUE(turnUntil([&] { return !popover->isShown(); }));
  EXPECT_EQ(counter->closes, 1);
  // Once closed, the popover has no GTK widget any more, so `shown` must not be used from here on.
  EXPECT_EQ(platform::gtk::gtkPopoverFor(*popover), nullptr);

  // Shown again and closed by the app: the GTK popover goes.
  popover->show(CGRect(0, 0, 1, 1), content, platform::RectEdge::maxY);
  ASSERT_NE(platform::gtk::gtkPopoverFor(*popover), nullptr);
  popover->close();
  EXPECT_EQ(platform::gtk::gtkPopoverFor(*popover), nullptr);
  // A close by the application notifies the delegate as well, once more, which makes two.
  EXPECT_EQ(counter->closes, 2);
  platform::PopoverPresenter::install(nullptr);
  window->close();
}
