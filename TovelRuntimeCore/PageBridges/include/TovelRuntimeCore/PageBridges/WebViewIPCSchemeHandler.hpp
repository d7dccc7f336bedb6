#pragma once
// The "ipc" scheme: pages use URLs such as
// ipc://file-icon?path=/tmp/report.pdf&width=32&height=32 or
// ipc://file-thumbnail?path=/tmp/a.mov&width=160&fallback=none as image
// sources, and get the file's icon or thumbnail as PNG.
//
// A request becomes an `IconRequest`, which carries the file's modification
// time, so a changed file never reuses a stale image. Identical requests in
// flight share one `IconPipeline`, whose job makes the image off the main
// actor; every waiting task gets the same bytes. Finished images go into one
// process-wide cache (`iconCache()`) under the request's `description()`.
//
// The handler, its table of pipelines, the cache and every call on a scheme
// task stay on the main actor; a stopped task is never answered.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "Platform/Concurrency/Task.hpp"
#include "Platform/Values/Data.hpp"
#include "Platform/Values/Error.hpp"
#include "Platform/Values/URL.hpp"
#include "Platform/Values/UUID.hpp"
#include "Platform/WebKit/URLRequest.hpp"
#include "Platform/WebKit/URLSchemeHandler.hpp"
#include "Platform/WebKit/URLSchemeTask.hpp"

namespace tovel {

/// What one "ipc" request asks for.
struct IconRequest {
  /// What to produce; the raw values are the URL hosts.
  enum class Kind : std::uint8_t {
    /// "image": the older name of "file-icon".
    legacyIcon,
    /// "file-icon".
    fileIcon,
    /// "file-thumbnail": a thumbnail, or the file icon in its place when
    /// `fallbackToIcon`.
    fileThumbnail,
  };
  static std::string_view rawValue(Kind kind);
  static std::optional<Kind> kindFromRaw(std::string_view text);

  /// Why a request could not be parsed. As a platform error its domain is
  /// `errorDomainName` and its code the case's position.
  class Error : public std::exception, public platform::BridgeableError {
   public:
    enum class Case : std::uint8_t { invalidScheme, invalidHost, invalidPath, invalidSize, invalidFallback, absentURL };
    static constexpr std::string_view errorDomainName = "TovelRuntimeCore.IconRequest.Error";

    Error(Case kind, std::optional<platform::URL> url, std::optional<std::string> value)
        : case_(kind), url_(std::move(url)), value_(std::move(value)) {}

    Case kind() const noexcept { return case_; }
    /// The request URL (absent only for `absentURL`).
    const std::optional<platform::URL>& url() const noexcept { return url_; }
    /// The payload: the scheme, host, path or bad value, when there was one.
    const std::optional<std::string>& value() const noexcept { return value_; }

    /// The case's name ("IconRequest.Error.invalidPath").
    const char* what() const noexcept override;
    std::string errorDomain() const override { return std::string(errorDomainName); }
    std::int64_t errorCode() const override { return static_cast<std::int64_t>(case_); }
    platform::UserInfo errorUserInfo() const override;

    friend bool operator==(const Error& a, const Error& b) {
      return a.case_ == b.case_ && a.url_ == b.url_ && a.value_ == b.value_;
    }

   private:
    Case case_;
    std::optional<platform::URL> url_;
    std::optional<std::string> value_;
  };

  /// Sides and scales a request may ask for.
  static constexpr double maximumSide = 1024;
  static constexpr double maximumScale = 4;

  platform::URL url{platform::URL::fileURLWithPath("/")};
  Kind kind = Kind::fileIcon;
  std::string path;
  /// Seconds since 1970; absent when the attributes cannot be read.
  std::optional<double> modificationDate;
  /// Points, 0 < side ≤ 1024.
  std::optional<double> width;
  std::optional<double> height;
  /// Pixels per point.
  double scaleFactor = 1;
  bool fallbackToIcon = true;

  /// Parses `request`, with `scaleFactor` (the screen's) as the default
  /// scale. Reads the file's existence and attributes. Throws `Error`. Only
  /// absolute paths without NUL bytes name a file.
  static IconRequest parse(const platform::URLRequest& request, double scaleFactor);

  /// The cache key: kind, path, the sizes present, scale, fallback and the
  /// modification time, numbers in their shortest exact form ("32.0").
  std::string description() const;

