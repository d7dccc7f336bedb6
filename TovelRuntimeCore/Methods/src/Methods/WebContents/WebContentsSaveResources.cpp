// Turning the resources of a page being saved into bytes, one at a time:
// supplied stylesheet text, local files (for the app's own pages only),
// downloads with the page's cookies and answers of the backend for the app's
// own schemes. Each loader follows redirects itself, at most 20 for one
// resource.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>


#include "Platform/Concurrency/Continuation.hpp"
#include "Platform/CoreFoundation/CoreFoundation.hpp"
#include "Platform/Foundation/FileManager.hpp"
#include "Platform/Http/URLSession.hpp"
#include "Platform/Text/Ascii.hpp"
#include "Platform/Values/Error.hpp"
#include "Platform/Values/UUID.hpp"
#include "Platform/WebKit/HTTPCookieStore.hpp"
#include "Platform/WebKit/WebsiteDataStore.hpp"
#include "TovelRuntimeCore/Backend/TovelIPC.hpp"
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
#include "TovelRuntimeCore/Methods/WebContents/WebContentsSavePage.hpp"
#include "TovelRuntimeCore/PageBridges/ProtocolFilePaths.hpp"
#include "TovelRuntimeCore/PageBridges/ProtocolMessages.hpp"
#include "TovelRuntimeCore/PageBridges/TrustedOrigins.hpp"

