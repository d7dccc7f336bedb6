// "webContents.savePage" on a headless window whose page answers the
// serializing scripts as the tests say: the checks before the page is asked,
// the markup alone, and the complete page with its resource folder, filled
// from a loopback server, supplied text and a real node backend.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <algorithm>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "Backend/BackendTestSupport.hpp"
#include "Windows/WindowTestSandbox.hpp"
#include "Platform/CoreFoundation/CFValues.hpp"
#include "Platform/Foundation/FileManager.hpp"
#include "Platform/WebKit/ContentWorld.hpp"
#include "TovelRuntimeCore/Backend/TovelIPC.hpp"
#include "TovelRuntimeCore/Methods/WebContents/WebContentsMethodFrame.hpp"
#include "TovelRuntimeCore/Methods/WebContents/WebContentsSavePage.hpp"
#include "TovelRuntimeCore/WebView/WebViewController.hpp"
#include "TovelTesting/LoopbackServer.hpp"
#include "WebContentsMethodsTestSupport.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace fs = std::filesystem;
using platform::testing::LoopbackServer;
using testing::callWebContentsMethod;
using testing::WebContentsCase;

// A file that cannot be opened reads as "", so a missing file still fails a comparison with real
// text, but an expected empty text would not tell the two apart.
std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Directory iteration has no specified order, so the names are sorted to compare with a fixed
// list. Subfolders are listed by name but not entered.
std::vector<std::string> folderNames(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

/// The complete-page answer: `html` and the resources as JSON.
std::string pageAnswer(const std::string& html, const boost::json::array& resources) {
  return boost::json::serialize(boost::json::object{{"html", html}, {"resources", resources}});
}

// Serializing through a JSON object escapes quotes and backslashes in the path, which pasting the
// text together would not.
std::string params(const std::string& fullPath, const std::string& saveType, const std::string& id = "w") {
  return boost::json::serialize(boost::json::object{{"id", id}, {"fullPath", fullPath}, {"saveType", saveType}});
}

// Unlike a fixture that opens its window at once, this one leaves it to the test: openWindow
// first, then a scripted answer, then save. The page pointer is empty until openWindow has run.
class WebContentsSavePageTest : public ::testing::Test {
 protected:
  WebContentsSavePageTest() {
    // By the usual convention, no_proxy keeps requests to the loopback server from being sent
    // through a proxy that the environment names.
    sandbox.environment.set("no_proxy", "127.0.0.1");
    folder = sandbox.root / "saved";
    fs::create_directories(folder);
  }
  ~WebContentsSavePageTest() override {
    // The backend goes first, then the connection. TovelIPC is shared by the process, and a
    // connection left open would spoil the test that expects notConnected before it starts a
    // backend.
    backend.reset();
    platform::testing::runOnMainActor([]() -> platform::Async<void> { co_await TovelIPC::disconnect(); });
  }

  /// A backend window "w" showing `pageURL`, in a store of its own.
  void openWindow(const std::string& pageURL, WebViewPreferences preferences = {}) {
    // The counter lives as long as the process, so windows opened without a partition or session
    // get "save-test-1", "save-test-2" and so on. Cookies set by one test then stay out of the
    // store of the next.
    static int stores = 0;
    if (!preferences.partition && !preferences.session) preferences.partition = "save-test-" + std::to_string(++stores);
    DynamicWindowConfiguration configuration;
    configuration.id = "w";
    configuration.frame = platform::CGRect(100, 100, 640, 480);
    configuration.title = "w";
    configuration.styleMask = platform::WindowStyleMask::titled;
    configuration.webPreferences = std::move(preferences);
    window = DynamicWindow::make(configuration);
    // The method looks its window up by id, so the window is entered in the shared manager by
    // hand. A second openWindow in the same test replaces both this entry and the page driver.
    DynamicWindowManager::shared().windows["w"] = window;
    page.emplace(testing::headlessView(*window));
    page->setURL(pageURL);
  }

  // Scripted answers are keyed by the whole script text, and that text contains the resource
  // folder's name. The name is therefore derived from the path by the same function the method's
  // script uses; an answer set for another folder name would not be found.
  void answerComplete(const std::string& fullPath, const std::string& answer) {
    page->setEvaluationAnswer(savePageCompleteScript(savePageResourceDirectoryName(fullPath)),
                              platform::CFString::create(answer));
  }

  /// The description of the save's failure ("" when it succeeds): errors
  /// of the file system, the parser or the backend come through as they are.
  std::string save(const fs::path& file, const std::string& saveType = "HTMLComplete") {
    // The method's own errors are caught first and returned bare. Other exceptions get the "passed
    // through: " prefix, so a test can tell a failure the method words itself from one it lets
    // through.
    try {
      callWebContentsMethod("webContents.savePage", params(file.string(), saveType));
    } catch (const NativeMethodError& error) {
      return error.localizedDescription();
    } catch (const std::exception& error) {
      return std::string("passed through: ") + error.what();
    }
    return "";
  }

  testing::WindowTestSandbox sandbox;
  fs::path folder;
  std::shared_ptr<DynamicWindow> window;
  std::optional<platform::HeadlessPageDriver> page;
  std::optional<testing::NodeBackend> backend;
};

}  // namespace TOVEL_UNITY_ID

