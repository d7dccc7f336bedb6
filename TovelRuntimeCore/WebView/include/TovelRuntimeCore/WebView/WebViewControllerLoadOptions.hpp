#pragma once
// What a programmatic load may carry besides its URL (a referrer and its
// policy, a user agent, extra headers, an upload body of raw bytes and file
// ranges, a base URL for `data:` URLs), and the plain functions that turn
// those options into a request or a data load. Nothing here touches a web
// view; ill-typed or unreadable values count as absent and nothing fails.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/object.hpp>

#include "Platform/Values/Data.hpp"
#include "Platform/Values/URL.hpp"
#include "Platform/WebKit/URLRequest.hpp"

namespace tovel {

struct WebViewLoadURLOptions {
  std::optional<std::string> httpReferrer;
  /// A referrer policy name of the Referrer Policy standard, or "default".
  std::optional<std::string> referrerPolicy;
  std::optional<std::string> userAgent;
  /// Header lines, name and value separated by a colon.
  std::optional<std::string> extraHeaders;
  /// The upload body's elements ("rawData" or "file" parts).
  std::vector<boost::json::object> postData;
  std::optional<std::string> baseURLForDataURL;

  /// From a native method's "options" parameter: each string member when it
  /// is a string, "postData" when it is an array of objects (else empty).
  static WebViewLoadURLOptions fromParameters(const boost::json::object* parameters);
};

struct ParsedDataURL {
  std::string mimeType;
  std::string textEncodingName;
  platform::Data data;

  friend bool operator==(const ParsedDataURL&, const ParsedDataURL&) = default;
};

/// The media type (default "text/plain"), the charset (default "US-ASCII")
/// and the payload of a `data:` URL's text; none when it is no data URL or
/// its Base64 payload does not decode.
std::optional<ParsedDataURL> parseDataURL(std::string_view urlText);

/// Both URLs have a scheme and a host, and schemes, hosts (ignoring case)
/// and effective ports (80 for "http", 443 for "https") are equal.
bool isSameOrigin(const platform::URL& a, const platform::URL& b);
/// From an "https" URL to an "http" one, ignoring case.
bool isHTTPSDowngrade(const platform::URL& from, const platform::URL& to);
/// Scheme "://" host, the explicit port and "/"; none without scheme or host.
std::optional<std::string> originString(const platform::URL& url);

/// The "Referer" value for a load of `target` from `referrer` under
/// `policy` (absent: "default"); none when no header is to be sent.
std::optional<std::string> referrerHeaderValue(const std::optional<std::string>& referrer,
                                               const std::optional<std::string>& policy,
                                               const platform::URL& target);

/// Sets each "Name: value" line of `headers` on `request`; later lines of
/// one name win; lines without a colon or with an empty name are skipped.
void applyExtraHeaders(const std::optional<std::string>& headers, platform::URLRequest& request);

/// The upload body: the "rawData" parts' Base64 bytes and the "file" parts'
/// ranges, in order; none when no byte was collected.
std::optional<platform::Data> uploadBody(const std::vector<boost::json::object>& postData);
/// The range of a "file" part ("filePath", "offset", "length"); only that
/// range is read. None when the file cannot be read; empty bytes when the
/// offset is at or past its end.
std::optional<platform::Data> uploadFileData(const boost::json::object& element);
/// An integer as is, a finite floating-point number within range truncated
/// toward zero; none for anything else.
std::optional<std::int64_t> integerValue(const boost::json::value* value);

}  // namespace tovel
