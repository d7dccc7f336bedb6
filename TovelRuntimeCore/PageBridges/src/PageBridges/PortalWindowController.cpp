/*
 * Opens, tracks and closes the extra windows that a parent web view requests through URL query
 * items: one HUD window and a set of tooltip windows. createPortalWebView gives the passed
 * configuration a fresh content controller with page functions that post messages, then builds the
 * window named by the "feature" item. The messages come back through a weak forwarder to
 * didReceiveScriptMessage, which routes them by the window hosting the sender. Portal windows
 * leave portalWindows_ when their will-close notification arrives through an async stream read on
 * the main actor. The controller hands out shared and weak references to itself, so a shared_ptr
 * must own it.
 */
#include "TovelRuntimeCore/PageBridges/PortalWindowController.hpp"

#include "PageBridges/PortalSupport.hpp"
#include "PelmoraLog/Error/AnyError.hpp"
#include "PelmoraLog/Log/Logger.hpp"
#include "Platform/Concurrency/AsyncStream.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/CoreFoundation/CoreFoundation.hpp"
#include "Platform/Notifications/NotificationCenter.hpp"
#include "Platform/Values/UUID.hpp"
#include "Platform/Windowing/WindowTypes.hpp"
#include "TovelRuntimeCore/PageBridges/PortalTrace.hpp"
#include "TovelRuntimeCore/Runtime/LogDomains.hpp"

