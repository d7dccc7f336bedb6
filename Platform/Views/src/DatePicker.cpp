/*
 * Keeps a date within optional limits and works out the size the control needs for its style and
 * elements. Setting the value or either limit ends in `setDateValue`, which clamps, stores and
 * then calls the observer, so the observer also hears of a new limit that leaves the date as it
 * was.
 */
#include "Platform/Views/DatePicker.hpp"

#include <algorithm>

namespace platform {

namespace {

constexpr CGFloat calendarWidth = 139;
constexpr CGFloat calendarHeight = 148;
constexpr CGFloat clockWidth = 122;
constexpr CGFloat graphicalGap = 15;
constexpr CGFloat textHeight = 22;
constexpr CGFloat textDateWidth = 82;
constexpr CGFloat textTimeWidth = 58;
constexpr CGFloat textSecondsWidth = 18;
constexpr CGFloat textGap = 4;
constexpr CGFloat stepperWidth = 17;

}  // namespace

DatePicker::DatePicker(CGRect frame) : View(frame), value_(Date::now()) {}

// The maximum is applied last, so it wins if the limits cross.
void DatePicker::setDateValue(Date date) {
  if (minDate_) date = std::max(date, *minDate_);
  if (maxDate_) date = std::min(date, *maxDate_);
  value_ = date;
  valueChanged();
}

void DatePicker::setMinDate(std::optional<Date> date) {
  minDate_ = date;
  setDateValue(value_);
}

void DatePicker::setMaxDate(std::optional<Date> date) {
  maxDate_ = date;
  setDateValue(value_);
}

// Date, time and seconds together in the stepper style take 82 + 4 + 58 + 18 + 17 = 179 by 22; the
// graphical style with date and time takes 139 + 15 + 122 = 276 by 148.
CGSize DatePicker::fittingSize() const {
  const bool showsDate = contains(elements_, DatePickerElements::yearMonth);
  const bool showsTime = contains(elements_, DatePickerElements::hourMinute);
  if (style_ == DatePickerStyle::clockAndCalendar) {
    if (showsDate && showsTime) return CGSize{calendarWidth + graphicalGap + clockWidth, calendarHeight};
    if (showsTime) return CGSize{clockWidth, calendarHeight};
    return CGSize{calendarWidth, calendarHeight};
  }
  CGFloat width = 0;
  if (showsDate) width += textDateWidth;
  if (showsTime) {
    if (width > 0) width += textGap;
    width += textTimeWidth;
    if (contains(elements_, DatePickerElements::hourMinuteSecond)) width += textSecondsWidth;
  }
  if (style_ == DatePickerStyle::textFieldAndStepper) width += stepperWidth;
  return CGSize{width, textHeight};
}

void DatePicker::valueChanged() {
  if (observer_) observer_(*this);
}

}  // namespace platform