using namespace TOVEL_UNITY_ID;

// The rows with the unknown id "nobody" pin down the order of the checks: parameters, absolute
// path, save type, and the window last. A value of the wrong JSON type counts as missing, the type
// names are case-sensitive, and "~root" is not expanded to another user's home.
TEST_F(WebContentsSavePageTest, ParametersPathTypeAndTargetAreCheckedBeforeThePageIsAsked) {
  openWindow("tovel://app/index.html");
  const std::string file = (folder / "report.html").string();
  const std::string required = "Invalid parameters: id, fullPath, and saveType are required";
  const std::string notAbsolute = "Execution failed: Path must be absolute";
  const std::string badType = "Execution failed: savePage currently supports only HTMLOnly and HTMLComplete on macOS";
  std::vector<WebContentsCase> cases = {
      {"webContents.savePage", std::nullopt, "", required},
      {"webContents.savePage", R"({"id": "w", "fullPath": "/tmp/x.html"})", "", required},
      {"webContents.savePage", R"({"id": 1, "fullPath": "/tmp/x.html", "saveType": "HTMLOnly"})", "", required},
      {"webContents.savePage", R"({"id": "w", "fullPath": ["/tmp"], "saveType": "HTMLOnly"})", "", required},
      {"webContents.savePage", params("", "HTMLOnly", "nobody"), "", notAbsolute},
      {"webContents.savePage", params("report.html", "HTMLOnly", "nobody"), "", notAbsolute},
      {"webContents.savePage", params("./report.html", "HTMLOnly"), "", notAbsolute},
      {"webContents.savePage", params("~root/report.html", "HTMLOnly"), "", notAbsolute},
      {"webContents.savePage", params("~root", "HTMLOnly"), "", notAbsolute},
      {"webContents.savePage", params(file, "htmlonly", "nobody"), "", badType},
      {"webContents.savePage", params(file, "HTMLcomplete"), "", badType},
      {"webContents.savePage", params(file, "MHTML"), "", badType},
      {"webContents.savePage", params(file, ""), "", badType},
      {"webContents.savePage", params(file, "HTMLOnly", "nobody"), "",
       "Execution failed: WebContents not found: nobody"},
  };
  testing::expectWebContentsCases(cases);
  EXPECT_EQ(page->evaluationCount(), 0u);
  // A refused call leaves neither a file nor a resource folder behind.
  EXPECT_TRUE(fs::is_empty(folder));
}

