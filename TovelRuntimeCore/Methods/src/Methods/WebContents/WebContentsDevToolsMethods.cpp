// The web inspector of a window's web view: opened, closed and toggled (in
// development builds only, always detached in a window of its own), and read
// or retitled in every build; and the View menu's developer-tools action.
//
// Nothing here keeps state: whether the inspector is open, in front and how
// its window is titled is read each time from the engine, where it tells
// what is on the screen, else from its window among the application's
// windows; the inspector object is fetched afresh for every operation.
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>

#include "PelmoraBase/Build/BuildFlavor.hpp"
#include "PelmoraFoundation/Objects/SafeKeyValueCoding.hpp"
#include "PelmoraLog/Log/Logger.hpp"
#include "PelmoraMacOSUtils/WebKit/WKConfigurationPrivate.hpp"
#include "PelmoraMacOSUtils/WebKit/WKWebViewPrivate.hpp"
#include "Platform/Application/Application.hpp"
#include "Platform/Concurrency/Clock.hpp"
#include "Platform/WebKit/WebKit.hpp"
#include "Platform/WebKit/WebView.hpp"
#include "Platform/Windowing/Window.hpp"
#include "TovelRuntimeCore/Methods/WebContents/WebContentsMethodFrame.hpp"
#include "TovelRuntimeCore/Methods/WebContents/WebContentsMethods.hpp"
#include "TovelRuntimeCore/Methods/Window/WindowMethodFrame.hpp"
#include "TovelRuntimeCore/Runtime/LogDomains.hpp"
#include "TovelRuntimeCore/WebView/WebViewController.hpp"
#include "TovelRuntimeCore/Windows/WindowWebHost.hpp"

