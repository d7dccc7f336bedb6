#include "TovelTesting/DateTesting.hpp"
#include <ctime>

#include "Values/EnvironmentOverride.hpp"
#include "Platform/Values/DateFormatter.hpp"

namespace platform {
namespace TOVEL_UNITY_ID {

using testing::EnvironmentOverride;

using testing::utc;

class FormatterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    environment_.set("LC_ALL", "en_US.UTF-8");
    environment_.set("TZ", "UTC");
    setDateSource([] { return utc(2026, 3, 3, 14, 5); });
  }
  void TearDown() override { setDateSource({}); }
  EnvironmentOverride environment_;
};

TEST_F(FormatterTest, StylesWithAndWithoutDayWords) {
  DateFormatter formatter;
  EXPECT_EQ(formatter.stringFromDate(Date::now()), "");
  formatter.dateStyle = DateFormatter::Style::medium;
  formatter.timeStyle = DateFormatter::Style::short_;
  EXPECT_EQ(formatter.stringFromDate(Date::now()), "Mar 3, 2026, 2:05\xE2\x80\xAFPM");
  EXPECT_EQ(formatter.dateFromString("Mar 3, 2026, 2:05\xE2\x80\xAFPM"), Date::now());
  EXPECT_EQ(formatter.dateFromString("not a date"), std::nullopt);
  formatter.doesRelativeDateFormatting = true;
  EXPECT_EQ(formatter.stringFromDate(Date::now()), "Today, 2:05\xE2\x80\xAFPM");
  EXPECT_EQ(formatter.stringFromDate(utc(2026, 3, 2, 9, 0)), "Yesterday, 9:00\xE2\x80\xAF" "AM");
}

TEST_F(FormatterTest, RelativeTextsUseTheLargestWholeUnit) {
  RelativeDateTimeFormatter formatter;
  const Date now = Date::now();
  struct Case {
    Date date;
    const char* expected;
  };
  const Case cases[] = {
      {utc(2026, 2, 28, 14, 5), "3 days ago"},    {utc(2026, 3, 3, 16, 30), "in 2 hours"},
      {utc(2026, 2, 17, 14, 5), "2 weeks ago"},   {utc(2025, 3, 1, 0, 0), "1 year ago"},
      {utc(2026, 3, 3, 14, 6), "in 1 minute"},    {now, "in 0 seconds"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatter.localizedString(c.date, now), c.expected);
  environment_.set("LC_ALL", "de_DE.UTF-8");
  EXPECT_EQ(formatter.localizedString(utc(2026, 2, 28, 14, 5), now), "vor 3 Tagen");
}

}  // namespace
}  // namespace platform
