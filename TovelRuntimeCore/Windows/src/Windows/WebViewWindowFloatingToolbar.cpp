/*
 * Gives a web view window its floating toolbar and keeps it in step with the window's size, the
 * agent button's flags and the element inspector. setupFloatingToolbar wires the toolbar's
 * callbacks and the notifications to the window through weak references. Changes to the class-wide
 * flags are posted as a notification, and each window's handler then recomputes visibility from
 * those flags. annotationReturnState_ links the start of an inspection to its end: it holds the
 * state the toolbar goes back to after picking, and is emptied when used.
 */
#include "TovelRuntimeCore/Windows/WebViewWindowFloatingToolbar.hpp"

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

#include "PelmoraFoundation/Defaults/Defaults.hpp"
#include "PelmoraLog/Log/Logger.hpp"
#include "Platform/Application/Application.hpp"
#include "Platform/Application/Workspace.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/CoreFoundation/CoreFoundation.hpp"
#include "Platform/Menus/Menu.hpp"
#include "Platform/Notifications/NotificationCenter.hpp"
#include "Platform/Values/UserInfo.hpp"
#include "Platform/Views/LayoutConstraint.hpp"
#include "Platform/WebKit/WebView.hpp"
#include "TovelRuntimeCore/Backend/TovelIPC.hpp"
#include "TovelRuntimeCore/Runtime/LogDomains.hpp"
#include "TovelRuntimeCore/WebView/ElementInspectorSeam.hpp"
#include "TovelRuntimeCore/Windows/WebViewWindow.hpp"

