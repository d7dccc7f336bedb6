/*
 * Runs HTTP and HTTPS GET requests with libcurl on the blocking pool and delivers them to
 * coroutines. The public calls check the request, make a Transfer and pass its work to track,
 * which lists the transfer with the session while it runs so that invalidation can reach it.
 * Cancelling only changes an atomic state, which curl's progress callback polls to abort the
 * request. The other callbacks fill a Sink, either a file or memory, and its flags together with
 * curl's result decide which error is thrown.
 */
#include "Platform/Http/URLSession.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <new>
#include <system_error>
#include <utility>

#include "Platform/Concurrency/Task.hpp"
#include "Platform/Foundation/FileManager.hpp"
#include "Platform/Text/Ascii.hpp"

namespace platform {

namespace {

// The URL recorded is the one the caller asked for, even if the failure came from a redirect
// target.
Error urlError(URLErrorCode code, const URL& url, std::string description) {
  UserInfo info;
  info.set(std::string(NSLocalizedDescriptionKey), std::move(description));
  info.set(std::string(NSURLErrorFailingURLStringErrorKey), url.absoluteString());
  return Error(std::string(NSURLErrorDomain), static_cast<std::int64_t>(code), std::move(info));
}

URLErrorCode codeFor(CURLcode result) {
  switch (result) {
    case CURLE_ABORTED_BY_CALLBACK:
      return URLErrorCode::cancelled;
    case CURLE_URL_MALFORMAT:
      return URLErrorCode::badURL;
    case CURLE_OPERATION_TIMEDOUT:
      return URLErrorCode::timedOut;
    case CURLE_UNSUPPORTED_PROTOCOL:
      return URLErrorCode::unsupportedURL;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return URLErrorCode::cannotFindHost;
    case CURLE_COULDNT_CONNECT:
      return URLErrorCode::cannotConnectToHost;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
      return URLErrorCode::networkConnectionLost;
    case CURLE_TOO_MANY_REDIRECTS:
      return URLErrorCode::httpTooManyRedirects;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
      return URLErrorCode::badServerResponse;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
      return URLErrorCode::secureConnectionFailed;
    // curl reports this when a callback takes fewer bytes than it was given. A memory sink can end
    // here too, so transfer looks at the sink's flags before it relies on this mapping.
    case CURLE_WRITE_ERROR:
      return URLErrorCode::cannotWriteToFile;
    default:
      return URLErrorCode::unknown;
  }
}

void initializeCurlOnce() {
  static std::once_flag once;
  // Transfers that start at the same time wait here until the one initialization is done.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

/// Milliseconds for curl: at least 1 (0 would mean no limit).
long millisecondsOf(double seconds) {
  // Rounds up, so 0.0004 seconds becomes 1 ms and not 0; 1.5 seconds gives 1500.
  const double ms = std::ceil(seconds * 1000.0);
  // The negated comparison also catches NaN, which compares false with everything; zero and
  // negative times end here as well.
  if (!(ms >= 1.0)) return 1;
  // Capped before the cast, because converting a double beyond the range of long is undefined.
  if (ms > 1e12) return static_cast<long>(1e12);
  return static_cast<long>(ms);
}

}  // namespace

std::optional<std::string> URLResponse::valueForHTTPHeaderField(std::string_view name) const {
  for (const HTTPHeaderField& field : headers) {
    if (asciiLowercased(field.name) == asciiLowercased(name)) return field.value;
  }
  return std::nullopt;
}

bool isURLError(const Error& error, URLErrorCode code) {
  return error.domain() == NSURLErrorDomain && error.code() == static_cast<std::int64_t>(code);
}

// The state of one request, shared between the pool thread that runs it and the threads that may
// cancel it. The session's list, the running coroutine and the cancellation handler each hold a
// shared pointer, so it lives until the last of them is done.
struct URLSession::Transfer {
  enum : int { running = 0, cancelledBySession = 1, cancelledByTask = 2 };
  std::atomic<int> state{running};

  void cancel(int reason) {
    int expected = running;
    // Succeeds only from running, so the first reason stays. If the session cancels and the task
    // follows, the state remains cancelledBySession, and track reports the URL error instead of
    // CancellationError.
    state.compare_exchange_strong(expected, reason, std::memory_order_acq_rel);
  }
  bool isCancelled() const { return state.load(std::memory_order_acquire) != running; }

