/*
 * Checks how a web view controller is assembled, driven and torn down, using a headless web view
 * and scripted pages. Script tests flatten the controller's user scripts into strings and compare
 * them, in order, with a table computed separately from the same identifier and preferences, so an
 * added, dropped or moved script shows as a differing row. Behaviour tests load URLs, post page
 * messages or send notifications, then pump the main run loop until the effect shows. The main
 * bundle, environment, installed settings and window directory are shared by the process, so the
 * fixture puts them in a known state around each test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "AppModel/AppModelFixtures.hpp"
#include "PelmoraBase/Build/BuildFlavor.hpp"
#include "PelmoraBase/Build/ReverseDNS.hpp"
#include "PelmoraBase/Build/Version.hpp"
#include "PelmoraBase/Extensions/Text.hpp"
#include "PelmoraFoundation/Locale/LocaleHelpers.hpp"
#include "Platform/Concurrency/ManualClock.hpp"
#include "Platform/CoreFoundation/CoreFoundation.hpp"
#include "Platform/Foundation/FileManager.hpp"
#include "Platform/Foundation/ProcessInfo.hpp"
#include "Platform/Notifications/NotificationCenter.hpp"
#include "Platform/Values/Locale.hpp"
#include "Platform/WebKit/HeadlessPageDriver.hpp"
#include "TovelRuntimeCore/AppModel/TovelSDKSnapshots.hpp"
#include "TovelRuntimeCore/Backend/NodeBackend.hpp"
#include "TovelRuntimeCore/Backend/NodeBackendServiceSettings.hpp"
#include "TovelRuntimeCore/PageBridges/PreloadBridge.hpp"
#include "TovelRuntimeCore/Runtime/EmbeddedTexts.hpp"
#include "TovelRuntimeCore/Runtime/ProcessInfoOS.hpp"
#include "TovelRuntimeCore/WebView/WebViewController.hpp"
#include "TovelRuntimeCore/WebView/WebViewControllerMessageHandlers.hpp"
#include "TovelRuntimeCore/WebView/WebViewPageRuntimeScripts.hpp"
#include "TovelRuntimeCore/WebView/WebViewWebsiteDataStore.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "TovelTesting/LogCapture.hpp"
#include "WebViewTestSandbox.hpp"
#include "WindowStandIns.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace fs = std::filesystem;
using platform::ContentWorld;
using platform::UserScript;
using Time = platform::UserScriptInjectionTime;

/// One user script as "start|main|preload|<source>".
std::string describe(const UserScript& script) {
  // The two known worlds are recognised by comparing handles. Another world shows its own name,
  // and a missing or nameless one shows "?", so a wrong world appears as a readable mismatch and a
  // null handle is not dereferenced.
  std::string world = script.world == ContentWorld::page()              ? "page"
                      : script.world == preloadContentWorld()           ? "preload"
                      : script.world && script.world->name()            ? *script.world->name()
                                                                        : "?";
  // The source goes last and is not escaped. That is enough because rows are compared whole and
  // never split again at the bars.
  return std::string(script.injectionTime == Time::atDocumentStart ? "start" : "end") + "|" +
         (script.forMainFrameOnly ? "main" : "all") + "|" + world + "|" + script.source;
}

// Must build the same layout as describe, because the two are compared as plain strings:
// row("start", "all", "page", "x") gives "start|all|page|x".
std::string row(const char* time, const char* frames, const char* world, const std::string& source) {
  return std::string(time) + "|" + frames + "|" + world + "|" + source;
}

// The expected text is read from the embedded resources, so the table checks which script is
// installed, when and where, and not what the script says.
std::string pageScript(const char* name) {
  return std::string(resources::requiredText(std::string("PageScripts/") + name));
}

// Expected globals are quoted with the library's own quoting function. The quoting itself is
// pinned by a handwritten string in ValuesEnterScriptsAsStringLiterals.
std::string literal(const std::string& text) { return javaScriptStringLiteral(text); }

// The inputs that decide which rows the table has. The defaults stand for custom view "w1" with
// default preferences, outside the main application and without tracing, so a test sets just what
// differs. The fields must match what is passed to the controller, or the two lists drift apart.
struct Expectation {
  WebViewIdentifier id = WebViewIdentifier::custom("w1");
  WebViewPreferences preferences;
  bool mainApp = false;
  bool trace = false;
  std::vector<UserScript> extra;
};

/// The runtime's script table for `e`, row by row.
std::vector<std::string> expectedScripts(const Expectation& e) {
  const bool custom = e.id.isCustom();
  const bool subFrames = e.preferences.nodeIntegrationInSubFrames;
  // Used for two rows, one per content world, because a global set on window by a script in one
  // world is not visible to scripts in the other.
  const std::string locale = "window.systemLocale = " + literal(pelmora::bcp47IdentifierForRuntime(platform::Locale::current()));
  // The flavor is written out as fixed text, so this table holds only while the development flavor
  // is current.
  const std::string flavor = "window.buildFlavor = 'Development'; window.__BUILD_FLAVOR__ = 'Development'";
  // The version may be absent. The row is still expected then, so the number of rows does not
  // depend on it.
  const auto version = pelmora::Version::unsafeCurrent;
  // Order matters here: the vectors are compared element by element, so these rows must follow the
  // order in which the controller adds its scripts. It is not the order of running, since "end"
  // rows stand between "start" rows further down.
  std::vector<std::string> rows = {
      row("start", "main", "preload", pageScript("console-bridge.js")),
      row("start", "all", "preload", "window.identifier = " + literal(e.id.rawValue())),
      row("start", "all", "preload",
          "window.homedir = " + literal(std::string(pelmora::trimmingTrailingSlash(platform::FileManager::homeDirectory().string())))),
      row("start", "all", "preload", "window.version = " + literal(version ? version->description() : "")),
      row("start", "all", "preload", "window.osName = " + literal(ProcessInfoOS::osName())),
      row("start", "all", "preload", "window.osArch = " + literal(NodeBackend::nodeArchitecture())),
      row("start", "all", "preload", "window.osVersion = " + literal(ProcessInfoOS::osVersion())),
      row("start", "all", "preload", locale),
      row("start", "all", "page", locale),
      row("start", "all", "preload",
          rootElementClassesScript(platform::ProcessInfo::operatingSystemVersion().majorVersion)),
      row("start", "all", "preload", flavor),
  };
  // Rows for the main application alone. The flavor, already set in the preload world above, is
  // repeated for the page's main frame, and the crash reporting value goes to both worlds.
  if (e.mainApp) {
    rows.push_back(row("start", "main", "page", flavor));
    // The apostrophe stands unescaped inside double quotes. Within a single-quoted literal it
    // would end the string early and break the script.
    rows.push_back(row("start", "all", "preload", "window.tovelWebUrl = \"https://web.example/'x\""));
    rows.push_back(row("start", "all", "preload", "window.SENTRY_DSN = \"https://key@crash.example/1\""));
    rows.push_back(row("start", "all", "page", "window.SENTRY_DSN = \"https://key@crash.example/1\""));
  }
  rows.push_back(row("start", "all", "preload", "window.inspectable = true"));
  if (e.trace) rows.push_back(row("start", "all", "page", "window.__TOVEL_IPC_TRACE__ = true"));
  // One stub text serves two rows: as it is for the main frame, and wrapped for same-origin
  // subframes when those are enabled.
  const std::string stub = PreloadBridge::pageStubScript(PreloadBridge::pageAPIKey);
  rows.push_back(row("start", "main", "page", stub));
  // The expectation asks the same sdkPath lookup for its answer, so the row is right whether or
  // not an SDK is found on the machine running the tests.
  rows.push_back(row("start", "all", "page",
                     std::string("window.__TOVEL_SDK_AVAILABLE__ = ") + (TovelSDKSnapshots::sdkPath() ? "true" : "false")));
  rows.push_back(row("start", "main", "page", pageScript("sdk-stylesheet.js")));
  rows.push_back(row("start", "main", "page", pageScript("import-map.js")));
  // The page world gets its copy of the site URL only here, after the import map, and not beside
  // the preload copy above. Moving it up would fail the comparison.
  if (e.mainApp) rows.push_back(row("start", "all", "page", "window.tovelWebUrl = \"https://web.example/'x\""));
  if (subFrames) rows.push_back(row("start", "all", "page", sameOriginSubFrameScript(stub)));
  // This row is present either way. The subframe setting changes the text of the placeholder
  // script, not whether it is installed.
  rows.push_back(row("start", "all", "page", subFrameAPIPlaceholderScript("tovelAPI", subFrames)));
  // For resizing, spellcheck and drop navigation a script is installed when the preference is off,
  // because the script is what suppresses the feature. trackPreferredSize works the other way
  // round and adds its observer when on.
  if (!e.preferences.textAreasAreResizable) rows.push_back(row("start", "all", "page", pageScript("textarea-resize-lock.js")));
  if (!e.preferences.spellcheck) rows.push_back(row("start", "all", "page", pageScript("spellcheck-off.js")));
  // Caller-supplied scripts are expected unchanged, after the preference scripts and before the
  // observers, in the order given.
  for (const auto& extra : e.extra) rows.push_back(describe(extra));
  rows.push_back(row("end", "main", "page", pageScript("drag-region-collector.js")));
  rows.push_back(row("start", "main", "page", pageScript("drop-path-bridge.js")));
  if (!e.preferences.navigateOnDragDrop) rows.push_back(row("start", "all", "page", pageScript("drop-navigation-guard.js")));
  rows.push_back(row("start", "main", "page", pageScript("reveal-focus-sink.js")));
  rows.push_back(row("end", "main", "page", pageScript("dom-ready-signal.js")));
  rows.push_back(row("end", "all", "page", pageScript("subframe-lifecycle-signal.js")));
  rows.push_back(row("end", "main", "page", pageScript("favicon-observer.js")));
  rows.push_back(row("start", "all", "page", pageScript("in-page-navigation-observer.js")));
  rows.push_back(row("start", "main", "page", pageScript("window-geometry-interceptor.js")));
  rows.push_back(row("start", "main", "page", pageScript("html-fullscreen-observer.js")));
  if (e.preferences.trackPreferredSize) rows.push_back(row("end", "main", "page", pageScript("preferred-size-observer.js")));
  // These eight observers belong to custom views and pair with the eight names in
  // customSignalHandlers. A script added here without its handler, or the reverse, leaves one side
  // with nobody to talk to.
  if (custom) {
    rows.push_back(row("start", "main", "page", pageScript("responsiveness-heartbeat.js")));
    rows.push_back(row("start", "main", "page", pageScript("console-message-observer.js")));
    rows.push_back(row("start", "main", "page", pageScript("media-state-observer.js")));
    rows.push_back(row("end", "main", "page", pageScript("theme-color-observer.js")));
    rows.push_back(row("start", "main", "page", pageScript("target-url-observer.js")));
    rows.push_back(row("start", "main", "page", pageScript("cursor-observer.js")));
    rows.push_back(row("start", "all", "page", pageScript("context-menu-observer.js")));
    rows.push_back(row("start", "main", "page", pageScript("download-link-observer.js")));
  }
  rows.push_back(row("start", "main", "page", pageScript("visual-ready-observer.js")));
  // The kind is compared, not the absence of isCustom, so the agent view does not get the main
  // renderer's signal.
  if (e.id.kind() == WebViewIdentifier::Kind::main) {
    rows.push_back(row("start", "main", "page", pageScript("main-renderer-ready-signal.js")));
  }
  // The bridge closes the table. Preload files read from disk come after it and have no rows here,
  // which is why the preload test reads its rows from the end of the list.
  rows.push_back(row("start", "main", "preload", PreloadBridge::preloadBridgeScript()));
  if (subFrames) rows.push_back(row("start", "all", "preload", sameOriginSubFrameScript(PreloadBridge::preloadBridgeScript())));
  return rows;
}

/// An app of the given bundle identifier with its runtime root, in private
/// desktop folders, on the development flavor.
class ControllerSandbox : public ::testing::Test {
 protected:
  // The window directory is a single shared object, so records left by an earlier test are cleared
  // first. The test then starts as an ordinary app, and a test that needs the main application
  // calls useApp again.
  void SetUp() override {
    windows_.reset();
    useApp("app.tovel.macos.store.sample", "tovel-runtime");
  }
  void TearDown() override {
    windows_.reset();
    // Installed settings outlive the fixture object, so they are removed here. Otherwise the site
    // and crash reporting values would still be in place for the next test.
    NodeBackendServiceSettings::install(std::nullopt);
  }

  // Makes the process look like the given app and gives it an empty runtime root. It can be called
  // again within a test, in which case the previous bundle is let go before the new one is set up.
  void useApp(const std::string& bundleIdentifier, const std::string& rootName) {
    bundle_.reset();
    environment_.setDesktopFolders(folder_.path());
    // A trace variable inherited from the shell that runs the tests would add a row to the script
    // table, so it is cleared for each app.
    environment_.unset("TOVEL_IPC_TRACE");
    bundle_.emplace(folder_.path() / bundleIdentifier, bundleIdentifier);
    root_ = bundle_->resources() / rootName;
    // The root exists even for tests that write no files into it.
    fs::create_directories(root_);
  }

  // Paths are relative to the current runtime root, so a call must come after the useApp whose
  // root it should fill.
  void write(const fs::path& relative, const std::string& text) { testing::writeFile(root_ / relative, text); }

  // The order of arguments differs from the controller's factory, which takes the query second and
  // the preferences after the extra scripts. Here the ones that tests vary most come first, and
  // the query last.
  std::shared_ptr<WebViewController> make(WebViewIdentifier id, WebViewPreferences preferences = {},
                                          std::vector<UserScript> extra = {},
                                          std::optional<std::string> query = std::nullopt) {
    return WebViewController::make(std::move(id), std::move(query), std::move(extra), std::move(preferences), true,
                                   false);
  }

  // Keeps the content controller's own order, so comparing the result with expectedScripts checks
  // sequence as well as content.
  static std::vector<std::string> scriptsOf(WebViewController& controller) {
    std::vector<std::string> rows;
    for (const auto& script : controller.webView()->configuration()->userContentController()->userScripts()) {
      rows.push_back(describe(script));
    }
    return rows;
  }

  // Gives null when the controller's view is not a headless one, so callers assert on the result
  // before they hand it to a page driver.
  static std::shared_ptr<platform::HeadlessWebView> headless(WebViewController& controller) {
    return std::dynamic_pointer_cast<platform::HeadlessWebView>(controller.webView());
  }

  // Declared first so that it is destroyed last: members go in reverse order, and the bundle and
  // the environment settings refer to paths inside this folder.
  platform::testing::TemporaryDirectory folder_;
  platform::testing::ScopedEnvironment environment_;
  // A new fixture is built for each test, so the message counts that tests assert on cover one
  // test's run.
  pelmora::testing::LogCapture logs_;
  // Optional so that useApp can drop one bundle and build another while the fixture lives.
  std::optional<testing::ScopedMainBundle> bundle_;
  fs::path root_;
  testing::ScopedDevelopmentApp developmentApp_;
  // A reference to the shared directory and not a copy, hence the resets before and after each
  // test.
  testing::TestWindowDirectory& windows_ = testing::TestWindowDirectory::shared();
};

// Handlers that a custom view must have and the other views must lack.
const std::vector<std::string> customSignalHandlers = {
    "tovel-responsiveness-heartbeat", "tovel-console-message", "tovel-media-state", "tovel-theme-color",
    "tovel-target-url", "tovel-cursor-changed", "tovel-context-menu", "tovel-download-action"};

}  // namespace TOVEL_UNITY_ID

using namespace TOVEL_UNITY_ID;

TEST_F(ControllerSandbox, EachIdentifierGetsItsScriptTableAndSignalHandlers) {
  // The extra script asks for document end and for subframes as well, so the comparison would show
  // a controller that forced its own timing or frame scope on it.
  UserScript extra;
  extra.source = "window.extra = 1";
  extra.injectionTime = Time::atDocumentEnd;
  extra.forMainFrameOnly = false;
  for (const auto& id : {WebViewIdentifier::main(), WebViewIdentifier::aiAgent(), WebViewIdentifier::custom("w1")}) {
    Expectation expectation;
    expectation.id = id;
    expectation.extra = {extra};
    auto controller = make(id, {}, {extra});
    EXPECT_EQ(scriptsOf(*controller), expectedScripts(expectation)) << id.rawValue();

    auto contentController = controller->webView()->configuration()->userContentController();
    const auto page = ContentWorld::page();
    for (const auto& name : customSignalHandlers) {
      // Comparing with isCustom tests both directions: the handler must exist on the custom view
      // and must be absent from the main and agent views.
      EXPECT_EQ(contentController->hasScriptMessageHandler(name, page), id.isCustom()) << id.rawValue() << " " << name;
    }
    EXPECT_EQ(contentController->hasScriptMessageHandler("tovel-main-renderer-ready", page),
              id.kind() == WebViewIdentifier::Kind::main);
    // Its observer is installed only when trackPreferredSize is on, and the default leaves it off.
    // The next test covers the other case.
    EXPECT_FALSE(contentController->hasScriptMessageHandler("tovel-preferred-size", page));
    // Handlers are registered per name and world. "logger" and "tovel-ipc" therefore appear in
    // both this list and the next, and finding them in one world says nothing about the other.
    for (const char* name : {"logger", "tovel-ipc", "tovel-dom-ready", "tovel-webview-ready", "pelmora", "tovel-bridge"}) {
      EXPECT_TRUE(contentController->hasScriptMessageHandler(name, page)) << name;
    }
    for (const char* name : {"logger", "tovel-ipc", "tovel-preload-error", "tovel-bridge-register", "tovel-bridge-cb"}) {
      EXPECT_TRUE(contentController->hasScriptMessageHandler(name, controller->preloadWorld())) << name;
    }
    const auto configuration = controller->webView()->configuration();
    for (const char* scheme : {"ipc", "local", "tovel-core"}) {
      EXPECT_NE(configuration->urlSchemeHandlerForURLScheme(scheme), nullptr) << scheme;
    }
    controller->prepareForClose();
  }
}

// Sets the preferences so that each conditional row switches: the preferred size, subframe, resize
// and spellcheck rows appear, and the drop navigation guard goes away.
TEST_F(ControllerSandbox, PreferencesAndTheTraceSwitchChooseTheirRows) {
  WebViewPreferences preferences;
  preferences.trackPreferredSize = true;
  preferences.nodeIntegrationInSubFrames = true;
  preferences.textAreasAreResizable = false;
  preferences.spellcheck = false;
  preferences.navigateOnDragDrop = true;
  for (const char* trace : {"1", "true"}) {
    environment_.set("TOVEL_IPC_TRACE", trace);
    Expectation expectation;
    expectation.preferences = preferences;
    // Tracing is switched on by the exact value "1". The value "true" is set but must not add the
    // row.
    expectation.trace = std::string(trace) == "1";
    auto controller = make(WebViewIdentifier::custom("w1"), preferences);
    EXPECT_EQ(scriptsOf(*controller), expectedScripts(expectation)) << trace;
    EXPECT_TRUE(controller->webView()->configuration()->userContentController()->hasScriptMessageHandler(
        "tovel-preferred-size", ContentWorld::page()));
    controller->prepareForClose();
  }
}

// The bundle identifier decides whether the app is the main application, independently of the
// view's identifier, so an agent view is used here. Bundle and settings are both in place before
// the controller is made, as its scripts carry their values.
TEST_F(ControllerSandbox, TheMainApplicationGetsItsSiteAndCrashReportingGlobalsAsStringLiterals) {
  useApp("app.tovel.macos.main", "main-app");
  NodeBackendServiceSettings::install(NodeBackendServiceSettings(
      {{"TOVEL_WEB_URL", "https://web.example/'x"}, {"SENTRY_DSN", "https://key@crash.example/1"}}));
  Expectation expectation;
  expectation.id = WebViewIdentifier::aiAgent();
  expectation.mainApp = true;
  auto controller = make(WebViewIdentifier::aiAgent());
  EXPECT_EQ(scriptsOf(*controller), expectedScripts(expectation));
  controller->prepareForClose();
}

// The identifier holds a double quote, an apostrophe, a backslash, a closing script tag and a
// newline. The quote, backslash and newline come out escaped. The apostrophe is harmless between
// double quotes, and the tag may stay because user scripts are injected directly and not parsed
// out of HTML.
TEST_F(ControllerSandbox, ValuesEnterScriptsAsStringLiterals) {
  auto controller = make(WebViewIdentifier::custom("w\"1'\\</script>\n"));
  const auto rows = scriptsOf(*controller);
  // Row 1 is the identifier, straight after the console bridge. The assertion stops the test
  // before the index could run past the end.
  ASSERT_GT(rows.size(), 1u);
  EXPECT_EQ(rows[1], row("start", "all", "preload", "window.identifier = \"w\\\"1'\\\\</script>\\n\""));
  controller->prepareForClose();
}

// Four paths are offered and one is accepted. The file outside and the one that climbs out with
// ".." are refused by location, the missing one passes that check but cannot be read, and the
// others still load. Since no single preload is set, the main view adds the fallback under
// build/assets.
TEST_F(ControllerSandbox, PreloadScriptsMustLieUnderTheRuntimeRootAndBeReadable) {
  write("preloads/a.js", "window.a = 1;");
  write("build/main-window.html", "<html></html>");
  write("build/assets/preload.js", "window.fallback = 1;");
  const auto outside = folder_ / "outside.js";
  testing::writeFile(outside, "window.evil = 1;");
  const std::string inside = (root_ / "preloads" / "a.js").string();
  // As text this path starts with the runtime root, so a plain prefix comparison would accept it.
  // It has to be resolved first, which takes it to the folder above the root.
  const std::string sneaky = (root_ / ".." / "outside.js").string();
  const std::string missing = (root_ / "preloads" / "missing.js").string();

  WebViewPreferences preferences;
  preferences.preloadScripts = {inside, outside.string(), sneaky, missing};
  auto controller = make(WebViewIdentifier::main(), preferences);
  auto rows = scriptsOf(*controller);
  const std::string fallback = (root_ / "build" / "assets" / "preload.js").string();
  ASSERT_GE(rows.size(), 2u);
  // Listed preload scripts come first and the single preload, here the fallback, comes last. Each
  // is wrapped together with its path, so the path is part of the expected text.
  EXPECT_EQ(rows[rows.size() - 2], row("start", "main", "preload", preloadWrapperScript("window.a = 1;", inside)));
  EXPECT_EQ(rows.back(), row("start", "main", "preload", preloadWrapperScript("window.fallback = 1;", fallback)));
  // Two refusals for the two outside paths, then one read failure for the missing file: a refused
  // path is not also reported as unreadable.
  EXPECT_EQ(logs_.count(platform::OSLogType::error, "Preload path outside allowed runtime root"), 2u);
  EXPECT_EQ(logs_.count(platform::OSLogType::error, "Failed to read preload script"), 1u);
  EXPECT_EQ(logs_.count(platform::OSLogType::default_, "webPreferences.preload not set"), 1u);
  controller->prepareForClose();

  // The second half uses an explicit preload on a custom view with subframes enabled. One file
  // then gives two rows: the subframe wrapping first, then the plain wrapper for the main frame.
  preferences.preloadScripts = {};
  preferences.preload = inside;
  preferences.nodeIntegrationInSubFrames = true;
  auto subFrames = make(WebViewIdentifier::custom("w2"), preferences);
  rows = scriptsOf(*subFrames);
  const std::string wrapper = preloadWrapperScript("window.a = 1;", inside);
  ASSERT_GE(rows.size(), 2u);
  EXPECT_EQ(rows[rows.size() - 2], row("start", "all", "preload", sameOriginSubFrameScript(wrapper)));
  EXPECT_EQ(rows.back(), row("start", "main", "preload", wrapper));
  subFrames->prepareForClose();
}

TEST_F(ControllerSandbox, UserAgentZoomAndInspectionAreSetOnTheView) {
  auto plain = make(WebViewIdentifier::custom("w1"));
  EXPECT_EQ(plain->webView()->customUserAgent(), WebViewController::defaultUserAgent);
  EXPECT_EQ(plain->webView()->pageZoom(), 1.0);
  EXPECT_TRUE(plain->webView()->isInspectable());
  EXPECT_TRUE(isInspectionAllowed(*plain->webView()));
  EXPECT_FALSE(plain->webView()->allowsLinkPreview());
  plain->prepareForClose();

  // Zero, negative, not-a-number and infinite factors fall back to 1.0, and 1.5 is kept. A bare
  // "greater than zero" test would stop the first three but let infinity through, so it needs its
  // own case.
  for (double zoom : {0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity(), 1.5}) {
    WebViewPreferences preferences;
    preferences.zoomFactor = zoom;
    preferences.userAgent = "Custom/1";
    auto controller = make(WebViewIdentifier::custom("w1"), preferences);
    EXPECT_EQ(controller->webView()->pageZoom(), zoom == 1.5 ? 1.5 : 1.0) << zoom;
    EXPECT_EQ(controller->webView()->customUserAgent(), "Custom/1");
    controller->prepareForClose();
  }
}

// The main view knows its page and starts loading by itself, while a custom view stays blank until
// told what to load. The heartbeat task is the reverse: the custom view has one and the main view
// does not.
TEST_F(ControllerSandbox, BuiltInViewsLoadTheirPageAtOnceAndCustomOnesWait) {
  write("build/main-window.html", "<html></html>");
  auto main = make(WebViewIdentifier::main(), {}, {}, std::string("a b&c"));
  auto custom = make(WebViewIdentifier::custom("w1"));
  // The results are dropped on purpose. Both views are asked for before the navigation flags are
  // read.
  main->webView();
  custom->webView();
  EXPECT_TRUE(main->hasStartedNavigation());
  EXPECT_FALSE(custom->hasStartedNavigation());
  EXPECT_TRUE(custom->responsivenessHeartbeatTask().has_value());
  EXPECT_FALSE(main->responsivenessHeartbeatTask().has_value());
  platform::testing::runMainUntil([&] { return main->webView()->url() && !main->webView()->isLoading(); });
  const auto url = main->webView()->url();
  ASSERT_TRUE(url.has_value());
  // The query survives as one item. Had the ampersand not been encoded, "a b&c" would have been
  // cut into two items.
  EXPECT_EQ(url->queryItems(), (std::vector<platform::URL::QueryItem>{{"query", "a b&c"}}));
  EXPECT_EQ(custom->webView()->url(), std::nullopt);
  main->prepareForClose();
  custom->prepareForClose();
}

// The same URL is loaded twice without turning the run loop, so neither load is taken off the
// count and it stands at 2. Only the second load carries a request id, so only one entry, holding
// 7, is recorded.
TEST_F(ControllerSandbox, ProgrammaticLoadsCountPendingURLsAndKeepRequestIds) {
  auto controller = make(WebViewIdentifier::custom("w1"));
  const auto url = *platform::URL::fromString("about:blank#x");
  controller->loadURL(url, std::nullopt, std::nullopt);
  EXPECT_TRUE(controller->navigationRequestIds().empty());
  controller->loadURL(url, 7, std::nullopt);
  EXPECT_EQ(controller->pendingProgrammaticNavigationURLs().at(url.absoluteString()), 2);
  EXPECT_EQ(controller->pendingNavigationStartURL(), url.absoluteString());
  ASSERT_EQ(controller->navigationRequestIds().size(), 1u);
  EXPECT_EQ(controller->navigationRequestIds().begin()->second, 7);
  controller->prepareForClose();
}

// With a valid base the view reports the base as its URL and not the data URL. With an unusable
// base it loads the data URL itself.
TEST_F(ControllerSandbox, DataURLsWithAValidBaseLoadTheirPayload) {
  auto controller = make(WebViewIdentifier::custom("w1"));
  const auto data = *platform::URL::fromString("data:text/html,%3Cp%3Ehi%3C%2Fp%3E");
  WebViewLoadURLOptions options;
  options.baseURLForDataURL = "https://base.example/dir/";
  controller->loadURL(data, 3, options);
  EXPECT_EQ(controller->navigationRequestIds().size(), 1u);
  // Checks both the URL and that loading has ended, because the URL can be set before the load is
  // done.
  auto shows = [&](const std::string& url) {
    return controller->webView()->url() && controller->webView()->url()->absoluteString() == url &&
           !controller->webView()->isLoading();
  };
  platform::testing::runMainUntil([&] { return shows("https://base.example/dir/"); });
  // The finished load has reported its request id.
  EXPECT_TRUE(controller->navigationRequestIds().empty());

  // Loaded as the URL itself, the second load's action takes its entry; the
  // first one's (made under the base URL) stays.
  options.baseURLForDataURL = "not a url";
  controller->loadURL(data, std::nullopt, options);
  // Both loads are counted under the data URL, including the one shown under its base, hence 1 + 1
  // = 2. The second navigation's action then takes one away.
  EXPECT_EQ(controller->pendingProgrammaticNavigationURLs().at(data.absoluteString()), 2);
  platform::testing::runMainUntil([&] { return shows(data.absoluteString()); });
  EXPECT_EQ(controller->pendingProgrammaticNavigationURLs().at(data.absoluteString()), 1);
  controller->prepareForClose();
}

TEST_F(ControllerSandbox, RequestsCarryCachePolicyReferrerAgentHeadersAndBody) {
  WebViewPreferences preferences;
  preferences.cache = false;
  auto controller = make(WebViewIdentifier::custom("w1"), preferences);
  const auto target = *platform::URL::fromString("https://b.example/form");
  EXPECT_EQ(controller->makeURLRequest(target, std::nullopt).cachePolicy,
            platform::URLRequestCachePolicy::reloadIgnoringLocalAndRemoteCacheData);

  WebViewLoadURLOptions options;
  options.httpReferrer = "https://a.example/page#frag";
  options.userAgent = "Agent/2";
  options.extraHeaders = "User-Agent: Header/3\nX-A: 1";
  options.postData = {boost::json::object{{"type", "rawData"}, {"bytes", "aGk="}}};
  const auto request = controller->makeURLRequest(target, options);
  EXPECT_EQ(request.valueForHTTPHeaderField("Referer"), "https://a.example/");
  // A User-Agent among the extra headers wins over the userAgent option for this request. The
  // option is still applied to the view, so building a request also changes the view's agent, as
  // the check for "Agent/2" shows.
  EXPECT_EQ(request.valueForHTTPHeaderField("User-Agent"), "Header/3");
  EXPECT_EQ(request.valueForHTTPHeaderField("X-A"), "1");
  EXPECT_EQ(request.httpMethod, "POST");
  EXPECT_EQ(request.httpBody, platform::Data::fromString("hi"));
  EXPECT_EQ(request.timeoutInterval, 60);
  EXPECT_EQ(controller->webView()->customUserAgent(), "Agent/2");

  // A file that cannot be read gives no body, and the request goes out as GET, not as a POST with
  // nothing in it.
  options.postData = {boost::json::object{{"type", "file"}, {"filePath", "/nonexistent/tovel"}}};
  EXPECT_EQ(controller->makeURLRequest(target, options).httpMethod, "GET");
  controller->prepareForClose();
}

TEST_F(ControllerSandbox, TitlesReachTheHostingWindowOnce) {
  auto agent = make(WebViewIdentifier::aiAgent());
  auto agentWindow = testing::showInPlainWindow(agent);
  // The agent view treats a title of nothing but white space like a missing one and shows its own
  // default name.
  agent->updateWindowTitle(std::string(" \n "));
  EXPECT_EQ(agentWindow->title(), "Tovel Agent");
  agent->updateWindowTitle(std::nullopt);
  EXPECT_EQ(agent->lastPublishedPageTitle(), "Tovel Agent");

  // A custom web view's title goes to the backend's window of its
  // identifier, once per change; the main web view's goes nowhere.
  auto custom = make(WebViewIdentifier::custom("w1"));
  // Custom titles are passed on untrimmed, so the record has two spaces after the colon: one from
  // the record's format and one from the title. The repeated title is dropped, and the missing one
  // is reported with nothing after the colon.
  custom->updateWindowTitle(std::string(" Docs "));
  custom->updateWindowTitle(std::string(" Docs "));
  custom->updateWindowTitle(std::nullopt);
  make(WebViewIdentifier::main())->updateWindowTitle(std::string("Main"));
  EXPECT_EQ(windows_.told, (std::vector<std::string>{"title w1:  Docs ", "title w1: "}));
  EXPECT_EQ(agentWindow->title(), "Tovel Agent");
  agentWindow->close();
}

TEST_F(ControllerSandbox, ClosingRemovesEverythingOnceAndStopsReloads) {
  auto controller = make(WebViewIdentifier::custom("w1"));
  // The view and its content controller are held separately so that they can still be inspected
  // after the controller has let go of them.
  auto view = controller->webView();
  auto contentController = view->configuration()->userContentController();
  ASSERT_FALSE(contentController->userScripts().empty());

  // A reload is shown to work first. Without this, silence after closing would prove nothing.
  platform::NotificationCenter::defaultCenter()->post(WebViewController::reloadNotificationName, {},
                                                      platform::UserInfo{{"source", "url-scheme"}});
  platform::testing::runMainUntil(
      [&] { return logs_.count(platform::OSLogType::info, "Successfully reloaded WebView: w1") == 1; });

  controller->prepareForClose();
  EXPECT_TRUE(controller->isPreparedForClose());
  EXPECT_TRUE(contentController->userScripts().empty());
  for (const char* name : {"logger", "tovel-ipc", "pelmora", "tovel-dom-ready", "tovel-bridge", "tovel-console-message"}) {
    EXPECT_FALSE(contentController->hasScriptMessageHandler(name, ContentWorld::page())) << name;
  }
  // Handlers must be removed from each world separately, so the preload world is checked as well
  // as the page world.
  for (const char* name : {"logger", "tovel-ipc", "tovel-preload-error", "tovel-bridge-register", "tovel-bridge-cb"}) {
    EXPECT_FALSE(contentController->hasScriptMessageHandler(name, controller->preloadWorld())) << name;
  }
  EXPECT_EQ(view->navigationDelegate(), nullptr);
  EXPECT_EQ(view->uiDelegate(), nullptr);
  EXPECT_FALSE(controller->responsivenessHeartbeatTask().has_value());
  EXPECT_EQ(controller->preloadBridge().bridge, nullptr);

  // Closing twice must be harmless, since a second call finds the scripts, handlers and delegates
  // already gone.
  controller->prepareForClose();
  platform::NotificationCenter::defaultCenter()->post(WebViewController::reloadNotificationName);
  platform::testing::runMainUntil(
      [&] { return logs_.count(platform::OSLogType::info, "Received reload notification for WebView: w1") > 0; });
  // A message that must not come cannot be waited for, so the queued work is given turns to run
  // before counting. The single line expected covers the posts before and after closing.
  platform::testing::drainMainActor(2);
  EXPECT_EQ(logs_.count(platform::OSLogType::info, "Received reload notification for WebView: w1"), 1u);
}

// Handlers are held by the content controller, which belongs to the view, so a strong reference
// back to the controller would form a cycle. Releasing the last reference must destroy the
// controller at once, even without prepareForClose.
TEST_F(ControllerSandbox, MessageHandlersNeverKeepTheControllerAlive) {
  auto controller = make(WebViewIdentifier::custom("w1"));
  auto view = headless(*controller);
  ASSERT_NE(view, nullptr);
  platform::HeadlessPageDriver page(view);
  const auto frame = page.mainFrame().frameID;
  // The bodies are deliberately of little use (an empty dictionary, a plain string, nulls), so
  // that each handler has run and met bad input before the controller is released.
  EXPECT_TRUE(page.postMessage(frame, ContentWorld::page(), "pelmora", platform::CFDictionary::create()));
  EXPECT_TRUE(page.postMessage(frame, ContentWorld::page(), "tovel-ipc", platform::CFString::create("not an object")));
  EXPECT_TRUE(page.postMessage(frame, ContentWorld::page(), "tovel-dom-ready", platform::kCFNull()));
  EXPECT_TRUE(page.postMessage(frame, controller->preloadWorld(), "logger", platform::kCFNull()));
  // The handlers are kept here so that they outlive the controller and can be called directly
  // afterwards.
  const auto calls = controller->pelmoraMessageHandler();
  const auto signals = controller->webViewReadyMessageHandler();

  std::weak_ptr<WebViewController> weak = controller;
  controller.reset();
  EXPECT_TRUE(weak.expired());
  // A message that reaches a handler after its controller is gone does nothing.
  platform::ScriptMessage message;
  message.name = "tovel-dom-ready";
  message.body = platform::CFDictionary::create();
  message.world = ContentWorld::page();
  platform::UserContentController contentController;
  signals->didReceiveScriptMessage(contentController, message);
  message.name = "pelmora";
  calls->didReceiveScriptMessage(contentController, message);
  // Runs whatever the late messages may have queued while the test is still active, so that a use
  // of the destroyed controller would show here.
  platform::testing::drainMainActor(2);
}

TEST_F(ControllerSandbox, APageCallReachesTheNativeMethodsAndIsAnsweredInThePage) {
  auto controller = make(WebViewIdentifier::custom("w1"));
  auto view = headless(*controller);
  ASSERT_NE(view, nullptr);
  platform::HeadlessPageDriver page(view);
  const std::string origin = "http://localhost:5173";
  // The responder is installed before the load, so the page comes from this function and needs no
  // server on that port.
  page.setHTTPResponder(origin, [](const platform::URLRequest&) {
    return platform::HTTPAnswer{200, {{"Content-Type", "text/html"}}, platform::Data::fromString("<html></html>")};
  });
  view->loadRequest(platform::URLRequest(*platform::URL::fromString(origin + "/")));
  ASSERT_TRUE(platform::MainRunLoop::runUntil([&] { return view->url() && !view->isLoading(); },
                                              std::chrono::seconds(10)));
  // Answers travel back to the page as evaluated JavaScript, so the page's evaluation log is
  // filtered down to that kind and read as the list of replies.
  auto replies = [&] {
    std::vector<std::string> scripts;
    for (const platform::EvaluationRecord& record : page.evaluations()) {
      if (record.kind == platform::EvaluationRecord::Kind::evaluateJavaScript) scripts.push_back(record.script);
    }
    return scripts;
  };
  auto post = [&](std::uint64_t frame, const char* method) {
    auto body = platform::CFDictionary::create();
    body->set("id", platform::CFString::create("r1"));
    body->set("method", platform::CFString::create(method));
    // Counting before posting makes the wait end on a new reply. Without it, the second call would
    // be satisfied at once by the answer to the first.
    const std::size_t before = replies().size();
    EXPECT_TRUE(page.postMessage(frame, ContentWorld::page(), "pelmora", body));
    EXPECT_TRUE(platform::MainRunLoop::runUntil([&] { return replies().size() > before; }, std::chrono::seconds(10)));
  };

  // The page's own frame reaches the registry: an unknown name is answered
  // with the registry's text.
  post(page.mainFrame().frameID, "nothing.here");
  ASSERT_EQ(replies().size(), 1u);
  EXPECT_EQ(replies().back(), R"(  window.postMessage({"id":"r1","error":"Unknown native method: nothing.here"}, '*');)");

  // A remote subframe is refused before any method runs.
  const platform::FrameInfo remote = page.addSubframe(page.mainFrame().frameID, "https://elsewhere.example/");
  // The same unknown method is sent again, and the error differs from the first one. That shows
  // the origin is checked before the method name is looked up.
  post(remote.frameID, "nothing.here");
  ASSERT_EQ(replies().size(), 2u);
  EXPECT_EQ(replies().back(), R"(  window.postMessage({"id":"r1","error":"Refused: untrusted origin"}, '*');)");
}

TEST_F(ControllerSandbox, APageReadinessSignalTellsTheWindowOnceThatItsPageIsReady) {
  // The readiness fallback waits on this clock and never fires here.
  platform::ManualClock clock;
  auto controller = make(WebViewIdentifier::custom("w1"));
  auto view = headless(*controller);
  ASSERT_NE(view, nullptr);
  platform::HeadlessPageDriver page(view);
  const std::string origin = "http://localhost:5173";
  page.setHTTPResponder(origin, [](const platform::URLRequest&) {
    return platform::HTTPAnswer{200, {{"Content-Type", "text/html"}}, platform::Data::fromString("<html></html>")};
  });
  view->loadRequest(platform::URLRequest(*platform::URL::fromString(origin + "/")));
  ASSERT_TRUE(platform::MainRunLoop::runUntil([&] { return view->url() && !view->isLoading(); },
                                              std::chrono::seconds(10)));
  // The listener is created after the page has loaded, so what it hears comes from the signals
  // sent below.
  testing::LoadNotifications loads(WebViewIdentifier::custom("w1"));
  auto signal = [&](const std::string& href) {
    auto body = platform::CFDictionary::create();
    body->set("href", platform::CFString::create(href));
    EXPECT_TRUE(page.postMessage(page.mainFrame().frameID, ContentWorld::page(), "tovel-webview-ready", body));
    platform::testing::drainMainActor(2);
  };

  // Before its navigation finished, and for an earlier page, the signal
  // changes nothing.
  controller->pageSignalState().didFinishCurrentNavigation = false;
  // The URL is the right one here, but the navigation is marked as unfinished, so this signal must
  // be ignored.
  signal(view->url()->absoluteString());
  EXPECT_FALSE(controller->pageSignalState().didPublishReadyNotification);
  controller->pageSignalState().didFinishCurrentNavigation = true;
  // Now the navigation counts as finished but the address belongs to another page. Both conditions
  // have to hold before readiness is published.
  signal(origin + "/old.html");
  EXPECT_FALSE(controller->pageSignalState().didPublishReadyNotification);
  EXPECT_TRUE(loads.heard.empty());

  signal(view->url()->absoluteString());
  // A repeat of the accepted signal. One notification in total is expected, so the published flag
  // must block the second.
  signal(view->url()->absoluteString());
  ASSERT_TRUE(platform::MainRunLoop::runUntil([&] { return loads.isReady(); }, std::chrono::seconds(5)));
  EXPECT_TRUE(controller->pageSignalState().didPublishReadyNotification);
  EXPECT_EQ(loads.heard.size(), 1u);
}

TEST(WebViewControllerHelpersTest, WorldIdsMapToTheBridgeWorlds) {
  EXPECT_EQ(contentWorldForWorldId(0), ContentWorld::page());
  EXPECT_EQ(contentWorldForWorldId(999), preloadContentWorld());
  EXPECT_EQ(contentWorldForWorldId(5)->name(), "tovel-electron-world-5");
  // The number is appended to a prefix that ends in a hyphen, so -5 gives two hyphens in a row.
  EXPECT_EQ(contentWorldForWorldId(-5)->name(), "tovel-electron-world--5");
  // Asking twice must give the same world, because worlds are compared by handle and scripts and
  // handlers are filed under them.
  EXPECT_EQ(contentWorldForWorldId(5), contentWorldForWorldId(5));
}

// While the process runs the helper passes the engine's own number through. After a crash it must
// give 0, not the number of a process that is gone.
TEST(WebProcessIdentifierTest, TheEnginesNumberOrZeroWhileTheProcessIsDown) {
  auto view = platform::HeadlessWebView::make(platform::CGRect(0, 0, 100, 100), platform::WebViewConfiguration::make());
  EXPECT_EQ(webProcessIdentifier(*view), view->webContentProcessIdentifier());
  platform::HeadlessPageDriver(view).crashContentProcess();
  EXPECT_EQ(webProcessIdentifier(*view), 0);
}

TEST(WebViewControllerHelpersTest, ReleaseNamesFollowTheVersionTable) {
  struct Case {
    int major;
    int minor;
    const char* name;
  };
  // For major version 10 the minor number decides, and from 11 on the major alone. 10.16 and 16
  // are the numbers that macOS 11 and 26 report to programs built with older SDKs, so they share
  // names with those releases. Versions below the table are "Unknown", and numbers with no release
  // in it are marked unreleased.
  for (const auto& c : {Case{10, 14, "Mojave"}, Case{10, 15, "Catalina"}, Case{10, 16, "Big Sur"}, Case{11, 7, "Big Sur"},
                        Case{10, 13, "Unknown"}, Case{12, 0, "Monterey"}, Case{13, 1, "Ventura"}, Case{14, 0, "Sonoma"},
                        Case{15, 1, "Sequoia"}, Case{16, 0, "Tahoe"}, Case{26, 1, "Tahoe"},
                        Case{20, 0, "[Unreleased] macOS 20"}, Case{27, 0, "[Unreleased] macOS 27"},
                        Case{9, 0, "Unknown"}}) {
    EXPECT_EQ(systemReleaseName(c.major, c.minor), c.name) << c.major << "." << c.minor;
  }
  const std::uint8_t digest[] = {0x00, 0x0f, 0xa5, 0xff};
  // Each byte gives two upper-case digits, with the leading zero kept: 0x0f becomes "0F".
  EXPECT_EQ(hexByteStrings(digest), (std::vector<std::string>{"00", "0F", "A5", "FF"}));
}

}  // namespace tovel

namespace tovel {

// On the development flavor the notification flips inspection off and on again, and the view's
// flag, the helper and the developer extras setting move together. On production the toggle has no
// effect.
TEST_F(ControllerSandbox, InspectionFollowsTheFlavorAndItsToggle) {
  const auto toggle = [] {
    platform::NotificationCenter::defaultCenter()->post(WebViewController::toggleInspectionNotificationName);
  };
  auto development = make(WebViewIdentifier::custom("w1"));
  auto view = development->webView();
  toggle();
  // The notification is not assumed to be handled by the time the post returns, so the test waits
  // for the controller's own flag before it looks at the view.
  platform::testing::runMainUntil([&] { return !development->allowInspectingWebViews(); });
  EXPECT_FALSE(view->isInspectable());
  EXPECT_FALSE(isInspectionAllowed(*view));
  EXPECT_FALSE(view->configuration()->preferences()->developerExtrasEnabled());
  toggle();
  platform::testing::runMainUntil([&] { return development->allowInspectingWebViews(); });
  EXPECT_TRUE(isInspectionAllowed(*view));
  development->prepareForClose();

  // The flavor is changed after the first controller has closed and before the second is made, so
  // only the second is judged as a production one.
  pelmora::BuildFlavor::unsafeCurrent = pelmora::BuildFlavor::production;
  auto production = make(WebViewIdentifier::custom("w2"));
  EXPECT_FALSE(production->allowInspectingWebViews());
  toggle();
  toggle();
  platform::testing::drainMainActor(2);
  EXPECT_FALSE(production->allowInspectingWebViews());
  EXPECT_FALSE(production->webView()->isInspectable());
  production->prepareForClose();
}

TEST_F(ControllerSandbox, ZoomLimitsAllowMagnificationOnlyBetweenDistinctLimits) {
  auto controller = make(WebViewIdentifier::custom("w1"));
  auto view = controller->webView();
  controller->setVisualZoomLevelLimits(1.0, 3.0);
  EXPECT_TRUE(view->allowsMagnification());
  // The view is pushed past the limit directly. Setting the same limits again must then pull it
  // back from 4.0 to 3.0, so the controller applies the limits to the current magnification too.
  view->setMagnification(4.0, {});
  controller->setVisualZoomLevelLimits(1.0, 3.0);
  EXPECT_EQ(view->magnification(), 3.0);
  // Equal limits leave no room to zoom, so magnification is switched off and the view returns to
  // 1.0.
  controller->setVisualZoomLevelLimits(1.0, 1.0);
  EXPECT_FALSE(view->allowsMagnification());
  EXPECT_EQ(view->magnification(), 1.0);
  // The minimum lies above the maximum here. Such a pair must not move the view away from 1.0.
  controller->setVisualZoomLevelLimits(2.0, 1.0);
  EXPECT_EQ(view->magnification(), 1.0);
  controller->prepareForClose();
}

TEST_F(ControllerSandbox, SessionSettingsChooseTheAccessorsAndTheDataStore) {
  WebViewPreferences preferences;
  preferences.partition = "persist:top";
  preferences.cache = false;
  auto controller = make(WebViewIdentifier::custom("w1"), preferences);
  EXPECT_EQ(controller->protocolSessionPartition(), "persist:top");
  EXPECT_EQ(controller->protocolSessionPath(), std::nullopt);
  EXPECT_FALSE(controller->protocolSessionCache());
  controller->prepareForClose();

  // The session names no partition, so the top-level one still applies. Its path is used, and its
  // cache setting of true wins over the top-level false.
  preferences.session = WebViewSessionPreferences{std::nullopt, "/data/s", true, std::nullopt};
  auto withSession = make(WebViewIdentifier::custom("w2"), preferences);
  EXPECT_EQ(withSession->protocolSessionPartition(), "persist:top");
  EXPECT_EQ(withSession->protocolSessionPath(), "/data/s");
  EXPECT_TRUE(withSession->protocolSessionCache());
  withSession->prepareForClose();

  auto store = [](std::optional<std::string> partition) {
    WebViewPreferences p;
    p.partition = std::move(partition);
    return websiteDataStore(p);
  };
  // These comparisons are by handle. Without a partition the shared default store is used. A
  // "persist:" prefix makes a store that is kept on disk, other names do not, and the same name
  // gives the same store each time, so views in one partition share their data.
  EXPECT_EQ(store(std::nullopt), platform::WebsiteDataStore::defaultDataStore());
  EXPECT_EQ(store(""), platform::WebsiteDataStore::defaultDataStore());
  EXPECT_TRUE(store("persist:a")->isPersistent());
  EXPECT_EQ(store("persist:a"), store("persist:a"));
  EXPECT_NE(store("persist:a"), store("persist:b"));
  EXPECT_FALSE(store("temp")->isPersistent());
  EXPECT_EQ(store("temp"), store("temp"));
  EXPECT_NE(store("temp"), store("other"));

  // Rules may be separated by semicolons or commas. The first is tied to a scheme, the second is a
  // default rule, and the third has no usable port.
  WebViewPreferences proxied;
  proxied.partition = "proxied";
  proxied.proxyConfig = WebViewProxyConfig{{"proxyRules", "http=proxy.example:8080; socks5://127.0.0.1:1080, bad:0x"},
                                           {"proxyBypassRules", "localhost, .internal"}};
  // The "http=" rule gives routes, so the default rule after it is not used.
  auto expected = platform::ProxyConfiguration::httpCONNECTProxy("proxy.example", 8080);
  // The bypass list is split at commas and trimmed, and the leading dot of ".internal" is dropped
  // to suit a list of domain names.
  expected.excludedDomains = {"localhost", "internal"};
  // With failover off, requests fail when the proxy cannot be reached and do not go out directly.
  expected.allowFailover = false;
  EXPECT_EQ(websiteDataStore(proxied)->proxyConfigurations(), (std::vector<platform::ProxyConfiguration>{expected}));
  // The session's own proxy setting takes precedence over the top-level one. The partition is the
  // same as before, so the routes set on its store a moment ago have to be replaced, not kept.
  proxied.session = WebViewSessionPreferences{"proxied", std::nullopt, true, WebViewProxyConfig{{"mode", "direct"}}};
  EXPECT_TRUE(websiteDataStore(proxied)->proxyConfigurations().empty());
}

}  // namespace tovel
