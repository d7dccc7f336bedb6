/*
 * Checks the environment map built for the backend process: which variables it holds, how their
 * values depend on the app identifier, folder and build flavor, and which inherited ones stay out.
 * A test first takes on the role of an app with becomeApp, then prepares inherited variables,
 * bundle contents or a settings file, and only then asks for the environment. The flavor, the
 * analytics key and the installed service settings are static state, so the order of these steps
 * decides what a call sees. Some tests also search the captured log, to prove that setting values
 * do not end up there.
 */
#include <gtest/gtest.h>

#include "Backend/BackendFixtures.hpp"
#include "Platform/Logging/UnifiedLog.hpp"
#include "Platform/Values/TimeZone.hpp"
#include "TovelRuntimeCore/Runtime/ProcessInfoOS.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace fs = std::filesystem;
using Environment = std::map<std::string, std::string>;
using platform::OSLogType;
using testing::writeFile;

// The main app must get each of these names, if only with an empty value, while other apps must
// get none of them. The tests loop over this list for both rules.
const std::vector<std::string> serviceVariables = {"SENTRY_DSN",   "POSTHOG_API_KEY", "SUPABASE_ANON_KEY",
                                                   "SUPABASE_URL", "TOVEL_WEB_URL",   "API_BASE_URL"};

// Keeps a missing variable apart from an empty one: an absent name gives nullopt, a name set to ""
// gives an empty string. Expecting nullopt and expecting "" are therefore different checks.
std::optional<std::string> lookup(const Environment& environment, const std::string& name) {
  const auto found = environment.find(name);
  return found == environment.end() ? std::nullopt : std::optional<std::string>(found->second);
}

class NodeBackendEnvironment : public testing::BackendSandbox {
 protected:
  // Unsets these names first, so that values from the shell that runs the tests cannot change a
  // result.
  NodeBackendEnvironment() {
    // The runtime's own environment, of which only the TOVEL_ variables below may pass.
    for (const char* name : {"TOVEL_LOG", "TOVEL_IPC_TRACE", "TOVEL_AUTOTEST_PARITY_SCENARIO", "TOVEL_AUTOTESTX",
                             "TOVEL_AUTOTEST_AUTO_ACCEPT_DIALOGS", "NODE_OPTIONS", "PATH"}) {
      environment_.unset(name);
    }
    // The key is static and outlives the fixture, so it is cleared here and again in the
    // destructor. A key left behind would fill POSTHOG_API_KEY in a later test that expects it
    // empty.
    TovelRuntimeContext::mainAppPostHogApiKey.reset();
  }
  ~NodeBackendEnvironment() override { TovelRuntimeContext::mainAppPostHogApiKey.reset(); }

  // Writing the file is not enough, because settings already read are kept. Installing nullopt
  // afterwards makes the next use read the new file, so the write has to come first.
  void writeServiceSettings(const std::string& json) {
    testing::writeFile(resourceBundle() / "backend-services.json", json);
    NodeBackendServiceSettings::install(std::nullopt);
  }
};

