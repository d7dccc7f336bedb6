/*
 * Checks how locales, time zones and calendars take their settings from identifiers, locale data
 * and environment variables, and how calendar arithmetic behaves around clock changes. Tests of
 * current values set the variables first and then ask; the autoupdating objects are asked again
 * after a change to show that they follow it. The arithmetic tests mostly use one Berlin calendar
 * and write instants in UTC, so expected values are one hour behind the wall clock in winter and
 * two in summer. The test of today and tomorrow also fixes the current instant through
 * setDateSource.
 */
#include "TovelTesting/DateTesting.hpp"
#include "TovelTesting/LocaleTesting.hpp"
#include "Values/EnvironmentOverride.hpp"
#include "Platform/Values/Calendar.hpp"
#include "Platform/Values/Locale.hpp"
#include "Platform/Values/TimeZone.hpp"

namespace platform {
namespace TOVEL_UNITY_ID {

using testing::EnvironmentOverride;

TEST(LocaleTest, CurrentComesFromTheEnvironment) {
  struct Case {
    std::optional<std::string> all, messages, lang;
    const char* identifier;
  };
  // LC_ALL wins over LC_MESSAGES, which wins over LANG, and an empty LC_ALL counts as not set. The
  // codeset and modifier are cut off, so fr_CA.UTF-8@euro becomes fr_CA. The C locale and a fully
  // unset environment both give en_US_POSIX.
  const Case cases[] = {
      {std::nullopt, std::nullopt, "de_DE.UTF-8", "de_DE"},
      {std::nullopt, "fr_CA.UTF-8@euro", "de_DE.UTF-8", "fr_CA"},
      {"ja_JP", "fr_CA", "de_DE", "ja_JP"},
      {"", std::nullopt, "pt_BR", "pt_BR"},
      {std::nullopt, std::nullopt, "C.UTF-8", "en_US_POSIX"},
      {std::nullopt, std::nullopt, std::nullopt, "en_US_POSIX"},
  };
  for (const auto& c : cases) {
    EnvironmentOverride environment;
    environment.set("LC_ALL", c.all);
    environment.set("LC_MESSAGES", c.messages);
    environment.set("LANG", c.lang);
    EXPECT_EQ(Locale::current().identifier(), c.identifier);
  }
}

TEST(LocaleTest, CodesAndEquality) {
  Locale locale("zh_Hant_TW");
  EXPECT_EQ(locale.languageCode(), "zh");
  EXPECT_EQ(locale.scriptCode(), "Hant");
  EXPECT_EQ(locale.regionCode(), "TW");
  EXPECT_EQ(Locale("en").regionCode(), std::nullopt);
  EXPECT_EQ(Locale("de-CH").regionCode(), "CH");
  EXPECT_EQ(Locale("en_US"), Locale("en_US"));
  // Equality goes by the spelling of the identifier: the two forms name the same language and
  // region but are not equal, which matters when a Locale serves as a key.
  EXPECT_NE(Locale("en_US"), Locale("en-US"));
}

TEST(LocaleTest, SettingsComeFromTheIdentifierThenTheLocaleData) {
  Locale us("en_US");
  EXPECT_EQ(us.calendarIdentifier(), "gregorian");
  EXPECT_EQ(us.firstWeekday(), 1);
  EXPECT_EQ(us.hourCycle(), Locale::HourCycle::oneToTwelve);
  EXPECT_EQ(us.measurementSystem(), Locale::MeasurementSystem::us);
  EXPECT_EQ(us.collation(), "standard");
  EXPECT_EQ(us.currencyCode(), "USD");
  Locale::Components plain;
  plain.languageCode = "en";
  plain.region = "US";
  // Components list what the identifier states and not what the locale data adds, so the gregorian
  // calendar and USD read above do not show up here.
  EXPECT_EQ(us.components(), plain);

  // Each -u- keyword overrides the default of en-US. Weekdays count from Sunday as 1, so fw-mon
  // reads as 2, and the lower-case eur comes back as EUR.
  Locale stated("en-US-u-ca-japanese-fw-mon-hc-h23-ms-metric-co-phonebk-cu-eur-sd-usca-tz-deber");
  EXPECT_EQ(stated.calendarIdentifier(), "japanese");
  EXPECT_EQ(stated.firstWeekday(), 2);
  EXPECT_EQ(stated.hourCycle(), Locale::HourCycle::zeroToTwentyThree);
  EXPECT_EQ(stated.measurementSystem(), Locale::MeasurementSystem::metric);
  EXPECT_EQ(stated.collation(), "phonebk");
  EXPECT_EQ(stated.currencyCode(), "EUR");
  EXPECT_EQ(stated.subdivision(), "usca");
  auto components = stated.components();
  // The short zone code deber is translated to the full zone name here, and the round trip below
  // shows that it can be turned back.
  EXPECT_EQ(components.timeZone, "Europe/Berlin");
  EXPECT_EQ(components.calendar, "japanese");
  EXPECT_EQ(Locale(components).bcp47Identifier(), stated.bcp47Identifier());
  // A bare language has no region, and without a region there is no currency to look up.
  EXPECT_EQ(Locale("de").currencyCode(), std::nullopt);
  EXPECT_EQ(Locale("en_GB").measurementSystem(), Locale::MeasurementSystem::uk);

  // The locale data's hour cycle is kept per locale: asking in turns keeps
  // each locale's own answer.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(Locale("de_DE").hourCycle(), Locale::HourCycle::zeroToTwentyThree) << round;
    EXPECT_EQ(Locale("en_US").hourCycle(), Locale::HourCycle::oneToTwelve) << round;
    EXPECT_EQ(Locale("ja_JP").hourCycle(), Locale::HourCycle::zeroToTwentyThree) << round;
  }
}

TEST(LocaleTest, StatedCurrencyIsUpperCasedWhateverTheProcessLocale) {
  // The Turkish C library leaves 'i' as it is when upper-casing single bytes.
  testing::ScopedProcessLocale turkish("tr_TR.UTF-8");
  // Both codes hold an i, so upper-casing that followed the process locale would give iNR and iSK.
  EXPECT_EQ(Locale("en-US-u-cu-inr").currencyCode(), "INR");
  EXPECT_EQ(Locale("en-US-u-cu-isk").currencyCode(), "ISK");
}

TEST(LocaleTest, AutoupdatingCurrentFollowsTheEnvironment) {
  // Created before the variables are set, so the answers below cannot come from a value stored at
  // construction.
  auto locale = Locale::autoupdatingCurrent();
  EnvironmentOverride environment;
  environment.set("LC_ALL", "de_CH.UTF-8");
  EXPECT_EQ(locale.identifier(), "de_CH");
  environment.set("LC_ALL", "fr_FR.UTF-8");
  EXPECT_EQ(locale.regionCode(), "FR");
  EXPECT_EQ(locale, Locale::autoupdatingCurrent());
  // Both sides name fr_FR at this point, yet a following locale and a fixed snapshot are different
  // values.
  EXPECT_NE(locale, Locale::current());
}

TEST(TimeZoneTest, IdentifiersAndOffsets) {
  struct Case {
    const char* identifier;
    std::optional<std::string> canonical;
  };
  // Offsets are brought to a sign and four digits, so GMT+2 and GMT+05:45 become GMT+0200 and
  // GMT+0545. An offset of 19 hours is out of range, and an unknown or empty name gives no zone
  // rather than falling back to GMT.
  const Case cases[] = {
      {"Europe/Berlin", "Europe/Berlin"}, {"GMT", "GMT"},           {"UTC", "UTC"},
      {"GMT+2", "GMT+0200"},              {"GMT-0530", "GMT-0530"}, {"GMT+05:45", "GMT+0545"},
      {"GMT+19", std::nullopt},           {"Mars/Olympus", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto zone = TimeZone::fromIdentifier(c.identifier);
    ASSERT_EQ(zone.has_value(), c.canonical.has_value()) << c.identifier;
    if (zone) {
      EXPECT_EQ(zone->identifier(), *c.canonical);
    }
  }
  auto berlin = TimeZone::fromIdentifier("Europe/Berlin").value();
  Date winter = Date::fromTimeIntervalSince1970(1704067200);  // 2024-01-01
  Date summer = Date::fromTimeIntervalSince1970(1719792000);  // 2024-07-01
  EXPECT_EQ(berlin.secondsFromGMT(winter), 3600);
  EXPECT_EQ(berlin.secondsFromGMT(summer), 7200);
  // The sign covers the minutes too: -(5 * 3600 + 30 * 60) = -19800.
  EXPECT_EQ(TimeZone::fromIdentifier("GMT-0530")->secondsFromGMT(winter), -19800);
  EXPECT_EQ(TimeZone::fromSecondsFromGMT(3600)->identifier(), "GMT+0100");
  EXPECT_EQ(TimeZone::fromSecondsFromGMT(0), TimeZone::gmt());
  EXPECT_EQ(TimeZone::fromSecondsFromGMT(19 * 3600), std::nullopt);
}

TEST(TimeZoneTest, CurrentFollowsTZ) {
  EnvironmentOverride environment;
  environment.set("TZ", "Asia/Tokyo");
  EXPECT_EQ(TimeZone::current().identifier(), "Asia/Tokyo");
  // TZ may start with a colon, which is not part of the zone name and has to be removed before the
  // lookup.
  environment.set("TZ", ":America/New_York");
  EXPECT_EQ(TimeZone::current().identifier(), "America/New_York");
}

TEST(CalendarTest, IdentifierNamesRoundTrip) {
  // The loop counts from 0 to islamicUmmAlQura, so an enumerator placed after that one would go
  // unchecked.
  for (int i = 0; i <= static_cast<int>(Calendar::Identifier::islamicUmmAlQura); ++i) {
    auto identifier = static_cast<Calendar::Identifier>(i);
    EXPECT_EQ(Calendar::identifierFromName(Calendar::identifierName(identifier)), identifier);
  }
  EXPECT_EQ(Calendar::identifierName(Calendar::Identifier::republicOfChina), "roc");
  EXPECT_EQ(Calendar::identifierFromName("martian"), std::nullopt);
}

TEST(CalendarTest, WeekRulesFollowTheLocaleAndSettersOverrideThem) {
  EnvironmentOverride environment;
  environment.set("LC_ALL", "en_US.UTF-8");
  environment.set("TZ", "Europe/Paris");
  // The constructor takes locale and zone from the environment when they are not passed, so the
  // variables must be set before this line.
  Calendar calendar(Calendar::Identifier::gregorian);
  EXPECT_EQ(calendar.locale().identifier(), "en_US");
  EXPECT_EQ(calendar.timeZone().identifier(), "Europe/Paris");
  EXPECT_EQ(calendar.firstWeekday(), 1);
  EXPECT_EQ(calendar.minimumDaysInFirstWeek(), 1);

  calendar.setLocale(Locale("de_DE"));
  // Changing the locale replaces both week rules: Monday is 2, and a first week needs four days.
  EXPECT_EQ(calendar.firstWeekday(), 2);
  EXPECT_EQ(calendar.minimumDaysInFirstWeek(), 4);
  calendar.setFirstWeekday(7);
  // 9 is outside 1 to 7 and is ignored, so the earlier 7 stays in force.
  calendar.setFirstWeekday(9);
  EXPECT_EQ(calendar.firstWeekday(), 7);

  Calendar other(Calendar::Identifier::gregorian);
  // The two differ in locale and first weekday here; once both are brought into line, the
  // calendars compare equal.
  EXPECT_NE(calendar, other);
  other.setLocale(Locale("de_DE"));
  other.setFirstWeekday(7);
  EXPECT_EQ(calendar, other);
}

TEST(CalendarTest, CurrentIsGregorianForTheCurrentLocaleAndZone) {
  EnvironmentOverride environment;
  environment.set("LC_ALL", "de_DE.UTF-8");
  environment.set("TZ", "Asia/Tokyo");
  auto calendar = Calendar::current();
  EXPECT_EQ(calendar.identifier(), Calendar::Identifier::gregorian);
  EXPECT_EQ(calendar.locale(), Locale("de_DE"));
  EXPECT_EQ(calendar.timeZone().identifier(), "Asia/Tokyo");
  EXPECT_EQ(calendar.firstWeekday(), 2);
}

}  // namespace
}  // namespace platform

