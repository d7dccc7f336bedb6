// Turning the resources of a saved page into bytes: cookies chosen for each
// request, downloads from a loopback server with their redirects, local
// files for the app's own pages only, and the answers of a real node backend
// for the app's own schemes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "Backend/BackendTestSupport.hpp"
#include "Platform/CoreFoundation/CoreFoundation.hpp"
#include "Platform/Http/URLSession.hpp"
#include "Platform/WebKit/HTTPCookieStore.hpp"
#include "TovelRuntimeCore/Backend/TovelIPC.hpp"
#include "TovelRuntimeCore/Backend/TovelIPCError.hpp"
#include "TovelRuntimeCore/Methods/WebContents/WebContentsSavePage.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "TovelTesting/LoopbackServer.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

using platform::testing::LoopbackServer;
using Context = std::shared_ptr<const SavePageResourceLoadContext>;

// The parse result is dereferenced unchecked, so the text given here must parse as a URL. Relative
// and opaque addresses do, which lets the tests pass both to the loader.
platform::URL url(const std::string& text) { return *platform::URL::fromString(text); }

/// The bytes of a load, or what it failed with.
struct Outcome {
  std::optional<std::string> bytes;
  std::optional<platform::Error> error;
  // Kept apart from `error` because a platform error no longer tells which kind of TovelIPCError
  // it came from.
  bool notConnected = false;

  // A load that succeeded gives "(loaded)", so comparing it with an expected failure text reports
  // a mismatch instead of reading an empty optional.
  std::string failure() const { return error ? error->localizedDescription() : "(loaded)"; }
};

// Runs the loader on the main actor and turns both ways it can end into a plain value. No
// exception leaves the coroutine, so a test can compare bytes and failures side by side.
Outcome load(SavePageResource resource, Context context) {
  return platform::testing::runOnMainActor([resource, context]() -> platform::Async<Outcome> {
    Outcome outcome;
    try {
      auto loading = loadSavePageResource(resource, context);
      platform::Data data = co_await std::move(loading);
      // The view carries its length, so zero bytes, such as those in the PNG case below, survive
      // the copy.
      outcome.bytes = std::string(data.asStringView());
    } catch (const TovelIPCError& error) {
      // This handler has to come before the catch-all, which would take the same exception without
      // being able to read its kind.
      outcome.notConnected = error.kind() == TovelIPCError::Kind::notConnected;
      outcome.error = platform::Error::fromCurrentException();
    } catch (...) {
      outcome.error = platform::Error::fromCurrentException();
    }
    co_return outcome;
  });
}

// Loads an address with no supplied content, so the loader has to fetch the bytes itself.
Outcome load(const std::string& address, Context context) {
  return load(SavePageResource{url(address), "x", {}}, context);
}

// The default page is one of the app's own, so local files may be read unless a test changes
// `pageURL`. The context is returned non-const so that tests can adjust it; the loader sees it as
// const. Byte limits and the save's time limit keep their defaults.
std::shared_ptr<SavePageResourceLoadContext> makeContext(std::vector<SavePageCookie> cookies = {}) {
  auto context = std::make_shared<SavePageResourceLoadContext>();
  context->windowId = "w";
  context->cookies = std::move(cookies);
  context->pageURL = url("tovel://app/index.html");
  context->requestTimeout = 5;
  return context;
}

// The failing resource's URL follows this text, and some failures add a reason in parentheses
// after it.
const std::string failed = "Execution failed: Failed to save resource: ";

