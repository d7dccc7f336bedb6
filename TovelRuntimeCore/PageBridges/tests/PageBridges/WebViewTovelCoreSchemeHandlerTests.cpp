#include "TovelRuntimeCore/PageBridges/WebViewTovelCoreSchemeHandler.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "AppModel/AppModelFixtures.hpp"
#include "PelmoraBase/Build/ReverseDNS.hpp"
#include "Platform/Logging/UnifiedLog.hpp"
#include "SchemeHandlerTestSupport.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "TovelTesting/LogCapture.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace fs = std::filesystem;
using platform::OSLogType;
using platform::URL;
using platform::URLRequest;
using tovel::testing::RecordingSchemeTask;
using tovel::testing::SchemeTaskRecord;

/// A main application whose bundle carries the SDK folder, and a type
/// registry of its own that knows only ".js" and ".css" files.
class TovelCoreSchemeTest : public ::testing::Test {
 protected:
  TovelCoreSchemeTest() {
    // Both variables point into the temporary directory, so type lookups read the small registry
    // written below instead of the one installed on the machine.
    environment_.set("XDG_DATA_HOME", (base_ / "data").string());
    environment_.set("XDG_DATA_DIRS", (base_ / "registry").string());
    // Each globs2 line is weight, type and pattern. Having just two entries makes it clear which
    // answers in the MIME test come from the registry and which from the handler's own table.
    tovel::testing::writeFile(base_ / "registry" / "mime" / "globs2",
                              "50:text/javascript:*.js\n50:text/css:*.css\n");
    pelmora::ReverseDNS::unsafeMainApp = pelmora::ReverseDNS::parse("app.tovel.macos.main");
    // The bundle is built here rather than in the member initialisers because the environment and
    // the main application identifier have to be set first.
    bundle_.emplace(base_ / "Applications", "app.tovel.macos.main");
    write("components.js", "export const components = 1;");
    write("components.css", ".c{}");
    write("vendor/react.js", "export default React;");
    write("components.js.map", "{}");
    // This file sits two levels above the core folder, so "../../secret.txt" resolves exactly to
    // it. A refusal is therefore due to the path and not to a missing file.
    tovel::testing::writeFile(sdk() / "secret.txt", "outside the core folder");
  }
  // The identifier is static state that outlives the fixture, so it is cleared here to keep it
  // from reaching the next test.
  ~TovelCoreSchemeTest() override { pelmora::ReverseDNS::unsafeMainApp.reset(); }

  fs::path sdk() const { return bundle_->resources() / "sdk"; }
  fs::path core() const { return sdk() / "@tovel" / "core"; }
  void write(const std::string& relative, const std::string& contents) const {
    tovel::testing::writeFile(core() / relative, contents);
  }

  /// Serves `url` (optionally with an "Origin" header and a main document)
  /// and gives how the task was answered.
  static SchemeTaskRecord serve(const std::string& url, std::optional<std::string> origin = std::nullopt,
                                std::optional<std::string> document = std::nullopt) {
    URLRequest request(*URL::fromString(url));
    request.mainDocumentURL = URL::fromString(document.value_or(url));
    if (origin) request.setValue(*origin, "Origin");
    RecordingSchemeTask task(request);
    WebViewTovelCoreSchemeHandler::serveSDKRequest(task);
    return *task.record();
  }

  pelmora::testing::LogCapture log_;
  platform::testing::TemporaryDirectory dir_;
  // Members are initialised in declaration order, so `dir_` must stay above this line. Resolving
  // links here gives the log test stable path text to compare with.
  fs::path base_ = fs::canonical(dir_.path());
  platform::testing::ScopedEnvironment environment_;
  std::optional<tovel::testing::ScopedMainBundle> bundle_;
};

}  // namespace TOVEL_UNITY_ID
using namespace TOVEL_UNITY_ID;

