/*
 * Checks how a web view identifier turns into a page URL and a preload path. The fixture lays out
 * a runtime root on disk, and the tests write or remove files there between lookups, so they also
 * show that the files are read afresh each time. A page is looked for first at the address in
 * .devserverhost, then in the build folder, and ends at /dev/null.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <unordered_set>

#include "AppModel/AppModelFixtures.hpp"
#include "TovelRuntimeCore/WebView/WebViewIdentifier.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "TovelTesting/LogCapture.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace fs = std::filesystem;

/// A store app whose runtime root is "tovel-runtime" in its resources.
class IdentifierPages : public ::testing::Test {
 protected:
  // The bundle must exist before root_ can be derived from its resources, and the environment is
  // set before either.
  void SetUp() override {
    environment_.setDesktopFolders(folder_.path());
    bundle_.emplace(folder_.path(), "app.tovel.macos.store.sample");
    root_ = bundle_->resources() / "tovel-runtime";
    fs::create_directories(root_);
  }

  void write(const fs::path& relative, const std::string& text) { testing::writeFile(root_ / relative, text); }

  platform::testing::TemporaryDirectory folder_;
  platform::testing::ScopedEnvironment environment_;
  pelmora::testing::LogCapture logs_;
  std::optional<testing::ScopedMainBundle> bundle_;
  fs::path root_;
};

}  // namespace TOVEL_UNITY_ID

using TOVEL_UNITY_ID::IdentifierPages;

TEST(WebViewIdentifierTest, RawValuesConvertBothWaysAndAreTheOnlyIdentity) {
  struct Case {
    const char* raw;
    WebViewIdentifier::Kind kind;
  };
  // Matching is exact: another case, a hyphen or an empty text gives a custom identifier, which
  // still keeps its raw value.
  for (const auto& c : {Case{"main", WebViewIdentifier::Kind::main}, Case{"aiAgent", WebViewIdentifier::Kind::aiAgent},
                        Case{"Main", WebViewIdentifier::Kind::custom}, Case{"", WebViewIdentifier::Kind::custom},
                        Case{"ai-agent", WebViewIdentifier::Kind::custom},
                        Case{"window-2", WebViewIdentifier::Kind::custom}}) {
    const auto identifier = WebViewIdentifier::fromRawValue(c.raw);
    EXPECT_EQ(identifier.kind(), c.kind) << c.raw;
    EXPECT_EQ(identifier.rawValue(), c.raw);
  }
  EXPECT_EQ(WebViewIdentifier::custom("main"), WebViewIdentifier::main());
  // Equal identifiers must also hash alike, or the set would hold two.
  std::unordered_set<WebViewIdentifier> keys{WebViewIdentifier::main(), WebViewIdentifier::custom("main")};
  EXPECT_EQ(keys.size(), 1u);
  EXPECT_FALSE(WebViewIdentifier::custom("aiagent") == WebViewIdentifier::aiAgent());
}

TEST_F(IdentifierPages, TheHostFileNamesTheServerPageOfEachBuiltInIdentifier) {
  // White space around the address and a closing slash are dropped, so no double slash appears
  // before the page name.
  for (const char* text : {"http://localhost:5173\n", "  http://localhost:5173/ \n\n"}) {
    write(".devserverhost", text);
    EXPECT_EQ(WebViewIdentifier::main().url().absoluteString(), "http://localhost:5173/main-window.html") << text;
    EXPECT_EQ(WebViewIdentifier::aiAgent().url().absoluteString(), "http://localhost:5173/ai-agent-window.html");
  }
  // The host file is still there, but a custom identifier has no page name to add to it, so its
  // URL falls through to /dev/null.
  EXPECT_EQ(WebViewIdentifier::custom("w1").devServerURL(), std::nullopt);
  EXPECT_EQ(WebViewIdentifier::custom("w1").url().absoluteString(), "file:///dev/null");
  EXPECT_EQ(logs_.count(platform::OSLogType::error, "No valid URL found for w1 - falling back to /dev/null"), 1u);
}

TEST_F(IdentifierPages, ABadHostFileFallsBackToTheBuiltPageThenToDevNull) {
  // Neither a host file nor a built page exists yet.
  EXPECT_EQ(WebViewIdentifier::main().url().absoluteString(), "file:///dev/null");
  write("build/main-window.html", "<html></html>");
  const std::string built = platform::URL::fileURLWithPath((root_ / "build" / "main-window.html").string()).absoluteString();

  write(".devserverhost", " \n\t ");
  EXPECT_EQ(WebViewIdentifier::main().url().absoluteString(), built);
  EXPECT_EQ(logs_.count(platform::OSLogType::error, "Invalid URL in dev server host file"), 1u);

  // The two last bytes are not UTF-8. That counts as a failed read, logged at the default level,
  // whereas the blank file above was read and logged as an invalid URL.
  write(".devserverhost", std::string("http://local\xff\xfe"));
  EXPECT_EQ(WebViewIdentifier::main().url().absoluteString(), built);
  EXPECT_EQ(logs_.count(platform::OSLogType::default_, "Failed to read dev server host file"), 1u);
  EXPECT_EQ(WebViewIdentifier::aiAgent().builtPageURL(), std::nullopt);
}

TEST_F(IdentifierPages, ThePreloadPathNeedsTheBuiltPageEvenWhileTheServerServesIt) {
  write(".devserverhost", "http://localhost:5173");
  write("build/assets/preload.js", "1;");
  // The script exists and the server address is valid, yet without the built page there is no
  // path.
  EXPECT_EQ(WebViewIdentifier::main().preloadPath(), std::nullopt);
  write("build/main-window.html", "<html></html>");
  EXPECT_EQ(WebViewIdentifier::main().preloadPath(), (root_ / "build" / "assets" / "preload.js").string());
  EXPECT_EQ(WebViewIdentifier::aiAgent().preloadPath(), std::nullopt);
  std::filesystem::remove(root_ / "build" / "assets" / "preload.js");
  EXPECT_EQ(WebViewIdentifier::main().preloadPath(), std::nullopt);
}

}  // namespace tovel
