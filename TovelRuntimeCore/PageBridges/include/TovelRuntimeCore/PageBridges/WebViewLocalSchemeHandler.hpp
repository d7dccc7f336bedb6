#pragma once
// The "local" URL scheme: pages read files of the user's projects and a few
// folders of the main application's data. A URL names its file by the first
// query item "path", whose value is the absolute path percent-encoded twice
// (once is enough for a path without "%"); host and path of the URL play no
// part: "local://file?path=%252Fp%252Fapp%252Fsources%252Fv.mp4".
//
// Allowed are files whose real location (links resolved) lies
//  - in a project root (the projects directory, the legacy apps directory,
//    the pending relocation roots) at least two folders down, the second
//    being "sources", ".tovel-sources", "runtime" or ".tovel"; or
//  - in the user's Application Support folder, below a folder whose name
//    begins with "app.tovel.macos." or "com.pelmora.tovel.", on a path that
//    passes through a ".tovel-sources", ".tovel" or ".icon-cache" folder.
//
// Media players read in byte ranges: a "Range: bytes=first-last" request is
// answered 206 with those bytes only, and an "X-Playback-Session-Id" header
// is echoed. Answers without data: 400 (malformed URL or Range), 403 (not
// allowed), 404 (no such file), 500 (unreadable, or a range starting at or
// after the end of the file).
//
// Malformed and refused requests are answered at once on the main actor.
// Every other request is served by a low-priority task that opens and reads
// the file off the main actor, checks the real location of the file it
// opened (so a link changed after the first check serves nothing outside the
// allowed folders) and hands response, data and finish to the scheme task on
// the main actor in three separate turns, each only while the request is
// still in the handler's table. Stopping a request takes it out of the table
// and cancels its task, so a stopped request is never answered. Requests are
// told apart by their scheme task: two requests for the same bytes are
// served independently.
//
// Made with `make()`; main actor only. Serving tasks keep the handler alive
// until they end.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "PelmoraBase/Extensions/Result.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Values/URL.hpp"
#include "Platform/WebKit/URLRequest.hpp"
#include "Platform/WebKit/URLSchemeHandler.hpp"

namespace tovel {

/// The first and the last byte asked for, both inclusive; first <= last.
struct LocalByteRange {
  std::int64_t first = 0;
  std::int64_t last = 0;
  friend bool operator==(const LocalByteRange&, const LocalByteRange&) = default;
};

/// What a "local" request asks for.
struct LocalRequest {
  platform::URL url;
  /// The file path the URL names.
  std::string filePath;
  /// "X-Playback-Session-Id", when present and not empty.
  std::optional<std::string> sessionId;
  std::optional<LocalByteRange> byteRange;
};

/// Why a "local" request cannot be parsed.
enum class LocalRequestError : std::uint8_t {
  /// The Range header is not "bytes=" first "-" last.
  invalidRange,
  /// No usable "path" query item.
  invalidPath,
  /// The request has no URL.
  missingRequestURL,
};

class WebViewLocalSchemeHandler final : public platform::URLSchemeHandler,
                                        public std::enable_shared_from_this<WebViewLocalSchemeHandler> {
 public:
  /// The scheme this handler is registered for.
  static constexpr std::string_view scheme = "local";

  static std::shared_ptr<WebViewLocalSchemeHandler> make();

  void startURLSchemeTask(platform::WebView& webView, std::shared_ptr<platform::URLSchemeTask> task) override;
  void stopURLSchemeTask(platform::WebView& webView, std::shared_ptr<platform::URLSchemeTask> task) override;

  static pelmora::Result<LocalRequest, LocalRequestError> parseLocalRequest(const platform::URLRequest& request);
  /// "bytes=" followed by "-"-separated pieces of which exactly two are
  /// decimal integers (an optional "+", 64-bit): the first and the last
  /// position. Open ends, suffixes, other units and a last position below
  /// the first give nothing.
  static std::optional<LocalByteRange> parseByteRange(std::string_view header);

  /// Whether the file at `path` (an absolute path; links are resolved) may
  /// be served.
  static bool isAllowedLocalPath(const std::string& path);
  /// Whether `resolvedPath` (links already resolved) lies in a project root
  /// below a project's sources, .tovel-sources, runtime or .tovel folder.
  static bool isInsideProjectSourceRoot(const std::string& resolvedPath);

  /// How many requests are being served.
  std::size_t requestsInFlight() const;

  /// Called on the serving task's thread with the file path right before the
  /// file is opened. For tests that change the file system at that moment;
  /// set it before the first request.
  void setBeforeOpeningFileHook(std::function<void(const std::string& path)> hook);

 private:
  struct Entry {
    std::shared_ptr<platform::URLSchemeTask> schemeTask;
    platform::Task<void> serving;
  };

  WebViewLocalSchemeHandler() = default;

  platform::Async<void> serve(std::shared_ptr<platform::URLSchemeTask> schemeTask, LocalRequest request,
                              platform::URLRequest urlRequest);
  /// Takes the entry of `schemeTask` out of the table; false when there was none.
  bool takeEntry(const platform::URLSchemeTask& schemeTask);
  bool holdsEntry(const platform::URLSchemeTask& schemeTask) const;

  /// The running requests by their scheme task.
  std::map<const platform::URLSchemeTask*, Entry> state_;
  std::function<void(const std::string& path)> beforeOpeningFile_;
};

}  // namespace tovel