TEST_F(WebContentsSavePageTest, TheMarkupAloneReplacesTheFileAndTildeMeansHome) {
  openWindow("tovel://app/index.html");
  page->setEvaluationAnswer(savePageHTMLScript(), platform::CFString::create("<!DOCTYPE html>\n<html>ü</html>"));
  const fs::path home = platform::FileManager::homeDirectory();
  fs::create_directories(home / "docs");
  // Only the path under home has an earlier file, so the loop covers replacing one as well as
  // creating one.
  std::ofstream(home / "docs" / "page.html") << "old";
  for (const std::string& path : {std::string("~/docs/page.html"), (folder / "page.html").string()}) {
    EXPECT_EQ(callWebContentsMethod("webContents.savePage", params(path, "HTMLOnly")),
              boost::json::parse(R"({"success": true})"));
  }
  EXPECT_EQ(contents(home / "docs" / "page.html"), "<!DOCTYPE html>\n<html>ü</html>");
  EXPECT_EQ(contents(folder / "page.html"), "<!DOCTYPE html>\n<html>ü</html>");
  // HTMLOnly makes no resource folder, not even an empty one.
  EXPECT_FALSE(fs::exists(folder / "page_files"));
  const auto record = page->evaluations().back();
  EXPECT_EQ(record.kind, platform::EvaluationRecord::Kind::evaluateJavaScript);
  EXPECT_EQ(record.script, savePageHTMLScript());
  // No world, or the page's own, both mean that the script runs beside the page's scripts and not
  // in an isolated world.
  EXPECT_TRUE(record.world == nullptr || record.world == platform::ContentWorld::page());

  // An answer that is no text fails and leaves the file as it was.
  page->setEvaluationAnswer(savePageHTMLScript(), platform::CFNumber::create(1.0));
  // The type of the answer is checked before anything is written, so the markup from the earlier
  // save survives.
  EXPECT_EQ(save(folder / "page.html", "HTMLOnly"), "Execution failed: Failed to serialize page HTML");
  EXPECT_EQ(contents(folder / "page.html"), "<!DOCTYPE html>\n<html>ü</html>");
  // A write into a folder that does not exist is the file system's error.
  page->setEvaluationAnswer(savePageHTMLScript(), platform::CFString::create("x"));
  // The parent folder is not created on demand. The message also shows that writing begins with a
  // temporary file, so the target itself is not opened first.
  const std::string missing = save(folder / "missing" / "page.html", "HTMLOnly");
  EXPECT_EQ(missing, "passed through: create temporary file for " + (folder / "missing" / "page.html").string() +
                         ": No such file or directory");
}

TEST_F(WebContentsSavePageTest, SavedFilesTakeTheUmasksModeAndNeverWidenAFilesMode) {
  openWindow("tovel://app/index.html");
  const fs::path file = folder / "report.html";
  auto modeOf = [](const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    // The mask drops the file type bits and keeps the permissions together with the setuid, setgid
    // and sticky bits.
    return info.st_mode & 07777;
  };
  // The umask belongs to the whole process, so the old value is kept and put back before the last
  // checks; later tests would otherwise create files under 077.
  const mode_t previous = ::umask(022);
  page->setEvaluationAnswer(savePageHTMLScript(), platform::CFString::create("<html></html>"));
  EXPECT_EQ(save(file, "HTMLOnly"), "");
  // A new file starts from 0666, and 0666 without the bits of 022 is 0644.
  EXPECT_EQ(modeOf(file), 0644u);
  // A file only its owner may read stays so.
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
  // The umask alone would give 0644 again, so 0600 here proves that the mode of the replaced file
  // is carried over.
  EXPECT_EQ(save(file, "HTMLOnly"), "");
  EXPECT_EQ(modeOf(file), 0600u);
  // A second mode, different from both 0600 and the umask's 0644, rules out a fixed fallback.
  fs::permissions(file, static_cast<fs::perms>(0640), fs::perm_options::replace);
  EXPECT_EQ(save(file, "HTMLOnly"), "");
  EXPECT_EQ(modeOf(file), 0640u);

  // The complete page too: a private user's files are private.
  ::umask(077);
  answerComplete(file.string(), pageAnswer("<html></html>", boost::json::array{
                                                                {{"url", "data:,x"}, {"filename", "a.txt"}, {"content", "a"}},
                                                            }));
  // The old file has to go, or its 0640 would be kept and the umask would not show. A new file
  // under 077 gets 0600, and a new folder 0777 without 077, which is 0700.
  fs::remove(file);
  EXPECT_EQ(save(file), "");
  ::umask(previous);
  EXPECT_EQ(modeOf(file), 0600u);
  EXPECT_EQ(modeOf(folder / "report_files" / "a.txt"), 0600u);
  EXPECT_EQ(modeOf(folder / "report_files"), 0700u);
}

