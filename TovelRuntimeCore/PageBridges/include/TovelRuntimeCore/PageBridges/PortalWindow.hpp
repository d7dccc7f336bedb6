#pragma once
// Portal windows: small native panels that show a second web view next to
// a page (a portal), fade themselves in and out, and tell the portal page
// when a fade-out has ended by evaluating "window.onAnimateOutComplete();"
// in it. A tooltip (`TooltipWindow`) places itself against a rectangle of
// the page that opened it.
//
// A portal window is made transparent (alpha 0) and 500 by 500 points; it
// becomes visible when the portal page sizes it (`resize`, then
// `animateIn`). Level, mouse handling, the child-window link to the parent
// and ordering front are the creator's business (PortalWindowController).
//
// Fades run as tasks on the main actor that hold the window weakly:
//   - `animateIn` with a positive duration fades to alpha 1; when its task is
//     cancelled (by `close`), the running fade still completes and the
//     window then drops to alpha 0.
//   - `animateOut` with a positive duration fades to alpha 0, then evaluates
//     "window.onAnimateOutComplete();" and waits for it; a failed evaluation
//     (the page defines no such function) closes the window and logs an
//     error. Cancelling the task (`cancelAnimateOut` from the page, or
//     `close`) restores alpha 1 at once, and the page is not told.
//   - A duration that is not positive sets the alpha at once (fade-out: and
//     evaluates the script without waiting for it).
// A new fade replaces the stored task handle without cancelling the earlier
// task.
//
// Windows live in `std::shared_ptr`s made by `make`; main actor only.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "PelmoraMacOSUI/WindowContainerViewController.hpp"
#include "PelmoraMacOSUI/WindowCustomizableCornerRadius.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Values/URL.hpp"
#include "Platform/Views/ViewController.hpp"
#include "Platform/WebKit/WebView.hpp"
#include "Platform/Windowing/Panel.hpp"

namespace tovel {

class PortalWindow : public platform::Panel, public pelmora::CustomizableCornerRadius {
 public:
  /// The script a window evaluates in its portal page once a fade-out ended.
  static constexpr const char* animateOutCompleteScript = "window.onAnimateOutComplete();";

  /// The content of a portal window's container: its view is the portal web view.
  class Controller final : public platform::ViewController {
   public:
    explicit Controller(std::shared_ptr<platform::WebView> webView) : webView_(std::move(webView)) {}
    const std::shared_ptr<platform::WebView>& webView() const { return webView_; }
    void loadView() override { setView(webView_); }

   private:
    std::shared_ptr<platform::WebView> webView_;
  };

  /// A configured, transparent portal window for `webView`, opened by
  /// `parentWebView` (may be null; held weakly). Not ordered on screen.
  static std::shared_ptr<PortalWindow> make(std::string id, std::shared_ptr<platform::WebView> webView,
                                            const std::shared_ptr<platform::WebView>& parentWebView);

  const std::string& id() const { return id_; }
  std::shared_ptr<platform::WebView> parentWebView() const { return parentWebView_.lock(); }
  void setParentWebView(const std::shared_ptr<platform::WebView>& webView) { parentWebView_ = webView; }
  /// The window's content view controller, made on first use: a glass
  /// background from the platform feature level 26 on (corner radius
  /// `cornerRadius()` or 0), else a popover-material blur.
  const std::shared_ptr<pelmora::WindowContainerViewController>& containerViewController();
  /// The portal web view (the container's `Controller`'s), or null.
  std::shared_ptr<platform::WebView> webView() const;

  const std::optional<platform::Task<void>>& inAnimationTask() const { return inAnimationTask_; }
  const std::optional<platform::Task<void>>& outAnimationTask() const { return outAnimationTask_; }
  /// Cancels the running fade-out, if any (the page's `cancelAnimateOut`).
  void cancelOutAnimation();

