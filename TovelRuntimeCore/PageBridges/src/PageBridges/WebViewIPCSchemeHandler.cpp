/*
 * Answers page requests for file icons and thumbnails with PNG data. A request URL is parsed into
 * an IconRequest, whose description is the key into a process-wide cache. On a miss the task joins
 * the pipeline already working on an equal request, or starts a new one that draws the image
 * through performBlocking. The result returns to the main actor in deliver, which answers the
 * waiting tasks and fills the cache. Start, stop and deliver assert the main actor, which guards
 * the table of pipelines in place of a lock.
 */
#include "TovelRuntimeCore/PageBridges/WebViewIPCSchemeHandler.hpp"

#include <sys/stat.h>

#include <boost/url/parse.hpp>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <utility>

#include "PelmoraLog/Log/Logger.hpp"
#include "Platform/Application/Workspace.hpp"
#include "Platform/Concurrency/DispatchQueue.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Events/Screen.hpp"
#include "TovelRuntimeCore/Images/RenderedPNGData.hpp"
#include "TovelRuntimeCore/Runtime/LogDomains.hpp"

namespace tovel {
namespace {

constexpr std::string_view ipcScheme = "ipc";
constexpr std::string_view pngMIMEType = "image/png";
constexpr std::string_view urlErrorDomain = "NSURLErrorDomain";
constexpr std::int64_t urlErrorCancelled = -999;
constexpr double defaultThumbnailSide = 128;
/// The scale when no screen tells one.
constexpr double fallbackScreenScale = 2;

using ErrorCase = IconRequest::Error::Case;

/// `text` as a double when the whole of it is one ("+" or "-" in front, an
/// exponent and the hexadecimal form allowed; no white space).
std::optional<double> parseDouble(std::string_view text) {
  // The sign and the "0x" are taken off by hand because std::from_chars accepts neither a leading
  // plus nor a hexadecimal prefix. "-0x1p3" notes the minus, drops "0x", reads "1p3" as 8 and
  // gives -8.
  std::string_view rest = text;
  bool negative = false;
  if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
    negative = rest.front() == '-';
    rest.remove_prefix(1);
  }
  auto format = std::chars_format::general;
  if (rest.size() > 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X')) {
    format = std::chars_format::hex;
    rest.remove_prefix(2);
  }
  // std::from_chars would accept a minus here, so without this check "+-5" and "0x-1" would pass
  // as numbers.
  if (rest.empty() || rest.front() == '+' || rest.front() == '-') return std::nullopt;
  double value = 0;
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value, format);
  if (error != std::errc() || end != rest.data() + rest.size()) return std::nullopt;
  return negative ? -value : value;
}

/// A size or scale from `text` when it is in (0, maximum].
std::optional<double> parseBounded(std::string_view text, double maximum) {
  const auto value = parseDouble(text);
  // The comparisons are negated so that NaN, which std::from_chars can produce from "nan", fails
  // them and is refused. Zero is refused too, while the maximum itself is accepted.
  if (!value || !(*value > 0) || !(*value <= maximum)) return std::nullopt;
  return value;
}

// The order is the one a scheme task expects: response, data, finish. The length announced in the
// response is that of the data sent after it.
void respond(platform::URLSchemeTask& task, const platform::URL& url, const platform::Data& data) {
  task.didReceiveResponse(platform::URLLoadResponse::make(url, std::string(pngMIMEType),
                                                          static_cast<std::int64_t>(data.size())));
  task.didReceiveData(data);
  task.didFinish();
}

platform::Error cancellationError() {
  platform::UserInfo info;
  info.set(std::string(platform::NSLocalizedDescriptionKey), std::string("cancelled"));
  return platform::Error(std::string(urlErrorDomain), urlErrorCancelled, std::move(info));
}

// A template, so that the exception pointer holds the concrete error type; a parameter of a base
// class would slice it.
template <class Exception>
platform::Error asPlatformError(const Exception& error) {
  return platform::Error::fromException(std::make_exception_ptr(error));
}

