#pragma once
// Downloads over HTTP and HTTPS, into a file or into memory.
//
//   auto session = platform::URLSession::make(platform::URLSessionConfiguration::ephemeral()
//                                                 .withTimeoutIntervalForRequest(30)
//                                                 .withTimeoutIntervalForResource(120));
//   platform::URLDownload result = co_await session->download(url);
//   session->invalidateAndCancel();
//   if (result.response.statusCode != 200) ...
//   // result.location is a new file in the temporary folder; the caller
//   // moves or removes it.
//
//   platform::URLDataRequest request{url, 10};  // never built inside the co_await (see Async.hpp)
//   request.headers = {{"Cookie", "a=1"}};
//   request.followsRedirects = false;          // a 3xx comes back as the answer
//   platform::URLData answer = co_await session->data(request);
//   answer.response.valueForHTTPHeaderField("Location");
//
// The session keeps nothing between transfers (no cookies, no cache, no
// credentials): cookies a server sets are dropped, and a request carries
// only the headers it names. Redirects are followed, to HTTP and HTTPS only,
// unless the request asks for none. A response with any status is delivered
// with its body and headers; only a transfer that does not complete throws. The transfer runs on the blocking pool; cancelling the
// calling task or invalidating the session aborts it.
//
// Failures are thrown as `platform::Error` records of `NSURLErrorDomain`
// whose code is one of `URLErrorCode` and whose user info carries the failing
// URL's text; cancelling the calling task throws `CancellationError`.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Concurrency/Async.hpp"
#include "Platform/Values/Error.hpp"
#include "Platform/Values/URL.hpp"

namespace platform {

inline constexpr std::string_view NSURLErrorDomain = "NSURLErrorDomain";

/// The codes of `NSURLErrorDomain` this stand-in reports.
enum class URLErrorCode : std::int64_t {
  unknown = -1,
  cancelled = -999,
  badURL = -1000,
  timedOut = -1001,
  unsupportedURL = -1002,
  cannotFindHost = -1003,
  cannotConnectToHost = -1004,
  networkConnectionLost = -1005,
  httpTooManyRedirects = -1007,
  dataLengthExceedsMaximum = -1103,
  badServerResponse = -1011,
  secureConnectionFailed = -1200,
  cannotCreateFile = -3000,
  cannotWriteToFile = -3003,
};

/// Whether `error` is a URL error with `code`.
bool isURLError(const Error& error, URLErrorCode code);

class URLSessionConfiguration {
 public:
  /// Nothing is kept between transfers.
  static URLSessionConfiguration ephemeral() { return URLSessionConfiguration(); }

  /// Longest wait, in seconds, for the connection and between two pieces of
  /// data (whole seconds at least 1 for the wait between pieces).
  double timeoutIntervalForRequest = 60;
  /// Longest time, in seconds, the whole transfer may take.
  double timeoutIntervalForResource = 7 * 24 * 3600;

  URLSessionConfiguration withTimeoutIntervalForRequest(double seconds) && {
    timeoutIntervalForRequest = seconds;
    return std::move(*this);
  }
  URLSessionConfiguration withTimeoutIntervalForResource(double seconds) && {
    timeoutIntervalForResource = seconds;
    return std::move(*this);
  }
};

/// One header line: its name as the server or caller wrote it, and its value.
struct HTTPHeaderField {
  std::string name;
  std::string value;
  friend bool operator==(const HTTPHeaderField&, const HTTPHeaderField&) = default;
};

/// The server's answer.
struct URLResponse {
  /// The URL the body came from, after redirects.
  URL url;
  /// The HTTP status of the final response.
  int statusCode;
  /// The final response's header lines, in the order received (values
  /// without surrounding white space).
  std::vector<HTTPHeaderField> headers = {};

  /// The value of the first header named `name`, in any letter case.
  std::optional<std::string> valueForHTTPHeaderField(std::string_view name) const;
};

/// A GET request whose body is read into memory: the URL and its own
/// longest wait, in seconds, for the connection and between two pieces of
/// data (in place of the session's `timeoutIntervalForRequest`). Nothing is
/// taken from a cache: the session keeps none.
struct URLDataRequest {
  URL url;
  double timeoutInterval = 60;
  /// Sent as given, after the transfer's own; a name that is empty or holds
  /// white space, ":" or a control character, or a value with CR, LF or NUL,
  /// fails the request (`badURL`) before anything is sent.
  std::vector<HTTPHeaderField> headers = {};
  /// False: a redirect is not followed; the 3xx response is the answer.
  bool followsRedirects = true;
  /// The most bytes the body may have; a longer one aborts the transfer as
  /// soon as it is seen (`dataLengthExceedsMaximum`). None: no limit.
  std::optional<std::uint64_t> maximumBytes = std::nullopt;
};

struct URLData {
  /// The body as received.
  std::vector<std::uint8_t> data;
  URLResponse response;
};

struct URLDownload {
  /// The body, in a new file of the temporary folder (mode 0600).
  std::filesystem::path location;
  URLResponse response;
};

class URLSession : public std::enable_shared_from_this<URLSession> {
 public:
  static std::shared_ptr<URLSession> make(URLSessionConfiguration configuration);

  explicit URLSession(URLSessionConfiguration configuration) : configuration_(configuration) {}

  const URLSessionConfiguration& configuration() const noexcept { return configuration_; }

  /// Fetches `url` (http or https) into a new temporary file.
  Async<URLDownload> download(URL url);
  /// Fetches `request.url` (http or https) into memory.
  Async<URLData> data(URLDataRequest request);

  /// Aborts the transfers in flight (they throw `cancelled`); later
  /// downloads fail at once with `cancelled`.
  void invalidateAndCancel();
  bool isInvalidated() const;

 private:
  struct Transfer;
  /// Runs `work` as the transfer `transfer` of this session: aborted when
  /// the session is invalidated or the calling task cancelled.
  template <class T>
  Async<T> track(std::shared_ptr<Transfer> transfer, Async<T> work, URL url);

  URLSessionConfiguration configuration_;
  mutable std::mutex mutex_;
  bool invalidated_ = false;
  std::vector<std::shared_ptr<Transfer>> transfers_;
};

}  // namespace platform
