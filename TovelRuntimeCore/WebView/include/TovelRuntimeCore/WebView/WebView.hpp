#pragma once
// The runtime's own web view class: what a desktop shell needs on top of the
// engine's view. Every web view controller makes its view with `make`; the
// engine's view then hands this class its events (see
// Platform/WebKit/WebViewEventOverrides.hpp):
//
// - a first click into an inactive window reaches the page only outside
//   the window's drag regions (and only when the view accepts first mouse);
// - a horizontal trackpad gesture is told to the window's page frames
//   once per gesture ("tovel.store.horizontal-scroll-gesture"); swipes and
//   rotations of a backend-created window become its window events; the
//   engine still gets every event;
// - pinch zoom stays within the view's zoom limits;
// - key equivalents go to the annotation popover, then the application's
//   main menu, then the page;
// - the engine's context menu loses its developer items while inspection
//   is off, and its Inspect Element opens the inspector detached;
// - dragged files tell the page their paths (WebViewDrag.cpp).
//
//   auto view = tovel::WebView::make(frame, configuration, acceptsFirstMouse);
//   tovel::WebView::of(*view)->setVisualZoomLevelLimits(1.0, 3.0);
//
// The engine's view keeps its `WebView` for its life; the `WebView` holds
// the engine's view weakly. Main actor only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Menus/Menu.hpp"
#include "Platform/Pasteboard/Pasteboard.hpp"
#include "Platform/Values/URL.hpp"
#include "Platform/Views/Dragging.hpp"
#include "Platform/WebKit/WebView.hpp"
#include "Platform/WebKit/WebViewEventOverrides.hpp"

namespace tovel {

class WebView final : public platform::WebViewEventOverrides, public std::enable_shared_from_this<WebView> {
 public:
  /// The page notification of a horizontal trackpad gesture.
  static constexpr const char* horizontalScrollGestureMethod = "tovel.store.horizontal-scroll-gesture";
  /// The action a rewired Inspect Element item sends to the view.
  static constexpr const char* inspectElementAction = "tovelInspectElementMenuItemClicked:";
  /// How far apart (seconds) two events of a device without phases may be
  /// and still belong to one gesture.
  static constexpr double phaseLessGestureGap = 0.18;
  /// The smallest horizontal delta that counts as a horizontal gesture.
  static constexpr double horizontalGestureMinimumDelta = 2.0;

  /// A new web view of the installed engine, made with `configuration`,
  /// whose events this class handles.
  static std::shared_ptr<platform::WebView> make(platform::CGRect frame,
                                                 std::shared_ptr<platform::WebViewConfiguration> configuration,
                                                 bool acceptsFirstMouse);
  /// The runtime's class of `view`; null for a view made without it.
  static std::shared_ptr<WebView> of(const platform::WebView& view);

  /// Made by `make` only.
  struct MakeKey {
    explicit MakeKey() = default;
  };
  WebView(MakeKey, bool acceptsFirstMouse);

  /// The engine's view; null once it is gone.
  std::shared_ptr<platform::WebView> view() const { return view_.lock(); }

  bool shouldAcceptFirstMouse() const { return shouldAcceptFirstMouse_; }

  // Pinch zoom.
  double visualZoomMinimumLevel() const { return visualZoomMinimumLevel_; }
  double visualZoomMaximumLevel() const { return visualZoomMaximumLevel_; }
  /// Stores the limits, allows magnification only when minimum < maximum
  /// and clamps the current magnification (when the limits cross, the
  /// maximum wins).
  void setVisualZoomLevelLimits(double minimum, double maximum);

  /// When true, key equivalents skip the application's main menu.
  bool shouldIgnoreMenuShortcuts() const { return shouldIgnoreMenuShortcuts_; }
  void setShouldIgnoreMenuShortcuts(bool ignore) { shouldIgnoreMenuShortcuts_ = ignore; }