// The shared failure for an image that exists but yields no PNG, and for a thumbnail that is
// missing when no fallback was asked for.
IconProduction absentRepresentation() { return asPlatformError(IconPipeline::Error()); }

/// The workspace icon of `path` drawn at the given size, a side that is not
/// given taken from the other, or from the icon when neither is.
IconProduction renderedIcon(const std::string& path, std::optional<double> width, std::optional<double> height,
                            double scale) {
  // The theme's icon nearest to the pixels drawn (its own 32 points when no
  // side is given).
  const double side = std::max(width.value_or(0), height.value_or(0));
  // With a width of 48, no height and scale 2, the icon is looked up at 96 pixels; with no side at
  // all, at 32 * 2 = 64. The clamp keeps the value convertible to a size and bounds the icon asked
  // for.
  const double pixels = std::clamp(std::round((side > 0 ? side : 32) * scale), 1.0, 4096.0);
  const platform::Image icon = platform::Workspace::shared().iconForFile(path, static_cast<std::size_t>(pixels));
  // A single given side makes a square: width 48 alone draws 48 by 48. Only when both are missing
  // does the icon's own size decide.
  const double drawnWidth = width.value_or(height.value_or(icon.size().width));
  const double drawnHeight = height.value_or(width.value_or(icon.size().height));
  auto data = renderedPNGData(icon, drawnWidth, drawnHeight, scale);
  if (!data) return absentRepresentation();
  return std::move(*data);
}

// Shared by all handlers of the process. Atomic because it is raised in the pipeline's job and
// lowered where the blocking body ends, neither of which is tied to the main actor.
std::atomic<std::size_t> iconProductionsRunning{0};

IconProduction produce(const IconRequest& request) {
  return request.kind == IconRequest::Kind::fileThumbnail ? fileThumbnailData(request) : fileIconData(request);
}

}  // namespace

// ---------------------------------------------------------------- the request

std::string_view IconRequest::rawValue(Kind kind) {
  switch (kind) {
    case Kind::legacyIcon: return "image";
    case Kind::fileIcon: return "file-icon";
    case Kind::fileThumbnail: return "file-thumbnail";
  }
  return "";
}

// Searches through rawValue, so the names are spelled in one place. A new kind must be added to
// this list as well as to the switch, or its host name is refused by parse.
std::optional<IconRequest::Kind> IconRequest::kindFromRaw(std::string_view text) {
  for (const Kind kind : {Kind::legacyIcon, Kind::fileIcon, Kind::fileThumbnail}) {
    if (rawValue(kind) == text) return kind;
  }
  return std::nullopt;
}

const char* IconRequest::Error::what() const noexcept {
  switch (case_) {
    case Case::invalidScheme: return "IconRequest.Error.invalidScheme";
    case Case::invalidHost: return "IconRequest.Error.invalidHost";
    case Case::invalidPath: return "IconRequest.Error.invalidPath";
    case Case::invalidSize: return "IconRequest.Error.invalidSize";
    case Case::invalidFallback: return "IconRequest.Error.invalidFallback";
    case Case::absentURL: return "IconRequest.Error.absentURL";
  }
  return "IconRequest.Error";
}

platform::UserInfo IconRequest::Error::errorUserInfo() const {
  platform::UserInfo info;
  info.set(std::string(platform::NSLocalizedDescriptionKey), std::string(what()));
  // An absentURL error carries no URL, so the failing-URL key is left out rather than set to an
  // empty text.
  if (url_) info.set(std::string(platform::NSURLErrorFailingURLStringErrorKey), url_->absoluteString());
  return info;
}

platform::UserInfo IconPipeline::Error::errorUserInfo() const {
  platform::UserInfo info;
  info.set(std::string(platform::NSLocalizedDescriptionKey), std::string(what()));
  return info;
}

