/*
 * Puts the platform's web view interface on top of a WebKitGTK widget. Calls on the view become
 * WebKitGTK calls, and the widget's signals come back as property changes and navigation delegate
 * steps. Creation has two stages: the constructor builds and configures the widget, then attach()
 * does what needs a shared pointer to the view. Each load asked for leaves a handle in expected_
 * before WebKit is called; loadChanged picks the matching one as current_ and tells its steps
 * through tellDelegate, which queues them on the main queue. The flags beside current_ decide
 * which failure loadFailed reports.
 */
#include "WebKitGtk/GtkWebView.hpp"

#include <libsoup/soup.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <set>

#include "Platform/Concurrency/DispatchQueue.hpp"
#include "Platform/CoreFoundation/CFValues.hpp"
#include "Platform/Foundation/JSONPropertyList.hpp"
#include "Platform/Frameworks/RuntimeObjectValue.hpp"
#include "Platform/Http/URLSession.hpp"
#include "Platform/Logging/UnifiedLog.hpp"
#include "Platform/WebKit/HeadlessWebKit.hpp"
#include "WebKitGtk/LoadErrors.hpp"
#include "WebKitGtk/PageScripts.hpp"
#include "WebKitGtk/ViewRegistry.hpp"

namespace platform::webkitgtk {
namespace {

// These names are matched by perform() and listed by selectors(), so a new private message needs
// adding in both. processIdentifierKey is also declared as a property, so the identifier can be
// read by key as well as by message.
constexpr std::string_view presentationUpdateSelector = "_doAfterNextPresentationUpdate:";
constexpr std::string_view activityStateUpdateSelector = "_doAfterActivityStateUpdate:";
constexpr std::string_view killProcessSelector = "_killWebContentProcessAndResetState";
constexpr std::string_view terminateProcessSelector = "terminateWebContentProcess";
constexpr std::string_view processIdentifierKey = "_webProcessIdentifier";
constexpr std::string_view inspectorSelector = "_inspector";
constexpr std::string_view windowSnapshotSelector = "_windowSnapshotInRect:withOptions:";
// The redirects WebKit follows in one load.
constexpr int webKitRedirectLimit = 20;
// The script world in which the view waits for the page's frames.
constexpr const char* presentationWorld = "\x1ftovel-presentation";

// The preference keys a view applies to WebKitGTK's settings (and applies
// again when one changes).
constexpr std::string_view observedPreferenceKeys[] = {
    "javaScriptEnabled",      "javaScriptCanOpenWindowsAutomatically", "minimumFontSize",
    "elementFullscreenEnabled", "tabFocusesLinks",                     "inactiveSchedulingPolicy",
    "developerExtrasEnabled", "allowFileAccessFromFileURLs",
    "shouldPrintBackgrounds",
};

// What WebKitGTK throttles in pages that are not shown; off when the runtime
// asks that hidden pages keep running.
constexpr const char* hiddenPageThrottlingFeatures[] = {"HiddenPageDOMTimerThrottling",
                                                         "HiddenPageCSSAnimationSuspension"};

// The logger is allocated once and not deleted, so it can still be used while other statics are
// being destroyed at exit.
const Logger& webViewLog() {
  static const auto* logger = new Logger("tovel.platform.webkitgtk", "webview");
  return *logger;
}

// Gives `fallback` when the value is absent, is not a boolean, or when the lookup throws a
// standard exception, so callers can ask for keys the object may not know.
bool boolKey(const KeyValueObject& object, std::string_view key, bool fallback) {
  try {
    if (auto flag = cfCast<CFBoolean>(object.valueForKey(key))) return flag->value();
  } catch (const std::exception&) {
  }
  return fallback;
}

// WebKit may give null or an empty string for a view without a page. Both become no URL, so
// comparisons with url_ see a single "nothing" state.
std::optional<URL> urlOf(const char* text) {
  if (text == nullptr || *text == '\0') return std::nullopt;
  return URL::fromString(text);
}

Error scriptError(WKErrorCode code, const std::string& description) {
  UserInfo info;
  info.set(std::string(NSLocalizedDescriptionKey), description);
  return Error(std::string(WKErrorDomain), static_cast<std::int64_t>(code), std::move(info));
}

/// WebKitGTK's feature named `identifier`, or null.
WebKitFeature* featureNamed(WebKitFeatureList* features, std::string_view identifier) {
  // The feature returned is borrowed from the list, so it must be used before the list is
  // unreferenced, as applyFeatures does.
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    auto* feature = webkit_feature_list_get(features, i);
    if (identifier == webkit_feature_get_identifier(feature)) return feature;
  }
  return nullptr;
}

}  // namespace

