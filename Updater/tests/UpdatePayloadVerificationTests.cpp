/*
 * Checks which application bundles an update may install by building small signed bundles in a
 * temporary folder and comparing the verifier's outcome with an exact message. Trust comes from a
 * settings file that names a team and the anchor certificates, and the fixture writes that file
 * and points the updater at it before a test runs. A test then makes a bundle signed by a
 * throwaway chain, spoils the bundle, its signer or the settings, and reads the result as text,
 * with "passed" for success. The path of the settings file is state outside the fixture, so it is
 * set before verification and cleared afterwards.
 */
#include "Updater/UpdatePayloadVerification.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Platform/Security/BundleSigner.hpp"
#include "Platform/Security/SignedCode.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "TovelTesting/SignedBundleTesting.hpp"
#include "UpdaterTestSupport.hpp"

namespace tovel::updater {
namespace TOVEL_UNITY_ID {

namespace fs = std::filesystem;
using platform::testing::TemporaryDirectory;
using platform::testing::TestSigningChain;
using platform::testing::writeFileText;

// The settings tests show the form a team must have: nine characters or lower-case letters make
// the whole settings file invalid, so a replacement value has to keep ten characters and capitals.
constexpr const char* team = "A1B2C3D4E5";
constexpr const char* mainIdentifier = "app.tovel.macos.main";

using updatertest::settingsText;

// Holds one trusted signing chain and one settings file per test. Tests that need other signers
// make their own chains and rewrite the settings to trust them or not.
class UpdatePayloadVerificationTest : public ::testing::Test {
 protected:
  // Also called directly by a test to get back to good settings between its cases, so it has to
  // work repeatedly and must not replace `chain_`, or bundles signed earlier would stop passing.
  void SetUp() override {
    writeSettings(settingsText(team, chain_.anchorsPEM()));
    setUpdaterSettingsFile(settingsFile_);
  }
  // The override would otherwise outlive the fixture and name a file in a temporary folder that is
  // gone.
  void TearDown() override { setUpdaterSettingsFile(std::nullopt); }

  // Takes the text as it is, so that tests can store malformed settings too. The permissions are
  // set after the write and replace the old ones, whatever the umask gave: settings that others
  // can write, or that lie in a folder the group can write, are refused.
  void writeSettings(const std::string& text) {
    writeFileText(settingsFile_, text);
    fs::permissions(settingsFile_.parent_path(), fs::perms::owner_all);
    fs::permissions(settingsFile_, fs::perms::owner_read | fs::perms::owner_write);
  }

  /// A new bundle "<name>.app" for `identifier`, signed by `signer` as
  /// `options` say.
  fs::path signedBundle(const std::string& name, const platform::BundleSigningOptions& options,
                        const TestSigningChain* signer = nullptr, const std::string& identifier = mainIdentifier) {
    // The name becomes the folder, so bundles made within one test need different names to stay
    // apart.
    const fs::path bundle = folder_ / "payloads" / (name + ".app");
    platform::testing::writeTestAppBundle(bundle, identifier);
    // Signing comes last because the signature covers the files written before it; changes made to
    // the returned bundle afterwards are what the tampering cases rely on. Without a `signer` the
    // fixture's trusted chain signs.
    platform::signBundle(bundle, *(signer ? signer : &chain_)->identity(), options);
    return bundle;
  }
  // The good case: the expected identifier, the hardened runtime flag and the trusted chain. Tests
  // start from it and spoil one thing.
  fs::path signedBundle(const std::string& name) {
    return signedBundle(name, {.identifier = mainIdentifier, .flags = platform::kCodeSignatureRuntime});
  }

  /// The message `verifyUpdatePayload` fails with for `path`, or "passed".
  static std::string failure(const fs::path& path) {
    // Only the verification error is turned into text; another exception escapes and fails the
    // test. A null bundle gets its own word, so returning without an error is not enough to count
    // as passed.
    try {
      const auto bundle = verifyUpdatePayload(platform::URL::fileURLWithPath(path.string()), mainIdentifier);
      return bundle ? "passed" : "no bundle";
    } catch (const UpdateBundleVerificationError& error) {
      return error.message;
    }
  }