IconRequest IconRequest::parse(const platform::URLRequest& urlRequest, double scaleFactor) {
  if (!urlRequest.url) throw Error(ErrorCase::absentURL, std::nullopt, std::nullopt);
  IconRequest request;
  request.url = *urlRequest.url;
  const platform::URL& url = request.url;

  // A URI reference may be relative, so a successful parse does not yet prove that there is a
  // scheme.
  const auto parsed = boost::urls::parse_uri_reference(url.absoluteString());
  if (!parsed || !parsed->has_scheme()) throw Error(ErrorCase::invalidScheme, url, std::nullopt);
  if (parsed->scheme() != ipcScheme) throw Error(ErrorCase::invalidScheme, url, std::string(parsed->scheme()));

  const std::string host = parsed->has_authority() ? std::string(parsed->encoded_host()) : std::string();
  if (host.empty()) throw Error(ErrorCase::invalidHost, url, std::nullopt);
  const auto kind = kindFromRaw(host);
  if (!kind) throw Error(ErrorCase::invalidHost, url, host);
  request.kind = *kind;

  auto items = url.queryItems();
  if (!items || items->empty()) throw Error(ErrorCase::invalidPath, url, std::nullopt);
  // The path has to be the first query item. It is taken off the list here, so the loop below sees
  // just the options, and a later item named "path" is ignored there.
  const platform::URL::QueryItem first = items->front();
  items->erase(items->begin());
  if (first.name != "path" || !first.value) throw Error(ErrorCase::invalidPath, url, std::nullopt);

  // Only an absolute path names one file whatever our working folder; a NUL
  // byte would end the path early for the system.
  const std::string& path = *first.value;
  struct stat attributes {};
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos ||
      ::stat(path.c_str(), &attributes) != 0) {
    throw Error(ErrorCase::invalidPath, url, path);
  }
  request.path = path;
  // Seconds and nanoseconds join into one number: 10 s and 500000000 ns give 10.5. The date
  // becomes part of the cache key, so a file modified later is drawn anew instead of being
  // answered from the cache.
  request.modificationDate =
      static_cast<double>(attributes.st_mtim.tv_sec) + static_cast<double>(attributes.st_mtim.tv_nsec) / 1e9;

  // The screen's scale is the default and is raised to at least 1; NaN is handled first because
  // std::clamp cannot order it. A "scale" item below replaces it and may be less than 1, since
  // parseBounded accepts values above zero.
  request.scaleFactor = std::isnan(scaleFactor) ? 1 : std::clamp(scaleFactor, 1.0, maximumScale);

  // Options may come in any order and the last of a repeated one wins. Items without a value and
  // unknown names are skipped, but a known name with a bad value fails the whole request.
  for (const auto& item : *items) {
    if (!item.value) continue;
    const std::string& value = *item.value;
    if (item.name == "width" || item.name == "height") {
      const auto side = parseBounded(value, maximumSide);
      if (!side) throw Error(ErrorCase::invalidSize, url, value);
      (item.name == "width" ? request.width : request.height) = side;
    } else if (item.name == "scale") {
      const auto scale = parseBounded(value, maximumScale);
      if (!scale) throw Error(ErrorCase::invalidSize, url, value);
      request.scaleFactor = *scale;
    } else if (item.name == "fallback") {
      if (value == "icon") {
        request.fallbackToIcon = true;
      } else if (value == "none") {
        request.fallbackToIcon = false;
      } else {
        throw Error(ErrorCase::invalidFallback, url, value);
      }
    }
  }
  return request;
}

// Gives the shortest digits that read back as the same double, so equal values have equal text in
// cache keys. 64 becomes "64.0", 0.5 stays "0.5", and 1e16 becomes "1e+16".
std::string shortestDecimalText(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buffer[64];
  const double magnitude = std::fabs(value);
  // Fixed notation is kept to magnitudes from 1e-4 up to below 2^53, which bounds the length of
  // the text and lets it fit the buffer. Zero is exempted so that it prints as "0.0".
  const bool exponent = magnitude != 0 && (magnitude < 1e-4 || magnitude >= 9007199254740992.0);  // 2^53
  const auto format = exponent ? std::chars_format::scientific : std::chars_format::fixed;
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, format);
  std::string text(buffer, error == std::errc() ? end : buffer);
  if (!exponent && text.find('.') == std::string::npos) text += ".0";
  return text;
}

