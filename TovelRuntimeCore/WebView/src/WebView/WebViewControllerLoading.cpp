/*
 * Starts and repeats page loads for one web view and keeps the published title in step with the
 * page. Both viewDidLoad and loadURL build requests through makeURLRequest and set the file access
 * preference first, but only loadURL books the URL as programmatic, which the navigation delegate
 * later looks up. Data URLs with a usable base URL bypass the request path and are handed over as
 * parsed content. Title changes flow from the observation made in viewDidLoad to
 * updateWindowTitle, and work that arrives by callback hops to the main actor holding the
 * controller weakly.
 */
#include <string>

#include "PelmoraFoundation/Text/StringHelpers.hpp"
#include "PelmoraLog/Log/Logger.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/CoreFoundation/CoreFoundation.hpp"
#include "Platform/Values/Date.hpp"
#include "Platform/Values/DateFormatStyle.hpp"
#include "Platform/Windowing/Window.hpp"
#include "TovelRuntimeCore/Runtime/LogDomains.hpp"
#include "TovelRuntimeCore/WebView/WebViewController.hpp"
#include "TovelRuntimeCore/WebView/WebViewWindowDirectory.hpp"

namespace tovel {
namespace webviewloading {

// Timeout given to every request makeURLRequest builds, for the initial load and later ones alike.
constexpr double requestTimeLimit = 60;

}  // namespace webviewloading

void WebViewController::viewDidLoad() {
  platform::ViewController::viewDidLoad();
  auto view = webView();
  std::weak_ptr<WebViewController> weak = weakSelf();
  // The controller stores this observation, so the callback captures it weakly; a strong capture
  // would form a cycle.
  titleObservation_ = view->observe("title", platform::NSKeyValueObservingOptionNew,
                                    [weak](platform::KeyValueObject&, const platform::KeyValueChange&) {
                                      platform::Task<void> publish(
                                          [weak]() -> platform::Async<void> {
                                            auto controller = weak.lock();
                                            // The task runs some time after the change, when the
                                            // controller may be gone or closing. The title is read
                                            // from the view again here, so a late task publishes
                                            // the current title and not the one that triggered it.
                                            if (!controller || controller->isPreparedForClose_) co_return;
                                            auto current = controller->webView();
                                            controller->updateWindowTitle(current ? current->title() : std::nullopt);
                                          },
                                          platform::TaskOptions().withIsolation(platform::MainActor::shared()));
                                    });
  startResponsivenessMonitorIfNeeded();
  // A custom window gets its observation and monitor but no load here; the built-in ones go on to
  // their own page.
  if (webViewId_.isCustom()) return;

  platform::URL url = webViewId_.url();
  if (initialQuery_) {
    auto items = url.queryItems().value_or(std::vector<platform::URL::QueryItem>{});
    // Old items of that name are removed before the new one is appended, so exactly one remains:
    // with "b" as initial query, ?query=a&x=1 becomes ?x=1&query=b.
    std::erase_if(items, [](const platform::URL::QueryItem& item) { return item.name == "query"; });
    items.push_back({"query", *initialQuery_});
    url = url.settingQueryItems(items);
  }
  hasStartedNavigation_ = true;
  // The preference has to match the URL before the load begins, here and in loadURL.
  updateFileAccessPreference(url);
  view->loadRequest(makeURLRequest(url, std::nullopt));
}

void WebViewController::updateFileAccessPreference(const platform::URL& url) {
  auto view = webView();
  // Written for each load, so moving from a file URL to a web URL turns the permission off again.
  view->configuration()->preferences()->setValue(platform::CFBoolean::get(url.isFileURL()),
                                                  "allowFileAccessFromFileURLs");
}

// Builds the request for a load, but is not free of side effects: a user agent in the options is
// also set on the web view itself. Without options the result is a plain request with only the
// cache policy and timeout applied.
platform::URLRequest WebViewController::makeURLRequest(const platform::URL& url,
                                                       const std::optional<WebViewLoadURLOptions>& options) {
  platform::URLRequest request(url, platform::URLRequestCachePolicy::useProtocolCachePolicy,
                               webviewloading::requestTimeLimit);
  if (!webPreferences_.effectiveCache()) {
    request.cachePolicy = platform::URLRequestCachePolicy::reloadIgnoringLocalAndRemoteCacheData;
  }
  if (!options) return request;
  if (auto referrer = referrerHeaderValue(options->httpReferrer, options->referrerPolicy, url)) {
    request.setValue(*referrer, "Referer");
  }
  if (options->userAgent) {
    webView()->setCustomUserAgent(*options->userAgent);
    request.setValue(*options->userAgent, "User-Agent");
  }
  applyExtraHeaders(options->extraHeaders, request);
  // A usable body turns the request into a POST; otherwise the method keeps its default.
  if (auto body = uploadBody(options->postData)) {
    request.httpMethod = "POST";
    request.httpBody = std::move(*body);
  }
  return request;
}

void WebViewController::recordProgrammaticNavigation(const platform::URL& url) {
  // A count rather than a flag, because the same URL can be loaded again before the engine has
  // asked about the first load: two quick calls leave 2, one for each coming navigation action.
  ++pendingProgrammaticNavigationURLs_[url.absoluteString()];
  pageSignalState_.pendingNavigationStartURL = url.absoluteString();
}

// Returns false before anything has been recorded or loaded, so loadURL can fall through to an
// ordinary request. It takes a data URL, a base URL that parses and a body that parses to return
// true.
bool WebViewController::loadDataURLIfPossible(const platform::URL& url, std::optional<std::int64_t> requestId,
                                               const std::optional<WebViewLoadURLOptions>& options) {
  if (url.scheme() != "data" || !options || !options->baseURLForDataURL) return false;
  const auto baseURL = platform::URL::fromString(*options->baseURLForDataURL);
  if (!baseURL) return false;
  const auto parsed = parseDataURL(url.absoluteString());
  if (!parsed) return false;
  recordProgrammaticNavigation(url);
  auto navigation = webView()->loadData(parsed->data, parsed->mimeType, parsed->textEncodingName, *baseURL);
  // The id is filed under the navigation object, which the delegate callbacks receive again and
  // use to put the id into their events.
  if (requestId && navigation) navigationRequestIds_[navigation] = *requestId;
  return true;
}

void WebViewController::loadURL(const platform::URL& url, std::optional<std::int64_t> requestId,
                                const std::optional<WebViewLoadURLOptions>& options) {
  platform::MainActor::assertIsolated();
  const auto now = platform::Date::now();
  pelmora::logger::info(pelmora::Log::Domains::app,
                        "\u23F1\uFE0F [COLD_START] Loading URL programmatically in WebView: " + webViewId_.rawValue(),
                        {.event = [&](pelmora::Log::MessageEvent& event) {
                          event.metadata["timestamp"] = platform::DateISO8601FormatStyle().format(now);
                          event.metadata["URL"] = url.absoluteString();
                        }});
  hasStartedNavigation_ = true;
  // Tried before the booking below, since it makes its own; the other way round one data load
  // would be counted twice.
  if (loadDataURLIfPossible(url, requestId, options)) return;
  recordProgrammaticNavigation(url);
  updateFileAccessPreference(url);
  auto navigation = webView()->loadRequest(makeURLRequest(url, options));
  if (requestId && navigation) navigationRequestIds_[navigation] = *requestId;
}

// Publishes a page title according to the window's kind: the main window ignores it, the agent
// window sets it on the window directly, and a custom window passes it to the window directory.
void WebViewController::updateWindowTitle(const std::optional<std::string>& pageTitle) {
  switch (webViewId_.kind()) {
    case WebViewIdentifier::Kind::main:
      return;
    case WebViewIdentifier::Kind::aiAgent: {
      // A missing or blank title gives the default name, so a page reporting only spaces shows
      // "Tovel Agent".
      std::string title = pelmora::trimmingWhitespacesAndNewlines(pageTitle.value_or(""));
      if (title.empty()) title = "Tovel Agent";
      if (lastPublishedPageTitle_ == title) return;
      lastPublishedPageTitle_ = title;
      auto view = webView();
      if (auto window = std::dynamic_pointer_cast<platform::Window>(view ? view->window() : nullptr)) {
        window->setTitle(title);
      }
      return;
    }
    case WebViewIdentifier::Kind::custom:
      break;
  }
  // Unlike the agent's, this title is not trimmed and has no default; a missing title counts as an
  // empty one.
  const std::string title = pageTitle.value_or("");
  if (lastPublishedPageTitle_ == title) return;
  lastPublishedPageTitle_ = title;
  WebViewWindowDirectory::installed().setPageTitle(webViewId_.rawValue(), title);
}

void WebViewController::handleReloadNotification(const platform::Notification& notification) {
  // The source only serves the log; a notification without one reloads just the same.
  std::string source = "unknown";
  if (notification.userInfo) {
    if (const auto* text = notification.userInfo->get<std::string>("source")) source = *text;
  }
  pelmora::logger::info(pelmora::Log::Domains::app, "Received reload notification for WebView: " + webViewId_.rawValue(),
                        {.event = [&](pelmora::Log::MessageEvent& event) { event.metadata["source"] = source; }});
  std::weak_ptr<WebViewController> weak = weakSelf();
  platform::Task<void> reload(
      [weak]() -> platform::Async<void> {
        auto controller = weak.lock();
        if (controller) controller->reloadRespectingCachePreference();
        pelmora::logger::info(pelmora::Log::Domains::app,
                              "Successfully reloaded WebView: " +
                                  (controller ? controller->webViewId_.rawValue() : std::string("unknown")));
        co_return;
      },
      platform::TaskOptions().withIsolation(platform::MainActor::shared()));
}

// With the cache off, a plain reload could still be answered from stored data, so the page is
// fetched from its origin.
void WebViewController::reloadRespectingCachePreference() {
  auto view = webView();
  if (webPreferences_.effectiveCache()) {
    view->reload();
  } else {
    view->reloadFromOrigin();
  }
}

}  // namespace tovel
