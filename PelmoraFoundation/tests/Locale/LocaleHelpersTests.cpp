/*
 * Checks how locale settings become text: a full BCP 47 identifier, a short language-region label,
 * the parts of the preferred language, and unit symbols. Several tests walk a table and pass the
 * locale or language list straight in. The tests that depend on process-wide settings, such as the
 * time zone, the environment or the user defaults, first create scoped helper objects and hold
 * them for the whole test body.
 */
#include "PelmoraFoundation/Locale/LocaleHelpers.hpp"
#include "Platform/CoreFoundation/CFCollections.hpp"
#include "TestSupport.hpp"

namespace pelmora {
namespace TOVEL_UNITY_ID {

TEST(LocaleHelpersTest, RuntimeIdentifierStatesEverySetting) {
  // The time zone set here supplies tz-usnyc in the rows whose identifier names no zone. The en-GB
  // row carries its own tz-gblon and keeps it.
  testing::ScopedUserSettings settings("America/New_York", "en_US.UTF-8");
  struct Case {
    const char* identifier;
    const char* expected;
  };
  // Keywords in the identifier win over regional defaults: the en-GB row keeps h12 and eur, while
  // fw-mon and ms-uksystem are filled in. "fr" has no region, so its result has no cu part at all.
  const Case cases[] = {
      {"en_US", "en-US-u-ca-gregory-co-standard-cu-usd-fw-sun-hc-h12-ms-ussystem-tz-usnyc"},
      {"de_DE", "de-DE-u-ca-gregory-co-standard-cu-eur-fw-mon-hc-h23-ms-metric-tz-usnyc"},
      {"ja_JP@calendar=japanese", "ja-JP-u-ca-japanese-co-standard-cu-jpy-fw-sun-hc-h23-ms-metric-tz-usnyc"},
      {"en-GB-u-hc-h12-tz-gblon-cu-eur", "en-GB-u-ca-gregory-co-standard-cu-eur-fw-mon-hc-h12-ms-uksystem-tz-gblon"},
      {"fr", "fr-u-ca-gregory-co-standard-fw-mon-hc-h23-ms-metric-tz-usnyc"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bcp47IdentifierForRuntime(platform::Locale(c.identifier)), c.expected) << c.identifier;
  }
}

TEST(LocaleHelpersTest, RuntimeIdentifierTakesTheSystemTimeZone) {
  testing::ScopedUserSettings settings("Asia/Tokyo", "de_CH.UTF-8");
  EXPECT_EQ(bcp47IdentifierForRuntime(platform::Locale::autoupdatingCurrent()),
            "de-CH-u-ca-gregory-co-standard-cu-chf-fw-mon-hc-h23-ms-metric-tz-jptyo");
}

TEST(LocaleHelpersTest, LanguageRegionText) {
  EXPECT_EQ(string(platform::Locale("de_CH")), "de-CH");
  // A missing part is replaced by a placeholder instead of being dropped, so even an empty
  // identifier gives two halves joined by a hyphen.
  EXPECT_EQ(string(platform::Locale("en")), "en-Unknown Region");
  EXPECT_EQ(string(platform::Locale("")), "Unknown Language-Unknown Region");
  EXPECT_EQ(Locale::posix().identifier(), "en_US_POSIX");
}

TEST(LocaleHelpersTest, PreferredLanguageParts) {
  using List = std::vector<std::string>;
  struct Case {
    List languages;
    std::optional<std::string> identifier, language, region;
  };
  // The first entry of the list decides. The region is all that follows the first hyphen, script
  // included, so "zh-Hans-CN" gives "Hans-CN". Without a hyphen the whole text serves as the
  // region too, as "de" shows, and an empty list gives no value for any part.
  const Case cases[] = {
      {{"en-US", "fr-FR"}, "en_US", "en", "US"},
      {{"de"}, "de", "de", "de"},
      {{"zh-Hans-CN"}, "zh_Hans-CN", "zh", "Hans-CN"},
      {{}, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Locale::preferredIdentifier(c.languages), c.identifier);
    EXPECT_EQ(Locale::preferredLanguageCode(c.languages), c.language);
    EXPECT_EQ(Locale::preferredRegionCode(c.languages), c.region);
  }
}

TEST(LocaleHelpersTest, PreferredLanguageComesFromTheUserDefaultOrTheEnvironment) {
  testing::ScopedPreferences preferences;
  testing::ScopedEnvironment environment;
  environment.set("LC_ALL", "pt_BR.UTF-8");
  // LANGUAGE wins over LC_ALL, and the first entry of its colon-separated list is used.
  environment.set("LANGUAGE", "fr_CA:pt_BR");
  EXPECT_EQ(Locale::preferredIdentifier(), "fr_CA");
  EXPECT_EQ(Locale::preferredLanguageCode(), "fr");
  EXPECT_EQ(Locale::preferredRegionCode(), "CA");

  // The environment is still set at this point, so the new results show that AppleLanguages in the
  // global domain takes precedence over it.
  platform::UserDefaults::standard()->setPersistentDomain(
      platform::CFDictionary::create(
          {{"AppleLanguages", platform::CFArray::create({platform::CFString::create("zh-Hans-CN")})}}),
      platform::UserDefaults::globalDomain);
  EXPECT_EQ(Locale::preferredIdentifier(), "zh_Hans-CN");
  EXPECT_EQ(Locale::preferredRegionCode(), "Hans-CN");
}

TEST(LocaleHelpersTest, PreferredUnitSymbols) {
  struct Case {
    const char* identifier;
    const char* mass;
    const char* temperature;
    const char* length;
  };
  // The measure keyword overrides the region: en_US with metric gives the same symbols as de_DE.
  const Case cases[] = {
      {"en_US", "lb", "°F", "ft"},
      {"de_DE", "kg", "°C", "m"},
      {"en_US@measure=metric", "kg", "°C", "m"},
  };
  for (const auto& c : cases) {
    platform::Locale locale(c.identifier);
    EXPECT_EQ(unitMassSymbol(locale), c.mass) << c.identifier;
    EXPECT_EQ(unitTemperatureSymbol(locale), c.temperature) << c.identifier;
    EXPECT_EQ(unitLengthSymbol(locale), c.length) << c.identifier;
  }
}

}  // namespace
}  // namespace pelmora
