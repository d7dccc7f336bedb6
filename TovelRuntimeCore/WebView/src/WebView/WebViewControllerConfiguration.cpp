/*
 * Builds a controller's web view and everything injected into it. loadView fills a configuration
 * with the data store, preferences, user scripts, message handlers and scheme handlers, and only
 * then makes the view, because WebKit takes these from the configuration at creation. Scripts go
 * either into the page's own world or into the controller's preload world, which share the DOM but
 * not their JavaScript globals. Delegates, fullscreen observation and the preload bridge are
 * attached to the finished view before it becomes the controller's view.
 */
#include <filesystem>
#include <map>

#include "PelmoraBase/Build/BuildFlavor.hpp"
#include "PelmoraBase/Build/Version.hpp"
#include "PelmoraBase/Extensions/Text.hpp"
#include "PelmoraFoundation/Locale/LocaleHelpers.hpp"
#include "PelmoraFoundation/Numbers/DataDigests.hpp"
#include "PelmoraLog/Log/Logger.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/CoreFoundation/CoreFoundation.hpp"
#include "Platform/Foundation/FileManager.hpp"
#include "Platform/Foundation/ProcessInfo.hpp"
#include "Platform/Foundation/UserDefaults.hpp"
#include "Platform/Values/Locale.hpp"
#include "Platform/WebKit/WebsiteDataStore.hpp"
#include "TovelRuntimeCore/AppModel/TovelAppPaths.hpp"
#include "TovelRuntimeCore/AppModel/TovelSDKSnapshots.hpp"
#include "TovelRuntimeCore/Backend/NodeBackend.hpp"
#include "TovelRuntimeCore/Backend/NodeBackendServiceSettings.hpp"
#include "TovelRuntimeCore/PageBridges/ProtocolSchemeRegistry.hpp"
#include "TovelRuntimeCore/Runtime/EmbeddedTexts.hpp"
#include "TovelRuntimeCore/Runtime/LogDomains.hpp"
#include "TovelRuntimeCore/Runtime/ProcessInfoOS.hpp"
#include "TovelRuntimeCore/WebView/WebView.hpp"
#include "TovelRuntimeCore/WebView/WebViewController.hpp"
#include "TovelRuntimeCore/WebView/WebViewControllerMessageHandlers.hpp"
#include "TovelRuntimeCore/WebView/WebViewLogger.hpp"
#include "TovelRuntimeCore/WebView/WebViewPageRuntimeScripts.hpp"
#include "TovelRuntimeCore/WebView/WebViewWebKitConfiguration.hpp"
#include "TovelRuntimeCore/WebView/WebViewWebsiteDataStore.hpp"

