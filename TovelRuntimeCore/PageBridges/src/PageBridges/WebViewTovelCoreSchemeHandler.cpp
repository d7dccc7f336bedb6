#include "TovelRuntimeCore/PageBridges/WebViewTovelCoreSchemeHandler.hpp"

#include <algorithm>
#include <map>
#include <new>

#include "TovelRuntimeCore/AppModel/ProjectPathText.hpp"
#include "PelmoraLog/Log/Logger.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Foundation/FileManager.hpp"
#include "Platform/Text/Ascii.hpp"
#include "Platform/UniformTypes/UniformType.hpp"
#include "Platform/Values/Data.hpp"
#include "Platform/Values/URL.hpp"
#include "Platform/WebKit/URLSchemeTask.hpp"
#include "SchemeHandlerSupport.hpp"
#include "TovelRuntimeCore/AppModel/TovelSDKSnapshots.hpp"
#include "TovelRuntimeCore/PageBridges/CORSRules.hpp"
#include "TovelRuntimeCore/Runtime/LogDomains.hpp"

namespace tovel {

namespace {

namespace Log = pelmora::Log;
namespace logger = pelmora::logger;

constexpr std::string_view javascriptMIMEType = "application/javascript";

// Callers check for an empty list first. The text serves the log messages, while the file path is
// put together separately.
std::string joined(const std::vector<std::string>& parts) {
  std::string text;
  for (const auto& part : parts) {
    if (!text.empty()) text += '/';
    text += part;
  }
  return text;
}

/// A part that cannot name an entry of its folder. A zero byte would cut
/// the path short where the file system reads it, after the checks saw the
/// whole text.
bool isInvalidPart(const std::string& part) {
  return part.empty() || part == "." || part == ".." || part.find('\0') != std::string::npos;
}

// A lone "/" is kept because of the size check, and "/sdk//" becomes "/sdk".
std::string withoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

/// The file's bytes, or nothing when it cannot be read (or not held in memory).
std::optional<std::vector<std::uint8_t>> readFile(const std::string& path) {
  auto opened = schemesupport::openForReading(path);
  if (!opened.descriptor) return std::nullopt;
  try {
    // The descriptor is opened once and read through, so the bytes come from the file that was
    // opened even if the path is replaced meanwhile. Running out of memory is turned into an empty
    // result, which the caller answers with 500 instead of letting the exception leave the
    // handler.
    return schemesupport::readWholeRegularFile(opened.descriptor);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

}  // namespace

void WebViewTovelCoreSchemeHandler::startURLSchemeTask(platform::WebView&,
                                                       std::shared_ptr<platform::URLSchemeTask> task) {
  platform::MainActor::assertIsolated();
  serveSDKRequest(*task);
}

// Nothing is left to cancel here: startURLSchemeTask finishes or fails the task before it returns.
void WebViewTovelCoreSchemeHandler::stopURLSchemeTask(platform::WebView&, std::shared_ptr<platform::URLSchemeTask>) {}

std::vector<std::string> WebViewTovelCoreSchemeHandler::requestedPathParts(const platform::URL& url) {
  std::vector<std::string> parts;
  if (auto host = url.host(); host && !host->empty()) parts.push_back(std::move(*host));
  for (auto& component : url.pathComponents()) {
    if (component != "/") parts.push_back(std::move(component));
  }
  return parts;
}

void WebViewTovelCoreSchemeHandler::serveSDKRequest(platform::URLSchemeTask& task) {
  const platform::URLRequest& request = task.request();
  if (!request.url) {
    task.didFailWithError(schemesupport::missingURLError());
    return;
  }
  const platform::URL& url = *request.url;

  const auto parts = requestedPathParts(url);
  if (parts.empty()) {
    logger::warning(Log::Domains::app, "tovel-core:// request with empty path");
    respond(task, 400);
    return;
  }
  // Joined before the check below so that a refused request can still be logged with its text.
  const std::string requestedPath = joined(parts);
  if (std::any_of(parts.begin(), parts.end(), isInvalidPart)) {
    logger::warning(Log::Domains::app, "tovel-core:// invalid path components blocked",
                    {.event = [&](Log::MessageEvent& event) { event.metadata["requestedPath"] = requestedPath; }});
    respond(task, 403);
    return;
  }

  // Looked up anew for each request, so a path configured later takes effect without a new
  // handler. Until then the answer is 503.
  const auto sdk = TovelSDKSnapshots::sdkPath();
  if (!sdk) {
    logger::warning(Log::Domains::app, "SDK path not configured - tovel-core:// requests will fail",
                    {.event = [&](Log::MessageEvent& event) { event.metadata["requestedPath"] = requestedPath; }});
    respond(task, 503);
    return;
  }

  // The parts are appended as text: a part holding an encoded "/" must not
  // replace the path, only lengthen it (the guard below judges the result).
  const std::string core = withoutTrailingSlashes(sdk->string()) + "/@tovel/core";
  // With the SDK at "/sdk/" and the parts "react" and "index.js" this gives
  // "/sdk/@tovel/core/react/index.js".
  std::string filePath = core;
  for (const auto& part : parts) filePath += "/" + part;

  // Refused only when neither the real location nor the written one lies in
  // the core folder: links the SDK itself places inside it may point out.
  const std::string resolvedPath =
      appmodel::standardizedPath(platform::FileManager::resolvingSymlinksInPath(filePath));
  // The base is resolved in the same way as the file. If the SDK folder were itself reached
  // through a link, a resolved file would otherwise never lie inside an unresolved base.
  const std::string resolvedBase = appmodel::standardizedPath(platform::FileManager::resolvingSymlinksInPath(core));
  const std::string standardizedPath = appmodel::standardizedPath(filePath);
  const std::string standardizedBase = appmodel::standardizedPath(core);
  if (!schemesupport::isSameOrInside(resolvedPath, resolvedBase) &&
      !schemesupport::isSameOrInside(standardizedPath, standardizedBase)) {
    logger::warning(Log::Domains::app, "tovel-core:// path traversal attempt blocked",
                    {.event = [&](Log::MessageEvent& event) {
                      event.metadata["requestedPath"] = requestedPath;
                      event.metadata["resolvedPath"] = resolvedPath;
                      event.metadata["sdkCoreBase"] = resolvedBase;
                      event.metadata["standardizedPath"] = standardizedPath;
                      event.metadata["standardizedBase"] = standardizedBase;
                    }});
    respond(task, 403);
    return;
  }

  if (!platform::FileManager::fileExists(filePath)) {
    logger::debug(Log::Domains::app, "tovel-core:// file not found", {.event = [&](Log::MessageEvent& event) {
                    event.metadata["path"] = requestedPath;
                    event.metadata["fullPath"] = filePath;
                  }});
    respond(task, 404);
    return;
  }

  // A file that exists may still fail to open or read, so this gets 500 and an error log, apart
  // from the 404 above.
  auto bytes = readFile(filePath);
  if (!bytes) {
    logger::error(Log::Domains::app, "tovel-core:// failed to read file",
                  {.event = [&](Log::MessageEvent& event) { event.metadata["path"] = filePath; }});
    respond(task, 500);
    return;
  }

  HeaderTable headers;
  setHeader("Content-Type", sdkMIMEType(platform::URL::fileURLWithPath(filePath, false).pathExtension()), headers);
  // The size has to be taken before the bytes are moved into the Data below.
  setHeader("Content-Length", std::to_string(bytes->size()), headers);
  setHeader("Cache-Control", "no-cache", headers);
  applyCORSHeaders(headers, request);
  // WebKit expects this order: the response, then the data, then the finish. Nothing may be sent
  // to the task after didFinish.
  task.didReceiveResponse(schemesupport::httpResponse(url, 200, headers));
  task.didReceiveData(platform::Data(std::move(*bytes)));
  task.didFinish();
}

// The platform's type registry is asked first, and the table below steps in when it knows no type
// or the type has no MIME type. JavaScript is given one fixed MIME type on both ways, whatever
// spelling the registry prefers.
std::string WebViewTovelCoreSchemeHandler::sdkMIMEType(std::string_view pathExtension) {
  if (auto type = platform::UniformType::withFilenameExtension(pathExtension, platform::UniformType::data())) {
    if (auto mimeType = type->preferredMIMEType()) {
      if (pathExtension == "js" || pathExtension == "mjs") return std::string(javascriptMIMEType);
      return *mimeType;
    }
  }
  static const std::map<std::string, std::string, std::less<>> fallback{
      {"js", std::string(javascriptMIMEType)},
      {"mjs", std::string(javascriptMIMEType)},
      {"css", "text/css"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"ts", "application/typescript"},
      {"tsx", "application/typescript"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
  };
  // The table's keys are lower case, so an extension such as "WOFF2" has to be lowered to be
  // found. An extension in neither source is sent as plain bytes.
  const auto found = fallback.find(platform::asciiLowercased(pathExtension));
  return found == fallback.end() ? std::string("application/octet-stream") : found->second;
}

// Sends a status with headers and no body. The CORS headers are applied here too, so a page whose
// origin is allowed can see the status instead of a bare network failure.
void WebViewTovelCoreSchemeHandler::respond(platform::URLSchemeTask& task, int statusCode) {
  const platform::URLRequest& request = task.request();
  if (!request.url) {
    task.didFailWithError(schemesupport::missingURLError());
    return;
  }
  HeaderTable headers;
  setHeader("Content-Type", "text/plain", headers);
  applyCORSHeaders(headers, request);
  task.didReceiveResponse(schemesupport::httpResponse(*request.url, statusCode, headers));
  task.didFinish();
}

}  // namespace tovel
