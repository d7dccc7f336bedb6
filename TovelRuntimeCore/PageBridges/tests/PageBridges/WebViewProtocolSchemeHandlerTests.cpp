// The custom protocol handler end to end: a headless web view loads
// "myapp:" URLs, the handler asks a real node backend
// (fixtures/protocol.js), and the tests read what reached the scheme task.

#include "TovelRuntimeCore/PageBridges/WebViewProtocolSchemeHandler.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "Backend/BackendTestSupport.hpp"
#include "Platform/Concurrency/ManualClock.hpp"
#include "Platform/WebKit/HeadlessPageDriver.hpp"
#include "Platform/WebKit/HeadlessWebKit.hpp"
#include "Platform/WebKit/URLSchemeTask.hpp"
#include "TovelRuntimeCore/Backend/TovelIPC.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "TovelTesting/LogCapture.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

using platform::Data;
using platform::HTTPHeaderFields;
using platform::URL;
using platform::URLRequest;
using testing::NodeBackend;
using testing::onMain;
using testing::runMainUntil;

/// Writes down what the handler tells one task, then hands it on to the
/// engine's task (which refuses calls after a stop or an end).
class RecordingTask final : public platform::URLSchemeTask {
 public:
  explicit RecordingTask(std::shared_ptr<platform::URLSchemeTask> inner) : inner_(std::move(inner)) {}

  const URLRequest& request() const override { return inner_->request(); }
  // The call is noted before it is passed on, so one that the engine's task refuses still appears
  // in `calls`. That lets a test prove that the handler itself stayed silent after a stop, and not
  // just that the engine ignored it.
  void didReceiveResponse(const platform::URLLoadResponse& value) override {
    calls.push_back("response");
    response = value;
    inner_->didReceiveResponse(value);
  }
  void didReceiveData(const Data& data) override {
    calls.push_back("data");
    chunks.push_back(data.size());
    body.append(data.bytes());
    inner_->didReceiveData(data);
  }
  void didFinish() override {
    calls.push_back("finish");
    inner_->didFinish();
  }
  void didFailWithError(const platform::Error& error) override {
    calls.push_back("fail");
    failure = error;
    inner_->didFailWithError(error);
  }

  bool ended() const { return !calls.empty() && (calls.back() == "finish" || calls.back() == "fail"); }
  std::optional<std::string> header(std::string_view name) const {
    return response ? response->valueForHTTPHeaderField(name) : std::nullopt;
  }

  std::vector<std::string> calls;
  std::optional<platform::URLLoadResponse> response;
  Data body;
  std::vector<std::size_t> chunks;
  std::optional<platform::Error> failure;

 private:
  std::shared_ptr<platform::URLSchemeTask> inner_;
};

/// Hands the handler a recording task for each task of the engine.
class RecordingHandler final : public platform::URLSchemeHandler {
 public:
  explicit RecordingHandler(std::shared_ptr<platform::URLSchemeHandler> inner) : inner_(std::move(inner)) {}

  void startURLSchemeTask(platform::WebView& view, std::shared_ptr<platform::URLSchemeTask> task) override {
    auto recording = std::make_shared<RecordingTask>(task);
    tasks.push_back(recording);
    byEngineTask_[task.get()] = recording;
    inner_->startURLSchemeTask(view, recording);
  }
  void stopURLSchemeTask(platform::WebView& view, std::shared_ptr<platform::URLSchemeTask> task) override {
    // The handler knows the recording, not the engine's task, so a stop has to be translated back
    // to the same object that was started. A task that was not started through here is ignored.
    if (auto found = byEngineTask_.find(task.get()); found != byEngineTask_.end()) {
      inner_->stopURLSchemeTask(view, found->second);
    }
  }

  std::vector<std::shared_ptr<RecordingTask>> tasks;

 private:
  std::shared_ptr<platform::URLSchemeHandler> inner_;
  // Keyed by address. The recording owns the engine's task and its entry stays in the map, so the
  // address cannot be taken over by a later task.
  std::map<const platform::URLSchemeTask*, std::shared_ptr<RecordingTask>> byEngineTask_;
};