namespace tovel {
namespace webviewconfiguration {

using platform::UserScript;
using Time = platform::UserScriptInjectionTime;

constexpr Time start = Time::atDocumentStart;
constexpr Time end = Time::atDocumentEnd;
// Readable names for the forMainFrameOnly argument: true keeps a script to the top frame, false
// lets it run in subframes as well.
constexpr bool mainFrame = true;
constexpr bool allFrames = false;

// Takes a file name with its extension, so "import-map.js" is looked up as
// "PageScripts/import-map.js".
std::string pageScript(std::string_view name) {
  return std::string(resources::requiredText("PageScripts/" + std::string(name)));
}

UserScript script(std::string source, Time time, bool mainFrameOnly, std::shared_ptr<platform::ContentWorld> world) {
  UserScript result;
  result.source = std::move(source);
  result.injectionTime = time;
  result.forMainFrameOnly = mainFrameOnly;
  result.world = std::move(world);
  return result;
}

/// "window.<name> = " and the value as a string literal.
std::string globalAssignment(std::string_view name, std::string_view value) {
  // Only the value is turned into a literal. The name is pasted in as it stands, so it must be a
  // valid JavaScript property name; the callers here pass fixed ones.
  return "window." + std::string(name) + " = " + javaScriptStringLiteral(value);
}

// True only for the exact text "1". An unset variable, an empty one or "true" all count as off.
bool environmentFlag(std::string_view name) {
  const auto environment = platform::ProcessInfo::environment();
  const auto found = environment.find(std::string(name));
  return found != environment.end() && found->second == "1";
}

// Accepts a stored boolean or a number other than zero. Core Foundation has separate types for the
// two, hence two casts. A missing key or a value of another type, such as the string "1", is off.
bool userDefaultsFlag(std::string_view key) {
  const auto value = platform::UserDefaults::standard()->objectForKey(key);
  if (const auto boolean = platform::cfCast<platform::CFBoolean>(value)) return boolean->value();
  if (const auto number = platform::cfCast<platform::CFNumber>(value)) return number->longLongValue() != 0;
  return false;
}

/// The rows of observers a custom web view gets, with their handler names.
struct ObserverRow {
  const char* file;
  const char* handler;
  Time time;
  bool mainFrameOnly;
};

// Read twice: addUserScripts injects each file with its time and frame scope, and
// registerMessageHandlers registers each handler name in the page world. A new observer for custom
// web views therefore needs just one row here, and its name must not clash with another page world
// handler.
constexpr ObserverRow customObserverRows[] = {
    {"responsiveness-heartbeat.js", "tovel-responsiveness-heartbeat", start, mainFrame},
    {"console-message-observer.js", "tovel-console-message", start, mainFrame},
    {"media-state-observer.js", "tovel-media-state", start, mainFrame},
    {"theme-color-observer.js", "tovel-theme-color", end, mainFrame},
    {"target-url-observer.js", "tovel-target-url", start, mainFrame},
    {"cursor-observer.js", "tovel-cursor-changed", start, mainFrame},
    {"context-menu-observer.js", "tovel-context-menu", start, allFrames},
    {"download-link-observer.js", "tovel-download-action", start, mainFrame},
};

}  // namespace webviewconfiguration

// Must run on the main actor. The order matters: scripts, handlers and scheme handlers go into the
// configuration before WebView::make, and the delegates are set before setView.
void WebViewController::loadView() {
  platform::MainActor::assertIsolated();
  ProtocolSchemeRegistry::shared().didCreateWebView = true;

  auto configuration = platform::WebViewConfiguration::make();
  configuration->setWebsiteDataStore(websiteDataStore(webPreferences_));
  configuration->setProcessPool(sharedWebViewProcessPool());

  auto preferences = configuration->preferences();
  configuration->setDefaultWebpagePreferences(platform::WebpagePreferences{webPreferences_.javaScript});
  if (webPreferences_.minimumFontSize) preferences->setMinimumFontSize(*webPreferences_.minimumFontSize);
  preferences->setElementFullscreenEnabled(true);
  // Only noUserGestureRequired lets media start by itself. Any other policy demands a user gesture
  // for audio and video alike.
  configuration->setMediaTypesRequiringUserActionForPlayback(
      webPreferences_.autoplayPolicy == WebViewAutoplayPolicy::noUserGestureRequired
          ? platform::AudiovisualMediaTypes::none()
          : platform::AudiovisualMediaTypes::all());
  // Pages loaded from file URLs may not read other file URLs.
  preferences->setValue(platform::CFBoolean::get(false), "allowFileAccessFromFileURLs");
  preferences->setTabFocusesLinks(true);
  // Keeps WebKit from throttling or suspending the page while its view is in no window.
  preferences->setInactiveSchedulingPolicy(platform::InactiveSchedulingPolicy::none);

  auto contentController = configuration->userContentController();
  addUserScripts(*contentController);
  registerMessageHandlers(*contentController, *configuration);

  auto view = WebView::make(platform::CGRect::zero(), configuration, acceptsFirstMouse_);
  configurePelmoraMatchedWebPreferences(*view);
  if (rendersTransparentBackground_) {
    configureTransparentBackground(*view);
  } else {
    // The flag is true only when transparent was explicitly set to false. An unset preference
    // passes false, so the two cases stay distinguishable.
    configureStandardBackground(*view, webPreferences_.transparent.has_value() && !*webPreferences_.transparent);
  }
  setUpWebView(view);
  setView(view);
}

// WebKit runs scripts with the same injection time in the order they were added, so the sequence
// below is part of the behaviour: a script that reads a global must come after the one that sets
// it. Moving an add call can break a later script without any error here.
void WebViewController::addUserScripts(platform::UserContentController& contentController) {
  namespace cfg = webviewconfiguration;
  // A window property set in one world is invisible in the other. Values needed on both sides,
  // such as the locale, are therefore added once for each world.
  const auto page = platform::ContentWorld::page();
  const auto& preload = preloadWorld_;
  const bool isMainApp = TovelAppPaths::kind() == TovelAppKind::mainApp;
  const bool isCustom = webViewId_.isCustom();
  const bool subFrames = webPreferences_.nodeIntegrationInSubFrames;
  auto add = [&](std::string source, cfg::Time time, bool mainFrameOnly, const std::shared_ptr<platform::ContentWorld>& world) {
    contentController.addUserScript(cfg::script(std::move(source), time, mainFrameOnly, world));
  };

  add(cfg::pageScript("console-bridge.js"), cfg::start, cfg::mainFrame, preload);
  add(cfg::globalAssignment("identifier", webViewId_.rawValue()), cfg::start, cfg::allFrames, preload);
  // The home directory goes in without a trailing slash, so "/Users/me/" becomes "/Users/me" and a
  // script can append "/file" to it.
  add(cfg::globalAssignment("homedir", pelmora::trimmingTrailingSlash(platform::FileManager::homeDirectory().string())),
      cfg::start, cfg::allFrames, preload);
  // With no known version the global is still defined, as an empty string.
  const auto version = pelmora::Version::unsafeCurrent;
  add(cfg::globalAssignment("version", version ? version->description() : std::string()), cfg::start, cfg::allFrames,
      preload);
  add(cfg::globalAssignment("osName", ProcessInfoOS::osName()), cfg::start, cfg::allFrames, preload);
  add(cfg::globalAssignment("osArch", NodeBackend::nodeArchitecture()), cfg::start, cfg::allFrames, preload);
  add(cfg::globalAssignment("osVersion", ProcessInfoOS::osVersion()), cfg::start, cfg::allFrames, preload);
  const std::string locale =
      cfg::globalAssignment("systemLocale", pelmora::bcp47IdentifierForRuntime(platform::Locale::current()));
  add(locale, cfg::start, cfg::allFrames, preload);
  add(locale, cfg::start, cfg::allFrames, page);
  add(rootElementClassesScript(platform::ProcessInfo::operatingSystemVersion().majorVersion), cfg::start,
      cfg::allFrames, preload);
  if (const auto flavor = pelmora::BuildFlavor::currentOptional()) {
    for (auto& flavorScript : buildFlavorScripts(flavor->rawValue(), isMainApp, preload)) {
      contentController.addUserScript(std::move(flavorScript));
    }
  }
  // Declared outside the block because the main app uses it twice: for the preload world right
  // below and for the page world further down, after the import map. In other apps it stays empty
  // and is not added.
  std::string webURLScript;
  if (isMainApp) {
    const auto settings = NodeBackendServiceSettings::current();
    webURLScript = cfg::globalAssignment("tovelWebUrl", settings.value("TOVEL_WEB_URL"));
    const std::string crashReporting = cfg::globalAssignment("SENTRY_DSN", settings.value("SENTRY_DSN"));
    add(webURLScript, cfg::start, cfg::allFrames, preload);
    add(crashReporting, cfg::start, cfg::allFrames, preload);
    add(crashReporting, cfg::start, cfg::allFrames, page);
  }
  add(std::string("window.inspectable = ") + (allowInspectingWebViews_ ? "true" : "false"), cfg::start,
      cfg::allFrames, preload);
  // The two trace globals are set only when switched on. Otherwise they are left undefined, not
  // false.
  if (cfg::environmentFlag("TOVEL_IPC_TRACE")) {
    add("window.__TOVEL_IPC_TRACE__ = true", cfg::start, cfg::allFrames, page);
  }
  if (cfg::userDefaultsFlag("TovelPortalTraceEnabled")) {
    add("window.__TOVEL_PORTAL_TRACE__ = true", cfg::start, cfg::allFrames, page);
  }
  // Kept in a variable because its source is used again below, wrapped for subframes when node
  // integration is enabled there.
  const auto pageStub = pageStubUserScript();
  contentController.addUserScript(pageStub);
  add(std::string("window.__TOVEL_SDK_AVAILABLE__ = ") + (TovelSDKSnapshots::sdkPath() ? "true" : "false"),
      cfg::start, cfg::allFrames, page);
  add(cfg::pageScript("sdk-stylesheet.js"), cfg::start, cfg::mainFrame, page);
  add(cfg::pageScript("import-map.js"), cfg::start, cfg::mainFrame, page);
  if (isMainApp) add(webURLScript, cfg::start, cfg::allFrames, page);
  if (subFrames) add(sameOriginSubFrameScript(pageStub.source), cfg::start, cfg::allFrames, page);
  // Added whether or not subframes get node integration; the setting is passed in so that the
  // script can be built to suit either case.
  add(subFrameAPIPlaceholderScript(PreloadBridge::pageAPIKey, subFrames), cfg::start, cfg::allFrames, page);
  if (!webPreferences_.textAreasAreResizable) {
    add(cfg::pageScript("textarea-resize-lock.js"), cfg::start, cfg::allFrames, page);
  }
  if (!webPreferences_.spellcheck) add(cfg::pageScript("spellcheck-off.js"), cfg::start, cfg::allFrames, page);
  // Scripts supplied from outside come after the page stub and the import map, but before the
  // observers below.
  for (const auto& extra : additionalUserScripts_) contentController.addUserScript(extra);
  if (webViewId_.builtPageURL()) add("window.__IS_TOVEL_APP__ = true", cfg::start, cfg::allFrames, page);
  add(cfg::pageScript("drag-region-collector.js"), cfg::end, cfg::mainFrame, page);
  add(cfg::pageScript("drop-path-bridge.js"), cfg::start, cfg::mainFrame, page);
  if (!webPreferences_.navigateOnDragDrop) {
    add(cfg::pageScript("drop-navigation-guard.js"), cfg::start, cfg::allFrames, page);
  }
  add(cfg::pageScript("reveal-focus-sink.js"), cfg::start, cfg::mainFrame, page);
  add(cfg::pageScript("dom-ready-signal.js"), cfg::end, cfg::mainFrame, page);
  add(cfg::pageScript("subframe-lifecycle-signal.js"), cfg::end, cfg::allFrames, page);
  add(cfg::pageScript("favicon-observer.js"), cfg::end, cfg::mainFrame, page);
  add(cfg::pageScript("in-page-navigation-observer.js"), cfg::start, cfg::allFrames, page);
  add(cfg::pageScript("window-geometry-interceptor.js"), cfg::start, cfg::mainFrame, page);
  add(cfg::pageScript("html-fullscreen-observer.js"), cfg::start, cfg::mainFrame, page);
  if (webPreferences_.trackPreferredSize) {
    add(cfg::pageScript("preferred-size-observer.js"), cfg::end, cfg::mainFrame, page);
  }
  // The same test guards the matching handlers in registerMessageHandlers. The two have to change
  // together, or a script would post to a handler that does not exist. This also holds for the
  // preferred size and main renderer scripts.
  if (isCustom) {
    for (const auto& row : cfg::customObserverRows) add(cfg::pageScript(row.file), row.time, row.mainFrameOnly, page);
  }
  add(cfg::pageScript("visual-ready-observer.js"), cfg::start, cfg::mainFrame, page);
  if (webViewId_.kind() == WebViewIdentifier::Kind::main) {
    add(cfg::pageScript("main-renderer-ready-signal.js"), cfg::start, cfg::mainFrame, page);
  }
  // Added ahead of the preload scripts at the end of this method, so that it precedes them in the
  // injection order. Its source is reused for subframes in the same way as the page stub.
  const auto runtime = preloadRuntimeUserScript();
  contentController.addUserScript(runtime);
  if (subFrames) add(sameOriginSubFrameScript(runtime.source), cfg::start, cfg::allFrames, preload);

  // Builds the final order: the preloadScripts list first, then the single preload. The
  // conventional path is consulted only when preload is unset, even if the list already has
  // entries, and using it logs a warning.
  std::vector<std::string> preloadPaths = webPreferences_.preloadScripts;
  if (webPreferences_.preload) {
    preloadPaths.push_back(*webPreferences_.preload);
  } else if (auto fallback = webViewId_.preloadPath()) {
    pelmora::logger::warning(pelmora::Log::Domains::app,
                             "webPreferences.preload not set \u2014 using conventional fallback. Migrate to explicit "
                             "preload path via getPreloadPath() in your BrowserWindow options.",
                             {.event = [&](pelmora::Log::MessageEvent& event) {
                               event.metadata["fallbackPath"] = *fallback;
                             }});
    preloadPaths.push_back(*fallback);
  }
  // Each path is handled on its own, so one that is refused or unreadable is logged and skipped
  // while the rest still load.
  for (const auto& path : preloadPaths) addPreloadScript(path, contentController);
}

// Connects the names that scripts post to with their receivers. WebKit raises an exception if a
// name is registered twice in the same world, so every name must be unique within its world;
// "logger" and "tovel-ipc" may appear twice because each registration is for a different world.
void WebViewController::registerMessageHandlers(platform::UserContentController& contentController,
                                                platform::WebViewConfiguration& configuration) {
  namespace cfg = webviewconfiguration;
  const auto page = platform::ContentWorld::page();
  // Called for its effect, with the result dropped: the next lines read the webViewLogger_ field,
  // so this has to come first.
  webViewLogger();
  contentController.addScriptMessageHandler(webViewLogger_, page, "logger");
  contentController.addScriptMessageHandler(webViewLogger_, preloadWorld_, "logger");
  ipcSchemeHandler_ = addIPCSchemeHandler(configuration);
  // Two receivers share the work: calls takes the "tovel-ipc" and "pelmora" messages, while
  // signals takes the notifications, such as DOM ready, favicons and preload errors.
  const auto& calls = pelmoraMessageHandler();
  const auto& signals = webViewReadyMessageHandler();
  contentController.addScriptMessageHandler(calls, preloadWorld_, "tovel-ipc");
  contentController.addScriptMessageHandler(signals, preloadWorld_, "tovel-preload-error");
  contentController.addScriptMessageHandler(calls, page, "tovel-ipc");
  for (const char* name : {"tovel-dom-ready", "tovel-subframe-lifecycle", "tovel-page-favicons",
                           "tovel-in-page-navigation", "tovel-content-bounds-updated", "tovel-html-fullscreen"}) {
    contentController.addScriptMessageHandler(signals, page, name);
  }
  if (webPreferences_.trackPreferredSize) contentController.addScriptMessageHandler(signals, page, "tovel-preferred-size");
  if (webViewId_.isCustom()) {
    for (const auto& row : cfg::customObserverRows) contentController.addScriptMessageHandler(signals, page, row.handler);
  }
  contentController.addScriptMessageHandler(signals, page, "tovel-webview-ready");
  if (webViewId_.kind() == WebViewIdentifier::Kind::main) {
    contentController.addScriptMessageHandler(signals, page, "tovel-main-renderer-ready");
  }
  contentController.addScriptMessageHandler(calls, page, "pelmora");
  // Scheme handlers belong to the configuration and cannot be added once the view exists, which is
  // why they are set up here and not in setUpWebView.
  schemeHandlers_ = addSchemeHandlers(configuration, webViewId_.rawValue(), webPreferences_);
}

// Prepares a view that has been made but is not yet the controller's view. The controller must
// already be owned by a shared_ptr, because shared_from_this is used for the delegates.
void WebViewController::setUpWebView(const std::shared_ptr<platform::WebView>& view) {
  view->setCustomUserAgent(webPreferences_.userAgent.value_or(defaultUserAgent));
  // Only a finite, positive factor is applied: 1.25 sets the zoom, while 0, a negative number, NaN
  // or infinity leaves the view's zoom untouched.
  if (const auto zoom = webPreferences_.zoomFactor; zoom && std::isfinite(*zoom) && *zoom > 0) {
    view->setPageZoom(*zoom);
  }
  view->setAllowsBackForwardNavigationGestures(false);
  view->setAllowsLinkPreview(false);
  view->setAutoresizingMask(platform::AutoresizingMask::widthSizable | platform::AutoresizingMask::heightSizable);
  applyInspection(*view);
  auto self = std::static_pointer_cast<WebViewController>(Responder::shared_from_this());
  // The aliasing constructor of shared_ptr yields a pointer to the delegate base that shares
  // ownership with the controller. Building a shared_ptr from the raw pointer alone would create a
  // second owner and delete the controller twice.
  view->setUIDelegate(std::shared_ptr<platform::UIDelegate>(self, static_cast<platform::UIDelegate*>(this)));
  view->setNavigationDelegate(
      std::shared_ptr<platform::NavigationDelegate>(self, static_cast<platform::NavigationDelegate*>(this)));

  // The controller stores the observation, whose callback would keep controller and view alive in
  // a cycle if it held strong pointers.
  std::weak_ptr<WebViewController> weak = weakSelf();
  std::weak_ptr<platform::WebView> weakView = view;
  fullscreenStateObservation_ =
      view->observe("fullscreenState", platform::NSKeyValueObservingOptionNew,
                    [weak, weakView](platform::KeyValueObject&, const platform::KeyValueChange&) {
                      auto observed = weakView.lock();
                      if (!observed) return;
                      const auto state = observed->fullscreenState();
                      // The exiting phase is skipped, so leaving is reported only once the view is
                      // fully out of fullscreen. Entering already counts as fullscreen, since any
                      // state but notInFullscreen gives true.
                      if (state == platform::FullscreenState::exitingFullscreen) return;
                      const bool fullscreen = state != platform::FullscreenState::notInFullscreen;
                      // The state is read in the callback and passed on as a plain bool, while the
                      // controller is looked up only when the task runs on the main actor. If it
                      // is gone by then, nothing is reported.
                      platform::Task<void> report(
                          [weak, fullscreen]() -> platform::Async<void> {
                            if (auto controller = weak.lock()) controller->setHTMLFullscreen(fullscreen, "webkit");
                            co_return;
                          },
                          platform::TaskOptions().withIsolation(platform::MainActor::shared()));
                    });
  preloadBridge_ = attachPreloadBridge(view, preloadWorld_);
}

// Checks that a preload script lies under the bundled root, reads it, wraps it and adds it to the
// preload world. Every failure is logged and ends in a plain return, so no exception from reading
// the file reaches loadView.
void WebViewController::addPreloadScript(const std::string& path, platform::UserContentController& contentController) {
  namespace fs = std::filesystem;
  // Normalizing first folds ".." away, so with the root "/app/rt" the path "/app/rt/../x.js"
  // becomes "/app/x.js" and fails the prefix test below. A relative path is compared as written.
  const std::string resolved = fs::path(path).is_absolute() ? fs::path(path).lexically_normal().string() : path;
  std::optional<std::string> allowedRoot;
  if (const auto root = TovelAppPaths::bundledRoot()) {
    // The closing slash makes the prefix end at a folder boundary: "/app/rt/" matches
    // "/app/rt/a.js" but not "/app/rt2/a.js".
    allowedRoot = std::string(pelmora::trimmingTrailingSlash(root->lexically_normal().string())) + "/";
  }
  // Without a bundled root no preload script is accepted at all.
  if (!allowedRoot || !resolved.starts_with(*allowedRoot)) {
    pelmora::logger::error(pelmora::Log::Domains::app, "Preload path outside allowed runtime root \u2014 skipping injection",
                           {.event = [&](pelmora::Log::MessageEvent& event) {
                             event.metadata["path"] = path;
                             event.metadata["allowedRoot"] = allowedRoot.value_or("<nil>");
                           }});
    return;
  }
  std::string text;
  try {
    bool isDirectory = false;
    if (!platform::FileManager::fileExists(resolved, &isDirectory)) {
      // A missing file and a directory are thrown as system errors so that they share one log path
      // with failures of the read itself.
      throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory), resolved);
    }
    if (isDirectory) throw std::system_error(std::make_error_code(std::errc::is_a_directory), resolved);
    text = std::string(platform::FileManager::contentsOfFile(resolved).asStringView());
  } catch (const std::exception& error) {
    const std::string description = error.what();
    pelmora::logger::error(pelmora::Log::Domains::app, "Failed to read preload script",
                           {.event = [&](pelmora::Log::MessageEvent& event) {
                             event.metadata["path"] = resolved;
                             event.metadata["error"] = description;
                           }});
    return;
  }
  const std::string wrapper = preloadWrapperScript(text, resolved);
  // With node integration in subframes the script is added twice: the subframe variant for all
  // frames, then the plain wrapper for the main frame only.
  if (webPreferences_.nodeIntegrationInSubFrames) {
    contentController.addUserScript(webviewconfiguration::script(sameOriginSubFrameScript(wrapper),
                                                                 webviewconfiguration::start,
                                                                 webviewconfiguration::allFrames, preloadWorld_));
  }
  contentController.addUserScript(
      webviewconfiguration::script(wrapper, webviewconfiguration::start, webviewconfiguration::mainFrame, preloadWorld_));
}

}  // namespace tovel
