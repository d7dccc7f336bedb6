#pragma once
// One date picker popover and the pending answer of the call that showed
// it. The manager keeps itself alive while its popover is up and answers
// once, when the popover closes. Main actor.

#include <memory>
#include <optional>
#include <string>

#include <boost/json/object.hpp>

#include "Platform/Concurrency/Continuation.hpp"
#include "Platform/Geometry/Geometry.hpp"
#include "Platform/Values/Date.hpp"
#include "Platform/Values/DateFormatter.hpp"
#include "Platform/Views/Popover.hpp"

namespace platform {
class DatePicker;
class View;
}  // namespace platform

namespace tovel {

class DatePickerPopoverManager final : public platform::PopoverDelegate,
                                       public std::enable_shared_from_this<DatePickerPopoverManager> {
 public:
  using Reply = platform::CheckedContinuation<boost::json::object>;

  explicit DatePickerPopoverManager(std::string mode);

  /// Builds and shows the popover pointing at `rect` of `view`, answering
  /// `reply` when it closes.
  void show(platform::CGRect rect, const std::shared_ptr<platform::View>& view,
            const std::optional<std::string>& initialValue, const std::optional<std::string>& minValue,
            const std::optional<std::string>& maxValue, Reply reply);
  void popoverDidClose(platform::Popover& popover) override;

  /// The date `text` names in the mode's form, or none.
  std::optional<platform::Date> parseValue(const std::string& text);
  /// `date` in the mode's form.
  std::string formatValue(platform::Date date);

  std::shared_ptr<DatePickerPopoverManager> retainedSelf;
  std::optional<Reply> continuation;
  std::shared_ptr<platform::DatePicker> datePicker;
  std::shared_ptr<platform::Popover> popover;
  std::string mode;
  /// Values are read and written in fixed patterns, in "en_US_POSIX" and
  /// the system time zone, strictly.
  platform::DateFormatter dateFormatter;
};

}  // namespace tovel