TEST_F(NodeBackendEnvironment, MainApplicationGetsTheServiceVariablesAndNoHostScheme) {
  becomeApp(testing::mainAppIdentifier);
  const Environment environment = NodeBackend::environment();

  EXPECT_EQ(lookup(environment, "TOVEL_MANAGED_BACKEND_ENV"), "main");
  EXPECT_EQ(lookup(environment, "TOVEL_IS_LOCAL"), "false");
  EXPECT_EQ(lookup(environment, "TOVEL_HOST_URL_SCHEME"), std::nullopt);
  // No settings file: every service variable is there, and empty.
  for (const auto& name : serviceVariables) EXPECT_EQ(lookup(environment, name), "") << name;

  const std::string home = (path("home")).string();
  // The trailing slash is part of the expected value. The log path below is formed by plain
  // appending, which gives "app.tovel.macos.main/update.log" at its end.
  const std::string support = (path("data") / "app.tovel.macos.main").string() + "/";
  const Environment expected = {
      {"NODE_ENV", "production"},
      {"BUILD_FLAVOR", "Production"},
      {"TOVEL_IS_PACKAGED", "false"},
      {"OS_NAME", ProcessInfoOS::osName()},
      {"OS_ARCH", NodeBackend::nodeArchitecture()},
      {"OS_VERSION", ProcessInfoOS::osVersion()},
      {"TOVEL_VERSION", "1.9.3"},
      {"TZ", platform::TimeZone::current().identifier()},
      {"HOME", home},
      {"TMPDIR", path("tmp").string()},
      {"APPLICATION_CACHE_DIR", (path("cache") / "app.tovel.macos.main").string() + "/"},
      {"APPLICATION_SUPPORT_DIR", support},
      {"APPLICATION_PATH", (path("Apps") / "App.app").string()},
      {"UPDATE_LOG_FILE_PATH", support + "update.log"},
      {"TOVEL_LOG", "error"},
      {"TOVEL_IPC_TRANSPORT", "stdio"},
  };
  // A missing name compares as nullopt and fails like a wrong value. EXPECT lets the loop go on,
  // so one run reports each mismatch by name.
  for (const auto& [name, value] : expected) EXPECT_EQ(lookup(environment, name), value) << name;
  // The locale depends on the machine, so only its presence is checked; value_or turns a missing
  // variable into the empty text, which fails too.
  EXPECT_FALSE(lookup(environment, "LC_ALL").value_or("").empty());
  // The bundle has no sdk folder here, and the variable is then left out, not set to an empty
  // text.
  EXPECT_EQ(lookup(environment, "TOVEL_SDK_PATH"), std::nullopt);
  EXPECT_EQ(lookup(environment, "PATH"), std::nullopt);

  EXPECT_EQ(log_.count(OSLogType::info, "Setting NODE_ENV for backend"), 1u);
}

TEST_F(NodeBackendEnvironment, OtherAppsGetTheHostSchemeByFlavorAndNoServiceVariables) {
  struct Case {
    pelmora::BuildFlavor flavor;
    const char* nodeEnvironment;
    const char* scheme;
  };
  // Only development changes NODE_ENV, and staging shares its scheme with internal. BUILD_FLAVOR
  // still tells those two apart, since it carries the raw flavor name.
  const Case cases[] = {
      {pelmora::BuildFlavor::production, "production", "tovel"},
      {pelmora::BuildFlavor::staging, "production", "tovel-internal"},
      {pelmora::BuildFlavor::internal, "production", "tovel-internal"},
      {pelmora::BuildFlavor::development, "development", "tovel-development"},
  };
  for (const char* identifier : {testing::templateIdentifier, testing::storeIdentifier}) {
    becomeApp(identifier, identifier);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(identifier) + " " + std::string(c.flavor.rawValue()));
      // Must be set before the call below, which reads the flavor each time it builds the map.
      pelmora::BuildFlavor::unsafeCurrent = c.flavor;
      const Environment environment = NodeBackend::environment();
      EXPECT_EQ(lookup(environment, "TOVEL_MANAGED_BACKEND_ENV"), "app");
      // The conversion to std::string makes this compare characters; two const char pointers would
      // be compared by address.
      EXPECT_EQ(lookup(environment, "TOVEL_IS_LOCAL"),
                std::string(identifier) == testing::templateIdentifier ? "true" : "false");
      EXPECT_EQ(lookup(environment, "NODE_ENV"), c.nodeEnvironment);
      EXPECT_EQ(lookup(environment, "BUILD_FLAVOR"), std::string(c.flavor.rawValue()));
      EXPECT_EQ(lookup(environment, "TOVEL_HOST_URL_SCHEME"), c.scheme);
      EXPECT_EQ(lookup(environment, "APPLICATION_SUPPORT_DIR"), (path("data") / identifier).string() + "/");
      for (const auto& name : serviceVariables) EXPECT_EQ(lookup(environment, name), std::nullopt) << name;
    }
  }
}

