/*
 * Runs the dialog methods end to end against headless open and save panels, from JSON parameters
 * to JSON answer. A call that opens a panel stays pending while the parity variable is set, so a
 * test starts it, waits for the panel to be presented, looks the panel up with the info method,
 * answers it with the action method and only then reads the first call's answer. With the variable
 * unset, a panel takes its scripted answer or is cancelled at once. The fixture holds the
 * registry, the presenters and the running tasks that these steps share.
 */
#include "TovelRuntimeCore/Methods/Dialog/DialogMethods.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "Platform/Concurrency/Task.hpp"
#include "Platform/Foundation/Bookmark.hpp"
#include "Platform/Menus/HeadlessDialogs.hpp"
#include "Platform/Values/Data.hpp"
#include "TovelRuntimeCore/Methods/Dialog/FilePanelRegistry.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "Methods/NativeMethodCalls.hpp"
#include "Windows/ManagedTestWindows.hpp"

namespace TOVEL_UNITY_ID {

using boost::json::parse;
using boost::json::value;

// The autotest info and action methods refuse to run while this variable is unset. The fixture
// sets it for each test, and two tests unset it to see the other side.
constexpr const char* parityVariable = "TOVEL_AUTOTEST_PARITY_SCENARIO";

/// A method call that may wait: its answer (or "error: " and the failure's
/// text) once it has one.
struct PendingCall {
  // Empty means still waiting, which is how a test shows that a panel holds its call back.
  std::optional<value> answer;
};

// Holds one method registry and one pair of headless presenters per test. Its helpers split a
// method call into starting it and collecting its answer, because a panel has to be answered by a
// second call in between.
class DialogMethodsTest : public tovel::testing::ManagedWindowsTest {
 protected:
  // Members are initialised before this body runs, so the presenters already exist when they are
  // installed. They are installed through static functions, not handed to the registry, so the
  // destructor has to take them out again.
  DialogMethodsTest() {
    tovel::registerDialogMethods(registry);
    platform::OpenPanelPresenter::install(openPanels);
    platform::SavePanelPresenter::install(savePanels);
    environment.set(parityVariable, "");
  }
  // Uninstalls the presenters, so that a later test in the same process does not show its panels
  // on this fixture's objects.
  ~DialogMethodsTest() override {
    platform::OpenPanelPresenter::install(nullptr);
    platform::SavePanelPresenter::install(nullptr);
  }

  // Starts a call on the main actor and returns without waiting. The shared PendingCall receives
  // the result, so the caller can answer the panel in the meantime. Malformed JSON in `params`
  // throws here, before a task exists. `window` is kept as a plain pointer, so the test must keep
  // that window alive until the call has its answer.
  std::shared_ptr<PendingCall> start(const std::string& method, const std::string& params,
                                     platform::Window* window = nullptr) {
    auto call = std::make_shared<PendingCall>();
    // Held by a shared pointer that the task captures, because the method gets a pointer into this
    // value and may still use it after it has been suspended.
    auto parsed = std::make_shared<value>(parse(params));
    tasks.emplace_back(
        [this, call, parsed, method, window]() -> platform::Async<void> {
          // JSON that is not an object, such as "null", reaches the method as a null parameter
          // pointer.
          const boost::json::object* object = parsed->is_object() ? &parsed->as_object() : nullptr;
          // The try covers both starting the method and awaiting it, so a refusal at either point
          // becomes an "error: " text that tests compare like any other answer. Other exception
          // types are not turned into an answer.
          try {
            auto running = registry.execute(method, object, window);
            value result = co_await std::move(running);
            call->answer = std::move(result);
          } catch (const tovel::NativeMethodError& error) {
            call->answer = value("error: " + error.localizedDescription());
          }
        },
        platform::TaskOptions().withIsolation(platform::MainActor::shared()));
    return call;
  }

  /// The answer of a call that does not wait for a user.
  value call(const std::string& method, const std::string& params, platform::Window* window = nullptr) {
    // Only for calls that finish without another step from the test. A showOpenDialog left waiting
    // for its panel would never fill the answer here.
    auto pending = start(method, params, window);
    platform::testing::runMainUntil([&] { return pending->answer.has_value(); });
    // If the wait ends without an answer, the placeholder makes the comparison in the test fail
    // with readable text instead of reading an empty optional.
    return pending->answer.value_or(value("never answered"));
  }