// The widget's signals, connected with the view as their data.
struct GtkWebView::Signals {
  // The data is a plain pointer that keeps nothing alive. It stays valid because the destructor
  // disconnects the handlers carrying it before the view's memory goes.
  static void loadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    static_cast<GtkWebView*>(self)->loadChanged(event);
  }
  static gboolean loadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer self) {
    static_cast<GtkWebView*>(self)->loadFailed(urlOf(uri), loadErrorFrom(*error, urlOf(uri)));
    return TRUE;  // no error page of WebKit's own
  }
  static void uriChanged(GObject*, GParamSpec*, gpointer self) { static_cast<GtkWebView*>(self)->uriChanged(); }
  static void titleChanged(GObject*, GParamSpec*, gpointer self) { static_cast<GtkWebView*>(self)->titleChanged(); }
  static void loadingChanged(GObject*, GParamSpec*, gpointer self) {
    static_cast<GtkWebView*>(self)->loadingChanged();
  }
  static void processTerminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self) {
    static_cast<GtkWebView*>(self)->webProcessTerminated();
  }
};

// Making and attaching are separate because attach() takes a shared pointer to the view, which
// does not exist until make_shared has returned. A view built by the constructor alone has no
// scripts_ and no observers.
std::shared_ptr<GtkWebView> GtkWebView::make(CGRect frame, std::shared_ptr<WebViewConfiguration> configuration,
                                             const WebViewBehavior& behavior, std::shared_ptr<RuntimeClass> type,
                                             WebKitWebContext* context, WebKitWebView* related, bool opened) {
  auto view = std::make_shared<GtkWebView>(frame, std::move(configuration), behavior, std::move(type), context,
                                           related, opened);
  view->attach();
  return view;
}

const std::set<std::string, std::less<>>& GtkWebView::selectors() {
  static const std::set<std::string, std::less<>> answered{
      std::string(presentationUpdateSelector), std::string(activityStateUpdateSelector),
      std::string(killProcessSelector), std::string(terminateProcessSelector), std::string(processIdentifierKey),
      std::string(inspectorSelector), std::string(windowSnapshotSelector)};
  return answered;
}

GtkWebView::GtkWebView(CGRect frame, std::shared_ptr<WebViewConfiguration> configuration,
                       const WebViewBehavior& behavior, std::shared_ptr<RuntimeClass> type, WebKitWebContext* context,
                       WebKitWebView* related, bool opened)
    : WebView(std::move(type), frame), configuration_(std::move(configuration)), behavior_(behavior) {
  contentManager_ = webkit_user_content_manager_new();
  // A related view from another context is passed over and the widget is made in `context` as
  // usual. When it is used, the context is not passed as well, since the new view takes it from
  // the related one.
  if (related != nullptr && webkit_web_view_get_context(related) == context) {
    widget_ = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager",
                                      contentManager_, nullptr));
    sizedAfterReadyToShow_ = opened;
  } else {
    widget_ = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                      contentManager_, nullptr));
  }
  // A new widget carries a floating reference; sinking it makes this object an owner whatever
  // container the widget later enters or leaves. The destructor gives back this reference and the
  // one on the content manager.
  g_object_ref_sink(widget_);
  view_ = WEBKIT_WEB_VIEW(widget_);

  // The properties below with a closure are computed when read, so nothing tells observers that
  // they changed. That is why uriChanged, titleChanged and loadingChanged bracket their updates
  // with willChangeValue and didChangeValue.
  declareProperty("drawsBackground", CFBoolean::get(true));
  declareProperty(std::string(processIdentifierKey),
                  [this]() -> CFTypeRef { return CFNumber::create(webContentProcessIdentifier()); });
  declareProperty("URL", [this]() -> CFTypeRef {
    if (!url_) return nullptr;
    return CFString::create(url_->absoluteString());
  });
  declareProperty("title", [this]() -> CFTypeRef {
    if (!title_) return nullptr;
    return CFString::create(*title_);
  });
  declareProperty("fullscreenState",
                  [this]() -> CFTypeRef { return CFNumber::create(static_cast<std::int64_t>(fullscreenState())); });
  declareProperty("loading", [this]() -> CFTypeRef { return CFBoolean::get(loading_); });
  declareProperty("inspector", [this] { return runtimeObjectValue(inspectorObject()); });
  addAction("reload:", [this](const std::any&) { reload(); });

  g_signal_connect(view_, "load-changed", G_CALLBACK(Signals::loadChanged), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(Signals::loadFailed), this);
  g_signal_connect(view_, "notify::uri", G_CALLBACK(Signals::uriChanged), this);
  g_signal_connect(view_, "notify::title", G_CALLBACK(Signals::titleChanged), this);
  g_signal_connect(view_, "notify::is-loading", G_CALLBACK(Signals::loadingChanged), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(Signals::processTerminated), this);
  // Every request WebKitGTK would answer with UI of its own goes to a
  // delegate instead (or is answered as a view without one would).
  connectNavigationDecisions();
  connectChallenges();
  connectUIRequests();
  connectFacilities();

  // The first settings are applied here because the observers that repeat this on a change are
  // only added in attach().
  applyPreferences();
  applyBackground();
}