TEST_F(WebContentsSavePageTest, TheCompletePageIsWrittenWithItsResourcesFetchedWithThePagesCookies) {
  // The handler compares the whole Cookie header, so a missing cookie and an extra one both get
  // 403, which would end the save.
  LoopbackServer server([](LoopbackServer&, int connection, const std::string& request) {
    const std::string path = LoopbackServer::requestPath(request);
    // The images are only for the signed-in page.
    if (LoopbackServer::requestHeader(request, "Cookie") != "session=abc") {
      LoopbackServer::send(connection, LoopbackServer::response(403, "who are you"));
    } else {
      LoopbackServer::send(connection, LoopbackServer::response(200, "image " + path));
    }
  });
  openWindow(server.url("/docs/index.html"));
  ASSERT_TRUE(page->setDocumentCookie(page->mainFrame().frameID, "session=abc; Path=/"));
  // This cookie's path covers none of the URLs fetched here. If it were sent as well, the header
  // would no longer equal "session=abc".
  ASSERT_TRUE(page->setDocumentCookie(page->mainFrame().frameID, "elsewhere=1; Path=/other"));

  const fs::path file = folder / "report.html";
  // Leftovers of an earlier save, a file and a subfolder, show that the folder is replaced as a
  // whole and not merged into.
  fs::create_directories(folder / "report_files" / "stale");
  std::ofstream(folder / "report_files" / "old.png") << "old";
  const std::string html = "<!DOCTYPE html>\n<html><img src=\"report_files/logo.png\"></html>";
  // The eight entries cover one case each: two with the same name, one with supplied text whose
  // host cannot be reached, one trying to leave the folder, two with no usable name, one whose URL
  // is a number, and one without a filename. The last two are dropped without failing the save.
  answerComplete(file.string(),
                 pageAnswer(html, boost::json::array{
                                      {{"url", server.url("/docs/a/logo.png")}, {"filename", "logo.png"}},
                                      {{"url", server.url("/docs/b/logo.png")}, {"filename", "logo.png"}},
                                      {{"url", "http://unreachable.invalid/style.css"},
                                       {"filename", "style.css"},
                                       {"content", "body { background: url(\"logo.png\") }"}},
                                      {{"url", server.url("/x.css")}, {"filename", "../x.css"}},
                                      {{"url", server.url("/blank")}, {"filename", "  "}},
                                      {{"url", server.url("/dot")}, {"filename", "."}},
                                      {{"url", 7}, {"filename", "skipped.png"}},
                                      {{"url", server.url("/no-name")}},
                                  }));
  EXPECT_EQ(save(file), "");
  EXPECT_EQ(contents(file), html);
  // Fallback names use the entry's place counted from 1, so the fifth and sixth become resource-5
  // and resource-6. The second logo.png gets its number before the extension, and "logo-2.png"
  // sorts first because "-" comes before "." in ASCII.
  EXPECT_EQ(folderNames(folder / "report_files"),
            (std::vector<std::string>{"logo-2.png", "logo.png", "resource-5", "resource-6", "style.css", "x.css"}));
  EXPECT_EQ(contents(folder / "report_files" / "logo.png"), "image /docs/a/logo.png");
  EXPECT_EQ(contents(folder / "report_files" / "logo-2.png"), "image /docs/b/logo.png");
  EXPECT_EQ(contents(folder / "report_files" / "style.css"), "body { background: url(\"logo.png\") }");
  EXPECT_EQ(contents(folder / "report_files" / "x.css"), "image /x.css");
  // Fetched one after another, in order, each with the page's cookie only.
  const auto heads = server.requests();
  // Of eight entries, two are dropped and one brings its own text, which leaves five requests. The
  // list is taken before the second save below.
  ASSERT_EQ(heads.size(), 5u);
  EXPECT_EQ(LoopbackServer::requestPath(heads[0]), "/docs/a/logo.png");
  EXPECT_EQ(LoopbackServer::requestPath(heads[4]), "/dot");

  // A page without resources still gets its (new, empty) folder.
  answerComplete(file.string(), pageAnswer("<html></html>", {}));
  // This save also clears the six files of the one before.
  EXPECT_EQ(save(file), "");
  EXPECT_TRUE(fs::is_directory(folder / "report_files"));
  EXPECT_TRUE(fs::is_empty(folder / "report_files"));
}

