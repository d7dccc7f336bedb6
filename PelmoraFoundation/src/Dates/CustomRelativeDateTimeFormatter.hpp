#pragma once
// The formatter behind `DateFormatter::relativeDate`: its writing is the
// relative text; the styles, locale and time zone it inherits are not used.

#include "Platform/Values/DateFormatter.hpp"

namespace pelmora {

class CustomRelativeDateTimeFormatter final : public platform::DateFormatter {
 public:
  CustomRelativeDateTimeFormatter(bool isShort, bool showsYearOnly) : isShort_(isShort), showsYearOnly_(showsYearOnly) {}

  bool isShort() const { return isShort_; }
  bool showsYearOnly() const { return showsYearOnly_; }

  /// The relative text of `date`, now being `Date::now()`.
  std::string stringFromDate(platform::Date date) const override;
  /// Always nothing.
  std::optional<platform::Date> dateFromString(const std::string& text) const override;

 private:
  bool isShort_;
  bool showsYearOnly_;
};

}  // namespace pelmora
