/*
 * Tests how TovelAppPaths decides which kind of app is running, and the names it derives from the
 * bundle identifier and the build flavor. The table tests pass identifiers straight in, while the
 * others install a temporary main bundle and change its "tovel-runtime" entry on disk between
 * calls. That entry separates a template host from a bundled store app. The flavor tests change a
 * process-wide value, which ScopedFlavor puts back so that later tests do not see it.
 */
#include <gtest/gtest.h>

#include "AppModelFixtures.hpp"
#include "PelmoraBase/Build/BuildFlavor.hpp"
#include "TovelRuntimeCore/AppModel/TovelAppPaths.hpp"
#include "TovelTesting/FileTesting.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

using platform::testing::ScopedEnvironment;
using platform::testing::TemporaryDirectory;
using tovel::testing::ScopedMainBundle;
using tovel::testing::writeFile;

class ScopedFlavor {
 public:
  // The old value is saved in the initializer, before the body overwrites it; nested scopes
  // therefore unwind to the value each one found.
  explicit ScopedFlavor(std::optional<pelmora::BuildFlavor> flavor) : saved_(pelmora::BuildFlavor::unsafeCurrent) {
    pelmora::BuildFlavor::unsafeCurrent = flavor;
  }
  ~ScopedFlavor() { pelmora::BuildFlavor::unsafeCurrent = saved_; }

 private:
  std::optional<pelmora::BuildFlavor> saved_;
};

TEST(TovelAppKind, IdentifierRulesWithoutResourceEntry) {
  // A resources folder that does not exist: any identifier that reaches the
  // resource test becomes a template host.
  const std::optional<std::filesystem::path> noResources = std::filesystem::path("/nonexistent/Resources");
  // The flag tells an identifier recognised as the main app from one that merely ended up as the
  // main app because nothing else matched.
  struct Case {
    std::optional<std::string> id;
    TovelAppKind kind;
    bool explicitMainApp;
  };
  // The rules differ in how they end: "app.tovel.macos.main" needs the end or a dot after it, so
  // "mainx" is a template host, while "com.pelmora.tovel.macos" is a plain prefix that also takes
  // "macosx". Matching is case-sensitive, so "App.Tovel.macos.main" is no explicit main app.
  // Unknown, empty and absent identifiers fall back to the main app with the flag unset.
  const Case cases[] = {
      {"app.tovel.macos.main", TovelAppKind::mainApp, true},
      {"app.tovel.macos.main.agent", TovelAppKind::mainApp, true},
      {"com.pelmora.tovel.macos.beta", TovelAppKind::mainApp, true},
      {"com.pelmora.tovel.macosx", TovelAppKind::mainApp, true},
      {"com.pelmora.pelvo.macos", TovelAppKind::mainApp, true},
      {"app.tovel.macos.template", TovelAppKind::templateHost, false},
      {"app.tovel.macos.template.x", TovelAppKind::templateHost, false},
      {"x.my-tovel-template-app", TovelAppKind::templateHost, false},
      {"x.pelvo-template", TovelAppKind::templateHost, false},
      {"app.tovel.macos.templates", TovelAppKind::templateHost, false},
      {"app.tovel.macos.notes", TovelAppKind::templateHost, false},
      {"com.pelmora.tovel.notes", TovelAppKind::templateHost, false},
      {"com.pelmora.pelvo.notes", TovelAppKind::templateHost, false},
      {"app.tovel.macos.mainx", TovelAppKind::templateHost, false},
      {"a.b.notes", TovelAppKind::mainApp, false},
      {"App.Tovel.macos.main", TovelAppKind::mainApp, false},
      {"x.Tovel-Template", TovelAppKind::mainApp, false},
      {"", TovelAppKind::mainApp, false},
      {std::nullopt, TovelAppKind::mainApp, false},
  };
  for (const auto& c : cases) {
    const auto detection = TovelAppPaths::detectKind(c.id, noResources);
    EXPECT_EQ(detection.kind, c.kind) << c.id.value_or("<none>");
    EXPECT_EQ(detection.isExplicitMainApp, c.explicitMainApp) << c.id.value_or("<none>");
  }
  // No resources path at all gives the same answer as a folder without the entry.
  EXPECT_EQ(TovelAppPaths::detectKind(std::string("app.tovel.macos.notes"), std::nullopt).kind,
            TovelAppKind::templateHost);
}

