#pragma once
// The content view controller of the runtime's native windows. Its view
// stacks, from back to front, a translucent background (a `BlurView`, or a
// glass view from the platform feature level 26 on) and a content container
// that hosts exactly one child view controller.
//
// Every subview starts with a zero frame inside a zero-sized root and follows
// the root's size through its autoresizing mask once the window sizes the
// root. Make it with `std::make_shared`; used on the main thread (each entry
// point checks).

#include <memory>
#include <optional>

#include "PelmoraMacOSUI/BlurView.hpp"
#include "PelmoraMacOSUI/View.hpp"
#include "Platform/Color/Color.hpp"
#include "Platform/Views/GlassEffectView.hpp"
#include "Platform/Views/ViewController.hpp"
#include "Platform/Views/VisualEffectView.hpp"

namespace pelmora {

class WindowContainerViewController : public platform::ViewController {
 public:
  /// A blur background with these settings.
  WindowContainerViewController(bool autoFillParent, platform::VisualEffectView::Material blurMaterial,
                                platform::VisualEffectView::BlendingMode blurBlendingMode,
                                platform::Color backgroundTintColor, platform::VisualEffectView::State blurState,
                                bool containerViewIsFlipped);
  /// A glass background with these settings; for callers that checked that
  /// the platform feature level is 26 or later.
  WindowContainerViewController(bool autoFillParent, platform::GlassEffectView::Style glassStyle,
                                platform::CGFloat glassCornerRadius, std::optional<platform::Color> glassTintColor,
                                bool containerViewIsFlipped);

  bool autoFillParent() const { return autoFillParent_; }
  bool containerViewIsFlipped() const { return containerViewIsFlipped_; }
  /// The background view, made with the controller and never replaced.
  const std::shared_ptr<platform::View>& backgroundEffectView() const { return backgroundEffectView_; }
  /// The background when it is a blur view, else null.
  std::shared_ptr<BlurView> blurView() const;
  /// The background when it is a glass view, else null.
  std::shared_ptr<platform::GlassEffectView> glassEffectView() const;
  /// The host of the child controller's view.
  const std::shared_ptr<View>& contentContainer() const { return contentContainer_; }

  const std::shared_ptr<platform::ViewController>& contentViewController() const { return contentViewController_; }
  /// Removes the former child from this controller and its view from the
  /// container, then adds `controller` as the child and its view to the
  /// container, pinned to the container's edges when `autoFillParent`
  /// (otherwise the view keeps its frame and autoresizing). Works whether or
  /// not the view is loaded; the same controller again is removed and added
  /// again; null leaves the container empty.
  void setContentViewController(const std::shared_ptr<platform::ViewController>& controller);

  /// Builds the root: the background (a glass background only from the
  /// feature level 26 on), then the content container.
  void loadView() override;

 private:
  WindowContainerViewController(bool autoFillParent, bool containerViewIsFlipped,
                                std::shared_ptr<platform::View> background);

  bool autoFillParent_;
  bool containerViewIsFlipped_;
  std::shared_ptr<platform::View> backgroundEffectView_;
  std::shared_ptr<View> contentContainer_;
  std::shared_ptr<platform::ViewController> contentViewController_;
};

}  // namespace pelmora