TEST_F(NodeBackendEnvironment, OnlyTheRuntimesOwnTovelVariablesPassThrough) {
  becomeApp(testing::mainAppIdentifier);
  struct Case {
    std::optional<std::string> tovelLog;
    std::optional<std::string> trace;
    std::optional<std::string> expectedLog;
    std::optional<std::string> expectedTrace;
  };
  // Unset and empty count alike: the log level falls back to "error" and the trace variable is
  // left out. Any other text passes unchanged, so "0" stays "0" and is not taken as off, and
  // "verbose please" is not checked against known levels.
  const Case cases[] = {
      {std::nullopt, std::nullopt, "error", std::nullopt},
      {"", "", "error", std::nullopt},
      {"debug", "0", "debug", "0"},
      {"verbose please", "1", "verbose please", "1"},
  };
  for (const auto& c : cases) {
    environment_.set("TOVEL_LOG", c.tovelLog);
    environment_.set("TOVEL_IPC_TRACE", c.trace);
    const Environment environment = NodeBackend::environment();
    EXPECT_EQ(lookup(environment, "TOVEL_LOG"), c.expectedLog);
    EXPECT_EQ(lookup(environment, "TOVEL_IPC_TRACE"), c.expectedTrace);
  }

  environment_.set("TOVEL_AUTOTEST_PARITY_SCENARIO", "menus");
  environment_.set("TOVEL_AUTOTEST_AUTO_ACCEPT_DIALOGS", "");
  // Differs from the accepted names by having no underscore after TOVEL_AUTOTEST, so a looser
  // prefix match would let it through and fail below.
  environment_.set("TOVEL_AUTOTESTX", "1");
  // Node would act on this variable itself, here by opening its inspector, so inheriting it would
  // change how the backend runs.
  environment_.set("NODE_OPTIONS", "--inspect");
  environment_.set("PATH", "/somewhere");
  const Environment environment = NodeBackend::environment();
  EXPECT_EQ(lookup(environment, "TOVEL_AUTOTEST_PARITY_SCENARIO"), "menus");
  // An empty value is dropped even though the name has the accepted prefix.
  EXPECT_EQ(lookup(environment, "TOVEL_AUTOTEST_AUTO_ACCEPT_DIALOGS"), std::nullopt);
  EXPECT_EQ(lookup(environment, "TOVEL_AUTOTESTX"), std::nullopt);
  EXPECT_EQ(lookup(environment, "NODE_OPTIONS"), std::nullopt);
  EXPECT_EQ(lookup(environment, "PATH"), std::nullopt);
}

TEST_F(NodeBackendEnvironment, PackagedMeansAnApplicationsFolderOrInsideAnAppBundle) {
  struct Case {
    const char* path;
    bool packaged;
  };
  // The Applications folder may sit at any depth, but its case must match. The app's own .app
  // ending does not count, as the Downloads row shows; an enclosing bundle such as Host.app does.
  const Case cases[] = {
      {"/Applications/Foo.app", true},
      {"/home/me/Applications/Foo.app", true},
      {"/home/me/Downloads/Foo.app", false},
      {"/home/me/Host.app/Contents/Resources/Foo.app", true},
      {"/home/me/applications/Foo.app", false},
  };
  for (const auto& c : cases) EXPECT_EQ(NodeBackend::isPackaged(c.path), c.packaged) << c.path;

  // Repeats the rule through the whole environment, where the folder given to becomeApp decides
  // the text "true" or "false".
  becomeApp(testing::mainAppIdentifier, "Downloads");
  EXPECT_EQ(lookup(NodeBackend::environment(), "TOVEL_IS_PACKAGED"), "false");
  becomeApp(testing::mainAppIdentifier, "Applications");
  EXPECT_EQ(lookup(NodeBackend::environment(), "TOVEL_IS_PACKAGED"), "true");
}

TEST_F(NodeBackendEnvironment, SdkPathAndAnalyticsKeyAppearWhenThereAreAny) {
  becomeApp(testing::mainAppIdentifier);
  // An empty folder is enough for the path to appear, but it must exist before the environment is
  // built.
  fs::create_directories(bundle_->resources() / "sdk");
  TovelRuntimeContext::mainAppPostHogApiKey = "phc_key";
  const Environment environment = NodeBackend::environment();
  EXPECT_EQ(lookup(environment, "TOVEL_SDK_PATH"), (bundle_->resources() / "sdk").string());
  EXPECT_EQ(lookup(environment, "POSTHOG_API_KEY"), "phc_key");
}