// This text is the cache key, so whatever changes the picture has to appear in it. A file icon 64
// points wide at scale 2 without fallback gives
// "file-icon?path=/tmp/a.txt&width=64.0&scale=2.0&fallback=none&modified=10.5". Sides that were
// not given are left out, which keeps them distinct from given ones.
std::string IconRequest::description() const {
  std::string text(rawValue(kind));
  text += "?path=" + path;
  if (width) text += "&width=" + shortestDecimalText(*width);
  if (height) text += "&height=" + shortestDecimalText(*height);
  text += "&scale=" + shortestDecimalText(scaleFactor);
  text += fallbackToIcon ? "&fallback=icon" : "&fallback=none";
  if (modificationDate) text += "&modified=" + shortestDecimalText(*modificationDate);
  return text;
}

// ---------------------------------------------------------------- production

IconProduction fileIconData(const IconRequest& request) {
  // Exceptions become an error value here, because the result has to travel from the blocking work
  // back to the main actor as data.
  try {
    return renderedIcon(request.path, request.width, request.height, request.scaleFactor);
  } catch (...) {
    return platform::Error::fromException(std::current_exception());
  }
}

IconProduction fileThumbnailData(const IconRequest& request) {
  try {
    // One given side is used for both: width 200 alone asks for 200 by 200. With neither, the
    // default side of 128 applies.
    const double width = request.width.value_or(request.height.value_or(defaultThumbnailSide));
    const double height = request.height.value_or(request.width.value_or(defaultThumbnailSide));
    const platform::FileThumbnail thumbnail = platform::Workspace::shared().thumbnailForFile(
        request.path, platform::CGSize{width, height}, request.scaleFactor, request.fallbackToIcon);
    // Anything but a plain icon counts as a real thumbnail and is encoded directly. A plain icon
    // goes on to the fallback rule below, which either refuses it or draws the workspace icon
    // instead.
    if (thumbnail.kind != platform::FileThumbnail::Kind::icon) {
      const auto bitmap = thumbnail.image.cgImage();
      if (!bitmap) return absentRepresentation();
      try {
        return platform::ImageRep(bitmap, thumbnail.image.size()).representationUsingType(platform::BitmapImageFileType::png);
      } catch (const platform::ImageError&) {
        return absentRepresentation();
      }
    }
    if (!request.fallbackToIcon) return absentRepresentation();
    return renderedIcon(request.path, width, height, request.scaleFactor);  // 128 points when no side was given
  } catch (...) {
    return platform::Error::fromException(std::current_exception());
  }
}

// ---------------------------------------------------------------- the cache

std::optional<platform::Data> IconCache::object(const std::string& key) {
  const auto found = entries_.find(key);
  if (found == entries_.end()) return std::nullopt;
  // Moves the key to the back of the use list, which marks it as most recently used. Splicing
  // within the list keeps the iterator stored in the entry valid.
  uses_.splice(uses_.end(), uses_, found->second.use);
  return found->second.data;
}

// Stores the data as most recently used, then drops entries from the front of the use list until
// both limits hold. An earlier entry under the same key goes first, so its cost is not counted
// twice. That also means data too large for the whole cache removes the old entry and stores
// nothing.
void IconCache::setObject(platform::Data data, const std::string& key, std::size_t cost) {
  if (const auto found = entries_.find(key); found != entries_.end()) remove(found);
  if (cost > totalCostLimit) return;
  uses_.push_back(key);
  entries_.emplace(key, Entry{std::move(data), cost, std::prev(uses_.end())});
  totalCost_ += cost;
  while (entries_.size() > countLimit || totalCost_ > totalCostLimit) remove(entries_.find(uses_.front()));
}

void IconCache::removeAllObjects() {
  entries_.clear();
  uses_.clear();
  totalCost_ = 0;
}

