/*
 * Serves local files to pages, whole or as one byte range, from project folders and the
 * application's own data. A start parses the request and checks its path on the main actor, then
 * hands the file work to a low-priority task. That task opens the file, checks its real location
 * again, reads it and returns to the main actor to answer. The table state_ decides whether a
 * scheme task may still be called: a stop removes the entry, and each step of the answer looks for
 * it first.
 */
#include "TovelRuntimeCore/PageBridges/WebViewLocalSchemeHandler.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <exception>
#include <variant>
#include <vector>

#include "TovelRuntimeCore/AppModel/ProjectPathText.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Foundation/FileManager.hpp"
#include "Platform/Text/Ascii.hpp"
#include "Platform/UniformTypes/UniformType.hpp"
#include "Platform/Values/Data.hpp"
#include "Platform/WebKit/URLSchemeTask.hpp"
#include "SchemeHandlerSupport.hpp"
#include "TovelRuntimeCore/AppModel/TovelAppPaths.hpp"
#include "TovelRuntimeCore/PageBridges/CORSRules.hpp"

namespace tovel {

namespace {

constexpr std::string_view playbackSessionHeader = "X-Playback-Session-Id";
constexpr std::array<std::string_view, 4> projectFileFolders{"sources", ".tovel-sources", "runtime", ".tovel"};
constexpr std::array<std::string_view, 2> mainApplicationFolderPrefixes{"app.tovel.macos.", "com.pelmora.tovel."};
// The slashes on both sides make the search match a whole folder name, so a folder called
// ".tovel-old" does not count as ".tovel".
constexpr std::array<std::string_view, 3> mainApplicationMarkedFolders{"/.tovel-sources/", "/.tovel/", "/.icon-cache/"};

/// `text` with its escapes decoded; nothing when a "%" begins no escape.
std::optional<std::string> percentDecoded(std::string_view text) {
  // "a%20b" becomes "a b". A plus sign is kept as it is, and decoded bytes are not checked here,
  // so a zero byte has to be caught by the caller.
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      decoded.push_back(text[i]);
      continue;
    }
    // Both digits must exist: in "%4" the index 0 + 2 reaches the size 2, and the text is refused
    // instead of being read past its end.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = platform::asciiHexDigitValue(text[i + 1]);
    const int low = platform::asciiHexDigitValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    decoded.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return decoded;
}

/// The pieces of `text` between "/" separators, empty pieces dropped.
std::vector<std::string_view> pathPieces(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  // When no further slash is found, the end becomes the text's size and the next start lies beyond
  // it, which ends the loop. "a//b/" gives "a" and "b".
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find('/', start), text.size());
    if (end > start) pieces.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

/// A folder's path with its links resolved and one "/" at its end.
std::string resolvedFolder(const std::filesystem::path& folder) {
  // Links are resolved because the paths compared with this folder are resolved too. The closing
  // slash keeps a neighbour such as "/x/ProjectsOld" from matching the folder "/x/Projects".
  std::string resolved = platform::FileManager::resolvingSymlinksInPath(folder.string());
  if (resolved.empty() || resolved.back() != '/') resolved += '/';
  return resolved;
}

// Two conditions have to hold below the application support folder: the first folder name starts
// with one of the application's prefixes, and the path contains one of the marked folders.
// "app.tovel.macos.beta/.icon-cache/a.png" passes, while "app.tovel.macos.beta/settings.json" has
// no marked folder of its own.
bool isInsideMainApplicationData(const std::string& resolvedPath) {
  const std::string support =
      resolvedFolder(platform::FileManager::userDirectory(platform::SearchPathDirectory::applicationSupport));
  if (!resolvedPath.starts_with(support)) return false;
  const auto pieces = pathPieces(std::string_view(resolvedPath).substr(support.size()));
  if (pieces.empty()) return false;
  const bool ownFolder = std::any_of(mainApplicationFolderPrefixes.begin(), mainApplicationFolderPrefixes.end(),
                                     [&](std::string_view prefix) { return pieces.front().starts_with(prefix); });
  if (!ownFolder) return false;
  return std::any_of(mainApplicationMarkedFolders.begin(), mainApplicationMarkedFolders.end(),
                     [&](std::string_view marked) { return resolvedPath.find(marked) != std::string::npos; });
}

/// The rules for a path whose links are resolved already.
bool isAllowedResolvedPath(const std::string& resolvedPath) {
  return WebViewLocalSchemeHandler::isInsideProjectSourceRoot(resolvedPath) ||
         isInsideMainApplicationData(resolvedPath);
}

/// Headers of an answer without data.
platform::URLLoadResponse bodilessResponse(const platform::URLRequest& request, int statusCode) {
  HeaderTable headers;
  setHeader("Content-Type", std::string(schemesupport::octetStream), headers);
  // Error answers carry the CORS headers as well; without them a page of another origin could not
  // read the status.
  applyCORSHeaders(headers, request);
  return schemesupport::httpResponse(*request.url, statusCode, headers);
}

void respondWithoutData(platform::URLSchemeTask& task, int statusCode) {
  task.didReceiveResponse(bodilessResponse(task.request(), statusCode));
  task.didFinish();
}

/// A response with its data, ready to deliver.
struct PreparedAnswer {
  platform::URLLoadResponse response;
  platform::Data data;
};
/// The request was stopped while its file was being read: nothing is sent.
struct Abandoned {};
/// What the file work gives: the answer, an error status, or nothing to send.
using Answer = std::variant<PreparedAnswer, int, Abandoned>;

/// Opens, checks and reads the file of `request`. Blocking file work, off
/// the main actor.
Answer prepareAnswer(const LocalRequest& request, const platform::URLRequest& urlRequest) {
  // Nothing is sent from here: each outcome is returned as a value, and serve delivers it on the
  // main actor. An int is an HTTP status for an answer without data.
  auto opened = schemesupport::openForReading(request.filePath);
  if (!opened.descriptor) {
    // A path that names nothing, or whose links run in a circle, is reported as not found. Other
    // failures, such as a denied permission, give 500.
    const bool missing = opened.error == ENOENT || opened.error == ENOTDIR || opened.error == ELOOP;
    return missing ? 404 : 500;
  }
  // What is read is the file this descriptor holds: its real location must
  // pass the rules again, whatever the path's links name by now.
  const auto realPath = schemesupport::realPath(opened.descriptor);
  if (!realPath || !isAllowedResolvedPath(*realPath)) return 403;
  const auto size = schemesupport::regularFileSize(opened.descriptor);
  // A directory can be opened inside an allowed folder but has no regular file size, so it ends
  // here.
  if (!size) return 500;

  HeaderTable headers;
  const std::string extension =
      platform::URL::fileURLWithPath(request.filePath, platform::URL::DirectoryHint::inferFromPath).pathExtension();
  std::optional<std::string> mimeType;
  // An extension without a known MIME type falls back to the octet-stream type instead of failing
  // the request.
  if (auto type = platform::UniformType::withFilenameExtension(extension, platform::UniformType::data())) {
    mimeType = type->preferredMIMEType();
  }
  setHeader("Content-Type", mimeType.value_or(std::string(schemesupport::octetStream)), headers);
  applyCORSHeaders(headers, urlRequest);
  // The playback session id is sent back just as the request gave it.
  if (request.sessionId) setHeader(playbackSessionHeader, *request.sessionId, headers);

  if (!request.byteRange) {
    setHeader("Accept-Ranges", "bytes", headers);
    setHeader("Content-Length", std::to_string(*size), headers);
    // The last chance to skip reading a whole file for a request that was stopped in the meantime.
    if (platform::isCurrentTaskCancelled()) return Abandoned{};
    auto bytes = schemesupport::readWholeRegularFile(opened.descriptor);
    if (!bytes) return 500;
    return PreparedAnswer{schemesupport::httpResponse(request.url, 200, headers), platform::Data(std::move(*bytes))};
  }

  // The positions were parsed from digits alone and are not negative, so the conversion to
  // unsigned keeps their value.
  const auto first = static_cast<std::uint64_t>(request.byteRange->first);
  auto last = static_cast<std::uint64_t>(request.byteRange->last);
  // This check has to come before the subtraction below: for an empty file, size - 1 would wrap
  // around to the largest number.
  if (first >= *size) return 500;  // nothing to read, also for an empty file
  // Both ends of a range are inclusive. For a file of 1000 bytes, "bytes=200-4999" is cut to
  // 200-999, so 999 - 200 + 1 = 800 bytes are read and Content-Range says "bytes 200-999/1000".
  last = std::min(last, *size - 1);
  auto bytes = schemesupport::readRegularFile(opened.descriptor, first, last - first + 1);
  if (!bytes || bytes->empty()) return 500;
  setHeader("Content-Range",
            "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(*size), headers);
  setHeader("Content-Length", std::to_string(last - first + 1), headers);
  return PreparedAnswer{schemesupport::httpResponse(request.url, 206, headers), platform::Data(std::move(*bytes))};
}

}  // namespace

std::shared_ptr<WebViewLocalSchemeHandler> WebViewLocalSchemeHandler::make() {
  return std::shared_ptr<WebViewLocalSchemeHandler>(new WebViewLocalSchemeHandler());
}

// Collects what the file work needs from the request and reads no file. A missing URL has its own
// error because the caller cannot answer it with a status; the other errors become a 400.
pelmora::Result<LocalRequest, LocalRequestError> WebViewLocalSchemeHandler::parseLocalRequest(
    const platform::URLRequest& request) {
  using Parsed = pelmora::Result<LocalRequest, LocalRequestError>;
  if (!request.url) return Parsed::failure(LocalRequestError::missingRequestURL);
  const auto items = request.url->queryItems();
  if (!items) return Parsed::failure(LocalRequestError::invalidPath);
  // The first item named "path" is used wherever it stands in the query; other items are ignored.
  const auto item = std::find_if(items->begin(), items->end(),
                                 [](const platform::URL::QueryItem& candidate) { return candidate.name == "path"; });
  if (item == items->end() || !item->value) return Parsed::failure(LocalRequestError::invalidPath);
  auto filePath = percentDecoded(*item->value);
  // A zero byte would cut the path short where the file system reads it.
  if (!filePath || filePath->find('\0') != std::string::npos) return Parsed::failure(LocalRequestError::invalidPath);

  LocalRequest parsed{*request.url, std::move(*filePath), std::nullopt, std::nullopt};
  // An empty session header is treated like a missing one, so it is not echoed in the answer.
  if (auto session = request.valueForHTTPHeaderField(playbackSessionHeader); session && !session->empty()) {
    parsed.sessionId = std::move(*session);
  }
  if (auto range = request.valueForHTTPHeaderField("range")) {
    // A range header that cannot be used fails the request; it does not fall back to sending the
    // whole file.
    parsed.byteRange = parseByteRange(*range);
    if (!parsed.byteRange) return Parsed::failure(LocalRequestError::invalidRange);
  }
  return Parsed::success(std::move(parsed));
}

// Accepts a range with both ends given: "bytes=0-499" becomes {0, 499}. The open forms
// "bytes=500-" and "bytes=-500" yield a single position and are refused, as is a range whose first
// position is greater than its last.
std::optional<LocalByteRange> WebViewLocalSchemeHandler::parseByteRange(std::string_view header) {
  constexpr std::string_view unit = "bytes=";
  if (!header.starts_with(unit)) return std::nullopt;
  header.remove_prefix(unit.size());
  std::vector<std::int64_t> positions;
  std::size_t start = 0;
  while (start <= header.size()) {
    // std::min turns "not found" into the header's size, so the last piece is handled like the
    // others.
    const std::size_t end = std::min(header.find('-', start), header.size());
    std::string_view piece = header.substr(start, end - start);
    start = end + 1;
    if (piece.starts_with('+')) piece.remove_prefix(1);
    // std::from_chars would accept a minus sign, so the piece is checked to consist of digits
    // before it is parsed.
    if (piece.empty() || !std::all_of(piece.begin(), piece.end(), platform::isAsciiDigit)) continue;
    std::int64_t value = 0;
    const auto [next, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    if (error != std::errc() || next != piece.data() + piece.size()) continue;  // beyond 64 bits
    positions.push_back(value);
  }
  if (positions.size() != 2 || positions[0] > positions[1]) return std::nullopt;
  return LocalByteRange{positions[0], positions[1]};
}

bool WebViewLocalSchemeHandler::isAllowedLocalPath(const std::string& path) {
  // Only an absolute path names the same file wherever the process runs.
  if (path.empty() || path.front() != '/') return false;
  // The rules compare text prefixes, so links have to be resolved and the path standardized first;
  // otherwise a link or a ".." could name a place outside the folder that the text shows. This is
  // the early check: prepareAnswer applies the same rules to the file actually opened.
  return isAllowedResolvedPath(appmodel::standardizedPath(platform::FileManager::resolvingSymlinksInPath(path)));
}

// Below a root the path must read project, then one of the served folders, then at least one more
// piece. "demo/sources/img/a.png" passes; "demo/sources" has two pieces and "demo/notes/a.txt" has
// the wrong second one, so both fail.
bool WebViewLocalSchemeHandler::isInsideProjectSourceRoot(const std::string& resolvedPath) {
  std::vector<std::filesystem::path> roots{TovelAppPaths::projectsDirectory(), TovelAppPaths::legacyAppsDirectory()};
  for (auto& root : TovelAppPaths::pendingRelocationRootDirectories()) roots.push_back(std::move(root));
  for (const auto& root : roots) {
    const std::string base = resolvedFolder(root);
    // A root that does not match, or whose rule is not met, leaves the decision to the next one,
    // so the order of the roots does not change the result.
    if (!resolvedPath.starts_with(base)) continue;
    const auto pieces = pathPieces(std::string_view(resolvedPath).substr(base.size()));
    if (pieces.size() >= 3 &&
        std::find(projectFileFolders.begin(), projectFileFolders.end(), pieces[1]) != projectFileFolders.end()) {
      return true;
    }
  }
  return false;
}

void WebViewLocalSchemeHandler::startURLSchemeTask(platform::WebView&, std::shared_ptr<platform::URLSchemeTask> task) {
  platform::MainActor::assertIsolated();
  const auto parsed = parseLocalRequest(task->request());
  if (parsed.isFailure()) {
    if (parsed.failureError() == LocalRequestError::missingRequestURL) {
      // An HTTP response needs a URL, so this case fails the task instead of answering with a
      // status.
      task->didFailWithError(schemesupport::missingURLError());
    } else {
      respondWithoutData(*task, 400);
    }
    return;
  }
  // Refused before a task or an entry exists, so there is nothing to remove from state_
  // afterwards.
  if (!isAllowedLocalPath(parsed.successValue().filePath)) {
    respondWithoutData(*task, 403);
    return;
  }
  // The serving task reads the file off the main actor and so gets a copy of
  // the request rather than the scheme task's own.
  auto self = shared_from_this();
  // Capturing self keeps the handler alive until serving ends, and the requests are copied because
  // the file work runs outside the main actor.
  auto operation = [self, task, request = parsed.successValue(), urlRequest = task->request()]() {
    return self->serve(task, request, urlRequest);
  };
  platform::Task<void> serving(std::move(operation),
                               platform::TaskOptions().withPriority(platform::TaskPriority::low));
  // The serving task may already be running, but it needs the main actor to answer, and this
  // method holds that until it returns. The entry is therefore in place before serve first looks
  // for it.
  state_.insert_or_assign(task.get(), Entry{task, std::move(serving)});
}

void WebViewLocalSchemeHandler::stopURLSchemeTask(platform::WebView&, std::shared_ptr<platform::URLSchemeTask> task) {
  platform::MainActor::assertIsolated();
  const auto found = state_.find(task.get());
  if (found == state_.end()) return;
  // The task handle is copied out before the entry is erased, since the reference into the table
  // would not outlive it. With the entry gone serve sends nothing more, even if the cancellation
  // goes unnoticed; cancelling just saves work.
  const platform::Task<void> serving = found->second.serving;
  state_.erase(found);
  serving.cancel();
}

std::size_t WebViewLocalSchemeHandler::requestsInFlight() const {
  platform::MainActor::assertIsolated();
  return state_.size();
}

// The hook runs after the path check and right before the file is opened, with the path as
// requested. A standard exception thrown by it is answered with 500, like a failure of the file
// work.
void WebViewLocalSchemeHandler::setBeforeOpeningFileHook(std::function<void(const std::string& path)> hook) {
  platform::MainActor::assertIsolated();
  beforeOpeningFile_ = std::move(hook);
}

// Looks and removes in one step, so whoever gets true is the one that may finish the task. Like
// holdsEntry, it reads state_ and has to be called on the main actor.
bool WebViewLocalSchemeHandler::takeEntry(const platform::URLSchemeTask& schemeTask) {
  return state_.erase(&schemeTask) > 0;
}

bool WebViewLocalSchemeHandler::holdsEntry(const platform::URLSchemeTask& schemeTask) const {
  return state_.contains(&schemeTask);
}

// The parameters are taken by value because the coroutine outlives the call that started it; they
// live in its frame across each suspension.
platform::Async<void> WebViewLocalSchemeHandler::serve(std::shared_ptr<platform::URLSchemeTask> schemeTask,
                                                       LocalRequest request, platform::URLRequest urlRequest) {
  Answer answer = Abandoned{};
  try {
    if (beforeOpeningFile_) beforeOpeningFile_(request.filePath);
    answer = prepareAnswer(request, urlRequest);
  } catch (const std::exception&) {
    // The status is stored rather than sent here, because answering needs a hop to the main actor
    // and co_await is not allowed inside a handler.
    answer = 500;  // no memory for the file, for one
  }
  // Serving is cancelled by a stop, which has already removed the entry, so nothing is left to
  // clean up.
  if (std::holds_alternative<Abandoned>(answer)) co_return;

  co_await platform::MainActor::hop();
  if (const int* status = std::get_if<int>(&answer)) {
    // An error answer goes out in a single turn, so the entry can be taken at once; a stop cannot
    // come between its two calls.
    if (takeEntry(*schemeTask)) respondWithoutData(*schemeTask, *status);
    co_return;
  }
  auto& prepared = std::get<PreparedAnswer>(answer);
  // The entry is looked at but kept, because data and finish are still to follow and a stop has to
  // find it until then.
  if (!holdsEntry(*schemeTask)) co_return;
  schemeTask->didReceiveResponse(prepared.response);

  // Each call into the scheme task is a turn of its own, so that a stop in
  // between takes effect before the next call.
  co_await platform::hopTo(platform::globalConcurrentExecutor());
  co_await platform::MainActor::hop();
  if (!holdsEntry(*schemeTask)) co_return;
  schemeTask->didReceiveData(prepared.data);

  co_await platform::hopTo(platform::globalConcurrentExecutor());
  co_await platform::MainActor::hop();
  // The entry is removed before the final call, so a stop arriving afterwards finds nothing to
  // cancel and requestsInFlight no longer counts this request.
  if (!takeEntry(*schemeTask)) co_return;
  schemeTask->didFinish();
}

}  // namespace tovel