  /// Where the body goes: a file (`fd`) or, without one, `memory`; the
  /// header lines of the latest response go to `headers`.
  struct Sink {
    // A negative value selects memory; write decides by this alone.
    int fd = -1;
    std::vector<std::uint8_t> memory;
    bool failed = false;
    std::vector<HTTPHeaderField> headers;
    /// The most bytes `memory` may take, and whether the body went past it.
    std::optional<std::uint64_t> limit;
    bool exceeded = false;
  };

  // curl passes one header line per call, without a terminating NUL. A return value other than the
  // full size aborts the transfer.
  static std::size_t header(char* data, std::size_t size, std::size_t count, void* context) {
    auto* sink = static_cast<Sink*>(context);
    const std::size_t total = size * count;
    std::string_view line(data, total);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    // Each response of a redirect chain (and an interim 1xx) begins with
    // its status line: only the last one's headers are kept.
    if (line.starts_with("HTTP/")) {
      sink->headers.clear();
      return total;
    }
    const std::size_t colon = line.find(':');
    // Lines without a name, such as the blank one that ends the headers, are skipped but still
    // counted as taken.
    if (colon == std::string_view::npos || colon == 0) return total;
    auto trim = [](std::string_view text) {
      while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
      while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
      return text;
    };
    // An exception must not pass through curl's C code, so lack of memory becomes a short count
    // that stops the transfer.
    try {
      sink->headers.push_back(HTTPHeaderField{std::string(trim(line.substr(0, colon))),
                                              std::string(trim(line.substr(colon + 1)))});
    } catch (const std::bad_alloc&) {
      return 0;
    }
    return total;
  }

  static std::size_t write(char* data, std::size_t size, std::size_t count, void* context) {
    auto* sink = static_cast<Sink*>(context);
    const std::size_t total = size * count;
    if (sink->fd < 0) {
      // Subtracting instead of adding avoids overflow, and the first test keeps the subtraction
      // from going below zero. With a limit of 10 and 8 bytes held, 2 more fit (8 > 8 is false),
      // while 3 more are refused (8 > 7).
      if (sink->limit && (total > *sink->limit || sink->memory.size() > *sink->limit - total)) {
        sink->exceeded = true;
        return 0;
      }
      try {
        sink->memory.insert(sink->memory.end(), data, data + total);
      } catch (const std::bad_alloc&) {
        sink->failed = true;
        return 0;
      }
      return total;
    }
    std::size_t done = 0;
    // One write call may take only part of the buffer, so the loop goes on from done; a call
    // interrupted by a signal is repeated.
    while (done < total) {
      const ssize_t n = ::write(sink->fd, data + done, total - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        sink->failed = true;
        return 0;
      }
      done += static_cast<std::size_t>(n);
    }
    return total;
  }

  // A nonzero answer makes curl stop with CURLE_ABORTED_BY_CALLBACK, which codeFor turns into
  // cancelled. curl also calls this while no data flows, so a stalled transfer can be cancelled.
  static int progress(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Transfer*>(context)->isCancelled() ? 1 : 0;
  }