namespace platform {
namespace TOVEL_UNITY_ID {

using testing::utc;

Calendar berlinCalendar() {
  // Locale and zone are passed in, so the arithmetic tests do not depend on the environment of the
  // machine.
  return Calendar(Calendar::Identifier::gregorian, Locale("de_DE"), TimeZone::fromIdentifier("Europe/Berlin").value());
}

TEST(CalendarArithmeticTest, ComponentsIntervalsAndStartOfDay) {
  auto calendar = berlinCalendar();
  const Date date = utc(2026, 3, 3, 23, 30);  // 4 March 00:30 in Berlin
  EXPECT_EQ(calendar.component(Calendar::Component::day, date), 4);
  EXPECT_EQ(calendar.component(Calendar::Component::month, date), 3);
  EXPECT_EQ(calendar.component(Calendar::Component::hour, date), 0);
  EXPECT_EQ(calendar.component(Calendar::Component::weekday, date), 4);  // Wednesday
  // Midnight of 4 March in Berlin is 23:00 UTC on the 3rd, so the UTC date of a day's start is the
  // day before.
  EXPECT_EQ(calendar.startOfDay(date), utc(2026, 3, 3, 23));
  EXPECT_EQ(calendar.dateInterval(Calendar::Component::day, date),
            (Calendar::DateInterval{utc(2026, 3, 3, 23), 86400}));
  // The week starts on Monday 2 March for German week rules, on Sunday 1 March with Sunday first.
  EXPECT_EQ(calendar.dateInterval(Calendar::Component::weekOfYear, date)->start, utc(2026, 3, 1, 23));
  // The setter takes effect on an existing calendar: the next week query starts one day earlier.
  calendar.setFirstWeekday(1);
  EXPECT_EQ(calendar.dateInterval(Calendar::Component::weekOfYear, date)->start, utc(2026, 2, 28, 23));
  // March holds the daylight-saving change: one hour short.
  EXPECT_EQ(calendar.dateInterval(Calendar::Component::month, date),
            (Calendar::DateInterval{utc(2026, 2, 28, 23), 31 * 86400.0 - 3600}));
  // The Berlin year 2026 begins while UTC still has one hour of 2025 left.
  EXPECT_EQ(calendar.dateInterval(Calendar::Component::year, date)->start, utc(2025, 12, 31, 23));
}

TEST(CalendarArithmeticTest, SameIntervalTestsAndAdding) {
  auto calendar = berlinCalendar();
  EXPECT_TRUE(calendar.isDate(utc(2026, 3, 3, 0), utc(2026, 3, 3, 22, 59), Calendar::Component::day));
  // 22:59 UTC is 23:59 in Berlin and still 3 March; one minute later the Berlin day changes,
  // although the UTC date does not.
  EXPECT_FALSE(calendar.isDate(utc(2026, 3, 3, 0), utc(2026, 3, 3, 23), Calendar::Component::day));
  // A week across the turn of the year is one interval (Monday 29 Dec 2025 to Sunday 4 Jan 2026).
  EXPECT_TRUE(calendar.isDate(utc(2025, 12, 31, 12), utc(2026, 1, 2, 12), Calendar::Component::weekOfYear));
  // The same two instants share a week but not a year, so a week test must not compare the year
  // first.
  EXPECT_FALSE(calendar.isDate(utc(2025, 12, 31, 12), utc(2026, 1, 2, 12), Calendar::Component::year));
  // Adding a day across the daylight-saving change keeps the wall-clock time.
  EXPECT_EQ(calendar.dateByAdding(Calendar::Component::day, 1, utc(2026, 3, 28, 11)), utc(2026, 3, 29, 10));
  EXPECT_EQ(calendar.dateByAdding(Calendar::Component::weekOfYear, -1, utc(2026, 3, 10, 11)), utc(2026, 3, 3, 11));
  // Wrapping stays in March: 31 March 13:00 (summer time) becomes 1 March 13:00 (winter time).
  EXPECT_EQ(calendar.dateByAdding(Calendar::Component::day, 1, utc(2026, 3, 31, 11), true), utc(2026, 3, 1, 12));
}

TEST(CalendarArithmeticTest, DifferencesTruncateTowardZero) {
  auto calendar = berlinCalendar();
  using C = Calendar::Component;
  EXPECT_EQ(calendar.difference(C::hour, utc(2026, 3, 3, 10), utc(2026, 3, 3, 11, 30)), 1);
  // Minus one and a half hours gives -1; rounding down would give -2.
  EXPECT_EQ(calendar.difference(C::hour, utc(2026, 3, 3, 11, 30), utc(2026, 3, 3, 10)), -1);
  // 47 hours have passed, one short of two days, so one whole day is counted.
  EXPECT_EQ(calendar.difference(C::day, utc(2026, 3, 3, 10), utc(2026, 3, 5, 9)), 1);
  // 28 to 29 March is one day although only 23 hours pass.
  EXPECT_EQ(calendar.difference(C::day, utc(2026, 3, 28, 11), utc(2026, 3, 29, 10)), 1);
}

TEST(CalendarArithmeticTest, SettingATimeInGapsAndRepeats) {
  auto calendar = berlinCalendar();
  using M = Calendar::MatchingPolicy;
  using R = Calendar::RepeatedTimePolicy;
  // The passed instant picks the Berlin day, and its own time of day is replaced.
  EXPECT_EQ(calendar.dateBySettingHour(12, 0, 0, utc(2026, 3, 3, 5), M::nextTime, R::first), utc(2026, 3, 3, 11));
  // 29 March 2026: 02:00 to 03:00 does not exist in Berlin.
  EXPECT_EQ(calendar.dateBySettingHour(2, 30, 0, utc(2026, 3, 29, 12), M::nextTime, R::first), utc(2026, 3, 29, 1));
  // Under the strict policy a missing time gives no result, so callers must be ready for an empty
  // optional.
  EXPECT_EQ(calendar.dateBySettingHour(2, 30, 0, utc(2026, 3, 29, 12), M::strict, R::first), std::nullopt);
  // 25 October 2026: 02:30 happens twice.
  EXPECT_EQ(calendar.dateBySettingHour(2, 30, 0, utc(2026, 10, 25, 12), M::nextTime, R::first), utc(2026, 10, 25, 0, 30));
  // The first 02:30 is in summer time, 00:30 UTC, and the last in winter time, 01:30 UTC, one hour
  // apart.
  EXPECT_EQ(calendar.dateBySettingHour(2, 30, 0, utc(2026, 10, 25, 12), M::nextTime, R::last), utc(2026, 10, 25, 1, 30));
}

TEST(CalendarArithmeticTest, TodayTomorrowYesterdayAndAutoupdating) {
  EnvironmentOverride environment;
  environment.set("TZ", "Asia/Tokyo");
  environment.set("LC_ALL", "en_US.UTF-8");
  auto calendar = Calendar::autoupdatingCurrent();
  setDateSource([] { return utc(2026, 3, 3, 14, 59); });  // 23:59 in Tokyo
  // 15:00 UTC is midnight in Tokyo, so 2 March 15:00 UTC is the first instant of today, and the
  // same time on 3 March is the first of tomorrow.
  EXPECT_TRUE(calendar.isDateInToday(utc(2026, 3, 2, 15)));
  EXPECT_TRUE(calendar.isDateInTomorrow(utc(2026, 3, 3, 15)));
  EXPECT_TRUE(calendar.isDateInYesterday(utc(2026, 3, 2, 14, 59)));
  EXPECT_EQ(calendar.firstWeekday(), 1);
  environment.set("TZ", "Europe/London");
  environment.set("LC_ALL", "en_GB.UTF-8");
  // The same calendar object now works in London, where it is 14:59 on 3 March and the tested
  // instant is 15:00 on the 2nd, hence yesterday.
  EXPECT_FALSE(calendar.isDateInToday(utc(2026, 3, 2, 15)));
  EXPECT_EQ(calendar.timeZone().identifier(), "Europe/London");
  EXPECT_EQ(calendar.firstWeekday(), 2);
  // The fixed instant is set through a free function and not bound to this calendar, so it is
  // taken out again at the end. A failed EXPECT does not leave the test, so this line is still
  // reached.
  setDateSource({});
}

}  // namespace
}  // namespace platform
