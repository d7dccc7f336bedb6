/*
 * Tests a handler for "local" URLs from three sides: the functions that take a request, a Range
 * header or a path apart, the handler driven directly with recorded tasks, and the handler behind
 * a headless web view. The fixture lays out project files and one file outside the roots. Starting
 * a task returns before its file is served, so the tests poll until the recorded task has ended.
 * Tests about stopping also wait until the serving work has let go of the handler, since an
 * earlier look at the calls could miss a late one.
 */
#include "TovelRuntimeCore/PageBridges/WebViewLocalSchemeHandler.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>

#include "AppModel/ProjectRootsFixture.hpp"
#include "SchemeHandlerTestSupport.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace fs = std::filesystem;
using platform::URL;
using platform::URLRequest;
using tovel::testing::RecordingSchemeTask;
using tovel::testing::SchemeTaskRecord;
using tovel::testing::writeFile;

/// `text` with every byte but letters, digits and "-._~" percent-encoded.
std::string percentEncoded(std::string_view text) {
  // Indexed by half a byte: "/" is 0x2F, so byte >> 4 picks "2" and byte & 0xF picks "F", giving
  // "%2F". A second pass turns that into "%252F", because "%" itself is not among the bytes kept.
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string result;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) || c == '-' || c == '.' || c == '_' || c == '~') {
      result.push_back(c);
    } else {
      result += {'%', hex[byte >> 4], hex[byte & 0xF]};
    }
  }
  return result;
}

/// The "local" URL of `path`, encoded twice as pages write it.
std::string localURL(const fs::path& path) { return "local://file/?path=" + percentEncoded(percentEncoded(path.string())); }

/// Project files in the legacy apps folder of the app "notes", a type
/// registry that knows ".mp4" and ".txt", and a handler with a web view to
/// start its tasks on.
class LocalSchemeTest : public tovel::testing::ProjectRootsTest {
 protected:
  LocalSchemeTest() {
    environment_.set("XDG_DATA_DIRS", (base_ / "registry").string());
    writeFile(base_ / "registry" / "mime" / "globs2", "50:video/mp4:*.mp4\n50:text/plain:*.txt\n");
    writeFile(sources() / "clip.mp4", thousandBytes());
    writeFile(sources() / "notes.txt", "notes");
    writeFile(base_ / "outside.txt", "outside every root");
  }

  fs::path project() const { return legacyApps() / "notes"; }
  fs::path sources() const { return project() / "sources"; }
  // Byte i is the letter at i % 26, so a body tells which offset it came from: offsets 0 and 1
  // give "ab", and offset 999 gives "l", since 999 % 26 is 11.
  static std::string thousandBytes() {
    std::string bytes;
    for (int i = 0; i < 1000; ++i) bytes.push_back(static_cast<char>('a' + i % 26));
    return bytes;
  }

  std::shared_ptr<RecordingSchemeTask> makeTask(const std::string& url,
                                                const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    URLRequest request(*URL::fromString(url));
    request.mainDocumentURL = URL::fromString("tovel://app/index.html");
    for (const auto& [name, value] : headers) request.setValue(value, name);
    return std::make_shared<RecordingSchemeTask>(request);
  }
  /// Starts `task` and waits until it was answered.
  SchemeTaskRecord serve(const std::shared_ptr<RecordingSchemeTask>& task) {
    // A timeout in the wait below is recorded as a failure but does not end the calling test,
    // which goes on with whatever the task has recorded so far.
    handler_->startURLSchemeTask(*view_, task);
    EXPECT_TRUE(tovel::testing::runUntil([&] { return task->record()->ended(); }));
    return *task->record();
  }
  SchemeTaskRecord serve(const std::string& url, const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    return serve(makeTask(url, headers));
  }
  /// Waits until no serving task holds the handler any more (serving tasks
  /// keep it alive), besides this test and `others`.
  bool servingTasksEnded(long others = 0) {
    // One owner is handler_ itself; a RecordingSchemeHandler wrapped around it is another and has
    // to be counted in `others`. Serving runs partly off the main thread, so the count is polled
    // rather than read once.
    return tovel::testing::runUntil([&] { return handler_.use_count() == 1 + others; });
  }

