#pragma once
// What a web view loads and what it gets back: a request (URL, method,
// headers, body as bytes or as a stream, cache policy, time limit) and a
// response (URL, MIME type, length, text encoding; status and headers when it
// came over HTTP). Header names are found ignoring letter case.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Values/Data.hpp"
#include "Platform/Values/URL.hpp"

namespace platform {

/// Orders header names ignoring ASCII letter case.
struct HeaderNameLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const;
};

/// Header fields by name; each name once, whatever its letter case.
using HTTPHeaderFields = std::map<std::string, std::string, HeaderNameLess>;

/// Where a load may take its answer from.
enum class URLRequestCachePolicy : std::uint8_t {
  useProtocolCachePolicy = 0,
  reloadIgnoringLocalCacheData = 1,
  reloadIgnoringLocalAndRemoteCacheData = 4,
  returnCacheDataElseLoad = 2,
  returnCacheDataDontLoad = 3,
  reloadRevalidatingCacheData = 5,
};

/// A request body read in pieces: each call gives the next piece, an empty
/// result the end.
class InputStream {
 public:
  virtual ~InputStream() = default;
  virtual std::optional<Data> read() = 0;
};

struct URLRequest {
  std::optional<URL> url;
  /// "GET" unless set.
  std::string httpMethod = "GET";
  HTTPHeaderFields allHTTPHeaderFields;
  /// The body, as bytes or as a stream (at most one of the two).
  std::optional<Data> httpBody;
  std::shared_ptr<InputStream> httpBodyStream;
  URLRequestCachePolicy cachePolicy = URLRequestCachePolicy::useProtocolCachePolicy;
  /// Seconds.
  double timeoutInterval = 60;
  /// The URL of the page the request is made for (set by the engine).
  std::optional<URL> mainDocumentURL;

  URLRequest() = default;
  explicit URLRequest(URL target, URLRequestCachePolicy policy = URLRequestCachePolicy::useProtocolCachePolicy,
                      double timeout = 60)
      : url(std::move(target)), cachePolicy(policy), timeoutInterval(timeout) {}

  std::optional<std::string> valueForHTTPHeaderField(std::string_view name) const;
  /// Sets (or with no value removes) the header `name`.
  void setValue(std::optional<std::string> value, std::string_view name);
};

struct URLLoadResponse {
  URL url{URL::fileURLWithPath("/")};
  std::optional<std::string> mimeType;
  /// -1 when unknown.
  std::int64_t expectedContentLength = -1;
  std::optional<std::string> textEncodingName;
  /// Set for a response that came over HTTP.
  std::optional<int> statusCode;
  HTTPHeaderFields allHeaderFields;

  /// A response that did not come over HTTP.
  static URLLoadResponse make(URL url, std::optional<std::string> mimeType, std::int64_t expectedContentLength = -1,
                          std::optional<std::string> textEncodingName = std::nullopt);
  /// An HTTP response; its MIME type and encoding come from "Content-Type",
  /// its length from "Content-Length".
  static URLLoadResponse http(URL url, int statusCode, HTTPHeaderFields headers);

  bool isHTTP() const { return statusCode.has_value(); }
  std::optional<std::string> valueForHTTPHeaderField(std::string_view name) const;
};

}  // namespace platform