  friend bool operator==(const IconRequest&, const IconRequest&) = default;
};

/// A double written as the shortest decimal text that reads back as it, with
/// ".0" on whole numbers; an exponent for very small and very large values.
std::string shortestDecimalText(double value);

/// One production job and the scheme tasks waiting for it.
class IconPipeline {
 public:
  /// No image could be made (platform error: `errorDomainName`, code 0).
  class Error : public std::exception, public platform::BridgeableError {
   public:
    enum class Case : std::uint8_t { absentRepresentation };
    static constexpr std::string_view errorDomainName = "TovelRuntimeCore.IconPipeline.Error";

    Error() = default;
    Case kind() const noexcept { return Case::absentRepresentation; }
    const char* what() const noexcept override { return "IconPipeline.Error.absentRepresentation"; }
    std::string errorDomain() const override { return std::string(errorDomainName); }
    std::int64_t errorCode() const override { return 0; }
    platform::UserInfo errorUserInfo() const override;
  };

  IconPipeline() = default;
  IconPipeline(const IconPipeline&) = delete;
  IconPipeline& operator=(const IconPipeline&) = delete;
  /// Cancels the job, then fails every task still waiting with a
  /// cancellation error (of `NSURLErrorDomain`, "cancelled").
  ~IconPipeline();

  platform::UUID id;
  /// The tasks waiting, in the order they joined.
  std::vector<std::shared_ptr<platform::URLSchemeTask>> callbacks;
  std::optional<platform::Task<void>> task;
};

/// PNG data, or why none could be made.
using IconProduction = std::variant<platform::Data, platform::Error>;

/// The file icon of `request.path` at the requested size (one given side
/// makes a square; neither: the icon's own size). Never throws.
IconProduction fileIconData(const IconRequest& request);
/// The thumbnail of `request.path` (128 points a side unless asked), or its
/// icon when the workspace has only that and `fallbackToIcon`. Never throws.
IconProduction fileThumbnailData(const IconRequest& request);

/// A memory cache of PNG data by key, with a count and a total cost limit;
/// the least recently used entries go first. Main actor only.
class IconCache {
 public:
  static constexpr std::size_t countLimit = 512;
  static constexpr std::size_t totalCostLimit = 64 * 1024 * 1024;

  std::optional<platform::Data> object(const std::string& key);
  /// Stores `data` under `key` at `cost`; an entry costing more than the
  /// whole limit is not kept.
  void setObject(platform::Data data, const std::string& key, std::size_t cost);
  void removeAllObjects();

  std::size_t count() const { return entries_.size(); }
  std::size_t totalCost() const { return totalCost_; }

 private:
  struct Entry {
    platform::Data data;
    std::size_t cost;
    std::list<std::string>::iterator use;
  };
  void remove(std::unordered_map<std::string, Entry>::iterator entry);

  std::unordered_map<std::string, Entry> entries_;
  std::list<std::string> uses_;  // least recently used first
  std::size_t totalCost_ = 0;
};

/// The cache all handlers share, made on first use, alive for the process.
IconCache& iconCache();

}  // namespace tovel

template <>
struct std::hash<tovel::IconRequest> {
  std::size_t operator()(const tovel::IconRequest& request) const noexcept;
};

namespace tovel {

/// The handler of the "ipc" scheme for one web view.
class WebViewIPCSchemeHandler final : public platform::URLSchemeHandler,
                                      public std::enable_shared_from_this<WebViewIPCSchemeHandler> {
 public:
  static std::shared_ptr<WebViewIPCSchemeHandler> make();
  ~WebViewIPCSchemeHandler() override;

  /// Answers from the cache, joins a pipeline in flight, or starts one.
  void startURLSchemeTask(platform::WebView& webView, std::shared_ptr<platform::URLSchemeTask> task) override;
  /// Takes the task out of its pipeline; the last one out cancels the job.
  void stopURLSchemeTask(platform::WebView& webView, std::shared_ptr<platform::URLSchemeTask> task) override;

  /// The pipelines in flight.
  std::size_t pipelineCount() const { return requests_.size(); }
  /// Icon productions still running on the blocking pool, those of released
  /// pipelines and handlers included (they read the icon theme and the
  /// environment until they end).
  static std::size_t productionsRunning();

 private:
  WebViewIPCSchemeHandler() = default;
  void deliver(const IconRequest& request, const platform::UUID& id, const IconProduction& result);

  std::unordered_map<IconRequest, std::unique_ptr<IconPipeline>> requests_;
};

}  // namespace tovel