namespace tovel {
namespace savepageresources {

// Turns one resource into bytes, choosing the loader by supplied content first and then by the
// address's scheme. Web addresses go through single exchanges that a loop repeats for each
// redirect, and other schemes are sent to the backend, whose answer may be a body, a file or a
// redirect. A backend redirect can pass control to the web loader, but that loader does not pass
// it back. The shared, read-only load context carries the byte limit, deadline, cookies and
// session, and failures surface as exceptions that stop the save.
constexpr std::string_view failurePrefix = "Failed to save resource: ";
constexpr std::string_view tooManyRedirects = " (net::ERR_TOO_MANY_REDIRECTS)";

NativeMethodError failedToSave(const platform::URL& url, std::string_view detail = {}) {
  return NativeMethodError::executionFailed(std::string(failurePrefix) + url.absoluteString() + std::string(detail));
}


// Expects a scheme already in lower case; callers convert it first, because addresses may spell it
// "HTTPS".
bool isHTTPScheme(const std::string& lowered) { return lowered == "http" || lowered == "https"; }

/// The bytes of a local file: a regular file within the load's limit, read
/// through one descriptor (a named pipe or a device would block or never
/// end); anything else fails the resource.
platform::Data readLocalFile(const platform::URL& url, const SavePageResourceLoadContext& context) {
  auto bytes = platform::FileManager::contentsOfRegularFile(url.path(), context.maximumBytes);
  if (!bytes) throw failedToSave(url);
  return std::move(*bytes);
}

/// A local file named by the page: only a page of the app's own may have
/// one read.
platform::Data readPageFile(const platform::URL& url, const SavePageResourceLoadContext& context) {
  // A page without a known address is refused too. Files named by the backend skip this check by
  // calling readLocalFile directly.
  if (!context.pageURL || !isTrustedOriginURL(*context.pageURL)) throw failedToSave(url);
  return readLocalFile(url, context);
}

/// `bytes` when they are within the load's limit.
platform::Data withinLimit(platform::Data bytes, const platform::URL& url, const SavePageResourceLoadContext& context) {
  // A size equal to the limit passes. The check runs on bytes already in memory, so it serves
  // supplied text and backend bodies, while files and downloads have the limit handed to their
  // reader.
  if (bytes.size() > context.maximumBytes) throw failedToSave(url);
  return bytes;
}

/// The seconds the save has left; none without a deadline.
std::optional<double> secondsLeft(const SavePageResourceLoadContext& context) {
  if (!context.deadline) return std::nullopt;
  // The result is zero or negative once the deadline has passed, and callers test for that.
  return std::chrono::duration<double>(*context.deadline - std::chrono::steady_clock::now()).count();
}

/// Whether `failure` is the session's report of a limit of the save: a body
/// past the byte limit, or a time-out once the save's time is up.
bool isSaveLimitFailure(const std::exception_ptr& failure, const SavePageResourceLoadContext& context) {
  // Rethrowing is the way to look at the type of a stored exception; nothing escapes from here,
  // since other types end in the last handler.
  try {
    std::rethrow_exception(failure);
  } catch (const platform::Error& error) {
    if (error.domain() != platform::NSURLErrorDomain) return false;
    if (error.code() == static_cast<std::int64_t>(platform::URLErrorCode::dataLengthExceedsMaximum)) return true;
    // A time-out while the save still has time belongs to the single request, so it is not counted
    // as a save limit and reaches the caller unchanged.
    const auto left = secondsLeft(context);
    return error.code() == static_cast<std::int64_t>(platform::URLErrorCode::timedOut) && left && *left <= 0;
  } catch (...) {
    return false;
  }
}

/// The first "Location" of the backend's headers, in any letter case.
std::optional<std::string> backendLocation(const ProtocolHandleResponse& answer) {
  if (!answer.headers) return std::nullopt;
  for (const auto& [name, value] : *answer.headers) {
    if (platform::asciiLowercased(name) == "location") return value;
  }
  return std::nullopt;
}

/// The request for `url`: a GET with no headers or body, in the window's
/// session.
ProtocolHandleRequest backendRequest(const platform::URL& url, const SavePageResourceLoadContext& context) {
  ProtocolHandleRequest request;
  // Each hop of a redirect chain builds a new request and so gets a fresh identifier.
  request.requestId = platform::UUID().uuidString();
  request.scheme = url.scheme();
  request.url = url.absoluteString();
  request.method = "GET";
  request.windowId = context.windowId;
  request.partition = context.partition;
  request.sessionPath = context.sessionPath;
  request.cache = context.cache;
  return request;
}

}  // namespace savepageresources

// Decides whether the cookie goes along with a request to this address, by security, host and path
// in that order. An address without a host gets no cookies.
bool SavePageCookie::matches(const platform::URL& url) const {
  const auto host = url.host();
  if (!host || host->empty()) return false;
  const std::string loweredHost = platform::asciiLowercased(*host);
  if (isSecure && platform::asciiLowercased(url.scheme()) != "https") return false;

  std::string_view bare = domain;
  while (!bare.empty() && bare.front() == '.') bare.remove_prefix(1);
  while (!bare.empty() && bare.back() == '.') bare.remove_suffix(1);
  // A leading dot in the domain opens it to subdomains: ".example.com" fits "example.com" and
  // "a.example.com", while "example.com" fits just itself. The dot put before the compared ending
  // keeps "badexample.com" from matching.
  const std::string loweredDomain = platform::asciiLowercased(bare);
  const bool domainMatches =
      loweredHost == loweredDomain || (domain.starts_with('.') && loweredHost.ends_with("." + loweredDomain));
  if (!domainMatches) return false;

  std::string requestPath = url.path();
  if (requestPath.empty()) requestPath = "/";
  const std::string cookiePath = path.empty() ? "/" : path;
  if (requestPath == cookiePath) return true;
  if (cookiePath == "/") return requestPath.starts_with('/');
  // The prefix has to end at a slash: a cookie for "/docs" fits "/docs" and "/docs/a" but not
  // "/docsearch".
  return requestPath.starts_with(cookiePath.ends_with('/') ? cookiePath : cookiePath + "/");
}

// Rebuilds a platform cookie from the copied fields. The result is empty when the platform does
// not accept the properties.
std::optional<platform::HTTPCookie> SavePageCookie::makeHTTPCookie() const {
  using platform::HTTPCookie;
  auto properties = platform::CFDictionary::create();
  properties->set(HTTPCookie::nameKey, platform::CFString::create(name));
  properties->set(HTTPCookie::valueKey, platform::CFString::create(value));
  properties->set(HTTPCookie::domainKey, platform::CFString::create(domain));
  properties->set(HTTPCookie::pathKey, platform::CFString::create(path.empty() ? "/" : path));
  // The property is left out for other cookies instead of being set to "FALSE".
  if (isSecure) properties->set(HTTPCookie::secureKey, platform::CFString::create("TRUE"));
  // Without an expiry date the result is a session cookie.
  if (expiresDate) properties->set(HTTPCookie::expiresKey, platform::CFDate::create(*expiresDate));
  return HTTPCookie::cookieWithProperties(*properties);
}

// Bridges the store's callback to a coroutine: the wait ends when the callback resumes the
// continuation, which must happen exactly once. A missing store yields an empty list, so the save
// goes on without cookies.
platform::Async<std::vector<SavePageCookie>> savePageCookies(std::shared_ptr<platform::WebsiteDataStore> store) {
  using Cookies = std::vector<platform::HTTPCookie>;
  std::shared_ptr<platform::HTTPCookieStore> cookieStore = store ? store->httpCookieStore() : nullptr;
  if (!cookieStore) co_return std::vector<SavePageCookie>{};
  auto wait =
      platform::withCheckedContinuation<Cookies>([cookieStore](platform::CheckedContinuation<Cookies> continuation) {
        cookieStore->getAllCookies([continuation](Cookies cookies) { continuation.resume(std::move(cookies)); });
      });
  Cookies cookies = co_await wait;
  std::vector<SavePageCookie> copies;
  copies.reserve(cookies.size());
  for (const auto& cookie : cookies) {
    copies.push_back(
        SavePageCookie{cookie.name, cookie.value, cookie.domain, cookie.path, cookie.isSecure, cookie.expiresDate});
  }
  co_return copies;
}

platform::Async<platform::Data> loadSavePageResource(SavePageResource resource,
                                                     std::shared_ptr<const SavePageResourceLoadContext> context) {
  // Supplied text wins over the address, so nothing is fetched for it, though the byte limit still
  // applies.
  if (resource.content) {
    co_return savepageresources::withinLimit(platform::Data::fromString(*resource.content), resource.url, *context);
  }
  const std::string scheme = platform::asciiLowercased(resource.url.scheme());
  if (scheme == "file") co_return savepageresources::readPageFile(resource.url, *context);
  if (savepageresources::isHTTPScheme(scheme)) {
    auto download = downloadHTTPResource(resource.url, context);
    co_return co_await std::move(download);
  }
  // Whatever is neither a file nor a web address ends up here, including an address with no
  // scheme, which the backend loader refuses.
  auto backend = loadBackendProtocolResource(resource.url, context);
  co_return co_await std::move(backend);
}

// Performs one exchange without following redirects or judging the status; downloadHTTPResource
// does both.
platform::Async<SavePageHTTPFetch> fetchHTTPResource(platform::URL url,
                                                     std::shared_ptr<const SavePageResourceLoadContext> context) {
  // The header is the request's only cookie source: the session keeps no
  // cookie jar, so what servers set during the save is dropped.
  std::string cookieHeader;
  // Cookies are chosen anew for each hop, so a redirect to another host carries just those that
  // match there. Two matches give "a=1; b=2".
  for (const SavePageCookie& cookie : context->cookies) {
    if (!cookie.matches(url)) continue;
    if (!cookieHeader.empty()) cookieHeader += "; ";
    cookieHeader += cookie.name + "=" + cookie.value;
  }
  platform::URLDataRequest request{url, context->requestTimeout};
  // The session must hand redirects back, because following them itself would skip the scheme
  // check, the redirect count and the new choice of cookies.
  request.followsRedirects = false;
  request.maximumBytes = context->maximumBytes;
  if (!cookieHeader.empty()) request.headers.push_back(platform::HTTPHeaderField{"Cookie", std::move(cookieHeader)});

  auto configuration = platform::URLSessionConfiguration::ephemeral().withTimeoutIntervalForRequest(context->requestTimeout);
  // The time left caps the whole transfer, while requestTimeout covers the single request. A save
  // already out of time fails before a session is created.
  if (const auto left = savepageresources::secondsLeft(*context)) {
    if (*left <= 0) throw savepageresources::failedToSave(url);
    configuration = std::move(configuration).withTimeoutIntervalForResource(*left);
  }
  auto session = platform::URLSession::make(std::move(configuration));
  std::optional<platform::URLData> answer;
  std::exception_ptr failure;
  try {
    auto transfer = session->data(std::move(request));
    answer = co_await std::move(transfer);
  } catch (...) {
    // The failure is kept instead of leaving at once, so that the session is invalidated on
    // success and failure alike.
    failure = std::current_exception();
  }
  session->invalidateAndCancel();
  // Reaching a limit of the save is reported as a failure of this resource, with its address;
  // other errors keep their own type and text.
  if (failure && savepageresources::isSaveLimitFailure(failure, *context)) throw savepageresources::failedToSave(url);
  if (failure) std::rethrow_exception(failure);
  SavePageHTTPFetch fetch;
  // The answer is set at this point, since a failed transfer has already thrown.
  fetch.data = std::move(answer->data);
  fetch.statusCode = answer->response.statusCode;
  fetch.location = answer->response.valueForHTTPHeaderField("Location");
  co_return fetch;
}

// Repeats single exchanges until one is not a redirect that can be followed, and accepts the final
// body just for a status from 200 to 299.
platform::Async<platform::Data> downloadHTTPResource(platform::URL url,
                                                     std::shared_ptr<const SavePageResourceLoadContext> context) {
  platform::URL current = std::move(url);
  int followed = 0;
  for (;;) {
    auto exchange = fetchHTTPResource(current, context);
    SavePageHTTPFetch fetch = co_await std::move(exchange);
    // A 3xx answer without a Location, or with one that does not resolve, falls through to the
    // status check below and fails.
    if (fetch.statusCode >= 300 && fetch.statusCode <= 399 && fetch.location) {
      if (auto target = resolvedRedirectLocation(current, *fetch.location)) {
        // Tested before the step is counted: with a maximum of 20, twenty redirects are followed
        // and the next one fails.
        if (followed == savePageMaximumRedirects) {
          throw savepageresources::failedToSave(current, savepageresources::tooManyRedirects);
        }
        // A web server may send the save anywhere on the web, never into
        // the local files or the app's own schemes.
        if (!savepageresources::isHTTPScheme(platform::asciiLowercased(target->scheme()))) {
          throw savepageresources::failedToSave(current);
        }
        current = std::move(*target);
        followed += 1;
        continue;
      }
    }
    // The error names the address of the last hop, which may differ from the one in the page.
    if (fetch.statusCode < 200 || fetch.statusCode > 299) throw savepageresources::failedToSave(current);
    co_return platform::Data(std::move(fetch.data));
  }
}

// Asks the backend for the resource and acts on its answer: an error fails, a success gives a file
// or body, and a redirect moves to the next address.
platform::Async<platform::Data> loadBackendProtocolResource(
    platform::URL url, std::shared_ptr<const SavePageResourceLoadContext> context) {
  platform::URL current = std::move(url);
  int followed = 0;
  for (;;) {
    // Checked on each round, because a redirect target replaces the address.
    if (current.scheme().empty()) {
      throw NativeMethodError::executionFailed("Unsupported savePage resource URL: " + current.absoluteString());
    }
    std::optional<ProtocolHandleRequest> params = savepageresources::backendRequest(current, *context);
    std::string method(protocolHandleRequestMethod);
    auto request =
        TovelIPC::sendRequest<ProtocolHandleResponse, ProtocolHandleRequest>(std::move(method), std::move(params));
    ProtocolHandleResponse answer = co_await std::move(request);

    if (answer.error) throw savepageresources::failedToSave(current, " (" + *answer.error + ")");
    // An answer without a status counts as a success.
    if (!answer.statusCode || (*answer.statusCode >= 200 && *answer.statusCode <= 299)) {
      // A file path takes precedence over a body in the same answer. The path is resolved against
      // the root the backend gave, and one that does not resolve fails the resource.
      if (answer.filePath) {
        auto file = resolveProtocolFileURL(*answer.filePath, answer.filePathRoot);
        if (!file) throw savepageresources::failedToSave(current);
        co_return savepageresources::readLocalFile(*file, *context);
      }
      if (answer.body) {
        // Any other encoding, or none, means the body is text and its bytes are saved as they
        // stand.
        if (answer.bodyEncoding == std::optional<std::string>("base64")) {
          // A body that does not decode is saved as an empty file.
          platform::Data decoded;
          if (!platform::Data::fromBase64(*answer.body, decoded)) co_return platform::Data();
          co_return savepageresources::withinLimit(std::move(decoded), current, *context);
        }
        co_return savepageresources::withinLimit(platform::Data::fromString(*answer.body), current, *context);
      }
      // A success with neither file nor body is saved as an empty file.
      co_return platform::Data();
    }
    if (*answer.statusCode >= 300 && *answer.statusCode <= 399) {
      const auto location = savepageresources::backendLocation(answer);
      std::optional<platform::URL> target =
          location ? resolvedRedirectLocation(current, *location) : std::nullopt;
      if (target) {
        if (followed == savePageMaximumRedirects) {
          throw savepageresources::failedToSave(current, savepageresources::tooManyRedirects);
        }
        const std::string scheme = platform::asciiLowercased(target->scheme());
        // The backend is the app's own: its redirect may name a local file.
        if (scheme == "file") co_return savepageresources::readLocalFile(*target, *context);
        // The web loader takes over for good here, so later redirects have to stay on http or
        // https.
        if (savepageresources::isHTTPScheme(scheme)) {
          auto download = downloadHTTPResource(*target, context);
          co_return co_await std::move(download);
        }
        // Another scheme of the app goes round the loop as a new backend request.
        current = std::move(*target);
        followed += 1;
        continue;
      }
    }
    // Reached by a redirect without a usable target and by any status outside 200 to 399.
    throw savepageresources::failedToSave(current);
  }
}

}  // namespace tovel
