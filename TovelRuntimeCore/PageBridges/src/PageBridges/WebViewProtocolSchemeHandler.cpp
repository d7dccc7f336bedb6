/*
 * Answers a web view's custom-scheme requests by forwarding them to the backend over IPC. Starting
 * a request captures its URL, headers and body, then launches a task on the main actor that asks
 * the backend, follows redirects and delivers an error, an in-memory body or a file. A token ties
 * together the backend request, the running task and the web view's task. Its entry in the
 * handler's tables is the right to answer: finishing or stopping removes it, and delivery code
 * checks it before calling the web view.
 */
#include "TovelRuntimeCore/PageBridges/WebViewProtocolSchemeHandler.hpp"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstddef>
#include <utility>
#include <vector>


#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/UniformTypes/UniformType.hpp"
#include "Platform/Values/UUID.hpp"
#include "Platform/WebKit/URLSchemeTask.hpp"
#include "TovelRuntimeCore/Backend/TovelIPC.hpp"
#include "TovelRuntimeCore/PageBridges/CORSRules.hpp"
#include "TovelRuntimeCore/PageBridges/ProtocolFilePaths.hpp"
#include "TovelRuntimeCore/PageBridges/ProtocolMessages.hpp"
#include "PageBridges/SchemeHandlerSupport.hpp"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsubobject-linkage"

namespace tovel {
namespace {

constexpr std::string_view failedName = "net::ERR_FAILED";

/// One hop of a page request: the first request, or a redirect's target.
struct ProtocolRequestState {
  platform::URL url;
  std::string scheme;
  std::string method;
  platform::HTTPHeaderFields headers;
  /// Base64 text of the body.
  std::optional<std::string> body;
  // Set and cleared together with the body: "base64" when there is one, otherwise unset.
  std::optional<std::string> bodyEncoding;
  std::optional<platform::URL> mainDocumentURL;
};

// Works on ASCII letters alone and ignores the locale, so header names and methods compare the
// same on each system.
char asciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return asciiUpper(x) == asciiUpper(y); });
}

std::string uppercased(std::string text) {
  for (char& c : text) c = asciiUpper(c);
  return text;
}

void setHeaderIfAbsent(std::string_view name, std::string value, HeaderTable& headers) {
  if (!headerValue(name, headers)) headers.emplace(std::string(name), std::move(value));
}

/// Stores `value` under exactly `name`; the same name in other letter case
/// goes, so the response carries this value.
void replaceHeaderExactly(std::string_view name, std::string value, HeaderTable& headers) {
  // Entries that differ from the name in letter case alone are dropped first: storing
  // "Content-Length" removes "content-length", which would otherwise stay beside it with an older
  // value. The loop continues from the iterator erase returns, because the erased one is no longer
  // valid.
  for (auto entry = headers.begin(); entry != headers.end();) {
    if (entry->first != name && equalsIgnoringCase(entry->first, name)) {
      entry = headers.erase(entry);
    } else {
      ++entry;
    }
  }
  headers[std::string(name)] = std::move(value);
}

/// Echoes the request's origin for a trusted page, unless the table already
/// says which origin may read the answer.
void applyCORS(HeaderTable& headers, const std::optional<std::string>& origin,
               const std::optional<platform::URL>& mainDocumentURL) {
  if (headerValue("Access-Control-Allow-Origin", headers)) return;
  auto allowed = allowedCORSOrigin(origin, mainDocumentURL);
  if (!allowed) return;
  setHeader("Access-Control-Allow-Origin", std::move(*allowed), headers);
  // The answer now depends on who asked, so Vary has to mention the origin, or a cache could reuse
  // it for another one.
  addOriginToVary(headers);
}

/// An HTTP/1.1 response; none for a status the platform cannot carry.
std::optional<platform::URLLoadResponse> makeHTTPResponse(const platform::URL& url, std::int64_t status,
                                                          const HeaderTable& headers) {
  // The range check must come before the narrowing cast to int below, which could otherwise turn a
  // huge status into an unrelated one.
  if (status < 0 || status > INT_MAX) return std::nullopt;
  platform::HTTPHeaderFields fields;
  for (const auto& [name, value] : headers) fields.emplace(name, value);
  return platform::URLLoadResponse::http(url, static_cast<int>(status), std::move(fields));
}

