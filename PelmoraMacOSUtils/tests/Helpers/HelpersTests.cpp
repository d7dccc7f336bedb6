/*
 * Exercises the helpers for colour text, system sounds, home-folder paths and well-known
 * locations. The colour and volume tests call their helpers directly, while the sound and path
 * tests go through fixtures that replace process-wide state: the installed sound system and the
 * HOME variable. Each fixture makes the replacement in its constructor and undoes it in its
 * destructor, so the helpers see it just for the length of one test. Two tests from the same
 * fixture must therefore not run at once in one process.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "PelmoraLog/Error/PelmoraError.hpp"
#include "PelmoraMacOSUtils/Helpers/NSColor.hpp"
#include "PelmoraMacOSUtils/Helpers/NSSound.hpp"
#include "PelmoraMacOSUtils/Helpers/PathTilde.hpp"
#include "PelmoraMacOSUtils/Helpers/URLLocations.hpp"
#include "PelmoraMacOSUtils/Log/DesktopUtilsLogDomain.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "TovelTesting/LogCapture.hpp"

namespace pelmora {
namespace TOVEL_UNITY_ID {

using platform::Color;
using platform::ColorSpace;

// A component is scaled by 255 and rounded, then written as two upper-case hex digits. toHexString
// leaves alpha out, so the half-transparent colour still gives six digits; toHexAlphaString puts
// alpha last, where 0.5 becomes 80.
TEST(NSColorTest, HexStrings) {
  EXPECT_EQ(NSColor::toHexString(Color::sRGB(1, 0, 0, 1)), "#FF0000");
  EXPECT_EQ(NSColor::toHexAlphaString(Color::sRGB(1, 0, 0, 1)), "#FF0000FF");
  EXPECT_EQ(NSColor::toHexString(Color::sRGB(0.5, 0, 1, 0.5)), "#8000FF");  // 127.5 rounds up
  EXPECT_EQ(NSColor::toHexAlphaString(Color::sRGB(0, 0, 0, 0.5)), "#00000080");
  // A gray value is converted to sRGB first and so fills all three channels: 0.2 * 255 = 51, which
  // is 33 in hex.
  EXPECT_EQ(NSColor::toHexString(Color::withComponents(ColorSpace::deviceGray(), {0.2, 1})), "#333333");
  // A catalog colour is written through the concrete colour it resolves to, here plain blue.
  auto named = Color::catalog("System", "labelColor", Color::sRGB(0, 0, 1, 1));
  EXPECT_EQ(NSColor::toHexString(named), "#0000FF");
}

// Values are limited to 0...1 before scaling: 1.2 becomes FF, -0.1 becomes 00, and 0.5 is
// untouched at 80. Without the limit, 1.2 would scale to 306, which does not fit two hex digits.
TEST(NSColorTest, HexComponentsOutsideTheRangeAreHeldToIt) {
  // sRGB colours may hold extended-range components as they were made.
  EXPECT_EQ(NSColor::toHexString(Color::sRGB(1.2, -0.1, 0.5, 1)), "#FF0080");
  // Alpha is limited in the same way, so 2 is written as FF.
  EXPECT_EQ(NSColor::toHexAlphaString(Color::sRGB(0, 0, 0, 2)), "#000000FF");
}

// Three different reasons for having no sRGB form: a pattern has no components, the catalog colour
// resolves to nothing, and the Lab space has another model. All three must end in the same error.
TEST(NSColorTest, ColoursWithoutAnSRGBFormFailTheHexForms) {
  testing::LogCapture log;
  for (const Color& color : {Color::pattern("bricks"), Color::catalog("System", "unresolved", std::nullopt),
                             Color::withComponents(ColorSpace::custom("Lab", ColorSpace::Model::lab), {50, 0, 0, 1})}) {
    try {
      (void)NSColor::toHexAlphaString(color);
      // ADD_FAILURE does not leave the test, so the remaining colours are still tried after one of
      // them fails to throw.
      ADD_FAILURE() << "no error thrown";
    } catch (const CommonError<Log::Domains::DesktopUtils>& error) {
      EXPECT_EQ(error.failureReason().unredacted(), "Cannot convert color to sRGB");
      // The location names the conversion step that threw, not the hex function the test called.
      EXPECT_EQ(error.location().function(), "ensureSRGB()");
    }
  }
}

// A description is a short name for the colour space followed by the components in the space's own
// order, with alpha last. CMYK therefore lists five numbers and gray two.
TEST(NSColorTest, Descriptions) {
  EXPECT_EQ(NSColor::pelmoraDescription(Color::sRGB(1, 1, 1, 1)), "sRGB(1, 1, 1, 1)");
  EXPECT_EQ(NSColor::pelmoraDescription(Color::withComponents(ColorSpace::deviceGray(), {0.5, 1})), "Gray(0.5, 1)");
  EXPECT_EQ(NSColor::pelmoraDescription(Color::withComponents(ColorSpace::genericCMYK(), {0, 0.25, 1, 0, 1})),
            "CMYK(0, 0.25, 1, 0, 1)");
  EXPECT_EQ(NSColor::pelmoraDescription(Color::withComponents(ColorSpace::displayP3(), {0.1, 0.2, 0.3, 1})),
            "P3(0.1, 0.2, 0.3, 1)");
  EXPECT_EQ(NSColor::pelmoraDescription(Color::withComponents(ColorSpace::deviceRGB(), {0.125, 0, 0, 1})),
            "RGB(0.125, 0, 0, 1)");
  // Another space: described in sRGB.
  auto custom = Color::withComponents(ColorSpace::custom("Camera RGB", ColorSpace::Model::rgb), {1, 0, 0, 1});
  // The custom space has the RGB model, so it can be converted; the custom Lab space further down
  // cannot and is refused.
  EXPECT_EQ(NSColor::pelmoraDescription(custom), "sRGB(1, 0, 0, 1)");

  using K = NSColor::StringEncodingError::Kind;
  // Turns the thrown error into a value that can be compared. When nothing is thrown the result is
  // empty, which equals no kind, so a missing error fails the expectation.
  auto kind = [](const Color& color) {
    try {
      (void)NSColor::pelmoraDescription(color);
    } catch (const NSColor::StringEncodingError& error) {
      return std::optional(error.kind());
    }
    // The type is spelled out because both returns of the lambda must deduce the same optional
    // type.
    return std::optional<K>();
  };
  EXPECT_EQ(kind(Color::pattern("bricks")), K::unsupportedPatternColor);
  EXPECT_EQ(kind(Color::catalog("System", "unresolved", std::nullopt)), K::unsupportedCatalogColor);
  EXPECT_EQ(kind(Color::withComponents(ColorSpace::custom("Lab", ColorSpace::Model::lab), {50, 0, 0, 1})),
            K::unsupportedColorSpace);
}

/// A headless sound system with the alert sounds, for one test.
class NSSoundTest : public ::testing::Test {
 protected:
  // The member below is initialized before this body runs, so the sound system already exists when
  // it is installed.
  NSSoundTest() {
    platform::SoundSystem::install(sounds);
    // Registers the known alert names; a name that is not added here counts as unknown to this
    // sound system.
    for (auto name : SystemSoundName::system) sounds->addSystemSound(std::string(name));
  }
  // Takes the sound system out again so that later tests do not play into this one.
  ~NSSoundTest() override { platform::SoundSystem::install(nullptr); }
  std::shared_ptr<platform::HeadlessSoundSystem> sounds = std::make_shared<platform::HeadlessSoundSystem>();
};

TEST_F(NSSoundTest, NamedSoundsPlayAndUnknownNamesBeep) {
  EXPECT_EQ(SystemSoundName::system.size(), 14u);
  NSSound::play(SystemSoundName::ping);
  // Trumpet is not among the registered names, so the record shows a beep in its place.
  NSSound::play("Trumpet");
  NSSound::play(platform::SystemSoundID{1005});
  EXPECT_EQ(sounds->played(), (std::vector<std::string>{"name:Ping", "beep", "id:1005"}));
}

TEST_F(NSSoundTest, AFileIsRegisteredOnceAndPlayed) {
  // A file of this test's own: the process keeps a registered file's sound
  // for good, and this test's sound system is new.
  const platform::testing::TemporaryDirectory folder;
  const auto path = folder.path() / "sound.aiff";
  // The temporary stream is closed at the end of this statement, so the bytes are on disk before
  // the file is played.
  std::ofstream(path) << "FORM";
  const auto url = platform::URL::fileURLWithPath(path.string());
  NSSound::play(url);
  NSSound::play(url);
  auto played = sounds->played();
  // Stops the test here if the count is wrong, because the next line indexes both entries.
  ASSERT_EQ(played.size(), 2u);
  // Equal entries and a single registration show that the second call reused the sound of the
  // first.
  EXPECT_EQ(played[0], played[1]);
  EXPECT_EQ(sounds->registeredSounds(), 1u);
  // A missing file plays nothing.
  NSSound::play(platform::URL::fileURLWithPath("/nonexistent/sound.aiff"));
  // The count stays at two: a missing file does not even beep, unlike an unknown name.
  EXPECT_EQ(sounds->played().size(), 2u);
  EXPECT_EQ(NSSound::sound("no-such-sound", "aiff"), nullptr);
}

/// The home folder set to /Users/ann for one test.
class PathTildeTest : public ::testing::Test {
 protected:
  PathTildeTest() {
    // The value is copied into a string before setenv runs, since setenv may invalidate the
    // pointer getenv returned.
    if (const char* home = std::getenv("HOME")) saved_ = home;
    ::setenv("HOME", "/Users/ann", 1);
  }
  // Tells a HOME that was set from one that was absent, and removes the variable in the second
  // case instead of leaving it empty.
  ~PathTildeTest() override {
    if (saved_) {
      ::setenv("HOME", saved_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
  }

 private:
  // Empty when HOME was not set at the start, which differs from a HOME set to an empty string.
  std::optional<std::string> saved_;
};

TEST_F(PathTildeTest, Expansion) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"~/x", "/Users/ann/x"}, {"file://~/x", "file:///Users/ann/x"}, {"~", "/Users/ann"}, {"x~", "x~"},
      {"", ""}, {"file://", "file://"}, {"/tmp/~/x", "/tmp/~/x"},
      // Another user's home is not this user's.
      {"~bob/x", "~bob/x"}, {"~a/x", "~a/x"}};
  for (const auto& [given, expected] : cases) EXPECT_EQ(expandingTilde(given), expected) << given;
}

TEST_F(PathTildeTest, Abbreviation) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/Users/ann/x", "~/x"}, {"file:///Users/ann/x", "~/x"}, {"file:///tmp/x", "/tmp/x"}, {"/Users/ann", "~"},
      // Only the home folder itself or a path below it.
      {"/Users/anna/x", "/Users/anna/x"}, {"/Users/annex", "/Users/annex"}};
  for (const auto& [given, expected] : cases) EXPECT_EQ(abbreviatingWithTilde(given), expected) << given;
  std::string inPlace = "/Users/ann/Documents";
  // The in-place forms change the string they are given; abbreviating and then expanding leads
  // back to the starting path.
  abbreviateWithTilde(inPlace);
  EXPECT_EQ(inPlace, "~/Documents");
  expandTilde(inPlace);
  EXPECT_EQ(inPlace, "/Users/ann/Documents");
}

TEST_F(PathTildeTest, Locations) {
  EXPECT_EQ(URLLocation::url(URLLocation::File::systemApps).path(), "/Applications");
  // The user's folder follows the HOME value set by the fixture, while the system folder above is
  // fixed.
  EXPECT_EQ(URLLocation::url(URLLocation::File::userApps).path(), "/Users/ann/Applications");
  EXPECT_EQ(URLLocation::rawValue(URLLocation::File::hidutil), "/usr/bin/hdiutil");
  for (auto page : {URLLocation::Web::manual, URLLocation::Web::x, URLLocation::Web::youTube}) {
    EXPECT_EQ(URLLocation::url(page).absoluteString(), URLLocation::rawValue(page));
  }

  // The caches folder ends in the current identity's identifier, so the test sets a known one
  // before asking for the path.
  testing::ScopedIdentity identity("com.example.caches");
  ::setenv("XDG_CACHE_HOME", "/tmp/tovel-caches", 1);
  EXPECT_EQ(URLLocation::pelmoraCachesDirectory().path(), "/tmp/tovel-caches/com.example.caches");
  ::unsetenv("XDG_CACHE_HOME");
}

TEST(URLHelpersTest, TranslocationAndReadOnlyVolumes) {
  // The folder name must match a whole path component: "AppTranslocation" counts,
  // "AppTranslocationX" in the next check does not.
  EXPECT_TRUE(isAppTranslocated(platform::URL::fileURLWithPath("/private/var/folders/x/AppTranslocation/ABC/d/My.app")));
  EXPECT_FALSE(isAppTranslocated(platform::URL::fileURLWithPath("/private/var/AppTranslocationX/My.app")));
  EXPECT_EQ(isOnReadOnlyVolume(platform::URL::fileURLWithPath(std::filesystem::temp_directory_path().string())), false);
  // The answer has three states. A path that does not exist gives no value, which callers must not
  // read as "writable".
  EXPECT_EQ(isOnReadOnlyVolume(platform::URL::fileURLWithPath("/nonexistent/path/here")), std::nullopt);
}

}  // namespace
}  // namespace pelmora