  // Drag state (WebViewDrag.cpp).
  /// The number of the current drag; grows by one when a drag enters.
  std::int64_t dropPathDispatchGeneration() const { return dropPathDispatchGeneration_; }
  /// The page confirmed this drag's paths.
  bool dispatchedDropPathsForCurrentDrag() const { return dispatchedDropPathsForCurrentDrag_; }
  /// A dispatch of this drag's paths waits for the page's answer.
  bool isDispatchingDropPathsForCurrentDrag() const { return isDispatchingDropPathsForCurrentDrag_; }
  /// The image file written for this drag.
  const std::optional<platform::URL>& materializedImageFileURLForCurrentDrag() const {
    return materializedImageFileURLForCurrentDrag_;
  }
  /// A new drag: the next generation, nothing dispatched, no image file.
  void resetDropStateForNewDrag();
  /// For a drag that carries an image and no file: writes the image as PNG
  /// into the dragged-images folder and adds the file to the pasteboard
  /// (once per drag; a failed attempt is tried again at the next callback).
  void materializeDraggedImageFileIfNeeded(const platform::DraggingInfo& info);
  /// Tells the page the paths of the drag's files, unless the page already
  /// confirmed them or (without `force`) a dispatch is still in flight.
  void dispatchDroppedFilePathsIfNeeded(const platform::DraggingInfo& info, bool force);

  /// The rewired Inspect Element item was chosen: WebKit's own action runs,
  /// then the inspector is detached once the view has presented a frame.
  void tovelInspectElementMenuItemClicked(const std::shared_ptr<platform::MenuItem>& item);

  // The engine view's events.
  bool acceptsFirstMouse(platform::WebView& view, const platform::Event* event,
                         const std::function<bool()>& super) override;
  void scrollWheel(platform::WebView& view, const platform::Event& event, std::function<void()> super) override;
  void magnifyWithEvent(platform::WebView& view, const platform::Event& event,
                        const std::function<void()>& super) override;
  void smartMagnifyWithEvent(platform::WebView& view, const platform::Event& event,
                             const std::function<void()>& super) override;
  void swipeWithEvent(platform::WebView& view, const platform::Event& event,
                      const std::function<void()>& super) override;
  void rotateWithEvent(platform::WebView& view, const platform::Event& event,
                       const std::function<void()>& super) override;
  bool performKeyEquivalent(platform::WebView& view, const platform::Event& event,
                            const std::function<bool()>& super) override;
  void willOpenMenu(platform::WebView& view, platform::Menu& menu, const platform::Event& event,
                    const std::function<void()>& super) override;
  platform::DragOperation draggingEntered(platform::WebView& view, const platform::DraggingInfo& info,
                                          const std::function<platform::DragOperation()>& super) override;
  bool prepareForDragOperation(platform::WebView& view, const platform::DraggingInfo& info,
                               const std::function<bool()>& super) override;
  bool performDragOperation(platform::WebView& view, const platform::DraggingInfo& info,
                            const std::function<bool()>& super) override;
  void draggingExited(platform::WebView& view, const platform::DraggingInfo* info,
                      const std::function<void()>& super) override;
  bool respondsToAction(std::string_view action) const override;
  void performAction(platform::WebView& view, std::string_view action, const std::any& sender) override;

 private:
  void clearDragFields();
  void evaluateWithoutAnswer(const std::string& script);

  bool shouldAcceptFirstMouse_;
  double visualZoomMinimumLevel_ = 1.0;
  double visualZoomMaximumLevel_ = 1.0;
  bool shouldIgnoreMenuShortcuts_ = false;
  bool hasHandledHorizontalScrollGesture_ = false;
  double lastPhaseLessScrollTimestamp_ = 0;
  bool wasMomentumScrolling_ = false;
  bool dispatchedDropPathsForCurrentDrag_ = false;
  std::int64_t dropPathDispatchGeneration_ = 0;
  std::optional<platform::URL> materializedImageFileURLForCurrentDrag_;
  bool isDispatchingDropPathsForCurrentDrag_ = false;
  std::weak_ptr<platform::WebView> view_;
};

/// Allows magnification of `view` only when minimum < maximum and clamps
/// its magnification into the limits, centred on the view's centre: for a
/// view of any class.
void applyVisualZoomLevelLimits(platform::WebView& view, double minimum, double maximum);

}  // namespace tovel