  /// Waits until `open` open panels and `save` save panels have been shown.
  void waitForPanels(std::size_t open, std::size_t save = 0) {
    // The counts cover all panels shown since the test began, including answered ones, so waiting
    // for a second open panel takes 2 and not 1.
    platform::testing::runMainUntil(
        [&] { return openPanels->presented().size() >= open && savePanels->presented().size() >= save; });
  }

  // Collects a call begun earlier with start(), once the test has answered its panel.
  value answerOf(const std::shared_ptr<PendingCall>& pending) {
    platform::testing::runMainUntil([&] { return pending->answer.has_value(); });
    return pending->answer.value_or(value("never answered"));
  }

  tovel::NativeMethodRegistry registry;
  std::shared_ptr<platform::HeadlessOpenPanelPresenter> openPanels =
      std::make_shared<platform::HeadlessOpenPanelPresenter>();
  std::shared_ptr<platform::HeadlessSavePanelPresenter> savePanels =
      std::make_shared<platform::HeadlessSavePanelPresenter>();
  platform::testing::ScopedEnvironment environment;
  platform::testing::TemporaryDirectory folder;
  // Keeps the handles for the whole test. Being declared last, they are destroyed first, while the
  // registry and presenters that the tasks use still exist.
  std::vector<platform::Task<void>> tasks;
};

TEST_F(DialogMethodsTest, AnOpenPanelWaitsAsASheetUntilTheAutotestAnswersIt) {
  auto page = add("page");
  auto pending = start("dialog.showOpenDialog", "null", page.get());
  // The call only runs once the main loop turns, so the panel must be waited for before it can be
  // inspected.
  waitForPanels(1);
  EXPECT_EQ(openPanels->presented().at(0).presentation, platform::DialogPresentation::sheet);
  EXPECT_EQ(openPanels->presented().at(0).window.lock(), page);
  EXPECT_FALSE(pending->answer);

  // Without an id the lookup goes by the calling window, and the open panel is a sheet on this
  // page.
  const value info = call("dialog.autotestFilePanelInfo", "null", page.get());
  ASSERT_TRUE(info.is_object()) << info;
  EXPECT_EQ(info.at("kind"), "open");
  EXPECT_EQ(info.at("attachedAsSheet"), true);
  EXPECT_EQ(info.at("canChooseFiles"), true);
  EXPECT_EQ(info.at("canChooseDirectories"), false);
  EXPECT_EQ(info.at("allowsMultipleSelection"), false);
  // From the backend only a panel without a parent is found.
  EXPECT_EQ(call("dialog.autotestFilePanelInfo", "{}"), value("error: Execution failed: File dialog not found"));

  // The id is a JSON number. Serialized, it can be pasted straight into the parameters below,
  // where quotes around it would make it invalid.
  const std::string id = boost::json::serialize(info.at("id"));
  EXPECT_EQ(call("dialog.autotestFilePanelAction", R"({"id":)" + id + R"(,"response":"ok","paths":["/a b/x.txt"]})"),
            value(true));
  EXPECT_EQ(answerOf(pending), parse(R"({"canceled":false,"filePaths":["/a b/x.txt"]})"));
  // Answered once only.
  EXPECT_EQ(call("dialog.autotestFilePanelAction", R"({"id":)" + id + R"(,"response":"ok"})"),
            value("error: Execution failed: File dialog not found: " + id));
}

TEST_F(DialogMethodsTest, OpenPanelSettingsFollowTheParameters) {
  // The folder has to exist: an existing directory is used whole as the panel's directory, while
  // any other path is split into directory and file name.
  std::filesystem::create_directories(folder.path() / "docs");
  const std::string docs = (folder.path() / "docs").string();
  // One set of parameters and the info keys it must lead to. Keys that a row leaves out are not
  // checked.
  struct Case {
    std::string params;
    std::vector<std::pair<std::string, value>> expected;
  };
  // An empty "properties" list allows neither files nor directories, unlike leaving the key out,
  // which allows files. A string in place of the list counts as no flags, and unknown flags are
  // ignored. Extensions that are blank or only dots give no content type, and neither does an
  // "extensions" that is not a list. Two spellings of one extension give its type twice, since
  // duplicates are kept. A default path of docs/missing.txt becomes the directory docs and the
  // name missing.txt.
  const std::vector<Case> cases{
      {R"({"properties":["openDirectory"]})", {{"canChooseFiles", false}, {"canChooseDirectories", true}}},
      {R"({"properties":[]})", {{"canChooseFiles", false}, {"canChooseDirectories", false}}},
      {R"({"properties":"openFile"})", {{"canChooseFiles", false}}},
      {R"({"properties":["openFile","multiSelections","showHiddenFiles","createDirectory","noResolveAliases",)"
       R"("treatPackageAsDirectory","promptToCreate","dontAddToRecent","noSuchFlag"]})",
       {{"canChooseFiles", true},
        {"allowsMultipleSelection", true},
        {"showsHiddenFiles", true},
        {"canCreateDirectories", true},
        {"resolvesAliases", false},
        {"treatsFilePackagesAsDirectories", true}}},
      {R"({"title":"Pick","buttonLabel":"Use","message":"Which one?","title2":1})",
       {{"title", "Pick"}, {"prompt", "Use"}, {"message", "Which one?"}}},
      {R"({"title":5,"filters":[{"name":"x","extensions":["","..."]},{"extensions":"png"}]})",
       {{"title", ""}, {"allowedContentTypes", boost::json::array()}}},
      {R"({"filters":[{"extensions":["TOVEL","tovel-unknown-ext"]},{"extensions":[".tovel."]}]})",
       {{"allowedContentTypes",
         parse(R"(["dev.tovel.package","dyn:tovel-unknown-ext@public.data","dev.tovel.package"])")}}},
      {R"({"defaultPath":")" + docs + R"("})", {{"directoryPath", value(docs)}, {"nameFieldStringValue", ""}}},
      {R"({"defaultPath":")" + docs + R"(/missing.txt"})",
       {{"directoryPath", value(docs)}, {"nameFieldStringValue", "missing.txt"}}},
  };
  // Grows by one per row, because the presenter goes on listing the panels of earlier rows.
  std::size_t shown = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params);
    auto pending = start("dialog.showOpenDialog", c.params);
    waitForPanels(++shown);
    // Neither id nor window is given, so this finds the panel without a parent. Each row finishes
    // its panel before the next one opens, which leaves a single candidate.
    const value info = call("dialog.autotestFilePanelInfo", "null");
    for (const auto& [key, expected] : c.expected) EXPECT_EQ(info.at(key), expected) << key;
    EXPECT_EQ(info.at("attachedAsSheet"), false);
    const std::string id = boost::json::serialize(info.at("id"));
    // No response: cancelled, and the bookmark flag adds nothing.
    EXPECT_EQ(call("dialog.autotestFilePanelAction", R"({"id":)" + id + "}"), value(true));
    EXPECT_EQ(answerOf(pending), parse(R"({"canceled":true,"filePaths":[]})"));
  }
}