namespace tovel {
namespace devtools {

constexpr std::string_view refusedText = "DevTools APIs are only available in development builds";
constexpr std::string_view unavailableText = "DevTools inspector not available";
constexpr std::string_view menuRefusedText = "DevTools View menu is unavailable for this build";
constexpr std::string_view menuNoWindowText = "DevTools View menu could not find a web view window";

/// How long showing waits for the page to present before detaching.
constexpr auto presentationWait = std::chrono::milliseconds(250);
/// How long opening waits for an engine that tells what is on the screen to
/// show the inspector, and how often it looks.
constexpr auto onScreenWait = std::chrono::seconds(10);
constexpr auto onScreenLook = std::chrono::milliseconds(20);

void warn(std::string_view text, std::optional<pelmora::AnyError> underlying = std::nullopt) {
  pelmora::logger::warning(pelmora::Log::Domains::app, std::string(text),
                           {.underlying = std::move(underlying), .submit = pelmora::Log::Submission(false)});
}

/// Whether the opening and closing methods act (development builds only).
bool methodsAllowed() {
  const auto flavor = pelmora::BuildFlavor::unsafeCurrent;
  return flavor && flavor->isDevelopment();
}

/// Whether the View menu's action acts (development and internal builds).
bool menuAllowed() {
  const auto flavor = pelmora::BuildFlavor::unsafeCurrent;
  return flavor && flavor->isPrivate();
}

/// The view's inspector; throws when the engine offers none.
pelmora::WKWebView::WKInspector inspectorOf(platform::WebView& webView) {
  return pelmora::WKWebView::inspector(webView);
}

/// Writes `enabled` to the view's "developerExtrasEnabled" preference; a
/// refused write is thrown as its error record.
void writeDeveloperExtras(platform::WebView& webView, bool enabled) {
  const auto preferences = webView.configuration()->preferences();
  pelmora::safelySetValue(*preferences, enabled, [](const platform::WebPreferences&) {
    return pelmora::WKPreferences::developerExtrasEnabledKey;
  });
}

/// Makes the view inspectable and turns its developer extras on; a refused
/// write is thrown (the view stays inspectable).
void enableInspection(platform::WebView& webView) {
  webView.setInspectable(true);
  writeDeveloperExtras(webView, true);
}

/// Puts both switches back to what the view's host allows.
void restoreInspection(platform::WebView& webView) {
  const bool allowed = isInspectionAllowed(webView);
  webView.setInspectable(allowed);
  try {
    writeDeveloperExtras(webView, allowed);
  } catch (...) {
    // The switch stays as it is; closing goes on.
  }
}

/// The inspector as the user sees it.
struct InspectorOnScreen {
  bool open = false;
  bool focused = false;
  std::string title;
};

/// Reads the inspector of `webView` from the engine where it tells, else
/// from its window; closed when the engine offers no inspector and no
/// window shows one.
InspectorOnScreen inspectorOnScreen(platform::WebView& webView) {
  std::optional<pelmora::WKWebView::WKInspector> inspector;
  try {
    inspector = inspectorOf(webView);
  } catch (...) {
    // Its window may still show it.
  }
  if (inspector) {
    if (const auto visible = inspector->isVisible()) {
      if (!*visible) return {};
      return {true, inspector->isFront().value_or(false), inspector->windowTitle().value_or("")};
    }
  }
  const auto window = inspectorWindow(webView);
  if (!window) return {};
  return {true, window->isKeyWindow(), window->title()};
}

/// Retitles the inspector's window, if one shows it.
void retitleInspector(platform::WebView& webView, const std::string& title) {
  try {
    if (inspectorOf(webView).setWindowTitle(title)) return;
  } catch (...) {
    // Its window may still show it.
  }
  if (auto window = inspectorWindow(webView)) window->setTitle(title);
}

/// Waits until an engine that tells what is on the screen shows the
/// inspector, `onScreenWait` at most; returns at once for one that does not
/// tell.
platform::Async<void> awaitOnScreen(std::shared_ptr<platform::WebView> webView) {
  const auto deadline = platform::ContinuousClock::now() + onScreenWait;
  while (platform::ContinuousClock::now() < deadline) {
    std::optional<bool> visible;
    try {
      visible = inspectorOf(*webView).isVisible();
    } catch (...) {
      co_return;
    }
    if (!visible || *visible) co_return;
    co_await platform::ContinuousClock().sleep(onScreenLook);
  }
}

/// Brings the application and `window` to the front.
void bringForward(platform::Window& window) {
  platform::Application::shared()->activateIgnoringOtherApps(true);
  window.makeKeyAndOrderFront();
}

/// Shows the inspector, waits (briefly) for the page to present and
/// detaches it into a window of its own. Throws, showing nothing, when the
/// engine offers no inspector. The window may close while it waits: the
/// caller holds the view, and the inspector is detached all the same.
platform::Async<void> showDetached(std::shared_ptr<platform::WebView> webView) {
  auto inspector = inspectorOf(*webView);
  inspector.show();
  auto presented = pelmora::WKWebView::nextPresentationUpdate(webView, 1, presentationWait, std::nullopt);
  co_await std::move(presented);
  inspector.detach();
  auto shown = awaitOnScreen(webView);
  co_await std::move(shown);
}

/// Shows detached; when the engine offers no inspector, restores the
/// switches, warns and answers false.
platform::Async<bool> showDetachedOrWarn(std::shared_ptr<platform::WebView> webView) {
  std::optional<pelmora::AnyError> failure;
  try {
    auto showing = showDetached(webView);
    co_await std::move(showing);
  } catch (...) {
    failure = pelmora::AnyError::current();
  }
  if (!failure) co_return true;
  restoreInspection(*webView);
  warn(unavailableText, std::move(failure));
  co_return false;
}

using windowparams::success;

/// The view of the window `id`; a window whose page has no view yet is
/// not a window these methods can act on.
platform::WebView& viewOf(const WebContentsTarget& target, const std::string& id) {
  if (!target.webView) throw NativeMethodError::executionFailed(std::string(windowNotFoundPrefix) + id);
  return *target.webView;
}

/// `options` when it is an object, else none.
const boost::json::object* optionsObject(const boost::json::object* params) {
  const boost::json::value* options = params != nullptr ? params->if_contains("options") : nullptr;
  return options != nullptr ? options->if_object() : nullptr;
}

/// Enables inspection and shows the inspector detached: true when shown.
platform::Async<bool> openInspector(WebContentsTarget target, std::string id) {
  enableInspection(viewOf(target, id));
  auto showing = showDetachedOrWarn(target.webView);
  co_return co_await std::move(showing);
}

/// The window `id` for a method that opens or closes the inspector; none,
/// with the warning, outside development builds (before any lookup).
std::optional<WebContentsTarget> developmentTarget(const std::string& id) {
  if (!methodsAllowed()) {
    warn(refusedText);
    return std::nullopt;
  }
  return windowTableTarget(id);
}

/// Closes the view's inspector and restores the switches: true. When the
/// engine offers no inspector: restores them, warns and answers false.
bool closeInspectorOrWarn(platform::WebView& webView) {
  std::optional<pelmora::WKWebView::WKInspector> inspector;
  try {
    inspector = inspectorOf(webView);
  } catch (...) {
    restoreInspection(webView);
    warn(unavailableText, pelmora::AnyError::current());
    return false;
  }
  inspector->close();
  restoreInspection(webView);
  return true;
}

class WebContentsOpenDevToolsMethod final : public WebContentsMethod {
 public:
  using WebContentsMethod::WebContentsMethod;