  /// The blocking GET of `url` into `sink`; `requestTimeout` bounds the
  /// connection and every wait for data, `resourceTimeout` the whole
  /// transfer. Throws the URL error of a transfer that does not complete
  /// (the caller discards what the sink holds).
  URLResponse transfer(const URL& url, double requestTimeout, double resourceTimeout, Sink& sink,
                       const std::vector<HTTPHeaderField>& headers = {}, bool followsRedirects = true) {
    if (isCancelled()) throw urlError(URLErrorCode::cancelled, url, "The download was cancelled.");
    initializeCurlOnce();
    curl_slist* headerList = nullptr;
    for (const HTTPHeaderField& field : headers) {
      const std::string line = field.name + ": " + field.value;
      // curl copies the text, so the line may go out of scope. A null result leaves the old list
      // as it was, which is why headerList is replaced only after the check.
      curl_slist* grown = curl_slist_append(headerList, line.c_str());
      if (grown == nullptr) {
        curl_slist_free_all(headerList);
        throw urlError(URLErrorCode::unknown, url, "Could not start the download.");
      }
      headerList = grown;
    }
    CURL* handle = curl_easy_init();
    if (handle == nullptr) {
      curl_slist_free_all(headerList);
      throw urlError(URLErrorCode::unknown, url, "Could not start the download.");
    }
    // curl writes its message here during the transfer, so the buffer must outlive the handle.
    char detail[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(handle, CURLOPT_URL, url.absoluteString().c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, followsRedirects ? 1L : 0L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 16L);
    // Unlike string options, the list is not copied: it must stay allocated until the handle is
    // finished with.
    if (headerList != nullptr) curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headerList);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &Transfer::header);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &sink);
    // Keeps curl from using signals for its timeouts, which does not work well with several
    // threads.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, detail);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &Transfer::write);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &sink);
    // The progress callback is called only when this option is 0, and cancelling depends on it.
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &Transfer::progress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, millisecondsOf(requestTimeout));
    // These two options end a stalled transfer as timed out: less than 1 byte per second for the
    // given number of seconds. The time is in whole seconds, so 2.3 becomes 3, and it is at least
    // 1 because 0 would switch the check off.
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, std::max(1L, static_cast<long>(std::ceil(requestTimeout))));
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, millisecondsOf(resourceTimeout));

    const CURLcode result = curl_easy_perform(handle);
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    char* effective = nullptr;
    curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &effective);
    // The effective URL's text belongs to the handle, so it is turned into a URL before the
    // cleanup.
    std::optional<URL> finalURL = effective != nullptr ? URL::fromString(effective) : std::nullopt;
    curl_easy_cleanup(handle);
    curl_slist_free_all(headerList);

    // Tested first, because curl itself reports a body past the limit only as a write error.
    if (result != CURLE_OK && sink.exceeded) {
      throw urlError(URLErrorCode::dataLengthExceedsMaximum, url, "The resource is larger than the most it may be.");
    }
    if (result != CURLE_OK) {
      // The buffer stays empty when curl has no details; its general text for the code is used
      // then.
      std::string text = detail[0] != '\0' ? std::string(detail) : std::string(curl_easy_strerror(result));
      if (result == CURLE_ABORTED_BY_CALLBACK) text = "The download was cancelled.";
      // Running out of memory in a memory sink would otherwise be reported as a failure to write a
      // file.
      throw urlError(sink.failed && sink.fd < 0 ? URLErrorCode::unknown : codeFor(result), url, std::move(text));
    }
    return URLResponse{finalURL.value_or(url), static_cast<int>(status), std::move(sink.headers)};
  }

  /// The blocking transfer into a new temporary file; the file is removed
  /// unless the transfer completes.
  URLDownload perform(const URL& url, const URLSessionConfiguration& configuration) {
    // Tested before the file is created, so a transfer cancelled while it waited for the pool
    // leaves nothing behind.
    if (isCancelled()) throw urlError(URLErrorCode::cancelled, url, "The download was cancelled.");
    std::string pattern =
        (FileManager::userDirectory(SearchPathDirectory::temporary) / "tovel-download-XXXXXX").string();
    Sink sink;
    // Replaces the X characters in the pattern itself, so the path is read from it afterwards.
    // O_CLOEXEC keeps programs started meanwhile from inheriting the descriptor.
    sink.fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (sink.fd < 0) {
      throw urlError(URLErrorCode::cannotCreateFile, url,
                     "Could not create the download file: " + std::system_category().message(errno));
    }
    const std::filesystem::path location = pattern;
    // Works with the descriptor open or already closed. The error code overload keeps a failed
    // removal from throwing in place of the original error.
    auto discard = [&] {
      if (sink.fd >= 0) ::close(sink.fd);
      sink.fd = -1;
      std::error_code ignored;
      std::filesystem::remove(location, ignored);
    };
    std::optional<URLResponse> response;
    try {
      response = transfer(url, configuration.timeoutIntervalForRequest, configuration.timeoutIntervalForResource, sink);
    } catch (...) {
      discard();
      throw;
    }
    // Closing can report a write error that was delayed until then, so the download counts as
    // complete only if it succeeds.
    const bool closed = ::close(sink.fd) == 0;
    // Keeps discard from closing the number again, which another thread may have been given since.
    sink.fd = -1;
    if (!closed || sink.failed) {
      discard();
      throw urlError(URLErrorCode::cannotWriteToFile, url, "Could not write the download file.");
    }
    return URLDownload{location, std::move(*response)};
  }

  /// The blocking transfer into memory.
  URLData performData(const URLDataRequest& request, const URLSessionConfiguration& configuration) {
    // The descriptor stays at -1, so the body goes to memory.
    Sink sink;
    sink.limit = request.maximumBytes;
    URLResponse response = transfer(request.url, request.timeoutInterval, configuration.timeoutIntervalForResource,
                                    sink, request.headers, request.followsRedirects);
    return URLData{std::move(sink.memory), std::move(response)};
  }

  // The arguments are taken by value so that they live in the coroutine's frame; references could
  // dangle once the work continues on a pool thread.
  static Async<URLData> dataOnBlockingPool(std::shared_ptr<Transfer> transfer, URLDataRequest request,
                                           URLSessionConfiguration configuration) {
    co_await hopTo(blockingExecutor());
    co_return transfer->performData(request, configuration);
  }

  static Async<URLDownload> onBlockingPool(std::shared_ptr<Transfer> transfer, URL url,
                                           URLSessionConfiguration configuration) {
    co_await hopTo(blockingExecutor());
    co_return transfer->perform(url, configuration);
  }
};

