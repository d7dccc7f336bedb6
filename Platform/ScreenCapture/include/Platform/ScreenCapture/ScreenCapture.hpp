#pragma once
// Screen capture: what may be captured (the displays and the windows of the
// window server), one picture of a display or a window, and streams of
// frames.
//
//   ScreenCapture::current()->getShareableContent([](auto content, auto error) { ... });
//   auto stream = std::make_shared<SCStream>(SCContentFilter::display(content->displays[0]), configuration, delegate);
//   stream->addStreamOutput(output, SCStreamOutputType::screen, DispatchQueue("frames"));
//   stream->startCapture([](std::optional<Error> error) { ... });
//
// Everything is refused (`SCStreamErrorDomain`, `SCStreamErrorUserDeclined`)
// unless the permission provider grants screen-capture access
// (`PermissionProvider::preflightScreenCaptureAccess`), asked at every
// request.
//
// Where the pictures come from is the installed `ScreenCapture`: a
// `HeadlessScreenCapture` unless a desktop backend or a test installs
// another (on GTK, the X screen's own pixels: Platform/Gtk). It lists the
// screens that have a display number (Platform/Events/Screen.hpp) and every
// window of the window server's list (Platform/WindowServer). It pictures
// a window of this process by the snapshot of the first web view in its
// views (the engine's `takeSnapshot`, on the main actor); other windows
// cannot be pictured. A display is pictured by its frame source: the frame
// a test installed, else a synthetic picture of the display's size.
//
// A stream ticks on the suspending clock (a test's `ManualClock` drives it)
// at the configuration's minimum frame interval, on its output's serial
// queue. Each tick asks for a picture of the source unless `queueDepth`
// frames are still on their way; a picture becomes a BGRA frame of the
// configured size, handed to the output on its queue. A tick whose picture
// fails produces no frame.
//
// Completion handlers are called on any thread, exactly once.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Concurrency/DispatchQueue.hpp"
#include "Platform/CoreFoundation/CoreFoundation.hpp"
#include "Platform/Geometry/Geometry.hpp"
#include "Platform/Image/Image.hpp"
#include "Platform/Values/Error.hpp"

namespace platform {

/// The four-character code 'BGRA': 32 bits a pixel, blue, green, red, alpha.
inline constexpr std::uint32_t kCVPixelFormatType_32BGRA = 1111970369;

inline constexpr std::string_view SCStreamErrorDomain = "SCStreamErrorDomain";
/// Screen capture is not permitted.
inline constexpr std::int64_t SCStreamErrorUserDeclined = -3801;
/// The stream failed to start.
inline constexpr std::int64_t SCStreamErrorFailedToStart = -3802;
/// The source cannot be pictured.
inline constexpr std::int64_t SCStreamErrorNoCaptureSource = -3815;
/// The stream was stopped by the system.
inline constexpr std::int64_t SCStreamErrorSystemStoppedStream = -3821;

/// The attachment key of a frame's status (`SCFrameStatus`, a number).
inline constexpr std::string_view SCStreamFrameInfoStatus = "SCStreamFrameInfoStatus";
enum class SCFrameStatus : std::int64_t { complete = 0, idle = 1, blank = 2, suspended = 3, started = 4, stopped = 5 };

struct SCDisplay {
  std::uint32_t displayID = 0;
  /// The display's size in points.
  std::int64_t width = 0;
  std::int64_t height = 0;
  CGRect frame{};
};

struct SCWindow {
  std::uint32_t windowID = 0;
  /// The window server's bounds (origin at the top left of the primary screen).
  CGRect frame{};
  std::optional<std::string> title;
  std::int32_t owningProcessID = 0;
  std::int64_t windowLayer = 0;
  bool onScreen = false;
};

struct SCShareableContent {
  std::vector<SCDisplay> displays;
  std::vector<SCWindow> windows;
};

/// What a picture or a stream shows: one display, or one window alone.
class SCContentFilter {
 public:
  /// The display; `excludingWindows` is accepted and not modelled.
  static SCContentFilter display(SCDisplay display, std::vector<SCWindow> excludingWindows = {});
  static SCContentFilter desktopIndependentWindow(SCWindow window);