// Registers the view, then creates the page scripts, then starts observing. The callbacks hold the
// view weakly, because it owns the observations itself and a strong pointer in them would keep it
// alive for good.
void GtkWebView::attach() {
  auto self = std::static_pointer_cast<GtkWebView>(sharedSelf<WebView>());
  registerWebView(view_, self);
  scripts_ = std::make_unique<PageScripts>(view_, contentManager_, configuration_->userContentController(),
                                           std::weak_ptr<WebView>(self));
  // The preferences are shared with the configuration: a setting changed
  // later reaches the widget too.
  std::weak_ptr<GtkWebView> weak = self;
  auto preferences = configuration_->preferences();
  // A change of one key applies the whole set again, which is harmless because applyPreferences
  // derives each setting from current values and not from the previous setting.
  for (const auto key : observedPreferenceKeys) {
    observations_.push_back(preferences->observe(std::string(key), NSKeyValueObservingOptionNew,
                                                 [weak](KeyValueObject&, const KeyValueChange&) {
                                                   if (auto view = weak.lock()) view->applyPreferences();
                                                 }));
  }
  observations_.push_back(observe("drawsBackground", NSKeyValueObservingOptionNew,
                                  [weak](KeyValueObject&, const KeyValueChange&) {
                                    if (auto view = weak.lock()) view->applyBackground();
                                  }));
  nativeWidgetDidChange();
  sizeWhileUnplaced();
}

// Order matters here. Clearing the alive flag first lets script evaluations that end later report
// an invalidated view. Observers and signal handlers go next, so none runs on a half-destroyed
// object, and the scripts, which were given the widget and content manager, go before those two
// are released.
GtkWebView::~GtkWebView() {
  *alive_ = false;
  observations_.clear();
  endFacilities();
  g_signal_handlers_disconnect_by_data(view_, this);
  unregisterWebView(view_);
  scripts_.reset();
  g_object_unref(widget_);
  g_object_unref(contentManager_);
}

// Writes the complete set of settings from the configuration, its preferences and the custom user
// agent. It may run any number of times: from the constructor, after an observed change and from
// setCustomUserAgent.
void GtkWebView::applyPreferences() {
  auto* settings = webkit_web_view_get_settings(view_);
  const auto preferences = configuration_->preferences();
  webkit_settings_set_enable_javascript(settings, preferences->javaScriptEnabled());
  // Separate from the setting above: this one governs scripts in the page's own markup, while
  // scripts the application evaluates depend on JavaScript being enabled at all.
  webkit_settings_set_enable_javascript_markup(settings,
                                               configuration_->defaultWebpagePreferences().allowsContentJavaScript);
  webkit_settings_set_javascript_can_open_windows_automatically(settings,
                                                                preferences->javaScriptCanOpenWindowsAutomatically());
  // WebKitGTK takes whole pixels, so the size is rounded to the nearest, with halves going up: 9.5
  // becomes 10 and 9.4 becomes 9.
  webkit_settings_set_minimum_font_size(settings, static_cast<guint32>(std::lround(preferences->minimumFontSize())));
  webkit_settings_set_enable_fullscreen(settings, preferences->elementFullscreenEnabled());
  webkit_settings_set_enable_tabs_to_links(settings, preferences->tabFocusesLinks());
  webkit_settings_set_enable_developer_extras(settings, preferences->developerExtrasEnabled());
  webkit_settings_set_allow_file_access_from_file_urls(settings,
                                                       boolKey(*preferences, "allowFileAccessFromFileURLs", false));
  webkit_settings_set_allow_universal_access_from_file_urls(
      settings, boolKey(*configuration_, "allowUniversalAccessFromFileURLs", false));
  webkit_settings_set_print_backgrounds(settings, preferences->shouldPrintBackgrounds());
  webkit_settings_set_media_playback_requires_user_gesture(
      settings, configuration_->mediaTypesRequiringUserActionForPlayback() != AudiovisualMediaTypes::none());

  applyFeatures();

  // The user agent: the page's own when set, else the engine's with the
  // application's name after it.
  if (customUserAgent_) {
    webkit_settings_set_user_agent(settings, customUserAgent_->c_str());
  } else if (auto name = configuration_->applicationNameForUserAgent(); name && !name->empty()) {
    // Resetting first makes the string read back the engine's own. Without it a second pass would
    // read the agent with the name already added and append it again, giving "engine App App"
    // instead of "engine App".
    webkit_settings_set_user_agent(settings, nullptr);
    const std::string agent = std::string(webkit_settings_get_user_agent(settings)) + " " + *name;
    webkit_settings_set_user_agent(settings, agent.c_str());
  } else {
    webkit_settings_set_user_agent(settings, nullptr);
  }
}

// Runs from applyPreferences and again from expect() before a load, since switches made by key do
// not all trigger an observer. The feature list belongs to this call and is released at the end.
void GtkWebView::applyFeatures() {
  // The ones the runtime switched by key ("…Enabled" or the bare name),
  // then hidden-page throttling as its scheduling policy says.
  auto* settings = webkit_web_view_get_settings(view_);
  const auto preferences = configuration_->preferences();
  WebKitFeatureList* features = webkit_settings_get_all_features();
  if (auto* headless = dynamic_cast<HeadlessWebPreferences*>(preferences.get())) {
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
      auto* feature = webkit_feature_list_get(features, i);
      const std::string identifier = webkit_feature_get_identifier(feature);
      // The suffixed key wins over the bare one: for a feature "Foo", "FooEnabled" is asked first
      // and "Foo" only when that has no value. With neither set, the feature keeps the state it
      // has.
      auto enabled = headless->isFeatureEnabled(identifier + "Enabled");
      if (!enabled) enabled = headless->isFeatureEnabled(identifier);
      if (enabled) webkit_settings_set_feature_enabled(settings, feature, *enabled);
    }
  }
  // Applied after the loop above, so for these features the scheduling policy overrides a switch
  // made by key. A feature that WebKit does not list is skipped.
  const bool throttleHidden = preferences->inactiveSchedulingPolicy() != InactiveSchedulingPolicy::none;
  for (const char* identifier : hiddenPageThrottlingFeatures) {
    if (auto* feature = featureNamed(features, identifier)) {
      webkit_settings_set_feature_enabled(settings, feature, throttleHidden);
    }
  }
  webkit_feature_list_unref(features);
}