std::shared_ptr<URLSession> URLSession::make(URLSessionConfiguration configuration) {
  return std::make_shared<URLSession>(configuration);
}

namespace {

void requireHTTP(const URL& url) {
  // Letter case is ignored, so "HTTPS" passes as well.
  const std::string scheme = asciiLowercased(url.scheme());
  if (scheme != "http" && scheme != "https") {
    throw urlError(URLErrorCode::unsupportedURL, url, "Only HTTP and HTTPS URLs can be downloaded.");
  }
}

/// A header line that cannot add or end lines of the request.
void requireSafeHeaders(const URLDataRequest& request) {
  for (const HTTPHeaderField& field : request.headers) {
    const bool nameIsToken = !field.name.empty() && std::none_of(field.name.begin(), field.name.end(), [](char c) {
      // As a signed char, a byte above 0x7f would be negative and count as a control character.
      const auto byte = static_cast<unsigned char>(c);
      return byte <= 0x20 || byte == 0x7f || c == ':';
    });
    // The explicit length makes NUL part of the set. A value such as "a", CR, LF, "B: 1" would add
    // a header line B, and a NUL would cut the line short when curl copies it.
    const bool valueIsSafe = field.value.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
    if (!nameIsToken || !valueIsSafe) {
      throw urlError(URLErrorCode::badURL, request.url,
                     "The request header \"" + field.name + "\" cannot be sent: it would break the request's lines.");
    }
  }
}

}  // namespace

// Lists the transfer, waits for the work and takes the transfer off the list again whether it
// succeeded or failed. The mutex is held only around the list changes, not while waiting.
template <class T>
Async<T> URLSession::track(std::shared_ptr<Transfer> transfer, Async<T> work, URL url) {
  {
    std::lock_guard lock(mutex_);
    // Testing the flag and adding the transfer under one lock leaves no gap: an invalidation
    // either finds the transfer in the list or is seen here.
    if (invalidated_) throw urlError(URLErrorCode::cancelled, url, "The session was invalidated.");
    transfers_.push_back(transfer);
  }
  std::optional<T> result;
  std::exception_ptr failure;
  try {
    // The handler only marks the transfer; the wait goes on until the work itself ends.
    auto call = withTaskCancellationHandler(std::move(work), [transfer] { transfer->cancel(Transfer::cancelledByTask); });
    result = co_await call;
  } catch (...) {
    // Kept for later, so that the removal below also runs after a failure.
    failure = std::current_exception();
  }
  {
    std::lock_guard lock(mutex_);
    std::erase(transfers_, transfer);
  }
  if (failure) {
    // The task's own cancellation replaces the URL error, while one by the session is passed on as
    // it is. A transfer that completed before it noticed the cancellation still returns its
    // result.
    if (transfer->state.load() == Transfer::cancelledByTask) throw CancellationError();
    std::rethrow_exception(failure);
  }
  co_return std::move(*result);
}

Async<URLDownload> URLSession::download(URL url) {
  requireHTTP(url);
  auto transfer = std::make_shared<Transfer>();
  // Built as a named value before the co_await, as Async.hpp asks.
  auto tracked = track(transfer, Transfer::onBlockingPool(transfer, url, configuration_), url);
  co_return co_await std::move(tracked);
}

Async<URLData> URLSession::data(URLDataRequest request) {
  requireHTTP(request.url);
  requireSafeHeaders(request);
  auto transfer = std::make_shared<Transfer>();
  // Copied first because the next statement moves the request, and the order in which arguments
  // are evaluated is not fixed.
  const URL url = request.url;
  auto tracked = track(transfer, Transfer::dataOnBlockingPool(transfer, std::move(request), configuration_), url);
  co_return co_await std::move(tracked);
}

void URLSession::invalidateAndCancel() {
  std::lock_guard lock(mutex_);
  invalidated_ = true;
  // Marks the transfers without waiting for them; each one leaves the list in track when its work
  // has ended.
  for (const auto& transfer : transfers_) transfer->cancel(Transfer::cancelledBySession);
}

bool URLSession::isInvalidated() const {
  std::lock_guard lock(mutex_);
  return invalidated_;
}

}  // namespace platform