/// "/hop/<n>" redirects to "/hop/<n-1>" (setting a cookie of its own), and
/// "/hop/0" answers "landed"; "/bytes/<n>" answers n bytes; other paths
/// answer by their name.
LoopbackServer::Handler site() {
  return [](LoopbackServer& self, int connection, const std::string& request) {
    const std::string path = LoopbackServer::requestPath(request);
    if (path.starts_with("/hop/")) {
      // The number starts after the five characters of "/hop/". "/hop/20" therefore redirects to
      // "/hop/19", and the chain needs 21 requests to reach "/hop/0".
      const int left = std::stoi(path.substr(5));
      if (left == 0) {
        LoopbackServer::send(connection, LoopbackServer::response(200, "landed"));
      } else {
        // The cookie is planted at each redirect so that a client keeping its own cookies would
        // give itself away in the next request's Cookie header.
        LoopbackServer::send(connection, LoopbackServer::redirect("/hop/" + std::to_string(left - 1), 302,
                                                                  "Set-Cookie: planted=1; Path=/\r\n"));
      }
    } else if (path == "/not-modified") {
      // A 304 lies in the redirect range but carries neither a target nor a body to save.
      LoopbackServer::send(connection, LoopbackServer::response(304, ""));
    } else if (path == "/no-location") {
      // The body is there to show that a redirect without a Location is a failure, not a page to
      // be saved.
      LoopbackServer::send(connection, LoopbackServer::response(302, "moved somewhere"));
    } else if (path == "/missing") {
      LoopbackServer::send(connection, LoopbackServer::response(404, "not here"));
    } else if (path == "/to-file") {
      // This target and the next one leave http: a page's download must not be steered into a
      // local file or into the backend.
      LoopbackServer::send(connection, LoopbackServer::redirect("file:///etc/hostname"));
    } else if (path == "/to-app") {
      LoopbackServer::send(connection, LoopbackServer::redirect("myapp://app/secret"));
    } else if (path == "/stall") {
      self.stall();
    } else if (path.starts_with("/bytes/")) {
      // The count follows the seven characters of "/bytes/", so "/bytes/1001" answers 1001 times
      // 'x', one byte past a limit of 1000.
      LoopbackServer::send(connection, LoopbackServer::response(200, std::string(std::stoul(path.substr(7)), 'x')));
    } else {
      LoopbackServer::send(connection, LoopbackServer::response(200, "body of " + path));
    }
  };
}

/// Writes the complete page `answer` (the page script's JSON text) to
/// `file`; "" when it succeeds, else the failure's description.
std::string writePage(const boost::json::value& answer, const std::filesystem::path& file, Context context) {
  // Runs a whole save, where `load` fetches a single resource. The answer is turned into text as
  // the lambda is built, because writeCompletePage takes it as a string.
  return platform::testing::runOnMainActor([text = boost::json::serialize(answer), file,
                                            context]() -> platform::Async<std::string> {
    std::string failure;
    try {
      auto writing = writeCompletePage(platform::CFString::create(text), file.string(), context);
      co_await std::move(writing);
    } catch (...) {
      failure = platform::Error::fromCurrentException().localizedDescription();
    }
    co_return failure;
  });
}

}  // namespace TOVEL_UNITY_ID

using namespace TOVEL_UNITY_ID;