/// A request body read in the given pieces; fails after them when told to.
class PieceStream final : public platform::InputStream {
 public:
  PieceStream(std::vector<std::string> pieces, bool failAtEnd) : pieces_(std::move(pieces)), failAtEnd_(failAtEnd) {}
  // Hands out one piece per call, then an empty Data as the end mark. With failAtEnd_ set the
  // error comes after the pieces, so the reader has already taken in part of the body when the
  // stream breaks.
  std::optional<Data> read() override {
    if (next_ < pieces_.size()) return Data::fromString(pieces_[next_++]);
    if (failAtEnd_) throw std::runtime_error("stream broke");
    return Data();
  }

 private:
  std::vector<std::string> pieces_;
  std::size_t next_ = 0;
  bool failAtEnd_;
};

/// Every byte but letters and digits percent-encoded.
std::string percentEncoded(std::string_view text) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string result;
  for (unsigned char c : text) {
    if (std::isalnum(c) != 0) {
      result += static_cast<char>(c);
    } else {
      result += '%';
      result += digits[c >> 4];
      result += digits[c & 15];
    }
  }
  return result;
}

/// A URL whose backend answer is `answer` (JSON text).
std::string answering(const std::string& answer, const std::string& path = "page") {
  // The answer travels in the URL, so a test states request and reply in one place. Because
  // quotes, braces and "%" are encoded, such a URL can itself be put inside the JSON of another
  // answer, as the redirect tests do.
  return "myapp://app/" + path + "?answer=" + percentEncoded(answer);
}

std::string text(const Data& data) { return std::string(data.asStringView()); }

// SetUp builds a handler for the window "main" with default preferences, and a test that needs
// others calls makeView again before its first load. The backend is not started by SetUp, so that
// a test can also see what happens without one.
struct ProtocolSchemeLoadTest : ::testing::Test {
  pelmora::testing::LogCapture logs;
  std::shared_ptr<WebViewProtocolSchemeHandler> handler;
  std::shared_ptr<RecordingHandler> recorder;
  std::shared_ptr<platform::HeadlessWebView> view;
  std::optional<NodeBackend> backend;
  platform::testing::TemporaryDirectory files;

  void SetUp() override { makeView("main", {}); }
  void TearDown() override {
    // The backend goes first and the connection after it. TovelIPC is reached through static
    // functions, so its connection would otherwise carry over into the next test.
    backend.reset();
    onMain([]() -> platform::Async<void> { co_await TovelIPC::disconnect(); });
  }

  void makeView(const std::string& windowId, const WebViewPreferences& preferences) {
    handler = std::make_shared<WebViewProtocolSchemeHandler>(windowId, preferences);
    recorder = std::make_shared<RecordingHandler>(handler);
    auto configuration = platform::WebViewConfiguration::make();
    configuration->setURLSchemeHandler(recorder, "myapp");
    view = platform::HeadlessWebView::make(platform::CGRect(0, 0, 800, 600), configuration);
  }

  void startBackend() { backend.emplace(TovelIPC::nodeStdio(), "PageBridges/fixtures/protocol.js"); }

  /// Starts a load; the task the handler got for it.
  std::shared_ptr<RecordingTask> begin(const URLRequest& request) {
    // Counting first makes sure that the task returned belongs to this load: back() is read after
    // the list has grown. The task may still be unanswered, which the tests for timeouts and stops
    // need.
    const std::size_t before = recorder->tasks.size();
    EXPECT_NE(view->loadRequest(request), nullptr);
    runMainUntil([&] { return recorder->tasks.size() > before; });
    return recorder->tasks.back();
  }
  std::shared_ptr<RecordingTask> load(const URLRequest& request) {
    auto task = begin(request);
    runMainUntil([&] { return task->ended(); });
    return task;
  }
  std::shared_ptr<RecordingTask> load(const std::string& url) { return load(URLRequest(*URL::fromString(url))); }

  /// Everything the backend was sent: {"requests": [...], "aborts": [...]}.
  boost::json::object received() {
    const std::string answer = onMain([]() -> platform::Async<std::string> {
      co_return co_await TovelIPC::nodeStdio()->send<std::string>("test:received");
    });
    return boost::json::parse(answer).as_object();
  }
  boost::json::array requestsReceived() { return received().at("requests").as_array(); }

  std::string writeFile(const std::string& name, std::size_t size) {
    std::string bytes(size, '\0');
    // The pattern repeats after 251 bytes, which does not divide 65536: the second chunk of a
    // large file starts at value 25 and the third at 50, so chunks that were swapped or sent twice
    // would change the body. A shorter file is a prefix of a longer one.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i % 251);
    std::ofstream(files / name, std::ios::binary) << bytes;
    return (std::filesystem::canonical(files.path()) / name).string();
  }
};