/// The answer's body bytes: strict base64 for "base64", else UTF-8 text.
std::optional<platform::Data> decodedBody(const ProtocolHandleResponse& answer) {
  if (!answer.body) return std::nullopt;
  // A missing encoding counts as "utf8", and so does any name other than "base64". Malformed
  // base64 gives no body at all rather than a partial one.
  if (answer.bodyEncoding.value_or("utf8") == "base64") {
    platform::Data bytes;
    if (!platform::Data::fromBase64(*answer.body, bytes)) return std::nullopt;
    return bytes;
  }
  return platform::Data::fromString(*answer.body);
}

/// A decimal number with an optional leading "+"; none for anything else or
/// a number too large.
std::optional<std::int64_t> decimal(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // std::from_chars would accept a minus sign and stop quietly at the first non-digit, so the
  // digits are checked beforehand. "+5" gives 5, while "+-5", "5a" and "" give nothing.
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}


/// The next hop when the answer redirects: status 300 to 399 with a
/// "Location" that resolves against the hop's URL. 301 and 302 turn a POST
/// into a GET, 303 turns every method but GET and HEAD into one; a GET
/// sends no body and no "Content-Type" or "Content-Length".
std::optional<ProtocolRequestState> followRedirect(const ProtocolRequestState& hop,
                                                   const ProtocolHandleResponse& answer) {
  // A 3xx status without headers or without a Location is not treated as a redirect; the caller
  // delivers it as an ordinary answer.
  if (!answer.statusCode || *answer.statusCode < 300 || *answer.statusCode > 399 || !answer.headers) {
    return std::nullopt;
  }
  const auto location = headerValue("Location", *answer.headers);
  if (!location) return std::nullopt;
  auto target = resolvedRedirectLocation(hop.url, *location);
  if (!target) return std::nullopt;

  const std::int64_t status = *answer.statusCode;
  const std::string method = uppercased(hop.method);
  // Other statuses, such as 307 and 308, repeat the method and body unchanged. The comparison uses
  // the uppercased method, so "post" with 302 also becomes GET, while HEAD with 303 stays HEAD.
  bool rewrite = status == 303 || ((status == 301 || status == 302) && method == "POST");
  if (method == "GET" || method == "HEAD") rewrite = false;

  // Starts as a copy of the hop, so the headers and main document carry over to the target unless
  // the rewrite below removes them.
  ProtocolRequestState next = hop;
  // The scheme has to be read before the next line moves the target away.
  next.scheme = target->scheme();
  next.url = std::move(*target);
  if (rewrite) {
    next.method = "GET";
    next.body.reset();
    next.bodyEncoding.reset();
    next.headers.erase("Content-Length");
    next.headers.erase("Content-Type");
  }
  return next;
}

/// The stream read to its end; none when a read fails.
std::optional<platform::Data> readBodyStream(platform::InputStream& stream) {
  std::vector<std::uint8_t> bytes;
  try {
    for (;;) {
      std::optional<platform::Data> piece = stream.read();
      // An empty piece ends the stream just as a missing one does.
      if (!piece || piece->empty()) break;
      bytes.insert(bytes.end(), piece->vector().begin(), piece->vector().end());
    }
  } catch (...) {
    // Bytes gathered so far are dropped, so a truncated body is not passed off as a complete one.
    return std::nullopt;
  }
  return platform::Data(std::move(bytes));
}

// Falls back to the octet-stream type when the extension is unknown or its type has no preferred
// MIME type.
std::string mimeTypeForExtension(const std::string& extension) {
  if (auto type = platform::UniformType::withFilenameExtension(extension)) {
    if (auto mime = type->preferredMIMEType()) return *mime;
  }
  return std::string(schemesupport::octetStream);
}

}  // namespace