TEST_F(TovelCoreSchemeTest, ALoadOfTheComponentsModuleIsServedFromTheSDK) {
  auto handler = std::make_shared<WebViewTovelCoreSchemeHandler>();
  auto view = tovel::testing::webViewServing(handler, WebViewTovelCoreSchemeHandler::scheme);
  auto delegate = std::make_shared<tovel::testing::ResponseDelegate>();
  view->setNavigationDelegate(delegate);

  URLRequest request(*URL::fromString("tovel-core://components.js"));
  request.setValue(std::string("null"), "Origin");
  ASSERT_NE(view->loadRequest(request), nullptr);
  // Waiting for failure as well lets a failed load reach the assertion below at once instead of
  // using up the wait.
  ASSERT_TRUE(tovel::testing::runUntil([&] { return delegate->finished || delegate->failed; }));

  ASSERT_TRUE(delegate->finished);
  ASSERT_EQ(delegate->responses.size(), 1U);
  const auto& response = delegate->responses[0];
  EXPECT_EQ(response.url.absoluteString(), "tovel-core://components.js");
  EXPECT_EQ(response.statusCode, 200);
  EXPECT_EQ(response.valueForHTTPHeaderField("Content-Type"), "application/javascript");
  // The length of "export const components = 1;" as the fixture wrote it: 28 characters, one byte
  // each.
  EXPECT_EQ(response.valueForHTTPHeaderField("Content-Length"), "28");
  EXPECT_EQ(response.valueForHTTPHeaderField("Cache-Control"), "no-cache");
  EXPECT_EQ(response.valueForHTTPHeaderField("Access-Control-Allow-Origin"), "null");
  EXPECT_EQ(response.valueForHTTPHeaderField("Vary"), "Origin");

  // The same load through a recording task shows the body that was handed over.
  auto recorder = std::make_shared<tovel::testing::RecordingSchemeHandler>(handler);
  auto recordedView = tovel::testing::webViewServing(recorder, WebViewTovelCoreSchemeHandler::scheme);
  ASSERT_NE(recordedView->loadRequest(URLRequest(*URL::fromString("tovel-core:///vendor/react.js"))), nullptr);
  // A task is listed before its answer is complete, so the wait also needs the view to stop
  // loading; otherwise `calls` could be read half filled.
  ASSERT_TRUE(tovel::testing::runUntil([&] { return !recorder->tasks.empty() && !recordedView->isLoading(); }));
  const auto& record = *recorder->tasks.at(0)->record();
  EXPECT_EQ(record.calls, (std::vector<std::string>{"response", "data", "finish"}));
  EXPECT_EQ(record.body, "export default React;");
}

TEST_F(TovelCoreSchemeTest, EachRequestIsAnsweredByWhatItsPathNames) {
  fs::create_directory_symlink(sdk(), core() / "sdk-link");
  fs::create_symlink(sdk() / "secret.txt", core() / "linked-secret.txt");
  // Opening a pipe for reading normally blocks until a writer appears, and none does here. The
  // pipe.js case thus also shows that the request ends with a 500 instead of hanging.
  ASSERT_EQ(::mkfifo((core() / "pipe.js").c_str(), 0600), 0);

  struct Case {
    const char* url;
    int status;
    std::string body;
    // Text expected in the single log record of the case; null means that the request must log
    // nothing.
    const char* logged;
  };
  // The first two rows show that a name in the host position and one after an empty host reach the
  // same file. The query and fragment are ignored, and "%72eact.js" is decoded to "react.js". A
  // plain ".." component and a component that turns into "../../secret.txt" after decoding are
  // both 403, but are told apart by their messages.
  const Case cases[] = {
      {"tovel-core://components.js", 200, "export const components = 1;", nullptr},
      {"tovel-core:///components.js", 200, "export const components = 1;", nullptr},
      {"tovel-core://vendor/react.js?v=2#top", 200, "export default React;", nullptr},
      {"tovel-core://vendor/%72eact.js", 200, "export default React;", nullptr},
      // A link inside the core folder may point out of it: the SDK placed it.
      {"tovel-core://linked-secret.txt", 200, "outside the core folder", nullptr},
      {"tovel-core://", 400, "", "tovel-core:// request with empty path"},
      {"tovel-core:///%2E%2E/secret.txt", 403, "", "tovel-core:// invalid path components blocked"},
      {"tovel-core:///..%2F..%2Fsecret.txt", 403, "", "tovel-core:// path traversal attempt blocked"},
      // A zero byte would make the file system read "core/../../secret.txt".
      {"tovel-core:///..%2F..%2Fsecret.txt%00%2F..%2F@tovel%2Fcore%2Fcomponents.js", 403, "",
       "tovel-core:// invalid path components blocked"},
      {"tovel-core://missing.js", 404, "", "tovel-core:// file not found"},
      {"tovel-core://vendor/", 500, "", "tovel-core:// failed to read file"},
      {"tovel-core://pipe.js", 500, "", "tovel-core:// failed to read file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // The capture keeps growing over the loop, so each case is judged by the difference from this
    // count.
    const std::size_t before = log_.records().size();
    const auto record = serve(c.url);
    EXPECT_EQ(record.status(), c.status);
    EXPECT_EQ(record.body, c.body);
    EXPECT_TRUE(record.finished);
    if (c.status != 200) {
      EXPECT_EQ(record.header("Content-Type"), "text/plain");
      // An error is still a completed answer: a response with an empty body, then finish, with no
      // data call and no task failure.
      EXPECT_EQ(record.calls, (std::vector<std::string>{"response", "finish"}));
    }
    const auto records = log_.records();
    // Being fatal, this check also guarantees that `records.back()` below belongs to this case.
    ASSERT_EQ(records.size() - before, c.logged ? 1U : 0U);
    if (c.logged) {
      EXPECT_NE(records.back().text.find(c.logged), std::string::npos) << records.back().text;
    }
  }
}

TEST_F(TovelCoreSchemeTest, RefusalsAndMisreadsAreLoggedWithTheirPaths) {
  // The three requests are refused, missing and unreadable (a directory), in that order; the
  // record indexes below depend on it.
  serve("tovel-core:///..%2F..%2Fsecret.txt");
  serve("tovel-core://vendor/missing.js");
  serve("tovel-core://vendor");

  const auto records = log_.records();
  ASSERT_EQ(records.size(), 3U);
  const std::string coreText = core().string();
  EXPECT_EQ(records[0].type, OSLogType::default_);
  // The requested path is logged decoded. Joined to the core folder, "../../secret.txt" climbs out
  // of "core" and "@tovel" and ends at "secret.txt" in the SDK folder.
  for (const std::string& expected : std::vector<std::string>{"requestedPath: ../../secret.txt", "resolvedPath: " + sdk().string() + "/secret.txt",
                                     "sdkCoreBase: " + coreText,
                                     "standardizedPath: " + sdk().string() + "/secret.txt",
                                     "standardizedBase: " + coreText}) {
    EXPECT_NE(records[0].text.find(expected), std::string::npos) << records[0].text << "\nlacks " << expected;
  }
  EXPECT_EQ(records[1].type, OSLogType::debug);
  EXPECT_NE(records[1].text.find("path: vendor/missing.js"), std::string::npos) << records[1].text;
  EXPECT_NE(records[1].text.find("fullPath: " + coreText + "/vendor/missing.js"), std::string::npos);
  EXPECT_EQ(records[2].type, OSLogType::error);
  EXPECT_NE(records[2].text.find("path: " + coreText + "/vendor"), std::string::npos) << records[2].text;
}

TEST_F(TovelCoreSchemeTest, WithoutAnSDKEveryRequestIsAnswered503) {
  // The same URL gives 200 while the folder exists, so the 503 comes from its absence alone.
  fs::remove_all(sdk());
  const auto record = serve("tovel-core://components.js");
  EXPECT_EQ(record.status(), 503);
  EXPECT_TRUE(record.finished);
  EXPECT_EQ(log_.count(OSLogType::default_,
                       "SDK path not configured - tovel-core:// requests will fail"),
            1U);
}

TEST_F(TovelCoreSchemeTest, SuccessesAndFailuresCarryTheCORSHeadersOfTheirRequest) {
  struct Case {
    const char* url;
    const char* origin;
    const char* document;
    // The expected Access-Control-Allow-Origin value; empty means that the header must be absent.
    std::optional<std::string> allowed;
  };
  const Case cases[] = {
      {"tovel-core://components.js", "null", "tovel://app/index.html", "null"},
      {"tovel-core://components.js", "http://localhost:5173", "http://localhost:5173/", "http://localhost:5173"},
      {"tovel-core://missing.js", "http://127.0.0.1:3000", "tovel://app/index.html", "http://127.0.0.1:3000"},
      {"tovel-core://components.js", "https://example.com", "tovel://app/index.html", std::nullopt},
      {"tovel-core://components.js", "null", "about:blank", std::nullopt},
      {"tovel-core://missing.js", "null", "data:text/html,x", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.url) + " " + c.origin + " from " + c.document);
    const auto record = serve(c.url, c.origin, c.document);
    EXPECT_EQ(record.header("Access-Control-Allow-Origin"), c.allowed);
    // Vary goes with the echoed origin, since a cache must not reuse such an answer for a
    // different origin.
    EXPECT_EQ(record.header("Vary"), c.allowed ? std::optional<std::string>("Origin") : std::nullopt);
  }
}

