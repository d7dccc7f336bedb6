#pragma once
// A date picker: a control that shows a date (a moment, `Date`) and lets the
// user change it, within an optional earliest and latest date. Its style says
// how it looks (text with a stepper, or the graphical calendar and clock),
// its elements which parts of the date it shows. A value set or picked
// outside the bounds is pulled to the nearer bound.
//
// The desktop backend shows the picker's widget and reports what the user
// picks (`userSelect`); here tests do. Whoever shows the picker follows its
// value through `setValueObserver`.
//
// Make it with `std::make_shared`; used on the main thread.

#include <cstdint>
#include <functional>
#include <optional>

#include "Platform/Values/Date.hpp"
#include "Platform/Views/View.hpp"

namespace platform {

enum class DatePickerStyle : std::uint64_t { textFieldAndStepper = 0, clockAndCalendar = 1, textField = 2 };

/// The parts of a date a picker shows, as bits combined with `|`.
enum class DatePickerElements : std::uint64_t {
  none = 0,
  hourMinute = 0x000c,
  hourMinuteSecond = 0x000e,
  timeZone = 0x0010,
  yearMonth = 0x00c0,
  yearMonthDay = 0x00e0,
  era = 0x0100,
};

constexpr DatePickerElements operator|(DatePickerElements a, DatePickerElements b) {
  return static_cast<DatePickerElements>(static_cast<std::uint64_t>(a) | static_cast<std::uint64_t>(b));
}
/// Whether `elements` holds every bit of `part`.
constexpr bool contains(DatePickerElements elements, DatePickerElements part) {
  return (static_cast<std::uint64_t>(elements) & static_cast<std::uint64_t>(part)) == static_cast<std::uint64_t>(part);
}

class DatePicker : public View {
 public:
  /// Today's moment, the text style with year, month and day, bezeled.
  explicit DatePicker(CGRect frame = CGRect::zero());

  DatePickerStyle datePickerStyle() const { return style_; }
  void setDatePickerStyle(DatePickerStyle style) { style_ = style; }
  DatePickerElements datePickerElements() const { return elements_; }
  void setDatePickerElements(DatePickerElements elements) { elements_ = elements; }
  bool isBezeled() const { return bezeled_; }
  void setBezeled(bool flag) { bezeled_ = flag; }
  bool isBordered() const { return bordered_; }
  void setBordered(bool flag) { bordered_ = flag; }

  Date dateValue() const { return value_; }
  /// Sets the value, pulled within the bounds.
  void setDateValue(Date date);
  std::optional<Date> minDate() const { return minDate_; }
  /// Sets the earliest date (none: open) and pulls the value within it.
  void setMinDate(std::optional<Date> date);
  std::optional<Date> maxDate() const { return maxDate_; }
  void setMaxDate(std::optional<Date> date);

  /// The size that shows the picker's style and elements whole: the
  /// graphical calendar 139 × 148, its clock 122 × 148 beside it when the
  /// time is shown too (276 × 148 for both); the text style 22 points high
  /// and wide enough for its fields (plus 17 for a stepper).
  CGSize fittingSize() const;
  /// Sets the frame's size to `fittingSize()`.
  void sizeToFit() { setFrameSize(fittingSize()); }

  /// The user picked `date` (pulled within the bounds as any value).
  void userSelect(Date date) { setDateValue(date); }
  /// Told after every change of the value (and of the bounds).
  void setValueObserver(std::function<void(DatePicker&)> observer) { observer_ = std::move(observer); }

 private:
  void valueChanged();

  DatePickerStyle style_ = DatePickerStyle::textFieldAndStepper;
  DatePickerElements elements_ = DatePickerElements::yearMonthDay;
  bool bezeled_ = true;
  bool bordered_ = false;
  Date value_;
  std::optional<Date> minDate_;
  std::optional<Date> maxDate_;
  std::function<void(DatePicker&)> observer_;
};

}  // namespace platform
