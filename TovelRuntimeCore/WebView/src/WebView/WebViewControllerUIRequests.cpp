/*
 * Answers what a page asks of its host: new windows, JavaScript dialogs, file choices and capture
 * devices. A window request ends in a backend notification, a portal web view or the system's
 * default application. The three dialog kinds share one routine, which reads and updates a
 * per-origin count to decide whether a dialog appears and whether it offers a checkbox to silence
 * later ones. Chosen files are first announced to the page as paths and then handed to its file
 * input. Capture requests run as a main-actor task through backend, declared capabilities and
 * system permission in that order, and a failure at one stage denies the request.
 */
#include "TovelRuntimeCore/WebView/WebViewController.hpp"

#include <exception>
#include <utility>

#include "PelmoraLog/Error/AnyError.hpp"
#include "PelmoraLog/Log/Logger.hpp"
#include "Platform/Application/Workspace.hpp"
#include "Platform/Concurrency/Continuation.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Menus/Alert.hpp"
#include "Platform/Menus/OpenPanel.hpp"
#include "Platform/Permissions/PermissionProvider.hpp"
#include "Platform/Windowing/Window.hpp"
#include "TovelRuntimeCore/AppModel/TovelCapabilityPermissions.hpp"
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
#include "TovelRuntimeCore/PageBridges/TrustedOrigins.hpp"
#include "TovelRuntimeCore/PageBridges/PortalWindowController.hpp"
#include "TovelRuntimeCore/Runtime/LogDomains.hpp"
#include "TovelRuntimeCore/WebView/WebContentsRequests.hpp"
#include "TovelRuntimeCore/WebView/WebViewDropScripts.hpp"
#include "TovelRuntimeCore/WebView/WebViewChallenges.hpp"
#include "TovelRuntimeCore/WebView/WebViewUIRequests.hpp"

// The controller as its web view's UI delegate: window.open, JavaScript
// dialogs, file pickers and camera and microphone requests.

