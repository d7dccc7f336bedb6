// A stream ticks on its output's queue; every tick asks the installed
// capture for a picture and hands it to the output as a BGRA frame.

#include <chrono>
#include <utility>

#include "Platform/Permissions/PermissionProvider.hpp"
#include "Platform/ScreenCapture/ScreenCapture.hpp"

namespace platform {

// Held through its own shared pointer, so that a picture callback can settle the count after the
// stream itself is gone. The mutex guards all the other fields.
struct SCStream::State {
  std::mutex mutex;
  bool running = false;
  /// Counts starts and stops, so that the ticks of an earlier run end.
  std::int64_t generation = 0;
  std::shared_ptr<SCStreamOutput> output;
  std::optional<DispatchQueue> queue;
  // The capture that accepted the start, kept so that the stop reaches the same one even if
  // another has been installed since. Set together with `running` and cleared with it.
  std::shared_ptr<ScreenCapture> capture;
  /// The system ended the last run: the next stop has nothing to do.
  bool stoppedBySystem = false;
  /// Pictures asked for and not yet handed to the output.
  std::int64_t inFlight = 0;
};

namespace {

// The interval in whole nanoseconds, the fraction cut off: 1/30 gives 33,333,333. Capping at an
// hour comes before the conversion, so a huge value cannot overflow the integer.
Duration frameInterval(const CMTime& interval) {
  if (interval.value <= 0 || interval.timescale <= 0) return std::chrono::nanoseconds(1'000'000'000 / 60);
  const long double seconds = static_cast<long double>(interval.value) / interval.timescale;
  return std::chrono::nanoseconds(static_cast<std::int64_t>(std::min<long double>(seconds, 3600) * 1e9L));
}

/// The picture's pixels as a BGRA sample marked complete.
CMSampleBuffer completeSample(const Image& picture) {
  const auto bitmap = picture.cgImage();
  auto buffer = std::make_shared<CVPixelBuffer>();
  buffer->width = bitmap->width();
  buffer->height = bitmap->height();
  buffer->bytesPerRow = bitmap->width() * 4;
  const auto& rgba = bitmap->rgba();
  buffer->bytes.resize(rgba.size());
  // Swaps red and blue and keeps green and alpha: the bytes 10, 20, 30, 255 become 30, 20, 10,
  // 255. Rows follow one another without padding, which is why a row is exactly four times the
  // width.
  for (std::size_t i = 0; i < rgba.size(); i += 4) {
    buffer->bytes[i] = rgba[i + 2];
    buffer->bytes[i + 1] = rgba[i + 1];
    buffer->bytes[i + 2] = rgba[i];
    buffer->bytes[i + 3] = rgba[i + 3];
  }
  CMSampleBuffer sample;
  sample.imageBuffer = std::move(buffer);
  sample.attachments = CFArray::create(
      {CFDictionary::create({{SCStreamFrameInfoStatus, CFNumber::create(static_cast<std::int64_t>(0))}})});
  return sample;
}

}  // namespace

SCStream::SCStream(SCContentFilter filter, SCStreamConfiguration configuration,
                   std::weak_ptr<SCStreamDelegate> delegate)
    : filter_(std::move(filter)),
      configuration_(configuration),
      delegate_(std::move(delegate)),
      state_(std::make_shared<State>()) {}

// Nothing has to be cancelled here: a pending tick holds the stream weakly, finds it gone and
// schedules no further one.
SCStream::~SCStream() = default;

// Output and queue are set under one lock and never cleared, so once `startCapture` has seen an
// output, `scheduleTick` can rely on a queue.
void SCStream::addStreamOutput(std::shared_ptr<SCStreamOutput> output, SCStreamOutputType type, DispatchQueue queue) {
  if (type != SCStreamOutputType::screen) {
    throw screenCaptureError(SCStreamErrorFailedToStart, "Only screen output is captured");
  }
  std::lock_guard lock(state_->mutex);
  if (state_->output) throw screenCaptureError(SCStreamErrorFailedToStart, "The stream has a screen output already");
  state_->output = std::move(output);
  state_->queue = std::move(queue);
}

bool SCStream::isRunning() const {
  std::lock_guard lock(state_->mutex);
  return state_->running;
}

void SCStream::startCapture(std::function<void(std::optional<Error>)> completion) {
  if (!PermissionProvider::shared()->preflightScreenCaptureAccess()) {
    completion(screenCaptureError(SCStreamErrorUserDeclined, "Screen capture is not permitted for this application"));
    return;
  }
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->output) {
      completion(screenCaptureError(SCStreamErrorFailedToStart, "The stream has no screen output"));
      return;
    }
    if (state_->running) {
      completion(screenCaptureError(SCStreamErrorFailedToStart, "The stream runs already"));
      return;
    }
  }
  auto capture = ScreenCapture::current();
  // Asked without holding the state lock. `HeadlessScreenCapture::runningStreamCount` takes the
  // capture's lock and then the stream's, so taking them here in the opposite order could
  // deadlock.
  if (auto refused = capture->streamWillStart(*this)) {
    completion(std::move(refused));
    return;
  }
  std::int64_t generation = 0;
  {
    std::lock_guard lock(state_->mutex);
    state_->running = true;
    state_->stoppedBySystem = false;
    state_->capture = std::move(capture);
    // A first start gives 1, the stop 2, the next start 3. A tick left over from run 1 then fails
    // its check, although `running` is true again.
    generation = ++state_->generation;
  }
  // The first picture is asked for one interval after the start, not at once.
  scheduleTick(generation);
  completion(std::nullopt);
}