/// What a forwarding task needs to answer the web view: the handler (kept
/// alive while the task runs), the web view's task and the request's token,
/// and the origin and main document of the request as the page made it.
struct ProtocolRequestContext {
  std::shared_ptr<WebViewProtocolSchemeHandler> handler;
  std::shared_ptr<platform::URLSchemeTask> schemeTask;
  std::string token;
  std::optional<std::string> originHeader;
  std::optional<platform::URL> mainDocumentURL;

  // Turns false once the request has finished or been stopped. Delivery steps ask again before
  // further calls, since WebKit rejects calls on a task that has been stopped.
  bool registered() const { return handler->isRegistered(token); }
  // True for just one caller per request, the one that removes the entry. Whoever gets true may
  // send the closing didFinish or didFailWithError, so a request cannot be ended twice.
  bool unregister() const { return handler->unregisterTask(token); }

  ProtocolHandleRequest backendRequest(const ProtocolRequestState& hop) const {
    ProtocolHandleRequest request;
    // All hops of a redirect chain carry the same token, so a single abort notification identifies
    // the request whichever hop is in progress.
    request.requestId = token;
    request.scheme = hop.scheme;
    request.url = hop.url.absoluteString();
    request.method = hop.method;
    for (const auto& [name, value] : hop.headers) request.headers.emplace(name, value);
    request.body = hop.body;
    request.bodyEncoding = hop.bodyEncoding;
    request.windowId = handler->windowId();
    request.partition = handler->sessionPartition();
    request.sessionPath = handler->sessionPath();
    request.cache = handler->sessionCache();
    return request;
  }

  /// The network-style failure `name` for `url`.
  void fail(std::string_view name, const platform::URL& url) const {
    if (unregister()) schemeTask->didFailWithError(makeProtocolSchemeError(name, url));
  }

  /// The internal-error answer: 500, no body.
  void respondWithError() const {
    // Claims the request before sending anything, so callers must use this only while no response
    // has gone out yet. Once one has, fail is the way to end the request.
    if (!unregister()) return;
    HeaderTable headers{{std::string("Content-Type"), std::string(schemesupport::octetStream)}};
    applyCORS(headers, originHeader, mainDocumentURL);
    const auto& url = schemeTask->request().url;
    auto response = url ? makeHTTPResponse(*url, 500, headers) : std::nullopt;
    if (!response) {
      // Without a URL no HTTP response can be built, so the request fails instead. The error still
      // needs a URL, and the root file URL fills in when the request has none.
      schemeTask->didFailWithError(makeProtocolSchemeError(failedName, url.value_or(platform::URL::fileURLWithPath("/"))));
      return;
    }
    schemeTask->didReceiveResponse(*response);
    schemeTask->didFinish();
  }

  /// A complete answer without body.
  void respondWithoutBody(const platform::URL& url, std::int64_t status, const HeaderTable& headers) const {
    auto response = makeHTTPResponse(url, status, headers);
    // A status that does not fit becomes the 500 answer; that is still possible because nothing
    // has been sent.
    if (!response) return respondWithError();
    if (!registered()) return;
    schemeTask->didReceiveResponse(*response);
    if (unregister()) schemeTask->didFinish();
  }

  void respondFromMemory(const ProtocolRequestState& hop, const ProtocolHandleResponse& answer) const {
    HeaderTable headers = answer.headers.value_or(HeaderTable{});
    std::optional<std::string> origin;
    if (auto found = hop.headers.find("Origin"); found != hop.headers.end()) origin = found->second;
    applyCORS(headers, origin, hop.mainDocumentURL);
    // Undecodable base64 leaves this empty: the response then goes out with the backend's status
    // and headers, but no data and no added Content-Type or Content-Length.
    const std::optional<platform::Data> body = decodedBody(answer);
    if (body) {
      setHeaderIfAbsent("Content-Type", std::string(schemesupport::octetStream), headers);
      setHeaderIfAbsent("Content-Length", std::to_string(body->size()), headers);
    }
    // A backend answer without a status counts as 200.
    auto response = makeHTTPResponse(hop.url, answer.statusCode.value_or(200), headers);
    if (!response) return respondWithError();
    if (!registered()) return;
    schemeTask->didReceiveResponse(*response);
    if (body) {
      // The request may have been stopped during the previous call, so the entry is checked again
      // before the data goes out.
      if (!registered()) return;
      schemeTask->didReceiveData(*body);
    }
    if (unregister()) schemeTask->didFinish();
  }

