#pragma once
// The pieces of a page's browser-interface requests that depend on nothing
// but their input: the window-open record's features text and POST body,
// the names of capture types and the test switches of JavaScript dialogs. The web view controller's UI-delegate
// answers build on them (WebViewController.hpp).
//
//   WindowOpenRequestParams request = windowOpenRequest("w1", action, features);

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Permissions/PermissionProvider.hpp"
#include "Platform/Values/Data.hpp"
#include "Platform/WebKit/Navigation.hpp"
#include "Platform/WebKit/SecurityOrigin.hpp"
#include "Platform/WebKit/UIDelegate.hpp"
#include "Platform/WebKit/URLRequest.hpp"
#include "TovelRuntimeCore/WebView/WebContentsRecords.hpp"

namespace tovel {

// Window-open requests.

/// "x", "y", "width", "height", "resizable", "menubar", "status", "toolbar",
/// in this order, each the page set written as name=number (booleans 1 or
/// 0, whole numbers without a decimal point), joined with ","; "" for none.
std::string windowFeaturesDescription(const platform::WindowFeatures& features);

/// The "boundary" parameter of a Content-Type value, trimmed of white space
/// and then of double quotes; none without one (or with an empty one).
std::optional<std::string> multipartBoundary(std::string_view contentType);

/// Everything `stream` gives until its end; none for no stream, a read
/// error or no bytes at all.
std::optional<platform::Data> readRequestBodyStream(const std::shared_ptr<platform::InputStream>& stream);

/// The body of a form POST that opens a window (URL-encoded or multipart,
/// with bytes, as data or as a stream): one "rawData" part in base64, the
/// lower-cased media type and the boundary. None for anything else.
std::optional<WindowOpenPostBodyParams> windowOpenPostBody(const platform::URLRequest& request);

/// The record the backend gets for a window.open of `action`: its URL
/// ("about:blank" without one), the features, "new-window", the referrer
/// (the request's "Referer", else the source frame's URL, else "") and the
/// form body, if any.
WindowOpenRequestParams windowOpenRequest(const std::string& windowId, const platform::NavigationAction& action,
                                          const platform::WindowFeatures& features);

// Camera and microphone.

/// "camera", "microphone", "cameraAndMicrophone", else "unknown".
std::string_view mediaCaptureTypeName(platform::MediaCaptureType type);
/// The `mediaType` of the permission check: "video", "audio", else "unknown".
std::string_view mediaCaptureCheckType(platform::MediaCaptureType type);
/// The `mediaTypes` of the permission request: ["video"], ["audio"],
/// ["video", "audio"], else [].
std::vector<std::string> mediaCaptureRequestTypes(platform::MediaCaptureType type);
/// The capabilities an app declares for the type, in checking order
/// ("camera", "microphone"); none for an unknown type.
std::vector<std::string> mediaCaptureCapabilities(platform::MediaCaptureType type);
/// The devices whose system authorization the type needs (video, audio).
std::vector<platform::CaptureMediaType> mediaCaptureDevices(platform::MediaCaptureType type);

// Test switches of JavaScript dialogs, read from the environment at each
// call; on only with the value "1".

/// "TOVEL_AUTOTEST_AUTO_ACCEPT_DIALOGS": dialogs are accepted unseen.
bool isAutotestAutoAcceptDialogsEnabled();
/// "TOVEL_AUTOTEST_AUTO_CHECK_SAFE_DIALOGS": with the previous switch, a
/// shown suppression checkbox counts as ticked.
bool isAutotestAutoCheckSafeDialogsEnabled();
/// "TOVEL_AUTOTEST_PARITY_SCENARIO" is present (any value): the dialog and
/// open-panel test operations are allowed.
bool isAutotestParityScenario();

}  // namespace tovel
