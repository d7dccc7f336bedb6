/*
 * Checks how preferred languages are derived from the locale variables and the AppleLanguages user
 * default, and how an app's localizations are matched against them. The first test feeds
 * combinations of variables and the second is a plain table of matches. The last layers user
 * defaults over the environment, using a temporary settings folder and resetting the shared
 * defaults before and after.
 */
#include "Platform/Foundation/PreferredLanguages.hpp"

#include <stdlib.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "FilesTestSupport.hpp"
#include "Platform/CoreFoundation/CFCollections.hpp"
#include "Platform/Foundation/UserDefaults.hpp"

namespace TOVEL_UNITY_ID {

using platform::CFArray;
using platform::CFDictionary;
using platform::CFString;
using platform::preferredLanguages;
using platform::preferredLocalizations;
using platform::UserDefaults;
using platform::userPreferredLanguages;
using platform::testing::ScopedEnvironment;
using Strings = std::vector<std::string>;

TEST(PreferredLanguages, ComeFromTheLocaleVariablesInGettextOrder) {
  struct Case {
    const char *language, *lcAll, *lcMessages, *lang;
    Strings expected;
  };
  // LC_ALL beats LC_MESSAGES, which beats LANG, and a LANGUAGE list replaces the result unless the
  // locale is C. Encodings and @euro are dropped, while @latin turns into the script: sr_RS@latin
  // gives sr-Latn-RS.
  const Case cases[] = {
      {nullptr, nullptr, nullptr, "de_DE.UTF-8", {"de-DE"}},
      {nullptr, nullptr, "fr_CA.UTF-8", "de_DE.UTF-8", {"fr-CA"}},
      {nullptr, "pt_BR", "fr_CA", "de_DE", {"pt-BR"}},
      {"sv:nb_NO:de_DE", nullptr, nullptr, "de_DE.UTF-8@euro", {"sv", "nb-NO", "de-DE"}},
      {"sv:nb", nullptr, nullptr, "C.UTF-8", {"en"}},  // LANGUAGE is ignored under the C locale
      {nullptr, "", nullptr, "sr_RS@latin", {"sr-Latn-RS"}},  // empty variables do not count
      {nullptr, nullptr, nullptr, "POSIX", {"en"}},
      {nullptr, nullptr, nullptr, nullptr, {"en"}},
  };
  for (const auto& c : cases) {
    ScopedEnvironment environment;
    const std::pair<const char*, const char*> variables[] = {
        {"LANGUAGE", c.language}, {"LC_ALL", c.lcAll}, {"LC_MESSAGES", c.lcMessages}, {"LANG", c.lang}};
    for (const auto& [name, value] : variables) {
      // Variables without a value must be removed, or the settings of the machine running the test
      // would leak into the case.
      if (value) environment.set(name, value); else environment.unset(name);
    }
    EXPECT_EQ(preferredLanguages(), c.expected) << (c.lang ? c.lang : "(no LANG)");
  }
}

TEST(PreferredLanguages, LocalizationsAreChosenPerPreferenceInOrder) {
  struct Case {
    Strings localizations, preferences;
    std::optional<std::string> fallback;
    Strings expected;
  };
  // An exact match wins over a shorter one even when _ and - differ, and zh-Hant-TW settles on
  // zh-Hant rather than zh. The fallback counts only when no preference matches; if it is not
  // listed either, the first localization is taken, and an empty list stays empty.
  const Case cases[] = {
      {{"en", "de", "fr"}, {"fr-FR", "de"}, {}, {"fr", "de"}},
      {{"en_GB", "en", "de"}, {"en-GB"}, {}, {"en_GB"}},
      {{"en_GB", "en_US"}, {"en"}, {}, {"en_GB"}},  // same language, first listed
      {{"zh-Hans", "zh-Hant", "zh"}, {"zh-Hant-TW"}, {}, {"zh-Hant"}},
      {{"de", "fr"}, {"de-AT", "de-CH", "it"}, {}, {"de"}},  // each localization once
      {{"de", "fr"}, {"ja"}, "fr", {"fr"}},
      {{"de", "fr"}, {"ja"}, "en", {"de"}},
      {{}, {"de"}, "en", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(preferredLocalizations(c.localizations, c.preferences, c.fallback), c.expected)
        << ::testing::PrintToString(c.preferences);
  }
}

TEST(PreferredLanguages, UserPreferredLanguagesComeFromTheUserDefaultThenTheEnvironment) {
  ScopedEnvironment environment;
  // mkdtemp writes the chosen name over the Xs, so this must be a writable array and not a pointer
  // to a literal.
  char folder[] = "/tmp/locale-defaults-XXXXXX";
  ASSERT_TRUE(::mkdtemp(folder));
  environment.set("XDG_CONFIG_HOME", folder);
  environment.set("LC_ALL", "pt_BR.UTF-8");
  environment.set("LANGUAGE", std::nullopt);
  // Done after the folder is set, so that the shared defaults used from here on are created anew.
  UserDefaults::resetStandardUserDefaults();
  EXPECT_EQ(userPreferredLanguages(), std::vector<std::string>{"pt-BR"});

  auto defaults = UserDefaults::standard();
  defaults->setPersistentDomain(
      CFDictionary::create({{"AppleLanguages", CFArray::create({CFString::create("fr-CA"), CFString::create("en")})}}),
      UserDefaults::globalDomain);
  EXPECT_EQ(userPreferredLanguages(), (std::vector<std::string>{"fr-CA", "en"}));
  defaults->setObject(CFArray::create({CFString::create("de-CH")}), "AppleLanguages");  // the app's own value first
  EXPECT_EQ(userPreferredLanguages(), std::vector<std::string>{"de-CH"});
  // The result is pt-BR, not the fr-CA and en still set in the global domain: the empty list hides
  // those, and the environment decides.
  defaults->setObject(CFArray::create(), "AppleLanguages");  // an empty list counts as none
  EXPECT_EQ(userPreferredLanguages(), std::vector<std::string>{"pt-BR"});

  // Lets go of the defaults before their folder is deleted, so later tests do not pick up an
  // object tied to it.
  defaults.reset();
  UserDefaults::resetStandardUserDefaults();
  std::filesystem::remove_all(folder);
}

}  // namespace