TEST(SavePageCookieTest, MatchesBySchemeDomainAndPath) {
  // The fields are name, value, domain, path, the secure flag and the expiry, in that order.
  const SavePageCookie plain{"a", "1", "example.com", "/", false, std::nullopt};
  // A leading dot extends the cookie to subdomains, letter case in the domain does not count, and
  // an empty path stands for "/".
  const SavePageCookie dotted{"b", "2", ".Example.com", "", false, std::nullopt};
  const SavePageCookie secure{"c", "3", "example.com", "/", true, std::nullopt};
  const SavePageCookie docs{"d", "4", "example.com", "/docs", false, std::nullopt};
  const SavePageCookie docsSlash{"e", "5", "example.com", "/docs/", false, std::nullopt};
  struct Case {
    const SavePageCookie* cookie;
    std::string address;
    bool matches;
  };
  const std::vector<Case> cases = {
      {&plain, "http://example.com/x", true},
      {&plain, "http://EXAMPLE.com/", true},
      {&plain, "http://www.example.com/x", false},
      {&plain, "http://badexample.com/", false},
      {&dotted, "https://example.com/any/path", true},
      {&dotted, "https://a.b.example.com/", true},
      {&dotted, "https://badexample.com/", false},
      {&secure, "http://example.com/", false},
      {&secure, "HTTPS://example.com/", true},
      {&docs, "http://example.com/docs", true},
      {&docs, "http://example.com/docs/a", true},
      {&docs, "http://example.com/docsx", false},
      {&docs, "http://example.com/", false},
      {&docsSlash, "http://example.com/docs/a", true},
      {&plain, "file:///tmp/x", false},
      {&plain, "myapp:opaque", false},
  };
  for (const auto& row : cases) {
    EXPECT_EQ(row.cookie->matches(url(row.address)), row.matches) << row.cookie->name << " " << row.address;
  }

  // The platform cookie of a copy; a name the platform refuses gives none.
  const auto made = dotted.makeHTTPCookie();
  // The check has to stop the test here, since the result is dereferenced next. The empty path is
  // filled in as "/", while the domain keeps its dot and its letter case.
  ASSERT_TRUE(made);
  EXPECT_EQ(made->path, "/");
  EXPECT_EQ(made->domain, ".Example.com");
  const SavePageCookie expiring{"s", "v", "example.com", "/p", true, platform::Date::fromTimeIntervalSince1970(2e9)};
  const auto secureMade = expiring.makeHTTPCookie();
  ASSERT_TRUE(secureMade);
  EXPECT_TRUE(secureMade->isSecure);
  EXPECT_EQ(secureMade->expiresDate, platform::Date::fromTimeIntervalSince1970(2e9));
  // The outer parentheses keep the commas inside the braces from splitting the macro's argument.
  EXPECT_FALSE((SavePageCookie{"bad=name", "v", "example.com", "/", false, std::nullopt}.makeHTTPCookie()));
}

// Gives each test its own loopback server, so request counts start from zero. Setting `no_proxy`
// keeps the loads from going to a proxy named in the environment, where the server would never see
// them.
class SavePageHTTPLoadTest : public ::testing::Test {
 protected:
  SavePageHTTPLoadTest() { environment.set("no_proxy", "127.0.0.1"); }

  platform::testing::ScopedEnvironment environment;
  LoopbackServer server{site()};
};

TEST_F(SavePageHTTPLoadTest, FollowsTwentyRedirectsWithThePagesCookiesOnly) {
  // The first two cookies fit each hop, the second through its path "/hop". The third belongs to
  // another host, and the fourth is held back because the server speaks plain http.
  auto context = makeContext({{"session", "s1", "127.0.0.1", "/", false, std::nullopt},
                              {"hops", "h", "127.0.0.1", "/hop", false, std::nullopt},
                              {"other", "o", "example.com", "/", false, std::nullopt},
                              {"secure", "x", "127.0.0.1", "/", true, std::nullopt}});
  const Outcome twenty = load(server.url("/hop/20"), context);
  ASSERT_TRUE(twenty.bytes) << twenty.failure();
  EXPECT_EQ(*twenty.bytes, "landed");
  const auto heads = server.requests();
  // Twenty redirects and the final answer make 21 requests.
  ASSERT_EQ(heads.size(), 21u);
  for (const auto& head : heads) {
    // The cookies the redirects set are never sent back.
    EXPECT_EQ(LoopbackServer::requestHeader(head, "Cookie"), "session=s1; hops=h") << head;
  }

  const Outcome tooMany = load(server.url("/hop/21"), context);
  // Starting at 21, the answer of "/hop/1" is the 21st redirect and is refused, so "/hop/0" is
  // never asked for. The failure names the address reached, not the one the load began with. The
  // server's list keeps growing, hence 21 requests more.
  EXPECT_EQ(tooMany.failure(), failed + server.url("/hop/1") + " (net::ERR_TOO_MANY_REDIRECTS)");
  EXPECT_EQ(server.requests().size(), 21u + 21u);

  // Without a matching cookie no header is sent at all.
  const Outcome bare = load(server.url("/plain"), makeContext({{"other", "o", "example.com", "/", false, {}}}));
  EXPECT_EQ(bare.bytes, "body of /plain");
  EXPECT_EQ(LoopbackServer::requestHeader(server.requests().back(), "Cookie"), std::nullopt);
}