  const std::optional<SCDisplay>& display() const { return display_; }
  const std::optional<SCWindow>& window() const { return window_; }

 private:
  SCContentFilter() = default;
  std::optional<SCDisplay> display_;
  std::optional<SCWindow> window_;
};

/// A time of `value` / `timescale` seconds.
struct CMTime {
  std::int64_t value = 0;
  std::int32_t timescale = 0;
};

struct SCStreamConfiguration {
  /// The output size in pixels; 0 takes the source's size.
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::uint32_t pixelFormat = kCVPixelFormatType_32BGRA;
  /// The shortest time between two frames (invalid or zero: 1/60 s).
  CMTime minimumFrameInterval{1, 60};
  /// Frames on their way to the output at most.
  std::int64_t queueDepth = 8;
  bool showsCursor = true;
  bool scalesToFit = false;
  bool preservesAspectRatio = true;
};

/// A frame's pixels: `height` rows of `bytesPerRow` bytes, BGRA.
struct CVPixelBuffer {
  std::size_t width = 0;
  std::size_t height = 0;
  std::size_t bytesPerRow = 0;
  std::uint32_t pixelFormat = kCVPixelFormatType_32BGRA;
  std::vector<std::uint8_t> bytes;
};

/// One frame of a stream: its pixels and its attachments (an array of
/// dictionaries; the first holds `SCStreamFrameInfoStatus`).
struct CMSampleBuffer {
  bool isValid = true;
  std::shared_ptr<const CVPixelBuffer> imageBuffer;
  CFArrayRef attachments;
};

enum class SCStreamOutputType { screen, audio };

class SCStream;

class SCStreamOutput {
 public:
  virtual ~SCStreamOutput() = default;
  /// On the queue the output was added with.
  virtual void streamDidOutputSampleBuffer(SCStream& stream, const CMSampleBuffer& sampleBuffer,
                                           SCStreamOutputType type) = 0;
};

class SCStreamDelegate {
 public:
  virtual ~SCStreamDelegate() = default;
  /// The system stopped the stream (it no longer ticks); on any thread.
  virtual void streamDidStopWithError(SCStream& stream, const Error& error) = 0;
};

/// A picture's completion: the image (pixels as large as the picture, one
/// pixel a point), or an error.
using ScreenCaptureImageHandler = std::function<void(std::optional<Image> image, std::optional<Error> error)>;

class SCStream : public std::enable_shared_from_this<SCStream> {
 public:
  /// Make it with `std::make_shared`; the delegate is held weakly.
  SCStream(SCContentFilter filter, SCStreamConfiguration configuration, std::weak_ptr<SCStreamDelegate> delegate);
  ~SCStream();

  const SCContentFilter& filter() const { return filter_; }
  const SCStreamConfiguration& configuration() const { return configuration_; }

  /// Adds `output` for frames of `type` handed over on `queue`. Throws
  /// `Error` when an output of that type is already there.
  void addStreamOutput(std::shared_ptr<SCStreamOutput> output, SCStreamOutputType type, DispatchQueue queue);
  /// Starts ticking. Fails when capture is not permitted, the stream has no
  /// screen output, runs already, or the installed capture refuses it.
  void startCapture(std::function<void(std::optional<Error>)> completion);
  /// Stops ticking; frames already on their way may still arrive. Fails
  /// when the stream is not running (or the installed capture says so); it
  /// stops all the same. After the system stopped it, the first stop
  /// succeeds without doing anything.
  void stopCapture(std::function<void(std::optional<Error>)> completion);
  bool isRunning() const;

  /// Ends the stream as the system would: stops ticking and tells the
  /// delegate. Nothing when it is not running.
  void stopWithError(const Error& error);