 protected:
  platform::Async<boost::json::value> perform(const boost::json::object* params, platform::Window*) override {
    const std::string id = windowparams::requiredId(params);
    const auto found = developmentTarget(id);
    if (!found) co_return success(false);
    const WebContentsTarget& target = *found;
    const boost::json::object* options = optionsObject(params);
    const bool activate = windowparams::boolean(options, "activate").value_or(true);
    const std::optional<std::string> title = windowparams::string(options, "title");
    if (activate) bringForward(*target.window);
    auto opening = openInspector(target, id);
    const bool shown = co_await std::move(opening);
    if (!shown) co_return success(false);
    if (title) retitleInspector(*target.webView, *title);
    co_return success(true);
  }
};

class WebContentsInspectElementMethod final : public WebContentsMethod {
 public:
  using WebContentsMethod::WebContentsMethod;

 protected:
  platform::Async<boost::json::value> perform(const boost::json::object* params, platform::Window*) override {
    const auto id = windowparams::string(params, "id");
    const auto x = windowparams::number(params, "x");
    const auto y = windowparams::number(params, "y");
    if (!id || !x || !y) throw NativeMethodError::invalidParams("id, x, and y are required");
    const auto found = developmentTarget(*id);
    if (!found) co_return success(false);
    const WebContentsTarget& target = *found;
    bringForward(*target.window);
    auto opening = openInspector(target, *id);
    const bool shown = co_await std::move(opening);
    co_return success(shown);
  }
};

class WebContentsCloseDevToolsMethod final : public WebContentsMethod {
 public:
  using WebContentsMethod::WebContentsMethod;

 protected:
  platform::Async<boost::json::value> perform(const boost::json::object* params, platform::Window*) override {
    const std::string id = windowparams::requiredId(params);
    const auto found = developmentTarget(id);
    if (!found) co_return success(false);
    co_return success(closeInspectorOrWarn(viewOf(*found, id)));
  }
};

class WebContentsToggleDevToolsMethod final : public WebContentsMethod {
 public:
  using WebContentsMethod::WebContentsMethod;

 protected:
  platform::Async<boost::json::value> perform(const boost::json::object* params, platform::Window*) override {
    const std::string id = windowparams::requiredId(params);
    const auto found = developmentTarget(id);
    if (!found) co_return success(false);
    const WebContentsTarget& target = *found;
    platform::WebView& webView = viewOf(target, id);
    if (inspectorOnScreen(webView).open) {
      // Open: close it. An inspector the engine no longer offers is the
      // caller's error here.
      inspectorOf(webView).close();
      restoreInspection(webView);
      co_return success(true);
    }
    bringForward(*target.window);
    auto opening = openInspector(target, id);
    const bool shown = co_await std::move(opening);
    co_return success(shown);
  }
};

class WebContentsIsDevToolsOpenedMethod final : public WebContentsMethod {
 public:
  using WebContentsMethod::WebContentsMethod;