TEST_F(SavePageHTTPLoadTest, AnswersOtherThanSuccessAndRedirectsOffTheWebFail) {
  auto context = makeContext();
  // The failure names the address that was asked for, not the redirect's target: "/to-file"
  // appears in it, the file behind it does not.
  for (const std::string path : {"/not-modified", "/no-location", "/missing", "/to-file", "/to-app"}) {
    EXPECT_EQ(load(server.url(path), context).failure(), failed + server.url(path)) << path;
  }
  // Only the web pages themselves were asked: no file read, no backend.
  EXPECT_EQ(server.requests().size(), 5u);

  // A server that never answers fails the load at the request's limit.
  context->requestTimeout = 1;
  const Outcome stalled = load(server.url("/stall"), context);
  ASSERT_TRUE(stalled.error);
  // A timeout reaches the caller as the URL layer's own error, so it is recognised by its code and
  // not by the save's failure text.
  EXPECT_TRUE(platform::isURLError(*stalled.error, platform::URLErrorCode::timedOut)) << stalled.failure();
}

TEST_F(SavePageHTTPLoadTest, SuppliedTextIsWrittenAsItIsAndLocalFilesOnlyForTheAppsOwnPages) {
  // Supplied content takes the place of a download. Names under ".invalid" never resolve, so any
  // attempt to fetch this address would fail the load.
  const Outcome supplied = load(
      SavePageResource{url("http://unreachable.invalid/style.css"), "style.css", "p { color: red }"}, makeContext());
  EXPECT_EQ(supplied.bytes, "p { color: red }");
  EXPECT_TRUE(server.requests().empty());

  platform::testing::TemporaryDirectory folder;
  std::ofstream(folder / "local.txt") << "local bytes";
  // The same string is used as the address to load and inside the expected failure, so the two
  // agree in their escaping.
  const std::string file = platform::URL::fileURLWithPath((folder / "local.txt").string()).absoluteString();
  struct Case {
    std::optional<std::string> page;
    bool read;
  };
  // A localhost page counts as the app's own, port included. A page whose URL is unknown is
  // refused just like a foreign one.
  for (const Case& row :
       {Case{"tovel://app/index.html", true}, Case{"http://localhost:5173/", true},
        Case{"https://example.com/page.html", false}, Case{"about:blank", false}, Case{std::nullopt, false}}) {
    auto context = makeContext();
    context->pageURL = row.page ? std::optional(url(*row.page)) : std::nullopt;
    const Outcome outcome = load(file, context);
    if (row.read) {
      EXPECT_EQ(outcome.bytes, "local bytes") << row.page.value_or("none");
    } else {
      EXPECT_EQ(outcome.failure(), failed + file) << row.page.value_or("none");
    }
  }
  // A missing file is the file system's own error.
  const std::string gone = platform::URL::fileURLWithPath((folder / "gone.txt").string()).absoluteString();
  // The default context passes the page check, so the load gets as far as reading. The error then
  // comes from the read and lacks the save's prefix.
  const Outcome missing = load(gone, makeContext());
  ASSERT_TRUE(missing.error);
  EXPECT_FALSE(missing.failure().starts_with(failed)) << missing.failure();
}