TEST_F(DialogMethodsTest, BookmarksComeWithEachChosenPath) {
  const std::string real = (folder.path() / "real.txt").string();
  // The temporary stream closes at the end of this statement, so the file is on disk before a
  // bookmark for it is requested.
  std::ofstream(real) << "x";
  const std::string missing = (folder.path() / "missing.txt").string();
  auto pending = start("dialog.showOpenDialog", R"({"securityScopedBookmarks":true,"properties":["multiSelections"]})");
  waitForPanels(1);
  const value info = call("dialog.autotestFilePanelInfo", "null");
  const std::string id = boost::json::serialize(info.at("id"));
  ASSERT_EQ(call("dialog.autotestFilePanelAction",
                 R"({"id":)" + id + R"(,"response":"ok","paths":[")" + real + R"(",")" + missing + R"("]})"),
            value(true));
  const value answer = answerOf(pending);
  // Both paths come back in the order given, including the one with no file behind it.
  EXPECT_EQ(answer.at("filePaths"), (boost::json::array{value(real), value(missing)}));
  const auto& bookmarks = answer.at("bookmarks").as_array();
  // A path whose bookmark cannot be made still takes up its place, so an entry in "bookmarks"
  // belongs to the path at the same index.
  ASSERT_EQ(bookmarks.size(), 2u);
  platform::Data data;
  ASSERT_TRUE(platform::Data::fromBase64(bookmarks[0].as_string(), data));
  // The bookmark is checked by resolving it back to a path, so the test does not depend on its
  // bytes.
  EXPECT_EQ(platform::urlByResolvingBookmarkData(data).path(), real);
  EXPECT_EQ(bookmarks[1], "");

  // An empty injected list answers OK with nothing chosen.
  auto empty = start("dialog.showOpenDialog", R"({"securityScopedBookmarks":true})");
  waitForPanels(2);
  // The first panel has been answered, so the lookup without an id now reaches the second one.
  const std::string second = boost::json::serialize(call("dialog.autotestFilePanelInfo", "null").at("id"));
  call("dialog.autotestFilePanelAction", R"({"id":)" + second + R"(,"response":"ok","paths":[]})");
  EXPECT_EQ(answerOf(empty), parse(R"({"canceled":false,"filePaths":[],"bookmarks":[]})"));
}