// Picks the colour in order of precedence: transparent when "drawsBackground" is false, else the
// under-page colour, else opaque white. A colour that cannot be converted to sRGB, or has fewer
// than four components, also leaves white.
void GtkWebView::applyBackground() {
  GdkRGBA color{1, 1, 1, 1};
  if (!boolKey(*this, "drawsBackground", true)) {
    color = GdkRGBA{0, 0, 0, 0};
  } else if (underPageBackground_) {
    if (auto srgb = underPageBackground_->usingColorSpace(ColorSpace::sRGB())) {
      const auto& c = srgb->components();
      if (c.size() >= 4) color = GdkRGBA{c[0], c[1], c[2], c[3]};
    }
  }
  webkit_web_view_set_background_color(view_, &color);
}

// The answer comes from the view's runtime class and not from selectors(), so perform() accepts
// exactly what that class declares.
bool GtkWebView::respondsToSelector(std::string_view selector) const {
  return static_cast<const WebKitClass&>(*runtimeClass()).instancesRespondToSelector(selector);
}

// Throws for a selector the class does not declare. A declared one that no branch below handles,
// or one whose arguments do not fit, gives an empty result instead.
std::any GtkWebView::perform(std::string_view selector, std::vector<std::any> arguments) {
  if (!respondsToSelector(selector)) {
    throw WebKitError("NSInvalidArgumentException",
                      "unrecognized selector sent to a web view: " + std::string(selector));
  }
  if (selector == presentationUpdateSelector || selector == activityStateUpdateSelector) {
    std::function<void()> block;
    if (!arguments.empty()) {
      if (auto* given = std::any_cast<std::function<void()>>(&arguments[0])) block = *given;
    }
    // A missing argument, or one that is not exactly a std::function<void()>, leaves the block
    // empty, and then there is nothing to schedule.
    if (!block) return {};
    // After the page's next frame is drawn: two animation frames of the page
    // (the second begins once the first was painted), asked in a world of
    // our own so the page's scripts cannot hold it up. A view not shown
    // draws no frame, so its update comes on the next turn, as does every
    // activity change and an update the page cannot give.
    if (selector == presentationUpdateSelector && gtk_widget_get_mapped(widget_)) {
      // The block moves to the heap because WebKit's callback carries just a pointer. The callback
      // takes ownership back and runs once, whether the script succeeded or failed, so the block
      // is freed either way.
      auto* held = new std::function<void()>(std::move(block));
      webkit_web_view_call_async_javascript_function(
          view_, "await new Promise(drawn => requestAnimationFrame(() => requestAnimationFrame(drawn)));", -1,
          nullptr, presentationWorld, nullptr, nullptr,
          [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::function<void()>> callback(static_cast<std::function<void()>*>(data));
            // The result is fetched only to be released. When there is none, because the script
            // failed or the process ended, the block is still queued below, so the caller is not
            // left waiting.
            if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result,
                                                                                       nullptr)) {
              g_object_unref(value);
            }
            DispatchQueue::main().async(std::move(*callback));
          },
          held);
    } else {
      DispatchQueue::main().async(std::move(block));
    }
    return {};
  }
  if (selector == killProcessSelector || selector == terminateProcessSelector) {
    webkit_web_view_terminate_web_process(view_);
    return {};
  }
  if (selector == processIdentifierKey) return webContentProcessIdentifier();
  // The cast fixes the type stored in the std::any: std::any_cast needs the exact type, so a
  // caller asking for a RuntimeObject pointer would not find one of a derived type.
  if (selector == inspectorSelector) return std::static_pointer_cast<RuntimeObject>(inspectorObject());
  if (selector == windowSnapshotSelector) {
    // The pointer form of any_cast gives null for an argument of another type instead of throwing,
    // so a wrong argument ends like a missing one.
    const auto* rect = arguments.empty() ? nullptr : std::any_cast<CGRect>(&arguments[0]);
    if (rect == nullptr) return {};
    return windowSnapshot(*rect);
  }
  return {};
}

// The ended process's identifier goes first, because it is set just while the delegate hears of
// the end. Otherwise the page scripts' report is used, and 0 before attach() has created them.
std::int32_t GtkWebView::webContentProcessIdentifier() const {
  if (endedProcessIdentifier_) return *endedProcessIdentifier_;
  return scripts_ ? scripts_->webProcessIdentifier() : 0;
}

