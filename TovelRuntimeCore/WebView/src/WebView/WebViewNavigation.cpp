/*
 * Holds the decisions a web view's navigation handling needs, kept apart from the web view itself.
 * It covers counting expected URLs, recognising fragment-only moves, allowing built-in pages,
 * spotting downloads, forcing cache bypass, and describing or throttling load failures. Most
 * functions are pure; the exceptions change a map passed in by the caller or, for the throttle,
 * its own last submission time.
 */
#include "TovelRuntimeCore/WebView/WebViewNavigation.hpp"

#include <filesystem>

#include "PelmoraFoundation/Text/StringHelpers.hpp"
#include "Platform/Http/URLSession.hpp"
#include "Platform/Text/Ascii.hpp"

namespace tovel {
namespace webviewnavigation {

/// A URL text split at its first "#": the part before and the fragment,
/// when there is one (possibly empty).
std::pair<std::string_view, std::optional<std::string_view>> splitFragment(std::string_view url) {
  // The views point into the given text, so they are valid only as long as it is. "p#" gives an
  // empty fragment and "p" gives none, and the two count as different.
  const std::size_t hash = url.find('#');
  if (hash == std::string_view::npos) return {url, std::nullopt};
  return {url.substr(0, hash), url.substr(hash + 1)};
}

// From "p#a" to "p#b", or from "p" to "p#", is true. Two identical URLs give false, so loading the
// same URL again is not taken for a fragment move.
bool differsOnlyInFragment(std::string_view from, std::string_view to) {
  const auto [fromBase, fromFragment] = splitFragment(from);
  const auto [toBase, toFragment] = splitFragment(to);
  return fromBase == toBase && fromFragment != toFragment;
}

/// A path made lexically normal, without a final "/" except for the root.
std::string standardizedPath(const std::string& path) {
  // Resolves "." and ".." in the text alone, without touching the disk: "/a/b/../c/" becomes
  // "/a/c".
  std::string normal = std::filesystem::path(path).lexically_normal().generic_string();
  while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  return normal;
}

}  // namespace webviewnavigation

// A missing URL starts at zero, so the first call stores 1. Each count is later taken back by one
// successful consume.
void incrementNavigationURLCount(const std::string& url, std::map<std::string, int>& counts) { ++counts[url]; }

// Takes one expected navigation off the URL's count and says whether there was one. A URL that was
// never counted gives false and leaves the map as it was.
bool consumeNavigationURLCount(const std::string& url, std::map<std::string, int>& counts) {
  const auto found = counts.find(url);
  if (found == counts.end() || found->second <= 0) return false;
  // The last use removes the entry, so the map does not keep a zero for every URL ever loaded.
  if (found->second == 1) {
    counts.erase(found);
  } else {
    --found->second;
  }
  return true;
}

// With no current URL nothing can be compared, so the navigation counts as a full one.
bool isFragmentOnlyNavigation(const std::optional<std::string>& current, const std::string& target) {
  return current && webviewnavigation::differsOnlyInFragment(*current, target);
}

bool isSameDocumentNavigation(const std::string& from, const std::optional<std::string>& to) {
  return to && webviewnavigation::differsOnlyInFragment(from, *to);
}

// Allows file targets inside the build page's folder and targets with the dev server's origin. A
// file target outside the folder is still compared with the dev server, and with neither URL given
// nothing is allowed.
bool isBuiltInNavigationAllowed(const platform::URL& target, const std::optional<platform::URL>& buildPageURL,
                                const std::optional<platform::URL>& devServerURL) {
  if (buildPageURL && target.isFileURL()) {
    std::string base = webviewnavigation::standardizedPath(buildPageURL->deletingLastPathComponent().path());
    // The final "/" makes the prefix test stop at a folder boundary. With base "/app/build/", the
    // path "/app/build/x.html" passes while "/app/build-old/x.html" does not.
    if (base.empty() || base.back() != '/') base += '/';
    const std::string path = webviewnavigation::standardizedPath(target.path());
    if (path == base || path.rfind(base, 0) == 0) return true;
  }
  if (devServerURL) {
    // Scheme, host and port must all match; the path is free, so any page on that server is
    // allowed.
    return target.scheme() == devServerURL->scheme() && target.host() == devServerURL->host() &&
           target.port() == devServerURL->port();
  }
  return false;
}

// Tries the error's URL object first, then its URL text, and only then the web view's own URL,
// which may belong to a different page than the one that failed.
std::optional<std::string> failingURLString(const platform::Error& error,
                                            const std::optional<std::string>& webViewURL) {
  const auto& info = error.userInfo();
  if (const auto* url = info.get<platform::URL>(platform::NSURLErrorFailingURLErrorKey)) return url->absoluteString();
  if (auto text = info.string(platform::NSURLErrorFailingURLStringErrorKey)) return text;
  return webViewURL;
}

std::string httpStatusText(std::int64_t statusCode) {
  // Built once, on the first call, and shared afterwards. The views refer to string literals, so
  // they never dangle.
  static const std::map<std::int64_t, std::string_view> phrases{
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {103, "Early Hints"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non-Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a Teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Content"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {425, "Too Early"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  const auto found = phrases.find(statusCode);
  // A code without an entry, such as 299, gives an empty string, so callers must be able to show a
  // status without a phrase.
  return found == phrases.end() ? std::string() : std::string(found->second);
}

bool isAttachmentDisposition(const std::optional<std::string>& value) {
  if (!value) return false;
  // Only the part before the first ";" counts. "Attachment; filename=a.txt" yields "Attachment",
  // which matches after lowercasing; without a ";" the whole value is taken.
  const std::string_view first = std::string_view(*value).substr(0, value->find(';'));
  return platform::asciiLowercased(pelmora::trimmingWhitespacesAndNewlines(first)) == "attachment";
}

// Returns the URL to download instead of showing, or nothing when the page should load normally.
// Responses for sub-frames never become downloads here.
std::optional<platform::URL> navigationDownloadURL(const platform::NavigationResponse& response) {
  if (!response.isForMainFrame) return std::nullopt;
  // Tested before the MIME type, so an attachment is downloaded even if the web view could display
  // it.
  if (response.response.isHTTP() &&
      isAttachmentDisposition(response.response.valueForHTTPHeaderField("Content-Disposition"))) {
    return response.response.url;
  }
  if (!response.canShowMIMEType) return response.response.url;
  return std::nullopt;
}

// True only for main-frame loads while the cache is off. The policy test ends the cycle: once the
// request is reissued with the cache-ignoring policy, it gives false and the load goes ahead. An
// action without a target frame is left alone.
bool requiresCacheBypassReload(bool cacheInForce, const platform::NavigationAction& action) {
  return !cacheInForce && action.targetFrame && action.targetFrame->isMainFrame &&
         action.request.cachePolicy != platform::URLRequestCachePolicy::reloadIgnoringLocalAndRemoteCacheData;
}

std::optional<std::string> consumePendingDownloadSuggestedFilename(
    const std::string& url, std::unordered_map<std::string, std::string>& suggestedFilenames) {
  const auto found = suggestedFilenames.find(url);
  if (found == suggestedFilenames.end()) return std::nullopt;
  // The name is copied out before the erase, which destroys the stored string.
  std::string name = pelmora::trimmingWhitespacesAndNewlines(found->second);
  // Erased even when the name turns out blank, so an entry serves one download at most.
  suggestedFilenames.erase(found);
  if (name.empty()) return std::nullopt;
  return name;
}

pelmora::Log::Submission LoadFailureSubmissionThrottle::submission(pelmora::Log::Submission submission,
                                                                   platform::ContinuousClock::Instant now) {
  // Asking for a submission uses up the interval's slot, so call this once per failure. A refused
  // claim gives a submission built from false in place of the caller's.
  return claim(now) ? submission : pelmora::Log::Submission(false);
}

// The first claim always succeeds. A later one needs more than the interval to have passed;
// exactly the interval is still refused.
bool LoadFailureSubmissionThrottle::claim(platform::ContinuousClock::Instant now) {
  if (lastSubmissionAt_ && now - *lastSubmissionAt_ <= interval) return false;
  // Moved only on success. Refused claims do not extend the wait, so a steady run of failures
  // still gets one through after each interval.
  lastSubmissionAt_ = now;
  return true;
}

void addNavigationLogMetadata(std::string_view url, std::string_view webViewId,
                              pelmora::Log::Metadata& metadata) {
  metadata["url"] = std::string(url);
  metadata["webViewId"] = std::string(webViewId);
}

// Chooses the log text for a network error code. The flag is true only for a failed connection,
// and codes without their own case show the localized description.
DevServerFailureLine devServerFailureLine(std::int64_t code, const std::string& localizedDescription) {
  switch (static_cast<platform::URLErrorCode>(code)) {
    case platform::URLErrorCode::cannotConnectToHost:
      return {"\u274C Cannot connect to dev server - is it running?", true};
    case platform::URLErrorCode::timedOut:
      return {"\u23F1\uFE0F Connection to dev server timed out", false};
    case platform::URLErrorCode::cannotFindHost:
      return {"\U0001F50D Cannot find host - check dev server configuration", false};
    default:
      return {"Network error: " + localizedDescription, false};
  }
}

}  // namespace tovel