void SCStream::stopCapture(std::function<void(std::optional<Error>)> completion) {
  std::shared_ptr<ScreenCapture> capture;
  bool wasRunning = false;
  bool stoppedBySystem = false;
  {
    std::lock_guard lock(state_->mutex);
    wasRunning = state_->running;
    // Reading the flag also clears it, so only the first stop after a system stop succeeds
    // quietly; a second one reports that the stream is not running.
    stoppedBySystem = std::exchange(state_->stoppedBySystem, false);
    state_->running = false;
    ++state_->generation;
    capture = std::move(state_->capture);
  }
  if (!wasRunning) {
    completion(stoppedBySystem ? std::nullopt
                               : std::optional(screenCaptureError(SCStreamErrorFailedToStart, "The stream is not running")));
    return;
  }
  // The stream has already stopped by now, so an error from the capture is only passed on and
  // restarts nothing.
  completion(capture->streamWillStop(*this));
}

void SCStream::stopWithError(const Error& error) {
  {
    std::lock_guard lock(state_->mutex);
    // Makes sure the delegate hears of each run's end at most once, and not at all after
    // `stopCapture`.
    if (!state_->running) return;
    state_->running = false;
    state_->stoppedBySystem = true;
    ++state_->generation;
    state_->capture.reset();
  }
  // Called after the lock is released, so the delegate may query, stop or restart the stream from
  // inside the call.
  if (auto delegate = delegate_.lock()) delegate->streamDidStopWithError(*this, error);
}

void SCStream::scheduleTick(std::int64_t generation) {
  std::optional<DispatchQueue> queue;
  {
    std::lock_guard lock(state_->mutex);
    queue = state_->queue;
  }
  std::weak_ptr<SCStream> weak = weak_from_this();
  queue->asyncAfter(frameInterval(configuration_.minimumFrameInterval), [weak, generation] {
    if (auto stream = weak.lock()) stream->tick(generation);
  });
}

void SCStream::tick(std::int64_t generation) {
  std::shared_ptr<ScreenCapture> capture;
  {
    std::lock_guard lock(state_->mutex);
    // Returning before the reschedule is what ends an outdated chain of ticks.
    if (!state_->running || state_->generation != generation) return;
    // Pictures still on their way hold the stream's buffers: no new one.
    if (state_->inFlight >= std::max<std::int64_t>(configuration_.queueDepth, 1)) capture = nullptr;
    else {
      capture = state_->capture;
      ++state_->inFlight;
    }
  }
  // Rescheduled before the picture is asked for, so that a slow or skipped picture does not break
  // the chain.
  scheduleTick(generation);
  if (!capture) return;
  std::weak_ptr<SCStream> weak = weak_from_this();
  const auto state = state_;
  capture->captureImage(filter_, configuration_, [weak, state, generation](std::optional<Image> picture,
                                                                          std::optional<Error> /*error*/) {
    std::optional<DispatchQueue> queue;
    {
      std::lock_guard lock(state->mutex);
      queue = state->queue;
    }
    queue->async([weak, state, generation, picture = std::move(picture)] {
      std::shared_ptr<SCStreamOutput> output;
      {
        std::lock_guard lock(state->mutex);
        // Counted down before any early return, because the count spans runs: a picture dropped as
        // outdated would otherwise occupy its slot for good. It also means a capture must call its
        // completion exactly once.
        --state->inFlight;
        if (!state->running || state->generation != generation) return;
        output = state->output;
      }
      auto stream = weak.lock();
      if (!stream || !picture || !picture->cgImage()) return;
      output->streamDidOutputSampleBuffer(*stream, completeSample(*picture), SCStreamOutputType::screen);
    });
  });
}

}  // namespace platform