// Keeps the map, the use list and the total cost in step; each entry has exactly one place in the
// list. The entry is erased last because its cost and list position are still read before that.
void IconCache::remove(std::unordered_map<std::string, Entry>::iterator entry) {
  totalCost_ -= entry->second.cost;
  uses_.erase(entry->second.use);
  entries_.erase(entry);
}

IconCache& iconCache() {
  static auto* cache = new IconCache;  // alive for the whole process
  return *cache;
}

// ---------------------------------------------------------------- pipelines

IconPipeline::~IconPipeline() {
  // A pipeline released with tasks still waiting cancels its job and fails those tasks, so that no
  // page load is left hanging. Code that has already answered or stopped its tasks must empty the
  // callbacks before releasing the pipeline.
  if (task) task->cancel();
  const auto waiting = std::exchange(callbacks, {});
  for (const auto& waitingTask : waiting) {
    try {
      waitingTask->didFailWithError(cancellationError());
    } catch (const std::exception&) {
      // A destructor must not throw; a task that takes no answer any more
      // needs none.
    }
  }
}

// ---------------------------------------------------------------- the handler

std::shared_ptr<WebViewIPCSchemeHandler> WebViewIPCSchemeHandler::make() {
  return std::shared_ptr<WebViewIPCSchemeHandler>(new WebViewIPCSchemeHandler());
}

WebViewIPCSchemeHandler::~WebViewIPCSchemeHandler() = default;

std::size_t WebViewIPCSchemeHandler::productionsRunning() { return iconProductionsRunning.load(); }

void WebViewIPCSchemeHandler::startURLSchemeTask(platform::WebView&, std::shared_ptr<platform::URLSchemeTask> task) {
  platform::MainActor::assertIsolated();
  const auto screen = platform::Screen::main();
  const double screenScale = screen ? screen->backingScaleFactor() : fallbackScreenScale;

  std::optional<IconRequest> parsed;
  try {
    parsed = IconRequest::parse(task->request(), screenScale);
  } catch (const IconRequest::Error& error) {
    task->didFailWithError(asPlatformError(error));
    return;
  }
  const IconRequest& request = *parsed;

  // The lookup comes after parsing because the key contains the modification date that parse read
  // from the file.
  if (auto cached = iconCache().object(request.description())) {
    respond(*task, request.url, *cached);
    return;
  }
  // Joining means one production answers several tasks. Nothing else is started for this task;
  // deliver reaches it through the callbacks.
  if (const auto found = requests_.find(request); found != requests_.end() && !found->second->callbacks.empty()) {
    found->second->callbacks.push_back(std::move(task));
    return;
  }

  auto pipeline = std::make_unique<IconPipeline>();
  pipeline->callbacks.push_back(std::move(task));
  // The job holds the handler weakly, so a running production does not keep it alive; if the
  // handler is gone, the result is dropped.
  const std::weak_ptr<WebViewIPCSchemeHandler> weakHandler = weak_from_this();
  // The id tells this pipeline from a later one for an equal request. If the request is stopped
  // and started again, the first job's late result must not be taken for the second's.
  const platform::UUID id = pipeline->id;
  // The job may begin at once, yet deliver cannot run before the pipeline is in the table: it
  // needs the main actor, which this method occupies until it returns.
  pipeline->task.emplace([request, weakHandler, id]() -> platform::Async<void> {
    if (platform::isCurrentTaskCancelled()) co_return;
    // Counted from before it is queued until its body ends, so a released
    // pipeline's production is still seen running.
    iconProductionsRunning.fetch_add(1);
    auto production = platform::performBlocking([request] {
      // A destructor lowers the count, so it also happens when the production leaves by an
      // exception.
      struct Ended {
        ~Ended() { iconProductionsRunning.fetch_sub(1); }
      } ended;
      return produce(request);
    });
    const IconProduction result = co_await production;
    // Cancellation may have come while the image was being drawn; the finished result is then
    // discarded.
    if (platform::isCurrentTaskCancelled()) co_return;
    auto delivery = platform::MainActor::run([request, weakHandler, id, result] {
      if (auto handler = weakHandler.lock()) handler->deliver(request, id, result);
    });
    co_await delivery;
  });
  // A pipeline found without waiting tasks is replaced here; its release
  // cancels its job.
  requests_.insert_or_assign(request, std::move(pipeline));
}