// Checks a load that failed before a response went out: "fail" is the one call. The failing URL is
// stored twice, as a URL and as text, and both must agree. A failed ASSERT leaves this function
// but not the test that called it.
void expectFailure(const RecordingTask& task, std::int64_t code, const std::string& description,
                   const std::string& failingURL) {
  ASSERT_TRUE(task.failure) << "calls: " << task.calls.size();
  EXPECT_EQ(task.calls, std::vector<std::string>{"fail"});
  EXPECT_EQ(task.failure->domain(), "TovelProtocolSchemeError");
  EXPECT_EQ(task.failure->code(), code);
  EXPECT_EQ(task.failure->localizedDescription(), description);
  const auto* url = task.failure->userInfo().get<URL>(std::string(platform::NSURLErrorFailingURLErrorKey));
  ASSERT_NE(url, nullptr);
  EXPECT_EQ(url->absoluteString(), failingURL);
  const auto* string = task.failure->userInfo().get<std::string>(std::string(platform::NSURLErrorFailingURLStringErrorKey));
  ASSERT_NE(string, nullptr);
  EXPECT_EQ(*string, failingURL);
}

/// Web preferences with only the session settings given.
WebViewPreferences sessionPreferences(std::optional<std::string> partition, bool cache,
                                      std::optional<WebViewSessionPreferences> session) {
  WebViewPreferences preferences;
  preferences.partition = std::move(partition);
  preferences.cache = cache;
  preferences.session = std::move(session);
  return preferences;
}

}  // namespace TOVEL_UNITY_ID
using namespace TOVEL_UNITY_ID;

// The partition falls back to the outer preference when the session has none, the path comes from
// the session alone, and the cache comes from the session as soon as there is one: an outer false
// with a session true gives true.
TEST(WebViewProtocolSchemeHandlerTest, SessionFieldsComeFromTheExplicitSessionFirst) {
  struct Case {
    WebViewPreferences preferences;
    std::optional<std::string> partition;
    std::optional<std::string> path;
    bool cache;
  };
  const Case cases[] = {
      {sessionPreferences("persist:a", false, std::nullopt), "persist:a", std::nullopt, false},
      {sessionPreferences("persist:a", false, WebViewSessionPreferences{std::nullopt, "/s", true, std::nullopt}), "persist:a", "/s", true},
      {sessionPreferences("persist:a", true, WebViewSessionPreferences{"persist:b", std::nullopt, false, std::nullopt}), "persist:b", std::nullopt, false},
      {sessionPreferences(std::nullopt, true, WebViewSessionPreferences{}), std::nullopt, std::nullopt, true},
  };
  for (const auto& c : cases) {
    WebViewProtocolSchemeHandler handler("window-1", c.preferences);
    EXPECT_EQ(handler.windowId(), "window-1");
    EXPECT_EQ(handler.sessionPartition(), c.partition);
    EXPECT_EQ(handler.sessionPath(), c.path);
    EXPECT_EQ(handler.sessionCache(), c.cache);
  }
}

// The "net::" prefix is dropped before the lookup. Names without a code of their own get -2 but
// keep their text as the description, and matching is case-sensitive: "err_unexpected" gives -2,
// not -9.
TEST(WebViewProtocolSchemeHandlerTest, FailureNamesMapToCodesWithoutTheirNetPrefix) {
  const URL url = *URL::fromString("myapp://app/a");
  const std::tuple<const char*, std::int64_t, const char*> cases[] = {
      {"net::ERR_FAILED", -2, "ERR_FAILED"},
      {"ERR_UNEXPECTED", -9, "ERR_UNEXPECTED"},
      {"net::ERR_TOO_MANY_REDIRECTS", -1007, "ERR_TOO_MANY_REDIRECTS"},
      {"net::ERR_ACCESS_DENIED", -2, "ERR_ACCESS_DENIED"},
      {"err_unexpected", -2, "err_unexpected"},
  };
  for (const auto& [name, code, description] : cases) {
    const auto error = makeProtocolSchemeError(name, url);
    EXPECT_EQ(error.code(), code) << name;
    EXPECT_EQ(error.localizedDescription(), description);
  }
}

