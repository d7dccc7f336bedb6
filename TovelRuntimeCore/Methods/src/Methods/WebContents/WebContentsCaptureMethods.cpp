// A picture of what a backend window's web view shows, or of a rectangle of
// it, as a PNG data URL with the picture's size in points; the machine may be
// kept from idle sleep while it is taken.
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <boost/json/object.hpp>

#include "Platform/Concurrency/Continuation.hpp"
#include "Platform/Foundation/ProcessInfo.hpp"
#include "Platform/Values/Error.hpp"
#include "Platform/WebKit/WebView.hpp"
#include "TovelRuntimeCore/Methods/Image/PNGData.hpp"
#include "TovelRuntimeCore/Methods/WebContents/WebContentsMethodFrame.hpp"
#include "TovelRuntimeCore/Methods/WebContents/WebContentsMethods.hpp"
#include "TovelRuntimeCore/Methods/Window/WindowMethodFrame.hpp"
#include "TovelRuntimeCore/Windows/ScreenCoordinateSpace.hpp"

namespace tovel {
namespace {

constexpr std::string_view captureActivityReason = "Capture web contents snapshot";

// Has the same shape as a successful reply, so a window with no view or no area gives the caller
// an empty picture of size 0 by 0 and not an error.
boost::json::object emptyCapture() {
  return boost::json::object{{"data", ""}, {"size", boost::json::object{{"width", 0}, {"height", 0}}}};
}

/// A process activity that ends with its holder, however the call ends.
class CaptureActivity {
 public:
  CaptureActivity()
      : token_(platform::ProcessInfo::beginActivity(platform::ActivityOptions::idleSystemSleepDisabled,
                                                    captureActivityReason)) {}
  ~CaptureActivity() { platform::ProcessInfo::endActivity(token_); }
  // A copy would hold the same token and end the activity a second time, so the holder cannot be
  // copied.
  CaptureActivity(const CaptureActivity&) = delete;
  CaptureActivity& operator=(const CaptureActivity&) = delete;

 private:
  platform::ActivityToken token_;
};

using SnapshotContinuation = platform::CheckedThrowingContinuation<std::optional<platform::Image>>;

/// Hands the engine's answer to the waiting call once; an answer the engine
/// drops without giving counts as no picture.
class SnapshotCompletion {
 public:
  explicit SnapshotCompletion(SnapshotContinuation continuation) : continuation_(std::move(continuation)) {}
  SnapshotCompletion(const SnapshotCompletion&) = delete;
  SnapshotCompletion& operator=(const SnapshotCompletion&) = delete;
  // Runs when the last reference to the completion goes. If the engine released its handler
  // without calling it, this resume is what keeps the waiting coroutine from staying suspended
  // forever.
  ~SnapshotCompletion() {
    if (!resumed_) continuation_.resume(std::nullopt);
  }

  void complete(std::optional<platform::Image> image, std::optional<platform::Error> error) {
    // A second answer is ignored, since a checked continuation may be resumed only once. The flag
    // is set before resuming, so a later call or the destructor finds it already true.
    if (resumed_) return;
    resumed_ = true;
    if (error) {
      continuation_.resumeThrowing(std::move(*error));
    } else {
      continuation_.resume(std::move(image));
    }
  }

 private:
  SnapshotContinuation continuation_;
  bool resumed_ = false;
};

platform::Async<std::optional<platform::Image>> takeSnapshot(std::shared_ptr<platform::WebView> webView,
                                                             platform::SnapshotConfiguration configuration) {
  auto call = platform::withCheckedThrowingContinuation<std::optional<platform::Image>>(
      [&](SnapshotContinuation continuation) {
        // Once this lambda returns, only the engine's handler keeps the completion alive, so
        // dropping the handler triggers the destructor's answer. Storing another reference
        // elsewhere would defeat that.
        auto completion = std::make_shared<SnapshotCompletion>(std::move(continuation));
        webView->takeSnapshot(configuration,
                              [completion](std::optional<platform::Image> image, std::optional<platform::Error> error) {
                                completion->complete(std::move(image), std::move(error));
                              });
      });
  std::optional<platform::Image> image = co_await call;
  co_return image;
}

// Answers with an empty capture when there is nothing to draw, and throws when a real attempt
// yields no picture or no PNG. The empty cases are settled before the sleep activity starts and
// before the engine is asked.
class WebContentsCapturePageMethod final : public WebContentsMethod {
 public:
  using WebContentsMethod::WebContentsMethod;

 protected:
  platform::Async<boost::json::value> perform(const boost::json::object* params, platform::Window*) override {
    // The later uses of params have no null check of their own, so they depend on requiredId not
    // returning when params is null.
    const WebContentsTarget target = windowTableTarget(windowparams::requiredId(params));
    if (!target.webView) co_return emptyCapture();
    const platform::CGRect bounds = target.webView->bounds();
    // Written as "not greater than zero" so that a NaN side counts as empty along with zero and
    // negative ones: a view of 0 by 600 stops here, and so would one of NaN by 600.
    if (!(bounds.size.width > 0) || !(bounds.size.height > 0)) co_return emptyCapture();

    platform::SnapshotConfiguration configuration;
    const boost::json::value* rect = params->if_contains("rect");
    // A rect that is absent or not an object is passed over without an error, leaving the
    // configuration's default in place.
    if (rect != nullptr && rect->is_object()) configuration.rect = rectFromParameters(&rect->get_object());

    bool stayAwake = false;
    if (const boost::json::value* opts = params->if_contains("opts"); opts != nullptr && opts->is_object()) {
      stayAwake = windowparams::boolean(&opts->get_object(), "stayAwake").value_or(false);
    }
    // Declared outside the if so that it lives until the coroutine ends, covering the wait and the
    // encoding. Its destructor also runs when one of the throws below leaves early.
    std::optional<CaptureActivity> activity;
    if (stayAwake) activity.emplace();

    auto snapshot = takeSnapshot(target.webView, configuration);
    const std::optional<platform::Image> image = co_await std::move(snapshot);
    // Reached both when the engine answers with no picture and when it drops its handler; an error
    // reported by the engine is thrown at the co_await instead.
    if (!image) throw NativeMethodError::executionFailed("Failed to capture snapshot");
    const auto png = pngData(*image);
    if (!png) throw NativeMethodError::executionFailed("Failed to encode snapshot");
    std::string data = pngDataURL(*png);
    // Taken from the picture and not from the view's bounds, so a capture limited to a rectangle
    // reports the size of what was captured.
    const platform::CGSize size = image->size();
    co_return boost::json::object{
        {"data", std::move(data)},
        {"size", boost::json::object{{"width", ScreenCoordinateSpace::truncatedInteger(size.width)},
                                     {"height", ScreenCoordinateSpace::truncatedInteger(size.height)}}}};
  }
};

}  // namespace

void registerWebContentsCaptureMethods(NativeMethodRegistry& registry) {
  registry.registerMethod(std::make_shared<WebContentsCapturePageMethod>("webContents.capturePage"));
}

}  // namespace tovel