TEST_F(DialogMethodsTest, ASavePanelForAHiddenWindowIsShownOnItsOwnAndCreatesTheBookmarkedFile) {
  auto page = add("page");
  auto hidden = add("hidden", false);
  std::filesystem::create_directories(folder.path() / "existing");
  const std::string existing = (folder.path() / "existing").string();
  // The call comes from the page but names the hidden window, and the named window becomes the
  // parent.
  auto pending = start("dialog.showSaveDialog",
                       R"({"windowId":"hidden","nameFieldLabel":"Export As:","showsTagField":false,)"
                       R"("securityScopedBookmarks":true,"properties":["createDirectory","bogus"],)"
                       R"("defaultPath":")" + existing + R"("})",
                       page.get());
  waitForPanels(0, 1);
  // A sheet would need a visible parent. The hidden window is still recorded as the parent, which
  // is why the lookups below depend on it.
  EXPECT_EQ(savePanels->presented().at(0).presentation, platform::DialogPresentation::freeStanding);
  // Not found from the calling page: the panel belongs to the hidden window.
  EXPECT_EQ(call("dialog.autotestFilePanelInfo", "null", page.get()),
            value("error: Execution failed: File dialog not found"));
  const value info = call("dialog.autotestFilePanelInfo", R"({"windowId":"hidden","id":"1"})", page.get());
  ASSERT_TRUE(info.is_object()) << info;
  EXPECT_EQ(info.at("kind"), "save");
  EXPECT_EQ(info.at("attachedAsSheet"), false);
  EXPECT_EQ(info.at("nameFieldLabel"), "Export As:");
  EXPECT_EQ(info.at("showsTagField"), false);
  EXPECT_EQ(info.at("canCreateDirectories"), true);
  // The save panel splits the path even for an existing folder.
  EXPECT_EQ(info.at("directoryPath"), value(folder.path().string()));
  EXPECT_EQ(info.at("nameFieldStringValue"), "existing");
  // The keys that exist only for open panels are left out for a save panel, not reported as false.
  EXPECT_FALSE(info.as_object().contains("canChooseFiles"));

  // Nothing creates this file beforehand. The method has to do so, since a bookmark can only be
  // made for a file that exists.
  const std::string destination = (folder.path() / "new file.txt").string();
  const std::string id = boost::json::serialize(info.at("id"));
  ASSERT_EQ(call("dialog.autotestFilePanelAction", R"({"id":)" + id + R"(,"response":"ok","path":")" + destination +
                                                       R"("})"),
            value(true));
  const value answer = answerOf(pending);
  EXPECT_EQ(answer.at("canceled"), false);
  EXPECT_EQ(answer.at("filePath"), value(destination));
  // file_size throws if the file is absent, so this checks both that it was created and that
  // nothing was written to it.
  EXPECT_EQ(std::filesystem::file_size(destination), 0u);
  platform::Data data;
  ASSERT_TRUE(platform::Data::fromBase64(answer.at("bookmark").as_string(), data));
  EXPECT_EQ(platform::urlByResolvingBookmarkData(data).path(), destination);
  (void)hidden;

  // Cancelled: an empty path.
  auto cancelled = start("dialog.showSaveDialog", R"({"securityScopedBookmarks":true})");
  waitForPanels(0, 2);
  const std::string second = boost::json::serialize(call("dialog.autotestFilePanelInfo", "null").at("id"));
  call("dialog.autotestFilePanelAction", R"({"id":)" + second + R"(,"response":"cancel","path":"/x/y"})");
  // The path sent with the cancel is dropped, and no "bookmark" key appears although one was
  // requested.
  EXPECT_EQ(answerOf(cancelled), parse(R"({"canceled":true,"filePath":""})"));
}