  // Delivers a file the backend named by path. The answer's headers are kept as a base, but its
  // status code is not used: the result is 200 for the whole file, 206 or 416 for a range, or 500
  // when the path, the open or a range read fails.
  void respondWithFile(const ProtocolRequestState& hop, const ProtocolHandleResponse& answer) const {
    const auto fileURL = resolveProtocolFileURL(*answer.filePath, answer.filePathRoot);
    if (!fileURL) return respondWithError();
    HeaderTable headers = answer.headers.value_or(HeaderTable{});
    applyCORS(headers, originHeader, mainDocumentURL);
    setHeaderIfAbsent("Accept-Ranges", "bytes", headers);
    setHeaderIfAbsent("Content-Type", mimeTypeForExtension(fileURL->pathExtension()), headers);

    // The range comes from the hop's headers, which redirects carry along from the page's request.
    const RequestedByteRange requested = requestedByteRange(hop.headers);
    // Opened before any response goes out, so that a file that cannot be
    // opened still gets the internal-error answer.
    const auto opened = schemesupport::openForReading(fileURL->path(), schemesupport::FinalLink::refuse);
    if (!opened.descriptor) return respondWithError();
    const platform::io::FileDescriptor& file = opened.descriptor;
    std::optional<std::int64_t> size;
    // Stays empty when no size can be had; the whole file then gets no Content-Length from here,
    // and a range reports its total as "*".
    if (const auto regularSize = schemesupport::regularFileSize(file)) size = static_cast<std::int64_t>(*regularSize);
    if (requested.kind == RequestedByteRange::Kind::none) {
      sendWholeFile(hop, file, size, std::move(headers));
    } else {
      sendRange(hop, file, size, requested.range, std::move(headers));
    }
  }

  void sendWholeFile(const ProtocolRequestState& hop, const platform::io::FileDescriptor& file,
                     std::optional<std::int64_t> size,
                     HeaderTable headers) const {
    if (size) setHeaderIfAbsent("Content-Length", std::to_string(*size), headers);
    auto response = makeHTTPResponse(hop.url, 200, headers);
    if (!response) return respondWithError();
    if (!registered()) return;
    schemeTask->didReceiveResponse(*response);
    constexpr std::size_t chunk = WebViewProtocolSchemeHandler::fileChunkSize;
    // Reads piece by piece so that a large file is not held in memory at once. A piece shorter
    // than the chunk ends the file. When the size is an exact multiple of the chunk, the last
    // piece is full and one more read, returning nothing, ends the loop.
    for (std::uint64_t offset = 0;; offset += chunk) {
      // After a stop the entry is already gone, so leaving the loop here does not lead to
      // didFinish below.
      if (platform::isCurrentTaskCancelled()) break;
      auto bytes = schemesupport::readRegularFile(file, offset, chunk);
      // The response is out: a failed read can only fail the request.
      if (!bytes) return fail(failedName, hop.url);
      if (bytes->empty()) break;
      if (!registered()) return;
      // Must be worked out before the bytes are moved into the data object on the next line.
      const bool last = bytes->size() < chunk;
      schemeTask->didReceiveData(platform::Data(std::move(*bytes)));
      if (last) break;
    }
    if (unregister()) schemeTask->didFinish();
  }

