/*
 * Checks how names, versions and launch facts are read from bundles that the tests write to disk.
 * Each fixture test starts with a temporary folder and a reset of the shared user defaults, may
 * set the preferred languages, builds bundles with makeBundle and compares what the functions
 * return with expected values. The languages live in process-wide state, so the fixture clears the
 * global defaults domain when a test ends. The last test needs none of this and checks a plain
 * string function.
 */
#include "PelmoraFoundation/Bundle/BundleIdentity.hpp"

#include <gtest/gtest.h>

#include "Bundle/BundleExtensions.hpp"
#include "Platform/CoreFoundation/CoreFoundation.hpp"
#include "Platform/Foundation/FileManager.hpp"
#include "Platform/Foundation/UserDefaults.hpp"
#include "Platform/PropertyList/PropertyListSerialization.hpp"
#include "TestSupport.hpp"

namespace pelmora {
namespace TOVEL_UNITY_ID {

using platform::CFDictionary;
using platform::CFDictionaryRef;
using platform::CFString;
using platform::CFTypeRef;

CFTypeRef str(const char* text) { return CFString::create(text); }

/// Bundles made in a temporary folder; the user's languages come from the
/// global defaults domain of a temporary preferences folder.
class BundleIdentityTest : public ::testing::Test {
 protected:
  BundleIdentityTest() {
    // The environment has to change before the reset, so that defaults loaded afterwards come from
    // the temporary folder. LC_ALL and LANGUAGE are fixed so that the machine's own locale can't
    // choose the languages.
    environment.set("XDG_CONFIG_HOME", (folder / "config").string());
    environment.set("LC_ALL", "C");
    environment.unset("LANGUAGE");
    platform::UserDefaults::resetStandardUserDefaults();
  }
  ~BundleIdentityTest() override {
    // Runs before the members are destroyed, so the folder and the environment are still in place
    // while the global domain is cleared.
    platform::UserDefaults::standard()->setPersistentDomain(nullptr, platform::UserDefaults::globalDomain);
    platform::UserDefaults::resetStandardUserDefaults();
  }

  void setLanguages(std::initializer_list<const char*> languages) {
    auto list = platform::CFArray::create();
    for (const char* language : languages) list->append(str(language));
    // Replaces the whole global domain, so a second call in the same test leaves nothing of the
    // first list.
    platform::UserDefaults::standard()->setPersistentDomain(CFDictionary::create({{"AppleLanguages", list}}),
                                                            platform::UserDefaults::globalDomain);
  }

  std::shared_ptr<platform::Bundle> makeBundle(const std::string& relativePath, const CFDictionaryRef& info,
                                               const CFDictionaryRef& table = nullptr) {
    auto root = folder.path() / relativePath;
    platform::FileManager::createDirectory(root / "Contents/Resources", true);
    // A null `info` or `table` leaves its file out, which is how the tests pose a bundle without
    // one. Both are written before the bundle is opened.
    if (info) platform::PropertyListSerialization::writeFile(info, root / "Contents/Info.plist",
                                                             platform::PropertyListFormat::xml);
    if (table) platform::PropertyListSerialization::writeFile(table, root / "Contents/Resources/InfoPlist.loctable",
                                                              platform::PropertyListFormat::binary);
    return platform::Bundle::withPath(root);
  }