// ---------------------------------------------------------------- loads

std::shared_ptr<Navigation> GtkWebView::expect(std::shared_ptr<Navigation> navigation) {
  applyFeatures();  // the runtime may switch them after the view was made
  // Callers do this before asking WebKit to load, so the handle is waiting when the start is
  // signalled. New handles go to the back, which loadChanged relies on when it looks for the
  // latest match.
  expected_.push_back(navigation);
  return navigation;
}

std::shared_ptr<Navigation> GtkWebView::loadRequest(const URLRequest& request) {
  // Without a URL or a scheme nothing is queued in expected_, so a refused request cannot be
  // mistaken for a later load.
  if (!request.url || request.url->scheme().empty()) return nullptr;
  // WebKitGTK loads a request's URL and headers only, always with GET: a
  // request with a body or another method goes as a form, or fails.
  if (request.httpBody || request.httpBodyStream || request.httpMethod != "GET") return loadAsForm(request);
  auto* uriRequest = webkit_uri_request_new(request.url->absoluteString().c_str());
  // There are no headers to fill in when the request is not an HTTP one, so the fields are then
  // left out.
  if (auto* headers = webkit_uri_request_get_http_headers(uriRequest)) {
    for (const auto& [name, value] : request.allHTTPHeaderFields) {
      soup_message_headers_replace(headers, name.c_str(), value.c_str());
    }
    // Past every cache: the server is asked again, whatever is cached.
    if (request.cachePolicy == URLRequestCachePolicy::reloadIgnoringLocalCacheData ||
        request.cachePolicy == URLRequestCachePolicy::reloadIgnoringLocalAndRemoteCacheData) {
      soup_message_headers_replace(headers, "Cache-Control", "no-cache");
      soup_message_headers_replace(headers, "Pragma", "no-cache");
    }
  }
  auto navigation = expect(std::make_shared<Navigation>(request));
  webkit_web_view_load_request(view_, uriRequest);
  g_object_unref(uriRequest);
  return navigation;
}

std::shared_ptr<Navigation> GtkWebView::loadData(const Data& data, const std::string& mimeType,
                                                 const std::string& characterEncodingName, const URL& baseURL) {
  // The handle carries the base URL because WebKit reports that as the load's URI, and loadChanged
  // matches handles by it. The bytes are copied by g_bytes_new, so `data` need not outlive the
  // call; empty type or encoding names go as null, which selects WebKit's defaults.
  auto navigation = expect(std::make_shared<Navigation>(URLRequest(baseURL)));
  GBytes* bytes = g_bytes_new(data.bytes().data(), data.size());
  webkit_web_view_load_bytes(view_, bytes, mimeType.empty() ? nullptr : mimeType.c_str(),
                             characterEncodingName.empty() ? nullptr : characterEncodingName.c_str(),
                             baseURL.absoluteString().c_str());
  g_bytes_unref(bytes);
  return navigation;
}

std::shared_ptr<Navigation> GtkWebView::reload() {
  // Tests the view's own URL, which outlives the end of the web process, and not the widget's,
  // which WebKit has cleared by then.
  if (!url_) return nullptr;
  auto navigation = expect(std::make_shared<Navigation>(URLRequest(*url_)));
  webkit_web_view_reload(view_);
  return navigation;
}

std::shared_ptr<Navigation> GtkWebView::reloadFromOrigin() {
  if (!url_) return nullptr;
  // The cache policy here just describes the load to whoever reads the handle. It is the WebKit
  // call below that bypasses the cache.
  auto navigation = expect(std::make_shared<Navigation>(URLRequest(*url_, URLRequestCachePolicy::reloadIgnoringLocalCacheData)));
  webkit_web_view_reload_bypass_cache(view_);
  return navigation;
}

void GtkWebView::stopLoading() { webkit_web_view_stop_loading(view_); }

// Leaves current_ and its flags alone, since the failing load never became the current one. The
// delegate gets a provisional failure with no start before it.
void GtkWebView::failUnstarted(const std::shared_ptr<Navigation>& navigation, const Error& error) {
  webViewLog().log(OSLogType::error, "A load fails before it starts: " + error.localizedDescription());
  tellDelegate([navigation, error](NavigationDelegate& delegate, WebView& view) {
    delegate.didFailProvisionalNavigation(view, navigation, error);
  });
}

// The handle is copied out and the form load cleared before uriChanged, which returns early while
// an unsubmitted form load exists. Without an error the form load is forgotten and the delegate
// hears nothing.
void GtkWebView::endFormLoad(const std::optional<Error>& error) {
  if (!formLoad_) return;
  auto navigation = formLoad_->navigation;
  formLoad_.reset();
  uriChanged();
  if (error) failUnstarted(navigation, *error);
}

// The view is held weakly, so a step queued for a view that has gone is dropped. The delegate is
// looked up when the step runs, so one set in the meantime receives it. Steps should capture
// values such as the handle, because the members may have moved on by then.
void GtkWebView::tellDelegate(std::function<void(NavigationDelegate&, WebView&)> step) {
  std::weak_ptr<WebView> weak = std::static_pointer_cast<WebView>(sharedSelf<WebView>());
  DispatchQueue::main().async([weak, step = std::move(step)] {
    auto view = weak.lock();
    if (!view) return;
    if (auto delegate = view->navigationDelegate()) step(*delegate, *view);
  });
}

