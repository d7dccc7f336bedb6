/*
 * Runs live captures of a screen or window, each known by a token, and hands their frames to a web
 * page as JPEG data URLs. start resolves the source, starts a platform stream and records it under
 * its token. The stream's output encodes frames on the stream's own queue and passes them to the
 * main thread, where deliverFrame calls the page's script with one frame at a time and
 * deliveryCompleted counts the result. A stream ends through stop, whether by request, by a
 * platform error, because its page is gone or after repeated delivery failures. The manager's maps
 * have no lock, so they must only be touched on the main actor.
 */
#include "TovelRuntimeCore/Methods/Capture/DisplayMediaCaptureManager.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "PelmoraLog/Log/Logger.hpp"
#include "Platform/Concurrency/Continuation.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/CoreFoundation/CoreFoundation.hpp"
#include "Platform/WebKit/ContentWorld.hpp"
#include "Platform/WebKit/WebView.hpp"
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
#include "TovelRuntimeCore/Methods/Image/JPEGData.hpp"
#include "TovelRuntimeCore/Methods/WebContents/WebContentsMethodFrame.hpp"
#include "TovelRuntimeCore/Runtime/EmbeddedTexts.hpp"
#include "TovelRuntimeCore/Runtime/LogDomains.hpp"
#include "TovelRuntimeCore/Windows/ScreenCoordinateSpace.hpp"

namespace tovel {

namespace {

/// The body that hands a frame to the page, run with (token, dataURL).
constexpr std::string_view displayMediaFrameScriptPath = "PageScripts/display-media-frame.js";
constexpr std::string_view displayMediaQueuePrefix = "tovel.display-media.";
constexpr std::string_view displayMediaStoppedText = "DisplayMediaCapture stopped";
constexpr std::int64_t displayMediaQueueDepth = 3;

NativeMethodError invalidSourceId(const std::string& sourceId) {
  return NativeMethodError::invalidParams("invalid display-media source id: " + sourceId);
}

// Every line carries the token, so the log of one capture can be followed from start to stop.
// `more` runs after the token is set and may add further metadata.
void logDisplayMedia(pelmora::Log::Level level, std::string message, const std::string& token,
                     const std::function<void(pelmora::Log::MessageEvent&)>& more = {}) {
  pelmora::logger::log(pelmora::Log::Domains::app, level, std::move(message),
                       {.submit = pelmora::Log::Submission(false), .event = [&](pelmora::Log::MessageEvent& event) {
                          event.metadata["token"] = token;
                          if (more) more(event);
                        }});
}

/// Starts a main-actor task that stops `token`'s stream.
void stopLater(std::string token) {
  // Lets plain functions such as deliverFrame begin a stop, which is a coroutine, without waiting
  // for it. The bool result is dropped, so a token that has been stopped in the meantime does no
  // harm.
  platform::Task<void>(
      [token = std::move(token)]() -> platform::Async<void> {
        auto stopping = DisplayMediaCaptureManager::shared().stop(token);
        co_await std::move(stopping);
      },
      platform::TaskOptions().withIsolation(platform::MainActor::shared()));
}

/// The stream's sample output and delegate: encodes frames on the stream's
/// queue and hands them to the manager on the main actor.
class DisplayMediaStreamOutput final : public platform::SCStreamOutput, public platform::SCStreamDelegate {
 public:
  // Holds only the token, not the stream or the manager's record. A late callback therefore finds
  // its stream by lookup, or finds nothing.
  explicit DisplayMediaStreamOutput(std::string token) : token(std::move(token)) {}

  void streamDidOutputSampleBuffer(platform::SCStream& /*stream*/, const platform::CMSampleBuffer& sample,
                                   platform::SCStreamOutputType type) override {
    if (type != platform::SCStreamOutputType::screen) return;
    // Runs on the stream's queue, so the costly pixel copy and JPEG encoding stay off the main
    // thread. Frames without a usable picture end here.
    auto dataURL = encodeDisplayMediaFrame(sample);
    if (!dataURL) return;
    // The manager's state belongs to the main thread, so only the finished text crosses over. The
    // block has its own copy of the token and does not need this object to be alive.
    platform::DispatchQueue::main().async([token = token, dataURL = std::move(*dataURL)]() mutable {
      DisplayMediaCaptureManager::shared().deliverFrame(token, std::move(dataURL));
    });
  }

