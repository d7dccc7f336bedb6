#pragma once
// A guided window drag: for the length of one press, the window follows the
// pointer and snaps to its preferred place on the screen under the pointer
// (centred horizontally; vertically where a window of the reference height
// would stand at a fixed fraction of the free height), while dashed guide
// lines on a transparent overlay fade in as it gets near. Snapping flashes
// the guides and plays the alignment haptic.
//
//   auto drags = pelmora::GuidedWindowDragController::startDragging(window, {800, 600});
//   auto iterator = drags.makeAsyncIterator();
//   for (;;) {
//     std::optional<DragEventData> step = co_await iterator.next();
//     if (!step) break;  // the button went up
//     ...
//   }
//
// The drag follows the program's own left-mouse-dragged events through a
// local event monitor (Platform/Events/LocalEventMonitor.hpp), which passes
// every event on unchanged. The stream yields one `DragEventData` per drag
// step and finishes at the first left mouse-up. When it ends, finished or
// because its consumer stopped listening, the monitor is removed and the
// overlay fades out (0.4 s) and closes; after a cancellation that clean-up is
// done synchronously on the main thread.
//
// Snapping: a window off the centred x snaps to it when less than 12 points
// away and moving slower than 200 points per second; a window at the centred
// x stays until 20 points or 500 points per second are reached. The same
// holds for y, but only while the window is horizontally centred. Speeds are
// measured over the last 50 drag events (0 with fewer than two).
//
// The window is not owned: a window released during the drag is no longer
// moved, and the steps that need it do nothing. Everything here belongs to
// the main thread; fades run on the animation clock (a test's `ManualClock`).

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "PelmoraMacOSUI/View.hpp"
#include "Platform/Concurrency/AsyncStream.hpp"
#include "Platform/Events/Event.hpp"
#include "Platform/Events/Screen.hpp"
#include "Platform/Geometry/Geometry.hpp"
#include "Platform/Views/ShapeLayer.hpp"
#include "Platform/Windowing/Panel.hpp"
#include "Platform/Windowing/Window.hpp"

namespace pelmora {

class GuidedWindowDragController {
  struct Key {};

 public:
  using CGFloat = platform::CGFloat;
  using CGPoint = platform::CGPoint;
  using CGRect = platform::CGRect;
  using CGSize = platform::CGSize;

  /// One drag step as the caller sees it: the event's time (seconds) and how
  /// far the pointer moved.
  struct DragEventData {
    double timestamp = 0;
    CGFloat deltaX = 0;
    CGFloat deltaY = 0;

    DragEventData() = default;
    DragEventData(double timestamp, CGFloat deltaX, CGFloat deltaY)
        : timestamp(timestamp), deltaX(deltaX), deltaY(deltaY) {}
    /// The event's timestamp and mouse deltas.
    explicit DragEventData(const platform::Event& event)
        : timestamp(event.timestamp), deltaX(event.deltaX), deltaY(event.deltaY) {}

    friend bool operator==(const DragEventData&, const DragEventData&) = default;
  };

  enum class WindowDragBehavior { regular, spotlightSnapping };

  /// One dashed guide line: a horizontal or a vertical stroke through the
  /// middle of its bounds, whichever way the bounds are longer.
  class DashedLineView final : public View {
    struct LineKey {};

   public:
    static std::shared_ptr<DashedLineView> make();
    explicit DashedLineView(LineKey);

    /// The line: guide colour, width 2, round joins, dashes of 8 and gaps of 12.
    const std::shared_ptr<platform::ShapeLayer>& shapeLayer();
    /// The bounds the line was last built for.
    const std::optional<CGRect>& lastLayoutBounds() const { return lastLayoutBounds_; }
    /// Rebuilds the line when the bounds are not empty and changed.
    void layout() override;
    /// Turns the line blue for 0.25 s, then back to the guide colour over 0.6 s.
    void flash();

   private:
    std::optional<CGRect> lastLayoutBounds_;
    std::shared_ptr<platform::ShapeLayer> shapeLayer_;
  };

  /// The overlay's content: two vertical guides just outside the left and
  /// right edge of the centred window frame and one horizontal guide just
  /// above its top edge. Not flipped (origin at the screen's bottom left).
  class WindowGridView final : public View {
    struct GridKey {};

   public:
    static std::shared_ptr<WindowGridView> make();
    explicit WindowGridView(GridKey);

    bool isFlipped() const override { return false; }
    const std::shared_ptr<DashedLineView>& verticalAxisLeft() const { return verticalAxisLeft_; }
    const std::shared_ptr<DashedLineView>& verticalAxisRight() const { return verticalAxisRight_; }
    const std::shared_ptr<DashedLineView>& horizontalAxis() const { return horizontalAxis_; }
    /// The centred window frame in the overlay's coordinates.
    CGRect centeredWindowTargetFrame() const { return centeredWindowTargetFrame_; }
    void setCenteredWindowTargetFrame(CGRect frame);
    void layout() override;

