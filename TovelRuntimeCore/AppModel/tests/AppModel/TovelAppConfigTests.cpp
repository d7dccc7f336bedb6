/*
 * Tests how TovelAppConfig::load builds a configuration from package.json and app-icon.icns, and
 * how ToolbarStyle converts to and from other values. The fixture prepares a temporary data
 * folder, a captured log and a store app bundle; a test then writes files into the runtime folder,
 * calls load and compares fields and log lines. The log keeps growing within a test, so repeated
 * cases compare against a count or position taken just before the call. The fallback test builds
 * its own setup, because it needs a bundle without a runtime folder.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "AppModelFixtures.hpp"
#include "Platform/Logging/UnifiedLog.hpp"
#include "TovelRuntimeCore/AppModel/TovelAppConfig.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "TovelTesting/LogCapture.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace fs = std::filesystem;
using platform::OSLogType;
using pelmora::testing::LogCapture;
using pelmora::testing::ScopedIdentity;
using platform::testing::ScopedEnvironment;
using platform::testing::TemporaryDirectory;
using tovel::testing::ScopedMainBundle;
using tovel::testing::writeFile;

/// A minimal icon container with one 256-pixel entry.
std::string iconFile() {
  using namespace std::string_literals;
  // The s suffix keeps the zero bytes, where a plain literal would stop at the first one. Both
  // lengths include their own 8-byte header: 0x14 is the whole file, 8 + 12 = 20 bytes, and 0x0c
  // is the entry, 8 + 4 = 12 bytes.
  return "icns\0\0\0\x14"s + "ic08\0\0\0\x0c"s + "\x89PNG";
}

// Leaves the icon to the caller, since it is loaded independently of the manifest and may be
// present while the other fields hold their defaults.
void expectDefaultsExceptIcon(const TovelAppConfig& config) {
  EXPECT_EQ(config.version, std::nullopt);
  EXPECT_EQ(config.displayName, std::nullopt);
  EXPECT_EQ(config.windowSize, std::nullopt);
  EXPECT_EQ(config.toolbarStyle, ToolbarStyle::unified);
  EXPECT_TRUE(config.isLocalApp);
}

/// A store app "app.tovel.macos.notes": its configuration lives in the
/// bundle's runtime folder.
class TovelAppConfigTest : public ::testing::Test {
 protected:
  TovelAppConfigTest() {
    environment_.set("XDG_DATA_HOME", (dir_ / "data").string());
    // The folder inside the resources is what makes load read from the bundle; without it the
    // configuration would come from the writable root.
    fs::create_directories(runtime());
  }
  fs::path runtime() const { return bundle_.resources() / "tovel-runtime"; }

  // Order matters here: bundle_ is built inside dir_, so dir_ must be declared first, and it is
  // then also destroyed after bundle_.
  TemporaryDirectory dir_;
  ScopedEnvironment environment_;
  LogCapture log_;
  ScopedIdentity identity_{"app.tovel.macos.notes"};
  ScopedMainBundle bundle_{dir_ / "Applications", "app.tovel.macos.notes"};
};

TEST_F(TovelAppConfigTest, WithoutManifestTheIconIsStillLoaded) {
  expectDefaultsExceptIcon(TovelAppConfig::defaultConfig());
  EXPECT_FALSE(TovelAppConfig::defaultConfig().appIcon.has_value());

  const auto empty = TovelAppConfig::load();
  expectDefaultsExceptIcon(empty);
  EXPECT_FALSE(empty.appIcon.has_value());
  // A count of one also shows that the two defaultConfig calls above did not log this line.
  EXPECT_EQ(log_.count(OSLogType::debug, "No package.json found at: " + (runtime() / "package.json").string()), 1u);
  EXPECT_EQ(log_.count(OSLogType::debug, "No app-icon.icns found at: " + (runtime() / "app-icon.icns").string()), 1u);
  EXPECT_EQ(log_.count(OSLogType::debug, "Loading TovelAppConfig from: " + runtime().string()), 1u);

  writeFile(runtime() / "app-icon.icns", iconFile());
  const auto withIcon = TovelAppConfig::load();
  expectDefaultsExceptIcon(withIcon);
  ASSERT_TRUE(withIcon.appIcon.has_value());
  // The entry's data is just four signature bytes without dimensions, so the size can only come
  // from the entry type.
  EXPECT_EQ(withIcon.appIcon->size(), (platform::CGSize{256, 256}));
  EXPECT_EQ(log_.count(OSLogType::info, "Loaded custom app icon from: " + (runtime() / "app-icon.icns").string()), 1u);
}

TEST_F(TovelAppConfigTest, FieldsComeFromTheirMembers) {
  struct Case {
    std::string manifest;
    std::optional<std::string> version;
    std::optional<std::string> displayName;
    bool isLocalApp;
  };
  // A version is kept untrimmed unless it is blank or not a string. The display name is the first
  // non-empty string among productName, appConfig.displayName and the top-level displayName, so "
  // " wins over "Legacy" while "" and 5 are passed over; "name" is not consulted. An app stops
  // being local only through a non-empty string storeAppId at the top level, not through a number
  // or one inside appConfig.
  const std::vector<Case> cases{
      {R"({"version": " 1.2.0\n", "productName": "Notes", "storeAppId": "123"})", " 1.2.0\n", "Notes", false},
      {R"({"version": " \n\t", "storeAppId": ""})", std::nullopt, std::nullopt, true},
      {R"({"version": 1, "storeAppId": 123, "name": "notes"})", std::nullopt, std::nullopt, true},
      {R"({"productName": "", "appConfig": {"displayName": "Config"}, "displayName": "Legacy"})", std::nullopt,
       "Config", true},
      {R"({"productName": "", "appConfig": {"displayName": ""}, "displayName": "Legacy"})", std::nullopt, "Legacy",
       true},
      {R"({"productName": 5, "appConfig": "Config", "displayName": "Legacy"})", std::nullopt, "Legacy", true},
      {R"({"productName": " ", "displayName": "Legacy"})", std::nullopt, " ", true},
      {R"({"appConfig": {"displayName": 5, "storeAppId": "123"}, "displayName": ""})", std::nullopt, std::nullopt,
       true},
  };
  for (const auto& c : cases) {
    // Each write replaces the previous manifest, so no members carry over from one case to the
    // next.
    writeFile(runtime() / "package.json", c.manifest);
    const auto config = TovelAppConfig::load();
    EXPECT_EQ(config.version, c.version) << c.manifest;
    EXPECT_EQ(config.displayName, c.displayName) << c.manifest;
    EXPECT_EQ(config.isLocalApp, c.isLocalApp) << c.manifest;
    EXPECT_EQ(config.windowSize, std::nullopt);
    EXPECT_EQ(config.toolbarStyle, ToolbarStyle::unified);
  }

  writeFile(runtime() / "package.json", R"({"version": "2.0.0", "appConfig": {"displayName": "Config"}})");
  // Marks where the next load starts in the log, as the cases above have already filled it.
  const auto before = log_.texts().size();
  (void)TovelAppConfig::load();
  const auto texts = log_.texts();
  const std::vector<std::string> expected{
      "Loading TovelAppConfig from: " + runtime().string(),
      "Found app version in package.json: 2.0.0",
      "Found displayName in appConfig: Config",
      "No storeAppId found - this is a local app",
      "No app-icon.icns found at: " + (runtime() / "app-icon.icns").string(),
  };
  // Compares the complete run of lines, so an extra, missing or reordered message fails the test.
  EXPECT_EQ(std::vector<std::string>(texts.begin() + static_cast<std::ptrdiff_t>(before), texts.end()), expected);
}

TEST_F(TovelAppConfigTest, UnreadableManifestOrIconKeepsDefaultsAndWarns) {
  writeFile(runtime() / "app-icon.icns", iconFile());
  struct Case {
    std::string manifest;
    std::string warning;
  };
  // An array parses but is not an object, which has its own warning. A bare string or number gets
  // the same warning as JSON that is cut off.
  const std::vector<Case> cases{
      {R"(["version", "1.0.0"])", "Invalid JSON format in package.json"},
      {R"("1.0.0")", "Failed to read package.json"},
      {"42", "Failed to read package.json"},
      {R"({"version": "1.0.0")", "Failed to read package.json"},
  };
  for (const auto& c : cases) {
    writeFile(runtime() / "package.json", c.manifest);
    // Three cases share one warning text, so each must add exactly one to the count so far; the
    // third case, for instance, goes from 1 to 2.
    const auto before = log_.count(OSLogType::default_, c.warning);
    const auto config = TovelAppConfig::load();
    expectDefaultsExceptIcon(config);
    // The icon still loads, which shows that a bad manifest does not end the load early.
    EXPECT_TRUE(config.appIcon.has_value()) << c.manifest;
    EXPECT_EQ(log_.count(OSLogType::default_, c.warning), before + 1) << c.manifest;
  }

  // A corrupt icon or another format: no icon and a warning, the manifest
  // still read.
  writeFile(runtime() / "package.json", R"({"version": "1.0.0", "storeAppId": "42"})");
  // Cuts the 20-byte file after both headers, so the lengths still promise four bytes of image
  // data that are gone.
  const std::string truncated = iconFile().substr(0, 16);
  for (const auto& bytes : {truncated, std::string("not an image")}) {
    writeFile(runtime() / "app-icon.icns", bytes);
    const auto before = log_.count(OSLogType::default_, "Failed to load image from app-icon.icns");
    const auto config = TovelAppConfig::load();
    EXPECT_FALSE(config.appIcon.has_value());
    EXPECT_EQ(config.version, "1.0.0");
    EXPECT_FALSE(config.isLocalApp);
    EXPECT_EQ(log_.count(OSLogType::default_, "Failed to load image from app-icon.icns"), before + 1);
    // The image's own error, attached, says what is wrong with the file.
    EXPECT_NE(log_.texts().back().find((runtime() / "app-icon.icns").string()), std::string::npos);
  }
}

TEST(TovelAppConfigFallback, WithoutRuntimeRootReadsTheWritableRoot) {
  TemporaryDirectory dir;
  ScopedEnvironment environment;
  environment.set("XDG_DATA_HOME", (dir.path() / "data").string());
  LogCapture log;
  ScopedIdentity identity("app.tovel.macos.main");
  // The bundle has no "main-app" folder in its resources, so there is no runtime root and load has
  // to turn to the writable folder filled below.
  ScopedMainBundle bundle(dir.path(), "app.tovel.macos.main");
  const auto writable = dir.path() / "data" / "app.tovel.macos.main" / "main-app";
  writeFile(writable / "package.json", R"({"productName": "Tovel"})");
  writeFile(writable / "app-icon.icns", iconFile());

  const auto config = TovelAppConfig::load();
  EXPECT_EQ(config.displayName, "Tovel");
  EXPECT_TRUE(config.appIcon.has_value());
  const auto texts = log.texts();
  ASSERT_FALSE(texts.empty());
  // The message must open the log, before any other line of load. Comparing find with 0 makes this
  // a prefix test, so attached details may follow.
  EXPECT_EQ(texts.front().find("Falling back to writable runtime directory for configuration"), 0u) << texts.front();
  EXPECT_EQ(log.count(OSLogType::default_, "Falling back to writable runtime directory for configuration"), 1u);
}

TEST(ToolbarStyleTest, RawValuesAndWindowStyles) {
  EXPECT_EQ(allToolbarStyles, (std::array{ToolbarStyle::none, ToolbarStyle::unified, ToolbarStyle::unifiedCompact}));
  for (const auto style : allToolbarStyles) EXPECT_EQ(toolbarStyleFromRaw(rawValue(style)), style);
  EXPECT_EQ(rawValue(ToolbarStyle::unifiedCompact), "unifiedCompact");
  // Lookup is exact: different case, a leading space or an unknown name gives no style instead of
  // falling back to a default.
  for (const auto* raw : {"Unified", "unifiedcompact", "NONE", "", " unified", "expanded"}) {
    EXPECT_EQ(toolbarStyleFromRaw(raw), std::nullopt) << raw;
  }
  // The style none has no window counterpart and so yields no value; 3 and 4 are the AppKit raw
  // values of the other two.
  EXPECT_EQ(nsToolbarStyle(ToolbarStyle::none), std::nullopt);
  EXPECT_EQ(nsToolbarStyle(ToolbarStyle::unified), 3);
  EXPECT_EQ(nsToolbarStyle(ToolbarStyle::unifiedCompact), 4);
}

}  // namespace
}  // namespace tovel
