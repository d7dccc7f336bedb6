#pragma once
// Saving the page a window shows ("webContents.savePage"): the page
// serializes itself with a script run in its own world; the complete mode
// also saves every resource the script reports into a folder beside the HTML
// file ("report.html" gets "report_files") and the markup points there.
//
// Resources are turned into bytes one at a time: stylesheet text the page
// supplied is written as it is; "http" and "https" resources are downloaded
// with the page's cookies in a hand-built "Cookie" header, redirects followed
// here, to http and https only; resources of the app's own schemes are asked
// of the backend ("tovel:protocol:handleRequest"); local files are read only
// for a page of the app's own (`isTrustedOriginURL`), never for a web page
// that names them.
//
//   auto context = std::make_shared<SavePageResourceLoadContext>();
//   context->windowId = "main";
//   context->cookies = co_await savePageCookies(store);
//   platform::Data bytes = co_await loadSavePageResource(resource, context);
//
// Main actor only (the transfers themselves run off it).

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Concurrency/Async.hpp"
#include "Platform/CoreFoundation/CFType.hpp"
#include "Platform/Values/Data.hpp"
#include "Platform/Values/Date.hpp"
#include "Platform/Values/URL.hpp"

namespace platform {
class WebsiteDataStore;
struct HTTPCookie;
}  // namespace platform

namespace tovel {

/// The resource-folder script's fixed opening, before the folder's name.
inline constexpr std::string_view savePageCompleteScriptOpening = "(() => {\n  const resourceDirectoryName = ";
/// Redirects each loader follows for one resource.
inline constexpr int savePageMaximumRedirects = 20;
/// How long, in seconds, a resource request waits for the connection and
/// between two pieces of data.
inline constexpr double savePageRequestTimeout = 60;
/// The most bytes one resource may bring, the most all resources of one
/// save may bring together, and the longest, in seconds, they may take
/// together: a page names its resources, so a resource that never ends or
/// a page of endless resources must not fill the memory or the disk.
inline constexpr std::uint64_t savePageResourceByteLimit = 256ull * 1024 * 1024;
inline constexpr std::uint64_t savePageSaveByteLimit = 1024ull * 1024 * 1024;
inline constexpr double savePageTimeLimit = 600;

/// A copy of one cookie of the page's website data store.
struct SavePageCookie {
  std::string name;
  std::string value;
  std::string domain;
  std::string path;
  bool isSecure = false;
  /// None for a session cookie.
  std::optional<platform::Date> expiresDate;

  /// Whether the cookie goes into the "Cookie" header of a request for
  /// `url`: a host is needed; a secure cookie only over https; the host is
  /// the cookie's domain (dots at either end ignored) or, for a domain
  /// written with a leading ".", below it; the request path is the cookie
  /// path or below it ("/docs" matches "/docs" and "/docs/a", not "/docsx";
  /// an empty path is "/").
  bool matches(const platform::URL& url) const;
  /// The platform cookie of the copy ("/" for an empty path), or none when
  /// the platform refuses its properties.
  std::optional<platform::HTTPCookie> makeHTTPCookie() const;

  friend bool operator==(const SavePageCookie&, const SavePageCookie&) = default;
};

/// What every load of one save shares.
struct SavePageResourceLoadContext {
  /// The raw identifier of the saved window.
  std::string windowId;
  std::optional<std::string> partition;
  std::optional<std::string> sessionPath;
  bool cache = true;
  /// All cookies of the page's store, in the store's order.
  std::vector<SavePageCookie> cookies;
  /// The saved page's address: `file:` resources are read only when it is
  /// one of the app's own.
  std::optional<platform::URL> pageURL;
  /// Seconds a request waits for data (shorter in tests).
  double requestTimeout = savePageRequestTimeout;
  /// The limits of one save (smaller in tests).
  std::uint64_t resourceByteLimit = savePageResourceByteLimit;
  std::uint64_t saveByteLimit = savePageSaveByteLimit;
  double saveTimeLimit = savePageTimeLimit;
  /// What the load at hand may bring: the resource's limit, narrowed by
  /// `writeCompletePage` to what the save has left. A resource past it fails
  /// with "Failed to save resource: " and its URL.
  std::uint64_t maximumBytes = savePageResourceByteLimit;
  /// When the save's time is up; none: no limit. A download still running
  /// then fails as a resource past its size does.
  std::optional<std::chrono::steady_clock::time_point> deadline;
};

/// One resource to write: `content`, when present, is written instead of
/// fetching `url`.
struct SavePageResource {
  platform::URL url;
  std::string filename;
  std::optional<std::string> content;

  friend bool operator==(const SavePageResource&, const SavePageResource&) = default;
};

struct CompletePageResult {
  std::string html;
  std::vector<SavePageResource> resources;
};

/// One HTTP exchange: the body, the status and the "Location" header
/// (the first, in any letter case) of the answer.
struct SavePageHTTPFetch {
  std::vector<std::uint8_t> data;
  int statusCode = 0;
  std::optional<std::string> location;
};

// ------------------------------------------------------------ loading

/// Every cookie of the store's cookie store, in its order; never fails.
platform::Async<std::vector<SavePageCookie>> savePageCookies(std::shared_ptr<platform::WebsiteDataStore> store);

/// The bytes of one resource: its `content`, else by its scheme (letter case
/// ignored) a local file, a download, or the backend's answer.
platform::Async<platform::Data> loadSavePageResource(SavePageResource resource,
                                                     std::shared_ptr<const SavePageResourceLoadContext> context);
/// The final answer's bytes of `url`, following up to 20 redirects to http
/// or https.
platform::Async<platform::Data> downloadHTTPResource(platform::URL url,
                                                     std::shared_ptr<const SavePageResourceLoadContext> context);
/// One GET of `url` with the context's matching cookies as its only cookie
/// source and no redirect followed.
platform::Async<SavePageHTTPFetch> fetchHTTPResource(platform::URL url,
                                                     std::shared_ptr<const SavePageResourceLoadContext> context);
/// The backend's answer for `url`, following up to 20 of its redirects.
platform::Async<platform::Data> loadBackendProtocolResource(platform::URL url,
                                                            std::shared_ptr<const SavePageResourceLoadContext> context);

// ------------------------------------------------------------ saving

/// The folder name for the HTML file `fullPath`: its last component without
/// its extension ("page" when that is empty) and "_files".
std::string savePageResourceDirectoryName(std::string_view fullPath);
/// `proposed`'s last path component, trimmed; `fallback` when that is empty,
/// "." or "..", or holds a NUL.
std::string savePageSafeFilename(std::string_view proposed, std::string_view fallback);
/// The HTML and the usable resources of the complete-page script's answer,
/// each with a unique safe name; `executionFailed` "Failed to serialize
/// complete page HTML" for an answer that is not the expected JSON text
/// (JSON syntax errors come through as they are).
CompletePageResult parseCompletePageResult(const platform::CFTypeRef& result);
/// Replaces the resource folder beside `fullPath`, writes every resource
/// into it in order and then the HTML file, each atomically, with the mode
/// a new file gets and never wider than the file replaced. The resources
/// together stay within the context's limits. The first failure ends it:
/// the folder is removed, the HTML file is not written.
platform::Async<void> writeCompletePage(platform::CFTypeRef result, std::string fullPath,
                                        std::shared_ptr<const SavePageResourceLoadContext> context);

/// The page-world script that answers the document's markup.
std::string savePageHTMLScript();
/// The page-world script that answers the rewritten markup and its
/// resources as JSON text, for the folder `resourceDirectoryName`.
std::string savePageCompleteScript(std::string_view resourceDirectoryName);

}  // namespace tovel
