#pragma once
// The messages by which the backend answers requests of the app's own URL
// schemes: the request the runtime sends for each hop of a page request,
// the backend's answer, and the event that tells the backend a page
// abandoned its request. Members whose optional value is unset are left out
// of the JSON object; in an answer a null member counts as unset.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Coding/Codable.hpp"
#include "Platform/Values/URL.hpp"

namespace tovel {

/// The backend request that asks for the answer to one hop.
inline constexpr std::string_view protocolHandleRequestMethod = "tovel:protocol:handleRequest";
/// The event sent when the web view stops a page request still in progress.
inline constexpr std::string_view protocolRequestAbortedEvent = "notify:protocol:request-aborted";

struct ProtocolHandleRequest {
  /// The page request's token, the same for every hop.
  std::string requestId;
  std::string scheme;
  std::string url;
  std::string method;
  std::map<std::string, std::string> headers;
  /// Base64 text of the request body, with `bodyEncoding` "base64".
  std::optional<std::string> body;
  std::optional<std::string> bodyEncoding;
  std::optional<std::string> windowId;
  std::optional<std::string> partition;
  std::optional<std::string> sessionPath;
  std::optional<bool> cache;

  void encode(platform::Encoder& encoder) const;
};

struct ProtocolHandleResponse {
  /// Unset means 200; 300 to 399 with a "Location" header is a redirect.
  std::optional<std::int64_t> statusCode;
  /// Accepted and not used.
  std::optional<std::string> statusText;
  std::optional<std::map<std::string, std::string>> headers;
  std::optional<std::string> body;
  /// "base64" (exactly): `body` is strict base64; anything else: UTF-8 text.
  std::optional<std::string> bodyEncoding;
  /// A local file whose bytes are the body, inside `filePathRoot` when set.
  std::optional<std::string> filePath;
  std::optional<std::string> filePathRoot;
  /// The request fails with this failure name.
  std::optional<std::string> error;

  static ProtocolHandleResponse decode(platform::Decoder& decoder);
};

struct ProtocolRequestAbortNotification {
  std::string requestId;

  void encode(platform::Encoder& encoder) const;
};

/// A redirect's `location` (absolute or relative) made absolute against the
/// URL that answered with it; none when it is no URL with a scheme.
std::optional<platform::URL> resolvedRedirectLocation(const platform::URL& base, const std::string& location);

}  // namespace tovel