  // The platform has ended the stream by itself. Going through stop still matters, as it removes
  // the record and so frees the token for a new start. If the token was already stopped, stop just
  // returns false.
  void streamDidStopWithError(platform::SCStream& /*stream*/, const platform::Error& error) override {
    platform::Task<void>(
        [token = token, reason = error.localizedDescription()]() -> platform::Async<void> {
          logDisplayMedia(pelmora::Log::Level::warning, "DisplayMediaCapture stream stopped natively", token,
                          [&](pelmora::Log::MessageEvent& event) { event.metadata["error"] = reason; });
          auto stopping = DisplayMediaCaptureManager::shared().stop(token);
          co_await std::move(stopping);
        },
        platform::TaskOptions().withIsolation(platform::MainActor::shared()));
  }

  // Never changes after construction, so the stream's queue and the main thread can both read it
  // without a lock.
  const std::string token;
};

/// The source's filter and size.
struct ResolvedCaptureSource {
  platform::SCContentFilter filter;
  double width;
  double height;
};

// Maps a source id to something the platform can capture. An id that cannot be read is the
// caller's mistake and gives invalidParams; a readable one whose display or window is not in the
// content gives executionFailed. Kinds other than screen are looked up as windows.
ResolvedCaptureSource resolveCaptureSource(const std::string& sourceId, const platform::SCShareableContent& content) {
  const auto source = ScreenCoordinateSpace::readMediaSourceId(sourceId);
  if (!source) throw invalidSourceId(sourceId);
  if (source->kind == ScreenCoordinateSpace::MediaSource::Kind::screen) {
    const auto found = std::find_if(content.displays.begin(), content.displays.end(),
                                    [&](const platform::SCDisplay& display) { return display.displayID == source->number; });
    if (found == content.displays.end()) {
      throw NativeMethodError::executionFailed("Display not found for source: " + sourceId);
    }
    return {platform::SCContentFilter::display(*found), static_cast<double>(found->width),
            static_cast<double>(found->height)};
  }
  const auto found = std::find_if(content.windows.begin(), content.windows.end(),
                                  [&](const platform::SCWindow& window) { return window.windowID == source->number; });
  if (found == content.windows.end()) throw NativeMethodError::executionFailed("Window not found for source: " + sourceId);
  // A window is captured by itself, whatever covers it, and its size is that of its frame.
  return {platform::SCContentFilter::desktopIndependentWindow(*found), found->frame.size.width,
          found->frame.size.height};
}

/// The shareable content, or the platform's error.
using ContentAnswer = std::pair<std::optional<platform::SCShareableContent>, std::optional<platform::Error>>;

// Keeps the error next to the content, so that start can put the platform's reason in its message.
platform::Async<ContentAnswer> shareableContent() {
  auto wait = platform::withCheckedContinuation<ContentAnswer>([](platform::CheckedContinuation<ContentAnswer> continuation) {
    platform::ScreenCapture::current()->getShareableContent(
        [continuation](std::optional<platform::SCShareableContent> content, std::optional<platform::Error> error) {
          continuation.resume(ContentAnswer(std::move(content), std::move(error)));
        });
  });
  ContentAnswer answer = co_await wait;
  co_return answer;
}

/// Starts or stops `stream`; the platform's error, if any.
platform::Async<std::optional<platform::Error>> changeCapture(std::shared_ptr<platform::SCStream> stream, bool start) {
  // The lambda has its own share of the stream, and so does this coroutine's frame, so the stream
  // stays alive until the platform has answered. Both directions take the same kind of callback
  // and differ only in the call.
  auto wait = platform::withCheckedContinuation<std::optional<platform::Error>>(
      [stream, start](platform::CheckedContinuation<std::optional<platform::Error>> continuation) {
        auto done = [continuation](std::optional<platform::Error> error) { continuation.resume(std::move(error)); };
        if (start) {
          stream->startCapture(std::move(done));
        } else {
          stream->stopCapture(std::move(done));
        }
      });
  std::optional<platform::Error> error = co_await wait;
  co_return error;
}

}  // namespace

// The record of one running capture, made once the platform has confirmed the start. It is shared
// so that stop can take it out of the map and still use it while waiting.
struct DisplayMediaCaptureManager::ActiveStream {
  /// Tells this stream from a later one of the same token.
  std::uint64_t serial = 0;
  std::string token;
  std::shared_ptr<platform::SCStream> stream;
  // Held next to the stream until stop has finished, so the object that gets the callbacks lives
  // as long as the stream.
  std::shared_ptr<DisplayMediaStreamOutput> output;
  // Weak, so a capture does not keep a closed page alive; deliverFrame stops the stream once the
  // page is gone.
  std::weak_ptr<platform::WebView> webView;
  // True from the script call until its answer, which limits the page to one frame at a time.
  bool isDelivering = false;
  std::int64_t deliveredFrames = 0;
  // Counts failures in a row; one success sets it back to 0.
  std::int64_t consecutiveDeliveryFailures = 0;
};

// Gives a data URL, or none for a frame that is invalid, incomplete, in another pixel format or
// that the encoder refuses. It uses no shared state, so it can run on the stream's queue.
std::optional<std::string> encodeDisplayMediaFrame(const platform::CMSampleBuffer& sample) {
  if (!sample.isValid) return std::nullopt;
  if (sample.attachments && !sample.attachments->empty()) {
    if (auto info = platform::cfCast<platform::CFDictionary>(sample.attachments->at(0))) {
      auto status = platform::cfCast<platform::CFNumber>(info->get(platform::SCStreamFrameInfoStatus));
      // Only complete frames carry a new picture; idle or blank ones are dropped. A sample without
      // attachments or without a status is not rejected here and is judged by its buffer alone.
      if (status && status->longLongValue() != static_cast<std::int64_t>(platform::SCFrameStatus::complete)) {
        return std::nullopt;
      }
    }
  }
  const auto& buffer = sample.imageBuffer;
  // These tests keep the copy loop inside the buffer, and their order matters. A nonzero width
  // makes bytesPerRow at least 4 once its own test has passed, so the division cannot be by zero.
  // Rows may be padded: 100 pixels need 400 bytes, and 448 per row is fine. The last test asks for
  // at least `height` whole rows.
  if (!buffer || buffer->width == 0 || buffer->height == 0 ||
      buffer->pixelFormat != platform::kCVPixelFormatType_32BGRA || buffer->bytesPerRow < buffer->width * 4 ||
      buffer->bytes.size() / buffer->bytesPerRow < buffer->height) {
    return std::nullopt;
  }
  // BGRA rows into the RGBA bitmap the encoder takes.
  std::vector<std::uint8_t> rgba(buffer->width * buffer->height * 4);
  for (std::size_t y = 0; y < buffer->height; ++y) {
    // The source advances by bytesPerRow, padding included, while the target is tightly packed at
    // width * 4.
    const std::uint8_t* from = buffer->bytes.data() + y * buffer->bytesPerRow;
    std::uint8_t* to = rgba.data() + y * buffer->width * 4;
    for (std::size_t x = 0; x < buffer->width * 4; x += 4) {
      // Red and blue change places while green and alpha stay: the bytes 10, 20, 30, 255 become
      // 30, 20, 10, 255.
      to[x] = from[x + 2];
      to[x + 1] = from[x + 1];
      to[x + 2] = from[x];
      to[x + 3] = from[x + 3];
    }
  }
  const double width = static_cast<double>(buffer->width);
  const double height = static_cast<double>(buffer->height);
  const platform::Image image(std::make_shared<platform::CGImage>(buffer->width, buffer->height, std::move(rgba)),
                              platform::CGSize{width, height});
  const auto jpeg = jpegData(image, displayMediaFrameCompressionFactor);
  if (!jpeg) return std::nullopt;
  return "data:image/jpeg;base64," + jpeg->base64EncodedString();
}

// Shrinks the source to fit the maximum size, keeps its shape and never enlarges it. A 3840 by
// 2160 source with a maximum of 1920 by 1200 has the scale min(0.5, 0.556, 1) = 0.5, giving 1920
// by 1080. An 800 by 600 source stays as it is.
platform::SCStreamConfiguration displayMediaStreamConfiguration(double sourceWidth, double sourceHeight,
                                                                std::int64_t maxWidth, std::int64_t maxHeight,
                                                                std::int64_t frameRate, bool showsCursor) {
  // Zero, negative and NaN sizes become 1, so the divisions below are always defined.
  const double width = sourceWidth > 1 ? sourceWidth : 1;
  const double height = sourceHeight > 1 ? sourceHeight : 1;
  const double scale = std::min({static_cast<double>(maxWidth) / width, static_cast<double>(maxHeight) / height, 1.0});
  const auto side = [](double value) {
    const double rounded = std::round(value);  // halves away from zero
    // Keeps the cast in range: values too large for 64 bits, and NaN, become the largest integer.
    // A maximum of 0 scales to 0, which the next line raises to 1.
    if (!(rounded < 9223372036854775808.0)) return INT64_MAX;
    return std::max<std::int64_t>(static_cast<std::int64_t>(rounded), 1);
  };
  platform::SCStreamConfiguration configuration;
  configuration.width = side(width * scale);
  configuration.height = side(height * scale);
  // encodeDisplayMediaFrame accepts only this format, so the two must change together.
  configuration.pixelFormat = platform::kCVPixelFormatType_32BGRA;
  // The shortest time between frames, as a fraction of a second: 30 frames give 1/30. A rate of 0
  // or less counts as 1, which keeps the denominator positive.
  configuration.minimumFrameInterval =
      platform::CMTime{1, static_cast<std::int32_t>(std::clamp<std::int64_t>(frameRate, 1, INT32_MAX))};
  configuration.queueDepth = displayMediaQueueDepth;
  configuration.showsCursor = showsCursor;
  configuration.scalesToFit = true;
  configuration.preservesAspectRatio = true;
  return configuration;
}

// The object is never destroyed, so a callback that arrives while the process is exiting still
// reaches a live manager.
DisplayMediaCaptureManager& DisplayMediaCaptureManager::shared() {
  static auto* manager = new DisplayMediaCaptureManager;  // alive for the whole process
  return *manager;
}

// Finds the page, asks for the shareable content, starts the stream and only then records it. Each
// failure is thrown as a NativeMethodError and leaves the token free for another try.
platform::Async<boost::json::object> DisplayMediaCaptureManager::start(std::string token, std::string sourceId,
                                                                       std::string windowId, std::int64_t maxWidth,
                                                                       std::int64_t maxHeight, std::int64_t frameRate,
                                                                       bool showsCursor) {
  // Both sets are needed. The function waits twice before the stream is recorded, and a second
  // start with the same token could run in between; startingTokens covers that gap.
  if (streams.contains(token) || startingTokens.contains(token)) {
    throw NativeMethodError::invalidParams("capture token already active: " + token);
  }
  startingTokens.insert(token);
  std::shared_ptr<ActiveStream> active;
  try {
    // Checked before anything is asked of the platform, because frames without a page to receive
    // them would be of no use.
    const auto target = findWebHostWindow(windowId, nullptr);
    if (!target || !target->webView) throw NativeMethodError::executionFailed("Window not found: " + windowId);
    std::weak_ptr<platform::WebView> webView = target->webView;

    auto asking = shareableContent();
    ContentAnswer content = co_await std::move(asking);
    if (!content.first) {
      // The reason is empty when the platform gives neither content nor an error.
      const std::string reason = content.second ? content.second->localizedDescription() : std::string();
      throw NativeMethodError::executionFailed("Screen capture unavailable: " + reason);
    }
    const ResolvedCaptureSource source = resolveCaptureSource(sourceId, *content.first);
    const auto configuration =
        displayMediaStreamConfiguration(source.width, source.height, maxWidth, maxHeight, frameRate, showsCursor);

    auto output = std::make_shared<DisplayMediaStreamOutput>(token);
    // The same output object serves twice: here as the delegate told of a native stop, and below
    // as the receiver of frames.
    auto stream = std::make_shared<platform::SCStream>(source.filter, configuration, output);
    try {
      // Each stream gets a queue of its own, named after its token, so slow encoding in one
      // capture does not hold up another.
      stream->addStreamOutput(output, platform::SCStreamOutputType::screen,
                              platform::DispatchQueue(std::string(displayMediaQueuePrefix) + token,
                                                      platform::DispatchQoS::unspecified));
    } catch (const platform::Error& error) {
      throw NativeMethodError::executionFailed("Failed to start capture: " + error.localizedDescription());
    }
    auto starting = changeCapture(stream, true);
    std::optional<platform::Error> failure = co_await std::move(starting);
    if (failure) throw NativeMethodError::executionFailed("Failed to start capture: " + failure->localizedDescription());

    active = std::make_shared<ActiveStream>();
    // Raised for each successful start, so two streams under the same token never share a number.
    // deliveryCompleted relies on this.
    active->serial = ++streamSerials;
    active->token = token;
    active->stream = std::move(stream);
    active->output = std::move(output);
    active->webView = std::move(webView);
  } catch (...) {
    // Runs for any exception, including those thrown after a wait. Without it the token would
    // count as active for good.
    startingTokens.erase(token);
    throw;
  }
  // Nothing is awaited between this line and the insertion into streams, so no other start can
  // slip in while the token is in neither set.
  startingTokens.erase(token);
  // The answer reports the size the stream was set up with, after scaling, which may be smaller
  // than the requested maximum.
  const auto& configuration = active->stream->configuration();
  const std::int64_t width = configuration.width;
  const std::int64_t height = configuration.height;
  streams[token] = active;
  logDisplayMedia(pelmora::Log::Level::info, "DisplayMediaCapture started", token, [&](pelmora::Log::MessageEvent& event) {
    event.metadata["sourceId"] = sourceId;
    event.metadata["width"] = width;
    event.metadata["height"] = height;
  });
  boost::json::object result;
  result["width"] = width;
  result["height"] = height;
  result["frameRate"] = frameRate;
  co_return result;
}

// Returns false if the token has no recorded stream, and true once a recorded one has been taken
// down, even if the platform reports an error; that is only logged.
platform::Async<bool> DisplayMediaCaptureManager::stop(std::string token) {
  const auto found = streams.find(token);
  if (found == streams.end()) co_return false;
  // The record leaves the map before the wait. From here on frames for the token are dropped, a
  // second stop returns false and the token can be started again. The local share keeps the stream
  // and its output alive until the platform answers.
  const std::shared_ptr<ActiveStream> active = std::move(found->second);
  streams.erase(found);
  auto stopping = changeCapture(active->stream, false);
  std::optional<platform::Error> failure = co_await std::move(stopping);
  if (failure) {
    const std::string reason = failure->localizedDescription();
    logDisplayMedia(pelmora::Log::Level::warning, "DisplayMediaCapture stop failed", token,
                    [&](pelmora::Log::MessageEvent& event) { event.metadata["error"] = reason; });
  }
  // This count is final: an answer from the page that arrives during the wait no longer finds the
  // record and is not added.
  const std::int64_t delivered = active->deliveredFrames;
  logDisplayMedia(pelmora::Log::Level::info, std::string(displayMediaStoppedText), token,
                  [&](pelmora::Log::MessageEvent& event) { event.metadata["deliveredFrames"] = delivered; });
  co_return true;
}

// Runs on the main thread for each encoded frame and hands it to the page, unless the stream is
// gone or the page is still busy.
void DisplayMediaCaptureManager::deliverFrame(const std::string& token, std::string dataURL) {
  const auto found = streams.find(token);
  // Normal for frames queued before a stop, or arriving before start has recorded the stream.
  if (found == streams.end()) return;
  ActiveStream& active = *found->second;
  const auto webView = active.webView.lock();
  if (!webView) {
    stopLater(token);
    return;
  }
  // Frames that come while the page is busy are dropped, not queued. A slow page therefore gets
  // fewer frames, with no growing backlog.
  if (active.isDelivering) return;
  active.isDelivering = true;
  platform::JavaScriptArguments arguments;
  arguments.emplace("token", platform::CFString::create(token));
  arguments.emplace("dataURL", platform::CFString::create(std::move(dataURL)));
  // Copied for the callback, which may run after this record is gone and so must not hold a
  // reference to it.
  const std::uint64_t serial = active.serial;
  webView->callAsyncJavaScript(std::string(resources::requiredText(displayMediaFrameScriptPath)), arguments, std::nullopt,
                               platform::ContentWorld::page(),
                               [token, serial](platform::CFTypeRef, std::optional<platform::Error> error) {
                                 shared().deliveryCompleted(token, serial, !error);
                               });
}

// Ends the delivery that deliverFrame began. It clears the busy mark on success and on failure
// alike; otherwise a single failed script call would block all later frames.
void DisplayMediaCaptureManager::deliveryCompleted(const std::string& token, std::uint64_t serial, bool succeeded) {
  const auto found = streams.find(token);
  // A stream stopped meanwhile (and perhaps started again under the token)
  // takes no answer meant for the earlier one.
  if (found == streams.end() || found->second->serial != serial) return;
  ActiveStream& active = *found->second;
  active.isDelivering = false;
  if (succeeded) {
    ++active.deliveredFrames;
    active.consecutiveDeliveryFailures = 0;
    return;
  }
  ++active.consecutiveDeliveryFailures;
  // Tested for equality so that the warning and the stop happen once. Until the stop has run,
  // further failures may push the count past the limit without asking again.
  if (active.consecutiveDeliveryFailures == displayMediaMaximumDeliveryFailures) {
    logDisplayMedia(pelmora::Log::Level::warning, "DisplayMediaCapture stopping after repeated delivery failures",
                    token);
    stopLater(token);
  }
}

// Gives a copy of the counters, so the caller holds nothing that a later stop could invalidate. It
// is empty while a start is still in progress and as soon as stop has taken the record out.
std::optional<DisplayMediaCaptureManager::StreamState> DisplayMediaCaptureManager::streamState(
    const std::string& token) const {
  const auto found = streams.find(token);
  if (found == streams.end()) return std::nullopt;
  return StreamState{found->second->deliveredFrames, found->second->consecutiveDeliveryFailures,
                     found->second->isDelivering};
}

}  // namespace tovel
