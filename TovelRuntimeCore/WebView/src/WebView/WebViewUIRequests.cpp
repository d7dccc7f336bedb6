/*
 * Turns web view UI requests into the values that the rest of the runtime works with. For
 * window.open it builds one parameter set from the navigation action: URL, feature string,
 * referrer and, for form posts, the encoded body. For media capture it maps the requested type to
 * the different names and device lists in use. The last functions read test switches from the
 * environment.
 */
#include "TovelRuntimeCore/WebView/WebViewUIRequests.hpp"

#include <array>
#include <charconv>
#include <cstdlib>
#include <utility>

namespace tovel {

namespace WebViewUIRequestsDetail {

constexpr std::string_view autoAcceptDialogsVariable = "TOVEL_AUTOTEST_AUTO_ACCEPT_DIALOGS";
constexpr std::string_view autoCheckSafeDialogsVariable = "TOVEL_AUTOTEST_AUTO_CHECK_SAFE_DIALOGS";
constexpr std::string_view parityScenarioVariable = "TOVEL_AUTOTEST_PARITY_SCENARIO";

// A fixed set of ASCII characters, independent of the locale and defined for negative char values,
// unlike std::isspace.
bool isSpaceOrLineBreak(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Returns a view into the caller's text, which must outlive it; a blank text gives an empty view.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && isSpaceOrLineBreak(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpaceOrLineBreak(text.back())) text.remove_suffix(1);
  return text;
}

// Changes ASCII letters only, which is enough for header names and media types; other bytes stay
// as they are.
std::string lowercased(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return result;
}

/// Splits at `separator`, dropping empty pieces; after `maxSplits` pieces
/// (0: no limit) the rest, separators and all, is the last piece.
std::vector<std::string_view> splitDroppingEmpty(std::string_view text, char separator, std::size_t maxSplits = 0) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != separator) continue;
    // False for an empty piece, which then does not count towards maxSplits either.
    const bool appended = i > start;
    if (appended) pieces.push_back(text.substr(start, i - start));
    start = i + 1;
    // The start already lies past the separator, so the rest is added whole below. "boundary=a=b"
    // split once at "=" gives "boundary" and "a=b".
    if (appended && maxSplits != 0 && pieces.size() == maxSplits) break;
  }
  if (start < text.size()) pieces.push_back(text.substr(start));
  return pieces;
}

/// A number as a number object describes itself: whole numbers without a
/// decimal point, others in their shortest form.
std::string numberText(double value) {
  std::array<char, 64> buffer{};
  // Without a format argument this writes the shortest text that reads back as the same value:
  // 800.0 gives "800" and 0.5 gives "0.5".
  const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  if (error != std::errc()) return "0";
  return std::string(buffer.data(), end);
}

bool environmentIsOne(std::string_view name) {
  // getenv needs a terminated string, which a string view does not promise, hence the copy.
  const char* value = std::getenv(std::string(name).c_str());
  return value != nullptr && std::string_view(value) == "1";
}

}  // namespace WebViewUIRequestsDetail

// Lists only the features that the request set, in a fixed order. Width 800, height 600 and
// resizable give "width=800,height=600,resizable=1", and no set features give an empty string.
std::string windowFeaturesDescription(const platform::WindowFeatures& features) {
  using WebViewUIRequestsDetail::numberText;
  std::vector<std::string> pieces;
  auto number = [&pieces](const char* key, const std::optional<double>& value) {
    if (value) pieces.push_back(std::string(key) + "=" + numberText(*value));
  };
  auto flag = [&pieces](const char* key, const std::optional<bool>& value) {
    // Tests whether a value is present, not whether it is true, so an explicit false is written as
    // "=0".
    if (value) pieces.push_back(std::string(key) + "=" + (*value ? "1" : "0"));
  };
  number("x", features.x);
  number("y", features.y);
  number("width", features.width);
  number("height", features.height);
  flag("resizable", features.allowsResizing);
  flag("menubar", features.menuBarVisibility);
  flag("status", features.statusBarVisibility);
  flag("toolbar", features.toolbarsVisibility);
  std::string text;
  for (const std::string& piece : pieces) {
    if (!text.empty()) text += ",";
    text += piece;
  }
  return text;
}

// Finds the boundary parameter of a Content-Type value. In multipart/form-data; boundary="xyz" the
// result is xyz, without the quotes.
std::optional<std::string> multipartBoundary(std::string_view contentType) {
  using namespace WebViewUIRequestsDetail;
  const std::vector<std::string_view> parameters = splitDroppingEmpty(contentType, ';');
  // Starts at 1 because the first piece is the media type.
  for (std::size_t i = 1; i < parameters.size(); ++i) {
    // Split only once, since a boundary may itself contain "=". A parameter with no value gives
    // one piece and is skipped.
    const std::vector<std::string_view> parts = splitDroppingEmpty(parameters[i], '=', 1);
    if (parts.size() != 2 || lowercased(trimmed(parts[0])) != "boundary") continue;
    std::string_view value = trimmed(parts[1]);
    while (!value.empty() && value.front() == '"') value.remove_prefix(1);
    while (!value.empty() && value.back() == '"') value.remove_suffix(1);
    // An empty boundary separates nothing.
    if (value.empty()) return std::nullopt;
    return std::string(value);
  }
  return std::nullopt;
}

// Reads the stream to its end, so it cannot be read again afterwards. A missing stream and an
// empty body both give nothing.
std::optional<platform::Data> readRequestBodyStream(const std::shared_ptr<platform::InputStream>& stream) {
  if (!stream) return std::nullopt;
  platform::Data body;
  for (;;) {
    std::optional<platform::Data> piece = stream->read();
    // No value means that the read failed, and the pieces read so far are dropped; an empty piece
    // is the normal end of the stream.
    if (!piece) return std::nullopt;
    if (piece->empty()) break;
    body.append(piece->bytes());
  }
  if (body.empty()) return std::nullopt;
  return body;
}