  /// None here.
  std::optional<platform::CGFloat> cornerRadius() const override { return std::nullopt; }
  /// Seconds; 0 here.
  virtual double animateInDuration() const { return 0; }
  virtual double animateOutDuration() const { return 0; }
  /// Sets the content size to `size`; `relativeTo` is not used here.
  virtual void resize(platform::CGSize size, const std::shared_ptr<platform::WebView>& relativeTo);
  virtual void animateIn();
  virtual void animateOut();

  /// A portal never takes keyboard focus.
  bool canBecomeKeyWindow() const override { return false; }
  /// Cancels both fades, orders the window out, then closes it.
  void close() override;

 protected:
  /// Only `make` (or a subclass's) makes windows: the window must be owned
  /// by a shared pointer before its content is set.
  struct MakeKey {
    explicit MakeKey() = default;
  };

 public:
  PortalWindow(MakeKey, std::string id, const std::shared_ptr<platform::WebView>& parentWebView);

 protected:
  /// The rest of making: settings, appearance, alpha 0, content, size.
  void finishMaking(std::shared_ptr<platform::WebView> webView);

 private:
  std::string id_;
  std::weak_ptr<platform::WebView> parentWebView_;
  std::shared_ptr<pelmora::WindowContainerViewController> containerViewController_;
  std::optional<platform::Task<void>> inAnimationTask_;
  std::optional<platform::Task<void>> outAnimationTask_;
};

/// A portal placed against a rectangle of the page that opened it. Other
/// code finds tooltips by this class (menus close a window's tooltips
/// before they open over it).
class TooltipWindow final : public PortalWindow {
 public:
  /// The side of the anchor where the tooltip goes, in screen terms.
  enum class Edge { minX = 0, minY = 1, maxX = 2, maxY = 3 };

  struct Configuration {
    /// In the parent web view's coordinates: origin at its top-left
    /// corner, y down.
    platform::CGRect referenceRect;
    /// min x: left, min y: below, max x: right, max y: above.
    Edge edge = Edge::maxY;
    /// Points between the anchor and the tooltip.
    double gap = 6;

    /// From the query items of the URL the page opened: the numbers
    /// "referenceX", "referenceY", "referenceWidth", "referenceHeight" (each
    /// the first item of its name, a whole decimal number) and "side" (the
    /// first such item: "top", "bottom", "left" or "right", exactly);
    /// nothing when any is missing or unreadable. The gap is 6.
    static std::optional<Configuration> fromQueryItems(const std::vector<platform::URL::QueryItem>& queryItems);
  };

  /// Stores `configuration`, then makes the window as `PortalWindow::make` does.
  static std::shared_ptr<TooltipWindow> make(std::string id, std::shared_ptr<platform::WebView> webView,
                                             const std::shared_ptr<platform::WebView>& parentWebView,
                                             Configuration configuration);

  TooltipWindow(MakeKey key, std::string id, const std::shared_ptr<platform::WebView>& parentWebView,
                Configuration configuration)
      : PortalWindow(key, std::move(id), parentWebView), configuration_(configuration) {}

  const Configuration& configuration() const { return configuration_; }

  std::optional<platform::CGFloat> cornerRadius() const override { return 8; }
  double animateInDuration() const override { return 0.15; }
  double animateOutDuration() const override { return 0.35; }
  /// Places the tooltip of size `size` against the reference rectangle of
  /// `relativeTo`: on the configured side of the anchor (the rectangle cut to
  /// the part inside the parent window), flipped once to the other side when
  /// it would leave the usable area (the screen's visible frame within its
  /// safe-area frame), then clamped into that area. Nothing changes when
  /// `relativeTo` is in no window, the window is on no screen, or no part
  /// of the anchor lies within the window.
  void resize(platform::CGSize size, const std::shared_ptr<platform::WebView>& relativeTo) override;

 private:
  Configuration configuration_;
};

/// The text of an edge in traces: "left", "bottom", "right", "top".
std::string edgeText(TooltipWindow::Edge edge);

}  // namespace tovel