  TemporaryDirectory folder_;
  // Built from `folder_`, which therefore has to be declared first: members are initialised in the
  // order of their declaration.
  fs::path settingsFile_ = folder_ / "settings" / std::string(updaterSettingsFileName);
  TestSigningChain chain_ = TestSigningChain::make({.team = team});
};

// Success means more than the absence of an error: the returned bundle must carry the cleaned path
// and the identifier. The folder "x" is never created, so the path "payloads/./x/../Tovel.app" has
// to be shortened as text to "payloads/Tovel.app"; looking it up on disk unshortened would fail at
// "x".
TEST_F(UpdatePayloadVerificationTest, ASignedHardenedBundleOfTheTeamPasses) {
  const fs::path bundle = signedBundle("Tovel");
  // The URL is standardised first: "." and ".." leave the path.
  const auto url = platform::URL::fileURLWithPath((folder_ / "payloads" / "." / "x" / ".." / "Tovel.app").string());
  const auto loaded = verifyUpdatePayload(url, mainIdentifier);
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->bundlePath(), bundle.string());
  EXPECT_EQ(loaded->bundleIdentifier(), mainIdentifier);
  // The error's description is its message.
  const UpdateBundleVerificationError error("Update payload could not be loaded as a bundle.");
  EXPECT_STREQ(error.what(), "Update payload could not be loaded as a bundle.");
}

TEST_F(UpdatePayloadVerificationTest, EachCheckFailsWithItsMessage) {
  // Made with the same options as the fixture's chain, so the team matches and only the keys
  // differ. That is why the expected message speaks of a certificate signature failure and not of
  // a wrong team.
  const TestSigningChain foreign = TestSigningChain::make({.team = team});
  // The signer's validity starts at offset -86400 and ends at -3600, both before now, so it has
  // already run out when the bundle is signed.
  const TestSigningChain expired = TestSigningChain::make(
      {.authority = "Expired", .team = team, .leafNotBeforeOffset = -86400, .leafNotAfterOffset = -3600});
  // The expired chain's root is trusted: only its expiry fails it.
  writeSettings(settingsText(team, chain_.anchorsPEM() + expired.anchorsPEM()));
  const fs::path payloads = folder_ / "payloads";
  const std::string notTrusted = "Update payload code signature is not trusted at ";
  // `make` builds the payload and returns its path; `message` gets that path because many of the
  // expected texts contain it.
  struct Case {
    const char* name;
    std::function<fs::path()> make;
    std::function<std::string(const fs::path&)> message;
  };
  // Where a payload has several faults, the expected message also fixes the order of the checks.
  // The last two cases differ in that one signature has flags without the runtime flag, while the
  // other was given no flags at all, and each has its own message.
  const std::vector<Case> cases = {
      {"upper-case extension",
       [&] {
         const fs::path bundle = signedBundle("Upper");
         // Renamed after signing, so the contents are still good and only the case of the
         // extension is at fault.
         fs::rename(bundle, payloads / "Upper.APP");
         return payloads / "Upper.APP";
       },
       [](const fs::path& p) { return "Update payload is not an app bundle: " + p.string(); }},
      {"missing", [&] { return payloads / "Missing.app"; },
       [](const fs::path&) { return std::string("Update payload could not be loaded as a bundle."); }},
      {"a file",
       [&] {
         writeFileText(payloads / "File.app", "");
         return payloads / "File.app";
       },
       [](const fs::path&) { return std::string("Update payload could not be loaded as a bundle."); }},
      {"no bundle identifier",
       [&] {
         const fs::path bundle = signedBundle("Anonymous");
         // This edit breaks the signature as well, yet the expected message is about the
         // identifier: that check comes before the signature check. The word "unknown" stands in
         // the message where the identifier is absent.
         writeFileText(bundle / "Contents" / "Info.plist",
                       "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict></dict></plist>\n");
         return bundle;
       },
       [](const fs::path&) {
         return std::string("Update payload bundle identifier unknown did not match app.tovel.macos.main.");
       }},
      {"another bundle identifier",
       [&] {
         // The signature names the right identifier and only the Info.plist names another. The
         // case "another signing identifier" is the reverse.
         return signedBundle("Other", {.identifier = mainIdentifier, .flags = platform::kCodeSignatureRuntime}, nullptr,
                             "app.tovel.macos.other");
       },
       [](const fs::path&) {
         return std::string(
             "Update payload bundle identifier app.tovel.macos.other did not match app.tovel.macos.main.");
       }},
      {"unsigned",
       [&] {
         const fs::path bundle = signedBundle("Unsigned");
         fs::remove_all(bundle / "Contents" / "Signature");
         return bundle;
       },
       [&](const fs::path& p) {
         return notTrusted + p.string() + ": The code is not signed: \"Contents/Signature\" is missing";
       }},
      {"tampered",
       [&] {
         const fs::path bundle = signedBundle("Tampered");
         writeFileText(bundle / "Contents" / "MacOS" / "Tovel", "#!/bin/sh\nrm -rf ~\n");
         return bundle;
       },
       [&](const fs::path& p) {
         return notTrusted + p.string() +
                ": An item of the code is missing, added or modified: \"Contents/MacOS/Tovel\" was modified";
       }},
      {"file added",
       [&] {
         const fs::path bundle = signedBundle("Added");
         // Even an empty file counts, because the signature does not list it.
         writeFileText(bundle / "Contents" / "MacOS" / "helper", "");
         return bundle;
       },
       [&](const fs::path& p) {
         return notTrusted + p.string() +
                ": An item of the code is missing, added or modified: \"Contents/MacOS/helper\" was added";
       }},
      {"file removed",
       [&] {
         const fs::path bundle = signedBundle("Removed");
         fs::remove(bundle / "Contents" / "Resources" / "app.txt");
         return bundle;
       },
       [&](const fs::path& p) {
         return notTrusted + p.string() +
                ": An item of the code is missing, added or modified: \"Contents/Resources/app.txt\" is missing";
       }},
      {"link leaving the bundle",
       [&] {
         const fs::path bundle = signedBundle("Leaving");
         // Seen from Contents/Resources, the four steps up pass Contents, Leaving.app and payloads
         // and end in the test folder, so the link points at the real settings folder. The link
         // itself is reported as an added item.
         fs::create_symlink("../../../../settings", bundle / "Contents" / "Resources" / "settings");
         return bundle;
       },
       [&](const fs::path& p) {
         return notTrusted + p.string() +
                ": An item of the code is missing, added or modified: \"Contents/Resources/settings\" was added";
       }},
      {"another signing identifier",
       [&] {
         return signedBundle("OtherIdentifier",
                             {.identifier = "app.tovel.macos.other", .flags = platform::kCodeSignatureRuntime});
       },
       [&](const fs::path& p) {
         return notTrusted + p.string() +
                ": The code is signed under another identifier: the signature is for \"app.tovel.macos.other\"";
       }},
      {"foreign chain",
       [&] {
         return signedBundle("Foreign", {.identifier = mainIdentifier, .flags = platform::kCodeSignatureRuntime},
                             &foreign);
       },
       [&](const fs::path& p) {
         return notTrusted + p.string() +
                ": The code's signing certificate does not chain to a trusted anchor: certificate \"Tovel Test Code "
                "Signing CA\": certificate signature failure";
       }},
      {"expired chain",
       [&] {
         return signedBundle("Expired", {.identifier = mainIdentifier, .flags = platform::kCodeSignatureRuntime},
                             &expired);
       },
       [&](const fs::path& p) {
         return notTrusted + p.string() +
                ": The code's signing certificate does not chain to a trusted anchor: certificate \"Tovel Test "
                "Signer\": certificate has expired";
       }},
      {"no hardened runtime", [&] { return signedBundle("Soft", {.identifier = mainIdentifier, .flags = 0x2}); },
       [](const fs::path&) { return std::string("Update payload is missing the hardened runtime flag."); }},
      {"no flags", [&] { return signedBundle("NoFlags", {.identifier = mainIdentifier}); },
       [](const fs::path&) { return std::string("Update payload signing flags could not be read."); }},
  };
  // The payload is made first, as the expected text needs its path. A failed comparison does not
  // stop the loop, and the case's name tells which one it was.
  for (const auto& entry : cases) {
    const fs::path path = entry.make();
    EXPECT_EQ(failure(path), entry.message(path)) << entry.name;
  }
}

TEST_F(UpdatePayloadVerificationTest, AnotherTeamTrustedByTheAnchorsFailsOnItsTeam) {
  // Another team's chain whose root the settings trust too: the chain
  // holds, the requirement's team clause does not.
  const TestSigningChain otherTeam = TestSigningChain::make({.authority = "Other", .team = "Z9Y8X7W6V5"});
  writeSettings(settingsText(team, chain_.anchorsPEM() + otherTeam.anchorsPEM()));
  const fs::path bundle =
      signedBundle("OtherTeam", {.identifier = mainIdentifier, .flags = platform::kCodeSignatureRuntime}, &otherTeam);
  EXPECT_EQ(failure(bundle), "Update payload code signature is not trusted at " + bundle.string() +
                                 ": The code is signed by another team: certificate \"Tovel Test Signer\" is of team "
                                 "\"Z9Y8X7W6V5\"");
}

TEST_F(UpdatePayloadVerificationTest, MissingUnsafeOrInvalidSettingsLetNoPayloadPass) {
  const fs::path bundle = signedBundle("Tovel");
  // Shows that the bundle passes with good settings, so the failures below can only come from the
  // settings.
  ASSERT_EQ(failure(bundle), "passed");
  // One message serves all the cases here: the error does not tell which rule the settings broke.
  const std::string noRequirement =
      "Could not create update signing requirement: The code-signing trust settings are missing or invalid.";
  const std::string anchors = chain_.anchorsPEM();
  struct Case {
    const char* name;
    std::function<void()> change;
  };
  // The cases cover the file's presence, its permissions and its contents. "No certificate" stores
  // the signer's private key where certificates belong, and "broken certificate" cuts the anchors
  // off halfway.
  const std::vector<Case> cases = {
      {"missing", [&] { fs::remove(settingsFile_); }},
      {"writable by others", [&] { fs::permissions(settingsFile_, fs::perms::others_write, fs::perm_options::add); }},
      {"folder writable by the group",
       [&] { fs::permissions(settingsFile_.parent_path(), fs::perms::group_write, fs::perm_options::add); }},
      {"not JSON", [&] { writeSettings("{"); }},
      {"team too short", [&] { writeSettings(settingsText("A1B2C3D4E", anchors)); }},
      {"team in lower case", [&] { writeSettings(settingsText("a1b2c3d4e5", anchors)); }},
      {"no certificate", [&] { writeSettings(settingsText(team, chain_.leaf().keyPEM())); }},
      {"broken certificate", [&] { writeSettings(settingsText(team, anchors.substr(0, anchors.size() / 2))); }},
      {"another key", [&] { writeSettings("{\"teamIdentifier\":\"" + std::string(team) + "\",\"anchor\":\"\"}"); }},
      {"an extra key",
       [&] {
         std::string text = settingsText(team, anchors);
         // Position 1 is just behind the opening brace, so the text stays valid JSON and the
         // unknown key is the only fault.
         text.insert(1, "\"comment\":\"\",");
         writeSettings(text);
       }},
  };
  for (const auto& entry : cases) {
    // Undoes the previous case: a removed file is written again and loosened permissions are
    // replaced. Without this the faults would pile up and a later case could fail for an earlier
    // one's reason.
    SetUp();
    entry.change();
    EXPECT_EQ(failure(bundle), noRequirement) << entry.name;
  }
  // A link to a file that passes is followed.
  SetUp();
  // The rename keeps the file's permissions, so the link's target still meets the rules. The good
  // settings had to be restored first, as the last case left an extra key in them.
  fs::rename(settingsFile_, folder_ / "real-settings.json");
  fs::create_symlink(folder_ / "real-settings.json", settingsFile_);
  EXPECT_EQ(failure(bundle), "passed");
  // By default the file lies beside the running program.
  setUpdaterSettingsFile(std::nullopt);
  // Finds the running program through /proc, so this check depends on Linux.
  EXPECT_EQ(updaterSettingsFile(), fs::read_symlink("/proc/self/exe").parent_path() / "updater-settings.json");
}

TEST_F(UpdatePayloadVerificationTest, ABundleFolderThatCannotBeOpenedFailsCreatingTheStaticCode) {
  if (::geteuid() == 0) GTEST_SKIP() << "root opens any folder";
  const fs::path bundle = signedBundle("Closed");
  // Its Info.plist can be reached, the folder itself not listed.
  fs::permissions(bundle, fs::perms::owner_exec, fs::perm_options::replace);
  const std::string message = failure(bundle);
  // Restored before the comparison, so the temporary folder can be cleaned up whatever the
  // outcome.
  fs::permissions(bundle, fs::perms::owner_all, fs::perm_options::replace);
  EXPECT_EQ(message, "Could not create static code for update payload: The code cannot be found or read on disk.");
}

}  // namespace TOVEL_UNITY_ID
}  // namespace tovel::updater
