#pragma once
// The rules a web view controller applies to its page's navigations, kept
// apart from the controller so that each can be checked on its own: which
// URLs a built-in web view may show, which responses are downloads, how a
// failed load names its URL, whether two URLs differ only in their
// fragment, HTTP reason phrases, the counted URL sets of pending
// navigations, the throttle of crash reports of load failures and the log
// metadata of navigation messages.
//
// Pure functions and small values; no state outside their arguments.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "PelmoraLog/Log/EventValues.hpp"
#include "PelmoraLog/Log/Metadata.hpp"
#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Values/Error.hpp"
#include "Platform/Values/URL.hpp"
#include "Platform/WebKit/Navigation.hpp"
#include "TovelRuntimeCore/WebView/WebViewIdentifier.hpp"

namespace tovel {

// Counted sets of URLs (keyed by the full absolute text, fragment included).

/// Raises the count of `url` by one, starting from zero.
void incrementNavigationURLCount(const std::string& url, std::map<std::string, int>& counts);
/// Lowers the count of `url` by one when it is above zero (removing the key
/// at one); whether it was.
bool consumeNavigationURLCount(const std::string& url, std::map<std::string, int>& counts);

// URLs.

/// Whether `target` differs from `current` only in its fragment: equal once
/// the fragments are cut off, and one has a fragment the other lacks or
/// both have different ones. False without `current`, for equal URLs and for
/// equal fragments.
bool isFragmentOnlyNavigation(const std::optional<std::string>& current, const std::string& target);
/// The same test as seen from a navigation: whether going from `from` to
/// `to` stays in the document. False without `to`.
bool isSameDocumentNavigation(const std::string& from, const std::optional<std::string>& to);

/// Whether a built-in web view may show `target` (for any navigation but a
/// clicked link): a file URL at or under the folder of its built page
/// `buildPageURL` (standardised paths), else a URL of the development
/// server `devServerURL`'s scheme, host and port (absent equals only
/// absent).
bool isBuiltInNavigationAllowed(const platform::URL& target, const std::optional<platform::URL>& buildPageURL,
                                const std::optional<platform::URL>& devServerURL);

/// The URL reported for a failed load: the error's failing URL, else its
/// failing URL text, else the web view's URL; none when there is neither.
std::optional<std::string> failingURLString(const platform::Error& error,
                                            const std::optional<std::string>& webViewURL);

// Responses.

/// The reason phrase of a registered HTTP status code; "" for any other.
std::string httpStatusText(std::int64_t statusCode);

/// Whether a "Content-Disposition" value names an attachment: its first
/// part before ";", trimmed and lower-cased, is "attachment".
bool isAttachmentDisposition(const std::optional<std::string>& value);

/// The URL a main-frame response downloads instead of showing: an HTTP
/// attachment, or a MIME type the web view cannot show; none otherwise and
/// for every subframe response.
std::optional<platform::URL> navigationDownloadURL(const platform::NavigationResponse& response);

/// Whether a main-frame navigation must be issued again past every cache:
/// the cache preference in force is off, the action targets the main frame
/// and its request does not already ignore the caches.
bool requiresCacheBypassReload(bool cacheInForce, const platform::NavigationAction& action);

/// Takes the file name the page suggested for `url`, trimmed; none when
/// there was none or it is blank.
std::optional<std::string> consumePendingDownloadSuggestedFilename(
    const std::string& url, std::unordered_map<std::string, std::string>& suggestedFilenames);

// Logging.

/// Crash reports of load failures: at most one per minute per web view.
class LoadFailureSubmissionThrottle {
 public:
  static constexpr std::chrono::seconds interval{60};

  /// `submission` when more than a minute has passed since the last one
  /// let through (always the first time), which then counts from `now`;
  /// else a submission that sends nothing.
  pelmora::Log::Submission submission(pelmora::Log::Submission submission, platform::ContinuousClock::Instant now);
  /// Whether a failure may be submitted at `now` (then counted from `now`).
  bool claim(platform::ContinuousClock::Instant now);

 private:
  std::optional<platform::ContinuousClock::Instant> lastSubmissionAt_;
};

/// Sets "url" and "webViewId" (the text of the web view's identifier) of a
/// navigation log message.
void addNavigationLogMetadata(std::string_view url, std::string_view webViewId,
                              pelmora::Log::Metadata& metadata);

/// The second line logged for a provisional failure of `NSURLErrorDomain`
/// `code`: the text, and whether it names the development server (and so
/// carries the expected URL and the hint).
struct DevServerFailureLine {
  std::string text;
  bool namesDevServer = false;
};
DevServerFailureLine devServerFailureLine(std::int64_t code, const std::string& localizedDescription);

}  // namespace tovel