    /// Fades the guides by how far `frame` (relative to the screen) is from
    /// the target; a fast horizontal `speed` (points per second) while they
    /// are faint hides them.
    void updateGuides(CGRect frame, CGFloat speed);
    /// Fades all three guides out over 0.4 s, then runs `completion` on the
    /// main actor.
    void hideGuides(std::function<void()> completion = {});
    void flashVertical();
    void flashHorizontal();

   private:
    void fadeTo(CGFloat vertical, CGFloat horizontal, double duration);

    std::shared_ptr<DashedLineView> verticalAxisLeft_;
    std::shared_ptr<DashedLineView> verticalAxisRight_;
    std::shared_ptr<DashedLineView> horizontalAxis_;
    CGRect centeredWindowTargetFrame_{};
  };

  /// The transparent panel that shows the guides over the whole screen
  /// under the pointer. It never becomes key and ignores every event.
  class FullScreenOverlayWindow final : public platform::Panel {
    struct PanelKey {};

   public:
    /// The style the overlay is made with: non-activating panel, HUD window
    /// and full-size content view (raw 0xA080).
    static constexpr platform::WindowStyleMask overlayStyle = platform::WindowStyleMask::nonactivatingPanel |
                                                              platform::WindowStyleMask::hudWindow |
                                                              platform::WindowStyleMask::fullSizeContentView;
    /// One below the screen-saver level.
    static constexpr platform::WindowLevel overlayLevel = 999;

    /// An overlay configured to float above everything, see-through and
    /// click-through, with its grid as content view; not shown yet.
    static std::shared_ptr<FullScreenOverlayWindow> make();
    explicit FullScreenOverlayWindow(PanelKey);

    /// Made on first use, with a zero frame.
    const std::shared_ptr<WindowGridView>& gridView();
    bool canBecomeKeyWindow() const override { return false; }
    void sendEvent(const platform::Event&) override {}
    /// Orders the panel front, then covers the screen under the pointer
    /// (without its top safe-area band in the display safe-area
    /// compatibility mode), when there is one.
    void orderFrontRegardless();

   private:
    std::shared_ptr<WindowGridView> gridView_;
  };

  /// Starts a guided drag of `window` (main thread only; normally from the
  /// mouse-down that begins it). Only `defaultSize`'s height is used: the
  /// reference height of the centred place. Unbounded buffering.
  static platform::AsyncStream<DragEventData> startDragging(const std::shared_ptr<platform::Window>& window,
                                                            CGSize defaultSize);

  /// Where a window of `windowSize` stands centred on `screen` with
  /// `referenceHeight` as the reference: x = floor(minX + (width - window
  /// width) / 2); y = (reference - window height) + round(minY + f x
  /// (height - reference)) with f = 0.54 on a screen lower than 1.8 x the
  /// reference, else 0.73 (halves rounded away from zero).
  static CGPoint centeredOrigin(const platform::Screen& screen, CGSize windowSize, CGFloat referenceHeight);
  /// (0, 0) without a screen.
  static CGPoint centeredOrigin(const platform::Screen* screen, CGSize windowSize, CGFloat referenceHeight);

  GuidedWindowDragController(Key, const std::shared_ptr<platform::Window>& window, CGSize defaultSize);

 private:
  struct Speed {
    CGFloat x = 0;
    CGFloat y = 0;
  };

  Speed dragSpeed() const;
  void dragStep(const platform::Event& event);
  CGRect snappedFrame(CGRect proposed, const platform::Window& window, Speed speed);
  void updateGuides(const platform::Window& window, Speed speed);
  void endStep();
  void playAlignmentHaptic() const;
  void flashVertical() const;
  void flashHorizontal() const;

  CGPoint dragStartMouseLocation;
  CGPoint dragStartWindowOrigin;
  std::vector<DragEventData> lastDragEvents;
  std::size_t lastDragEventsMax = 50;
  bool wasCenteredHorizontallyOnPreviousMouseMove = false;
  bool wasCenteredVerticallyOnPreviousMouseMove = false;
  WindowDragBehavior behavior = WindowDragBehavior::spotlightSnapping;
  bool showGuides = true;
  std::shared_ptr<FullScreenOverlayWindow> gridWindow;
  std::shared_ptr<platform::Screen> currentScreen;
  std::weak_ptr<platform::Window> window;
  CGFloat defaultWindowHeight;
};

}  // namespace pelmora