TEST_F(NodeBackendEnvironment, ServiceSettingsComeFromTheSettingsFileAndAreNeverLogged) {
  becomeApp(testing::mainAppIdentifier);
  // Each text value contains "secret", so the single search at the end of the test can find any of
  // them in the log. The number and the absent API_BASE_URL cover the two ways a variable ends up
  // empty.
  writeServiceSettings(R"({"SENTRY_DSN": "https://dsn-secret@errors.example/7",
                          "SUPABASE_ANON_KEY": "anon-secret",
                          "SUPABASE_URL": "https://db-secret.example",
                          "TOVEL_WEB_URL": 42,
                          "UNRELATED": "ignored-secret"})");
  const Environment environment = NodeBackend::environment();
  EXPECT_EQ(lookup(environment, "SENTRY_DSN"), "https://dsn-secret@errors.example/7");
  EXPECT_EQ(lookup(environment, "SUPABASE_ANON_KEY"), "anon-secret");
  EXPECT_EQ(lookup(environment, "SUPABASE_URL"), "https://db-secret.example");
  EXPECT_EQ(lookup(environment, "TOVEL_WEB_URL"), "");  // not a text: empty, and the member is logged by name
  EXPECT_EQ(lookup(environment, "API_BASE_URL"), "");
  EXPECT_EQ(lookup(environment, "UNRELATED"), std::nullopt);
  EXPECT_EQ(log_.count(OSLogType::error, "TOVEL_WEB_URL"), 1u);

  // The file is read once; a later change is not seen by this process.
  writeFile(resourceBundle() / "backend-services.json", R"({"SENTRY_DSN": "changed"})");
  // Still the first value, because nothing was installed again after the write.
  EXPECT_EQ(lookup(NodeBackend::environment(), "SENTRY_DSN"), "https://dsn-secret@errors.example/7");

  // A file that is no JSON object, or no JSON at all, leaves every variable empty.
  for (const char* broken : {R"(["SENTRY_DSN", "list-secret"])", R"({"SENTRY_DSN": "cut-secret)"}) {
    writeServiceSettings(broken);
    const Environment fallback = NodeBackend::environment();
    for (const auto& name : serviceVariables) EXPECT_EQ(lookup(fallback, name), "") << name << " " << broken;
  }
  // One error for each broken file. The earlier file with the number adds none, as it is a proper
  // object with one unusable member.
  EXPECT_EQ(log_.count(OSLogType::error, "Backend service settings are"), 2u);

  for (const auto& text : log_.texts()) EXPECT_EQ(text.find("secret"), std::string::npos) << text;
}

/// The runtime's own fallback text for the local signing keychain password.
class LocalCodeSigningFallbackSetting : public NodeBackendEnvironment {};

TEST_F(LocalCodeSigningFallbackSetting, ComesFromTheSettingsFileAndNeverReachesTheBackendOrTheLog) {
  becomeApp(testing::mainAppIdentifier);
  // No settings file: the empty text.
  EXPECT_EQ(NodeBackendServiceSettings::current().fallbackLocalSigningSecret(), "");

  writeServiceSettings(R"({"SENTRY_DSN": "https://dsn@errors.example/7",
                          "RUNTIME_LOCAL_SIGNING_FALLBACK_SECRET": "fallback-from-settings"})");
  EXPECT_EQ(NodeBackendServiceSettings::current().fallbackLocalSigningSecret(), "fallback-from-settings");
  const Environment environment = NodeBackend::environment();
  EXPECT_EQ(lookup(environment, "SENTRY_DSN"), "https://dsn@errors.example/7");
  // Looks through all names and values, so the text would be found even under an unrelated
  // variable.
  for (const auto& [name, value] : environment) {
    EXPECT_EQ(name.find("LOCAL_SIGNING"), std::string::npos) << name;
    EXPECT_EQ(value.find("fallback-from-settings"), std::string::npos) << name;
  }

  // A member that is not a text is left empty and named, never shown.
  writeServiceSettings(R"({"RUNTIME_LOCAL_SIGNING_FALLBACK_SECRET": ["fallback-in-a-list"]})");
  EXPECT_EQ(NodeBackendServiceSettings::current().fallbackLocalSigningSecret(), "");
  EXPECT_EQ(log_.count(OSLogType::error, "RUNTIME_LOCAL_SIGNING_FALLBACK_SECRET"), 1u);
  // The search is case-sensitive and includes the hyphen, so the logged member name with its
  // FALLBACK_ does not match, while both fallback texts used above would.
  for (const auto& text : log_.texts()) EXPECT_EQ(text.find("fallback-"), std::string::npos) << text;
}

}  // namespace
}  // namespace tovel
