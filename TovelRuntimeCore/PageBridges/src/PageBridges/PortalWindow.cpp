/*
 * Shows portal web views in floating panels, fades them in and out, and places tooltips beside an
 * anchor in the parent page. A window is made in two steps, constructor and finishMaking, and
 * starts fully transparent until animateIn raises its alpha. Fades run as main-actor tasks kept in
 * the window; they hold it weakly, and cancelling one changes how it ends. After a fade out the
 * page is told through a script. TooltipWindow differs in its resize, which computes a whole frame
 * from the anchor, the preferred edge and the usable screen area.
 */
#include "TovelRuntimeCore/PageBridges/PortalWindow.hpp"

#include <charconv>
#include <cmath>
#include <system_error>

#include "PageBridges/PortalSupport.hpp"
#include "PelmoraLog/Error/AnyError.hpp"
#include "PelmoraLog/Log/Logger.hpp"
#include "PelmoraMacOSUI/Screen.hpp"
#include "Platform/Concurrency/Continuation.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Foundation/ProcessInfo.hpp"
#include "Platform/Views/Animation.hpp"
#include "Platform/Values/Error.hpp"
#include "TovelRuntimeCore/Runtime/LogDomains.hpp"

namespace tovel {

namespace {

using platform::Async;
using platform::CGFloat;
using platform::CGRect;
using platform::CGSize;
using platform::WindowStyleMask;

constexpr WindowStyleMask portalStyle =
    WindowStyleMask::titled | WindowStyleMask::nonactivatingPanel | WindowStyleMask::fullSizeContentView;

platform::TaskOptions onMainActor() { return platform::TaskOptions().withIsolation(platform::MainActor::shared()); }

/// Runs an animation group of `duration` that takes the window's alpha to
/// `alpha` (if the window still exists) and waits for its completion.
Async<void> animateAlpha(std::weak_ptr<PortalWindow> weak, double duration, CGFloat alpha) {
  auto group = platform::withCheckedContinuation<void>([weak, duration, alpha](platform::CheckedContinuation<void> done) {
    // The group is run even when the window is gone, so its completion still resumes the
    // continuation and the waiting task cannot hang.
    platform::AnimationContext::runAnimationGroup(
        [&](platform::AnimationContext& context) {
          context.setDuration(duration);
          if (auto window = weak.lock()) platform::animator(window->sharedWindow()).setAlphaValue(alpha);
        },
        [done] { done.resume(); });
  });
  co_await group;
}

/// Evaluates `script` in `webView` and gives the error it failed with, if any.
Async<std::optional<platform::Error>> evaluate(std::shared_ptr<platform::WebView> webView, std::string script) {
  auto call = platform::withCheckedContinuation<std::optional<platform::Error>>(
      [webView, script](platform::CheckedContinuation<std::optional<platform::Error>> done) {
        webView->evaluateJavaScript(script, [done](platform::CFTypeRef, std::optional<platform::Error> error) {
          done.resume(std::move(error));
        });
      });
  std::optional<platform::Error> error = co_await call;
  co_return error;
}

// Fades to transparent, then tells the page. The window is locked again after each wait, because
// it may have gone in the meantime.
Async<void> fadeOut(std::weak_ptr<PortalWindow> weak, double duration) {
  auto fade = animateAlpha(weak, duration, 0);
  co_await std::move(fade);
  auto window = weak.lock();
  // Cancelling does not cut the wait above short, so it is checked here: a cancelled fade must not
  // report its end to the page.
  if (platform::isCurrentTaskCancelled() || !window) co_return;
  auto webView = window->webView();
  window.reset();  // the window is held weakly while the page answers
  if (!webView) co_return;
  auto evaluation = evaluate(webView, PortalWindow::animateOutCompleteScript);
  std::optional<platform::Error> error = co_await std::move(evaluation);
  if (!error) co_return;
  // The script failed, so the page cannot be relied on to react, and the window is closed here.
  // After a success it is left open.
  if (auto stillThere = weak.lock()) stillThere->close();
  pelmora::logger::error(pelmora::Log::Domains::app, "Error executing window.onAnimateOutComplete()",
                         {.underlying = pelmora::AnyError::fromPlatformError(*error)});
}

/// The number of the first query item named `name`: none when there is no
/// such item, it has no value, or the value is not a whole decimal number.
std::optional<double> doubleValue(std::string_view name, const std::vector<platform::URL::QueryItem>& items) {
  for (const auto& item : items) {
    if (item.name != name) continue;
    // The first item with the name decides: if its value is unusable, a later item of the same
    // name is not tried.
    if (!item.value || item.value->empty()) return std::nullopt;
    std::string_view text = *item.value;
    // std::from_chars accepts no leading plus, so one is dropped by hand: "+12" gives 12. A second
    // sign, as in "+-5", is refused.
    if (text.front() == '+') {
      text.remove_prefix(1);
      if (text.empty() || text.front() == '-' || text.front() == '+') return std::nullopt;
    }
    double value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The number must use up the whole text: "12px" stops at the "p" and gives none.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

/// The frame of a tooltip of size `size` on `edge` of `anchor`.
CGRect placed(TooltipWindow::Edge edge, const CGRect& anchor, CGSize size, double gap) {
  const double w = size.width;
  const double h = size.height;
  const double midX = anchor.minX() + anchor.width() / 2;
  const double midY = anchor.minY() + anchor.height() / 2;
  // y grows upwards, so maxY is above the anchor. For an anchor at (100, 200) of 40 x 20, a size
  // of 60 x 30 and a gap of 6, maxY gives the origin (90, 226) and minX gives (34, 195).
  switch (edge) {
    case TooltipWindow::Edge::minX: return CGRect(anchor.minX() - w - gap, midY - h / 2, w, h);
    case TooltipWindow::Edge::minY: return CGRect(midX - w / 2, anchor.minY() - h - gap, w, h);
    case TooltipWindow::Edge::maxX: return CGRect(anchor.maxX() + gap, midY - h / 2, w, h);
    case TooltipWindow::Edge::maxY: return CGRect(midX - w / 2, anchor.maxY() + gap, w, h);
  }
  return CGRect(anchor.origin, size);
}

}  // namespace

// ---------------------------------------------------------------- PortalWindow

PortalWindow::PortalWindow(MakeKey, std::string id, const std::shared_ptr<platform::WebView>& parentWebView)
    : platform::Panel(CGRect::zero(), portalStyle, platform::BackingStoreType::buffered, false),
      id_(std::move(id)),
      parentWebView_(parentWebView) {}

std::shared_ptr<PortalWindow> PortalWindow::make(std::string id, std::shared_ptr<platform::WebView> webView,
                                                 const std::shared_ptr<platform::WebView>& parentWebView) {
  auto window = std::make_shared<PortalWindow>(MakeKey(), std::move(id), parentWebView);
  window->finishMaking(std::move(webView));
  return window;
}

// Second step of making a window, run by the make functions once the object is owned by a shared
// pointer. Main actor only.
void PortalWindow::finishMaking(std::shared_ptr<platform::WebView> webView) {
  platform::MainActor::assertIsolated();
  setFloatingPanel(true);
  setTitleVisibility(platform::WindowTitleVisibility::hidden);
  setTitlebarAppearsTransparent(true);
  setMovableByWindowBackground(false);
  setMovable(false);
  setTabbingMode(platform::WindowTabbingMode::disallowed);
  setAnimationBehavior(platform::WindowAnimationBehavior::none);
  setOpaque(false);
  setHasShadow(true);
  setBackgroundColor(portal_detail::clearColor());
  if (auto parent = parentWebView()) {
    // The panel takes over an appearance set on the parent's window; when there is none, its own
    // is left untouched.
    auto parentWindow = std::dynamic_pointer_cast<platform::Window>(parent->window());
    if (parentWindow && parentWindow->appearance()) setAppearance(parentWindow->appearance());
  }
  // The window stays invisible, even if ordered front, until animateIn raises the alpha.
  setAlphaValue(0);
  const auto& container = containerViewController();
  // webView() finds the page again by casting the container's content to Controller, so the web
  // view has to be wrapped in that type.
  container->setContentViewController(std::make_shared<Controller>(std::move(webView)));
  setContentViewController(container);
  // A starting size only; resize replaces it.
  setContentSize(CGSize{500, 500});
}

// Creates the container on first use and returns the same one afterwards. From macOS 26 on it is a
// glass view that takes the window's corner radius, or 0 when there is none; before that it is a
// popover-style blur.
const std::shared_ptr<pelmora::WindowContainerViewController>& PortalWindow::containerViewController() {
  if (!containerViewController_) {
    if (platform::ProcessInfo::isOperatingSystemAtLeast({26, 0, 0})) {
      containerViewController_ = std::make_shared<pelmora::WindowContainerViewController>(
          true, platform::GlassEffectView::Style::regular, cornerRadius().value_or(0), std::nullopt, false);
    } else {
      containerViewController_ = std::make_shared<pelmora::WindowContainerViewController>(
          true, platform::VisualEffectView::Material::popover, platform::VisualEffectView::BlendingMode::behindWindow,
          portal_detail::clearColor(), platform::VisualEffectView::State::active, false);
    }
  }
  return containerViewController_;
}

std::shared_ptr<platform::WebView> PortalWindow::webView() const {
  // Looks at the member directly and so never creates a container: before finishMaking the answer
  // is null.
  if (!containerViewController_) return nullptr;
  auto controller = std::dynamic_pointer_cast<Controller>(containerViewController_->contentViewController());
  return controller ? controller->webView() : nullptr;
}

void PortalWindow::cancelOutAnimation() {
  // Cancelling makes the handler installed by animateOut restore full opacity, and fadeOut then
  // skips its script.
  if (outAnimationTask_) outAnimationTask_->cancel();
}

// The plain portal only changes its content size; the web view argument matters to TooltipWindow,
// which places itself by it.
void PortalWindow::resize(CGSize size, const std::shared_ptr<platform::WebView>&) { setContentSize(size); }

void PortalWindow::animateIn() {
  const double duration = animateInDuration();
  // Written as a negated comparison so that zero, negative and NaN durations all take the
  // immediate path.
  if (!(duration > 0)) {
    setAlphaValue(1);
    return;
  }
  std::weak_ptr<PortalWindow> weak = std::static_pointer_cast<PortalWindow>(sharedWindow());
  inAnimationTask_ = platform::Task<void>(
      [weak, duration]() -> Async<void> {
        auto fade = animateAlpha(weak, duration, 1);
        co_await std::move(fade);
        // Reached when the fade group has ended. If the task was cancelled meanwhile, the window
        // is made transparent again at once instead of staying visible.
        if (!platform::isCurrentTaskCancelled()) co_return;
        auto hide = animateAlpha(weak, 0, 0);
        co_await std::move(hide);
      },
      onMainActor());
}

void PortalWindow::animateOut() {
  const double duration = animateOutDuration();
  if (!(duration > 0)) {
    setAlphaValue(0);
    // Without a fade there is no task to wait in, so the page is told directly and the script's
    // result is not looked at.
    if (auto view = webView()) view->evaluateJavaScript(animateOutCompleteScript, {});
    return;
  }
  std::weak_ptr<PortalWindow> weak = std::static_pointer_cast<PortalWindow>(sharedWindow());
  outAnimationTask_ = platform::Task<void>(
      [weak, duration]() -> Async<void> {
        // Cancelled: full opacity at once. Through the animator, which also
        // drops the fade's change still waiting for the group to end.
        std::function<void()> restore = [weak] {
          if (auto window = weak.lock()) platform::animator(window->sharedWindow()).setAlphaValue(1);
        };
        // The handler runs as soon as the task is cancelled, while fadeOut may still be waiting
        // for its group; waiting for fadeOut to notice would delay the restored opacity until the
        // fade's end.
        auto call = platform::withTaskCancellationHandler(fadeOut(weak, duration), std::move(restore));
        co_await call;
      },
      onMainActor());
}

void PortalWindow::close() {
  auto self = sharedWindow();  // the close may release the last other owner
  // Both fades are cancelled before the panel closes, so a fadeOut still waiting for its group
  // does not call the page of a closed window.
  if (inAnimationTask_) inAnimationTask_->cancel();
  if (outAnimationTask_) outAnimationTask_->cancel();
  orderOut();
  platform::Panel::close();
}

// ---------------------------------------------------------------- TooltipWindow

std::optional<TooltipWindow::Configuration> TooltipWindow::Configuration::fromQueryItems(
    const std::vector<platform::URL::QueryItem>& queryItems) {
  const auto x = doubleValue("referenceX", queryItems);
  const auto y = doubleValue("referenceY", queryItems);
  const auto width = doubleValue("referenceWidth", queryItems);
  const auto height = doubleValue("referenceHeight", queryItems);
  // All four numbers are required; there is no default for a missing or malformed one.
  if (!x || !y || !width || !height) return std::nullopt;
  const platform::URL::QueryItem* side = nullptr;
  for (const auto& item : queryItems) {
    if (item.name == "side") {
      side = &item;
      break;
    }
  }
  // As with the numbers, the first "side" item decides, and one without a value makes the whole
  // configuration invalid.
  if (side == nullptr || !side->value) return std::nullopt;
  Edge edge;
  // The names are matched exactly, in lower case. "top" is maxY because y grows upwards on the
  // screen.
  if (*side->value == "top") {
    edge = Edge::maxY;
  } else if (*side->value == "bottom") {
    edge = Edge::minY;
  } else if (*side->value == "left") {
    edge = Edge::minX;
  } else if (*side->value == "right") {
    edge = Edge::maxX;
  } else {
    return std::nullopt;
  }
  Configuration configuration;
  configuration.referenceRect = CGRect(*x, *y, *width, *height);
  configuration.edge = edge;
  configuration.gap = 6;
  return configuration;
}

std::shared_ptr<TooltipWindow> TooltipWindow::make(std::string id, std::shared_ptr<platform::WebView> webView,
                                                   const std::shared_ptr<platform::WebView>& parentWebView,
                                                   Configuration configuration) {
  auto window = std::make_shared<TooltipWindow>(MakeKey(), std::move(id), parentWebView, configuration);
  window->finishMaking(std::move(webView));
  return window;
}

// Computes the tooltip's frame in screen coordinates: anchor, preferred edge, one possible flip,
// then a shift into the usable area. Each early return leaves the present frame as it is, size
// included.
void TooltipWindow::resize(CGSize size, const std::shared_ptr<platform::WebView>& relativeTo) {
  if (!relativeTo) return;
  auto parentWindow = std::dynamic_pointer_cast<platform::Window>(relativeTo->window());
  if (!parentWindow) return;
  auto screen = parentWindow->screen();
  if (!screen) return;

  const CGRect inWindow = relativeTo->convertRectTo(configuration_.referenceRect, nullptr);
  // Clipping to the parent's frame places the tooltip beside the part of the anchor inside the
  // window. An anchor that only touches the frame's border still counts, as a rectangle of zero
  // width or height.
  const auto anchor = portal_detail::intersection(parentWindow->convertRectToScreen(inWindow), parentWindow->frame());
  if (!anchor) return;  // no part of the anchor lies within the parent window
  // The frame has to respect both the screen's visible frame and its safe area, so their common
  // part is used.
  const auto usable = portal_detail::intersection(screen->visibleFrame(), pelmora::safeAreaFrame(*screen));
  if (!usable) return;
  const CGRect area = *usable;

  Edge edge = configuration_.edge;
  CGRect frame = placed(edge, *anchor, size, configuration_.gap);
  std::optional<Edge> opposite;
  // Only the side the tooltip extends towards is tested. With an area up to y = 900, an anchor
  // from 880 to 890, a height of 30 and a gap of 6, the top edge gives 896 to 926, so the tooltip
  // flips below to 844.
  switch (edge) {
    case Edge::minX:
      if (frame.minX() < area.minX()) opposite = Edge::maxX;
      break;
    case Edge::minY:
      if (frame.minY() < area.minY()) opposite = Edge::maxY;
      break;
    case Edge::maxX:
      if (frame.maxX() > area.maxX()) opposite = Edge::minX;
      break;
    case Edge::maxY:
      if (frame.maxY() > area.maxY()) opposite = Edge::minY;
      break;
  }
  // The flipped frame is not tested again; if it does not fit either, the shift below moves it,
  // possibly over the anchor.
  if (opposite) frame = placed(*opposite, *anchor, size, configuration_.gap);

  double x = frame.origin.x;
  double y = frame.origin.y;
  // Shifts the frame inside the area without changing its size: 200 wide at x = 850 in an area
  // from 0 to 1000 moves to 800. The lower bound is tested first, so a frame that crosses both
  // bounds is aligned with the left or bottom one.
  if (frame.minX() < area.minX()) {
    x = area.minX();
  } else if (frame.maxX() > area.maxX()) {
    x = area.maxX() - size.width;
  }
  if (frame.minY() < area.minY()) {
    y = area.minY();
  } else if (frame.maxY() > area.maxY()) {
    y = area.maxY() - size.height;
  }
  setFrame(CGRect(x, y, size.width, size.height), true);
}

// The inverse of the "side" names read by fromQueryItems; "unknown" is left for a value outside
// the enumeration.
std::string edgeText(TooltipWindow::Edge edge) {
  switch (edge) {
    case TooltipWindow::Edge::minX: return "left";
    case TooltipWindow::Edge::minY: return "bottom";
    case TooltipWindow::Edge::maxX: return "right";
    case TooltipWindow::Edge::maxY: return "top";
  }
  return "unknown";
}

}  // namespace tovel