TEST_F(TovelCoreSchemeTest, ARequestWithoutURLFailsItsTask) {
  // The braces matter: with parentheses this line would declare a function. `serve` can't be used
  // because it needs a URL.
  RecordingSchemeTask task{URLRequest()};
  WebViewTovelCoreSchemeHandler::serveSDKRequest(task);
  EXPECT_EQ(task.record()->calls, (std::vector<std::string>{"fail"}));
}

TEST_F(TovelCoreSchemeTest, MIMETypesComeFromTheRegistryThenAFixedTable) {
  // "map" and "json" are missing from the registry and so show the table, "TSX" shows that the
  // table ignores case, and unknown or empty extensions end at application/octet-stream.
  const std::pair<const char*, const char*> cases[] = {
      {"js", "application/javascript"},  // the registry says text/javascript
      {"mjs", "application/javascript"},
      {"JS", "text/javascript"},  // only "js" exactly is overridden
      {"css", "text/css"},
      {"map", "application/json"},
      {"json", "application/json"},
      {"TSX", "application/typescript"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"bin", "application/octet-stream"},
      {"", "application/octet-stream"},
  };
  for (const auto& [extension, type] : cases) {
    EXPECT_EQ(WebViewTovelCoreSchemeHandler::sdkMIMEType(extension), type) << extension;
  }
  // Only the last extension counts: "components.js.map" is typed as "map", not as "js".
  EXPECT_EQ(serve("tovel-core://components.js.map").header("Content-Type"), "application/json");
  EXPECT_EQ(serve("tovel-core://components.css").header("Content-Type"), "text/css");
}

}  // namespace tovel