namespace tovel {

namespace WebViewControllerUIRequestsDetail {

// Used when the preferences turn safe dialogs on but give no message, or an empty one.
constexpr const char* defaultSuppressionLabel = "Prevent this app from creating additional dialogs";
constexpr const char* okButton = "OK";
constexpr const char* cancelButton = "Cancel";
// Only dialogs that carry a default text get a field of this size, which in practice means
// prompts.
constexpr platform::CGFloat promptFieldWidth = 320;
constexpr platform::CGFloat promptFieldHeight = 24;

// The system's capture-device authorization statuses.
constexpr std::int64_t notDetermined = 0;
constexpr std::int64_t restricted = 1;
constexpr std::int64_t denied = 2;
// The one status that lets ensureMediaAccess return without asking the user; a value outside these
// four is treated as a failure there, not as a reason to ask.
constexpr std::int64_t authorized = 3;

const char* booleanText(bool value) { return value ? "true" : "false"; }

// Both tasks started here use these options, so their bodies resume on the main actor after each
// await, where windows, web views and completion handlers are expected to be used.
platform::TaskOptions onMainActor() { return platform::TaskOptions().withIsolation(platform::MainActor::shared()); }

}  // namespace WebViewControllerUIRequestsDetail

// MARK: - New windows

std::shared_ptr<platform::WebView> WebViewController::createWebView(
    platform::WebView& /*webView*/, const std::shared_ptr<platform::WebViewConfiguration>& configuration,
    const platform::NavigationAction& action, const platform::WindowFeatures& features) {
  // A null result tells WebKit that no new web view was made, so window.open yields null in the
  // page.
  if (!action.request.url) return nullptr;
  // A target frame means the navigation already has a place to load, so there is no new window to
  // provide.
  if (action.targetFrame) return nullptr;
  // This test comes before the about:blank case, so with the handler enabled even blank windows go
  // to the backend and no portal is created.
  if (windowOpenHandlerEnabled) {
    // The backend decides what opens.
    emitWindowOpenRequest(action, features);
    return nullptr;
  }
  const platform::URL& url = *action.request.url;
  // A prefix match, so "about:blank#top" counts as blank too. Pages open such windows to fill them
  // by script, which needs a live web view that a browser outside the application could not give
  // them.
  if (url.absoluteString().starts_with("about:blank")) {
    const auto parent = pageWebView();
    if (!parent) return nullptr;
    // The configuration WebKit supplied is passed on because WebKit requires the returned web view
    // to be built with it.
    return portalWindowController()->createPortalWebView(parent, configuration, action);
  }
  // Never a web view of our own for an ordinary page: the user's browser
  // (or whichever application handles the URL) shows it.
  openWithDefaultApplication(url, action.sourceFrame);
  return nullptr;
}

// The decision depends on both the asking frame's origin and the URL, so the same URL can be
// allowed for one page and refused for another. A refusal is logged with both values.
bool WebViewController::allowsSystemOpen(const platform::FrameInfo& source, const platform::URL& url) {
  if (mayOpenWithSystem(source.securityOrigin, url)) return true;
  pelmora::logger::warning(pelmora::Log::Domains::app, "Refused to have the system open a URL for an untrusted page",
                           {.submit = false, .event = [&](pelmora::Log::MessageEvent& event) {
                              event.metadata["url"] = url.absoluteString();
                              event.metadata["origin"] = securityOriginString(source.securityOrigin);
                            }});
  return false;
}

void WebViewController::emitWindowOpenRequest(const platform::NavigationAction& action,
                                              const platform::WindowFeatures& features) {
  // Nothing comes back from this call, so the page gets its null window at once, whatever the
  // backend later decides to open.
  webContentsEvents_.sendWindowOpenNotification(windowOpenRequest(webViewId_.rawValue(), action, features));
}

void WebViewController::openWithDefaultApplication(const platform::URL& url, const platform::FrameInfo& source) {
  // The origin check runs before the task is created, so a refused URL never reaches the
  // workspace.
  if (!allowsSystemOpen(source, url)) return;
  platform::Task<void> open(
      [url]() -> platform::Async<void> {
        bool opened = false;
        try {
          opened = co_await platform::Workspace::shared().openURL(url);
        } catch (const std::exception&) {
          pelmora::logger::warning(pelmora::Log::Domains::app, "Failed to open a window.open URL with its application",
                                   {.underlying = pelmora::AnyError::current(),
                                    .event = [&](pelmora::Log::MessageEvent& event) {
                                      event.metadata["url"] = url.absoluteString();
                                    }});
          co_return;
        }
        // Opening can fail in two ways, by throwing or by returning false. Both log the same
        // message, but only the thrown one has an underlying error to attach.
        if (!opened) {
          pelmora::logger::warning(pelmora::Log::Domains::app, "Failed to open a window.open URL with its application",
                                   {.event = [&](pelmora::Log::MessageEvent& event) {
                                     event.metadata["url"] = url.absoluteString();
                                   }});
        }
      },
      WebViewControllerUIRequestsDetail::onMainActor());
}

// MARK: - JavaScript dialogs

std::string WebViewController::javaScriptDialogOriginKey(const platform::FrameInfo& frame) {
  const std::string text = securityOriginString(frame.securityOrigin);
  if (text != "file://") return text;
  // Files share one origin; their dialogs count per document.
  if (!frame.url.empty()) return frame.url;
  if (auto current = currentURL()) return *current;
  return text;
}

// Decides and counts in one step, so it must be called once per dialog. With safe dialogs on, the
// first call for an origin finds no entry, stores 1 and offers no label; the second sees 1, stores
// 2 and returns the label. Once the entry is -1, later calls suppress.
WebViewController::JavaScriptDialogPolicy WebViewController::javaScriptDialogPolicy(const std::string& origin) {
  if (webPreferences_.disableDialogs) {
    // No origin is returned and no count is touched, so dialogs refused by preference leave the
    // per-origin history as it was.
    return JavaScriptDialogPolicy{.shouldSuppress = true, .origin = std::nullopt, .suppressionLabel = std::nullopt};
  }
  const auto found = javaScriptDialogOriginCounts_.find(origin);
  const std::int64_t shown = found == javaScriptDialogOriginCounts_.end() ? 0 : found->second;
  // A negative count marks an origin the user has silenced. Returning before the increment
  // matters: adding one to -1 would store 0 and let the dialogs come back.
  if (shown < 0) {
    return JavaScriptDialogPolicy{.shouldSuppress = true, .origin = origin, .suppressionLabel = std::nullopt};
  }
  javaScriptDialogOriginCounts_[origin] = shown + 1;
  std::optional<std::string> label;
  // The count is taken before this dialog, so the checkbox first appears on the second dialog of
  // an origin, never on the first.
  if (webPreferences_.safeDialogs && shown >= 1) {
    const auto& message = webPreferences_.safeDialogsMessage;
    label = message && !message->empty() ? *message
                                         : std::string(WebViewControllerUIRequestsDetail::defaultSuppressionLabel);
  }
  return JavaScriptDialogPolicy{.shouldSuppress = false, .origin = origin, .suppressionLabel = std::move(label)};
}

void WebViewController::configureSafeDialogSuppressionButton(platform::Alert& alert,
                                                             const std::optional<std::string>& label) {
  // Without a label the alert keeps no checkbox, and recordJavaScriptDialogSuppression later
  // ignores it for that reason.
  if (!label) return;
  alert.setShowsSuppressionButton(true);
  alert.setSuppressionButtonTitle(*label);
  if (isAutotestAutoAcceptDialogsEnabled()) {
    pelmora::logger::info(pelmora::Log::Domains::app, "JavaScript safe dialog suppression button configured",
                          {.event = [&](pelmora::Log::MessageEvent& event) {
                            event.metadata["webViewId"] = webViewId_.rawValue();
                            event.metadata["label"] = *label;
                          }});
  }
}

// Must run after the alert has been answered, since it reads the checkbox as the user left it. A
// ticked box replaces the running count with -1, the mark javaScriptDialogPolicy tests for; an
// unticked one leaves the count alone.
void WebViewController::recordJavaScriptDialogSuppression(const platform::Alert& alert,
                                                          const std::optional<std::string>& origin) {
  if (!origin || !alert.showsSuppressionButton()) return;
  if (alert.suppressionButtonState() == platform::ControlStateValue::on) javaScriptDialogOriginCounts_[*origin] = -1;
}

// Common path of alert, confirm and prompt. Each branch leads to one call of answer, which WebKit
// needs because the page's script stays blocked until its completion handler runs. The alert
// pointer is null only when the dialog was suppressed, so callers can tell that from a real
// answer.
void WebViewController::runJavaScriptDialog(const platform::FrameInfo& frame, const std::string& message,
                                            bool offersCancel, const std::optional<std::string>& promptDefaultText,
                                            std::function<void(const platform::Alert* alert, bool accepted)> answer) {
  using namespace WebViewControllerUIRequestsDetail;
  const JavaScriptDialogPolicy policy = javaScriptDialogPolicy(javaScriptDialogOriginKey(frame));
  if (policy.shouldSuppress) {
    answer(nullptr, false);
    return;
  }
  auto alert = std::make_shared<platform::Alert>();
  alert->setAlertStyle(platform::AlertStyle::informational);
  alert->setMessageText(message);
  // OK has to be added first: the response is compared with alertFirstButtonReturn below, so
  // swapping the two buttons would turn Cancel into acceptance.
  alert->addButton(okButton);
  if (offersCancel) alert->addButton(cancelButton);
  // An empty default still gets a field; only a missing one means the dialog takes no text.
  if (promptDefaultText) {
    alert->setAccessoryTextField(platform::AlertTextField{
        platform::CGRect(0, 0, promptFieldWidth, promptFieldHeight), *promptDefaultText});
  }
  configureSafeDialogSuppressionButton(*alert, policy.suppressionLabel);

  // In autotests no window is shown. The checkbox may be ticked by code, and the result is
  // recorded and answered as if the user had pressed OK.
  if (isAutotestAutoAcceptDialogsEnabled()) {
    if (alert->showsSuppressionButton() && isAutotestAutoCheckSafeDialogsEnabled()) {
      alert->setSuppressionButtonState(platform::ControlStateValue::on);
    }
    recordJavaScriptDialogSuppression(*alert, policy.origin);
    answer(alert.get(), true);
    return;
  }

  const auto window = pageWindow();
  // A sheet needs a window on screen to attach to; a hidden or missing window leads to the
  // free-standing modal alert further down.
  if (window && window->isVisible()) {
    // The handler holds the controller weakly, so an open sheet does not extend its life, but
    // holds the alert strongly, because the checkbox and text field are read after the sheet ends.
    std::weak_ptr<WebViewController> weak = weakSelf();
    alert->beginSheetModal(window, [weak, alert, origin = policy.origin,
                                    answer = std::move(answer)](platform::ModalResponse response) {
      // A sheet that outlives its controller still answers the page.
      if (auto controller = weak.lock()) controller->recordJavaScriptDialogSuppression(*alert, origin);
      // The answer is given even when the controller is gone; only the recording of the checkbox
      // is skipped then.
      answer(alert.get(), response == platform::ModalResponse::alertFirstButtonReturn);
    });
    return;
  }
  // This blocks until the user responds, so the page is answered before the method returns, unlike
  // the sheet above, which answers later.
  const platform::ModalResponse response = alert->runModal();
  recordJavaScriptDialogSuppression(*alert, policy.origin);
  answer(alert.get(), response == platform::ModalResponse::alertFirstButtonReturn);
}

// Both arguments of the answer are ignored: an alert returns nothing to the page, so a dismissed
// and a suppressed one look the same to its script.
void WebViewController::runJavaScriptAlertPanel(platform::WebView& /*webView*/, const std::string& message,
                                                const platform::FrameInfo& frame,
                                                std::function<void()> completionHandler) {
  runJavaScriptDialog(frame, message, false, std::nullopt,
                      [completionHandler = std::move(completionHandler)](const platform::Alert*, bool) {
                        completionHandler();
                      });
}

void WebViewController::runJavaScriptConfirmPanel(platform::WebView& /*webView*/, const std::string& message,
                                                  const platform::FrameInfo& frame,
                                                  std::function<void(bool)> completionHandler) {
  runJavaScriptDialog(frame, message, true, std::nullopt,
                      [completionHandler = std::move(completionHandler)](const platform::Alert* alert, bool accepted) {
                        // A suppressed confirm reports false, just as if the user had pressed
                        // Cancel.
                        completionHandler(alert != nullptr && accepted);
                      });
}

void WebViewController::runJavaScriptTextInputPanel(platform::WebView& /*webView*/, const std::string& prompt,
                                                    const std::optional<std::string>& defaultText,
                                                    const platform::FrameInfo& frame,
                                                    std::function<void(std::optional<std::string>)> completionHandler) {
  // A missing default becomes an empty string so that the alert gets its text field; without one
  // the answer below would find nothing to read and report a cancelled prompt.
  runJavaScriptDialog(frame, prompt, true, defaultText.value_or(""),
                      [completionHandler = std::move(completionHandler)](const platform::Alert* alert, bool accepted) {
                        if (alert == nullptr || !accepted || !alert->accessoryTextField()) {
                          completionHandler(std::nullopt);
                          return;
                        }
                        // Pressing OK on an empty field returns an empty string, which the page
                        // can tell apart from the null it gets for Cancel or a suppressed prompt.
                        completionHandler(alert->accessoryTextField()->stringValue);
                      });
}

// Runs the real policy without showing anything, so the calls change the live counts. With fresh
// counts, safe dialogs on, checkSuppression set and one origin listed three times, the entries are
// a plain dialog, one with a label, and a suppressed one. Origins are used as keys exactly as
// passed in.
std::vector<boost::json::object> WebViewController::autotestJavaScriptDialogPolicies(
    const std::vector<std::string>& origins, bool checkSuppression) {
  if (!isAutotestParityScenario()) {
    throw NativeMethodError::executionFailed(
        "JavaScript dialog policy autotest is only available during parity autotests");
  }
  std::vector<boost::json::object> policies;
  for (const std::string& origin : origins) {
    const JavaScriptDialogPolicy policy = javaScriptDialogPolicy(origin);
    // As if the user ticked the offered checkbox.
    if (checkSuppression && policy.suppressionLabel) javaScriptDialogOriginCounts_[origin] = -1;
    boost::json::object entry;
    // Null here means dialogs are disabled by preference, the one case in which the policy names
    // no origin.
    entry["origin"] = policy.origin ? boost::json::value(*policy.origin) : boost::json::value(nullptr);
    entry["shouldSuppress"] = policy.shouldSuppress;
    entry["suppressionLabel"] =
        policy.suppressionLabel ? boost::json::value(*policy.suppressionLabel) : boost::json::value(nullptr);
    policies.push_back(std::move(entry));
  }
  return policies;
}

// MARK: - Open panels

void WebViewController::autotestSetOpenPanelPaths(const std::vector<std::string>& paths) {
  if (!isAutotestParityScenario()) {
    throw NativeMethodError::executionFailed("Open panel path autotest is only available during parity autotests");
  }
  std::vector<platform::URL> urls;
  urls.reserve(paths.size());
  for (const std::string& path : paths) urls.push_back(platform::URL::fileURLWithPath(path));
  // Replaces a preset that has not been used yet. An empty list is still a preset and makes the
  // next panel complete with no files.
  autotestOpenPanelURLs_ = std::move(urls);
}

std::optional<std::vector<platform::URL>> WebViewController::consumeAutotestOpenPanelURLs(
    const platform::OpenPanelParameters& parameters) {
  // The exchange clears the preset as it is read, so it serves one request and the next one shows
  // a real panel.
  std::optional<std::vector<platform::URL>> urls = std::exchange(autotestOpenPanelURLs_, std::nullopt);
  // Keeps to what the page's input accepts: three preset paths for a single-file input are cut
  // down to the first.
  if (urls && !parameters.allowsMultipleSelection && urls->size() > 1) urls->erase(urls->begin() + 1, urls->end());
  return urls;
}

void WebViewController::runOpenPanel(platform::WebView& /*webView*/, const platform::OpenPanelParameters& parameters,
                                     const platform::FrameInfo& /*frame*/,
                                     std::function<void(std::optional<std::vector<platform::URL>>)> completionHandler) {
  presentOpenPanel(parameters, std::move(completionHandler));
}

// Gets the files from a preset or a panel and hands them to the page. On the way completionHandler
// is moved from one closure to the next, so each outcome, be it cancel, empty choice or files,
// uses it once.
void WebViewController::presentOpenPanel(
    const platform::OpenPanelParameters& parameters,
    std::function<void(std::optional<std::vector<platform::URL>>)> completionHandler) {
  using Completion = std::function<void(std::optional<std::vector<platform::URL>>)>;
  // Copied into a local so the panel's callback can log it without needing the controller to be
  // alive.
  const std::string identifier = webViewId_.rawValue();
  const auto window = pageWindow();
  pelmora::logger::info(pelmora::Log::Domains::app, "WKWebView requested open panel",
                        {.event = [&](pelmora::Log::MessageEvent& event) {
                          event.metadata["WebViewID"] = identifier;
                          event.metadata["allowsMultipleSelection"] =
                              WebViewControllerUIRequestsDetail::booleanText(parameters.allowsMultipleSelection);
                          event.metadata["allowsDirectories"] =
                              WebViewControllerUIRequestsDetail::booleanText(parameters.allowsDirectories);
                          event.metadata["windowAvailable"] =
                              WebViewControllerUIRequestsDetail::booleanText(window != nullptr);
                        }});
  auto logSelection = [identifier](const char* text, std::size_t count) {
    pelmora::logger::info(pelmora::Log::Domains::app, text, {.event = [&](pelmora::Log::MessageEvent& event) {
                            event.metadata["WebViewID"] = identifier;
                            event.metadata["selectedCount"] = std::to_string(count);
                          }});
  };

  // The chosen files reach the page's file input only after their paths
  // reached the page, so the input's change can be paired with them.
  std::weak_ptr<WebViewController> weak = weakSelf();
  auto deliver = [weak](std::vector<platform::URL> urls, Completion completion) {
    auto controller = weak.lock();
    // With nothing to announce, or no controller left to announce it, the completion is called
    // directly; skipping it would leave the page's file input waiting.
    if (urls.empty() || !controller) {
      completion(std::move(urls));
      return;
    }
    controller->dispatchSelectedFilePaths(
        std::move(urls), [completion = std::move(completion)](std::vector<platform::URL> delivered) {
          completion(std::move(delivered));
        });
  };

  // An engaged but empty preset also takes this branch and completes with an empty list, which
  // differs from the nullopt of a cancelled panel.
  if (auto preset = consumeAutotestOpenPanelURLs(parameters)) {
    logSelection("WKWebView open panel completed with autotest selection", preset->size());
    deliver(std::move(*preset), std::move(completionHandler));
    return;
  }

  auto panel = std::make_shared<platform::OpenPanel>();
  panel->setAllowsMultipleSelection(parameters.allowsMultipleSelection);
  panel->setCanChooseDirectories(parameters.allowsDirectories);
  // The panel offers either directories or files, not both: a request that allows directories
  // switches off the choice of single files.
  panel->setCanChooseFiles(!parameters.allowsDirectories);
  // The closure holds the panel so that it lives until the user is done and its URLs can be read.
  // It is mutable because it moves the completion handler out, which fits a callback that runs
  // once.
  auto ended = [panel, identifier, logSelection, deliver,
                completionHandler = std::move(completionHandler)](platform::ModalResponse response) mutable {
    if (response != platform::ModalResponse::OK) {
      pelmora::logger::info(pelmora::Log::Domains::app, "WKWebView open panel cancelled",
                            {.event = [&](pelmora::Log::MessageEvent& event) {
                              event.metadata["WebViewID"] = identifier;
                            }});
      completionHandler(std::nullopt);
      return;
    }
    logSelection("WKWebView open panel completed with selection", panel->urls().size());
    deliver(panel->urls(), std::move(completionHandler));
  };
  // Attached as a sheet when the page's window is on screen, otherwise opened as a separate panel.
  // Both return at once and finish through the same closure.
  if (window && window->isVisible()) {
    panel->beginSheetModal(window, std::move(ended));
  } else {
    panel->begin(std::move(ended));
  }
}

// Sends the paths into the page and calls the completion once the script has been evaluated. The
// completion gets the URLs back in every outcome, so a failure here costs the page the paths but
// not the files.
void WebViewController::dispatchSelectedFilePaths(std::vector<platform::URL> urls,
                                                  std::function<void(std::vector<platform::URL>)> completion) {
  std::vector<std::string> paths;
  paths.reserve(urls.size());
  for (const platform::URL& url : urls) paths.push_back(url.path());
  // The script is built with the next generation, but the counter moves only when the script is
  // really sent. At 4 the script carries 5; if there is no script or no web view, the counter
  // stays at 4 and 5 is used by the next attempt.
  const std::optional<std::string> script =
      selectedFilePathsDispatchScript(paths, openPanelPathDispatchGeneration_ + 1);
  const auto view = pageWebView();
  if (!script || !view) {
    completion(std::move(urls));
    return;
  }
  ++openPanelPathDispatchGeneration_;
  view->evaluateJavaScript(*script, [urls = std::move(urls), completion = std::move(completion)](
                                        platform::CFTypeRef, std::optional<platform::Error> error) mutable {
    // An error is only logged, because the files themselves can still reach the input without the
    // script's help.
    if (error) {
      pelmora::logger::debug(pelmora::Log::Domains::app, "Failed to inject selected file paths into WebView",
                             {.underlying = pelmora::AnyError::fromPlatformError(*error)});
    }
    completion(std::move(urls));
  });
}

// MARK: - Camera and microphone

void WebViewController::requestMediaCapturePermission(platform::WebView& /*webView*/,
                                                      const platform::SecurityOrigin& origin,
                                                      const platform::FrameInfo& frame, platform::MediaCaptureType type,
                                                      std::function<void(platform::PermissionDecision)> decisionHandler) {
  pelmora::logger::debug(pelmora::Log::Domains::app, "WKWebView requested media capture permission",
                         {.event = [&](pelmora::Log::MessageEvent& event) {
                           event.metadata["type"] = std::string(mediaCaptureTypeName(type));
                           event.metadata["origin"] = origin.host;
                         }});
  // The task holds the controller until it has answered.
  auto controller = weakSelf().lock();
  // A controller already being destroyed can no longer be locked; the request is denied right
  // away, since WebKit needs a decision in every case.
  if (!controller) {
    decisionHandler(platform::PermissionDecision::deny);
    return;
  }
  platform::Task<void> decide(
      [controller, origin, frame, type, decisionHandler = std::move(decisionHandler)]() -> platform::Async<void> {
        co_await controller->decideMediaCapturePermission(origin, frame, type, decisionHandler);
      },
      WebViewControllerUIRequestsDetail::onMainActor());
}

// The arguments are taken by value because the coroutine suspends several times, and references
// into the caller's frame could be gone when it resumes. Stages report refusal by throwing, which
// brings them all to the single denial at the end.
platform::Async<void> WebViewController::decideMediaCapturePermission(
    platform::SecurityOrigin origin, platform::FrameInfo frame, platform::MediaCaptureType type,
    std::function<void(platform::PermissionDecision)> decisionHandler) {
  std::optional<pelmora::AnyError> failure;
  try {
    const std::optional<bool> backend = co_await requestBackendMediaPermission(origin, frame, type);
    // Only an explicit false stops here. An empty optional means the backend did not handle the
    // request and compares unequal to false, so the later checks decide; a backend grant does not
    // skip them either.
    if (backend == false) throw WebViewMediaPermissionError(WebViewMediaPermissionError::Kind::requestWasDenied);
    const std::vector<std::string> capabilities = mediaCaptureCapabilities(type);
    // Without this test a type that maps to no capability would pass the loop below unchecked.
    if (capabilities.empty()) throw WebViewMediaPermissionError(WebViewMediaPermissionError::Kind::unknownMediaType);
    for (const std::string& capability : capabilities) enforceDeclaredWebCapability(capability, origin.host);
    // Devices are asked for one after another, so when a request covers two and the first is
    // refused, the user is not prompted for the second.
    for (const platform::CaptureMediaType media : mediaCaptureDevices(type)) {
      co_await ensureMediaAccess(media);
    }
  } catch (const std::exception&) {
    failure = pelmora::AnyError::current();
  }
  // The decision is made outside the try block, so an exception from the handler cannot be caught
  // there and lead to a second decision.
  if (!failure) {
    decisionHandler(platform::PermissionDecision::grant);
    co_return;
  }
  pelmora::logger::warning(pelmora::Log::Domains::app, "Denied media capture permission request",
                           {.underlying = std::move(failure), .event = [&](pelmora::Log::MessageEvent& event) {
                              event.metadata["type"] = std::string(mediaCaptureTypeName(type));
                              event.metadata["origin"] = origin.host;
                            }});
  decisionHandler(platform::PermissionDecision::deny);
}

// Asks the backend twice, first a check and then a request. False means refused, true means
// granted, and nullopt means that the request was not handled, which leaves the choice to the
// caller.
platform::Async<std::optional<bool>> WebViewController::requestBackendMediaPermission(
    platform::SecurityOrigin origin, platform::FrameInfo frame, platform::MediaCaptureType type) {
  const std::string originText = securityOriginString(origin);
  // A frame without a URL is reported by its origin, so the backend still learns who is asking.
  const std::string requestingURL = frame.url.empty() ? originText : frame.url;

  SessionPermissionCheckParams check;
  check.windowId = webViewId_.rawValue();
  check.permission = "media";
  check.requestingOrigin = originText;
  check.details.securityOrigin = originText;
  check.details.mediaType = std::string(mediaCaptureCheckType(type));
  check.details.requestingUrl = requestingURL;
  check.details.isMainFrame = frame.isMainFrame;
  const std::optional<SessionPermissionDecision> checked =
      co_await WebContentsRequests::sessionPermissionCheck(std::move(check));
  // Only a handled refusal ends the exchange. A handled grant, an unhandled check and a missing
  // reply all go on to the full request.
  if (checked && checked->handled && !checked->granted) co_return false;

  SessionPermissionRequestParams request;
  request.windowId = webViewId_.rawValue();
  request.permission = "media";
  request.details.requestingUrl = requestingURL;
  request.details.isMainFrame = frame.isMainFrame;
  request.details.securityOrigin = originText;
  request.details.mediaTypes = mediaCaptureRequestTypes(type);
  const std::optional<SessionPermissionDecision> requested =
      co_await WebContentsRequests::sessionPermissionRequest(std::move(request));
  // Unhandled is kept apart from refused: returning false here would deny capture in every
  // application that installs no handler.
  if (!requested || !requested->handled) co_return std::nullopt;
  co_return requested->granted;
}

// A returned message means the capability is missing. Throwing, not returning a flag, ends the
// caller's loop at the first undeclared capability, before a system prompt can appear.
void WebViewController::enforceDeclaredWebCapability(const std::string& capability, const std::string& originHost) {
  const std::optional<std::string> reason = TovelCapabilityPermissions::missingCapabilityMessage(capability);
  if (!reason) return;
  pelmora::logger::warning(pelmora::Log::Domains::app, "Denied WebView media request due to missing capability",
                           {.event = [&](pelmora::Log::MessageEvent& event) {
                             event.metadata["capability"] = capability;
                             event.metadata["origin"] = originHost;
                             event.metadata["webViewId"] = webViewId_.rawValue();
                             event.metadata["reason"] = *reason;
                           }});
  throw WebViewMediaPermissionError(WebViewMediaPermissionError::Kind::capabilityNotDeclared);
}

// Returns normally only when access is granted, and throws otherwise. The user is asked only while
// the status is undetermined; an earlier refusal is taken as final here.
platform::Async<void> WebViewController::ensureMediaAccess(platform::CaptureMediaType media) {
  using namespace WebViewControllerUIRequestsDetail;
  auto provider = platform::PermissionProvider::shared();
  const std::int64_t status = provider->captureDeviceAuthorizationStatus(media);
  if (status == authorized) co_return;
  if (status == restricted || status == denied) {
    throw WebViewMediaPermissionError(WebViewMediaPermissionError::Kind::deniedOrRestricted);
  }
  if (status != notDetermined) {
    throw WebViewMediaPermissionError(WebViewMediaPermissionError::Kind::unknownAuthorizationStatus);
  }
  // Turns the callback into something the coroutine can await, so it stays suspended until the
  // user has answered the system's prompt.
  auto ask = platform::withCheckedContinuation<bool>([provider, media](platform::CheckedContinuation<bool> answer) {
    provider->requestCaptureAccess(media, [answer](bool granted) { answer.resume(granted); });
  });
  const bool granted = co_await ask;
  if (!granted) throw WebViewMediaPermissionError(WebViewMediaPermissionError::Kind::requestWasDenied);
}

}  // namespace tovel