TEST_F(WebContentsSavePageTest, AFailedResourceEndsTheSaveWithNoFolderAndNoHTML) {
  LoopbackServer server([](LoopbackServer&, int connection, const std::string& request) {
    const std::string path = LoopbackServer::requestPath(request);
    if (path == "/missing.png") {
      LoopbackServer::send(connection, LoopbackServer::response(404, ""));
    } else if (path == "/to-file") {
      // The server is allowed, but its redirect leads to a local file. The save has to fail, and
      // the error names the URL the page gave, not the redirect's target.
      LoopbackServer::send(connection, LoopbackServer::redirect("file:///etc/passwd"));
    } else {
      LoopbackServer::send(connection, LoopbackServer::response(200, "ok " + path));
    }
  });
  const fs::path secret = sandbox.root / "secret.txt";
  std::ofstream(secret) << "secret";
  const std::string secretURL = platform::URL::fileURLWithPath(secret.string()).absoluteString();
  const fs::path file = folder / "report.html";
  // The earlier file is the witness that a failed save does not touch the HTML.
  std::ofstream(file) << "previous";
  struct Case {
    std::string pageURL;
    std::string third;
    std::string failure;
  };
  const std::vector<Case> cases = {
      {"tovel://app/index.html", server.url("/missing.png"), "Failed to save resource: " + server.url("/missing.png")},
      {"tovel://app/index.html", server.url("/to-file"), "Failed to save resource: " + server.url("/to-file")},
      // A web page may not have local files saved, whatever it names.
      {"https://example.com/index.html", secretURL, "Failed to save resource: " + secretURL},
  };
  // The bad resource is third of four on purpose. The first two have been fetched by then and must
  // not show up in a folder, and the fourth must not be requested. Each row opens a fresh window
  // "w" with its own page URL.
  for (const auto& row : cases) {
    SCOPED_TRACE(row.third);
    openWindow(row.pageURL);
    answerComplete(file.string(),
                   pageAnswer("<html>new</html>", boost::json::array{
                                                      {{"url", server.url("/one.png")}, {"filename", "one.png"}},
                                                      {{"url", server.url("/two.png")}, {"filename", "two.png"}},
                                                      {{"url", row.third}, {"filename", "three"}},
                                                      {{"url", server.url("/four.png")}, {"filename", "four.png"}},
                                                  }));
    EXPECT_EQ(save(file), "Execution failed: " + row.failure);
    EXPECT_FALSE(fs::exists(folder / "report_files"));
    // The HTML still has its old text, so it cannot have been written ahead of the resources.
    EXPECT_EQ(contents(file), "previous");
  }
  EXPECT_EQ(contents(secret), "secret");
  // The server has recorded the requests of the three rows together, so one pass at the end covers
  // them.
  for (const auto& head : server.requests()) EXPECT_NE(LoopbackServer::requestPath(head), "/four.png");
}