TEST(TovelAppKind, ResourceEntryDecidesBetweenTemplateHostAndStoreApp) {
  TemporaryDirectory dir;
  // The identifier names a template on purpose: the cases below show that the entry can still turn
  // it into a store app.
  ScopedMainBundle bundle(dir.path(), "app.tovel.macos.template");
  const auto entry = bundle.resources() / "tovel-runtime";
  EXPECT_EQ(TovelAppPaths::kind(), TovelAppKind::templateHost);

  // A link into a complete runtime is still a template host.
  std::filesystem::create_directories(dir / "project" / "runtime");
  writeFile(dir / "project" / "runtime" / "package.json", "{}");
  std::filesystem::create_directory_symlink(dir / "project" / "runtime", entry);
  EXPECT_EQ(TovelAppPaths::kind(), TovelAppKind::templateHost);
  // Removes the link and not its target, which frees the name for the next case.
  std::filesystem::remove(entry);

  // A dangling link counts as nothing.
  std::filesystem::create_directory_symlink(dir / "missing", entry);
  EXPECT_EQ(TovelAppPaths::kind(), TovelAppKind::templateHost);
  std::filesystem::remove(entry);

  // A real folder, even an empty one, makes a store app. Comparing the whole detection also checks
  // that the main-app flag stays unset.
  std::filesystem::create_directory(entry);
  EXPECT_EQ(TovelAppPaths::detectKind(), (TovelAppKindDetection{TovelAppKind::bundledStoreApp, false}));
  std::filesystem::remove(entry);

  // The entry need not be a folder: whatever exists there without being a link counts, and its
  // contents do not matter.
  writeFile(entry, "plain file");
  EXPECT_EQ(TovelAppPaths::kind(), TovelAppKind::bundledStoreApp);

  // Nothing is cached: the entry's removal is seen on the next read.
  std::filesystem::remove(entry);
  EXPECT_EQ(TovelAppPaths::kind(), TovelAppKind::templateHost);
}

TEST(TovelAppKind, MainBundleWithoutIdentifierIsFallbackMainApp) {
  TemporaryDirectory dir;
  ScopedMainBundle bundle(dir.path(), std::nullopt);
  // This folder would make an identified app a store app, but without an identifier it has no
  // effect.
  std::filesystem::create_directory(bundle.resources() / "tovel-runtime");
  EXPECT_EQ(TovelAppPaths::detectKind(), (TovelAppKindDetection{TovelAppKind::mainApp, false}));
  EXPECT_EQ(TovelAppPaths::fallbackAppIdentifier(), "unknown");
}

TEST(TovelAppKind, FallbackAppIdentifier) {
  struct Case {
    std::optional<std::string> id;
    std::string expected;
  };
  // With four or more dot-separated pieces the fourth is taken, so "a.b.c.d.e" gives "d"; with
  // fewer the identifier comes back whole. Empty pieces count, so "a..c.d" still gives "d" and
  // "a.b.c." gives an empty string. Only an absent identifier becomes "unknown".
  const Case cases[] = {{"app.tovel.macos.notes", "notes"}, {"a.b.c.d.e", "d"}, {"a.b.notes", "a.b.notes"},
                        {"a.b.c.", ""},   {"a..c.d", "d"},     {"", ""},
                        {std::nullopt, "unknown"}};
  for (const auto& c : cases) {
    EXPECT_EQ(TovelAppPaths::fallbackAppIdentifier(c.id), c.expected) << c.id.value_or("<none>");
  }
  TemporaryDirectory dir;
  ScopedMainBundle bundle(dir.path(), "app.tovel.macos.notes");
  EXPECT_EQ(TovelAppPaths::fallbackAppIdentifier(), "notes");
}

TEST(TovelAppKind, FlavorDisplayNameAndStoreAppFolders) {
  const std::pair<pelmora::BuildFlavor, std::string> names[] = {
      {pelmora::BuildFlavor::development, "Tovel (Development)"},
      {pelmora::BuildFlavor::internal, "Tovel (Internal)"},
      {pelmora::BuildFlavor::staging, "Tovel (Internal)"},
      {pelmora::BuildFlavor::production, "Tovel"}};
  for (const auto& [flavor, name] : names) {
    // Ends with each iteration, so the next flavor starts from the original value.
    ScopedFlavor scoped(flavor);
    EXPECT_EQ(TovelAppPaths::flavorDisplayName(), name);
  }
  TemporaryDirectory home;
  ScopedEnvironment environment;
  environment.set("HOME", home.path().string());
  ScopedFlavor scoped(pelmora::BuildFlavor::production);
  const auto folders = TovelAppPaths::bundledAppsDirectories();
  ASSERT_EQ(folders.size(), 2u);
  EXPECT_EQ(folders[0], std::filesystem::path("/Applications/Tovel"));
  EXPECT_EQ(folders[1], home / "Applications" / "Tovel");
  // Asking for the folders must only compute their paths and not create them.
  EXPECT_FALSE(std::filesystem::exists(home / "Applications"));
}

TEST(TovelAppKindDeathTest, FlavorDisplayNameStopsWithoutFlavor) {
  ScopedFlavor scoped(std::nullopt);
  // The call runs in a child process, so this one survives it. The empty pattern accepts any
  // output: only the abnormal end is checked.
  EXPECT_DEATH(TovelAppPaths::flavorDisplayName(), "");
}

}  // namespace
}  // namespace tovel
