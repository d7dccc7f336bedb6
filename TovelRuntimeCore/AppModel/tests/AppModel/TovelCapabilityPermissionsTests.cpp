/*
 * Checks how the answer to "may this app use that capability?" is read from package.json
 * manifests. The fixture sets up a temporary app whose bundle and data folder both lie in one
 * temporary directory. The tests then write manifests and compare the returned messages word for
 * word, where std::nullopt means nothing is missing. The cases run from finding a capability,
 * through names and aliases, to operations, calendar levels and the choice between several
 * manifests. The last test leaves the fixture aside and varies the bundle identifier to show which
 * processes skip the checks.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "AppModelFixtures.hpp"
#include "Platform/Logging/UnifiedLog.hpp"
#include "TovelRuntimeCore/AppModel/TovelAppPaths.hpp"
#include "TovelRuntimeCore/AppModel/TovelCapabilityPermissions.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "TovelTesting/LogCapture.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace fs = std::filesystem;
using pelmora::testing::LogCapture;
using pelmora::testing::ScopedIdentity;
using platform::testing::ScopedEnvironment;
using platform::testing::TemporaryDirectory;
using tovel::testing::ScopedMainBundle;
using tovel::testing::writeFile;
using Declaration = TovelCapabilityPermissions::Declaration;
using Message = std::optional<std::string>;

// The expected texts are compared whole, so a change of wording, quoting or final full stop in a
// message fails these tests.
const std::string notDeclared = "[TOVEL_CAPABILITY_NOT_DECLARED] Capability ";
// Unlike the not-declared message, this one names neither the manifest nor the operation asked
// for.
const std::string usageMissing =
    "[TOVEL_PERSONAL_DATA_ERROR:USAGE_DESCRIPTION_NOT_DECLARED] A non-empty usage string must be declared in "
    "tovel.capabilities.contacts.usage.";
// Shared start of the three calendar texts about the declared level; a request for an unknown
// level has a different code.
const std::string levelNotDeclared = "[TOVEL_PERSONAL_DATA_ERROR:PERMISSION_LEVEL_NOT_DECLARED] ";

/// A store app "app.tovel.macos.notes" whose manifests are, in order:
/// the runtime folder's, the writable root's, then the sources folders'.
class TovelCapabilityPermissionsTest : public ::testing::Test {
 protected:
  // The body runs after the members below are built, so dir_ and bundle_ can already be used here.
  // XDG_DATA_HOME must be set before a test makes its first lookup, because the writable and
  // sources manifests are expected below that folder.
  TovelCapabilityPermissionsTest() {
    environment_.set("XDG_DATA_HOME", (dir_ / "data").string());
    fs::create_directories(runtimeManifest().parent_path());
  }

  fs::path runtimeManifest() const { return bundle_.resources() / "tovel-runtime" / "package.json"; }
  fs::path writableManifest() const { return bundledApps() / "notes" / "package.json"; }
  fs::path sourcesManifest() const { return bundledApps() / "sources" / "package.json"; }
  fs::path bundledApps() const { return dir_ / "data" / "app.tovel.macos.notes" / "bundled-apps"; }

  // The name goes in unchanged, so a test must pass it with the same case and blanks it gave to
  // the call under test.
  std::string notDeclaredIn(const std::string& name, const fs::path& manifest) const {
    return notDeclared + "\"" + name + "\" must be declared in tovel.capabilities in " + manifest.string() + ".";
  }

  // Must stay the first member: bundle_ is initialised from it, and members are destroyed in
  // reverse order, so the folder outlives the objects that were set up around it.
  TemporaryDirectory dir_;
  ScopedEnvironment environment_;
  LogCapture log_;
  ScopedIdentity identity_{"app.tovel.macos.notes"};
  ScopedMainBundle bundle_{dir_ / "Applications", "app.tovel.macos.notes"};
};

TEST_F(TovelCapabilityPermissionsTest, TovelSectionFirstThenTopLevelCapabilities) {
  struct Case {
    std::string manifest;
    bool cameraDeclared;
  };
  // An object under tovel.capabilities decides alone. The top-level section is read only when that
  // one is absent or not an object, as with the array in the third case. The two are not merged:
  // with microphone in the first and camera in the second, camera stays undeclared. The value of
  // an entry does not matter here, so true and null declare a capability too, and the key "
  // CAMERA\n" matches after trimming and lower-casing.
  const std::vector<Case> cases{
      {R"({"tovel": {"capabilities": {"camera": {}}}})", true},
      {R"({"tovel": {"sdkVersion": "1.0.0"}, "capabilities": {"camera": {}}})", true},
      {R"({"tovel": {"capabilities": ["camera"]}, "capabilities": {"camera": {}}})", true},
      {R"({"tovel": "x", "capabilities": {"camera": {}}})", true},
      {R"({"tovel": {"capabilities": ["camera"]}})", false},
      {R"({"tovel": {"capabilities": {"microphone": {}}}, "capabilities": {"camera": {}}})", false},
      {R"({"capabilities": {"camera": true}})", true},
      {R"({"capabilities": {" CAMERA\n": null}})", true},
      {R"({"capabilities": ["camera"]})", false},
  };
  for (const auto& c : cases) {
    // The same path is rewritten for each case and the next call must follow the new content, so
    // this loop also fails if an earlier answer is kept.
    writeFile(runtimeManifest(), c.manifest);
    const Message expected =
        c.cameraDeclared ? std::nullopt : Message(notDeclaredIn("camera", runtimeManifest()));
    EXPECT_EQ(TovelCapabilityPermissions::missingCapabilityMessage("camera"), expected) << c.manifest;
  }
}

TEST_F(TovelCapabilityPermissionsTest, DeclarationsAreNormalisedAndFoundThroughAliases) {
  // Each entry tests one kind of tolerance: blanks and capitals in keys, permission and
  // operations, values of the wrong type, and alias spellings of a canonical name. The \n inside
  // the raw string is a JSON escape, not a line break in the file.
  writeFile(runtimeManifest(), R"({"tovel": {"capabilities": {
      " Contact ": {"permission": " Full\n", "operations": [" READ ", "Write"], "usage": "  Sync  "},
      "calendars": {"operations": ["read", 1], "usage": 7},
      "Screen-Recording": {},
      "geolocation": {"permission": 3},
      "a11y": {},
      "headphonemotion": {},
      "reminder": {},
      "bluetooth": {}
  }}})");

  // Permission and operations come back trimmed and in lower case, while the usage text keeps its
  // blanks because it is free text.
  EXPECT_EQ(TovelCapabilityPermissions::declaration(" CONTACTS\t"),
            (Declaration{"full", {"read", "write"}, "  Sync  "}));
  // One non-string drops the whole operations list, so "read" does not survive beside the 1, and
  // the numeric usage is dropped as well. The result is an empty declaration, which differs from
  // std::nullopt: the calendar is still declared.
  EXPECT_EQ(TovelCapabilityPermissions::declaration("calendar"), Declaration{});
  // For example, "screen" is found through the key "Screen-Recording" and "motion" through
  // "headphonemotion". "a11y" is asked for directly and matches its own key.
  for (const auto* name : {"screen", "location", "accessibility", "motion", "reminders", "bluetooth", "a11y"}) {
    EXPECT_EQ(TovelCapabilityPermissions::missingCapabilityMessage(name), std::nullopt) << name;
  }
  // Aliases lead from the canonical name only; any other name accepts itself.
  for (const auto* name : {"screenrecording", "camera", "contacts-extra"}) {
    // "screenrecording" fails although "Screen-Recording" is declared, since normalising keeps the
    // hyphen. "contacts-extra" fails because a shared prefix is no match.
    EXPECT_EQ(TovelCapabilityPermissions::missingCapabilityMessage(name), notDeclaredIn(name, runtimeManifest()))
        << name;
  }
  // The message names the capability as it was passed.
  EXPECT_EQ(TovelCapabilityPermissions::missingCapabilityMessage(" Microphone"),
            notDeclaredIn(" Microphone", runtimeManifest()));
}

TEST_F(TovelCapabilityPermissionsTest, OperationsNeedAUsageAndADeclaredOperation) {
  struct Case {
    std::string contacts;
    std::string operation;
    Message expected;
  };
  // The % is a placeholder that missingOperation replaces with the operation; it is not part of
  // the real message.
  const std::string operationMissing =
      "[TOVEL_PERSONAL_DATA_ERROR:OPERATION_NOT_DECLARED] Operation \"%\" must be declared in "
      "tovel.capabilities.contacts.operations.";
  const auto missingOperation = [&](const std::string& operation) {
    // Works on a copy, so the template keeps its % for the next case.
    auto text = operationMissing;
    return text.replace(text.find('%'), 1, operation);
  };
  // The usage is checked before the operation: the third case declares "read" and still gets the
  // usage message. A usage of blanks only counts as missing. Operations are compared after
  // trimming and lower-casing, so " Read\n" matches " READ ", but the message quotes the request
  // as passed, hence "Write" with its capital. A list with a non-string in it, or a plain string
  // instead of a list, declares no operation.
  const std::vector<Case> cases{
      {R"(true)", "read", usageMissing},
      {R"({"usage": " \n", "operations": ["read"]})", "read", usageMissing},
      {R"({"operations": ["read"]})", "read", usageMissing},
      {R"({"usage": "Sync", "operations": [" READ ", "Write"]})", " Read\n", std::nullopt},
      {R"({"usage": "Sync", "operations": [" READ ", "Write"]})", "write", std::nullopt},
      {R"({"usage": "Sync", "operations": ["read"]})", "Write", missingOperation("Write")},
      {R"({"usage": "Sync", "operations": ["read", "write", 1]})", "read", missingOperation("read")},
      {R"({"usage": "Sync", "operations": "read"})", "read", missingOperation("read")},
  };
  for (const auto& c : cases) {
    // The manifest uses the alias "contact" while the call asks for "contacts", so every case here
    // also depends on the alias lookup.
    writeFile(runtimeManifest(), R"({"tovel": {"capabilities": {"contact": )" + c.contacts + "}}}");
    EXPECT_EQ(TovelCapabilityPermissions::missingOperationMessage("contacts", c.operation), c.expected)
        << c.contacts << " " << c.operation;
  }
  // With the capability itself undeclared, that message comes first and neither usage nor
  // operation is mentioned.
  writeFile(runtimeManifest(), R"({"tovel": {"capabilities": {"calendar": {}}}})");
  EXPECT_EQ(TovelCapabilityPermissions::missingOperationMessage("contacts", "read"),
            notDeclaredIn("contacts", runtimeManifest()));
}

TEST_F(TovelCapabilityPermissionsTest, CalendarPermissionLevels) {
  const std::string exceeds = levelNotDeclared + "Calendar permission \"full\" exceeds the manifest declaration "
                                                 "\"write-only\".";
  // Expected both for an entry without a permission and for a bare true, since neither gives a
  // level. A level that is present but unknown gets invalidLevel instead.
  const std::string notDeclaredLevel = levelNotDeclared +
                                       "Calendar permission must be declared as \"write-only\" or \"full\" in "
                                       "tovel.capabilities.calendar.permission.";
  const std::string invalidLevel =
      levelNotDeclared + "Calendar permission must be \"write-only\" or \"full\" in tovel.capabilities.calendar.permission.";
  // The level is quoted trimmed and in lower case: the request " Read" is reported as "read".
  // Operation messages differ, as they quote the request unchanged.
  const std::string unknownRequest =
      "[TOVEL_PERSONAL_DATA_ERROR:VALIDATION_FAILED] Unknown calendar permission level \"read\".";
  struct Case {
    std::string calendar;
    std::string requested;
    Message expected;
  };
  // "full" covers a request for "write-only", but not the other way round. The declared level is
  // judged before the request: with "read" on both sides the answer is invalidLevel, and
  // unknownRequest appears only once the declared level is valid. An undeclared calendar is
  // reported ahead of either.
  const std::vector<Case> cases{
      {R"("calendar": {"permission": "write-only"})", "write-only", std::nullopt},
      {R"("calendar": {"permission": "write-only"})", " FULL ", exceeds},
      {R"("calendar": {"permission": " Full "})", "full", std::nullopt},
      {R"("calendars": {"permission": "FULL"})", "write-only", std::nullopt},
      {R"("calendar": {"permission": "read"})", "full", invalidLevel},
      {R"("calendar": {"permission": "read"})", "read", invalidLevel},
      {R"("calendar": {})", "full", notDeclaredLevel},
      {R"("calendar": true)", "full", notDeclaredLevel},
      {R"("calendar": {"permission": "full"})", " Read", unknownRequest},
      {R"("contacts": {})", "full", notDeclaredIn("calendar", runtimeManifest())},
  };
  for (const auto& c : cases) {
    // Each case supplies its key along with the value, so that it can use the alias "calendars" or
    // leave the calendar out altogether.
    writeFile(runtimeManifest(), R"({"tovel": {"capabilities": {)" + c.calendar + "}}}");
    EXPECT_EQ(TovelCapabilityPermissions::missingCalendarPermissionMessage(c.requested), c.expected)
        << c.calendar << " " << c.requested;
  }
}

TEST_F(TovelCapabilityPermissionsTest, FirstManifestThatIsAnObjectDecides) {
  // None anywhere: every capability is undeclared, named against package.json.
  EXPECT_EQ(TovelCapabilityPermissions::missingCapabilityMessage("camera"),
            notDeclared + "\"camera\" must be declared in tovel.capabilities in package.json.");
  EXPECT_EQ(TovelCapabilityPermissions::missingOperationMessage("contacts", "read"),
            notDeclared + "\"contacts\" must be declared in tovel.capabilities in package.json.");
  // No manifest gives std::nullopt, not an empty declaration.
  EXPECT_EQ(TovelCapabilityPermissions::declaration("camera"), std::nullopt);

  // A later manifest declares the camera; an earlier one without capabilities wins.
  writeFile(sourcesManifest(), R"({"capabilities": {"camera": {}}})");
  // Neither of the two earlier manifests exists yet, so the search reaches the sources folder.
  EXPECT_EQ(TovelCapabilityPermissions::missingCapabilityMessage("camera"), std::nullopt);
  writeFile(writableManifest(), R"({"name": "notes"})");
  // The message names the writable manifest, the one that decided, although the sources manifest
  // still declares the camera.
  EXPECT_EQ(TovelCapabilityPermissions::missingCapabilityMessage("camera"), notDeclaredIn("camera", writableManifest()));
  // Absent manifests and one without capabilities are ordinary states and must leave no record.
  EXPECT_TRUE(log_.records().empty());

  // Broken, bare-value and non-object manifests are logged and skipped.
  struct Case {
    std::string runtime;
    std::string warning;
  };
  // The first text is cut short and the second is a bare string, which the parser rejects; both
  // count as parse failures. The array is valid JSON but not an object, so it gets the other
  // warning.
  const std::vector<Case> cases{
      {R"({"capabilities": )", "Failed to parse capabilities from package.json"},
      {R"("camera")", "Failed to parse capabilities from package.json"},
      {R"(["camera"])", "Invalid package.json format while reading capabilities"},
  };
  // The runtime manifest comes first, so this one must now declare the camera for the lookup to
  // succeed once the broken one is skipped.
  writeFile(writableManifest(), R"({"tovel": {"capabilities": {"camera": {}}}})");
  for (const auto& c : cases) {
    writeFile(runtimeManifest(), c.runtime);
    // The log keeps the records of earlier cases, so only the growth by exactly one is checked.
    const auto before = log_.records().size();
    EXPECT_EQ(TovelCapabilityPermissions::missingCapabilityMessage("camera"), std::nullopt) << c.runtime;
    const auto records = log_.records();
    // Must be an ASSERT, because back() on an empty list would be undefined.
    ASSERT_EQ(records.size(), before + 1) << c.runtime;
    const auto& record = records.back();
    EXPECT_EQ(record.type, platform::OSLogType::default_);
    EXPECT_EQ(record.category, "macos-app");
    // rfind with position 0 can match only at the start, so this tests that the text begins with
    // the warning.
    EXPECT_EQ(record.text.rfind(c.warning, 0), 0u) << record.text;
    EXPECT_NE(record.text.find("manifestPath: " + runtimeManifest().string()), std::string::npos) << record.text;
  }
}

/// Only the main application's own identifiers skip the checks; a process
/// that counts as the main application because its identifier is unknown,
/// or because it has none, is checked.
TEST(TovelCapabilityPermissionsExemption, OnlyTheExplicitMainApplicationIsExempt) {
  struct Case {
    std::optional<std::string> identifier;
    bool exempt;
  };
  // The last two identifiers are the ones that must still be checked: an unknown one and none at
  // all.
  const std::vector<Case> cases{
      {"app.tovel.macos.main", true},
      {"app.tovel.macos.main.agent", true},
      {"com.pelmora.tovel.macos.beta", true},
      {"com.example.other", false},
      {std::nullopt, false},
  };
  for (const auto& c : cases) {
    // These objects are built anew for each case and destroyed at its end, so no identifier or
    // environment setting carries over to the next.
    TemporaryDirectory dir;
    ScopedEnvironment environment;
    environment.set("XDG_DATA_HOME", (dir.path() / "data").string());
    LogCapture log;
    // Stays the same in all cases; only the bundle identifier on the next line varies.
    ScopedIdentity identity("app.tovel.macos.main");
    ScopedMainBundle bundle(dir.path(), c.identifier);
    const auto label = c.identifier.value_or("(none)");
    // Every case must count as the main application first. Otherwise "com.example.other" could be
    // checked merely for being another kind of app, and the test would prove nothing about the
    // exemption.
    ASSERT_EQ(TovelAppPaths::kind(), TovelAppKind::mainApp) << label;

    // No manifest is written in this test, so a process that is checked finds nothing and gets the
    // text that names plain package.json.
    const auto missing = notDeclared + "\"camera\" must be declared in tovel.capabilities in package.json.";
    EXPECT_EQ(TovelCapabilityPermissions::missingCapabilityMessage("camera"),
              c.exempt ? std::nullopt : Message(missing))
        << label;
    // Only the presence of a message matters here; the wording is covered by the fixture's tests.
    EXPECT_EQ(TovelCapabilityPermissions::missingOperationMessage("camera", "read").has_value(), !c.exempt) << label;
    EXPECT_EQ(TovelCapabilityPermissions::missingCalendarPermissionMessage("full").has_value(), !c.exempt) << label;
  }
}

}  // namespace
}  // namespace tovel