// Breaks one limit or file rule at a time through a complete save and checks that nothing stays on
// disk, then repeats the save with sizes exactly at the limits.
TEST_F(SavePageHTTPLoadTest, ASaveOverItsLimitsFailsAndLeavesNoFolder) {
  platform::testing::TemporaryDirectory root;
  const std::filesystem::path file = root / "report.html";
  // The resource folder is named after the page file: "report.html" keeps its resources in
  // "report_files".
  const std::filesystem::path folder = root / "report_files";
  // Opening a pipe for reading normally blocks until someone writes to it. A loader that opened
  // this one before checking what kind of file it is could hang here.
  ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);
  const std::string pipe = platform::URL::fileURLWithPath((root / "pipe").string()).absoluteString();
  // Builds one entry of the page script's resource list. "content" is left out unless text is
  // supplied, because its presence is what replaces the download.
  auto resource = [](const std::string& address, std::optional<std::string> content = std::nullopt) {
    boost::json::object entry{{"url", address}, {"filename", "r"}};
    if (content) entry["content"] = *content;
    return entry;
  };
  struct Case {
    std::string name;
    std::uint64_t resourceLimit;
    std::uint64_t saveLimit;
    double timeLimit;
    boost::json::array resources;
    std::string failing;  // the resource named in the failure
  };
  // In the second row each download is under its own limit of 1000, but 600 + 401 = 1001 passes
  // the save's limit, so the second one is blamed. The device row reads a file that never ends,
  // which no size check made beforehand could catch.
  const std::vector<Case> cases = {
      {"a download past its own limit", 1000, 1u << 20, 60,
       {resource(server.url("/bytes/10")), resource(server.url("/bytes/1001"))}, server.url("/bytes/1001")},
      {"downloads past the save's limit", 1000, 1000, 60,
       {resource(server.url("/bytes/600")), resource(server.url("/bytes/401"))}, server.url("/bytes/401")},
      {"supplied text past its limit", 1000, 1u << 20, 60,
       {resource("https://example.com/a.css", std::string(1001, 'x'))}, "https://example.com/a.css"},
      {"a server that never ends the save", 1u << 20, 1u << 20, 1, {resource(server.url("/stall"))},
       server.url("/stall")},
      {"a named pipe", 1u << 20, 1u << 20, 60, {resource(pipe)}, pipe},
      {"a device", 1u << 20, 1u << 20, 60, {resource("file:///dev/zero")}, "file:///dev/zero"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    auto context = makeContext();
    // The request limit is far above the one second of the stalling row, so there the save's own
    // time limit has to end the wait.
    context->requestTimeout = 30;
    context->resourceByteLimit = row.resourceLimit;
    context->saveByteLimit = row.saveLimit;
    context->saveTimeLimit = row.timeLimit;
    EXPECT_EQ(writePage(boost::json::object{{"html", "<html></html>"}, {"resources", row.resources}}, file, context),
              failed + row.failing);
    // All rows write to the same paths, so anything left behind by one row would also show up in
    // the rows after it.
    EXPECT_FALSE(std::filesystem::exists(folder));
    EXPECT_FALSE(std::filesystem::exists(file));
  }

  // Exactly at the limits the save goes through.
  auto context = makeContext();
  // Limits are inclusive: 600 bytes equal the resource limit, and 600 + 400 = 1000 equal the
  // save's limit.
  context->resourceByteLimit = 600;
  context->saveByteLimit = 1000;
  EXPECT_EQ(writePage(boost::json::object{{"html", "<html></html>"},
                                          {"resources", boost::json::array{
                                                            {{"url", server.url("/bytes/600")}, {"filename", "a"}},
                                                            {{"url", server.url("/bytes/400")}, {"filename", "b"}},
                                                        }}},
                      file, context),
            "");
  // The two resources have different names, so each has its own file and the sum shows that both
  // were written in full.
  EXPECT_EQ(std::filesystem::file_size(folder / "a") + std::filesystem::file_size(folder / "b"), 1000u);
}

// Loads through a node process that answers the app's schemes. The IPC connection is reached
// through static calls and so outlives a single test, which is why each test has to end it.
class SavePageBackendLoadTest : public ::testing::Test {
 protected:
  // The backend goes first and the connection is dropped after it. Without the disconnect a later
  // test could find the connection of an earlier one, and the test that expects no connection
  // depends on there being none.
  void TearDown() override {
    backend.reset();
    platform::testing::runOnMainActor([]() -> platform::Async<void> { co_await TovelIPC::disconnect(); });
  }
  // Started by the tests and not by the constructor, so that one test can do without a backend and
  // another can set the environment first.
  void startBackend() { backend.emplace(TovelIPC::nodeStdio(), "PageBridges/fixtures/protocol.js"); }

