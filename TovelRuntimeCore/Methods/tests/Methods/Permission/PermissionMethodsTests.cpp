/*
 * Checks the gate that lets a permission method run only if package.json declares its capability,
 * and the methods behind that gate. Calls go by name through a registry: parameters are read
 * first, then the gate looks at the manifest, and only then is the headless provider or the URL
 * opener used. The tests rewrite the manifest and set the provider's state, then compare answers,
 * prompt counts and log lines. One fixture supplies the store app and the log; a second builds on
 * it with the registry, the provider and a shell script found through PATH as the opener. The
 * installed provider and the date source are shared state and have to be reset.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <boost/json.hpp>

#include "AppModel/AppModelFixtures.hpp"
#include "Platform/Logging/UnifiedLog.hpp"
#include "Platform/Permissions/PermissionProvider.hpp"
#include "Platform/Values/Date.hpp"
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
#include "TovelRuntimeCore/Methods/Permission/PermissionMethods.hpp"
#include "TovelTesting/CalendarServiceBus.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "TovelTesting/LogCapture.hpp"
#include "../NativeMethodCalls.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace fs = std::filesystem;

/// A store app whose package.json the test writes.
class DeclaredCapabilityTest : public ::testing::Test {
 protected:
  // Writes no manifest, so until a test adds one the gate refuses what the store app asks for.
  DeclaredCapabilityTest() { environment_.setDesktopFolders(folder_.path()); }

  // The gate quotes this full path in its refusal when the file exists, and plain "package.json"
  // when it does not.
  fs::path manifest() const { return bundle_.resources() / "tovel-runtime" / "package.json"; }

  /// The text of the gate's failure, or "" when it let the call through.
  static std::string gate(const std::string& capability, const std::string& api) {
    try {
      enforceDeclaredCapability(capability, api);
    } catch (const NativeMethodError& error) {
      // text() is the bare reason. Through the registry the same failure reads "error: Execution
      // failed: " followed by it, which is why the kind is checked separately here.
      EXPECT_EQ(error.kind(), NativeMethodError::Kind::executionFailed);
      return error.text();
    }
    return "";
  }

  // Declared ahead of bundle_, whose files lie in this folder, so that the folder is created first
  // and removed last.
  platform::testing::TemporaryDirectory folder_;
  platform::testing::ScopedEnvironment environment_;
  pelmora::testing::LogCapture logs_;
  testing::ScopedMainBundle bundle_{folder_.path() / "store", "app.tovel.macos.store.sample"};
};

}  // namespace TOVEL_UNITY_ID

using namespace TOVEL_UNITY_ID;

TEST_F(DeclaredCapabilityTest, AnUndeclaredCapabilityIsLoggedAndThrownWithTheManifestItWasLookedUpIn) {
  // No manifest at all: the text names package.json.
  const std::string withoutManifest =
      "[TOVEL_CAPABILITY_NOT_DECLARED] Capability \"motion\" must be declared in tovel.capabilities in package.json.";
  EXPECT_EQ(gate("motion", "motion.status"), withoutManifest);

  // The manifest appears between two calls of the gate. An outcome remembered from the call above
  // would still name plain package.json.
  testing::writeFile(manifest(), R"({"tovel": {"capabilities": {"camera": {}}}})");
  const std::string reason = "[TOVEL_CAPABILITY_NOT_DECLARED] Capability \"motion\" must be declared in "
                             "tovel.capabilities in " + manifest().string() + ".";
  EXPECT_EQ(gate("motion", "motion.start"), reason);
  EXPECT_EQ(gate("camera", "camera.any"), "");

  // A declared "headphone-motion" also satisfies the gate for "motion", though "motion" itself is
  // not listed.
  testing::writeFile(manifest(), R"({"tovel": {"capabilities": {"headphone-motion": {}}}})");
  EXPECT_EQ(gate("motion", "motion.start"), "");

  const std::string warning = "Blocked native permission API call due to missing capability";
  // Four calls but two lines: a call that the gate lets through logs nothing.
  EXPECT_EQ(logs_.texts(), (std::vector<std::string>{
                               warning + "\n\tapi: motion.status\n\tcapability: motion\n\treason: " + withoutManifest,
                               warning + "\n\tapi: motion.start\n\tcapability: motion\n\treason: " + reason}));
  EXPECT_EQ(logs_.count(platform::OSLogType::default_, warning), 2u);
}

}  // namespace tovel

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace json = boost::json;

/// A registry with the permission methods, a headless permission provider,
/// a store app whose package.json the test writes and an "xdg-open"
/// stand-in that writes the URL it was given to "opened" and exits with the
/// status in "open-status".
class PermissionMethodsTest : public DeclaredCapabilityTest {
 protected:
  PermissionMethodsTest() {
    registerPermissionsMethods(registry_);
    registerSystemPreferencesPermissionMethods(registry_);
    platform::PermissionProvider::install(provider_);
    // PATH holds just this folder, so xdg-open is either the script below or, once a test removes
    // it, not found at all. The script has to call /bin/cat by its full path for the same reason.
    environment_.set("PATH", (folder_.path() / "bin").string());
    const std::string dir = folder_.path().string();
    // With "4" in open-status the script exits with 4; without the file cat fails, echo supplies 0
    // and the opening succeeds. printf '%s' adds no newline, so the recorded URL can be compared
    // exactly.
    testing::writeFile(folder_.path() / "bin/xdg-open",
                       "#!/bin/sh\nprintf '%s' \"$1\" > '" + dir + "/opened'\n"
                       "exit $(/bin/cat '" + dir + "/open-status' 2>/dev/null || echo 0)\n");
    // A newly written file is normally not executable, and the opener could not be started without
    // this.
    fs::permissions(folder_.path() / "bin/xdg-open", fs::perms::owner_all);
  }
  // The provider is installed for the whole process, so it is taken out before this fixture's
  // reference to it goes away.
  ~PermissionMethodsTest() override { platform::PermissionProvider::install(nullptr); }

  // Replaces the manifest as a whole, so a test can change what is declared halfway through. The
  // argument must be the text of a JSON object.
  void declare(const std::string& capabilities) {
    testing::writeFile(manifest(), R"({"tovel": {"capabilities": )" + capabilities + "}}");
  }
  // Right only while the manifest exists, since the path is part of the text. The reason itself
  // starts after the 25 characters of "error: Execution failed: ", which some tests cut off.
  std::string notDeclared(const std::string& capability) const {
    return "error: Execution failed: [TOVEL_CAPABILITY_NOT_DECLARED] Capability \"" + capability +
           "\" must be declared in tovel.capabilities in " + manifest().string() + ".";
  }
  json::value call(const std::string& method, std::string_view params = "null") {
    return testing::callNativeMethodJSON(registry_, method, params);
  }
  /// The URL the opener was given last, forgotten once read; empty when it never ran.
  std::string opened() const {
    std::ifstream in(folder_.path() / "opened");
    std::stringstream text;
    // If the script did not run there is no file: nothing is copied, the text stays empty, and
    // fs::remove returns false for the missing path without throwing. Removing it keeps one call's
    // URL from being taken for the next one's.
    text << in.rdbuf();
    fs::remove(folder_.path() / "opened");
    return text.str();
  }

  NativeMethodRegistry registry_;
  std::shared_ptr<platform::HeadlessPermissionProvider> provider_ =
      std::make_shared<platform::HeadlessPermissionProvider>();
};

using Service = platform::HeadlessPermissionProvider::Service;

}  // namespace TOVEL_UNITY_ID

using namespace TOVEL_UNITY_ID;

TEST_F(PermissionMethodsTest, DiagnosticsTellWhatTheGateWouldDecideAtOneWholeSecondWithoutLogging) {
  declare(R"({"location": {}})");
  int reads = 0;
  // 2026-01-31T09:15:00.75Z
  platform::setDateSource([&reads] {
    ++reads;
    return platform::Date::fromTimeIntervalSince1970(1769850900.75);
  });
  // Parameters are passed only to show that the method ignores them.
  const json::value answer = call("permissions.getDiagnostics", R"({"ignored": true})");
  // The source holds a reference to the local `reads`, so it has to be replaced before this test
  // returns.
  platform::setDateSource({});
  // One reading serves all entries, so their timestamps cannot fall into different seconds. The
  // .75 is dropped: 09:15:00, not 09:15:01.
  EXPECT_EQ(reads, 1);

  // The entries are compared by position, so the order counts too. These names are not the
  // registry's method names, which use a dot, as in permissions.getMediaAccessStatus.
  const std::vector<std::pair<std::string, std::string>> catalogue{
      {"systemPreferences:getMediaAccessStatus", "camera"},
      {"systemPreferences:getMediaAccessStatus", "microphone"},
      {"systemPreferences:getMediaAccessStatus", "screen"},
      {"systemPreferences:askForMediaAccess", "camera"},
      {"systemPreferences:askForMediaAccess", "microphone"},
      {"systemPreferences:requestScreenCaptureAccess", "screen"},
      {"systemPreferences:getAuthorizationStatus", "contacts"},
      {"systemPreferences:getAuthorizationStatus", "calendar"},
      {"systemPreferences:getAuthorizationStatus", "reminders"},
      {"systemPreferences:getAuthorizationStatus", "location"},
      {"systemPreferences:isTrustedAccessibilityClient", "accessibility"},
      {"location:getCurrentPosition", "location"},
      {"motion:status", "motion"},
      {"motion:start", "motion"},
  };
  ASSERT_TRUE(answer.is_array()) << answer;
  // Has to stop the test on a mismatch, because the loop indexes the answer by the catalogue's
  // size.
  ASSERT_EQ(answer.as_array().size(), catalogue.size());
  for (std::size_t i = 0; i < catalogue.size(); ++i) {
    const auto& [api, capability] = catalogue[i];
    json::object expected{{"timestamp", "2026-01-31T09:15:00Z"}, {"api", api}, {"capability", capability}};
    // Location is the one declared capability, so two of the 14 entries are allowed. The other
    // twelve are blocked and carry the gate's reason without the "error: Execution failed: "
    // prefix.
    if (capability == "location") {
      expected["status"] = "allowed";
    } else {
      expected["status"] = "blocked";
      expected["reason"] = notDeclared(capability).substr(std::string("error: Execution failed: ").size());
    }
    EXPECT_EQ(answer.as_array()[i], json::value(expected)) << i;
  }
  // Twelve refusals are reported, yet nothing is logged, unlike in a real call stopped by the
  // gate.
  EXPECT_TRUE(logs_.texts().empty());
}

TEST(PermissionDiagnostics, TheMainApplicationIsAllowedEverythingWithoutAReason) {
  platform::testing::TemporaryDirectory folder;
  pelmora::testing::LogCapture logs;
  // Uses no fixture because the identifier has to be the main application's, not the store app's.
  // No manifest is written, so the permission cannot come from a declaration.
  testing::ScopedMainBundle bundle{folder.path(), "app.tovel.macos.main"};
  const json::array entries = permissionDiagnostics();
  ASSERT_EQ(entries.size(), 14u);
  for (const auto& entry : entries) {
    EXPECT_EQ(entry.as_object().at("status"), "allowed") << entry;
    EXPECT_FALSE(entry.as_object().contains("reason")) << entry;
    // The date source is the ordinary one here, so the entries can be compared only with each
    // other.
    EXPECT_EQ(entry.as_object().at("timestamp"), entries[0].as_object().at("timestamp"));
  }
  // Has no expectation around it: a refusal would throw and so fail the test.
  enforceDeclaredCapability("camera", "permissions.getMediaAccessStatus");
  EXPECT_TRUE(logs.texts().empty());
}

TEST_F(PermissionMethodsTest, ParametersAreReadExactlyAndBeforeTheGate) {
  // This test declares nothing, so a gate that ran first would answer with its own refusal.
  // Getting these texts instead proves that the parameters are read before it.
  const std::string media = "error: Invalid parameters: mediaType is required (camera, microphone, or screen)";
  const std::string ask = "error: Invalid parameters: mediaType is required (camera or microphone)";
  const std::string type = "error: Invalid parameters: type is required (contacts, calendar, reminders, or location)";
  const std::string pane = "error: Invalid parameters: pane is required (calendar, contacts, or reminders)";
  // Names must match exactly: "Camera" and " camera" are refused just like "speaker" or a value
  // that is not a string. "screen" is left out because it passes this check in both methods.
  for (const std::string params : {"null", "{}", R"({"mediaType": null})", R"({"mediaType": 1})",
                                   R"({"mediaType": ["camera"]})", R"({"mediaType": "Camera"})",
                                   R"({"mediaType": " camera"})", R"({"mediaType": "speaker"})"}) {
    EXPECT_EQ(call("permissions.getMediaAccessStatus", params), json::value(media)) << params;
    EXPECT_EQ(call("permissions.askForMediaAccess", params), json::value(ask)) << params;
  }
  for (const std::string params : {"null", R"({"type": true})", R"({"type": "Calendar"})", R"({"type": "camera"})"}) {
    EXPECT_EQ(call("permissions.getAuthorizationStatus", params), json::value(type)) << params;
  }
  // Only missing and non-string panes fail this early. A wrong string goes on to the gate, as the
  // next test shows.
  for (const std::string params : {"null", R"({"pane": 3})", R"({"pane": null})", R"({"pane": {"x": 1}})"}) {
    EXPECT_EQ(call("systemPreferences.openPrivacySettings", params), json::value(pane)) << params;
  }
  // The gate logs its refusals, so an empty log confirms that it was not reached.
  EXPECT_TRUE(logs_.texts().empty());
  EXPECT_EQ(provider_->requests(Service::camera) + provider_->screenCapturePrompts(), 0);
}

TEST_F(PermissionMethodsTest, AnUndeclaredCapabilityStopsEachMethodBeforeTheProviderIsAsked) {
  declare(R"({"camera": {}})");
  // An expected failure is compared as plain text, but other answers are parsed as JSON, hence the
  // inner quotes around "not-determined". That last row is the control: camera is declared and
  // reaches the provider.
  testing::runNativeMethodSteps(
      registry_, {
                     {"permissions.getMediaAccessStatus", R"({"mediaType": "microphone"})", notDeclared("microphone")},
                     {"permissions.askForMediaAccess", R"({"mediaType": "microphone"})", notDeclared("microphone")},
                     // The gate comes before the refusal of "screen".
                     {"permissions.askForMediaAccess", R"({"mediaType": "screen"})", notDeclared("screen")},
                     {"systemPreferences.requestScreenCaptureAccess", "null", notDeclared("screen")},
                     {"permissions.getAuthorizationStatus", R"({"type": "calendar"})", notDeclared("calendar")},
                     // The pane as passed, before it is checked.
                     {"systemPreferences.openPrivacySettings", R"({"pane": "Calendar "})", notDeclared("Calendar ")},
                     {"permissions.getMediaAccessStatus", R"({"mediaType": "camera"})", R"("not-determined")"},
                 });
  EXPECT_EQ(provider_->requests(Service::microphone), 0);
  EXPECT_EQ(provider_->screenCapturePrompts(), 0);
  EXPECT_EQ(opened(), "");

  const auto records = logs_.records();
  // Six of the seven calls were refused, and the camera call logged nothing. The test must stop
  // here on a mismatch, since records[5] is read below.
  ASSERT_EQ(records.size(), 6u);
  EXPECT_EQ(records[0].text, "Blocked native permission API call due to missing capability\n\tapi: "
                             "permissions.getMediaAccessStatus\n\tcapability: microphone\n\treason: " +
                                 notDeclared("microphone").substr(25));
  // The trailing space in "Calendar " survives into the log, so the pane is neither trimmed nor
  // checked before the gate.
  EXPECT_NE(records[5].text.find("api: systemPreferences.openPrivacySettings\n\tcapability: Calendar \n"),
            std::string::npos);

  // With "screen" and even "bogus" declared, the gate lets both calls through, and the checks
  // behind it give their own refusals.
  declare(R"({"camera": {}, "screen": {}, "bogus": {}})");
  EXPECT_EQ(call("permissions.askForMediaAccess", R"({"mediaType": "screen"})"),
            json::value("error: Invalid parameters: askForMediaAccess only supports camera or microphone"));
  EXPECT_EQ(call("systemPreferences.openPrivacySettings", R"({"pane": "bogus"})"),
            json::value("error: Invalid parameters: pane is required (calendar, contacts, or reminders)"));
}

TEST_F(PermissionMethodsTest, StatusesAreTheProvidersWithoutAPrompt) {
  declare(R"({"camera": {}, "microphone": {}, "screen": {}, "contacts": {}, "calendar": {}, "reminders": {},
              "location": {}})");
  // Calendars and reminders need the calendar service to be there; its bus
  // daemon is found on the system's path, not in the test's opener folder.
  std::optional<platform::testing::CalendarServiceBus> calendarService;
  {
    platform::testing::ScopedEnvironment systemPath;
    systemPath.set("PATH", "/usr/bin:/bin");
    // Started while the wider PATH is in force. The optional is declared outside the block so that
    // the service stays alive for the rest of the test.
    calendarService.emplace();
  }
  struct Case {
    Service service;
    std::string method;
    std::string params;
    std::vector<std::string> answers;  // for the statuses 0 to 5
  };
  const std::vector<std::string> plain{"not-determined", "restricted", "denied", "granted", "unknown", "unknown"};
  // Differs from `plain` at status 4 alone, which counts as granted for calendar, reminders and
  // location but as unknown for the camera, the microphone and contacts. Status 5 is unknown for
  // both.
  const std::vector<std::string> partialGranted{"not-determined", "restricted", "denied", "granted", "granted",
                                                "unknown"};
  const std::vector<Case> cases{
      {Service::camera, "permissions.getMediaAccessStatus", R"({"mediaType": "camera"})", plain},
      {Service::microphone, "permissions.getMediaAccessStatus", R"({"mediaType": "microphone"})", plain},
      {Service::contacts, "permissions.getAuthorizationStatus", R"({"type": "contacts"})", plain},
      {Service::events, "permissions.getAuthorizationStatus", R"({"type": "calendar"})", partialGranted},
      {Service::reminders, "permissions.getAuthorizationStatus", R"({"type": "reminders"})", partialGranted},
      {Service::location, "permissions.getAuthorizationStatus", R"({"type": "location"})", partialGranted},
  };
  for (const auto& c : cases) {
    for (std::int64_t status = 0; status < 6; ++status) {
      provider_->setStatus(c.service, status);
      // The status is the index into the answers, so each list needs six entries, for 0 to 5.
      EXPECT_EQ(call(c.method, c.params), json::value(c.answers[static_cast<std::size_t>(status)]))
          << c.params << " " << status;
    }
  }
  // Screen capture is either granted or denied here; before any grant it reads "denied", not
  // "not-determined".
  EXPECT_EQ(call("permissions.getMediaAccessStatus", R"({"mediaType": "screen"})"), json::value("denied"));
  provider_->setScreenCaptureAccess(true);
  EXPECT_EQ(call("permissions.getMediaAccessStatus", R"({"mediaType": "screen"})"), json::value("granted"));
  EXPECT_EQ(provider_->screenCapturePrompts(), 0);
  // The loop above included status 0, so these zeros show that reading an undecided status does
  // not ask the user.
  for (Service service : {Service::camera, Service::microphone, Service::contacts, Service::events,
                          Service::reminders, Service::location}) {
    EXPECT_EQ(provider_->requests(service), 0);
  }
}

TEST_F(PermissionMethodsTest, CalendarsRemindersAndContactsAreRestrictedWhileTheirServiceCannotBeReached) {
  declare(R"({"contacts": {}, "calendar": {}, "reminders": {}})");
  platform::testing::NoSessionBus noBus;
  // With the service reachable, these statuses would read as granted: 3 for calendar and contacts,
  // 4 for reminders. "restricted" can therefore come only from the missing bus.
  provider_->setStatus(Service::events, 3);
  provider_->setStatus(Service::reminders, 4);
  provider_->setStatus(Service::contacts, 3);
  EXPECT_EQ(call("permissions.getAuthorizationStatus", R"({"type": "calendar"})"), json::value("restricted"));
  EXPECT_EQ(call("permissions.getAuthorizationStatus", R"({"type": "reminders"})"), json::value("restricted"));
  EXPECT_EQ(call("permissions.getAuthorizationStatus", R"({"type": "contacts"})"), json::value("restricted"));
}

TEST_F(PermissionMethodsTest, RequestsAnswerWhatTheUserAnswered) {
  declare(R"({"camera": {}, "microphone": {}, "screen": {}})");
  // The grant takes effect when the camera is asked for, and the status read afterwards is
  // "granted". The microphone has no answer set, and its request comes back false.
  provider_->setAnswer(Service::camera, platform::HeadlessPermissionProvider::Answer::grant());
  EXPECT_EQ(call("permissions.askForMediaAccess", R"({"mediaType": "camera"})"), json::value(true));
  EXPECT_EQ(call("permissions.getMediaAccessStatus", R"({"mediaType": "camera"})"), json::value("granted"));
  EXPECT_EQ(call("permissions.askForMediaAccess", R"({"mediaType": "microphone"})"), json::value(false));
  EXPECT_EQ(provider_->requests(Service::camera), 1);
  EXPECT_EQ(provider_->requests(Service::microphone), 1);

  // The prompt is counted, yet the answer is false because access has not been given. Once access
  // is set below, the same call answers true.
  EXPECT_EQ(call("systemPreferences.requestScreenCaptureAccess"), json::value(false));
  EXPECT_EQ(provider_->screenCapturePrompts(), 1);
  provider_->setScreenCaptureAccess(true);
  EXPECT_EQ(call("systemPreferences.requestScreenCaptureAccess"), json::value(true));
}

TEST_F(PermissionMethodsTest, PrivacySettingsOpenTheirPaneOrFailWhenNothingOpensIt) {
  declare(R"({"calendar": {}, "contacts": {}, "reminders": {}})");
  const std::string prefix = "x-apple.systempreferences:com.apple.preference.security?";
  for (const auto& [pane, anchor] : std::vector<std::pair<std::string, std::string>>{
           {"calendar", "Privacy_Calendars"}, {"contacts", "Privacy_Contacts"}, {"reminders", "Privacy_Reminders"}}) {
    EXPECT_EQ(call("systemPreferences.openPrivacySettings", json::serialize(json::object{{"pane", pane}})),
              json::value(true));
    // Reading the URL also removes the record, so each round sees the URL of its own call and not
    // that of the pane before.
    EXPECT_EQ(opened(), prefix + anchor);
  }
  const json::value failed("error: Execution failed: Unable to open Privacy & Security settings");
  testing::writeFile(folder_.path() / "open-status", "4\n");  // no application handles the URL
  EXPECT_EQ(call("systemPreferences.openPrivacySettings", R"({"pane": "contacts"})"), failed);
  // Now the opener cannot be found at all. The caller gets the same text as when the opener ran
  // and exited with 4.
  fs::remove(folder_.path() / "bin/xdg-open");
  EXPECT_EQ(call("systemPreferences.openPrivacySettings", R"({"pane": "contacts"})"), failed);
}

}  // namespace tovel
