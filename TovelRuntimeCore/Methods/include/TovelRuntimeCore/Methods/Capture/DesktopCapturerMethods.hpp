#pragma once
// "desktopCapturer.getSources": the displays and on-screen windows a page or
// the backend may capture, windows first, each with its source id,
// name, thumbnail and (for windows) owning application's icon.
//
//   {"types": ["window", "screen"], "thumbnailSize": {"width": 150, "height": 150}, "fetchWindowIcons": false}
//   -> [{"id": "window:<number>:0", "name", "thumbnail": <image payload>, "display_id": "", "appIcon": null | <payload>},
//       {"id": "screen:<display id>:0", "name": "Entire Screen" | "Screen <n>", "thumbnail", "display_id", "appIcon": null}]
//
// Source ids are read back by "displayMedia.startCapture"
// (ScreenCoordinateSpace::readMediaSourceId). Thumbnails are taken only when
// both sides are at least 1 pixel; the shareable content is then asked for
// once, and any failure there (no permission included) leaves every
// thumbnail the empty payload. Bad options fail with `invalidParams`
// "Invalid options". The calling window is not used.

#include <cstdint>
#include <optional>

#include <boost/json/value.hpp>

#include "Platform/Concurrency/Async.hpp"
#include "Platform/ScreenCapture/ScreenCapture.hpp"
#include "TovelRuntimeCore/Methods/App/AppMethodFrame.hpp"

namespace tovel {

/// The options of one "desktopCapturer.getSources" call.
struct GetSourcesOptions {
  bool screens = false;
  bool windows = false;
  std::int64_t thumbnailWidth = 150;
  std::int64_t thumbnailHeight = 150;
  bool fetchWindowIcons = false;

  bool wantsThumbnails() const { return thumbnailWidth >= 1 && thumbnailHeight >= 1; }
};

/// The call's options, or `invalidParams` "Invalid options".
GetSourcesOptions parseGetSourcesOptions(const boost::json::object* params);

/// The picture's configuration for a thumbnail of at most `width` × `height`
/// of a source of `sourceWidth` × `sourceHeight`: scaled to fit (small
/// sources enlarged), each side rounded and at least 1; a source without
/// area gets the thumbnail size itself.
platform::SCStreamConfiguration thumbnailConfiguration(std::int64_t width, std::int64_t height, double sourceWidth,
                                                       double sourceHeight);

class DesktopCapturerGetSourcesMethod final : public AppMethod {
 public:
  using AppMethod::AppMethod;

 protected:
  platform::Async<boost::json::value> perform(const boost::json::object* params) override;
};

void registerDesktopCapturerMethods(NativeMethodRegistry& registry);

}  // namespace tovel
