#pragma once
// The handler of the URL schemes the app serves itself. It owns no content:
// each page request is forwarded to the backend ("tovel:protocol:handleRequest"),
// and the backend's answer becomes the response the web view sees: a body
// from memory, a local file (whole or one byte range), a redirect that is
// followed by asking the backend again, or a failure of the domain
// "TovelProtocolSchemeError".
//
// One handler serves all app schemes of one web view. It keeps the page
// requests in progress in a table; a request leaves the table when its
// answer is complete or the web view stops it, and nothing reaches the web
// view for a request that is no longer in the table. Stopping a request in
// progress tells the backend ("notify:protocol:request-aborted").
//
// Used on the main actor; the wait for the backend suspends a low-priority
// task, and file answers are read on the main actor as they are delivered.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "Platform/Concurrency/Task.hpp"
#include "Platform/Values/Error.hpp"
#include "Platform/Values/URL.hpp"
#include "Platform/WebKit/URLRequest.hpp"
#include "Platform/WebKit/URLSchemeHandler.hpp"
#include "TovelRuntimeCore/PageBridges/WebViewPreferences.hpp"

namespace tovel {

/// The domain of the failures the handler hands to the web view.
inline constexpr std::string_view protocolSchemeErrorDomain = "TovelProtocolSchemeError";

/// The failure for a failure name ("net::" in front is dropped): code -9 for
/// "ERR_UNEXPECTED", -1007 for "ERR_TOO_MANY_REDIRECTS" and -2 for any
/// other name; the name is its description, `url` its failing URL.
platform::Error makeProtocolSchemeError(std::string_view name, const platform::URL& url);

/// The byte range a request asks for with its "Range" header.
struct ProtocolByteRange {
  std::int64_t first = 0;
  /// Unset: to the end of the file.
  std::optional<std::int64_t> last;

  friend bool operator==(const ProtocolByteRange&, const ProtocolByteRange&) = default;
};

/// What the "Range" header of a request asks for.
struct RequestedByteRange {
  enum class Kind {
    /// No usable single range: the whole file is sent.
    none,
    /// One range ("bytes=first-" or "bytes=first-last").
    range,
  };
  Kind kind = Kind::none;
  ProtocolByteRange range;

  friend bool operator==(const RequestedByteRange&, const RequestedByteRange&) = default;
};

/// The range of "bytes=first-last" (found ignoring the letter case of the
/// name). A value that is not exactly one "-" between a decimal first and an
/// optional last (a suffix range, a list of ranges, another unit) asks for
/// no range, and so does a last below the first; a last that is not a
/// decimal number leaves the range open.
RequestedByteRange requestedByteRange(const platform::HTTPHeaderFields& headers);

class WebViewProtocolSchemeHandler final : public platform::URLSchemeHandler,
                                           public std::enable_shared_from_this<WebViewProtocolSchemeHandler> {
 public:
  /// Chunks in which whole files are read and delivered.
  static constexpr std::size_t fileChunkSize = 65536;
  /// Redirects followed for one page request before it fails.
  static constexpr int maximumRedirects = 20;

  /// For the web view of `windowId` (the raw value of its identifier): the
  /// session partition, path and cache come from the explicit session of
  /// `webPreferences` when it has one (its partition falling back to the
  /// preferences' own), else from the preferences themselves (no path).
  /// Made with `std::make_shared`.
  WebViewProtocolSchemeHandler(std::string windowId, const WebViewPreferences& webPreferences);
  ~WebViewProtocolSchemeHandler() override;

  WebViewProtocolSchemeHandler(const WebViewProtocolSchemeHandler&) = delete;
  WebViewProtocolSchemeHandler& operator=(const WebViewProtocolSchemeHandler&) = delete;

  const std::string& windowId() const { return windowId_; }
  const std::optional<std::string>& sessionPartition() const { return sessionPartition_; }
  const std::optional<std::string>& sessionPath() const { return sessionPath_; }
  bool sessionCache() const { return sessionCache_; }

  void startURLSchemeTask(platform::WebView& webView, std::shared_ptr<platform::URLSchemeTask> task) override;
  void stopURLSchemeTask(platform::WebView& webView, std::shared_ptr<platform::URLSchemeTask> task) override;

  /// How many page requests are in progress.
  std::size_t requestsInProgress() const { return state_.size(); }

 private:
  friend struct ProtocolRequestContext;

  void registerTask(platform::Task<void> task, const std::string& token, const platform::URLSchemeTask* schemeTask);
  /// Removes the token; whether it was registered.
  bool unregisterTask(const std::string& token);
  bool isRegistered(const std::string& token) const { return state_.contains(token); }

  const std::string windowId_;
  std::optional<std::string> sessionPartition_;
  std::optional<std::string> sessionPath_;
  bool sessionCache_ = true;

  // The page requests in progress: a token is a key of `state_` exactly when
  // it is a key of `identifierByToken_` and its scheme task a key of
  // `taskByIdentifier_`. Used on the main actor only.
  std::unordered_map<std::string, platform::Task<void>> state_;
  std::unordered_map<const platform::URLSchemeTask*, std::string> taskByIdentifier_;
  std::unordered_map<std::string, const platform::URLSchemeTask*> identifierByToken_;
};

}  // namespace tovel