// Answers without a body get no added headers and no data call, whereas an empty string is a body:
// it gets a Content-Type, a Content-Length of 0 and a data call of zero bytes. Fields the backend
// sent are matched without regard to case, so "content-type" suppresses the default one.
TEST_F(ProtocolSchemeLoadTest, AnswersFromMemoryKeepTheBackendsHeadersAndAddOnlyWhatIsMissing) {
  startBackend();
  struct Case {
    std::string answer;
    int status;
    std::optional<std::string> body;
    HTTPHeaderFields headers;
  };
  const Case cases[] = {
      {"{}", 200, std::nullopt, {}},
      {R"({"statusCode":null,"body":null})", 200, std::nullopt, {}},
      {R"({"statusCode":201,"statusText":"Made","headers":{"content-type":"text/plain","X-A":"1"},"body":"h\u00e9llo"})",
       201, "h\xc3\xa9llo", {{"content-type", "text/plain"}, {"X-A", "1"}, {"Content-Length", "6"}}},
      {R"({"body":"AQI=","bodyEncoding":"base64"})", 200, std::string("\x01\x02"),
       {{"Content-Type", "application/octet-stream"}, {"Content-Length", "2"}}},
      {R"({"body":"AQI=","bodyEncoding":"Base64"})", 200, "AQI=",
       {{"Content-Type", "application/octet-stream"}, {"Content-Length", "4"}}},
      {R"({"statusCode":404,"body":"AQI=\n","bodyEncoding":"base64"})", 404, std::nullopt, {}},
      {R"({"body":""})", 200, "", {{"Content-Type", "application/octet-stream"}, {"Content-Length", "0"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    auto task = load(answering(c.answer));
    ASSERT_TRUE(task->response);
    EXPECT_EQ(task->response->statusCode, c.status);
    EXPECT_EQ(task->response->allHeaderFields, c.headers);
    EXPECT_EQ(task->response->url.absoluteString(), answering(c.answer));
    if (c.body) {
      EXPECT_EQ(task->calls, (std::vector<std::string>{"response", "data", "finish"}));
      EXPECT_EQ(text(task->body), *c.body);
    } else {
      EXPECT_EQ(task->calls, (std::vector<std::string>{"response", "finish"}));
    }
  }
  EXPECT_EQ(handler->requestsInProgress(), 0u);
}

// The request's Origin is echoed, and "Origin" is appended to a Vary the backend already set
// instead of replacing it. Once the backend names an allowed origin itself, neither field is
// touched. The 500 for a missing file carries the echo too, so the page may read that answer.
TEST_F(ProtocolSchemeLoadTest, TrustedPagesGetTheirOriginEchoedUnlessTheBackendNamedOne) {
  startBackend();
  auto withOrigin = [](const std::string& url) {
    URLRequest request(*URL::fromString(url));
    request.setValue("null", "Origin");
    return request;
  };
  auto echoed = load(withOrigin(answering(R"({"body":"x","headers":{"Vary":"Accept"}})")));
  EXPECT_EQ(echoed->header("Access-Control-Allow-Origin"), "null");
  EXPECT_EQ(echoed->header("Vary"), "Accept, Origin");

  auto named = load(withOrigin(answering(R"({"body":"x","headers":{"access-control-allow-origin":"https://example.com"}})")));
  EXPECT_EQ(named->header("Access-Control-Allow-Origin"), "https://example.com");
  EXPECT_EQ(named->header("Vary"), std::nullopt);

  auto failed = load(withOrigin(answering(R"({"filePath":"/no/such/file"})")));
  ASSERT_TRUE(failed->response);
  EXPECT_EQ(failed->response->statusCode, 500);
  EXPECT_EQ(failed->response->allHeaderFields, (HTTPHeaderFields{{"Content-Type", "application/octet-stream"},
                                                                 {"Access-Control-Allow-Origin", "null"},
                                                                 {"Vary", "Origin"}}));
  EXPECT_EQ(failed->calls, (std::vector<std::string>{"response", "finish"}));
}

TEST_F(ProtocolSchemeLoadTest, TheBackendLearnsTheRequestItsBodyAndTheWindowsSession) {
  makeView("settings", sessionPreferences("persist:a", true, WebViewSessionPreferences{std::nullopt, "/data/s", false, std::nullopt}));
  startBackend();
  URLRequest get(*URL::fromString("myapp://app/echo?q=1"));
  get.setValue("text/html", "Accept");
  auto sent = boost::json::parse(text(load(get)->body)).as_object();
  EXPECT_EQ(sent.at("scheme"), "myapp");
  EXPECT_EQ(sent.at("url"), "myapp://app/echo?q=1");
  EXPECT_EQ(sent.at("method"), "GET");
  EXPECT_EQ(sent.at("headers"), boost::json::parse(R"({"Accept":"text/html"})"));
  EXPECT_EQ(sent.at("windowId"), "settings");
  EXPECT_EQ(sent.at("partition"), "persist:a");
  EXPECT_EQ(sent.at("sessionPath"), "/data/s");
  EXPECT_EQ(sent.at("cache"), false);
  EXPECT_FALSE(sent.contains("body") || sent.contains("bodyEncoding"));
  EXPECT_EQ(sent.at("requestId").as_string().size(), 36u);

  struct BodyCase {
    std::optional<Data> bytes;
    std::shared_ptr<platform::InputStream> stream;
    std::optional<std::string> expected;
  };
  // An empty body is sent as "" and differs from no body, which leaves both fields out. Stream
  // pieces are joined before encoding: "ab" and "cd" give "YWJjZA==", not "YWI=" followed by
  // "Y2Q=". When the stream breaks, the piece already read is dropped and the request still goes
  // out, without a body.
  const BodyCase bodies[] = {
      {Data(), nullptr, ""},
      {Data::fromString("a=1"), nullptr, "YT0x"},
      {std::nullopt, std::make_shared<PieceStream>(std::vector<std::string>{"ab", "cd"}, false), "YWJjZA=="},
      {std::nullopt, std::make_shared<PieceStream>(std::vector<std::string>{}, false), ""},
      {std::nullopt, std::make_shared<PieceStream>(std::vector<std::string>{"ab"}, true), std::nullopt},
  };
  for (const auto& c : bodies) {
    URLRequest post(*URL::fromString("myapp://app/echo"));
    post.httpMethod = "POST";
    post.httpBody = c.bytes;
    post.httpBodyStream = c.stream;
    auto echoed = boost::json::parse(text(load(post)->body)).as_object();
    EXPECT_EQ(echoed.at("method"), "POST");
    if (c.expected) {
      EXPECT_EQ(echoed.at("body"), c.expected->c_str());
      EXPECT_EQ(echoed.at("bodyEncoding"), "base64");
    } else {
      EXPECT_FALSE(echoed.contains("body") || echoed.contains("bodyEncoding")) << echoed;
    }
  }
}

// 301 and 302 turn POST into GET, with the method compared without regard to case; 303 turns PUT
// into GET but leaves HEAD; 307 keeps the request as it was. Where the method changes, the body
// and the fields that describe it, Content-Type and Content-Length, go as well, while other fields
// such as X-Keep stay.
TEST_F(ProtocolSchemeLoadTest, RedirectsAskTheBackendAgainAndRewriteTheMethodOnlyWhereHTTPDoes) {
  startBackend();
  struct Case {
    int status;
    const char* method;
    const char* expectedMethod;
    bool keepsBody;
  };
  const Case cases[] = {
      {302, "POST", "GET", false}, {301, "post", "GET", false}, {307, "POST", "POST", true},
      {303, "PUT", "GET", false},  {303, "HEAD", "HEAD", true}, {302, "PUT", "PUT", true},
  };
  std::size_t requestsBefore = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.method);
    // The relative Location is resolved against "dir/start", giving "dir/next?x=1": the last path
    // segment and the old query, which holds the answer, are replaced. The lower-case field name
    // is found as well.
    URLRequest request(*URL::fromString(
        answering(R"({"statusCode":)" + std::to_string(c.status) + R"(,"headers":{"location":"next?x=1"}})", "dir/start")));
    request.httpMethod = c.method;
    request.httpBody = Data::fromString("a=1");
    request.setValue("application/x-www-form-urlencoded", "Content-Type");
    request.setValue("3", "Content-Length");
    request.setValue("yes", "X-Keep");
    auto task = load(request);
    ASSERT_TRUE(task->response);
    EXPECT_EQ(task->response->statusCode, 200);
    EXPECT_EQ(task->response->url.absoluteString(), "myapp://app/dir/next?x=1");
    auto second = boost::json::parse(text(task->body)).as_object();
    EXPECT_EQ(second.at("url"), "myapp://app/dir/next?x=1");
    EXPECT_EQ(second.at("method"), c.expectedMethod);
    EXPECT_EQ(second.contains("body"), c.keepsBody);
    EXPECT_EQ(second.at("headers").as_object().contains("Content-Type"), c.keepsBody);
    EXPECT_EQ(second.at("headers").as_object().contains("Content-Length"), c.keepsBody);
    EXPECT_EQ(second.at("headers").at("X-Keep"), "yes");

    auto requests = requestsReceived();
    // The backend's list grows through the loop, so a row looks at the two entries it added: the
    // page's request and the one after the redirect. They share one requestId, since the page made
    // a single request.
    ASSERT_EQ(requests.size(), requestsBefore + 2);
    EXPECT_EQ(requests[requestsBefore].at("requestId"), second.at("requestId"));
    requestsBefore = requests.size();
  }

  // A 3xx without a usable Location is an answer of its own.
  const std::pair<int, const char*> unusable[] = {
      {301, R"({"statusCode":301,"body":"moved"})"},
      {302, R"({"statusCode":302,"headers":{"Location":"has space"},"body":"moved"})"},
  };
  for (const auto& [status, answer] : unusable) {
    auto task = load(answering(answer));
    ASSERT_TRUE(task->response) << answer;
    EXPECT_EQ(task->response->statusCode, status);
    EXPECT_EQ(text(task->body), "moved");
  }
}

// There are two kinds of failure. An error the backend names is reported for the URL that was
// asked last, so after a redirect it carries the hop's URL. An exchange that breaks down, through
// no result or an answer of the wrong shape, is reported as ERR_FAILED for the URL the page asked
// for, even after a redirect.
TEST_F(ProtocolSchemeLoadTest, FailuresNameTheirURLAndEndTheRequest) {
  startBackend();
  const std::string throughRedirect = answering(
      R"({"statusCode":302,"headers":{"Location":")" + answering(R"({"error":"ERR_UNEXPECTED"})", "hop") + R"("}})");
  const std::string lostAfterRedirect =
      answering(R"({"statusCode":302,"headers":{"Location":"envelope-error"}})", "first");
  struct Case {
    std::string url;
    std::int64_t code;
    std::string description;
    std::string failingURL;
  };
  // A named error wins over the status and body beside it. A header value or status of the wrong
  // JSON type fails the request as a whole; the field is not skipped.
  const Case cases[] = {
      {answering(R"({"error":"net::ERR_UNEXPECTED","statusCode":200,"body":"x"})"), -9, "ERR_UNEXPECTED", ""},
      {answering(R"({"error":"ERR_BLOCKED_BY_CLIENT"})"), -2, "ERR_BLOCKED_BY_CLIENT", ""},
      {throughRedirect, -9, "ERR_UNEXPECTED", answering(R"({"error":"ERR_UNEXPECTED"})", "hop")},
      // Failed exchanges name the page request's own URL.
      {lostAfterRedirect, -2, "ERR_FAILED", ""},
      {"myapp://app/no-result", -2, "ERR_FAILED", ""},
      {answering(R"("not an object")"), -2, "ERR_FAILED", ""},
      {answering(R"({"headers":{"X-Count":3},"body":"x"})"), -2, "ERR_FAILED", ""},
      {answering(R"({"statusCode":"200"})"), -2, "ERR_FAILED", ""},
      {"myapp://app/redirect-always", -1007, "ERR_TOO_MANY_REDIRECTS", "myapp://app/redirect-always"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto task = load(c.url);
    expectFailure(*task, c.code, c.description, c.failingURL.empty() ? c.url : c.failingURL);
  }
  // The 21st redirect in a row fails: 21 backend requests for that page.
  std::size_t redirectRequests = 0;
  // The first request and 20 followed redirects make up the 21. Filtering by URL leaves out the
  // other rows, which went to the same backend.
  for (const auto& request : requestsReceived()) {
    if (request.at("url") == "myapp://app/redirect-always") ++redirectRequests;
  }
  EXPECT_EQ(redirectRequests, 21u);
  EXPECT_EQ(handler->requestsInProgress(), 0u);
}

TEST_F(ProtocolSchemeLoadTest, WithoutABackendOrItsReplyRequestsFail) {
  auto refused = load("myapp://app/page");
  expectFailure(*refused, -2, "ERR_FAILED", "myapp://app/page");

  startBackend();
  // Nothing is handed this clock, so it takes effect by being alive, and it has to exist before
  // the request starts its timeout.
  platform::ManualClock clock;
  auto silent = begin(URLRequest(*URL::fromString("myapp://app/silence")));
  // The timeout must already be sleeping on the clock; time advanced before that would not count
  // towards it.
  runMainUntil([&] { return clock.pendingSleeperCount() == 1; });
  clock.advance(std::chrono::seconds(29));
  // Gives work woken by the step a chance to run, so that the empty list means 29 seconds are too
  // short and not merely that nothing ran yet. One second more completes the limit of 30.
  platform::testing::drainMainActor(2);
  EXPECT_TRUE(silent->calls.empty());
  clock.advance(std::chrono::seconds(1));
  runMainUntil([&] { return silent->ended(); });
  expectFailure(*silent, -2, "ERR_FAILED", "myapp://app/silence");
}

TEST_F(ProtocolSchemeLoadTest, FilesAreSentWholeInChunksOrAsOneByteRange) {
  startBackend();
  // The name contains a literal "%20". A path that was percent-decoded on the way would point to
  // "large file.bin" and fail.
  const std::string large = writeFile("large%20file.bin", 150000);
  auto whole = load(answering(R"({"filePath":")" + large + R"(","headers":{"Content-Type":"video/x-test"}})"));
  ASSERT_TRUE(whole->response);
  EXPECT_EQ(whole->response->statusCode, 200);
  EXPECT_EQ(whole->response->allHeaderFields, (HTTPHeaderFields{{"Content-Type", "video/x-test"},
                                                                {"Accept-Ranges", "bytes"},
                                                                {"Content-Length", "150000"}}));
  EXPECT_EQ(whole->chunks, (std::vector<std::size_t>{65536, 65536, 18928}));
  EXPECT_EQ(whole->calls.back(), "finish");
  std::ifstream stream(large, std::ios::binary);
  const std::string onDisk((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text(whole->body), onDisk);

  const std::string small = writeFile("small.txt", 1000);
  // The 404 in this answer does not reach the page: for this file the status follows from the
  // range, as 200, 206 or 416.
  const std::string smallAnswer = answering(R"({"filePath":")" + small + R"(","statusCode":404})");
  struct Case {
    const char* range;
    int status;
    std::optional<std::pair<int, int>> bytes;  // [first, end)
    const char* length;
    std::optional<std::string> contentRange;
  };
  // An end past the file is cut, so 900-2000 gives 100 bytes, and an end that is no number counts
  // as open, so "+10-x" gives 990. A start at or past 1000 is understood but cannot be met, hence
  // 416. Backward, suffix and multiple ranges, a start too large to read and "Bytes" in the wrong
  // case are ignored, and the whole file is sent with 200.
  const Case cases[] = {
      {nullptr, 200, std::pair(0, 1000), "1000", std::nullopt},
      {"bytes=100-", 206, std::pair(100, 1000), "900", "bytes 100-999/1000"},
      {"bytes=900-2000", 206, std::pair(900, 1000), "100", "bytes 900-999/1000"},
      {"bytes=0-0", 206, std::pair(0, 1), "1", "bytes 0-0/1000"},
      {"bytes=+10-x", 206, std::pair(10, 1000), "990", "bytes 10-999/1000"},
      {"bytes=1200-", 416, std::nullopt, "0", "bytes */1000"},
      {"bytes=1000-1000", 416, std::nullopt, "0", "bytes */1000"},
      {"bytes=500-100", 200, std::pair(0, 1000), "1000", std::nullopt},
      {"bytes=1-0", 200, std::pair(0, 1000), "1000", std::nullopt},
      {"bytes=-100", 200, std::pair(0, 1000), "1000", std::nullopt},
      {"bytes=0-1,5-9", 200, std::pair(0, 1000), "1000", std::nullopt},
      {"bytes=0-1, 5-9", 200, std::pair(0, 1000), "1000", std::nullopt},
      {"Bytes=0-1", 200, std::pair(0, 1000), "1000", std::nullopt},
      {"bytes=99999999999999999999-", 200, std::pair(0, 1000), "1000", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range ? c.range : "(no range)");
    URLRequest request(*URL::fromString(smallAnswer));
    if (c.range) request.setValue(std::string(c.range), "range");
    auto task = load(request);
    ASSERT_TRUE(task->response);
    EXPECT_EQ(task->response->statusCode, c.status);
    EXPECT_EQ(task->header("Content-Type"), "text/plain");
    EXPECT_EQ(task->header("Accept-Ranges"), "bytes");
    EXPECT_EQ(task->header("Content-Length"), c.length);
    EXPECT_EQ(task->header("Content-Range"), c.contentRange);
    EXPECT_EQ(task->calls.back(), "finish");
    if (c.bytes) {
      // `onDisk` is the large file, but the small one equals its first 1000 bytes, because
      // writeFile starts both with the same pattern.
      EXPECT_EQ(text(task->body), onDisk.substr(static_cast<std::size_t>(c.bytes->first),
                                                 static_cast<std::size_t>(c.bytes->second - c.bytes->first)));
    } else {
      EXPECT_EQ(task->calls, (std::vector<std::string>{"response", "finish"}));
    }
  }
}

// Two rows leave the given root, one by ".." and one through a link; the other two name a folder
// and an empty path. A filePath takes precedence over a body, so "body":"x" does not rescue the
// folder row, and an empty path is a bad path, not a missing one.
TEST_F(ProtocolSchemeLoadTest, FilesThatDoNotResolveOrCannotBeReadAreNotServed) {
  startBackend();
  const std::string root = (std::filesystem::canonical(files.path()) / "root").string();
  std::filesystem::create_directory(root);
  const std::string outside = writeFile("outside.txt", 10);
  std::filesystem::create_symlink(outside, root + "/link.txt");
  for (const std::string& answer : std::vector<std::string>{
           R"({"filePath":")" + root + R"(/../outside.txt","filePathRoot":")" + root + R"("})",
           R"({"filePath":")" + root + R"(/link.txt","filePathRoot":")" + root + R"("})",
           R"({"filePath":")" + root + R"(","body":"x"})",
           R"({"filePath":""})",
       }) {
    SCOPED_TRACE(answer);
    auto task = load(answering(answer));
    ASSERT_TRUE(task->response);
    EXPECT_EQ(task->response->statusCode, 500);
    EXPECT_EQ(task->response->allHeaderFields, (HTTPHeaderFields{{"Content-Type", "application/octet-stream"}}));
    EXPECT_EQ(task->calls, (std::vector<std::string>{"response", "finish"}));
  }

  // A read that fails once the response is out fails the request.
  auto broken = load(answering(R"({"filePath":"/proc/self/mem"})"));
  // On Linux this file can be opened, but a read at offset 0 hits an unmapped address and fails.
  // By then the response has been sent and its status cannot change, so the error is told by
  // failing the task.
  EXPECT_EQ(broken->calls, (std::vector<std::string>{"response", "fail"}));
  ASSERT_TRUE(broken->failure);
  EXPECT_EQ(broken->failure->code(), -2);
  EXPECT_EQ(broken->failure->localizedDescription(), "ERR_FAILED");
}

TEST_F(ProtocolSchemeLoadTest, AStoppedRequestTellsTheBackendOnceAndHearsNothingMore) {
  startBackend();
  auto held = begin(URLRequest(*URL::fromString("myapp://app/hold")));
  // The stop has to come after the backend got the request, or there would be no requestId to
  // compare the abort with.
  runMainUntil([&] { return requestsReceived().size() == 1; });
  const auto requestId = requestsReceived()[0].at("requestId");
  view->stopLoading();
  // stopLoading has already stopped this task through the recorder; the repeated stop must not
  // send a second abort.
  handler->stopURLSchemeTask(*view, held);
  EXPECT_EQ(handler->requestsInProgress(), 0u);
  runMainUntil([&] { return !received().at("aborts").as_array().empty(); });

  onMain([]() -> platform::Async<void> {
    co_await TovelIPC::nodeStdio()->sendEventData("test:release", std::nullopt);
  });
  // The held answer is let go and taken in by the connection before the check, so the empty list
  // shows that a late answer was dropped and not that none arrived.
  testing::waitForState(TovelIPC::nodeStdio(), [](const auto& state) { return state.pendingRequests == 0; });
  platform::testing::drainMainActor(2);
  EXPECT_TRUE(held->calls.empty());

  // Stopping a request that has ended sends nothing.
  auto finished = load("myapp://app/echo");
  handler->stopURLSchemeTask(*view, finished);
  const auto aborts = received().at("aborts").as_array();
  ASSERT_EQ(aborts.size(), 1u);
  EXPECT_EQ(aborts[0], (boost::json::object{{"requestId", requestId}}));
}

}  // namespace tovel
