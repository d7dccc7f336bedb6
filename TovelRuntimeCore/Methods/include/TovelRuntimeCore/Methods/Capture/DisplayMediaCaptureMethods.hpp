#pragma once
// The "displayMedia." family: live capture streams into a page
// (DisplayMediaCaptureManager.hpp).
//
//   "displayMedia.startCapture" {token, sourceId, windowId, maxWidth?, maxHeight?, frameRate?, showsCursor?}
//       -> {"width", "height", "frameRate"}
//   "displayMedia.stopCapture"  {token} -> {"stopped": boolean}
//
// `maxWidth` (default 1920) is clamped to 1..3840, `maxHeight` (1080) to
// 1..2160 and `frameRate` (15) to 1..30; a value that is not a whole number
// takes the default. `showsCursor` defaults to true. A start without the
// three strings fails with `invalidParams` "token, sourceId and windowId are
// required"; a stop without a string token with "token is required". The
// receiving window is named by `windowId`; the calling window is not used.

#include <boost/json/value.hpp>

#include "Platform/Concurrency/Async.hpp"
#include "TovelRuntimeCore/Methods/App/AppMethodFrame.hpp"

namespace tovel {

class DisplayMediaStartCaptureMethod final : public AppMethod {
 public:
  using AppMethod::AppMethod;

 protected:
  platform::Async<boost::json::value> perform(const boost::json::object* params) override;
};

class DisplayMediaStopCaptureMethod final : public AppMethod {
 public:
  using AppMethod::AppMethod;

 protected:
  platform::Async<boost::json::value> perform(const boost::json::object* params) override;
};

void registerDisplayMediaCaptureMethods(NativeMethodRegistry& registry);

}  // namespace tovel