void GtkWebView::loadChanged(WebKitLoadEvent event) {
  // The page a form load shows to submit its form is nobody's load: only
  // the submission is told.
  if (formLoad_ && !(formLoad_->allowed && event == WEBKIT_LOAD_STARTED)) {
    if (event == WEBKIT_LOAD_STARTED && current_ && !failed_) {
      loadFailed(url_, loadError(NSURLErrorDomain, static_cast<std::int64_t>(URLErrorCode::cancelled), "cancelled", url_));
      current_.reset();
    }
    // The page's own load may finish before its form's submission is
    // asked about: the submission is still to come.
    return;
  }
  // Remembered before the reset, because the start case must read the URL again: uriChanged
  // ignored the changes made while the form's page was loading. From here the submission is
  // treated like any other load.
  const bool submission = formLoad_.has_value();
  formLoad_.reset();
  switch (event) {
    case WEBKIT_LOAD_STARTED: {
      // A load still in progress ends as cancelled when the next starts.
      if (current_ && !failed_) {
        // Has to come before current_ and committed_ are replaced further down, since loadFailed
        // uses them to name the old load and to choose between a provisional failure and a later
        // one.
        loadFailed(url_, loadError(NSURLErrorDomain, static_cast<std::int64_t>(URLErrorCode::cancelled), "cancelled", url_));
      }
      if (submission) uriChanged();
      const char* uri = webkit_web_view_get_uri(view_);
      const std::string started = uri != nullptr ? uri : "";
      // The handle of the main-frame load allowed last, when this is it;
      // else the load asked for last whose URL this is (earlier ones never
      // started); a load the page started gets its own.
      std::shared_ptr<Navigation> navigation;
      // The exchange empties allowed_ whether or not the URL matches, so a handle left from an
      // earlier decision cannot be attached to a later load.
      if (auto allowed = std::exchange(allowed_, nullptr);
          allowed && allowed->request().url && allowed->request().url->absoluteString() == started) {
        navigation = allowed;
        if (auto found = std::find(expected_.begin(), expected_.end(), allowed); found != expected_.end()) {
          // Removes the handle and those queued before it, which never started. With A, B and C
          // waiting and B allowed, C remains.
          expected_.erase(expected_.begin(), found + 1);
        }
      }
      // Searches from the newest, so of two requests for the same URL the later one is taken. For
      // a reverse iterator, base() points one past the match: with A, B and C waiting and B
      // matching, A and B are erased and C stays. The erase invalidates the iterator, hence the
      // break straight after.
      for (auto it = expected_.rbegin(); !navigation && it != expected_.rend(); ++it) {
        const auto& url = (*it)->request().url;
        if (url && url->absoluteString() == started) {
          navigation = *it;
          expected_.erase(expected_.begin(), it.base());
          break;
        }
      }
      // URLs are compared as text, so a start that spells the address differently, say with an
      // added trailing slash, matches nothing. The load asked for last is then taken to be the one
      // starting, and the other handles are dropped.
      if (!navigation && !expected_.empty()) {
        navigation = expected_.back();
        expected_.clear();
      }
      if (!navigation) {
        URLRequest request;
        request.url = URL::fromString(started);
        navigation = std::make_shared<Navigation>(std::move(request));
      }
      current_ = navigation;
      // These three describe current_ alone and start afresh with it. A count or flag left from
      // the previous load would make loadFailed report the wrong error or none.
      committed_ = false;
      failed_ = false;
      redirects_ = 0;
      tellDelegate([navigation](NavigationDelegate& delegate, WebView& view) {
        delegate.didStartProvisionalNavigation(view, navigation);
      });
      break;
    }
    case WEBKIT_LOAD_REDIRECTED: {
      // Counted so that loadFailed can recognise a load that ended at the redirect limit.
      ++redirects_;
      auto navigation = current_;
      tellDelegate([navigation](NavigationDelegate& delegate, WebView& view) {
        delegate.didReceiveServerRedirectForProvisionalNavigation(view, navigation);
      });
      break;
    }
    case WEBKIT_LOAD_COMMITTED: {
      committed_ = true;
      auto navigation = current_;
      tellDelegate([navigation](NavigationDelegate& delegate, WebView& view) {
        delegate.didCommitNavigation(view, navigation);
      });
      break;
    }
    case WEBKIT_LOAD_FINISHED: {
      // Cleared for a failed load too. If a finished load stayed current, the next start would
      // report it as cancelled.
      auto navigation = std::move(current_);
      current_.reset();
      if (failed_ || !navigation) break;  // its failure was told already
      tellDelegate([navigation](NavigationDelegate& delegate, WebView& view) {
        delegate.didFinishNavigation(view, navigation);
      });
      break;
    }
  }
}

