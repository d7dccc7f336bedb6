/*
 * Shows a date picker in a popover and turns its closing into one answer for the waiting call.
 * show builds the picker, stores the reply and a strong reference to the manager itself, then
 * presents; popoverDidClose reads the picker, clears that state and resumes the reply. The mode
 * string selects both the picker's elements and the text pattern, so parseValue and formatValue
 * follow the same choice. They share one formatter, whose pattern is set again before each use.
 */
#include "DatePickerPopoverManager.hpp"

#include <exception>
#include <utility>

#include "Platform/Values/Calendar.hpp"
#include "Platform/Values/Locale.hpp"
#include "Platform/Values/TimeZone.hpp"
#include "Platform/Views/DatePicker.hpp"
#include "Platform/Views/View.hpp"
#include "Platform/Views/ViewController.hpp"

namespace tovel {

namespace {

constexpr const char* datePickerDateFormat = "yyyy-MM-dd";
constexpr const char* datePickerTimeFormat = "HH:mm";
constexpr const char* datePickerDateTimeFormat = "yyyy-MM-dd'T'HH:mm:ss";
constexpr const char* datePickerDateTimeShortFormat = "yyyy-MM-dd'T'HH:mm";
constexpr platform::CGFloat datePickerMargin = 8;

// A mode other than "date" and "time" is handled as date with time.
bool isDateMode(const std::string& mode) { return mode == "date"; }
bool isTimeMode(const std::string& mode) { return mode == "time"; }

platform::DateFormatter makeDatePickerFormatter() {
  platform::DateFormatter formatter;
  formatter.locale = platform::Locale("en_US_POSIX");
  formatter.timeZone = platform::TimeZone::autoupdatingCurrent();
  formatter.calendar = platform::Calendar(platform::Calendar::Identifier::gregorian);
  // Strict parsing lets a pattern fail cleanly on text of another form, which parseValue relies on
  // to try a second pattern.
  formatter.isLenient = false;
  formatter.dateFormat = datePickerDateFormat;
  return formatter;
}

}  // namespace

DatePickerPopoverManager::DatePickerPopoverManager(std::string mode)
    : mode(std::move(mode)), dateFormatter(makeDatePickerFormatter()) {}

void DatePickerPopoverManager::show(platform::CGRect rect, const std::shared_ptr<platform::View>& view,
                                    const std::optional<std::string>& initialValue,
                                    const std::optional<std::string>& minValue,
                                    const std::optional<std::string>& maxValue, Reply reply) {
  // The popover gets just a weak delegate below, so this reference keeps the manager alive until
  // the close is answered. shared_from_this needs the manager to be owned by a shared_ptr already.
  retainedSelf = shared_from_this();
  continuation = std::move(reply);

  auto picker = std::make_shared<platform::DatePicker>();
  picker->setDatePickerStyle(platform::DatePickerStyle::clockAndCalendar);
  picker->setBezeled(false);
  picker->setBordered(false);
  if (isDateMode(mode)) {
    picker->setDatePickerElements(platform::DatePickerElements::yearMonthDay);
  } else if (isTimeMode(mode)) {
    picker->setDatePickerElements(platform::DatePickerElements::hourMinute);
  } else {
    picker->setDatePickerElements(platform::DatePickerElements::yearMonthDay | platform::DatePickerElements::hourMinute);
  }

  std::optional<platform::Date> initial;
  // Text that does not parse counts as absent: the picker starts at the current time, and an
  // unreadable limit is left unset.
  if (initialValue && !initialValue->empty()) initial = parseValue(*initialValue);
  picker->setDateValue(initial.value_or(platform::Date::now()));
  if (minValue && !minValue->empty()) {
    if (auto earliest = parseValue(*minValue)) picker->setMinDate(earliest);
  }
  if (maxValue && !maxValue->empty()) {
    if (auto latest = parseValue(*maxValue)) picker->setMaxDate(latest);
  }

  picker->sizeToFit();
  const platform::CGSize fitting = picker->fittingSize();
  // The margin is added on both sides: a 200 by 150 picker gets a 216 by 166 container and sits at
  // (8, 8).
  auto container = std::make_shared<platform::View>(
      platform::CGRect(0, 0, fitting.width + 2 * datePickerMargin, fitting.height + 2 * datePickerMargin));
  picker->setFrame(platform::CGRect(datePickerMargin, datePickerMargin, fitting.width, fitting.height));
  container->addSubview(picker);
  auto controller = std::make_shared<platform::ViewController>();
  controller->setView(container);

  auto shown = std::make_shared<platform::Popover>();
  shown->setContentViewController(controller);
  shown->setContentSize(container->frame().size);
  shown->setBehavior(platform::Popover::Behavior::transient);
  shown->setDelegate(weak_from_this());
  datePicker = picker;
  popover = shown;
  try {
    shown->show(rect, view, platform::RectEdge::maxY);
  } catch (const std::exception&) {
    // Not shown (the view left its window): nothing will close it, so the
    // call ends here, as it does without a window.
    datePicker.reset();
    popover.reset();
    // The reply moves to a local first, because dropping retainedSelf may destroy the manager;
    // after that no member is touched.
    const Reply pending = std::move(*continuation);
    continuation.reset();
    retainedSelf.reset();
    pending.resume(boost::json::object{{"canceled", true}});
  }
}

void DatePickerPopoverManager::popoverDidClose(platform::Popover&) {
  // A close with no stored reply, such as a second one, has nothing to answer.
  if (!continuation) return;
  const Reply pending = std::move(*continuation);
  continuation.reset();
  boost::json::object answer;
  if (datePicker) {
    // How the popover was dismissed is not looked at: while the picker is set, its current date is
    // the answer, even if the user changed nothing.
    answer["canceled"] = false;
    answer["value"] = formatValue(datePicker->dateValue());
  } else {
    answer["canceled"] = true;
  }
  // Released after the answer: the popover's close may still be running.
  const auto self = std::move(retainedSelf);
  datePicker.reset();
  popover.reset();
  pending.resume(std::move(answer));
}

std::optional<platform::Date> DatePickerPopoverManager::parseValue(const std::string& text) {
  if (isDateMode(mode)) {
    dateFormatter.dateFormat = datePickerDateFormat;
    return dateFormatter.dateFromString(text);
  }
  if (isTimeMode(mode)) {
    dateFormatter.dateFormat = datePickerTimeFormat;
    return dateFormatter.dateFromString(text);
  }
  dateFormatter.dateFormat = datePickerDateTimeFormat;
  if (auto date = dateFormatter.dateFromString(text)) return date;
  // "2024-03-05T14:30" fails the pattern with seconds and is read by this one;
  // "2024-03-05T14:30:15" has already returned above.
  dateFormatter.dateFormat = datePickerDateTimeShortFormat;
  return dateFormatter.dateFromString(text);
}

std::string DatePickerPopoverManager::formatValue(platform::Date date) {
  // Date with time is written with seconds, even when the initial value came without them.
  dateFormatter.dateFormat = isDateMode(mode)   ? datePickerDateFormat
                            : isTimeMode(mode) ? datePickerTimeFormat
                                               : datePickerDateTimeFormat;
  return dateFormatter.stringFromDate(date);
}

}  // namespace tovel