  /// A URL the fixture answers with `answer` (JSON text).
  static std::string answering(const std::string& answer, const std::string& scheme = "myapp") {
    std::string encoded;
    // Taking the bytes as unsigned matters twice: std::isalnum is undefined for negative values,
    // and the shift below must give an index from 0 to 15. Everything but letters and digits is
    // escaped, so quotes or '&' in the JSON cannot end the query value.
    for (unsigned char c : answer) {
      static constexpr char digits[] = "0123456789ABCDEF";
      if (std::isalnum(c) != 0) {
        encoded += static_cast<char>(c);
      } else {
        encoded += '%';
        // The high four bits come first. '{' is 0x7B, so 7 and 11 pick '7' and 'B' and give "%7B".
        encoded += digits[c >> 4];
        encoded += digits[c & 15];
      }
    }
    return scheme + "://app/page?answer=" + encoded;
  }

  platform::testing::ScopedEnvironment environment;
  std::optional<testing::NodeBackend> backend;
  platform::testing::TemporaryDirectory files;
};

TEST_F(SavePageBackendLoadTest, TheBackendIsAskedForEachHopWithTheWindowsSession) {
  startBackend();
  auto context = makeContext();
  context->windowId = "editor";
  context->partition = "persist:notes";
  context->sessionPath = "/tmp/session";
  context->cache = false;

  // The fixture echoes the request it got as the body.
  const Outcome echo = load("MyApp://app/echo.css", context);
  ASSERT_TRUE(echo.bytes) << echo.failure();
  const auto request = boost::json::parse(*echo.bytes).as_object();
  // The scheme reaches the backend in the letter case of the address; it is not lowered on the
  // way.
  EXPECT_EQ(request.at("scheme"), "MyApp");
  EXPECT_EQ(request.at("url"), "MyApp://app/echo.css");
  EXPECT_EQ(request.at("method"), "GET");
  // Headers are sent as an empty object when there are none, while the body fields further down
  // are left out altogether.
  EXPECT_EQ(request.at("headers"), boost::json::object());
  EXPECT_EQ(request.at("windowId"), "editor");
  EXPECT_EQ(request.at("partition"), "persist:notes");
  EXPECT_EQ(request.at("sessionPath"), "/tmp/session");
  EXPECT_EQ(request.at("cache"), false);
  EXPECT_FALSE(request.contains("body"));
  EXPECT_FALSE(request.contains("bodyEncoding"));
  EXPECT_EQ(request.at("requestId").as_string().size(), 36u);
  // A scheme nobody registered is still the backend's to answer.
  EXPECT_TRUE(load("zzz-unknown:thing", context).bytes);
  // An address without a scheme belongs to neither the web, the file system nor the backend, so it
  // is refused with a text of its own.
  EXPECT_EQ(load("relative/only.png", context).failure(),
            "Execution failed: Unsupported savePage resource URL: relative/only.png");
}