  void sendRange(const ProtocolRequestState& hop, const platform::io::FileDescriptor& file,
                 std::optional<std::int64_t> size,
                 const ProtocolByteRange& range, HeaderTable headers) const {
    const std::int64_t first = range.first;
    if (size && first >= *size) {
      replaceHeaderExactly("Content-Range", "bytes */" + std::to_string(*size), headers);
      replaceHeaderExactly("Content-Length", "0", headers);
      return respondWithoutBody(hop.url, 416, headers);
    }
    const std::int64_t end = size ? std::min(range.last.value_or(*size - 1), *size - 1) : range.last.value_or(first);
    // end >= first here; the length saturates for an unbounded last byte.
    const std::int64_t span = end - first;
    // Adding one to a span of INT64_MAX, as from byte 0 to INT64_MAX with the size unknown, would
    // overflow a signed integer, which is undefined behavior.
    const std::int64_t length = span < INT64_MAX ? span + 1 : INT64_MAX;
    // These two describe the slice actually requested, so they replace whatever the backend sent,
    // unlike the defaults set in respondWithFile.
    replaceHeaderExactly("Content-Length", std::to_string(length), headers);
    replaceHeaderExactly("Content-Range",
                         "bytes " + std::to_string(first) + "-" + std::to_string(end) + "/" +
                             (size ? std::to_string(*size) : std::string("*")),
                         headers);
    // The whole range is read before the response is sent, so a failed read can still become a 500
    // answer.
    auto bytes = schemesupport::readRegularFile(file, static_cast<std::uint64_t>(first), static_cast<std::uint64_t>(length));
    if (!bytes) return respondWithError();
    auto response = makeHTTPResponse(hop.url, 206, headers);
    if (!response) return respondWithError();
    if (!registered()) return;
    schemeTask->didReceiveResponse(*response);
    if (!registered()) return;
    schemeTask->didReceiveData(platform::Data(std::move(*bytes)));
    if (unregister()) schemeTask->didFinish();
  }
};

namespace {

/// Asks the backend for each hop until an answer is not a redirect, then
/// delivers it. `requestURL` is the page request's own URL, before any
/// redirect.
platform::Async<void> forwardRequest(ProtocolRequestState hop, ProtocolRequestContext context,
                                     platform::URL requestURL) {
  int redirects = 0;
  for (;;) {
    // Built afresh on each pass, because the previous one was moved into the call and the hop may
    // have changed.
    std::optional<ProtocolHandleRequest> params = context.backendRequest(hop);
    std::string method(protocolHandleRequestMethod);
    std::optional<ProtocolHandleResponse> answer;
    try {
      ProtocolHandleResponse received =
          co_await TovelIPC::sendRequest<ProtocolHandleResponse, ProtocolHandleRequest>(std::move(method),
                                                                                         std::move(params));
      answer = std::move(received);
    } catch (...) {
      // A failed call to the backend is reduced to a missing answer, which keeps it apart from
      // errors raised later while talking to the web view.
      answer.reset();
    }
    try {
      if (!answer) {
        context.fail(failedName, requestURL);
        co_return;
      }
      // Checked first, so an answer carrying both an error and a redirect or a file fails. This
      // failure names the current hop's URL, whereas a missing answer names the URL the page asked
      // for.
      if (answer->error) {
        context.fail(*answer->error, hop.url);
        co_return;
      }
      std::optional<ProtocolRequestState> next = followRedirect(hop, *answer);
      if (next) {
        // Tested before the hop is taken: with a maximum of N, the first N redirects are followed
        // and the next one fails the request.
        if (redirects == WebViewProtocolSchemeHandler::maximumRedirects) {
          context.fail("net::ERR_TOO_MANY_REDIRECTS", hop.url);
          co_return;
        }
        redirects += 1;
        hop = std::move(*next);
        continue;
      }
      if (answer->filePath) {
        context.respondWithFile(hop, *answer);
      } else {
        context.respondFromMemory(hop, *answer);
      }
    } catch (...) {
      // The web view refused a call: nothing more can reach it.
      context.unregister();
    }
    co_return;
  }
}

// Takes the id by value, since the coroutine can outlive the caller's string.
platform::Async<void> notifyRequestAborted(std::string requestId) {
  ProtocolRequestAbortNotification notification;
  notification.requestId = std::move(requestId);
  std::optional<ProtocolRequestAbortNotification> params(std::move(notification));
  co_await TovelIPC::sendEvent(std::string(protocolRequestAbortedEvent), std::move(params));
}

}  // namespace

