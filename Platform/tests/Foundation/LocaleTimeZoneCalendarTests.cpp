/*
 * Checks how locales, time zones and calendars are parsed, compared and derived from the process
 * environment. Tests that depend on the environment set it through EnvironmentOverride before
 * reading the current values, and its destructor restores the variables so that later tests are
 * unaffected. The remaining tests use fixed identifiers and instants.
 */
#include "Foundation/EnvironmentOverride.hpp"
#include "Platform/Foundation/Calendar.hpp"
#include "Platform/Foundation/Locale.hpp"
#include "Platform/Foundation/TimeZone.hpp"

namespace platform {
namespace {

using testing::EnvironmentOverride;

TEST(LocaleTest, CurrentComesFromTheEnvironment) {
  struct Case {
    std::optional<std::string> all, messages, lang;
    const char* identifier;
  };
  // LC_ALL wins over LC_MESSAGES, which wins over LANG, and an empty LC_ALL counts as unset. The
  // encoding and modifier are dropped, so fr_CA.UTF-8@euro gives fr_CA. Both C and no setting at
  // all give en_US_POSIX.
  const Case cases[] = {
      {std::nullopt, std::nullopt, "de_DE.UTF-8", "de_DE"},
      {std::nullopt, "fr_CA.UTF-8@euro", "de_DE.UTF-8", "fr_CA"},
      {"ja_JP", "fr_CA", "de_DE", "ja_JP"},
      {"", std::nullopt, "pt_BR", "pt_BR"},
      {std::nullopt, std::nullopt, "C.UTF-8", "en_US_POSIX"},
      {std::nullopt, std::nullopt, std::nullopt, "en_US_POSIX"},
  };
  for (const auto& c : cases) {
    // A new override for each case restores the variables before the next one starts. All three
    // are set each time, so values from the machine running the test cannot leak in.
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
  // Both separators parse, as de-CH shows above, but equality still tells the two spellings apart.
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
  // Components hold just what the identifier states; the defaults derived from the region, such as
  // USD, are not filled in.
  EXPECT_EQ(us.components(), plain);

  // Each keyword after -u- replaces a value that would otherwise come from the locale data. For
  // example, fw-mon gives weekday 2 because Sunday is 1, cu-eur is reported in upper case, and the
  // short zone code deber becomes Europe/Berlin.
  Locale stated("en-US-u-ca-japanese-fw-mon-hc-h23-ms-metric-co-phonebk-cu-eur-sd-usca-tz-deber");
  EXPECT_EQ(stated.calendarIdentifier(), "japanese");
  EXPECT_EQ(stated.firstWeekday(), 2);
  EXPECT_EQ(stated.hourCycle(), Locale::HourCycle::zeroToTwentyThree);
  EXPECT_EQ(stated.measurementSystem(), Locale::MeasurementSystem::metric);
  EXPECT_EQ(stated.collation(), "phonebk");
  EXPECT_EQ(stated.currencyCode(), "EUR");
  EXPECT_EQ(stated.subdivision(), "usca");
  auto components = stated.components();
  EXPECT_EQ(components.timeZone, "Europe/Berlin");
  EXPECT_EQ(components.calendar, "japanese");
  EXPECT_EQ(Locale(components).bcp47Identifier(), stated.bcp47Identifier());
  // Without a region there is no currency to derive.
  EXPECT_EQ(Locale("de").currencyCode(), std::nullopt);
  EXPECT_EQ(Locale("en_GB").measurementSystem(), Locale::MeasurementSystem::uk);
}

TEST(LocaleTest, AutoupdatingCurrentFollowsTheEnvironment) {
  // Created before the variables change, so the results below can only come from reading the
  // environment again on later calls.
  auto locale = Locale::autoupdatingCurrent();
  EnvironmentOverride environment;
  environment.set("LC_ALL", "de_CH.UTF-8");
  EXPECT_EQ(locale.identifier(), "de_CH");
  environment.set("LC_ALL", "fr_FR.UTF-8");
  EXPECT_EQ(locale.regionCode(), "FR");
  EXPECT_EQ(locale, Locale::autoupdatingCurrent());
  // Both name fr_FR at this point, yet a following locale is not equal to a fixed snapshot.
  EXPECT_NE(locale, Locale::current());
}

TEST(TimeZoneTest, IdentifiersAndOffsets) {
  struct Case {
    const char* identifier;
    std::optional<std::string> canonical;
  };
  // Fixed offsets are rewritten with a sign and four digits, so GMT+2 becomes GMT+0200. An offset
  // of 19 hours, an unknown name and an empty one give no zone.
  const Case cases[] = {
      {"Europe/Berlin", "Europe/Berlin"}, {"GMT", "GMT"},           {"UTC", "UTC"},
      {"GMT+2", "GMT+0200"},              {"GMT-0530", "GMT-0530"}, {"GMT+05:45", "GMT+0545"},
      {"GMT+19", std::nullopt},           {"Mars/Olympus", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto zone = TimeZone::fromIdentifier(c.identifier);
    // Presence must match first; the canonical text is then dereferenced only when a zone exists.
    ASSERT_EQ(zone.has_value(), c.canonical.has_value()) << c.identifier;
    if (zone) {
      EXPECT_EQ(zone->identifier(), *c.canonical);
    }
  }
  auto berlin = TimeZone::fromIdentifier("Europe/Berlin").value();
  Date winter = Date::fromTimeIntervalSince1970(1704067200);  // 2024-01-01
  Date summer = Date::fromTimeIntervalSince1970(1719792000);  // 2024-07-01
  // Berlin is one hour ahead in winter and two in summer, so the offset depends on the date
  // passed.
  EXPECT_EQ(berlin.secondsFromGMT(winter), 3600);
  EXPECT_EQ(berlin.secondsFromGMT(summer), 7200);
  // 5 h 30 min is 18000 + 1800 = 19800 seconds, negative west of Greenwich.
  EXPECT_EQ(TimeZone::fromIdentifier("GMT-0530")->secondsFromGMT(winter), -19800);
  EXPECT_EQ(TimeZone::fromSecondsFromGMT(3600)->identifier(), "GMT+0100");
  EXPECT_EQ(TimeZone::fromSecondsFromGMT(0), TimeZone::gmt());
  EXPECT_EQ(TimeZone::fromSecondsFromGMT(19 * 3600), std::nullopt);
}

TEST(TimeZoneTest, CurrentFollowsTZ) {
  EnvironmentOverride environment;
  environment.set("TZ", "Asia/Tokyo");
  EXPECT_EQ(TimeZone::current().identifier(), "Asia/Tokyo");
  // The leading colon that POSIX allows in TZ is not part of the zone name.
  environment.set("TZ", ":America/New_York");
  EXPECT_EQ(TimeZone::current().identifier(), "America/New_York");
}

TEST(CalendarTest, IdentifierNamesRoundTrip) {
  // Walks the enum by number, so it relies on contiguous values from 0 and on islamicUmmAlQura
  // being last; an identifier added after that would not be covered.
  for (int i = 0; i <= static_cast<int>(Calendar::Identifier::islamicUmmAlQura); ++i) {
    auto identifier = static_cast<Calendar::Identifier>(i);
    EXPECT_EQ(Calendar::identifierFromName(Calendar::identifierName(identifier)), identifier);
  }
  EXPECT_EQ(Calendar::identifierName(Calendar::Identifier::republicOfChina), "roc");
  EXPECT_EQ(Calendar::identifierFromName("martian"), std::nullopt);
}

TEST(CalendarTest, WeekRulesFollowTheLocaleAndSettersOverrideThem) {
  EnvironmentOverride environment;
  // Must precede the constructor, from which the calendar takes its locale and zone.
  environment.set("LC_ALL", "en_US.UTF-8");
  environment.set("TZ", "Europe/Paris");
  Calendar calendar(Calendar::Identifier::gregorian);
  EXPECT_EQ(calendar.locale().identifier(), "en_US");
  EXPECT_EQ(calendar.timeZone().identifier(), "Europe/Paris");
  EXPECT_EQ(calendar.firstWeekday(), 1);
  EXPECT_EQ(calendar.minimumDaysInFirstWeek(), 1);

  // Week rules that were not set explicitly change with the locale: from 1 and 1 for en_US to 2
  // and 4 for de_DE.
  calendar.setLocale(Locale("de_DE"));
  EXPECT_EQ(calendar.firstWeekday(), 2);
  EXPECT_EQ(calendar.minimumDaysInFirstWeek(), 4);
  calendar.setFirstWeekday(7);
  // 9 is outside the weekdays 1 to 7, so it is ignored and the 7 stays.
  calendar.setFirstWeekday(9);
  EXPECT_EQ(calendar.firstWeekday(), 7);

  // Starts with the en_US rules, and becomes equal once given the same locale and first weekday.
  Calendar other(Calendar::Identifier::gregorian);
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