TEST_F(SavePageBackendLoadTest, AnswersGiveBodiesFilesOrFailures) {
  startBackend();
  auto context = makeContext();
  // The length has to be given, because the text holds zero bytes and would otherwise end at the
  // first one.
  const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  const std::string pngBase64 = platform::Data::fromString(png).base64EncodedString();
  std::ofstream(files / "inside.txt") << "inside";
  platform::testing::TemporaryDirectory elsewhere;
  std::ofstream(elsewhere / "outside.txt") << "outside";
  // The path is resolved first, so a temporary directory reached through a symbolic link does not
  // upset the comparison of a file with its root.
  const std::string root = std::filesystem::canonical(files.path()).string();
  // No bytes: the load fails with "Failed to save resource: " + its URL
  // and the suffix.
  struct Case {
    std::string answer;
    std::optional<std::string> bytes;
    std::string suffix = {};
  };
  // A missing status counts as success and a 204 gives an empty file. "bodyEncoding" is
  // case-sensitive, so "BASE64" leaves the text undecoded. A file outside its root is refused, an
  // error wins over status 200, and the body of a 500 is not saved.
  const std::vector<Case> cases = {
      {R"({"body": "no status"})", "no status"},
      {R"({"statusCode": 204})", ""},
      {R"({"statusCode": 200, "body": ")" + pngBase64 + R"(", "bodyEncoding": "base64"})", png},
      {R"({"body": ")" + pngBase64 + R"(", "bodyEncoding": "BASE64"})", pngBase64},
      // An undecodable body is kept as an empty file, not a failure.
      {R"({"body": "*** not base64 ***", "bodyEncoding": "base64"})", ""},
      {R"({"filePath": ")" + root + R"(/inside.txt", "filePathRoot": ")" + root + R"("})", "inside"},
      {R"({"filePath": ")" + (elsewhere / "outside.txt").string() + R"(", "filePathRoot": ")" + root + R"("})",
       std::nullopt},
      {R"({"statusCode": 500, "body": "broken"})", std::nullopt},
      {R"({"statusCode": 302})", std::nullopt},
      {R"({"statusCode": 200, "error": "net::ERR_FAILED"})", std::nullopt, " (net::ERR_FAILED)"},
  };
  for (const auto& row : cases) {
    const std::string address = answering(row.answer);
    const Outcome outcome = load(address, context);
    if (row.bytes) {
      // Comparing the optionals themselves makes a failed load show up as a mismatch, with its
      // failure text in the message.
      EXPECT_EQ(outcome.bytes, row.bytes) << row.answer << ": " << outcome.failure();
    } else {
      EXPECT_EQ(outcome.failure(), failed + address + row.suffix) << row.answer;
    }
  }
  // Redirects answered by the backend are limited too, so a backend that redirects without end
  // cannot keep a save running.
  const std::string looping = "myapp://app/redirect-always";
  EXPECT_EQ(load(looping, context).failure(), failed + looping + " (net::ERR_TOO_MANY_REDIRECTS)");
}

TEST_F(SavePageBackendLoadTest, BackendRedirectsLeadToTheWebWithTheCookiesOrToFiles) {
  // This fixture's constructor does not set the variable, so it is set here, before the backend
  // starts and before the first web request.
  environment.set("no_proxy", "127.0.0.1");
  startBackend();
  LoopbackServer server(site());
  auto context = makeContext({{"session", "s1", "127.0.0.1", "/", false, std::nullopt}});
  // Untrusted page: the backend's own redirect to a file still counts.
  context->pageURL = url("https://example.com/");
  std::ofstream(files / "chosen.txt") << "chosen by the backend";

  // "/hop/20" uses up the web's whole allowance of twenty redirects, so this load would fail if
  // the backend's own hop were counted with them. The lower-case "location" shows that the
  // header's letter case does not matter.
  const Outcome web =
      load(answering(R"({"statusCode": 302, "headers": {"location": ")" + server.url("/hop/20") + R"("}})"), context);
  EXPECT_EQ(web.bytes, "landed") << web.failure();
  EXPECT_EQ(LoopbackServer::requestHeader(server.requests().front(), "Cookie"), "session=s1");
  const std::string file = platform::URL::fileURLWithPath((files / "chosen.txt").string()).absoluteString();
  // The same kind of file address would be refused if this page asked for it directly.
  EXPECT_EQ(load(answering(R"({"statusCode": 301, "headers": {"Location": ")" + file + R"("}})"), context).bytes,
            "chosen by the backend");
  // A hop to another app scheme asks the backend again.
  const std::string next = answering(R"({"body": "second hop"})", "other");
  // The inner address is escaped a second time inside the outer one: its "%7B" becomes "%257B".
  // Decoding the outer answer once therefore gives back the inner address unchanged.
  EXPECT_EQ(load(answering(R"({"statusCode": 307, "headers": {"Location": ")" + next + R"("}})"), context).bytes,
            "second hop");
}

// No backend is started here. The error has to keep its own type on the way out, since `load` sets
// the flag only for a TovelIPCError.
TEST_F(SavePageBackendLoadTest, WithoutABackendTheRequestsOwnErrorComesThrough) {
  const Outcome outcome = load("myapp://app/logo.png", makeContext());
  EXPECT_TRUE(outcome.notConnected) << outcome.failure();
}

}  // namespace tovel