namespace tovel {

namespace {

using platform::CGRect;
using platform::CGSize;
using Metadata = std::map<std::string, std::string, std::less<>>;

constexpr std::string_view featureItem = "feature";
constexpr std::string_view idItem = "id";

std::string flag(bool value) { return value ? "true" : "false"; }

// The result is null both for a view that sits in no window and for one whose window is of another
// type, so callers need a single test.
std::shared_ptr<platform::Window> windowOf(const platform::View& view) {
  return std::dynamic_pointer_cast<platform::Window>(view.window());
}

/// "parentKeyWindow" and "parentMainWindow" of a parent web view.
void addParentWindowState(Metadata& metadata, const std::shared_ptr<platform::WebView>& parent) {
  // A missing parent or a parent outside a window gives "false" for both keys, so the trace line
  // has them in each case.
  auto window = parent ? windowOf(*parent) : nullptr;
  metadata["parentKeyWindow"] = flag(window && window->isKeyWindow());
  metadata["parentMainWindow"] = flag(window && window->isMainWindow());
}

/// The value of the first query item named `name`, when it has one.
std::optional<std::string> firstValue(const std::vector<platform::URL::QueryItem>& items, std::string_view name) {
  for (const auto& item : items) {
    // The first match decides: for "id=a&id=b" the result is "a", and the second item is not
    // looked at.
    if (item.name == name) return item.value;
  }
  return std::nullopt;
}

/// The numeric "width" and "height" of a message body, when it is an object
/// that has both.
std::optional<CGSize> sizeIn(const platform::CFTypeRef& body) {
  auto object = platform::cfCast<platform::CFDictionary>(body);
  if (!object) return std::nullopt;
  auto width = platform::cfCast<platform::CFNumber>(object->get("width"));
  auto height = platform::cfCast<platform::CFNumber>(object->get("height"));
  // One missing or non-numeric side discards the whole size: a body of {width: 300} gives none,
  // not 300 by 0.
  if (!width || !height) return std::nullopt;
  return CGSize{width->doubleValue(), height->doubleValue()};
}

// The handler name goes into the script unescaped and after a dot, so it has to be a valid
// JavaScript property name.
std::string pageAPIScript(const std::string& head, const char* handler, const std::string& tail) {
  return head + handler + tail;
}

}  // namespace

platform::WebViewBehavior portalWebViewBehavior() {
  platform::WebViewBehavior behavior;
  // Lets the click that lands on an inactive window reach the page too, instead of only activating
  // the window.
  behavior.acceptsFirstMouse = true;
  behavior.acceptsFirstResponder = true;
  return behavior;
}

// ---------------------------------------------------------------- WeakScriptMessageHandler

WeakScriptMessageHandler::~WeakScriptMessageHandler() {
  pelmora::logger::debug(pelmora::Log::Domains::app, "💀 WeakScriptMessageHandler being deallocated");
}

// The content controller of a portal owns its handlers, and the portal controller owns the windows
// that hold those web views. The weak target breaks that ownership cycle. A message that arrives
// after the target has gone is dropped.
void WeakScriptMessageHandler::didReceiveScriptMessage(platform::UserContentController& controller,
                                                       const platform::ScriptMessage& message) {
  if (auto target = delegate_.lock()) target->didReceiveScriptMessage(controller, message);
}

// ---------------------------------------------------------------- the controller

PortalWindowController::PortalWindowController(MakeKey, const std::shared_ptr<platform::WebView>& parentWebView)
    : parentWebView_(parentWebView) {}

// A null parent web view is accepted: the configuration lookup is skipped and parentWebView_ stays
// empty.
std::shared_ptr<PortalWindowController> PortalWindowController::make(
    const std::shared_ptr<platform::WebView>& parentWebView) {
  platform::MainActor::assertIsolated();
  auto controller = std::make_shared<PortalWindowController>(MakeKey(), parentWebView);
  auto parentConfiguration = parentWebView ? parentWebView->configuration() : nullptr;
  PortalTrace::log("Portal controller initialized",
                   {{"parentUserContentController",
                     portal_detail::describe("UserContentController",
                                             parentConfiguration ? parentConfiguration->userContentController().get()
                                                                 : nullptr)},
                    {"parentWebView", portal_detail::describe("WebView", parentWebView.get())}});
  // Has to follow make_shared: weak_from_this is still empty while the constructor runs, and the
  // watcher would then never reach the controller.
  controller->startWatchingWindowsClose();
  return controller;
}

// Moves will-close notifications onto the main actor. The observer block only yields the closing
// window into a stream, and a single task takes the windows out in order and passes them to
// windowWillClose. Windows are not filtered by owner here; windowWillClose sorts out the ones that
// matter.
void PortalWindowController::startWatchingWindowsClose() {
  using Closing = std::shared_ptr<platform::Window>;
  auto [stream, continuation] = platform::AsyncStream<Closing>::makeStream();
  auto center = platform::NotificationCenter::defaultCenter();
  auto token = center->addObserver(platform::NotificationName(platform::NSWindowWillCloseNotification), {},
                                   [continuation](const platform::Notification& notification) {
                                     if (auto window = notification.object.shared<platform::Window>()) {
                                       // The stream carries a strong reference, so a closing
                                       // window stays alive at least until the task has taken it
                                       // out.
                                       continuation.yield(std::move(window));
                                     }
                                   });
  std::weak_ptr<platform::NotificationCenter> weakCenter = center;
  // Ties the observer to the stream: when the stream terminates, the token is removed. The centre
  // is held weakly so that this stored closure does not keep it alive.
  continuation.setOnTermination([weakCenter, token](auto) {
    if (auto owner = weakCenter.lock()) owner->removeObserver(token);
  });
  // The loop ends only with the stream, so a strong capture would keep the controller alive for as
  // long as it waits. The lock below lasts for one window and is released before the next wait.
  std::weak_ptr<PortalWindowController> weak = weak_from_this();
  platform::Task<void> task(
      [stream = std::move(stream), weak]() mutable -> platform::Async<void> {
        auto iterator = stream.makeAsyncIterator();
        for (;;) {
          std::optional<Closing> window = co_await iterator.next();
          if (!window) co_return;
          if (auto self = weak.lock()) self->windowWillClose(*window);
        }
      },
      platform::TaskOptions().withIsolation(platform::MainActor::shared()));
  windowWillCloseObserver_.setProjectedValue(pelmora::AnyTask(std::move(task)));
}

// Receives closing windows of other owners as well. Anything that is neither the current HUD nor a
// PortalWindow passes through without effect.
void PortalWindowController::windowWillClose(const std::shared_ptr<platform::Window>& window) {
  if (hudWindow_ && window == hudWindow_) hudWindow_.reset();  // held only until it closes
  auto portal = std::dynamic_pointer_cast<PortalWindow>(window);
  if (!portal) return;
  // The local `portal` keeps the window alive after the set gives up its reference, because the
  // lines below still read from it.
  portalWindows_.erase(portal);
  // Undoes the addChildWindow of createTooltipPortal, so the parent window no longer lists the
  // closing one.
  if (auto parent = portal->parentWindow()) parent->removeChildWindow(portal);
  // Built after the erase, so portalCount is the number that remain: closing one of two open
  // portals traces "1".
  Metadata metadata{{"portalCount", std::to_string(portalWindows_.size())},
                    {"portalId", portal->id()},
                    {"portalWindow", portal_detail::describe("PortalWindow", portal.get())}};
  addParentWindowState(metadata, parentWebView());
  PortalTrace::log("Portal window will close", metadata);
}

// Treats a closed HUD as absent. The close notification is handled later, by the stream task, so
// hudWindow_ can still point to a window that has already closed.
std::shared_ptr<HUDWindow> PortalWindowController::hudWindow() const {
  return hudWindow_ && !hudWindow_->isClosed() ? hudWindow_ : nullptr;
}

// Null means that no window is opened: there is no URL, no query, no "feature" value, no
// configuration, or the feature is unknown. For "?feature=tooltip&id=t1" the request goes to
// createTooltipPortal, which reads "t1" from the items again.
std::shared_ptr<platform::WebView> PortalWindowController::createPortalWebView(
    const std::shared_ptr<platform::WebView>& parentWebView,
    const std::shared_ptr<platform::WebViewConfiguration>& configuration, const platform::NavigationAction& action) {
  platform::MainActor::assertIsolated();
  if (!action.request.url) return nullptr;
  const platform::URL& url = *action.request.url;
  auto items = url.queryItems();
  if (!items || items->empty()) return nullptr;
  auto feature = firstValue(*items, featureItem);
  if (!feature) return nullptr;
  // The web view given at construction wins over the argument, which serves only once the first
  // has gone. Both can be null, so the code below must cope with a null parent.
  auto parent = parentWebView_.lock();
  if (!parent) parent = parentWebView;
  if (!configuration) return nullptr;

  // Comes before any web view is made from the configuration, because the page functions must be
  // in place when the document starts to load.
  preparePortalConfiguration(configuration);
  Metadata metadata{{"feature", *feature},
                    {"portalId", firstValue(*items, idItem).value_or("missing")},
                    {"parentWebView", portal_detail::describe("WebView", parent.get())},
                    {"requestURL", url.absoluteString()},
                    {"userContentController",
                     portal_detail::describe("UserContentController", configuration->userContentController().get())}};
  addParentWindowState(metadata, parent);
  PortalTrace::log("Create portal window request", metadata);

  if (*feature == "hud") return createHUDPortal(parent, configuration);
  if (*feature == "tooltip") return createTooltipPortal(parent, configuration, *items);
  return nullptr;
}

// Replaces the content controller the configuration came with. The handlers and scripts added here
// therefore do not land on that earlier controller, and what it held does not reach the portal.
void PortalWindowController::preparePortalConfiguration(
    const std::shared_ptr<platform::WebViewConfiguration>& configuration) {
  auto controller = std::make_shared<platform::UserContentController>();
  configuration->setUserContentController(controller);
  installPortalPageAPI(*controller);
  PortalTrace::log("Prepared portal configuration",
                   {{"userContentController", portal_detail::describe("UserContentController", controller.get())}});
}

void PortalWindowController::installPortalPageAPI(platform::UserContentController& controller) {
  const auto page = platform::ContentWorld::page();
  for (const char* name : {PortalMessage::resizeWindow, PortalMessage::animateOut, PortalMessage::cancelAnimateOut}) {
    // WebKit refuses a second handler of the same name in the same world, so an earlier one is
    // taken out before the new one goes in.
    controller.removeScriptMessageHandler(name, page);
    controller.addScriptMessageHandler(std::make_shared<WeakScriptMessageHandler>(shared_from_this()), page, name);
  }
  // Each function posts to the handler of its own name. resizeTo(300, 40) posts {width: 300,
  // height: 40}, the form that sizeIn reads, and takes the place of the browser's own
  // window.resizeTo.
  const std::string sources[] = {
      pageAPIScript("window.resizeTo = function(width, height) {\n  window.webkit.messageHandlers.",
                    PortalMessage::resizeWindow, ".postMessage({\n    width: width,\n    height: height\n  });\n};"),
      pageAPIScript("window.animateOut = function() {\n  window.webkit.messageHandlers.", PortalMessage::animateOut,
                    ".postMessage({});\n};"),
      pageAPIScript("window.cancelAnimateOut = function() {\n  window.webkit.messageHandlers.",
                    PortalMessage::cancelAnimateOut, ".postMessage({});\n};"),
  };
  for (const auto& source : sources) {
    platform::UserScript script;
    script.source = source;
    // At document start the functions exist before the page's own scripts run. Embedded frames are
    // left out and keep the browser's resizeTo.
    script.injectionTime = platform::UserScriptInjectionTime::atDocumentStart;
    script.forMainFrameOnly = true;
    // Has to be the page's world: a function set on window in an isolated world is invisible to
    // the page's scripts. It is also the world in which the handlers above are registered.
    script.world = page;
    controller.addUserScript(std::move(script));
  }
}

std::shared_ptr<platform::WebView> PortalWindowController::makePortalWebView(
    const std::shared_ptr<platform::WebViewConfiguration>& configuration) {
  auto webView = platform::makeWebView(CGRect::zero(), configuration, portalWebViewBehavior());
  // Without a background of its own, the web view lets the window show through wherever the page
  // paints nothing.
  webView->setValue(platform::CFBoolean::get(false), "drawsBackground");
  webView->setAllowsLinkPreview(false);
  webView->setInspectable(false);
  auto self = shared_from_this();
  // Brings window.close, the result of a load and the end of the content process back to the
  // methods at the end of this class.
  webView->setUIDelegate(self);
  webView->setNavigationDelegate(self);
  return webView;
}

// Replaces earlier tooltips that have the same id and parent, then attaches, shows and records the
// new one. The placement is checked first, so a request without a valid one leaves the open
// tooltips alone.
std::shared_ptr<platform::WebView> PortalWindowController::createTooltipPortal(
    const std::shared_ptr<platform::WebView>& parentWebView,
    const std::shared_ptr<platform::WebViewConfiguration>& configuration,
    const std::vector<platform::URL::QueryItem>& queryItems) {
  auto placement = TooltipWindow::Configuration::fromQueryItems(queryItems);
  if (!placement) return nullptr;
  // A request without an id gets a random one, so it cannot match an older tooltip and close it.
  std::string id = firstValue(queryItems, idItem).value_or(platform::UUID().uuidString());

  // Collected first and closed after the loop, so the iteration does not depend on what closing
  // does to portalWindows_.
  std::vector<std::shared_ptr<PortalWindow>> stale;
  for (const auto& window : portalWindows_) {
    auto owner = window->parentWebView();
    // The same id under another parent is a different tooltip, and a window whose parent has gone
    // is not counted as stale.
    if (owner && owner == parentWebView && window->id() == id) stale.push_back(window);
  }
  if (!stale.empty()) {
    PortalTrace::log("Tooltip portal duplicate id, closing previous",
                     {{"portalId", id},
                      {"staleCount", std::to_string(stale.size())},
                      {"parentWebView", portal_detail::describe("WebView", parentWebView.get())}});
    for (const auto& window : stale) window->close();
  }

  auto webView = makePortalWebView(configuration);
  webView->setAutoresizingMask(platform::AutoresizingMask::widthSizable | platform::AutoresizingMask::heightSizable);
  auto window = TooltipWindow::make(id, webView, parentWebView, *placement);
  window->setLevel(platform::NSModalPanelWindowLevel);
  // Mouse events go to whatever lies under the tooltip, so it cannot take clicks from the content
  // it covers.
  window->setIgnoresMouseEvents(true);
  if (auto parentWindow = parentWebView ? windowOf(*parentWebView) : nullptr) {
    parentWindow->addChildWindow(window, platform::WindowOrderingMode::above);
  }
  // Shows the window even while the application is inactive, and does not make it the key window.
  window->orderFrontRegardless();
  // The set owns the window from here on, since the caller gets only the web view. Stale windows
  // closed above leave the set when their notification is handled, so the portalCount below can
  // still include them.
  portalWindows_.insert(window);

  const CGRect& rect = placement->referenceRect;
  Metadata metadata{{"edge", edgeText(placement->edge)},
                    {"portalCount", std::to_string(portalWindows_.size())},
                    {"portalId", id},
                    {"portalWebView", portal_detail::describe("WebView", webView.get())},
                    {"portalWindow", portal_detail::describe("TooltipWindow", window.get())},
                    {"referenceRect", "x=" + portal_detail::oneDecimal(rect.origin.x) +
                                          " y=" + portal_detail::oneDecimal(rect.origin.y) +
                                          " w=" + portal_detail::oneDecimal(rect.size.width) +
                                          " h=" + portal_detail::oneDecimal(rect.size.height)}};
  addParentWindowState(metadata, parentWebView);
  PortalTrace::log("Tooltip portal created", metadata);
  return webView;
}

void PortalWindowController::closePortals(const platform::WebView& webView) {
  platform::MainActor::assertIsolated();
  std::vector<std::shared_ptr<PortalWindow>> opened;
  for (const auto& window : portalWindows_) {
    if (window->parentWebView().get() == &webView) opened.push_back(window);
  }
  for (const auto& window : opened) window->close();  // each leaves the set through the observer
  // The HUD is matched against the web view this controller was made for, so closing the portals
  // of another web view leaves it open.
  if (auto hud = hudWindow(); hud && parentWebView_.lock().get() == &webView) {
    hud->orderOut();
    hud->close();
    hudWindow_.reset();
    // Reset together with the HUD, so that a later one does not start with the flag left over.
    isAnimatingOut_ = false;
  }
}

// ---------------------------------------------------------------- page messages

void PortalWindowController::didReceiveScriptMessage(platform::UserContentController&,
                                                     const platform::ScriptMessage& message) {
  platform::MainActor::assertIsolated();
  pelmora::logger::debug(pelmora::Log::Domains::app, {"userContentController didReceive message: ", message.name});
  // The hosting window decides who is meant, not the message. A sender inside a PortalWindow
  // controls that window; any other sender, including one whose web view has gone, is handed to
  // the HUD if one is open.
  auto webView = message.webView.lock();
  auto portal = webView ? std::dynamic_pointer_cast<PortalWindow>(windowOf(*webView)) : nullptr;
  if (portal) {
    auto metadata = portalTraceMetadata(*webView);
    metadata["message"] = message.name;
    if (auto size = sizeIn(message.body)) metadata["size"] = portal_detail::sizeText(size->width, size->height);
    PortalTrace::log("Portal message received", metadata);
    handlePortalWindowMessage(message, *portal);
    return;
  }
  if (auto hud = hudWindow()) handleHUDMessage(message, hud);
}

// A resize message also asks for the window to be animated in. If it lacks a numeric width or
// height, neither step happens, and unknown message names are ignored.
void PortalWindowController::handlePortalWindowMessage(const platform::ScriptMessage& message,
                                                       PortalWindow& portalWindow) {
  if (message.name == PortalMessage::animateOut) {
    portalWindow.animateOut();
  } else if (message.name == PortalMessage::cancelAnimateOut) {
    portalWindow.cancelOutAnimation();
  } else if (message.name == PortalMessage::resizeWindow) {
    auto size = sizeIn(message.body);
    if (!size) return;
    // Falls back from the window's recorded parent to the controller's parent and then to the
    // portal's own web view, so the anchor is null only if all three are missing.
    auto anchor = portalWindow.parentWebView();
    if (!anchor) anchor = parentWebView_.lock();
    if (!anchor) anchor = portalWindow.webView();
    portalWindow.resize(*size, anchor);
    portalWindow.animateIn();
  }
}

std::map<std::string, std::string, std::less<>> PortalWindowController::portalTraceMetadata(
    platform::WebView& webView) const {
  auto window = windowOf(webView);
  auto url = webView.url();
  Metadata metadata{{"url", url ? url->absoluteString() : "nil"},
                    {"webView", portal_detail::describe("WebView", &webView)},
                    {"window", portal_detail::describe("Window", window.get())}};
  auto hud = hudWindow();
  if (auto portal = std::dynamic_pointer_cast<PortalWindow>(window)) {
    metadata["portalId"] = portal->id();
    metadata["portalWindow"] = portal_detail::describe("PortalWindow", portal.get());
  } else if ((window && window == hud) || (!window && !hud)) {
    metadata["portalId"] = "hud";
    metadata["portalWindow"] = portal_detail::describe("HUDWindow", hud.get());
  }
  return metadata;
}

// ---------------------------------------------------------------- endings

void PortalWindowController::closePortal(platform::WebView& webView) {
  // The common ending for window.close, failed loads and a terminated content process. It does
  // nothing for a web view that is no longer in a window, so a repeated request has no effect.
  auto window = windowOf(webView);
  if (!window) return;
  // Traced before closing, while the web view is still in its window and the portal's id can be
  // read from it.
  PortalTrace::log("Portal webView requested close", portalTraceMetadata(webView));
  // Decided before the close, so the answer does not depend on what closing does to hudWindow_.
  // Other portals leave their set through the close observer.
  const bool isHUD = hudWindow_ && window == hudWindow_;
  window->orderOut();
  window->close();
  if (isHUD) {
    hudWindow_.reset();
    isAnimatingOut_ = false;
  }
}

void PortalWindowController::webViewDidClose(platform::WebView& webView) { closePortal(webView); }

void PortalWindowController::didFinishNavigation(platform::WebView& webView,
                                                 const std::shared_ptr<platform::Navigation>&) {
  pelmora::logger::debug(pelmora::Log::Domains::app, "webView didFinish navigation");
  PortalTrace::log("Portal navigation finished", portalTraceMetadata(webView));
}

void PortalWindowController::didFailNavigation(platform::WebView& webView,
                                               const std::shared_ptr<platform::Navigation>&,
                                               const platform::Error& error) {
  pelmora::logger::error(pelmora::Log::Domains::app, "Portal window failed navigation",
                         {.underlying = pelmora::AnyError::fromPlatformError(error)});
  auto metadata = portalTraceMetadata(webView);
  metadata["error"] = error.localizedDescription();
  PortalTrace::log("Portal navigation failed", metadata);
  // A failed load ends the portal rather than leaving a window without its page.
  closePortal(webView);
}

void PortalWindowController::webContentProcessDidTerminate(platform::WebView& webView) {
  pelmora::logger::error(pelmora::Log::Domains::app, "Portal window web content process terminated");
  PortalTrace::log("Portal web content process terminated", portalTraceMetadata(webView));
  // With its content process gone the page can neither draw nor answer, so the portal is closed
  // and not reloaded.
  closePortal(webView);
}

}  // namespace tovel