TEST_F(DialogMethodsTest, AutotestMethodsCheckTheGateThenTheirParameters) {
  // With the gate closed, even well-formed parameters get the gate's error, so it is checked
  // before the panel is looked up.
  environment.unset(parityVariable);
  EXPECT_EQ(call("dialog.autotestFilePanelInfo", R"({"id":1})"),
            value("error: Execution failed: dialog.autotestFilePanelInfo is only available during parity autotests"));
  EXPECT_EQ(call("dialog.autotestFilePanelAction", R"({"id":1,"response":"ok"})"),
            value("error: Execution failed: dialog.autotestFilePanelAction is only available during parity autotests"));
  environment.set(parityVariable, "scenario");
  // The steps show the order of the checks: id, then response, then lookup. A text "1" and the
  // fraction 1.5 both count as no id. "OK" fails because the comparison is case-sensitive, before
  // id 1 is looked up. Id 987654 with no response gets as far as the lookup, so a missing response
  // is accepted.
  const std::vector<tovel::testing::NativeMethodStep> steps{
      {"dialog.autotestFilePanelAction", "null", "error: Invalid parameters: id is required"},
      {"dialog.autotestFilePanelAction", R"({"id":"1","response":"ok"})", "error: Invalid parameters: id is required"},
      {"dialog.autotestFilePanelAction", R"({"id":1.5})", "error: Invalid parameters: id is required"},
      {"dialog.autotestFilePanelAction", R"({"id":1,"response":"OK"})",
       "error: Invalid parameters: response must be ok or cancel"},
      {"dialog.autotestFilePanelAction", R"({"id":987654})", "error: Execution failed: File dialog not found: 987654"},
      {"dialog.autotestFilePanelInfo", R"({"id":987654,"windowId":"nowhere"})",
       "error: Execution failed: File dialog not found"},
  };
  tovel::testing::runNativeMethodSteps(registry, steps);
}

TEST_F(DialogMethodsTest, OutsideAutotestsUnscriptedPanelsCancelAndScriptedOnesAnswer) {
  environment.unset(parityVariable);
  // A "filters" value that is not a list does not make the call fail.
  EXPECT_EQ(call("dialog.showOpenDialog", R"({"filters":"png"})"), parse(R"({"canceled":true,"filePaths":[]})"));
  EXPECT_EQ(call("dialog.showSaveDialog", "null"), parse(R"({"canceled":true,"filePath":""})"));

  const platform::URL spaced = platform::URL::fileURLWithPath("/tmp/two words.txt", false);
  // The script has to be queued before the call, because without one the panel cancels
  // immediately.
  openPanels->answerNext(platform::OpenPanelAnswer::choosing({spaced}));
  // The path comes back with a plain space, unlike the file picker's percent-encoded paths.
  EXPECT_EQ(call("dialog.showOpenDialog", "{}"), parse(R"({"canceled":false,"filePaths":["/tmp/two words.txt"]})"));
  savePanels->answerNext(platform::SavePanelAnswer::saving(spaced));
  EXPECT_EQ(call("dialog.showSaveDialog", "{}"), parse(R"({"canceled":false,"filePath":"/tmp/two words.txt"})"));
  // A script the panel cannot take (two files for one) is a cancel, not a hang.
  openPanels->answerNext(platform::OpenPanelAnswer::choosing({spaced, spaced}));
  EXPECT_EQ(call("dialog.showOpenDialog", "{}"), parse(R"({"canceled":true,"filePaths":[]})"));
}

TEST_F(DialogMethodsTest, TheFilePickerAnswersPercentEncodedPathsAndIsNeverRegistered) {
  auto page = add("page");
  const platform::URL spaced = platform::URL::fileURLWithPath("/tmp/two words.txt", false);
  const platform::URL other = platform::URL::fileURLWithPath("/tmp/b.txt", false);
  // Two files are a valid answer here only because the call asks for "multiple".
  openPanels->answerNext(platform::OpenPanelAnswer::choosing({spaced, other}));
  EXPECT_EQ(call("dialog.showFilePicker", R"({"multiple":true,"types":["png",".TOVEL",""],"windowId":"page"})",
                 page.get()),
            parse(R"({"paths":["/tmp/two%20words.txt","/tmp/b.txt"]})"));
  const auto shown = openPanels->presented();
  ASSERT_EQ(shown.size(), 1u);
  // Shown on its own even though both the caller and "windowId" point to a visible window.
  EXPECT_EQ(shown[0].presentation, platform::DialogPresentation::freeStanding);
  EXPECT_TRUE(shown[0].allowsMultipleSelection);
  EXPECT_FALSE(shown[0].canChooseDirectories);

  // In an autotest too it is cancelled at once, never left waiting.
  EXPECT_EQ(call("dialog.showFilePicker", R"({"multiple":"yes"})"), parse(R"({"paths":[]})"));
  // "yes" is not a boolean, so it does not turn on multiple selection.
  EXPECT_FALSE(openPanels->presented().at(1).allowsMultipleSelection);
  EXPECT_EQ(call("dialog.autotestFilePanelInfo", "null"), value("error: Execution failed: File dialog not found"));
}

}  // namespace TOVEL_UNITY_ID
