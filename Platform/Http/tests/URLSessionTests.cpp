/*
 * Runs URLSession against an HTTP server on the loopback interface and checks bodies, statuses,
 * redirects, time-outs, size limits, cancellation and headers. Each test hands a LoopbackServer a
 * handler that answers, stalls or stops partway, then drives a session in a coroutine through
 * testing::runTask, so the test body receives a plain value. Exceptions are caught inside the
 * coroutine and become fields of a result struct, which the assertions then inspect. The fixture
 * points TMPDIR at its own folder before a test makes a session, so tests can look for downloads
 * there and count the files a failed transfer leaves.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "Platform/Concurrency/Task.hpp"
#include "Platform/Http/URLSession.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "TovelTesting/LoopbackServer.hpp"

namespace platform {
namespace TOVEL_UNITY_ID {

namespace fs = std::filesystem;
using testing::LoopbackServer;

// Binary mode keeps the bytes unchanged for an exact comparison. A file that cannot be opened
// gives an empty string, just like an empty file.
std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The folder is declared before the environment, so it is built first and destroyed last: TMPDIR
// is set from a folder that exists, and the environment object goes away while the folder is still
// there.
class URLSessionTest : public ::testing::Test {
 protected:
  URLSessionTest() {
    environment_.set("TMPDIR", temporary_.path().string());
    environment_.set("no_proxy", "127.0.0.1");  // the loopback server is reached directly
  }

  /// The download's outcome, or the error it threw.
  struct Outcome {
    std::optional<URLDownload> download;
    std::optional<Error> error;
    bool cancelled = false;
  };

  // The parameters are taken by value because a coroutine copies them into its frame; references
  // could dangle once the caller's lambda has gone. The URL text must parse, since the result is
  // dereferenced unchecked.
  static Async<Outcome> attempt(std::shared_ptr<URLSession> session, std::string url) {
    Outcome outcome;
    try {
      outcome.download = co_await session->download(*URL::fromString(url));
    } catch (const CancellationError&) {
      // Cancellation is caught ahead of the catch-all and kept apart from errors, so a test can
      // tell a cancelled task from a transfer that failed with a "cancelled" URL error.
      outcome.cancelled = true;
    } catch (...) {
      outcome.error = Error::fromCurrentException();
    }
    co_return outcome;
  }

  static Outcome fetch(const std::shared_ptr<URLSession>& session, const std::string& url) {
    return testing::runTask([session, url] { return attempt(session, url); });
  }

  /// Files left in the temporary folder.
  std::size_t leftovers() const {
    // Counts the entries directly inside the folder, without descending into subfolders; a
    // default-constructed iterator marks the end.
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(temporary_.path()), fs::directory_iterator()));
  }

  testing::TemporaryDirectory temporary_;
  testing::ScopedEnvironment environment_;
};

TEST_F(URLSessionTest, DeliversTheBodyWithTheStatusAfterRedirects) {
  // 307,200 bytes, compared in full below, so a lost, repeated or reordered piece of the body
  // would show.
  const std::string body(300 * 1024, 'x');
  LoopbackServer server([&](LoopbackServer& self, int connection, const std::string& request) {
    // The space after the path is part of the match: it ends the request target, so "/moved2"
    // would not be taken for "/moved".
    if (request.starts_with("GET /moved ")) {
      LoopbackServer::send(connection, LoopbackServer::response(302, "", "Location: " + self.url("/file") + "\r\n"));
    } else if (request.starts_with("GET /file ")) {
      LoopbackServer::send(connection, LoopbackServer::response(200, body));
    } else {
      LoopbackServer::send(connection, LoopbackServer::response(404, "not here"));
    }
  });
  auto session = URLSession::make(URLSessionConfiguration::ephemeral());

  auto ok = fetch(session, server.url("/moved"));
  ASSERT_TRUE(ok.download) << (ok.error ? ok.error->localizedDescription() : "cancelled");
  EXPECT_EQ(ok.download->response.statusCode, 200);
  // The response names the URL that finally answered, not the one asked for.
  EXPECT_EQ(ok.download->response.url.absoluteString(), server.url("/file"));
  EXPECT_EQ(ok.download->location.parent_path(), temporary_.path());
  EXPECT_EQ(contents(ok.download->location), body);
  struct stat info {};
  ASSERT_EQ(::stat(ok.download->location.c_str(), &info), 0);
  // The mask drops the file type bits and keeps the permissions; 0600 lets the owner read and
  // write and gives group and others nothing.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // An error status is an answer, not a failure: the body comes with it.
  auto missing = fetch(session, server.url("/other"));
  ASSERT_TRUE(missing.download);
  EXPECT_EQ(missing.download->response.statusCode, 404);
  EXPECT_EQ(contents(missing.download->location), "not here");
}

TEST_F(URLSessionTest, RefusesOtherSchemesAndRedirectsToThem) {
  const auto local = temporary_.path() / "secret";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before a transfer could try to read it.
  std::ofstream(local) << "secret";
  LoopbackServer server([&](LoopbackServer&, int connection, const std::string&) {
    LoopbackServer::send(connection, LoopbackServer::response(302, "", "Location: file://" + local.string() + "\r\n"));
  });
  auto session = URLSession::make(URLSessionConfiguration::ephemeral());
  for (const std::string& url : {"file://" + local.string(), std::string("ftp://127.0.0.1/x")}) {
    auto outcome = fetch(session, url);
    ASSERT_TRUE(outcome.error) << url;
    EXPECT_TRUE(isURLError(*outcome.error, URLErrorCode::unsupportedURL)) << outcome.error->code();
  }
  // The first hop is plain HTTP and gets an answer, so here the refusal has to come from checking
  // the redirect's target rather than the URL passed in.
  auto redirected = fetch(session, server.url("/x"));
  ASSERT_TRUE(redirected.error);
  EXPECT_TRUE(isURLError(*redirected.error, URLErrorCode::unsupportedURL)) << redirected.error->code();
  EXPECT_EQ(leftovers(), 1u);  // only the local file itself
}

TEST_F(URLSessionTest, TimeOutsAndLostConnectionsFailAndLeaveNoFile) {
  LoopbackServer server([](LoopbackServer& self, int connection, const std::string& request) {
    if (request.starts_with("GET /silent ")) {
      self.pause(std::chrono::seconds(10));
    } else if (request.starts_with("GET /trickle ")) {
      LoopbackServer::send(connection, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n");
      // Sends at most 100 of the 1000 promised bytes, one every 50 ms, which takes about 5
      // seconds. A failed send or a stopping server ends the loop early.
      for (int i = 0; i < 100 && !self.isStopping(); ++i) {
        if (!LoopbackServer::send(connection, "x")) break;
        self.pause(std::chrono::milliseconds(50));
      }
    } else {
      // Only 11 of the 1000 announced bytes are sent before the handler returns, so the body can
      // be recognised as incomplete.
      LoopbackServer::send(connection, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nonly a part");
    }
  });
  struct Case {
    const char* path;
    double request;
    double resource;
    URLErrorCode code;
  };
  // Each row leaves one cause of failure within reach. "/silent" meets the 1 second request limit
  // long before the 30 second resource limit. "/trickle" delivers a byte every 50 ms, so the
  // request limit stays far off and the 0.5 second total runs out after about ten bytes. "/cut"
  // has 30 seconds for both, so the loss itself must be reported.
  for (const Case& c : {Case{"/silent", 1, 30, URLErrorCode::timedOut}, Case{"/trickle", 30, 0.5, URLErrorCode::timedOut},
                        Case{"/cut", 30, 30, URLErrorCode::networkConnectionLost}}) {
    auto session = URLSession::make(URLSessionConfiguration::ephemeral()
                                        .withTimeoutIntervalForRequest(c.request)
                                        .withTimeoutIntervalForResource(c.resource));
    auto outcome = fetch(session, server.url(c.path));
    ASSERT_TRUE(outcome.error) << c.path;
    EXPECT_TRUE(isURLError(*outcome.error, c.code)) << c.path << ": " << outcome.error->code() << " "
                                                    << outcome.error->localizedDescription();
    EXPECT_EQ(outcome.error->userInfo().get<std::string>(NSURLErrorFailingURLStringErrorKey) != nullptr, true);
  }
  // Two of the cases had received part of a body before failing, so zero also shows that partial
  // downloads are removed.
  EXPECT_EQ(leftovers(), 0u);

  // Nobody listens on a port that was just released.
  std::string closedURL;
  {
    // The inner scope destroys this server before the fetch; its URL is copied out first because
    // the port is known only while the server exists.
    LoopbackServer gone([](LoopbackServer&, int, const std::string&) {});
    closedURL = gone.url("/");
  }
  auto refused = fetch(URLSession::make(URLSessionConfiguration::ephemeral()), closedURL);
  ASSERT_TRUE(refused.error);
  EXPECT_TRUE(isURLError(*refused.error, URLErrorCode::cannotConnectToHost)) << refused.error->code();
}

TEST_F(URLSessionTest, DataRequestsReadTheBodyIntoMemoryWithTheirOwnTimeOut) {
  LoopbackServer server([](LoopbackServer& self, int connection, const std::string& request) {
    if (request.starts_with("GET /silent ")) {
      self.pause(std::chrono::seconds(10));
    } else if (request.starts_with("GET /gone ")) {
      LoopbackServer::send(connection, LoopbackServer::response(500, "{\"error\":1}"));
    } else {
      LoopbackServer::send(connection, LoopbackServer::response(200, "{\"version\":\"1.2\"}"));
    }
  });
  struct Answer {
    std::optional<URLData> data;
    std::optional<Error> error;
  };
  auto ask = [](std::shared_ptr<URLSession> session, URLDataRequest request) {
    // This lambda is itself a coroutine, so its captures live in the closure and not in the
    // coroutine frame; the closure has to stay alive until the task ends.
    return testing::runTask([session, request]() -> Async<Answer> {
      Answer answer;
      try {
        answer.data = co_await session->data(request);
      } catch (...) {
        answer.error = Error::fromCurrentException();
      }
      co_return answer;
    });
  };
  // The session would wait a minute; the request's own second ends it.
  auto session = URLSession::make(URLSessionConfiguration::ephemeral());
  auto ok = ask(session, URLDataRequest{*URL::fromString(server.url("/latest")), 10});
  ASSERT_TRUE(ok.data) << ok.error->localizedDescription();
  EXPECT_EQ(std::string(ok.data->data.begin(), ok.data->data.end()), "{\"version\":\"1.2\"}");
  EXPECT_EQ(ok.data->response.statusCode, 200);
  auto failing = ask(session, URLDataRequest{*URL::fromString(server.url("/gone")), 10});
  // As with downloads, a 500 status arrives as data with its response, not as an error.
  ASSERT_TRUE(failing.data);
  EXPECT_EQ(failing.data->response.statusCode, 500);
  auto silent = ask(session, URLDataRequest{*URL::fromString(server.url("/silent")), 1});
  ASSERT_TRUE(silent.error);
  EXPECT_TRUE(isURLError(*silent.error, URLErrorCode::timedOut)) << silent.error->code();
  EXPECT_EQ(leftovers(), 0u);
}

TEST_F(URLSessionTest, ADataRequestWithAByteLimitRefusesALongerBody) {
  LoopbackServer server([](LoopbackServer&, int connection, const std::string& request) {
    // The sizes sit around the limit of 1000 set below: exactly at it, one byte over, and far
    // beyond it. The limit is inclusive, so 1000 bytes pass and 1001 are refused.
    const std::size_t size = request.starts_with("GET /fits ") ? 1000 : request.starts_with("GET /over ") ? 1001 : 4'000'000;
    LoopbackServer::send(connection, LoopbackServer::response(200, std::string(size, 'x')));
  });
  auto session = URLSession::make(URLSessionConfiguration::ephemeral());
  for (const char* path : {"/fits", "/over", "/large"}) {
    SCOPED_TRACE(path);
    URLDataRequest request{*URL::fromString(server.url(path)), 10};
    request.maximumBytes = 1000;
    struct Outcome {
      std::size_t size = 0;
      std::optional<Error> error;
    };
    const auto outcome = testing::runTask([session, request]() -> Async<Outcome> {
      Outcome result;
      try {
        URLData data = co_await session->data(request);
        result.size = data.data.size();
      } catch (...) {
        result.error = Error::fromCurrentException();
      }
      co_return result;
    });
    // Wrapping the pointer in a string_view compares the characters; comparing two const char
    // pointers would compare addresses.
    if (std::string_view(path) == "/fits") {
      ASSERT_FALSE(outcome.error) << outcome.error->localizedDescription();
      EXPECT_EQ(outcome.size, 1000u);
    } else {
      ASSERT_TRUE(outcome.error);
      EXPECT_TRUE(isURLError(*outcome.error, URLErrorCode::dataLengthExceedsMaximum)) << outcome.error->code();
    }
  }
}

TEST_F(URLSessionTest, InvalidatingOrCancellingAbortsTheTransfer) {
  // No request gets an answer for 20 seconds, so the transfers can end early only by being
  // aborted.
  LoopbackServer server([](LoopbackServer& self, int, const std::string&) { self.pause(std::chrono::seconds(20)); });

  auto session = URLSession::make(URLSessionConfiguration::ephemeral());
  auto other = URLSession::make(URLSessionConfiguration::ephemeral());
  Task<Outcome> first([session, url = server.url("/a")] { return attempt(session, url); });
  Task<Outcome> second([other, url = server.url("/b")] { return attempt(other, url); });
  auto outcomes = testing::runTask([&server, session, first, second]() -> Async<std::pair<Outcome, Outcome>> {
    while (server.requestCount() < 2) co_await yield();
    // The two ways of aborting use separate sessions so their effects cannot mix: invalidating
    // gives the first task a URL error, while cancelling the second task raises CancellationError
    // and leaves its session valid.
    session->invalidateAndCancel();
    second.cancel();
    Outcome a = co_await first.value();
    Outcome b = co_await second.value();
    co_return std::make_pair(std::move(a), std::move(b));
  });
  ASSERT_TRUE(outcomes.first.error);
  EXPECT_TRUE(isURLError(*outcomes.first.error, URLErrorCode::cancelled)) << outcomes.first.error->code();
  EXPECT_TRUE(outcomes.second.cancelled);
  EXPECT_FALSE(other->isInvalidated());

  // An invalidated session also refuses new work, with the same error code as the transfer it
  // aborted.
  auto later = fetch(session, server.url("/c"));
  ASSERT_TRUE(later.error);
  EXPECT_TRUE(isURLError(*later.error, URLErrorCode::cancelled));
  EXPECT_EQ(leftovers(), 0u);
}

TEST_F(URLSessionTest, RequestsCarryTheirOwnHeadersOnlyAndMayLeaveRedirectsToTheCaller) {
  LoopbackServer server([](LoopbackServer& self, int connection, const std::string& request) {
    const std::string path = LoopbackServer::requestPath(request);
    if (path == "/moved") {
      LoopbackServer::send(connection, LoopbackServer::redirect(self.url("/final"), 301, "Set-Cookie: jar=1; Path=/\r\n"));
    } else {
      // The same header comes twice, in different case and with spaces around the second value, to
      // exercise lookup, order and trimming together.
      LoopbackServer::send(connection, LoopbackServer::response(200, "final", "X-Twice: first\r\nx-twice:  second \r\n"));
    }
  });
  struct Answer {
    std::optional<URLData> data;
    std::optional<Error> error;
  };
  auto ask = [](std::shared_ptr<URLSession> session, URLDataRequest request) {
    return testing::runTask([session, request]() -> Async<Answer> {
      Answer answer;
      try {
        answer.data = co_await session->data(request);
      } catch (...) {
        answer.error = Error::fromCurrentException();
      }
      co_return answer;
    });
  };
  auto session = URLSession::make(URLSessionConfiguration::ephemeral());

  // Without following, the redirect itself is the answer, with its headers.
  URLDataRequest held{*URL::fromString(server.url("/moved")), 10, {{"Cookie", "a=1; b=2"}}, false};
  auto redirect = ask(session, held);
  ASSERT_TRUE(redirect.data) << redirect.error->localizedDescription();
  EXPECT_EQ(redirect.data->response.statusCode, 301);
  EXPECT_EQ(redirect.data->response.valueForHTTPHeaderField("location"), server.url("/final"));
  EXPECT_EQ(redirect.data->response.url.absoluteString(), server.url("/moved"));

  // Following, the final answer's headers come in order; the cookie the
  // redirect set is not sent on, only the request's own header.
  URLDataRequest followed{*URL::fromString(server.url("/moved")), 10, {{"Cookie", "a=1"}}};
  auto landed = ask(session, followed);
  ASSERT_TRUE(landed.data);
  EXPECT_EQ(landed.data->response.statusCode, 200);
  // Lookup by name ignores case and gives the first match; the second value is still in the header
  // list, trimmed to "second".
  EXPECT_EQ(landed.data->response.valueForHTTPHeaderField("X-TWICE"), "first");
  EXPECT_NE(std::find(landed.data->response.headers.begin(), landed.data->response.headers.end(),
                      HTTPHeaderField{"x-twice", "second"}),
            landed.data->response.headers.end());
  // The Location header belonged to the redirect and must not leak into the final response's
  // headers.
  EXPECT_EQ(landed.data->response.valueForHTTPHeaderField("Location"), std::nullopt);
  const auto heads = server.requests();
  // One request came from the held redirect and two from the followed one: "/moved", then
  // "/final". The last must carry "a=1" without the "jar=1" set on the way.
  ASSERT_EQ(heads.size(), 3u);
  EXPECT_EQ(LoopbackServer::requestHeader(heads[0], "cookie"), "a=1; b=2");
  EXPECT_EQ(LoopbackServer::requestHeader(heads[1], "Cookie"), "a=1");
  EXPECT_EQ(LoopbackServer::requestHeader(heads[2], "Cookie"), "a=1");

  // Header lines that would break the request are refused before sending.
  for (const HTTPHeaderField& field : {HTTPHeaderField{"Cookie", "a=1\r\nX-Injected: 1"}, HTTPHeaderField{"Cookie", "a\n"},
                                       HTTPHeaderField{"Cookie", std::string("a\0b", 3)}, HTTPHeaderField{"", "x"},
                                       HTTPHeaderField{"Bad Name", "x"}, HTTPHeaderField{"Bad:Name", "x"}}) {
    URLDataRequest bad{*URL::fromString(server.url("/final")), 10, {field}};
    auto refused = ask(session, bad);
    ASSERT_TRUE(refused.error) << field.name;
    EXPECT_TRUE(isURLError(*refused.error, URLErrorCode::badURL)) << refused.error->code();
  }
  // The count is still three, so none of the refused requests reached the server.
  EXPECT_EQ(server.requests().size(), 3u);
}

}  // namespace
}  // namespace platform