  testing::TemporaryDirectory folder;
  testing::ScopedEnvironment environment;
};

TEST_F(BundleIdentityTest, NamesFallBackFromTheTableToTheInfoDictionaryToTheFileName) {
  setLanguages({"de", "en"});
  struct Case {
    std::string name;
    CFDictionaryRef info;
    CFDictionaryRef table;
    // Comes from the info dictionary alone; an empty string there counts as none.
    std::optional<std::string> displayName;
    std::string bundleName;
    // A display name in a later language comes before a plain bundle name in an earlier one, so
    // "Shown" from "en" beats "Basis" from "de".
    std::string localized;
    // Accepts "en" and regional forms such as "en_AU", but not "en-GB", where the info
    // dictionary's "Base" is expected instead.
    std::optional<std::string> english;
    // Falls to the file name when there is no usable table, even if the info dictionary has a
    // name: the first row expects "Foo Bar", not "Plain".
    std::string preferred;
  };
  // In the third row the empty "de" entry counts as a found name, not a missing one, so the search
  // stops there with an empty string. In the last row a number in place of text makes the whole
  // table count for nothing.
  const std::vector<Case> cases = {
      {"empty display name, no table", CFDictionary::create({{"CFBundleDisplayName", str("")}, {"CFBundleName", str("Plain")}}),
       nullptr, std::nullopt, "Plain", "Plain", "Plain", "Foo Bar"},
      {"no info dictionary", nullptr, nullptr, std::nullopt, "Foo Bar", "Foo Bar", std::nullopt, "Foo Bar"},
      {"empty preferred entry ends the search",
       CFDictionary::create({{"CFBundleDisplayName", str("Info")}}),
       CFDictionary::create({{"de", CFDictionary::create({{"CFBundleDisplayName", str("")}, {"CFBundleName", str("")}})},
                             {"fr", CFDictionary::create({{"CFBundleName", str("Nom")}})}}),
       "Info", "Foo Bar", "", "Info", ""},
      {"a later display name beats an earlier bundle name",
       CFDictionary::create({{"CFBundleName", str("Base")}}),
       CFDictionary::create({{"de", CFDictionary::create({{"CFBundleName", str("Basis")}})},
                             {"en", CFDictionary::create({{"CFBundleDisplayName", str("Shown")}})}}),
       std::nullopt, "Base", "Shown", "Shown", "Shown"},
      {"English only with a hyphen is no English entry",
       CFDictionary::create({{"CFBundleName", str("Base")}}),
       CFDictionary::create({{"en-GB", CFDictionary::create({{"CFBundleDisplayName", str("Colour")}})}}),
       std::nullopt, "Base", "Colour", "Base", "Colour"},
      {"regional English after the fixed candidates",
       CFDictionary::create({{"CFBundleName", str("Base")}}),
       CFDictionary::create({{"en_AU", CFDictionary::create({{"CFBundleDisplayName", str("Arvo")}})},
                             {"en", CFDictionary::create({{"CFBundleName", str("Plain English")}})}}),
       std::nullopt, "Base", "Plain English", "Arvo", "Plain English"},
      {"a name that is no text fails the table",
       CFDictionary::create({{"CFBundleName", str("Base")}}),
       CFDictionary::create({{"de", CFDictionary::create({{"CFBundleDisplayName", platform::CFNumber::create(1)}})}}),
       std::nullopt, "Base", "Base", "Base", "Foo Bar"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    auto bundle = makeBundle("case" + std::to_string(i) + "/Foo Bar.app", c.info, c.table);
    ASSERT_TRUE(bundle);
    EXPECT_EQ(displayName(*bundle), c.displayName);
    EXPECT_EQ(bundleName(*bundle), c.bundleName);
    EXPECT_EQ(canonicalName(*bundle), "Foo Bar");
    EXPECT_EQ(localizedInfoPlistName(*bundle), c.localized);
    EXPECT_EQ(enInfoPlistName(*bundle), c.english);
    EXPECT_EQ(preferredDisplayName(*bundle), c.preferred);
  }
}

TEST_F(BundleIdentityTest, WithoutAGlobalLanguageListTheEnvironmentChooses) {
  // No language list is set yet, so the locale decides. Setting one later must change the answer
  // for the same bundle object, so the choice can't be cached with it.
  environment.set("LC_ALL", "fr_FR.UTF-8");
  auto table = CFDictionary::create({{"de", CFDictionary::create({{"CFBundleDisplayName", str("Deutsch")}})},
                                     {"fr", CFDictionary::create({{"CFBundleDisplayName", str("Français")}})}});
  auto bundle = makeBundle("Tool.app", CFDictionary::create({{"CFBundleName", str("Tool")}}), table);
  EXPECT_EQ(localizedInfoPlistName(*bundle), "Français");
  setLanguages({"de"});
  EXPECT_EQ(localizedInfoPlistName(*bundle), "Deutsch");
}

TEST_F(BundleIdentityTest, CreatorStudioBundlesShowTheirFirstAlternateName) {
  // The first entry is expected back without its extension.
  auto alternates = platform::CFArray::create({str("Studio Pro.app"), str("Other")});
  auto bundle = makeBundle("Creator Studio X.app",
                           CFDictionary::create({{"CFBundleName", str("X")}, {"CFBundleAlternateNames", alternates}}));
  EXPECT_EQ(preferredDisplayName(*bundle), "Studio Pro");
  // One entry that isn't text rules out the whole list, so not even "A" is used and the file name
  // stands in.
  auto mixed = makeBundle("other/Creator Studio Y.app",
                          CFDictionary::create({{"CFBundleAlternateNames", platform::CFArray::create({str("A"), platform::CFNumber::create(2)})}}));
  EXPECT_EQ(preferredDisplayName(*mixed), "Creator Studio Y");
}

TEST_F(BundleIdentityTest, VersionsAndLaunchFacts) {
  // versionString hands the empty version back as it is, while version gives nothing for it.
  auto info = CFDictionary::create({{"CFBundleShortVersionString", str("")},
                                    {"CFBundleVersion", str("1234")},
                                    {"DTSDKName", str("macosx26.0")}});
  info->set("EXAppExtensionAttributes",
            CFDictionary::create({{"SettingsExtensionAttributes",
                                   CFDictionary::create({{"allowsXAppleSystemPreferencesURLScheme", platform::kCFBooleanTrue()}})}}));
  auto bundle = makeBundle("AppTranslocation/x/Foo.app", info);
  EXPECT_EQ(versionString(*bundle), "");
  EXPECT_EQ(version(*bundle), std::nullopt);
  EXPECT_EQ(buildNumberString(*bundle), "1234");
  ASSERT_TRUE(buildNumber(*bundle));
  EXPECT_EQ(buildNumber(*bundle)->value(), 1234);
  EXPECT_EQ(sdkName(*bundle), "macosx26.0");
  EXPECT_TRUE(isRunningTranslocated(*bundle));
  EXPECT_TRUE(allowsXAppleSystemPreferencesURLScheme(*bundle));
  EXPECT_FALSE(isRunningOnReadOnlyVolume(*bundle));

  // Only a whole path component named AppTranslocation counts, so the extra X must not match. The
  // text "no" stands where a dictionary is expected and has to read as not allowed.
  auto plain = makeBundle("AppTranslocationX/Foo.app",
                          CFDictionary::create({{"CFBundleShortVersionString", str("2.3.4")},
                                                {"EXAppExtensionAttributes", CFDictionary::create({{"SettingsExtensionAttributes", str("no")}})}}));
  EXPECT_FALSE(isRunningTranslocated(*plain));
  EXPECT_FALSE(allowsXAppleSystemPreferencesURLScheme(*plain));
  ASSERT_TRUE(version(*plain));
  EXPECT_EQ(version(*plain)->minor(), 3);
  EXPECT_EQ(sanitizedPath(*plain), (folder.path() / "AppTranslocationX/Foo.app").string());
  EXPECT_EQ(sanitizedPath(*platform::Bundle::withPath("/")), "/");
}

TEST(BundleExtensionsTest, RemovesTheBundleExtensionsInTurn) {
  // The results fit an order in which ".app" is tried before ".appex", each once: "Foo.appex.app"
  // loses both, "Foo.app.appex" only the outer one. Case matters, and "app" without a dot stays.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Foo.app", "Foo"},         {"Foo.appex", "Foo"},       {"Foo.app.appex", "Foo.app"},
      {"Foo.APP", "Foo.APP"},     {"app", "app"},             {"Tool.prefPane", "Tool"},
      {"Foo.appex.app", "Foo"},   {"Ünï.app", "Ünï"},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(bundle_identity::removingBundleExtensions(name), expected) << name;
}

}  // namespace
}  // namespace pelmora
