/*
 * Checks the helpers that the dialog methods build on: choosing the parent window from the
 * parameters, turning a file extension into a content type, and making bookmark text for a chosen
 * file. The parent is the window named by "windowId" if it is found, and otherwise the caller. Log
 * records tell a silent fallback from a reported one, so the tests count messages as well as
 * checking results.
 */
#include "TovelRuntimeCore/Methods/Dialog/DialogParentWindow.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <boost/json.hpp>

#include "Platform/Foundation/Bookmark.hpp"
#include "Platform/Values/Data.hpp"
#include "Platform/Values/URL.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "Windows/ManagedTestWindows.hpp"

namespace TOVEL_UNITY_ID {

using tovel::fileContentType;
using tovel::resolveDialogParentWindow;
using tovel::securityScopedBookmark;

// Serves as the search text for counting log records, so it has to match the logged message.
constexpr const char* parentNotFound = "Could not find dialog parent window";

class DialogParentWindowTest : public tovel::testing::ManagedWindowsTest {
 protected:
  // The parsed JSON lives only for this call, which is enough because the result is a shared
  // window pointer and not a part of the parameters. JSON that is not an object is passed on as
  // null.
  std::shared_ptr<platform::Window> resolve(const std::string& json, platform::Window* fallback) {
    const boost::json::value params = boost::json::parse(json);
    return resolveDialogParentWindow(params.is_object() ? &params.as_object() : nullptr, fallback);
  }
};

TEST_F(DialogParentWindowTest, NamedWindowWinsOverTheCallerWhetherShownOrNot) {
  auto caller = add("caller");
  auto hidden = add("hidden", false);
  auto shown = add("shown");
  EXPECT_EQ(resolve(R"({"windowId":"hidden"})", caller.get()), hidden);
  EXPECT_EQ(resolve(R"({"windowId":"shown"})", caller.get()), shown);
  EXPECT_EQ(resolve(R"({"windowId":"shown"})", nullptr), shown);
  EXPECT_EQ(logs.count(platform::OSLogType::default_, parentNotFound), 0u);
}

TEST_F(DialogParentWindowTest, WithoutAUsableIdentifierTheCallerIsTheParentSilently) {
  auto caller = add("caller");
  // Covers absent parameters, a missing key and values that are not text. None of them counts as
  // naming a window, so nothing is logged.
  for (const char* params : {"null", "{}", R"({"windowId":3})", R"({"windowId":null})", R"({"title":"x"})"}) {
    SCOPED_TRACE(params);
    EXPECT_EQ(resolve(params, caller.get()), caller);
    EXPECT_EQ(resolve(params, nullptr), nullptr);
  }
  EXPECT_EQ(logs.count(platform::OSLogType::default_, parentNotFound), 0u);
}

TEST_F(DialogParentWindowTest, UnknownIdentifierLogsAndFallsBack) {
  auto caller = add("caller");
  EXPECT_EQ(resolve(R"({"windowId":"nowhere"})", nullptr), nullptr);
  EXPECT_EQ(logs.count(platform::OSLogType::default_, parentNotFound), 1u);
  // The record must include the identifier that was asked for, not just the general message.
  EXPECT_NE(tovel::testing::recordText(logs, parentNotFound).find("nowhere"), std::string::npos);
  // Looked up exactly as written.
  EXPECT_EQ(resolve(R"({"windowId":"Caller"})", caller.get()), caller);
  // The count adds up over the test: one record for "nowhere" and one for "Caller", which differs
  // from the existing "caller" only in case.
  EXPECT_EQ(logs.count(platform::OSLogType::default_, parentNotFound), 2u);
}

TEST(DialogContentTypeTest, ExtensionsLoseOuterDotsAndCase) {
  // An extension as a user might write it, and the type identifier expected for it, or nullopt
  // where there must be no type.
  struct Case {
    const char* extension;
    std::optional<std::string> identifier;
  };
  // The expected identifier is taken from the platform instead of being spelled out, so the rows
  // only claim that the variants of "png" agree.
  const auto png = platform::UniformType::withFilenameExtension("png");
  ASSERT_TRUE(png);
  const Case cases[] = {
      {".PNG", png->identifier()},
      {"png.", png->identifier()},
      {"PNG", png->identifier()},
      {"TOVEL", "dev.tovel.package"},
      {"..tovel.", "dev.tovel.package"},
      {"Tovel-Unknown-Ext", "dyn:tovel-unknown-ext@public.data"},
      {"*", "dyn:*@public.data"},
      {"", std::nullopt},
      {"...", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.extension);
    const auto type = fileContentType(c.extension);
    // Both sides are optionals, so a missing type and a wrong identifier are caught by one
    // comparison.
    EXPECT_EQ(type ? std::optional<std::string>(type->identifier()) : std::nullopt, c.identifier);
  }
  // The platform may or may not know "tar.gz" as a type, so both outcomes are accepted below as
  // long as the inner dot is kept.
  const auto tarball = fileContentType(".tar.gz");
  ASSERT_TRUE(tarball);
  EXPECT_TRUE(tarball->conforms(platform::UniformType::data()));
  // The inner dot stays: the whole "tar.gz" is looked up.
  if (tarball->isDynamic()) {
    EXPECT_EQ(tarball->preferredFilenameExtension(), "tar.gz");
  } else {
    EXPECT_EQ(tarball, platform::UniformType::withFilenameExtension("tar.gz"));
  }
  EXPECT_TRUE(fileContentType(".tovel")->conforms(platform::UniformType::package()));
}

TEST(DialogBookmarkTest, BookmarkTextOrEmptyWithAWarning) {
  pelmora::testing::LogCapture logs;
  platform::testing::TemporaryDirectory folder;
  // The space in the name shows that resolving the bookmark gives back a plain path, not a
  // percent-encoded one.
  const auto file = folder.path() / "chosen file.txt";
  std::ofstream(file) << "x";

  const std::string text = securityScopedBookmark(platform::URL::fileURLWithPath(file.string()));
  platform::Data data;
  ASSERT_TRUE(platform::Data::fromBase64(text, data)) << text;
  EXPECT_EQ(platform::urlByResolvingBookmarkData(data).path(), file.string());

  const auto missing = folder.path() / "missing.txt";
  EXPECT_EQ(securityScopedBookmark(platform::URL::fileURLWithPath(missing.string())), "");
  // Exactly one record after two calls: the failing one warned and the successful one did not.
  EXPECT_EQ(logs.count(platform::OSLogType::default_, "Failed to create security scoped bookmark"), 1u);
  const std::string record = tovel::testing::recordText(logs, "Failed to create security scoped bookmark");
  EXPECT_NE(record.find(missing.string()), std::string::npos) << record;
  EXPECT_NE(record.find("no such file"), std::string::npos) << record;
}

}  // namespace TOVEL_UNITY_ID