void WebViewIPCSchemeHandler::deliver(const IconRequest& request, const platform::UUID& id,
                                      const IconProduction& result) {
  platform::MainActor::assertIsolated();
  const auto found = requests_.find(request);
  // Drops a result that nobody waits for: the request was stopped, or its place was taken by a
  // newer pipeline with another id.
  if (found == requests_.end() || found->second->id != id || found->second->callbacks.empty()) return;
  // The pipeline leaves the table before a task is answered, so a start or stop triggered by an
  // answer does not meet a half-finished entry.
  std::unique_ptr<IconPipeline> pipeline = std::move(found->second);
  requests_.erase(found);
  pipeline->task.reset();  // the job is ending; nothing to cancel
  // Taking the callbacks out also keeps the pipeline's destructor from failing tasks that are
  // answered here.
  const auto waiting = std::exchange(pipeline->callbacks, {});
  if (const auto* error = std::get_if<platform::Error>(&result)) {
    for (const auto& task : waiting) task->didFailWithError(*error);
    return;
  }
  const auto& data = std::get<platform::Data>(result);
  for (const auto& task : waiting) respond(*task, request.url, data);
  // The cost is the size in bytes, so the cache's cost limit bounds the PNG data it holds. Errors
  // return earlier and are not cached, which lets the next request try again.
  iconCache().setObject(data, request.description(), data.size());
}

// Finds the pipeline by the identity of the waiting task, since the task alone does not tell which
// request it joined.
void WebViewIPCSchemeHandler::stopURLSchemeTask(platform::WebView&, std::shared_ptr<platform::URLSchemeTask> task) {
  platform::MainActor::assertIsolated();
  for (auto entry = requests_.begin(); entry != requests_.end(); ++entry) {
    auto& waiting = entry->second->callbacks;
    const auto position = std::find(waiting.begin(), waiting.end(), task);
    if (position == waiting.end()) continue;
    // Others still wait for the same image, so just this task leaves and the production goes on.
    if (waiting.size() > 1) {
      waiting.erase(position);
      return;
    }
    std::unique_ptr<IconPipeline> pipeline = std::move(entry->second);
    requests_.erase(entry);
    // A stopped task must get no further calls. Without this the pipeline's destructor would send
    // it a cancellation error.
    pipeline->callbacks.clear();
    if (pipeline->task) pipeline->task->cancel();
    return;
  }
  static constexpr std::string_view sourceFile = "TovelRuntimeCore/WebViewIPCSchemeHandler.cpp";
  pelmora::logger::info(pelmora::Log::Domains::app, "IPC stop requested for unknown task", {},
                        pelmora::Log::SourceCodeLocation(sourceFile, "webView(_:stop:)", __LINE__, 0));
}

}  // namespace tovel

// Every field mixed here must also count in the equality of requests, or equal requests could land
// in different buckets and not be joined. Mixing depends on order, so width 64 without height and
// height 64 without width feed different sequences.
std::size_t std::hash<tovel::IconRequest>::operator()(const tovel::IconRequest& request) const noexcept {
  std::size_t seed = 0;
  const auto mix = [&seed](std::size_t value) { seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); };
  const auto mixOptional = [&](const std::optional<double>& value) {
    mix(value ? std::hash<double>{}(*value) : 0x51ed27);
  };
  mix(std::hash<platform::URL>{}(request.url));
  mix(static_cast<std::size_t>(request.kind));
  mix(std::hash<std::string>{}(request.path));
  mixOptional(request.modificationDate);
  mixOptional(request.width);
  mixOptional(request.height);
  mix(std::hash<double>{}(request.scaleFactor));
  mix(request.fallbackToIcon ? 1 : 2);
  return seed;
}
