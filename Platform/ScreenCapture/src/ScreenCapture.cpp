/*
 * Supplies the default source of pictures, together with the filters and the sizing and scaling
 * helpers that go with it. A request is checked for permission first, then goes either to a
 * display's installed or synthetic frame, or to the main thread for a snapshot of a web view in
 * one of this process's windows. Both paths settle the output size before scaling, so an oversized
 * picture is refused before its output bitmap is made. Streams register here when they start and
 * leave when they stop; the list holds them weakly and shares one mutex with the installed frames
 * and errors. Code outside this class, such as completions and delegates, is called with that
 * mutex released.
 */
#include "Platform/ScreenCapture/ScreenCapture.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <deque>
#include <utility>

#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Events/Screen.hpp"
#include "Platform/Image/BitmapContext.hpp"
#include "Platform/InstalledBackend.hpp"
#include "Platform/Permissions/PermissionProvider.hpp"
#include "Platform/Views/View.hpp"
#include "Platform/WebKit/WebView.hpp"
#include "Platform/WindowServer/WindowList.hpp"
#include "Platform/Windowing/Window.hpp"

namespace platform {

namespace {

using Slot = InstalledBackend<ScreenCapture, HeadlessScreenCapture>;

constexpr std::string_view notPermittedText = "Screen capture is not permitted for this application";

bool capturePermitted() { return PermissionProvider::shared()->preflightScreenCaptureAccess(); }

/// Runs `body` on the main thread: at once when called there.
void onMainThread(std::function<void()> body) {
  // On the main thread the body has finished when this returns; from any other thread it may still
  // be pending, so it must own whatever it uses.
  if (MainActor::isMainThread()) {
    body();
  } else {
    DispatchQueue::main().async(std::move(body));
  }
}

// Gives none for an entry that is not a number and leaves the decision to the caller: a window
// without a number is skipped, while a missing owner or layer becomes 0.
std::optional<std::int64_t> integerEntry(const CFDictionaryRef& dictionary, std::string_view key) {
  auto number = cfCast<CFNumber>(dictionary->get(key));
  if (!number) return std::nullopt;
  return number->longLongValue();
}

/// The displays of the screens that have a display number.
std::vector<SCDisplay> currentDisplays() {
  std::vector<SCDisplay> displays;
  for (const auto& screen : Screen::screens()) {
    const auto& description = screen->deviceDescription();
    const auto entry = description.find(NSScreenNumber);
    if (entry == description.end()) continue;
    const auto number = cfCast<CFNumber>(entry->second);
    if (!number) continue;
    const CGRect frame = screen->frame();
    // The integer size drops fractions of a point, while `frame` keeps them. `pictureDisplay`
    // takes the integer size as the source size.
    displays.push_back(SCDisplay{number->unsignedIntValue(), static_cast<std::int64_t>(frame.size.width),
                                 static_cast<std::int64_t>(frame.size.height), frame});
  }
  return displays;
}

/// Every window of the window server's list that has a number and bounds.
std::vector<SCWindow> currentWindows() {
  std::vector<SCWindow> windows;
  const CFArrayRef list = CGWindowListCopyWindowInfo(kCGWindowListOptionAll, kCGNullWindowID);
  if (!list) return windows;
  for (const auto& entry : *list) {
    auto dictionary = cfCast<CFDictionary>(entry);
    if (!dictionary) continue;
    const auto number = integerEntry(dictionary, kCGWindowNumber);
    CGRect bounds;
    // The identifier has 32 bits, so the range is checked before the cast; 4294967296 would
    // otherwise wrap to 0. `bounds` is filled by the last condition and read only when all of them
    // hold.
    if (!number || *number <= 0 || *number > 0xFFFFFFFFll ||
        !CGRectMakeWithDictionaryRepresentation(cfCast<CFDictionary>(dictionary->get(kCGWindowBounds)), &bounds)) {
      continue;
    }
    SCWindow window;
    window.windowID = static_cast<std::uint32_t>(*number);
    window.frame = bounds;
    // A window without a name keeps an empty optional, which stays distinct from a title that is
    // an empty string.
    if (auto title = cfCast<CFString>(dictionary->get(kCGWindowName))) window.title = std::string(title->view());
    window.owningProcessID = static_cast<std::int32_t>(integerEntry(dictionary, kCGWindowOwnerPID).value_or(0));
    window.windowLayer = integerEntry(dictionary, kCGWindowLayer).value_or(0);
    auto onScreen = cfCast<CFBoolean>(dictionary->get(kCGWindowIsOnscreen));
    window.onScreen = onScreen && onScreen->value();
    windows.push_back(std::move(window));
  }
  return windows;
}

/// The first web view among `view` and the views inside it.
std::shared_ptr<WebView> firstWebView(const std::shared_ptr<View>& view) {
  if (!view) return nullptr;
  // The view itself is tested before its subviews, and each subview is searched to its full depth
  // before the next, so the first match in that order wins.
  if (auto webView = std::dynamic_pointer_cast<WebView>(view)) return webView;
  for (const auto& subview : view->subviews()) {
    if (auto found = firstWebView(subview)) return found;
  }
  return nullptr;
}

/// A picture of a display without an installed frame: a gradient the size
/// of the picture. The latest few sizes are kept.
std::shared_ptr<const CGImage> syntheticDisplayFrame(std::size_t width, std::size_t height) {
  static std::mutex mutex;
  static std::deque<std::shared_ptr<const CGImage>> made;
  // Held while drawing too, so two callers wanting the same new size do not both draw it.
  std::lock_guard lock(mutex);
  for (const auto& frame : made) {
    if (frame->width() == width && frame->height() == height) return frame;
  }
  std::vector<std::uint8_t> rgba(width * height * 4);
  for (std::size_t y = 0; y < height; ++y) {
    for (std::size_t x = 0; x < width; ++x) {
      std::uint8_t* pixel = &rgba[(y * width + x) * 4];
      // Red grows from left to right and green from top to bottom. At width 1920, column 0 gives
      // 0, column 960 gives 127 and column 1919 gives 255. The lower bound of 1 avoids dividing by
      // zero when a side is a single pixel.
      pixel[0] = static_cast<std::uint8_t>(x * 255 / std::max<std::size_t>(width - 1, 1));
      pixel[1] = static_cast<std::uint8_t>(y * 255 / std::max<std::size_t>(height - 1, 1));
      pixel[2] = 128;
      pixel[3] = 255;
    }
  }
  auto frame = std::make_shared<const CGImage>(width, height, std::move(rgba));
  made.push_back(frame);
  // Drops the frame made first, not the one unused longest: a fifth size pushes out the first.
  // Callers still holding that frame keep it alive through their own pointer.
  if (made.size() > 4) made.pop_front();
  return frame;
}

Error tooLargeError() {
  return screenCaptureError(SCStreamErrorNoCaptureSource, "The picture would be larger than a bitmap may be");
}

}  // namespace

Error screenCaptureError(std::int64_t code, const std::string& description) {
  return Error(std::string(SCStreamErrorDomain), code, {{std::string(NSLocalizedDescriptionKey), description}});
}

std::optional<CGSize> screenCaptureOutputSize(const SCStreamConfiguration& configuration, double sourceWidth,
                                              double sourceHeight) {
  // A configured side wins; zero or less falls back to the rounded source. A source of 799.6 gives
  // 800, one of 0.2 rounds to 0 and is raised to 1, and one that is not finite also gives 1.
  const auto side = [](std::int64_t configured, double source) {
    const double value = configured > 0 ? static_cast<double>(configured) : std::round(source);
    return std::isfinite(value) ? std::max(value, 1.0) : 1.0;
  };
  const CGSize size{side(configuration.width, sourceWidth), side(configuration.height, sourceHeight)};
  // Each side is limited as well as the area: 20000 × 10 is refused although it has only 200,000
  // pixels. The product is taken in floating point, so it cannot wrap round as an integer could.
  if (size.width > largestScreenCaptureSide || size.height > largestScreenCaptureSide ||
      size.width * size.height > static_cast<double>(maximumDecodedPixels)) {
    return std::nullopt;
  }
  return size;
}

Image screenCapturePicture(std::shared_ptr<const CGImage> bitmap, const SCStreamConfiguration& configuration,
                           CGSize size) {
  // The casts lose nothing for sizes from `screenCaptureOutputSize`, whose sides are whole
  // numbers.
  const auto width = static_cast<std::size_t>(size.width);
  const auto height = static_cast<std::size_t>(size.height);
  // A bitmap that already has the right size is passed on without being redrawn.
  if (bitmap->width() != width || bitmap->height() != height) {
    BitmapContext canvas(width, height);
    CGRect target(0, 0, size.width, size.height);
    if (configuration.preservesAspectRatio && bitmap->width() > 0 && bitmap->height() > 0) {
      // The smaller ratio makes the whole picture fit. For 1920 × 1080 into 800 × 800 the ratios
      // are about 0.417 and 0.741, so it is drawn 800 × 450 at (0, 175). Without the aspect ratio
      // kept, the target stays the full canvas and the picture is stretched.
      const double scale = std::min(size.width / static_cast<double>(bitmap->width()),
                                    size.height / static_cast<double>(bitmap->height()));
      const double fittedWidth = static_cast<double>(bitmap->width()) * scale;
      const double fittedHeight = static_cast<double>(bitmap->height()) * scale;
      target = CGRect((size.width - fittedWidth) / 2, (size.height - fittedHeight) / 2, fittedWidth, fittedHeight);
    }
    canvas.draw(*bitmap, target);
    bitmap = canvas.makeImage();
  }
  return Image(std::move(bitmap), size);
}

// ---------------------------------------------------------------- filters

SCContentFilter SCContentFilter::display(SCDisplay display, std::vector<SCWindow> /*excludingWindows*/) {
  // The two factories each set just one of the members, and the default constructor is private.
  // `captureImage` relies on this to choose its path.
  SCContentFilter filter;
  filter.display_ = std::move(display);
  return filter;
}

SCContentFilter SCContentFilter::desktopIndependentWindow(SCWindow window) {
  SCContentFilter filter;
  filter.window_ = std::move(window);
  return filter;
}

// ---------------------------------------------------------------- the installed capture

std::shared_ptr<ScreenCapture> ScreenCapture::current() { return Slot::current(); }

void ScreenCapture::install(std::shared_ptr<ScreenCapture> capture) { Slot::install(std::move(capture)); }

// Frames are looked up anew for every picture, so a running stream shows the change from its next
// picture on.
void HeadlessScreenCapture::setDisplayFrame(std::uint32_t displayID, std::shared_ptr<const CGImage> frame) {
  std::lock_guard lock(mutex_);
  if (frame) {
    displayFrames_[displayID] = std::move(frame);
  } else {
    displayFrames_.erase(displayID);
  }
}

// The error stays in force for every start until it is replaced or cleared; streams already
// running are not affected.
void HeadlessScreenCapture::setStartError(std::optional<Error> error) {
  std::lock_guard lock(mutex_);
  startError_ = std::move(error);
}

void HeadlessScreenCapture::setStopError(std::optional<Error> error) {
  std::lock_guard lock(mutex_);
  stopError_ = std::move(error);
}

void HeadlessScreenCapture::stopRunningStreams(const Error& error) {
  std::vector<std::weak_ptr<SCStream>> running;
  {
    std::lock_guard lock(mutex_);
    // The list is emptied under the lock, but the streams are stopped outside it. A delegate that
    // restarts its stream comes back through `streamWillStart`, which takes the same mutex.
    running.swap(running_);
  }
  for (const auto& weak : running) {
    if (auto stream = weak.lock()) stream->stopWithError(error);
  }
}

std::size_t HeadlessScreenCapture::runningStreamCount() const {
  std::lock_guard lock(mutex_);
  // The list alone does not give the number: a stream is entered before it is marked running, and
  // one that has been destroyed stays until the next clean-up.
  return static_cast<std::size_t>(std::count_if(running_.begin(), running_.end(), [](const auto& weak) {
    auto stream = weak.lock();
    return stream && stream->isRunning();
  }));
}

void HeadlessScreenCapture::getShareableContent(
    std::function<void(std::optional<SCShareableContent> content, std::optional<Error> error)> completion) {
  // A refusal is delivered on the calling thread before this returns, unlike a result, which comes
  // from the main thread.
  if (!capturePermitted()) {
    completion(std::nullopt, screenCaptureError(SCStreamErrorUserDeclined, std::string(notPermittedText)));
    return;
  }
  // This process's windows are listed from the main thread only.
  onMainThread([completion = std::move(completion)] {
    completion(SCShareableContent{currentDisplays(), currentWindows()}, std::nullopt);
  });
}

void HeadlessScreenCapture::pictureDisplay(const SCDisplay& display, const SCStreamConfiguration& configuration,
                                           const ScreenCaptureImageHandler& completion) {
  std::shared_ptr<const CGImage> frame;
  {
    std::lock_guard lock(mutex_);
    // Only the pointer is copied under the lock; scaling and the completion come after it is
    // released.
    if (auto found = displayFrames_.find(display.displayID); found != displayFrames_.end()) frame = found->second;
  }
  // The display's size in points counts as the source size, not the installed frame's pixels. A
  // 2880 × 1800 frame for a 1440 × 900 display comes out as 1440 × 900 unless the configuration
  // says otherwise.
  const auto size =
      screenCaptureOutputSize(configuration, static_cast<double>(display.width), static_cast<double>(display.height));
  if (!size) {
    completion(std::nullopt, tooLargeError());
    return;
  }
  // The synthetic picture is drawn at the output size, so that no scaling follows.
  if (!frame) frame = syntheticDisplayFrame(static_cast<std::size_t>(size->width), static_cast<std::size_t>(size->height));
  completion(screenCapturePicture(std::move(frame), configuration, *size), std::nullopt);
}

void HeadlessScreenCapture::captureImage(const SCContentFilter& filter, const SCStreamConfiguration& configuration,
                                         ScreenCaptureImageHandler completion) {
  if (!capturePermitted()) {
    completion(std::nullopt, screenCaptureError(SCStreamErrorUserDeclined, std::string(notPermittedText)));
    return;
  }
  if (filter.display()) {
    pictureDisplay(*filter.display(), configuration, completion);
    return;
  }
  if (!filter.window()) {
    completion(std::nullopt, screenCaptureError(SCStreamErrorNoCaptureSource, "The filter shows nothing"));
    return;
  }
  // Window and configuration are copied because the body may run after this method has returned,
  // when the caller's references need no longer be valid.
  const SCWindow window = *filter.window();
  onMainThread([window, configuration, completion = std::move(completion)] {
    // Looked up when the picture is taken, not when the filter was made, so a filter for a window
    // that can no longer be found ends in the error below.
    const auto own = WindowSystem::shared().windowWithNumber(window.windowID);
    const auto webView = own ? firstWebView(own->contentView()) : nullptr;
    if (!webView) {
      completion(std::nullopt, screenCaptureError(SCStreamErrorNoCaptureSource, "The window cannot be captured"));
      return;
    }
    webView->takeSnapshot(SnapshotConfiguration{}, [configuration, completion](std::optional<Image> image,
                                                                               std::optional<Error> error) {
      std::shared_ptr<const CGImage> bitmap = image ? image->cgImage() : nullptr;
      // An empty bitmap counts as a failure, as a missing one does. The snapshot's own error is
      // preferred and the general one fills in when there is none.
      if (!bitmap || bitmap->width() == 0 || bitmap->height() == 0) {
        completion(std::nullopt, error ? std::move(error)
                                       : screenCaptureError(SCStreamErrorNoCaptureSource,
                                                            "The window cannot be captured"));
        return;
      }
      // Here the snapshot's pixels are the source size; the frame stored in the filter's window
      // plays no part.
      const auto size = screenCaptureOutputSize(configuration, static_cast<double>(bitmap->width()),
                                                static_cast<double>(bitmap->height()));
      if (!size) {
        completion(std::nullopt, tooLargeError());
        return;
      }
      completion(screenCapturePicture(std::move(bitmap), configuration, *size), std::nullopt);
    });
  });
}

std::optional<Error> HeadlessScreenCapture::streamWillStart(SCStream& stream) {
  std::lock_guard lock(mutex_);
  // A refused stream is not entered in the list, and `startCapture` then leaves it not running.
  if (startError_) return startError_;
  // Clears out destroyed streams at each start, so the list does not keep growing with streams
  // that were dropped without a stop.
  std::erase_if(running_, [](const auto& weak) { return weak.expired(); });
  running_.push_back(stream.weak_from_this());
  return std::nullopt;
}

std::optional<Error> HeadlessScreenCapture::streamWillStop(SCStream& stream) {
  std::lock_guard lock(mutex_);
  // The stream is removed even when a stop error is set, because `stopCapture` has already ended
  // its ticks by the time it calls this.
  std::erase_if(running_, [&](const auto& weak) {
    auto held = weak.lock();
    return !held || held.get() == &stream;
  });
  return stopError_;
}

}  // namespace platform