// Builds the error the web view sees for a failed request. The "net::" prefix is removed first
// because the comparisons below expect bare names: "net::ERR_TOO_MANY_REDIRECTS" gives code -1007
// with the description "ERR_TOO_MANY_REDIRECTS", and a name not listed keeps -2.
platform::Error makeProtocolSchemeError(std::string_view name, const platform::URL& url) {
  if (name.starts_with("net::")) name.remove_prefix(5);
  std::int64_t code = -2;
  if (name == "ERR_UNEXPECTED") code = -9;
  if (name == "ERR_TOO_MANY_REDIRECTS") code = -1007;
  platform::UserInfo info;
  info.set(std::string(platform::NSLocalizedDescriptionKey), std::string(name));
  info.set(std::string(platform::NSURLErrorFailingURLErrorKey), url);
  info.set(std::string(platform::NSURLErrorFailingURLStringErrorKey), url.absoluteString());
  return platform::Error(std::string(protocolSchemeErrorDomain), code, std::move(info));
}

// Reads a single range with a required first byte: "bytes=200-499" gives 200 and 499, "bytes=200-"
// gives 200 and no last byte. The suffix form "bytes=-500" and lists such as "bytes=0-1,5-9" count
// as no range, so the whole file is sent.
RequestedByteRange requestedByteRange(const platform::HTTPHeaderFields& headers) {
  const auto header = headers.find("Range");
  if (header == headers.end()) return {};
  std::string_view value = header->second;
  if (!value.starts_with("bytes=")) return {};
  value.remove_prefix(6);
  const std::size_t dash = value.find('-');
  if (dash == std::string_view::npos || value.find('-', dash + 1) != std::string_view::npos) return {};
  const auto first = decimal(value.substr(0, dash));
  if (!first) return {};
  // A last byte too large for 64 bits reads as absent, making the range open-ended.
  const auto last = decimal(value.substr(dash + 1));
  // A last byte before the first makes the header unusable, as in HTTP:
  // the whole file goes out.
  if (last && *last < *first) return {};
  RequestedByteRange result;
  result.kind = RequestedByteRange::Kind::range;
  result.range.first = *first;
  result.range.last = last;
  return result;
}

WebViewProtocolSchemeHandler::WebViewProtocolSchemeHandler(std::string windowId,
                                                           const WebViewPreferences& webPreferences)
    : windowId_(std::move(windowId)) {
  if (webPreferences.session) {
    // A session without a partition of its own inherits the outer one. The cache flag is not
    // inherited: an outer cache of false with an empty session object still gives true, the
    // default set while parsing.
    sessionPartition_ = webPreferences.session->partition ? webPreferences.session->partition
                                                          : webPreferences.partition;
    sessionPath_ = webPreferences.session->path;
    sessionCache_ = webPreferences.session->cache;
  } else {
    sessionPartition_ = webPreferences.partition;
    sessionCache_ = webPreferences.cache;
  }
}

WebViewProtocolSchemeHandler::~WebViewProtocolSchemeHandler() = default;

// Fills three tables that must stay in step: token to running task, web view task to token, and
// token back to web view task. The last lets unregisterTask clean up from a token, while
// stopURLSchemeTask starts from the web view's task.
void WebViewProtocolSchemeHandler::registerTask(platform::Task<void> task, const std::string& token,
                                                const platform::URLSchemeTask* schemeTask) {
  state_.insert_or_assign(token, std::move(task));
  taskByIdentifier_.insert_or_assign(schemeTask, token);
  identifierByToken_.insert_or_assign(token, schemeTask);
}