 protected:
  platform::Async<boost::json::value> perform(const boost::json::object* params, platform::Window*) override {
    const WebContentsTarget target = windowTableTarget(windowparams::requiredId(params));
    const bool open = target.webView && inspectorOnScreen(*target.webView).open;
    co_return boost::json::object{{"open", open}};
  }
};

class WebContentsIsDevToolsFocusedMethod final : public WebContentsMethod {
 public:
  using WebContentsMethod::WebContentsMethod;

 protected:
  platform::Async<boost::json::value> perform(const boost::json::object* params, platform::Window*) override {
    const WebContentsTarget target = windowTableTarget(windowparams::requiredId(params));
    const bool focused = target.webView && inspectorOnScreen(*target.webView).focused;
    co_return boost::json::object{{"focused", focused}};
  }
};

class WebContentsGetDevToolsTitleMethod final : public WebContentsMethod {
 public:
  using WebContentsMethod::WebContentsMethod;

 protected:
  platform::Async<boost::json::value> perform(const boost::json::object* params, platform::Window*) override {
    const WebContentsTarget target = windowTableTarget(windowparams::requiredId(params));
    std::string title = target.webView ? inspectorOnScreen(*target.webView).title : std::string();
    co_return boost::json::object{{"title", std::move(title)}};
  }
};

class WebContentsSetDevToolsTitleMethod final : public WebContentsMethod {
 public:
  using WebContentsMethod::WebContentsMethod;

 protected:
  platform::Async<boost::json::value> perform(const boost::json::object* params, platform::Window*) override {
    const auto id = windowparams::string(params, "id");
    const auto title = windowparams::string(params, "title");
    if (!id || !title) throw NativeMethodError::invalidParams("id and title are required");
    const WebContentsTarget target = windowTableTarget(*id);
    if (target.webView) retitleInspector(*target.webView, *title);
    co_return success(true);
  }
};

}  // namespace devtools

using namespace devtools;

platform::Async<bool> webContentsToggleDevToolsFromViewMenu(std::shared_ptr<platform::Window> window) {
  if (!menuAllowed()) {
    warn(menuRefusedText);
    co_return false;
  }
  auto* host = dynamic_cast<WebHost*>(window.get());
  const auto controller = host != nullptr ? host->webViewController() : nullptr;
  const auto webView = controller ? controller->webView() : nullptr;
  if (!webView) {
    warn(menuNoWindowText);
    co_return false;
  }
  if (inspectorOnScreen(*webView).open) co_return closeInspectorOrWarn(*webView);
  bringForward(*window);
  std::optional<pelmora::AnyError> refused;
  try {
    enableInspection(*webView);
  } catch (...) {
    refused = pelmora::AnyError::current();
  }
  if (refused) {
    restoreInspection(*webView);
    warn(unavailableText, std::move(refused));
    co_return false;
  }
  auto showing = showDetachedOrWarn(webView);
  co_return co_await std::move(showing);
}

void registerWebContentsDevToolsMethods(NativeMethodRegistry& registry) {
  registry.registerMethod(std::make_shared<WebContentsOpenDevToolsMethod>("webContents.openDevTools"));
  registry.registerMethod(std::make_shared<WebContentsInspectElementMethod>("webContents.inspectElement"));
  registry.registerMethod(std::make_shared<WebContentsCloseDevToolsMethod>("webContents.closeDevTools"));
  registry.registerMethod(std::make_shared<WebContentsToggleDevToolsMethod>("webContents.toggleDevTools"));
  registry.registerMethod(std::make_shared<WebContentsIsDevToolsOpenedMethod>("webContents.isDevToolsOpened"));
  registry.registerMethod(std::make_shared<WebContentsIsDevToolsFocusedMethod>("webContents.isDevToolsFocused"));
  registry.registerMethod(std::make_shared<WebContentsGetDevToolsTitleMethod>("webContents.getDevToolsTitle"));
  registry.registerMethod(std::make_shared<WebContentsSetDevToolsTitleMethod>("webContents.setDevToolsTitle"));
}

}  // namespace tovel