TEST_F(WebContentsSavePageTest, TheFolderIsReplacedAsALinkNotThroughIt) {
  openWindow("tovel://app/index.html");
  const fs::path target = sandbox.root / "linked-target";
  fs::create_directories(target);
  std::ofstream(target / "keep.txt") << "keep";
  const fs::path file = folder / "report.html";
  // The folder's place is taken by a link to a directory elsewhere. Clearing it through the link
  // would delete keep.txt, and writing through it would put inline.txt into the target.
  fs::create_directory_symlink(target, folder / "report_files");
  answerComplete(
      file.string(),
      pageAnswer("<html></html>",
                 boost::json::array{{{"url", "data:,x"}, {"filename", "inline.txt"}, {"content", "inline"}}}));
  EXPECT_EQ(save(file), "");
  EXPECT_FALSE(fs::is_symlink(folder / "report_files"));
  // The URL is a data URL holding "x", yet the file says "inline": supplied content wins over the
  // URL.
  EXPECT_EQ(contents(folder / "report_files" / "inline.txt"), "inline");
  EXPECT_EQ(contents(target / "keep.txt"), "keep");
  EXPECT_FALSE(fs::exists(target / "inline.txt"));
}

TEST_F(WebContentsSavePageTest, AnswersThatAreNoCompletePageFail) {
  openWindow("tovel://app/index.html");
  const fs::path file = folder / "report.html";
  const std::string failure = "Execution failed: Failed to serialize complete page HTML";
  struct Case {
    platform::CFTypeRef answer;
    std::string failure;
  };
  // These are a number, JSON that is not an object, an "html" that is not a string, and an object
  // with no "html". They share one error, as the answer is well formed but not a page.
  const std::vector<Case> cases = {
      {platform::CFNumber::create(3.0), failure},
      {platform::CFString::create("[]"), failure},
      {platform::CFString::create(R"({"html": 1, "resources": []})"), failure},
      {platform::CFString::create(R"({"resources": []})"), failure},
  };
  for (const auto& row : cases) {
    // The folder name is written out here and has to match what report.html gives, "report_files".
    // Setting an answer again for the same script replaces the one before.
    page->setEvaluationAnswer(savePageCompleteScript("report_files"), row.answer);
    EXPECT_EQ(save(file), row.failure) << row.answer->description();
  }
  // Text that is no JSON fails with the parser's own error.
  page->setEvaluationAnswer(savePageCompleteScript("report_files"), platform::CFString::create("{not json"));
  EXPECT_EQ(save(file), "passed through: Invalid JSON text (syntax error) around character 1.");
  // A page script that throws fails with its error.
  page->setEvaluationFailure(savePageCompleteScript("report_files"), "TypeError: documentElement is null");
  // Only the script's own message is looked for, since the text around it is not part of what is
  // tested.
  EXPECT_NE(save(file).find("documentElement is null"), std::string::npos);
  EXPECT_FALSE(fs::exists(file));
}