namespace tovel {
namespace windowtoolbar {

using State = TovelFloatingToolbar::State;

/// The agent button's class-wide flags (main actor only).
struct AgentButton {
  std::optional<bool> userVisible;  // loaded on first use
  // Kept in memory only, apart from the user's choice, so a screenshot can hide the button without
  // altering the stored preference.
  bool suppressedForScreenshot = false;
};

AgentButton& agentButton() {
  // Never deleted, so code that runs during process exit can still use the flags.
  static auto* state = new AgentButton;  // alive for the whole process
  return *state;
}

pelmora::Defaults::Key<bool> userVisibleKey() {
  return pelmora::Defaults::Key<bool>(std::string(devToolsButtonUserVisibleDefaultsKey));
}

bool loadedUserVisible() {
  auto& state = agentButton();
  // With nothing stored the button counts as visible. The result is cached, so later reads do not
  // go back to the defaults.
  if (!state.userVisible) state.userVisible = pelmora::Defaults().value(userVisibleKey()).value_or(true);
  return *state.userVisible;
}

/// Whether a menu item's represented object names the agent-button item.
bool representsAgentButton(const std::any& object) {
  // The object can arrive in three forms: an untyped reference, a shared dictionary or a UserInfo.
  // The first form that matches decides; a reference that is not a dictionary is a plain no. A
  // missing id, or one that is not a string, also fails.
  if (const auto* reference = std::any_cast<platform::CFTypeRef>(&object)) {
    if (const auto dictionary = platform::cfCast<platform::CFDictionary>(*reference)) {
      const auto id = platform::cfCast<platform::CFString>(dictionary->get("id"));
      return id && id->string() == showAgentButtonMenuItemId;
    }
    return false;
  }
  if (const auto* dictionary = std::any_cast<std::shared_ptr<platform::CFDictionary>>(&object)) {
    if (!*dictionary) return false;
    const auto id = platform::cfCast<platform::CFString>((*dictionary)->get("id"));
    return id && id->string() == showAgentButtonMenuItemId;
  }
  if (const auto* info = std::any_cast<platform::UserInfo>(&object)) {
    return info->string("id") == std::string(showAgentButtonMenuItemId);
  }
  return false;
}

// Walks the whole menu tree, going into submenus whether or not their parent item matched. The
// title serves as a second test for items whose represented object carries no known id.
void markAgentButtonItems(const platform::Menu& menu, bool visible) {
  for (const auto& item : menu.items()) {
    if (representsAgentButton(item->representedObject()) || item->title() == showAgentButtonMenuItemTitle) {
      item->setState(visible ? platform::ControlStateValue::on : platform::ControlStateValue::off);
    }
    if (const auto& submenu = item->submenu()) markAgentButtonItems(*submenu, visible);
  }
}

void reportVisibilityToBackend(bool visible) {
  // The flag is captured by value because the body can run after this function has returned. For
  // true, the data sent is {"visible":true}.
  platform::Task<void> send(
      [visible]() -> platform::Async<void> {
        boost::json::object params;
        params["visible"] = visible;
        std::optional<std::string> data = boost::json::serialize(params);
        std::string method(devToolsButtonVisibilityChangedEvent);
        const auto client = TovelIPC::nodeStdio();
        co_await client->sendEventData(std::move(method), std::move(data));
      },
      platform::TaskOptions().withIsolation(platform::MainActor::shared()));
}

/// Puts the bar where its constraints hold it (no layout pass runs here):
/// its height and the pill's width with the margin, in the bottom-trailing
/// corner of its superview.
void placeInCorner(TovelFloatingToolbar& toolbar) {
  const auto superview = toolbar.superview();
  if (!superview) return;
  const auto bounds = superview->bounds();
  // The pill is taken to be as wide as it is high, plus the margin on both sides. With a height of
  // 40 and an inset of 10 the width is 60, so in a superview 800 wide starting at 0 the bar begins
  // at x 740.
  const platform::CGFloat width = TovelFloatingToolbar::height + 2 * TovelFloatingToolbar::shadowInset;
  // In an unflipped view y 0 is already the bottom. In a flipped one the offset is counted from
  // the top: a superview 600 high and a bar of 60 give 540.
  const platform::CGFloat y = superview->isFlipped() ? bounds.size.height - TovelFloatingToolbar::frameHeight : 0;
  toolbar.setFrame(platform::CGRect(bounds.origin.x + bounds.size.width - width, bounds.origin.y + y, width,
                                    TovelFloatingToolbar::frameHeight));
}

bool reducesMotion() { return platform::Workspace::shared().accessibilityDisplayShouldReduceMotion(); }

/// A notification handler that reaches the window while it lives.
template <class Handler>
platform::NotificationCenter::Handler forwarding(std::weak_ptr<platform::Window> weakWindow, Handler handler) {
  // The window is looked up at each notification, so a handler that outlives it does nothing and
  // does not keep it alive.
  return [weakWindow = std::move(weakWindow), handler](const platform::Notification& notification) {
    if (const auto window = std::dynamic_pointer_cast<WebViewWindow>(weakWindow.lock())) {
      ((*window).*handler)(notification);
    }
  };
}

}  // namespace windowtoolbar

// ------------------------------------------------------------ installation

void WebViewWindow::setupFloatingToolbar() {
  platform::MainActor::assertIsolated();
  // Makes a repeated call harmless: a second toolbar and a second set of observers would otherwise
  // be added. A call that fails below for want of a content view leaves the member empty, so a
  // later call can try again.
  if (floatingToolbar_) return;
  auto toolbar = TovelFloatingToolbar::makeForCurrentApp();
  // Without this the view's autoresizing mask would be turned into constraints that conflict with
  // those activated below.
  toolbar->setTranslatesAutoresizingMaskIntoConstraints(false);
  const auto content = contentView();
  if (!content) {
    pelmora::logger::warning(pelmora::Log::Domains::app, "WebViewWindow: No content view for floating toolbar");
    return;
  }
  // The toolbar has to be in the content view's hierarchy before constraints between the two are
  // activated, as they need a common ancestor.
  content->addSubview(toolbar);
  platform::LayoutConstraint::activate({
      toolbar->trailingAnchor().constraintEqualToAnchor(content->trailingAnchor()),
      toolbar->bottomAnchor().constraintEqualToAnchor(content->bottomAnchor()),
      toolbar->heightAnchor().constraintEqualToConstant(TovelFloatingToolbar::frameHeight),
  });
  floatingToolbar_ = toolbar;

  // The window holds the toolbar and the toolbar holds these callbacks, so a strong reference to
  // the window would form a cycle.
  const std::weak_ptr<platform::Window> weakSelf = sharedWindow();
  auto window = [weakSelf] { return std::dynamic_pointer_cast<WebViewWindow>(weakSelf.lock()); };
  toolbar->onAnnotate = [window] {
    const auto self = window();
    if (!self || !self->webView_) return;
    // Set before the inspection starts, because the start handler fills in a return state only
    // when there is none. The toolbar thus reopens expanded after an annotation begun from its own
    // button.
    self->annotationReturnState_ = TovelFloatingToolbar::State::expanded;
    self->startElementInspection();
  };
  toolbar->onClose = [window] {
    const auto self = window();
    if (!self || !self->floatingToolbar_) return;
    // Closing has a meaning here only while an element is being picked; in other states the call
    // is ignored.
    if (self->floatingToolbar_->state() != TovelFloatingToolbar::State::picking) return;
    // Taking the value empties it, so a later stop notification cannot apply it again. The toolbar
    // leaves the picking state first and the page is told to cancel afterwards; the stop handler
    // then finds no picking state to undo.
    const auto target = std::exchange(self->annotationReturnState_, std::nullopt)
                            .value_or(TovelFloatingToolbar::State::expanded);
    self->floatingToolbar_->transition(target, true);
    self->evaluatePageScript(inspectorCancelScript);
  };
  toolbar->onNativeChromeHoverChanged = [window](bool hovering) {
    // Tells the page when the pointer is over native controls instead of its own content.
    const auto self = window();
    if (!self || !self->webView_) return;
    self->evaluatePageScript(nativeChromeHoverScript(hovering));
  };

  // Has to follow the assignment to floatingToolbar_, since it returns early while that is empty.
  updateFloatingToolbarVisibility();
  pelmora::logger::info(pelmora::Log::Domains::app, "TovelFloatingToolbar added to WebViewWindow");

  using windowtoolbar::forwarding;
  const auto center = platform::NotificationCenter::defaultCenter();
  center->addObserver(this, platform::NotificationName(devToolsButtonVisibilityDidChangeNotification), {},
                      forwarding(weakSelf, &WebViewWindow::handleDevToolsButtonVisibilityChanged));
  center->addObserver(this, platform::NotificationName(tovelElementInspectorDidStart), {},
                      forwarding(weakSelf, &WebViewWindow::handleElementInspectorDidStart));
  center->addObserver(this, platform::NotificationName(tovelElementInspectorDidStop), {},
                      forwarding(weakSelf, &WebViewWindow::handleElementInspectorDidStop));
  center->addObserver(this, platform::NotificationName(tovelElementInspectorStateChanged), {},
                      forwarding(weakSelf, &WebViewWindow::handleElementInspectorStateChanged));
}

// ------------------------------------------------------------ visibility

void WebViewWindow::closeFloatingToolbarPopover() {
  if (!floatingToolbar_ || !floatingToolbar_->isPopoverOpen()) return;
  floatingToolbar_->setIsPopoverOpen(false);
  // The dimming is animated unless the user has asked the system for reduced motion.
  floatingToolbar_->applyPopoverDimming(!windowtoolbar::reducesMotion());
}

void WebViewWindow::updateFloatingToolbarVisibility() {
  platform::MainActor::assertIsolated();
  if (!floatingToolbar_) return;
  // Placement comes before the early returns, so the bar follows a resize even when its visibility
  // does not change.
  windowtoolbar::placeInCorner(*floatingToolbar_);
  const auto content = contentRectForFrameRect(frame());
  // All four conditions must hold: enough width, enough height, the user's choice, and no
  // screenshot in progress. The size limits are inclusive.
  const bool shouldShow = content.size.width >= floatingToolbarMinimumContentWidth &&
                          content.size.height >= floatingToolbarMinimumContentHeight &&
                          windowtoolbar::loadedUserVisible() && !windowtoolbar::agentButton().suppressedForScreenshot;
  // A toolbar that is shown and stays shown keeps its popover and its expanded state; the reset
  // below is for one that is about to hide, about to appear, or already hidden.
  if (shouldShow && !floatingToolbar_->isHidden()) return;

  closeFloatingToolbarPopover();
  if (floatingToolbar_->state() == TovelFloatingToolbar::State::expanded) {
    // Unanimated, and limited to the expanded state: a toolbar in the picking state is left for
    // the stop handler to restore.
    floatingToolbar_->transition(TovelFloatingToolbar::State::idle, false);
  }
  if (!shouldShow && floatingToolbar_->isHidden()) return;

  // The page may still believe the pointer is over the toolbar, so the hover is withdrawn before
  // the view it refers to disappears.
  if (!shouldShow) evaluatePageScript(nativeChromeHoverScript(false));
  floatingToolbar_->setHidden(!shouldShow);
  // Rounded for the log only; the comparison above uses the exact size, so 799.6 is logged as 800
  // but still falls short of a limit of 800.
  const auto width = static_cast<std::int64_t>(std::lround(content.size.width));
  const auto height = static_cast<std::int64_t>(std::lround(content.size.height));
  pelmora::logger::debug(
      pelmora::Log::Domains::app,
      std::string("WebViewWindow: floating toolbar visibility updated to ") + (shouldShow ? "shown" : "hidden"),
      {.event = [&](pelmora::Log::MessageEvent& event) {
         event.metadata["contentWidth"] = width;
         event.metadata["contentHeight"] = height;
       }});
}

// ------------------------------------------------------------ the inspector

void WebViewWindow::evaluatePageScript(const std::string& script) {
  if (!webView_) return;
  // The scripts test for the page's globals; a failure (no inspector, page
  // gone) changes nothing.
  webView_->evaluateJavaScript(script, [](platform::CFTypeRef, std::optional<platform::Error>) {});
}

void WebViewWindow::startElementInspection() {
  ElementInspector::shared().startInspection(webView_, std::nullopt, std::nullopt, false);
}

bool WebViewWindow::handleAnnotationKeyEquivalent(const platform::Event& event) {
  using platform::ModifierFlags;
  // Only these four modifiers are compared, and command must be the only one set. Command with
  // shift is refused, while caps lock makes no difference.
  constexpr auto relevant = ModifierFlags::shift | ModifierFlags::control | ModifierFlags::option |
                            ModifierFlags::command;
  if (event.type != platform::EventType::keyDown || event.charactersIgnoringModifiers != "." ||
      (event.modifierFlags & relevant) != ModifierFlags::command || !floatingToolbar_ || !webView_) {
    return false;
  }
  auto& inspector = ElementInspector::shared();
  // The shortcut is a toggle: pressed again while this window's own web view is being inspected,
  // it cancels. An inspection running in another web view does not count, and a new one is started
  // here.
  if (inspector.isActive() && inspector.inspectedWebView() == webView_) {
    inspector.handleCancel(webView_, ElementInspector::CancelReason::user);
    return true;
  }
  // The return state is either expanded or idle, never picking, which would leave the toolbar
  // stuck there after the inspection ends.
  annotationReturnState_ = floatingToolbar_->state() == TovelFloatingToolbar::State::expanded
                               ? TovelFloatingToolbar::State::expanded
                               : TovelFloatingToolbar::State::idle;
  startElementInspection();
  return true;
}

void WebViewWindow::handleElementInspectorDidStart(const platform::Notification&) {
  if (!floatingToolbar_) return;
  closeFloatingToolbarPopover();
  // A state recorded by the toolbar's button or the shortcut takes precedence. Inspections started
  // by other means arrive with none, so it is derived here, before the transition to picking
  // overwrites the current state.
  if (!annotationReturnState_) {
    annotationReturnState_ = floatingToolbar_->state() == TovelFloatingToolbar::State::expanded
                                 ? TovelFloatingToolbar::State::expanded
                                 : TovelFloatingToolbar::State::idle;
  }
  floatingToolbar_->transition(TovelFloatingToolbar::State::picking, true);
}

void WebViewWindow::handleElementInspectorDidStop(const platform::Notification&) {
  if (!floatingToolbar_) return;
  evaluatePageScript(nativeChromeHoverScript(false));
  closeFloatingToolbarPopover();
  // Emptied even when the toolbar is not picking, so a leftover value cannot decide where the next
  // inspection returns to.
  const auto taken = std::exchange(annotationReturnState_, std::nullopt);
  if (floatingToolbar_->state() == TovelFloatingToolbar::State::picking) {
    // If the close button has already moved the toolbar out of picking, this step is skipped;
    // without a recorded state it returns to expanded.
    floatingToolbar_->transition(taken.value_or(TovelFloatingToolbar::State::expanded), true);
  }
  // Run after the transition so that a toolbar restored to expanded is folded back to idle if it
  // should now be hidden.
  updateFloatingToolbarVisibility();
}

void WebViewWindow::handleElementInspectorStateChanged(const platform::Notification& notification) {
  if (!floatingToolbar_) return;
  const std::any* value =
      notification.userInfo ? notification.userInfo->find(elementInspectorPopoverOpenKey) : nullptr;
  // Missing user info, a missing key or a value that is not a boolean counts as closed.
  const bool popoverOpen = anyBoolValue(value).value_or(false);
  // Repeated reports of the same state must not start the dimming again.
  if (popoverOpen == floatingToolbar_->isPopoverOpen()) return;
  floatingToolbar_->setIsPopoverOpen(popoverOpen);
  floatingToolbar_->applyPopoverDimming(!windowtoolbar::reducesMotion());
}

void WebViewWindow::handleDevToolsButtonVisibilityChanged(const platform::Notification&) {
  updateFloatingToolbarVisibility();
}

// ------------------------------------------------------------ the agent button, class-wide

void WebViewWindow::setDevToolsButtonVisible(bool visible) {
  platform::MainActor::assertIsolated();
  windowtoolbar::loadedUserVisible();
  // The flag is updated before the notification is posted, because the handlers read it rather
  // than receive it.
  windowtoolbar::agentButton().userVisible = visible;
  pelmora::Defaults().setValue(windowtoolbar::userVisibleKey(), visible);
  platform::NotificationCenter::defaultCenter()->post(
      platform::NotificationName(devToolsButtonVisibilityDidChangeNotification));
  // The menu's check marks are set here directly, since they do not listen for the notification.
  // An application without a main menu skips this.
  if (const auto& menu = platform::Application::shared()->mainMenu()) windowtoolbar::markAgentButtonItems(*menu, visible);
  windowtoolbar::reportVisibilityToBackend(visible);
}

bool WebViewWindow::isDevToolsButtonVisible() {
  platform::MainActor::assertIsolated();
  return windowtoolbar::loadedUserVisible();
}

// Overrides the user's choice for as long as it is set. Nothing is stored, no menu item changes
// and the backend is not told, so isDevToolsButtonVisible keeps reporting the user's choice
// throughout.
void WebViewWindow::setDevToolsButtonSuppressedForScreenshot(bool suppressed) {
  platform::MainActor::assertIsolated();
  windowtoolbar::agentButton().suppressedForScreenshot = suppressed;
  platform::NotificationCenter::defaultCenter()->post(
      platform::NotificationName(devToolsButtonVisibilityDidChangeNotification));
}

bool WebViewWindow::isDevToolsButtonSuppressedForScreenshot() {
  return windowtoolbar::agentButton().suppressedForScreenshot;
}

void WebViewWindow::resetDevToolsButtonStateForTesting() {
  // Clears memory only: the stored preference survives and is loaded again at the next read.
  // Nothing is posted, so existing toolbars stay as they are.
  windowtoolbar::agentButton() = windowtoolbar::AgentButton{};
}

}  // namespace tovel
