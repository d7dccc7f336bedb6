/*
 * Checks the decision functions behind web view navigation, with no web view involved. They cover
 * fragment changes, the pages a built-in view may open, downloads, failing URLs, reloads past the
 * cache and the texts and rate of failure reports. Most tests are tables whose rows sit just on
 * either side of a rule. The counting helpers change the map they are given and the throttle
 * remembers its last submission, so in those tests the order of the calls matters.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "Platform/Http/URLSession.hpp"
#include "TovelRuntimeCore/WebView/WebViewNavigation.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

using platform::URL;

// The dereference needs text that parses as a URL; use it for literals in tests.
URL url(const std::string& text) { return *URL::fromString(text); }

TEST(WebViewNavigationRules, FragmentOnlyChangesAreTellingApartEveryOtherDifference) {
  struct Case {
    std::optional<std::string> from;
    std::optional<std::string> to;
    bool fragmentOnly;
  };
  // Going to the identical URL is not a fragment change, with or without a fragment. An empty
  // fragment does differ from none, so dropping a bare # counts as one.
  const std::vector<Case> cases = {
      {"https://a.test/p", "https://a.test/p#x", true},
      {"https://a.test/p#x", "https://a.test/p", true},
      {"https://a.test/p#x", "https://a.test/p#y", true},
      {"https://a.test/p#", "https://a.test/p", true},
      {"https://a.test/p#x", "https://a.test/p#x", false},
      {"https://a.test/p", "https://a.test/p", false},
      {"https://a.test/p?a=1", "https://a.test/p?a=2#x", false},
      {"https://a.test/p", "https://a.test/q#x", false},
      {std::nullopt, "https://a.test/p#x", false},
      {"https://a.test/p", std::nullopt, false},
  };
  for (const auto& c : cases) {
    const std::string label = c.from.value_or("none") + " -> " + c.to.value_or("none");
    // Each function takes one side as optional and needs the other, so a row with a missing side
    // is run through just one of them.
    if (c.to) {
      EXPECT_EQ(isFragmentOnlyNavigation(c.from, *c.to), c.fragmentOnly) << label;
    }
    if (c.from) {
      EXPECT_EQ(isSameDocumentNavigation(*c.from, c.to), c.fragmentOnly) << label;
    }
  }
}

TEST(WebViewNavigationRules, BuiltInViewsStayInTheirBuildFolderOrOnTheirDevServer) {
  // The page itself is given; the folder that contains it, /app/build, is what the targets are
  // measured against.
  const auto page = url("file:///app/build/main-window.html");
  struct Case {
    std::string target;
    std::optional<URL> build;
    std::optional<URL> server;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"file:///app/build/main-window.html", page, std::nullopt, true},
      {"file:///app/build/sub/form.html", page, std::nullopt, true},
      {"file:///app/build/sub/../other.html", page, std::nullopt, true},
      {"file:///app/other.html", page, std::nullopt, false},
      {"file:///app/build/../secret.html", page, std::nullopt, false},
      {"file:///app/buildings/x.html", page, std::nullopt, false},
      {"https://a.test/build/x.html", page, std::nullopt, false},
      {"http://localhost:5173/other", std::nullopt, url("http://localhost:5173/main-window.html"), true},
      {"http://localhost:5174/other", std::nullopt, url("http://localhost:5173/main-window.html"), false},
      {"https://localhost:5173/other", std::nullopt, url("http://localhost:5173/main-window.html"), false},
      {"http://localhost/x", std::nullopt, url("http://localhost/main-window.html"), true},
      {"http://localhost:80/x", std::nullopt, url("http://localhost/main-window.html"), false},
      {"http://127.0.0.1:5173/x", std::nullopt, url("http://localhost:5173/main-window.html"), false},
      {"file:///app/other.html", page, url("http://localhost:5173/main-window.html"), false},
      {"http://localhost:5173/x", std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isBuiltInNavigationAllowed(url(c.target), c.build, c.server), c.allowed) << c.target;
  }
}

TEST(WebViewNavigationRules, StatusTextsFollowTheRegistryWithTwoPhrasesOfTheirOwn) {
  // The two phrases that depart from the registry are those for 413, where it has Content Too
  // Large, and 418, which it lists as unused. Unassigned, unused and out-of-range codes, negative
  // ones included, give an empty text.
  const std::map<std::int64_t, std::string> cases = {
      {100, "Continue"},       {103, "Early Hints"},   {200, "OK"},
      {226, "IM Used"},        {308, "Permanent Redirect"},
      {404, "Not Found"},      {413, "Payload Too Large"},
      {418, "I'm a Teapot"},   {422, "Unprocessable Content"},
      {451, "Unavailable For Legal Reasons"},
      {508, "Loop Detected"},  {511, "Network Authentication Required"},
      {306, ""},               {509, ""},
      {999, ""},               {600, ""},
      {-1, ""},                {0, ""},
      {419, ""},               {427, ""},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(httpStatusText(code), text) << code;
}

TEST(WebViewNavigationRules, AttachmentsAndUnshowableTypesOfTheMainFrameAreDownloads) {
  // What counts is the word before the first semicolon, with white space trimmed and case ignored.
  // The word must match completely, so attachments fails, and a later parameter that says
  // attachment has no effect.
  for (const auto& [value, attachment] : std::vector<std::pair<std::optional<std::string>, bool>>{
           {"attachment", true},
           {" Attachment ; filename=\"a.pdf\"", true},
           {"ATTACHMENT;", true},
           {"\nattachment\t", true},
           {"inline; filename=attachment", false},
           {"attachments", false},
           {"", false},
           {";attachment", false},
           {std::nullopt, false},
       }) {
    EXPECT_EQ(isAttachmentDisposition(value), attachment) << value.value_or("none");
  }

  // Builds a response with both flags and an optional header. With http set to false it is a plain
  // file response, and the disposition is not used.
  auto response = [](bool mainFrame, bool canShow, std::optional<std::string> disposition, bool http = true) {
    platform::NavigationResponse result;
    platform::HTTPHeaderFields headers{{"Content-Type", "text/html"}};
    if (disposition) headers["Content-Disposition"] = *disposition;
    result.response = http ? platform::URLLoadResponse::http(url("https://a.test/f"), 200, headers)
                           : platform::URLLoadResponse::make(url("file:///f"), "text/html");
    result.isForMainFrame = mainFrame;
    result.canShowMIMEType = canShow;
    return result;
  };
  EXPECT_EQ(navigationDownloadURL(response(true, true, "Attachment; filename=a.pdf")), url("https://a.test/f"));
  // Without a disposition, a type the view cannot show is reason enough, and the next line shows
  // the same for a response that is not HTTP.
  EXPECT_EQ(navigationDownloadURL(response(true, false, std::nullopt)), url("https://a.test/f"));
  EXPECT_EQ(navigationDownloadURL(response(true, false, std::nullopt, false)), url("file:///f"));
  EXPECT_EQ(navigationDownloadURL(response(true, true, "inline")), std::nullopt);
  // Both reasons apply here, yet a response for a subframe is not turned into a download.
  EXPECT_EQ(navigationDownloadURL(response(false, false, "attachment")), std::nullopt);
}

TEST(WebViewNavigationRules, TheFailingURLComesFromTheErrorBeforeTheWebView) {
  // The error carries two different URLs, so the result tells which entry was read: /u from the
  // URL entry wins over /s from the text entry. The web view's own URL is the last resort, and
  // without that the answer is empty.
  const auto withURL = platform::Error("NSURLErrorDomain", -1004,
                                       platform::UserInfo{{std::string(platform::NSURLErrorFailingURLErrorKey),
                                                           url("https://a.test/u")},
                                                          {std::string(platform::NSURLErrorFailingURLStringErrorKey),
                                                           std::string("https://a.test/s")}});
  const auto withText = platform::Error(
      "NSURLErrorDomain", -1004,
      platform::UserInfo{{std::string(platform::NSURLErrorFailingURLStringErrorKey), std::string("https://a.test/s")}});
  const auto withNeither = platform::Error("NSURLErrorDomain", -1004, platform::UserInfo{});
  EXPECT_EQ(failingURLString(withURL, "https://a.test/view"), "https://a.test/u");
  EXPECT_EQ(failingURLString(withText, "https://a.test/view"), "https://a.test/s");
  EXPECT_EQ(failingURLString(withNeither, "https://a.test/view"), "https://a.test/view");
  EXPECT_EQ(failingURLString(withNeither, std::nullopt), std::nullopt);
}

TEST(WebViewNavigationRules, CountedURLSetsAndSuggestedNamesAreTakenOnce) {
  std::map<std::string, int> counts;
  // Two increments need two consumes: the count goes 2, 1, and then the entry is removed, which
  // the empty check below relies on. The key is the full text, so the URL without its fragment
  // finds nothing.
  incrementNavigationURLCount("https://a.test/#x", counts);
  incrementNavigationURLCount("https://a.test/#x", counts);
  EXPECT_FALSE(consumeNavigationURLCount("https://a.test/", counts));
  EXPECT_TRUE(consumeNavigationURLCount("https://a.test/#x", counts));
  EXPECT_TRUE(consumeNavigationURLCount("https://a.test/#x", counts));
  EXPECT_FALSE(consumeNavigationURLCount("https://a.test/#x", counts));
  EXPECT_TRUE(counts.empty());
  // A leftover count of zero is treated like a missing entry and must not drop below zero.
  counts["https://a.test/z"] = 0;
  EXPECT_FALSE(consumeNavigationURLCount("https://a.test/z", counts));

  // Names are trimmed when taken. One made of white space alone gives no name, but its entry is
  // still removed, so the map ends up empty.
  std::unordered_map<std::string, std::string> names{{"https://a.test/f", "  report.pdf\n"},
                                                     {"https://a.test/g", " \t\n"}};
  EXPECT_EQ(consumePendingDownloadSuggestedFilename("https://a.test/f", names), "report.pdf");
  EXPECT_EQ(consumePendingDownloadSuggestedFilename("https://a.test/f", names), std::nullopt);
  EXPECT_EQ(consumePendingDownloadSuggestedFilename("https://a.test/g", names), std::nullopt);
  EXPECT_TRUE(names.empty());
}

TEST(WebViewNavigationRules, OnlyAMainFrameRequestThatMayUseCachesIsIssuedAgain) {
  platform::NavigationAction action;
  action.request = platform::URLRequest(url("https://a.test/form"));
  platform::FrameInfo main;
  main.isMainFrame = true;
  platform::FrameInfo sub;
  action.targetFrame = main;
  // Later checks change one thing at a time from this accepted case. The first is the flag, which
  // alone turns the answer to no.
  EXPECT_TRUE(requiresCacheBypassReload(false, action));
  EXPECT_FALSE(requiresCacheBypassReload(true, action));
  action.targetFrame = sub;
  EXPECT_FALSE(requiresCacheBypassReload(false, action));
  // An action without a target frame is treated like one for a subframe.
  action.targetFrame.reset();
  EXPECT_FALSE(requiresCacheBypassReload(false, action));
  // The main frame is restored so that the cache policy is the sole reason for the refusal.
  action.targetFrame = main;
  action.request.cachePolicy = platform::URLRequestCachePolicy::reloadIgnoringLocalAndRemoteCacheData;
  EXPECT_FALSE(requiresCacheBypassReload(false, action));
}

// Passes a submission through or replaces it with none, depending on the time since the last one
// that was let through. The test supplies the instants, so it needs no waiting.
TEST(WebViewNavigationRules, LoadFailuresAreSubmittedAtMostOncePerMinute) {
  LoadFailureSubmissionThrottle throttle;
  const pelmora::Log::Submission tagged{"macos-app", "webview", "load-failed-provisional"};
  const pelmora::Log::Submission none(false);
  const platform::ContinuousClock::Instant start{std::chrono::hours(5)};
  EXPECT_EQ(throttle.submission(tagged, start), tagged);
  EXPECT_EQ(throttle.submission(tagged, start + std::chrono::seconds(30)), none);
  // Exactly 60 seconds is still too early; the gap has to be longer than a minute.
  EXPECT_EQ(throttle.submission(tagged, start + std::chrono::seconds(60)), none);
  // The attempts refused at 30 and 60 seconds did not restart the minute, or this one would be
  // refused too.
  EXPECT_EQ(throttle.submission(tagged, start + std::chrono::seconds(61)), tagged);
  // The minute now runs from second 61, so at 120 just 59 seconds have passed.
  EXPECT_EQ(throttle.submission(tagged, start + std::chrono::seconds(120)), none);
}

TEST(WebViewNavigationRules, ConnectionFailuresExplainThemselves) {
  using Code = platform::URLErrorCode;
  // The description given here shows up in the general network line alone; the dev server lines
  // replace it with a text of their own.
  auto line = [](Code code) { return devServerFailureLine(static_cast<std::int64_t>(code), "It broke."); };
  EXPECT_EQ(line(Code::cannotConnectToHost).text, "\u274C Cannot connect to dev server - is it running?");
  EXPECT_TRUE(line(Code::cannotConnectToHost).namesDevServer);
  EXPECT_EQ(line(Code::timedOut).text, "\u23F1\uFE0F Connection to dev server timed out");
  EXPECT_EQ(line(Code::cannotFindHost).text, "\U0001F50D Cannot find host - check dev server configuration");
  EXPECT_EQ(line(Code::badServerResponse).text, "Network error: It broke.");
  // The flag separates failures worded for the dev server from general network errors.
  EXPECT_FALSE(line(Code::badServerResponse).namesDevServer);
}

}  // namespace TOVEL_UNITY_ID
}  // namespace tovel