// Reports a load's failure once. As the error, the URL and the handle are captured by value, the
// delegate sees the state at the time of failure.
void GtkWebView::loadFailed(const std::optional<URL>& failingURL, const Error& given) {
  // WebKit ends a load past its redirect limit with an error of no domain.
  Error error = given;
  // All the conditions are needed to tell the redirect limit from other unknown errors. After 20
  // redirects without a commit, an unknown error becomes httpTooManyRedirects; after 19, or once
  // the load has committed, it is passed on as given.
  if (!committed_ && redirects_ >= webKitRedirectLimit && error.domain() == NSURLErrorDomain &&
      error.code() == static_cast<std::int64_t>(URLErrorCode::unknown)) {
    error = loadError(NSURLErrorDomain, static_cast<std::int64_t>(URLErrorCode::httpTooManyRedirects),
                      "too many HTTP redirects", failingURL);
  }
  if (formLoad_ && !formLoad_->allowed) {
    // The page made to submit a form did not load.
    endFormLoad(error);
    return;
  }
  // A second error for the same load stops here. current_ is kept after a failure, so that the
  // finish event still finds it and clears it.
  if (failed_ || !current_) return;
  failed_ = true;
  auto navigation = current_;
  if (committed_) {
    tellDelegate([navigation, error](NavigationDelegate& delegate, WebView& view) {
      delegate.didFailNavigation(view, navigation, error);
    });
  } else {
    tellDelegate([navigation, error](NavigationDelegate& delegate, WebView& view) {
      delegate.didFailProvisionalNavigation(view, navigation, error);
    });
  }
}

void GtkWebView::uriChanged() {
  if (formLoad_ && !formLoad_->allowed) return;  // its page is not shown as the view's
  auto next = urlOf(webkit_web_view_get_uri(view_));
  // After the process ends, an empty URI is ignored and url_ stays. The first real URI lowers the
  // flag, and from then on an empty one clears the URL again.
  if (keepsURL_) {
    if (!next) return;  // WebKit forgetting the page of the ended process
    keepsURL_ = false;
  }
  // WebKit's notification can come without a different value, so observers are told only of a real
  // change. The assignment sits between the two calls so that the old value can be read at the
  // first and the new one at the second.
  if (next == url_) return;
  willChangeValue("URL");
  url_ = std::move(next);
  didChangeValue("URL");
}

void GtkWebView::titleChanged() {
  const char* text = webkit_web_view_get_title(view_);
  std::optional<std::string> next;
  // Unlike the URL, an empty title is kept as a title of its own: only null means that there is
  // none.
  if (text != nullptr) next = text;
  if (next == title_) return;
  willChangeValue("title");
  title_ = std::move(next);
  didChangeValue("title");
}

void GtkWebView::loadingChanged() {
  const bool next = webkit_web_view_is_loading(view_) != FALSE;
  if (next == loading_) return;
  willChangeValue("loading");
  loading_ = next;
  didChangeValue("loading");
}

void GtkWebView::webProcessTerminated() {
  // Both go with the process: WebKit clears the view's URL right after this
  // signal, and the extension's report of the process is void.
  keepsURL_ = true;
  // Read before the scripts are told below, because that voids their report and the identifier
  // could no longer be had.
  const std::int32_t ended = scripts_ ? scripts_->webProcessIdentifier() : 0;
  if (scripts_) scripts_->webProcessTerminated();
  tellDelegate([ended](NavigationDelegate& delegate, WebView& view) {
    auto& self = static_cast<GtkWebView&>(view);
    // Set just around the delegate's call. If process 4321 ended, webContentProcessIdentifier()
    // answers 4321 inside the callback, and afterwards what the scripts report again. The cast
    // holds because tellDelegate passes the very view it was called on.
    self.endedProcessIdentifier_ = ended;
    delegate.webContentProcessDidTerminate(view);
    self.endedProcessIdentifier_.reset();
  });
}

// ---------------------------------------------------------------- the page

void GtkWebView::setCustomUserAgent(std::optional<std::string> userAgent) {
  // Passing no value goes back to the engine's agent, with the application's name after it if
  // there is one. The custom agent replaces both.
  customUserAgent_ = std::move(userAgent);
  applyPreferences();
}

CGFloat GtkWebView::pageZoom() const { return webkit_web_view_get_zoom_level(view_); }

void GtkWebView::setPageZoom(CGFloat zoom) {
  // NaN, infinity, zero and negative factors are ignored and the present zoom stays.
  if (!std::isfinite(zoom) || zoom <= 0) return;
  webkit_web_view_set_zoom_level(view_, zoom);
}

void GtkWebView::setMagnification(CGFloat magnification, CGPoint) {
  if (!std::isfinite(magnification) || magnification <= 0) return;
  magnification_ = magnification;
}

void GtkWebView::setAllowsBackForwardNavigationGestures(bool allows) {
  allowsBackForwardGestures_ = allows;
  webkit_settings_set_enable_back_forward_navigation_gestures(webkit_web_view_get_settings(view_), allows);
}

bool GtkWebView::isInspectable() const {
  // The widget's settings hold this state; the view keeps no copy. applyPreferences writes the
  // same setting from the preferences, so the value written last is the one read here.
  return webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(view_)) != FALSE;
}

void GtkWebView::setInspectable(bool inspectable) {
  webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(view_), inspectable);
}

