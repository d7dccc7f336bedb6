/*
 * Shows a date picker in a popover and answers one pending call with the chosen value or a
 * cancellation. show stores the reply, the picker and a reference to the manager itself;
 * popoverDidClose takes them back and sends the answer. The mode decides both the fields shown and
 * the text patterns used to read and write values. Any mode other than "date" or "time" means date
 * and time together.
 */
#include "DatePickerPopoverManager.hpp"

#include <exception>
#include <utility>

#include <unicode/locid.h>
#include <unicode/parsepos.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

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

bool isDateMode(const std::string& mode) { return mode == "date"; }
bool isTimeMode(const std::string& mode) { return mode == "time"; }

// The caller owns the returned zone.
icu::TimeZone* systemTimeZone() {
  const std::string identifier = platform::TimeZone::current().identifier();
  return icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(identifier));
}

}  // namespace

struct FixedPatternDateFormatter::State {
  std::optional<icu::SimpleDateFormat> format;
};

FixedPatternDateFormatter::FixedPatternDateFormatter() : state_(std::make_unique<State>()) {
  setDateFormat(datePickerDateFormat);
}

FixedPatternDateFormatter::~FixedPatternDateFormatter() = default;

// Builds a new ICU format on each call, so the current system time zone is read again every time.
// The fixed POSIX locale keeps the user's regional settings out of the text.
void FixedPatternDateFormatter::setDateFormat(const std::string& pattern) {
  UErrorCode status = U_ZERO_ERROR;
  state_->format.emplace(icu::UnicodeString::fromUTF8(pattern), icu::Locale("en_US_POSIX"), status);
  if (U_FAILURE(status)) {
    // With no format left, date() returns nullopt and string() returns an empty string.
    state_->format.reset();
    return;
  }
  // The format takes ownership of the zone, so it must not be deleted here.
  state_->format->adoptTimeZone(systemTimeZone());
  // A lenient format would roll 2024-02-30 over into March; this one rejects it.
  state_->format->setLenient(false);
}

std::optional<platform::Date> FixedPatternDateFormatter::date(const std::string& text) const {
  if (!state_->format) return std::nullopt;
  const icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
  icu::ParsePosition position(0);
  const UDate parsed = state_->format->parse(unicode, position);
  // ICU stops quietly at the first character it does not need. For "2024-05-01x" with the date
  // pattern the index ends at 10 while the length is 11, so the text is refused.
  if (position.getErrorIndex() >= 0 || position.getIndex() != unicode.length()) return std::nullopt;
  // ICU counts milliseconds and the platform date counts seconds; string() multiplies by 1000 on
  // the way back.
  return platform::Date::fromTimeIntervalSince1970(parsed / 1000.0);
}

std::string FixedPatternDateFormatter::string(platform::Date date) const {
  if (!state_->format) return "";
  icu::UnicodeString written;
  state_->format->format(date.timeIntervalSince1970() * 1000.0, written);
  std::string text;
  written.toUTF8String(text);
  return text;
}

DatePickerPopoverManager::DatePickerPopoverManager(std::string mode) : mode(std::move(mode)) {}

void DatePickerPopoverManager::show(platform::CGRect rect, const std::shared_ptr<platform::View>& view,
                                    const std::optional<std::string>& initialValue,
                                    const std::optional<std::string>& minValue,
                                    const std::optional<std::string>& maxValue, Reply reply) {
  // Keeps the manager alive while the popover is open, as the delegate link below is only weak.
  // The manager must already be owned by a shared_ptr, or shared_from_this throws.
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
  if (initialValue && !initialValue->empty()) initial = parseValue(*initialValue);
  // A missing, empty or unreadable start value falls back to the current time; unreadable limits
  // are skipped without an error.
  picker->setDateValue(initial.value_or(platform::Date::now()));
  if (minValue && !minValue->empty()) {
    if (auto earliest = parseValue(*minValue)) picker->setMinDate(earliest);
  }
  if (maxValue && !maxValue->empty()) {
    if (auto latest = parseValue(*maxValue)) picker->setMaxDate(latest);
  }

  // The picker must have its elements set before it is measured. A fitting size of 140 by 150
  // gives a container of 156 by 166, with the picker placed at (8, 8).
  picker->sizeToFit();
  const platform::CGSize fitting = picker->fittingSize();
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
  // Stored before the popover is shown, so that popoverDidClose finds the picker however soon it
  // runs.
  datePicker = picker;
  popover = shown;
  try {
    shown->show(rect, view, platform::RectEdge::maxY);
  } catch (const std::exception&) {
    // Not shown (the view left its window): nothing will close it, so the
    // call ends here, as it does without a window.
    datePicker.reset();
    popover.reset();
    // Moved into a local first: dropping retainedSelf can destroy this object, and the last line
    // then uses nothing but the local.
    const Reply pending = std::move(*continuation);
    continuation.reset();
    retainedSelf.reset();
    pending.resume(boost::json::object{{"canceled", true}});
  }
}

void DatePickerPopoverManager::popoverDidClose(platform::Popover&) {
  // The reply is taken out just below, so a second close notice finds none and the call is
  // answered only once.
  if (!continuation) return;
  const Reply pending = std::move(*continuation);
  continuation.reset();
  boost::json::object answer;
  if (datePicker) {
    // Closing the popover is what confirms the choice: as long as the picker is there, its current
    // value is sent.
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

// Reads text by the mode's pattern. Date and time text may leave out the seconds:
// "2024-05-01T09:30" fails the first pattern and is read by the second.
std::optional<platform::Date> DatePickerPopoverManager::parseValue(const std::string& text) {
  if (isDateMode(mode)) {
    dateFormatter.setDateFormat(datePickerDateFormat);
    return dateFormatter.date(text);
  }
  if (isTimeMode(mode)) {
    dateFormatter.setDateFormat(datePickerTimeFormat);
    return dateFormatter.date(text);
  }
  dateFormatter.setDateFormat(datePickerDateTimeFormat);
  if (auto date = dateFormatter.date(text)) return date;
  dateFormatter.setDateFormat(datePickerDateTimeShortFormat);
  return dateFormatter.date(text);
}

// Date and time values are written with seconds, even if the start value came without them: 09:30
// is written as 09:30:00.
std::string DatePickerPopoverManager::formatValue(platform::Date date) {
  dateFormatter.setDateFormat(isDateMode(mode)   ? datePickerDateFormat
                              : isTimeMode(mode) ? datePickerTimeFormat
                                                 : datePickerDateTimeFormat);
  return dateFormatter.string(date);
}

}  // namespace tovel