// Gives the body only for a POST with one of the two form media types and a body that is not
// missing. In every other case the window opens without post data.
std::optional<WindowOpenPostBodyParams> windowOpenPostBody(const platform::URLRequest& request) {
  using namespace WebViewUIRequestsDetail;
  std::string method = request.httpMethod;
  for (char& c : method) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (method != "POST") return std::nullopt;
  const std::optional<std::string> contentType = request.valueForHTTPHeaderField("Content-Type");
  if (!contentType) return std::nullopt;
  // Splits off just the media type, so "multipart/form-data; boundary=x" is compared without its
  // parameters.
  const std::vector<std::string_view> pieces = splitDroppingEmpty(*contentType, ';', 1);
  if (pieces.empty()) return std::nullopt;
  const std::string mediaType = lowercased(trimmed(pieces.front()));
  if (mediaType != "application/x-www-form-urlencoded" && mediaType != "multipart/form-data") return std::nullopt;
  std::optional<platform::Data> body = request.httpBody;
  // The stream is used only when there is no body in memory, because reading it uses it up.
  if (!body) body = readRequestBodyStream(request.httpBodyStream);
  if (!body) return std::nullopt;

  WindowOpenPostBodyParams postBody;
  WindowOpenUploadRawDataParams part;
  // Base64 lets binary form data, such as uploaded files, travel as text.
  part.bytes = body->base64EncodedString();
  postBody.data.push_back(std::move(part));
  postBody.contentType = mediaType;
  // Taken from the full header, because mediaType has lost its parameters and is in lower case,
  // while a boundary is case-sensitive.
  postBody.boundary = multipartBoundary(*contentType);
  return postBody;
}

WindowOpenRequestParams windowOpenRequest(const std::string& windowId, const platform::NavigationAction& action,
                                          const platform::WindowFeatures& features) {
  WindowOpenRequestParams params;
  params.windowId = windowId;
  // window.open can be called without a URL, and the new window then shows a blank page.
  params.url = action.request.url ? action.request.url->absoluteString() : std::string("about:blank");
  params.frameName = "";
  params.features = windowFeaturesDescription(features);
  params.disposition = "new-window";
  // The request's own Referer header wins; the URL of the frame that started the action is the
  // fallback.
  if (auto referer = action.request.valueForHTTPHeaderField("Referer")) {
    params.referrer.url = *referer;
  } else {
    params.referrer.url = action.sourceFrame.url;
  }
  params.referrer.policy = "default";
  params.postBody = windowOpenPostBody(action.request);
  return params;
}

std::string_view mediaCaptureTypeName(platform::MediaCaptureType type) {
  switch (type) {
    case platform::MediaCaptureType::camera:
      return "camera";
    case platform::MediaCaptureType::microphone:
      return "microphone";
    case platform::MediaCaptureType::cameraAndMicrophone:
      return "cameraAndMicrophone";
  }
  return "unknown";
}

// Has one name for one device, so a request for both gives "unknown", unlike
// mediaCaptureRequestTypes, which lists the two.
std::string_view mediaCaptureCheckType(platform::MediaCaptureType type) {
  switch (type) {
    case platform::MediaCaptureType::camera:
      return "video";
    case platform::MediaCaptureType::microphone:
      return "audio";
    case platform::MediaCaptureType::cameraAndMicrophone:
      break;
  }
  return "unknown";
}

// An enum value outside the known cases gives an empty list. With no default label, compilers can
// warn when a new case is not handled.
std::vector<std::string> mediaCaptureRequestTypes(platform::MediaCaptureType type) {
  switch (type) {
    case platform::MediaCaptureType::camera:
      return {"video"};
    case platform::MediaCaptureType::microphone:
      return {"audio"};
    case platform::MediaCaptureType::cameraAndMicrophone:
      return {"video", "audio"};
  }
  return {};
}

std::vector<std::string> mediaCaptureCapabilities(platform::MediaCaptureType type) {
  switch (type) {
    case platform::MediaCaptureType::camera:
      return {"camera"};
    case platform::MediaCaptureType::microphone:
      return {"microphone"};
    case platform::MediaCaptureType::cameraAndMicrophone:
      return {"camera", "microphone"};
  }
  return {};
}

// Lists the devices behind a request, video before audio, in the same order as the name lists
// above.
std::vector<platform::CaptureMediaType> mediaCaptureDevices(platform::MediaCaptureType type) {
  switch (type) {
    case platform::MediaCaptureType::camera:
      return {platform::CaptureMediaType::video};
    case platform::MediaCaptureType::microphone:
      return {platform::CaptureMediaType::audio};
    case platform::MediaCaptureType::cameraAndMicrophone:
      return {platform::CaptureMediaType::video, platform::CaptureMediaType::audio};
  }
  return {};
}

bool isAutotestAutoAcceptDialogsEnabled() {
  return WebViewUIRequestsDetail::environmentIsOne(WebViewUIRequestsDetail::autoAcceptDialogsVariable);
}

bool isAutotestAutoCheckSafeDialogsEnabled() {
  return WebViewUIRequestsDetail::environmentIsOne(WebViewUIRequestsDetail::autoCheckSafeDialogsVariable);
}

// Any value switches this on, even "0" or an empty one, unlike the two dialog switches, which need
// exactly "1".
bool isAutotestParityScenario() {
  return std::getenv(std::string(WebViewUIRequestsDetail::parityScenarioVariable).c_str()) != nullptr;
}

}  // namespace tovel