  std::shared_ptr<WebViewLocalSchemeHandler> handler_ = WebViewLocalSchemeHandler::make();
  std::shared_ptr<platform::HeadlessWebView> view_ =
      platform::HeadlessWebView::make(platform::CGRect(0, 0, 800, 600), platform::WebViewConfiguration::make());
};

}  // namespace TOVEL_UNITY_ID
using namespace TOVEL_UNITY_ID;

// A path with one or two layers of encoding gives the same file: "%252F" becomes "%2F" and then
// "/", while "%2F" becomes "/" at once and the second pass leaves it alone. The price is that a
// literal "%" needs both layers.
TEST(LocalSchemeRequests, TheFilePathComesFromTheQueryDecodedTwice) {
  struct Case {
    const char* url;
    std::optional<std::string> path;
  };
  // The host, the URL's own path and other query items play no part, and the first of two "path"
  // items wins. An empty value still parses, so refusing it is left to isAllowedLocalPath.
  const Case cases[] = {
      {"local://file/?path=%252Fp%252Fmy%2520clip.mp4", "/p/my clip.mp4"},
      {"local://file/?path=%2Fp%2Fmy%20clip.mp4", "/p/my clip.mp4"},
      {"local://any/host/and/path?other=1&path=%2Fa&path=%2Fb", "/a"},
      {"local://file/?path=", ""},
      {"local://file/?path=%2Fp%2F100%25", std::nullopt},  // a lone "%" after the first decoding
      {"local://file/?path=%2Fp%2Fa%2500", std::nullopt},   // a zero byte
      {"local://file/?path", std::nullopt},
      {"local://file/?paths=%2Fa", std::nullopt},
      {"local://file/", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto parsed = WebViewLocalSchemeHandler::parseLocalRequest(URLRequest(*URL::fromString(c.url)));
    if (c.path) {
      ASSERT_TRUE(parsed.isSuccess()) << c.url;
      EXPECT_EQ(parsed.successValue().filePath, *c.path) << c.url;
      EXPECT_EQ(parsed.successValue().url.absoluteString(), c.url);
    } else {
      ASSERT_TRUE(parsed.isFailure()) << c.url;
      EXPECT_EQ(parsed.failureError(), LocalRequestError::invalidPath) << c.url;
    }
  }
  EXPECT_EQ(WebViewLocalSchemeHandler::parseLocalRequest(URLRequest()).failureError(),
            LocalRequestError::missingRequestURL);
}

// Absent headers give no session and no range, field names match in either case, and a Range that
// cannot be read fails the whole request instead of being ignored.
TEST(LocalSchemeRequests, SessionAndRangeComeFromTheHeaders) {
  URLRequest request(*URL::fromString("local://file/?path=%2Fa.mp4"));
  auto parsed = WebViewLocalSchemeHandler::parseLocalRequest(request);
  ASSERT_TRUE(parsed.isSuccess());
  EXPECT_EQ(parsed.successValue().sessionId, std::nullopt);
  EXPECT_EQ(parsed.successValue().byteRange, std::nullopt);

  request.setValue(std::string("S1"), "x-playback-session-id");
  request.setValue(std::string("bytes=0-1"), "RANGE");
  parsed = WebViewLocalSchemeHandler::parseLocalRequest(request);
  ASSERT_TRUE(parsed.isSuccess());
  EXPECT_EQ(parsed.successValue().sessionId, "S1");
  EXPECT_EQ(parsed.successValue().byteRange, (LocalByteRange{0, 1}));

  request.setValue(std::string(""), "X-Playback-Session-Id");
  request.setValue(std::string("bytes=0-"), "Range");
  parsed = WebViewLocalSchemeHandler::parseLocalRequest(request);
  EXPECT_EQ(parsed.failureError(), LocalRequestError::invalidRange);
  // Setting no value removes the field; with "bytes=0-" still there the parse would fail and have
  // no successValue.
  request.setValue(std::nullopt, "Range");
  EXPECT_EQ(WebViewLocalSchemeHandler::parseLocalRequest(request).successValue().sessionId, std::nullopt);
}

// The expectations follow from splitting the text after "bytes=" at "-", dropping pieces that are
// no integer and asking for exactly two that remain. "0-1,5-9" splits into "0", "1,5" and "9", so
// 0 and 9 stay; "0-1-2" leaves three and is refused, "500-" leaves one. Both positions are
// inclusive, so "7-7" is one byte.
TEST(LocalSchemeRequests, ByteRangesNeedExactlyTwoPositions) {
  const std::pair<const char*, std::optional<LocalByteRange>> cases[] = {
      {"bytes=0-1", LocalByteRange{0, 1}},
      {"bytes=1000-1999", LocalByteRange{1000, 1999}},
      {"bytes=+3-+7", LocalByteRange{3, 7}},
      {"bytes=7-7", LocalByteRange{7, 7}},
      {"bytes=0-1,5-9", LocalByteRange{0, 9}},  // "1,5" is no integer
      {"bytes=0-1,5-9,12-15", LocalByteRange{0, 15}},
      {"bytes=0-9223372036854775807", LocalByteRange{0, 9223372036854775807}},
      {"bytes=0-9223372036854775808", std::nullopt},  // beyond 64 bits: one position left
      {"bytes=500-", std::nullopt},
      {"bytes=-500", std::nullopt},
      {"bytes= 0-1", std::nullopt},
      {"Bytes=0-1", std::nullopt},
      {"items=0-1", std::nullopt},
      {"bytes=0-1-2", std::nullopt},
      {"bytes=9-3", std::nullopt},  // no range runs backwards
      {"", std::nullopt},
  };
  for (const auto& [header, range] : cases) EXPECT_EQ(WebViewLocalSchemeHandler::parseByteRange(header), range) << header;
}

// The rule has two halves: in a project the file must lie inside one of certain subfolders, under
// the current, a pending or the legacy root; in application data a marker folder must appear below
// a folder with a known name. Paths are judged by where they lead, so links and ".." are followed
// first.
TEST_F(LocalSchemeTest, OnlyProjectFilesAndMarkedApplicationDataAreAllowed) {
  setProjectsRoot((base_ / "projects").string());
  setPendingRoots({(base_ / "old-projects").string()});
  fs::create_directories(sources());
  fs::create_symlink(base_ / "outside.txt", sources() / "escape.txt");
  fs::create_directory_symlink(sources(), base_ / "projects-link");
  const fs::path data = base_ / "data";

  // Three steps up from sources pass the project and the apps folder, so "secret.txt" ends beside
  // the apps folder and is refused. In legacyApps() / "sources" / "a.js" the name "sources" stands
  // where the app's folder belongs, so the file lies directly in a project folder.
  const std::pair<fs::path, bool> cases[] = {
      {sources() / "clip.mp4", true},
      {sources() / "deep" / "missing.txt", true},  // need not exist
      {project() / ".tovel-sources" / "a.js", true},
      {project() / "runtime" / "index.html", true},
      {project() / ".tovel" / "state.json", true},
      {base_ / "projects" / "app" / "sources" / "a.js", true},
      {base_ / "old-projects" / "app" / "runtime" / "a.js", true},
      {base_ / "projects-link" / "clip.mp4", true},  // a link into a project
      {project() / "package.json", false},           // directly in the project folder
      {project() / "assets" / "a.png", false},
      {legacyApps() / "sources" / "a.js", false},
      {sources() / ".." / ".." / ".." / "secret.txt", false},
      {sources() / "escape.txt", false},  // a link out of every root
      {data / "app.tovel.macos.main" / ".tovel" / "settings.json", true},
      {data / "com.pelmora.tovel.beta" / "cache" / ".icon-cache" / "i.png", true},
      {data / "app.tovel.macos.main" / "x" / ".tovel-sources" / "a.js", true},
      {data / "app.tovel.macos.main" / "settings.json", false},
      {data / "org.example" / ".tovel" / "a.js", false},
      {base_ / "outside.txt", false},
      {"relative/sources/a.js", false},
      {"", false},
  };
  for (const auto& [path, allowed] : cases) {
    EXPECT_EQ(WebViewLocalSchemeHandler::isAllowedLocalPath(path.string()), allowed) << path;
  }
}

// Loads the same file whole and then by range. Waiting for isLoading alone would not do, since it
// may be false before the task has reached the recorder.
TEST_F(LocalSchemeTest, AWebViewLoadGetsTheWholeFileOrTheAskedBytes) {
  auto recorder = std::make_shared<tovel::testing::RecordingSchemeHandler>(handler_);
  auto view = tovel::testing::webViewServing(recorder, WebViewLocalSchemeHandler::scheme);

  ASSERT_NE(view->loadRequest(URLRequest(*URL::fromString(localURL(sources() / "clip.mp4")))), nullptr);
  ASSERT_TRUE(tovel::testing::runUntil([&] { return !recorder->tasks.empty() && !view->isLoading(); }));
  const auto& whole = *recorder->tasks.at(0)->record();
  EXPECT_EQ(whole.calls, (std::vector<std::string>{"response", "data", "finish"}));
  EXPECT_EQ(whole.status(), 200);
  EXPECT_EQ(whole.header("Content-Type"), "video/mp4");
  EXPECT_EQ(whole.header("Accept-Ranges"), "bytes");
  EXPECT_EQ(whole.header("Content-Length"), "1000");
  EXPECT_EQ(whole.header("Access-Control-Allow-Origin"), std::nullopt);  // no Origin asked for
  EXPECT_EQ(whole.body, thousandBytes());

  URLRequest ranged(*URL::fromString(localURL(sources() / "clip.mp4")));
  ranged.setValue(std::string("bytes=0-1"), "Range");
  ranged.setValue(std::string("session-7"), "X-Playback-Session-Id");
  ranged.setValue(std::string("null"), "Origin");
  ASSERT_NE(view->loadRequest(ranged), nullptr);
  ASSERT_TRUE(tovel::testing::runUntil([&] { return recorder->tasks.size() == 2 && !view->isLoading(); }));
  const auto& part = *recorder->tasks.at(1)->record();
  EXPECT_EQ(part.calls, (std::vector<std::string>{"response", "data", "finish"}));
  EXPECT_EQ(part.status(), 206);
  EXPECT_EQ(part.header("Content-Range"), "bytes 0-1/1000");
  EXPECT_EQ(part.header("Content-Length"), "2");
  EXPECT_EQ(part.header("X-Playback-Session-Id"), "session-7");
  EXPECT_EQ(part.header("Accept-Ranges"), std::nullopt);
  EXPECT_EQ(part.header("Access-Control-Allow-Origin"), "null");
  EXPECT_EQ(part.header("Vary"), "Origin");
  EXPECT_EQ(part.body, "ab");
  EXPECT_EQ(handler_->requestsInFlight(), 0U);
}

TEST_F(LocalSchemeTest, AWebViewThatStopsAfterTheResponseGetsNothingMore) {
  auto recorder = std::make_shared<tovel::testing::RecordingSchemeHandler>(handler_);
  auto view = tovel::testing::webViewServing(recorder, WebViewLocalSchemeHandler::scheme);
  recorder->onResponse = [&] { view->stopLoading(); };

  ASSERT_NE(view->loadRequest(URLRequest(*URL::fromString(localURL(sources() / "clip.mp4")))), nullptr);
  ASSERT_TRUE(tovel::testing::runUntil([&] { return !recorder->tasks.empty() && recorder->tasks[0]->record()->stopped; }));
  EXPECT_EQ(handler_->requestsInFlight(), 0U);
  // The handler has two owners at rest here, the fixture and the recorder. The recorded calls are
  // compared after this wait, because data sent late would otherwise slip past the check.
  ASSERT_TRUE(servingTasksEnded(/*the recorder*/ 1));
  EXPECT_EQ(recorder->tasks[0]->record()->calls, (std::vector<std::string>{"response"}));
}

// Ties the stage that fails to its status: 400 for a request that cannot be parsed, 403 for a path
// outside the allowed places, 404 for a missing file, 500 for one that cannot be served, such as a
// folder or a range starting past the end. Refusals are finished answers with an empty body, not
// failed tasks, so the page can read the status.
TEST_F(LocalSchemeTest, EachRequestGetsItsPartsAnswer) {
  fs::create_directories(sources() / "folder");
  writeFile(sources() / "empty.txt", "");
  writeFile(sources() / "my clip.txt", "spaced");
  fs::create_symlink(base_ / "outside.txt", sources() / "escape.txt");
  fs::create_symlink(sources() / "notes.txt", sources() / "notes-link.txt");
  // Opening a FIFO for reading normally blocks until somebody writes to it. Nobody does here, so a
  // handler that opened it that way would hang and serve() would time out.
  ASSERT_EQ(::mkfifo((sources() / "pipe.txt").c_str(), 0600), 0);

  struct Case {
    std::string url;
    std::string range;
    int status;
    std::string body;
    std::optional<std::string> contentRange;
  };
  const std::string clip = localURL(sources() / "clip.mp4");
  // An end past the file is cut to the last byte, so 100-10000 gives the 900 bytes 100 to 999. A
  // start at 1000 has no byte to give. This test does not create package.json and still expects
  // 403, so the path check comes before the file is looked for.
  const Case cases[] = {
      {localURL(sources() / "notes.txt"), "", 200, "notes", std::nullopt},
      {localURL(sources() / "notes-link.txt"), "", 200, "notes", std::nullopt},
      {"local://file/?path=" + percentEncoded((sources() / "my clip.txt").string()), "", 200, "spaced", std::nullopt},
      {localURL(sources() / "empty.txt"), "", 200, "", std::nullopt},
      {clip, "bytes=100-10000", 206, thousandBytes().substr(100), "bytes 100-999/1000"},
      {clip, "bytes=999-999", 206, "l", "bytes 999-999/1000"},
      {clip, "bytes=1000-1001", 500, "", std::nullopt},
      {localURL(sources() / "empty.txt"), "bytes=0-1", 500, "", std::nullopt},
      {clip, "bytes=0-", 400, "", std::nullopt},
      {clip, "bytes= 0-1", 400, "", std::nullopt},
      {"local://file/?path=" + percentEncoded(sources().string()) + "%2F100%25", "", 400, "", std::nullopt},
      {"local://file/", "", 400, "", std::nullopt},
      {localURL(base_ / "outside.txt"), "", 403, "", std::nullopt},
      {localURL(sources() / "escape.txt"), "", 403, "", std::nullopt},
      {localURL(project() / "package.json"), "", 403, "", std::nullopt},
      {localURL(sources() / "missing.txt"), "", 404, "", std::nullopt},
      {localURL(sources() / "folder"), "", 500, "", std::nullopt},
      {localURL(sources() / "pipe.txt"), "", 500, "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url + " " + c.range);
    std::vector<std::pair<std::string, std::string>> headers{{"X-Playback-Session-Id", "S"}, {"Origin", "null"}};
    if (!c.range.empty()) headers.emplace_back("Range", c.range);
    const auto record = serve(c.url, headers);
    EXPECT_EQ(record.status(), c.status);
    EXPECT_EQ(record.body, c.body);
    EXPECT_EQ(record.header("Content-Range"), c.contentRange);
    EXPECT_EQ(record.header("Access-Control-Allow-Origin"), "null");
    EXPECT_EQ(record.header("Vary"), "Origin");
    if (c.status < 300) {
      EXPECT_EQ(record.calls, (std::vector<std::string>{"response", "data", "finish"}));
      EXPECT_EQ(record.header("Content-Length"), std::to_string(c.body.size()));
      EXPECT_EQ(record.header("X-Playback-Session-Id"), "S");
    } else {
      EXPECT_EQ(record.calls, (std::vector<std::string>{"response", "finish"}));
      EXPECT_EQ(record.header("Content-Type"), "application/octet-stream");
      EXPECT_EQ(record.header("X-Playback-Session-Id"), std::nullopt);
    }
  }
  EXPECT_EQ(handler_->requestsInFlight(), 0U);
}

// Swaps a link between the path check and the opening of the file. At the check current.txt leads
// to notes.txt; the hook then points it outside, and the 403 shows that the earlier check is not
// the last word.
TEST_F(LocalSchemeTest, ALinkChangedAfterTheCheckServesNothingOutsideTheRoots) {
  fs::create_symlink(sources() / "notes.txt", sources() / "current.txt");
  // It starts as true so that the last expectation also fails if the hook did not run. It is
  // atomic because the hook sets it off the main thread while the test waits.
  std::atomic<bool> openedOnMainThread{true};
  handler_->setBeforeOpeningFileHook([&](const std::string&) {
    openedOnMainThread = platform::MainActor::isMainThread();
    fs::remove(sources() / "current.txt");
    fs::create_symlink(base_ / "outside.txt", sources() / "current.txt");
  });
  const auto record = serve(localURL(sources() / "current.txt"));
  EXPECT_EQ(record.status(), 403);
  EXPECT_EQ(record.body, "");
  EXPECT_FALSE(openedOnMainThread);
}

// Two tasks with the same URL, range and session id must be told apart by the task itself; if they
// were keyed by those fields, stopping the first would also end the second.
TEST_F(LocalSchemeTest, RequestsForTheSameBytesAreServedAndStoppedApart) {
  const std::vector<std::pair<std::string, std::string>> headers{{"Range", "bytes=0-1"},
                                                                 {"X-Playback-Session-Id", "S"}};
  auto first = makeTask(localURL(sources() / "clip.mp4"), headers);
  auto second = makeTask(localURL(sources() / "clip.mp4"), headers);
  first->onResponse = [&] { handler_->stopURLSchemeTask(*view_, first); first->stop(); };
  handler_->startURLSchemeTask(*view_, first);
  handler_->startURLSchemeTask(*view_, second);
  EXPECT_EQ(handler_->requestsInFlight(), 2U);

  ASSERT_TRUE(tovel::testing::runUntil([&] { return second->record()->ended(); }));
  EXPECT_EQ(second->record()->calls, (std::vector<std::string>{"response", "data", "finish"}));
  EXPECT_EQ(second->record()->body, "ab");
  ASSERT_TRUE(servingTasksEnded());
  EXPECT_EQ(first->record()->calls, (std::vector<std::string>{"response"}));
  EXPECT_EQ(handler_->requestsInFlight(), 0U);

  // A task stopped before it was served is never answered at all.
  auto third = makeTask(localURL(sources() / "clip.mp4"));
  handler_->startURLSchemeTask(*view_, third);
  third->stop();
  handler_->stopURLSchemeTask(*view_, third);
  ASSERT_TRUE(servingTasksEnded());
  EXPECT_TRUE(third->record()->calls.empty());
}

// The failure is expected right after the start, without a wait: with no URL there is nothing to
// look up or to answer for, so the task fails on the spot.
TEST_F(LocalSchemeTest, ARequestWithoutURLFailsItsTask) {
  auto task = std::make_shared<RecordingSchemeTask>(URLRequest());
  handler_->startURLSchemeTask(*view_, task);
  EXPECT_EQ(task->record()->calls, (std::vector<std::string>{"fail"}));
  EXPECT_EQ(handler_->requestsInFlight(), 0U);
}

}  // namespace tovel