// These helpers need no window or page, so this is a plain test without the fixture.
TEST(WebContentsSavePageNamesTest, FolderNamesFileNamesAndTheScriptsOpening) {
  // Only the last extension is dropped, so "a.tar.gz" gives "a.tar_files". The dot that opens
  // ".bashrc" and the one that ends "trail." start no extension and stay. A trailing slash is
  // ignored, and the root, which has no name, falls back to "page_files".
  const std::vector<std::pair<std::string, std::string>> folders = {
      {"/tmp/report.html", "report_files"}, {"/tmp/a.tar.gz", "a.tar_files"}, {"/tmp/noext", "noext_files"},
      {"/tmp/.bashrc", ".bashrc_files"},    {"/tmp/dir/", "dir_files"},       {"/", "page_files"},
      {"/tmp/trail.", "trail._files"},
  };
  for (const auto& [path, name] : folders) EXPECT_EQ(savePageResourceDirectoryName(path), name) << path;

  // The last path component is taken and trimmed of white space. What is then empty, a dot entry,
  // or holds a NUL becomes the fallback. The NUL case passes its length, as the string would
  // otherwise end at "a".
  const std::vector<std::pair<std::string, std::string>> names = {
      {"logo.png", "logo.png"},
      {"../x.css", "x.css"},
      {"a/b/c.js", "c.js"},
      {"", "fb"},
      {" \t\n", "fb"},
      {".", "fb"},
      {"..", "fb"},
      {"/", "fb"},
      {"x/", "x"},
      {std::string("a\0b", 3), "fb"},
      {" spaced ", "spaced"},
  };
  for (const auto& [proposed, name] : names) EXPECT_EQ(savePageSafeFilename(proposed, "fb"), name) << proposed;

  // Duplicates are found after cleaning, so "sub/logo.png" becomes the third logo.png. The entries
  // with a bad URL and the one that is no object are dropped, but a dropped entry still counts:
  // the seventh is resource-7 although only five were kept before it.
  const auto parsed = parseCompletePageResult(platform::CFString::create(
      pageAnswer("<p>", boost::json::array{{{"url", "https://a.test/1"}, {"filename", "logo.png"}},
                                           {{"url", "https://a.test/2"}, {"filename", "logo.png"}},
                                           {{"url", "https://a.test/3"}, {"filename", "sub/logo.png"}},
                                           {{"url", "https://a.test/4"}, {"filename", ".hidden"}},
                                           {{"url", "https://a.test/5"}, {"filename", ".hidden"}},
                                           {{"url", "not a url"}, {"filename", "x"}},
                                           {{"url", "https://a.test/7"}, {"filename", ""}, {"content", 5}},
                                           "not an object"})));
  EXPECT_EQ(parsed.html, "<p>");
  std::vector<std::string> given;
  for (const auto& resource : parsed.resources) given.push_back(resource.filename);
  // The number goes before the extension, and ".hidden" has none, so there it goes at the end.
  EXPECT_EQ(given,
            (std::vector<std::string>{"logo.png", "logo-2.png", "logo-3.png", ".hidden", ".hidden-2", "resource-7"}));
  // Content that is not a string counts as not supplied, and the entry itself is kept.
  EXPECT_EQ(parsed.resources.back().content, std::nullopt);
  // Resources that are not an array count as none, and an empty "html" is accepted because it is
  // still a string.
  EXPECT_TRUE(
      parseCompletePageResult(platform::CFString::create(R"({"html": "", "resources": {}})")).resources.empty());

  // The quotes in the name would end a JavaScript string early if they were pasted in raw, so the
  // script has to carry the escaped literal. The last check makes sure that no placeholder is left
  // anywhere in it.
  const std::string script = savePageCompleteScript("my \"report\"_files");
  const std::string opening = "(() => {\n  const resourceDirectoryName = ";
  EXPECT_EQ(script.substr(0, opening.size()), opening);
  EXPECT_TRUE(script.substr(opening.size()).starts_with(javaScriptStringLiteral("my \"report\"_files") + ";\n  "));
  EXPECT_EQ(script.find("__RESOURCE_DIRECTORY_NAME__"), std::string::npos);
}

TEST_F(WebContentsSavePageTest, AppSchemeResourcesComeFromTheBackendWithTheWindowsSession) {
  WebViewPreferences preferences;
  preferences.partition = "outer";
  preferences.session = WebViewSessionPreferences{std::nullopt, "/sessions/notes", false, std::nullopt};
  // With a partition and a session given, openWindow makes up no partition, so the values checked
  // at the end are the ones set here.
  openWindow("tovel://app/index.html", preferences);
  const fs::path file = folder / "app.html";
  answerComplete(
      file.string(),
      pageAnswer("<html></html>", boost::json::array{{{"url", "myapp://app/echo.json"}, {"filename", "echo.json"}}}));

  // Without a backend the request's own error ends the save.
  EXPECT_EQ(save(file), "passed through: TovelIPCError.notConnected");
  // The failed save leaves no HTML, so the file read after the next save cannot come from this
  // one.
  EXPECT_FALSE(fs::exists(file));

  backend.emplace(TovelIPC::nodeStdio(), "PageBridges/fixtures/protocol.js");
  EXPECT_EQ(save(file), "");
  // The saved resource is JSON that describes the request the backend got, so its fields show what
  // was sent along for window "w": its id, its partition, and the path and cache setting of its
  // session.
  const auto request = boost::json::parse(contents(folder / "app_files" / "echo.json")).as_object();
  EXPECT_EQ(request.at("windowId"), "w");
  EXPECT_EQ(request.at("partition"), "outer");
  EXPECT_EQ(request.at("sessionPath"), "/sessions/notes");
  EXPECT_EQ(request.at("cache"), false);
}

}  // namespace tovel
