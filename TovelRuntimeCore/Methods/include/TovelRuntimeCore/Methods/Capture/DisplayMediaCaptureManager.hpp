#pragma once
// Live display-media streams into pages: one stream per caller's token,
// capturing a display or a window (a source id of
// "desktopCapturer.getSources") and handing every complete frame, as a
// JPEG data URL, to the receiving page's
// `window.__tovelDisplayMedia.onFrame(token, dataURL)`.
//
// Frames are encoded on the stream's own serial queue
// ("tovel.display-media." + token) and cross to the main actor one task
// each. At most one frame per stream is on its way into the page; frames
// arriving meanwhile are dropped. A stream ends by "displayMedia.stopCapture",
// when the capture stops it, at the first frame after its web view is gone,
// or after 20 failed deliveries in a row.
//
// A token is reserved from the moment its start passes the token test: a
// second start of the same token is refused while the first is starting,
// and a start that fails frees it again.
//
// Main actor only, except `encodeDisplayMediaFrame`.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include <boost/json/object.hpp>

#include "Platform/Concurrency/Async.hpp"
#include "Platform/ScreenCapture/ScreenCapture.hpp"

namespace tovel {

/// Consecutive failed deliveries that stop a stream.
inline constexpr std::int64_t displayMediaMaximumDeliveryFailures = 20;
/// The JPEG quality of frames.
inline constexpr double displayMediaFrameCompressionFactor = 0.6;

/// The frame payload of a sample: "data:image/jpeg;base64," and the JPEG of
/// its pixels. None for an invalid sample, one whose status is not
/// complete, one without pixels or whose JPEG cannot be written. Any thread.
std::optional<std::string> encodeDisplayMediaFrame(const platform::CMSampleBuffer& sample);

/// The stream configuration for a source of `sourceWidth` × `sourceHeight`:
/// scaled down (never up) to fit `maxWidth` × `maxHeight`, each side rounded
/// and at least 1; BGRA, at most `frameRate` frames a second, queue depth 3.
platform::SCStreamConfiguration displayMediaStreamConfiguration(double sourceWidth, double sourceHeight,
                                                                std::int64_t maxWidth, std::int64_t maxHeight,
                                                                std::int64_t frameRate, bool showsCursor);

class DisplayMediaCaptureManager {
 public:
  static DisplayMediaCaptureManager& shared();

  /// What a test reads of a running stream.
  struct StreamState {
    std::int64_t deliveredFrames = 0;
    std::int64_t consecutiveDeliveryFailures = 0;
    bool isDelivering = false;
  };

  /// Starts a stream (sizes and rate already defaulted and clamped);
  /// answers {"width", "height", "frameRate"}. Throws `NativeMethodError`.
  platform::Async<boost::json::object> start(std::string token, std::string sourceId, std::string windowId,
                                             std::int64_t maxWidth, std::int64_t maxHeight, std::int64_t frameRate,
                                             bool showsCursor);
  /// Stops the stream of `token`; whether there was one.
  platform::Async<bool> stop(std::string token);
  /// Hands one frame to the page of `token`'s stream.
  void deliverFrame(const std::string& token, std::string dataURL);

  std::optional<StreamState> streamState(const std::string& token) const;

 private:
  DisplayMediaCaptureManager() = default;
  struct ActiveStream;
  void deliveryCompleted(const std::string& token, std::uint64_t serial, bool succeeded);

  std::map<std::string, std::shared_ptr<ActiveStream>> streams;
  /// Tokens whose start is under way.
  std::set<std::string> startingTokens;
  std::uint64_t streamSerials = 0;
};

}  // namespace tovel
