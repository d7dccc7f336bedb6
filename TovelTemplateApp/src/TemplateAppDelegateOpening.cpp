// Opening files and URLs (queued until the backend is ready), the
// verification gate of command URLs, and the start-inspector requests that
// wait for a ready web view.

#include <map>
#include <memory>
#include <string>
#include <utility>

#include "PelmoraFoundation/Numbers/DataDigests.hpp"
#include "PelmoraLog/Log/Logger.hpp"
#include "Platform/Application/Application.hpp"
#include "Platform/Coding/StandardCoding.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Text/Ascii.hpp"
#include "TovelRuntimeCore/Backend/TovelIPC.hpp"
#include "TovelRuntimeCore/Runtime/LogDomains.hpp"
#include "TovelRuntimeCore/WebView/ElementInspectorSeam.hpp"
#include "TovelRuntimeCore/WebView/WebViewController.hpp"
#include "TovelRuntimeCore/Windows/WindowWebHost.hpp"
#include "TovelTemplateApp/TemplateAppDelegate.hpp"

namespace tovel {
namespace delegateopening {

namespace Log = pelmora::Log;
namespace logger = pelmora::logger;

// A string_view, which is why the send builds a std::string from it.
constexpr std::string_view openEventMethod = "app:open";

/// `url` as the log shows it: the value of each query item whose name holds
/// "token" (a cross-app bootstrap's session token, which lets its holder
/// register as the app) is replaced by the first 8 hexadecimal digits of its
/// SHA-256, as the session broker logs tokens.
std::string loggedURL(const platform::URL& url) {
  // No query means there is nothing to mask, and the URL is returned as it stands.
  auto items = url.queryItems();
  if (!items) return url.absoluteString();
  // The query is rebuilt only if a value was replaced, so other URLs are logged exactly as
  // received, without being encoded anew.
  bool masked = false;
  for (auto& item : *items) {
    // The name is lowercased before the search, so "sessionToken" matches as well as "token".
    // Items without a value have nothing to hide.
    if (!item.value || platform::asciiLowercased(item.name).find("token") == std::string::npos) continue;
    const std::string& value = *item.value;
    // The digest is computed in full before the assignment replaces the string that `value` refers
    // to.
    item.value = pelmora::sha256(platform::Data::fromString(value)).substr(0, 8);
    masked = true;
  }
  return masked ? url.settingQueryItems(items).absoluteString() : url.absoluteString();
}

/// Sends "app:open" with the one member `member`, from a task of its own.
void sendOpenEvent(std::string member, std::string value) {
  std::map<std::string, std::string> params{{std::move(member), std::move(value)}};
  platform::Task<void>(
      [params = std::move(params)]() mutable -> platform::Async<void> {
        // The lambda is mutable so that the map can be moved out; that leaves the capture empty,
        // which is fine for a body that runs once.
        std::optional<std::map<std::string, std::string>> sent(std::move(params));
        co_await TovelIPC::sendEvent(std::string(openEventMethod), std::move(sent));
      },
      platform::TaskOptions().withIsolation(platform::MainActor::shared()).withName("app:open"));
}

/// Logs `message` at info level with the request's three values.
void logInspectorRequest(std::string_view message, const PendingInspectorRequest& request) {
  // The "(default)" texts exist for the log alone; the request keeps its absent values, and those
  // are what the inspector receives.
  const std::string returnScheme = request.returnScheme.value_or("(default)");
  const std::string sessionAppId = request.sessionAppId.value_or("(default)");
  const std::string resume = request.resume ? "true" : "false";
  logger::info(Log::Domains::app, Log::Message(message),
               {.submit = false, .event = [&](Log::MessageEvent& event) {
                  event.metadata["returnScheme"] = returnScheme;
                  event.metadata["sessionAppId"] = sessionAppId;
                  event.metadata["resume"] = resume;
                }});
}

/// The web view of `window` when its controller is not being torn down.
std::shared_ptr<platform::WebView> openWebView(const WebHostWindow& window) {
  const auto controller = window.host->webViewController();
  // A window may have no controller yet, or one that is already closing. Both give null, which the
  // caller treats as no usable page and looks elsewhere.
  if (!controller || controller->isPreparedForClose()) return nullptr;
  return controller->webView();
}

/// Starts the inspector for `request` in `webView`; a fresh start (not a
/// resumed one) brings the app to the front.
void startInspector(const std::shared_ptr<platform::WebView>& webView, const PendingInspectorRequest& request) {
  // The inspection is started before the app comes forward. A resumed one leaves the front
  // application alone.
  ElementInspector::shared().startInspection(webView, request.returnScheme, request.sessionAppId, request.resume);
  if (!request.resume) platform::Application::shared()->activateIgnoringOtherApps(true);
}

}  // namespace delegateopening

namespace Log = pelmora::Log;
namespace logger = pelmora::logger;

// URLs from the system carry no proof of who sent them, hence `plainOpen`: files and ordinary
// addresses go through, commands do not.
void TemplateAppDelegate::applicationOpenURLs(platform::Application&, const std::vector<platform::URL>& urls) {
  openURLs(urls, URLSource::plainOpen);
}

// Sorts each URL by scheme: files go out as paths, commands run here if their source allows it,
// and the rest go to the backend as text. While the backend is not ready, files and other
// addresses wait in two separate queues; commands are not queued here.
void TemplateAppDelegate::openURLs(const std::vector<platform::URL>& urls, URLSource source) {
  platform::MainActor::assertIsolated();
  for (const auto& url : urls) {
    // The masked form is for the log. The backend gets the address unmasked further down, because
    // it needs the real query values.
    logger::info(Log::Domains::app, Log::Message("Received URL request: " + delegateopening::loggedURL(url)), {.submit = false});
    const std::string scheme = url.scheme();
    if (scheme == "file") {
      std::string path = url.path();
      logger::info(Log::Domains::app, Log::Message("Received file URL, forwarding to backend: " + path),
                   {.submit = false});
      // Readiness is tested for each URL, and a queued entry stays in place until
      // flushPendingFiles sends it.
      if (isBackendReady) {
        delegateopening::sendOpenEvent("path", std::move(path));
      } else {
        pendingFiles.push_back(std::move(path));
      }
    } else if (scheme == commandURLScheme) {
      // A command steers the app (inspector, reload, publish status): only
      // a sender the bus receiver verified may give one.
      if (source == URLSource::verifiedSender) {
        handleURLCommand(url);
      } else {
        const std::string text = delegateopening::loggedURL(url);
        logger::warning(Log::Domains::app, "Dropping tovel-macos command from an unverified sender",
                        {.submit = false, .event = [&](Log::MessageEvent& event) { event.metadata["url"] = text; }});
      }
    } else if (isBackendReady) {
      delegateopening::sendOpenEvent("url", url.absoluteString());
    } else {
      // Stored as text in its final form, so flushPendingURLs has no parsing left to do.
      pendingURLs.push_back(url.absoluteString());
    }
  }
}

// Here the name is already a path, not a URL, so it joins the same queue and event as a file URL's
// path. True means accepted: it is returned for a file that is merely queued as well.
bool TemplateAppDelegate::applicationOpenFile(platform::Application&, const std::string& filename) {
  platform::MainActor::assertIsolated();
  logger::info(Log::Domains::app, Log::Message("Received file open request: " + filename), {.submit = false});
  if (isBackendReady) {
    delegateopening::sendOpenEvent("path", filename);
  } else {
    pendingFiles.push_back(filename);
  }
  return true;
}

void TemplateAppDelegate::applicationOpenFiles(platform::Application& application,
                                               const std::vector<std::string>& filenames) {
  // The files are handled one by one, and the single reply follows the last. It reports success
  // whatever becomes of them in the backend.
  for (const auto& filename : filenames) applicationOpenFile(application, filename);
  application.replyToOpenOrPrint(platform::ApplicationDelegateReply::success);
}

// Does not test `isBackendReady` itself, so it must be called once the backend can receive events;
// called earlier, it would empty the queue into sends that are too early.
void TemplateAppDelegate::flushPendingFiles() {
  platform::MainActor::assertIsolated();
  if (pendingFiles.empty()) return;
  logger::info(Log::Domains::app,
               Log::Message("Processing " + std::to_string(pendingFiles.size()) + " pending file(s)"),
               {.submit = false});
  // Sending only starts a task with its own copy of the path and does not suspend this method. No
  // new file can therefore slip into the queue between the loop and the clear.
  for (const auto& path : pendingFiles) delegateopening::sendOpenEvent("path", path);
  pendingFiles.clear();
}

// The same contract as for files, for the other queue: the caller chooses the moment, and an empty
// queue leaves no log record.
void TemplateAppDelegate::flushPendingURLs() {
  platform::MainActor::assertIsolated();
  if (pendingURLs.empty()) return;
  logger::info(Log::Domains::app,
               Log::Message("Processing " + std::to_string(pendingURLs.size()) + " pending URL(s)"),
               {.submit = false});
  for (const auto& url : pendingURLs) delegateopening::sendOpenEvent("url", url);
  pendingURLs.clear();
}

void TemplateAppDelegate::startInspectorOrQueue(std::optional<std::string> returnScheme,
                                                std::optional<std::string> sessionAppId, bool resume) {
  platform::MainActor::assertIsolated();
  PendingInspectorRequest request{std::move(returnScheme), std::move(sessionAppId), resume};
  // A request is either started or queued, not both. activeWebView() decides, and a null result
  // means that no page can take the inspector yet.
  if (const auto webView = activeWebView()) {
    delegateopening::logInspectorRequest("Starting element inspector immediately", request);
    delegateopening::startInspector(webView, request);
    return;
  }
  delegateopening::logInspectorRequest("No WebView ready yet; queueing start-inspector request", request);
  // The request is moved only after it has been logged, since the log reads its values.
  pendingInspectorRequests.push_back(std::move(request));
}

// Called when a web view may have become ready. It prefers the window named by `identifier`, falls
// back to the active web view, and leaves the queue untouched if neither gives a page, so a later
// call can try again.
void TemplateAppDelegate::replayPendingInspectorRequests(const std::optional<WebViewIdentifier>& identifier) {
  platform::MainActor::assertIsolated();
  if (pendingInspectorRequests.empty()) return;
  const auto windows = webHostWindows();
  std::shared_ptr<platform::WebView> webView;
  if (identifier) {
    for (const auto& window : windows) {
      // Identifiers are compared by raw value. The search stops at the first match even if that
      // window is closing, and the fallback below then applies.
      if (window.host->id().rawValue() != identifier->rawValue()) continue;
      webView = delegateopening::openWebView(window);
      break;
    }
  }
  if (!webView) webView = activeWebView();
  if (!webView) return;

  // Copied, not referenced, because the clear on the next line destroys the element. One start
  // serves the whole queue: with three requests waiting, the first is started and the other two
  // are discarded.
  const PendingInspectorRequest request = pendingInspectorRequests.front();
  pendingInspectorRequests.clear();
  delegateopening::logInspectorRequest("Replaying queued start-inspector request after WebView ready", request);
  delegateopening::startInspector(webView, request);
}

}  // namespace tovel