 private:
  struct State;
  void scheduleTick(std::int64_t generation);
  void tick(std::int64_t generation);

  SCContentFilter filter_;
  SCStreamConfiguration configuration_;
  std::weak_ptr<SCStreamDelegate> delegate_;
  std::shared_ptr<State> state_;
};

/// The installed screen capture.
class ScreenCapture {
 public:
  virtual ~ScreenCapture() = default;

  static std::shared_ptr<ScreenCapture> current();
  /// Installs `capture`; null restores a new headless one.
  static void install(std::shared_ptr<ScreenCapture> capture);

  /// What may be captured now.
  virtual void getShareableContent(
      std::function<void(std::optional<SCShareableContent> content, std::optional<Error> error)> completion) = 0;
  /// One picture of the filter's source, scaled to the configuration's size
  /// (aspect ratio kept when `preservesAspectRatio`); refused when that size
  /// is too large (`screenCaptureOutputSize`).
  virtual void captureImage(const SCContentFilter& filter, const SCStreamConfiguration& configuration,
                            ScreenCaptureImageHandler completion) = 0;
  /// A stream is about to start; an error refuses it.
  virtual std::optional<Error> streamWillStart(SCStream& /*stream*/) { return std::nullopt; }
  /// A stream is stopping; an error is reported to the stopper.
  virtual std::optional<Error> streamWillStop(SCStream& /*stream*/) { return std::nullopt; }
};

/// The capture where no desktop backend provides one (see the top). Tests
/// install display frames and make starts and stops fail.
class HeadlessScreenCapture final : public ScreenCapture {
 public:
  /// The picture of display `displayID` from now on; null brings the
  /// synthetic one back.
  void setDisplayFrame(std::uint32_t displayID, std::shared_ptr<const CGImage> frame);
  /// The next starts fail with `error` (none: they succeed again).
  void setStartError(std::optional<Error> error);
  /// The next stops report `error` (none: they succeed again).
  void setStopError(std::optional<Error> error);
  /// Stops every running stream as the system would, with `error`.
  void stopRunningStreams(const Error& error);
  /// How many streams run now.
  std::size_t runningStreamCount() const;

  void getShareableContent(
      std::function<void(std::optional<SCShareableContent> content, std::optional<Error> error)> completion) override;
  void captureImage(const SCContentFilter& filter, const SCStreamConfiguration& configuration,
                    ScreenCaptureImageHandler completion) override;
  std::optional<Error> streamWillStart(SCStream& stream) override;
  std::optional<Error> streamWillStop(SCStream& stream) override;

 private:
  void pictureDisplay(const SCDisplay& display, const SCStreamConfiguration& configuration,
                      const ScreenCaptureImageHandler& completion);

  mutable std::mutex mutex_;
  std::map<std::uint32_t, std::shared_ptr<const CGImage>> displayFrames_;
  std::optional<Error> startError_;
  std::optional<Error> stopError_;
  std::vector<std::weak_ptr<SCStream>> running_;
};

/// The error of a refused or failed capture request.
Error screenCaptureError(std::int64_t code, const std::string& description);

/// The longest side a picture may have.
inline constexpr double largestScreenCaptureSide = 16384;

/// The output size of a picture of `sourceWidth` × `sourceHeight` for
/// `configuration`: its size, or the source's when it gives none (each side
/// at least 1). None past `largestScreenCaptureSide` a side or
/// `maximumDecodedPixels` in all: such a picture is refused before any
/// pixel is made.
std::optional<CGSize> screenCaptureOutputSize(const SCStreamConfiguration& configuration, double sourceWidth,
                                              double sourceHeight);

/// `bitmap` as a picture of `size` (from `screenCaptureOutputSize`): scaled
/// to it, centred with its aspect ratio kept when the configuration
/// preserves it.
Image screenCapturePicture(std::shared_ptr<const CGImage> bitmap, const SCStreamConfiguration& configuration,
                           CGSize size);

}  // namespace platform