void GtkWebView::setUnderPageBackgroundColor(std::optional<Color> color) {
  // Without a colour the page's background falls back to white. While "drawsBackground" is false
  // the colour is stored but does not show.
  underPageBackground_ = std::move(color);
  applyBackground();
}

bool GtkWebView::acceptsFirstMouse(const Event* event) {
  // The behaviour given when the view was made decides; the base class's answer counts only when
  // it leaves this open.
  return behavior_.acceptsFirstMouse.value_or(WebView::acceptsFirstMouse(event));
}

bool GtkWebView::acceptsFirstResponder() const { return behavior_.acceptsFirstResponder.value_or(true); }

// ---------------------------------------------------------------- scripts

namespace {

// Carries one evaluation through WebKit's callback, which may come after the view has gone. It
// therefore shares the alive flag and reaches the view through a weak pointer inside processDown.
struct PendingEvaluation {
  std::shared_ptr<bool> alive;
  JavaScriptCompletionHandler completion;
  std::function<bool()> processDown;
};

// Takes ownership of the pending evaluation, turns WebKit's result into either a value or an
// error, and queues the handler on the main queue, so that it does not run inside WebKit's
// callback.
void finishEvaluation(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingEvaluation> pending(static_cast<PendingEvaluation*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  CFTypeRef answer;
  std::optional<Error> failure;
  if (value == nullptr) {
    const std::string message = error != nullptr && error->message != nullptr ? error->message : "";
    // The order of these tests decides the error. A destroyed view comes first, as it explains the
    // other failures. A script that threw is reported as an exception even if the process has
    // ended since, and the remaining JavaScript errors count as an unsupported result only while
    // the process is up.
    if (!*pending->alive) {
      failure = scriptError(WKErrorCode::webViewInvalidated, "The web view was invalidated");
    } else if (error != nullptr && error->domain == WEBKIT_JAVASCRIPT_ERROR &&
               error->code == WEBKIT_JAVASCRIPT_ERROR_SCRIPT_FAILED) {
      failure = scriptError(WKErrorCode::javaScriptExceptionOccurred, message);
    } else if (pending->processDown && pending->processDown()) {
      failure = scriptError(WKErrorCode::webContentProcessTerminated, message);
    } else if (error != nullptr && error->domain == WEBKIT_JAVASCRIPT_ERROR) {
      failure = scriptError(WKErrorCode::javaScriptResultTypeIsUnsupported, message);
    } else {
      failure = scriptError(WKErrorCode::unknown, message);
    }
    if (error != nullptr) g_error_free(error);
  } else {
    // An undefined result is a success without a value: both the answer and the failure stay
    // empty.
    if (!jsc_value_is_undefined(value)) {
      char* json = jsc_value_to_json(value, 0);
      // Conversion to JSON can itself throw, for instance on an object that contains itself. The
      // exception is cleared so that it does not linger in the page's context, and the null text
      // below reports the failure instead.
      if (auto* context = jsc_value_get_context(value); jsc_context_get_exception(context) != nullptr) {
        jsc_context_clear_exception(context);
      }
      if (json == nullptr) {
        failure = scriptError(WKErrorCode::javaScriptResultTypeIsUnsupported,
                              "JavaScript execution returned a result of an unsupported type");
      } else {
        // Text that cannot be converted leaves the answer empty without making it an error.
        if (auto converted = propertyListFromJSON(std::string_view(json))) answer = *converted;
        g_free(json);
      }
    }
    g_object_unref(value);
  }
  // The handler is moved out because the pending evaluation is freed when this function returns.
  // An empty handler is allowed and skipped.
  DispatchQueue::main().async([completion = std::move(pending->completion), answer, failure] {
    if (completion) completion(answer, failure);
  });
}

}  // namespace

void GtkWebView::evaluateJavaScript(const std::string& script, JavaScriptCompletionHandler completionHandler) {
  std::weak_ptr<GtkWebView> weak = std::static_pointer_cast<GtkWebView>(sharedSelf<WebView>());
  // Shares alive_ and does not copy its value, so that the destructor's change is seen by
  // evaluations still running. An identifier of 0 counts as the process being down; a view that
  // has gone does not, since the alive flag covers that case.
  auto* pending = new PendingEvaluation{alive_, std::move(completionHandler), [weak] {
                                          auto view = weak.lock();
                                          return view && (view->scripts_ ? view->scripts_->webProcessIdentifier() : 0) == 0;
                                        }};
  // The length is passed explicitly, so a script may contain null characters. The null world name
  // runs it in the page's own script world, where it sees the page's variables.
  webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, finishEvaluation, pending);
}

void GtkWebView::callAsyncJavaScript(const std::string& functionBody, const JavaScriptArguments& arguments,
                                     const std::optional<FrameInfo>& frame, const std::shared_ptr<ContentWorld>& world,
                                     JavaScriptCompletionHandler completionHandler) {
  // Needs the page scripts, which exist only once attach() has run, so this must not be called on
  // a view that make() has not finished.
  scripts_->callAsyncJavaScript(functionBody, arguments, frame, world, std::move(completionHandler));
}

}  // namespace platform::webkitgtk