// Harmless to repeat: a second call finds nothing and returns false. The pointer entry has to go
// too, because a later web view task could be allocated at the same address and be mistaken for
// this one.
bool WebViewProtocolSchemeHandler::unregisterTask(const std::string& token) {
  const bool wasRegistered = state_.erase(token) > 0;
  if (auto identity = identifierByToken_.find(token); identity != identifierByToken_.end()) {
    taskByIdentifier_.erase(identity->second);
    identifierByToken_.erase(identity);
  }
  return wasRegistered;
}

void WebViewProtocolSchemeHandler::startURLSchemeTask(platform::WebView&,
                                                      std::shared_ptr<platform::URLSchemeTask> task) {
  platform::MainActor::assertIsolated();
  const platform::URLRequest& request = task->request();
  if (!request.url || request.url->scheme().empty()) {
    // Nothing to ask the backend about; the task ends at once.
    platform::UserInfo info;
    info.set(std::string(platform::NSLocalizedDescriptionKey), std::string("ERR_FAILED"));
    // Built by hand because makeProtocolSchemeError needs a URL. No token exists yet, so there is
    // nothing to unregister.
    task->didFailWithError(platform::Error(std::string(protocolSchemeErrorDomain), -2, std::move(info)));
    return;
  }
  // Initialized by position, so the values must follow the member order of ProtocolRequestState.
  ProtocolRequestState first{*request.url,        request.url->scheme(), request.httpMethod,
                             request.allHTTPHeaderFields, std::nullopt, std::nullopt, request.mainDocumentURL};
  if (first.method.empty()) first.method = "GET";
  std::optional<platform::Data> body = request.httpBody;
  // The stream is read only when there is no in-memory body. If reading fails, the request goes on
  // without a body.
  if (!body && request.httpBodyStream) body = readBodyStream(*request.httpBodyStream);
  if (body) {
    first.body = body->base64EncodedString();
    first.bodyEncoding = "base64";
  }

  const std::string token = platform::UUID().uuidString();
  // shared_from_this requires the handler to be owned by a shared_ptr already; otherwise it
  // throws.
  ProtocolRequestContext context{shared_from_this(), task, token, request.valueForHTTPHeaderField("Origin"),
                                 request.mainDocumentURL};
  platform::URL requestURL = *request.url;
  platform::Task<void> forwarding(
      [first = std::move(first), context = std::move(context), requestURL = std::move(requestURL)] {
        // The captures are const inside this lambda, so the coroutine receives its own copies.
        return forwardRequest(first, context, requestURL);
      },
      platform::TaskOptions()
          .withName("custom protocol request")
          .withPriority(platform::TaskPriority::low)
          .withIsolation(platform::MainActor::shared()));
  // The entry must exist before the forwarding task first checks it, or the request would look
  // stopped and go unanswered.
  registerTask(std::move(forwarding), token, task.get());
}

void WebViewProtocolSchemeHandler::stopURLSchemeTask(platform::WebView&,
                                                     std::shared_ptr<platform::URLSchemeTask> task) {
  platform::MainActor::assertIsolated();
  const auto identity = taskByIdentifier_.find(task.get());
  // A request that has already been answered has no entry left, so a late stop neither cancels
  // anything nor notifies the backend.
  if (identity == taskByIdentifier_.end()) return;
  // Copied, because erasing the table entry on the next line destroys the original string.
  const std::string token = identity->second;
  taskByIdentifier_.erase(identity);
  identifierByToken_.erase(token);
  const auto entry = state_.find(token);
  if (entry == state_.end()) return;
  // The task is moved out and its entry erased before the cancel, so if the forwarding code
  // resumes it finds itself unregistered and stays silent towards the web view.
  platform::Task<void> forwarding = std::move(entry->second);
  state_.erase(entry);
  forwarding.cancel();
  // Tells the backend in a separate task, since the forwarding one has just been cancelled and
  // this method does not wait.
  platform::Task<void>([token] { return notifyRequestAborted(token); },
                       platform::TaskOptions().withIsolation(platform::MainActor::shared()));
}

}  // namespace tovel

#pragma GCC diagnostic pop
