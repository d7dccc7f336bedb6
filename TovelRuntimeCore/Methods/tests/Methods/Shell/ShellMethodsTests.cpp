/*
 * Calls the shell methods by name and checks their answers along with the traces they leave
 * outside the process. The fixture redirects those effects: a script in a temporary folder stands
 * in for the opener, the Trash lies in a private data folder, and a recording sound system takes
 * the beeps. Failures come back from the call helper as strings beginning with "error: ", so they
 * are compared like any other answer. The opener's record is consumed on reading, so each check
 * sees only the runs since the last one.
 */
#include "TovelRuntimeCore/Methods/Shell/ShellMethods.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "Platform/Sound/Sound.hpp"
#include "Platform/Values/URL.hpp"
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "../NativeMethodCalls.hpp"
#include "../PrivateGLibDesktop.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace fs = std::filesystem;
namespace json = boost::json;

// The Trash lies under the program's private data folder (GLib reads it once).
[[maybe_unused]] const testing::PrivateGLibDesktop& shellMethodsDesktop = testing::privateGLibDesktop();

// Creates missing parent folders and replaces an existing file. The unnamed stream closes at the
// end of its statement, so the text is on disk before the file is made executable; a script still
// open for writing could not be run.
void putFile(const fs::path& path, const std::string& text, bool executable = false) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
  if (executable) fs::permissions(path, fs::perms::owner_all);
}

// A file that is missing or cannot be read gives the empty string, the same as an empty file;
// opened() relies on this.
std::string contents(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

/// A registry with the shell family, an "xdg-open" stand-in that writes its
/// arguments to "opened" and exits with the status in "open-status", and a
/// sound system that records the beeps.
class ShellMethodsTest : public ::testing::Test {
 protected:
  ShellMethodsTest() {
    registerShellMethods(registry_);
    const std::string dir = root.path().string();
    // PATH holds only this folder, so no real opener can be found. The script has to name mv and
    // cat by their full paths for the same reason.
    environment.set("PATH", (root.path() / "bin").string());
    // The arguments go to a temporary file that is then renamed, so "opened" never appears half
    // written. Without an "open-status" file the script exits with 0.
    putFile(root.path() / "bin/xdg-open",
            "#!/bin/sh\n"
            "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + dir + "/opened.tmp'\n"
            "/bin/mv '" + dir + "/opened.tmp' '" + dir + "/opened'\n"
            "exit $(/bin/cat '" + dir + "/open-status' 2>/dev/null || echo 0)\n",
            true);
    platform::SoundSystem::install(sounds_);
    // The Trash is used only where the home folder exists, as on any desktop.
    fs::create_directories(shellMethodsDesktop.root / "home");
  }
  // Runs before the members are destroyed, so the recorder is uninstalled while it still exists.
  ~ShellMethodsTest() override { platform::SoundSystem::install(nullptr); }

  json::value call(const std::string& method, const std::string& params) {
    return testing::callNativeMethodJSON(registry_, method, params);
  }

  /// What the opener was given, one argument a line; empty when it never ran.
  std::string opened() {
    // Reading also removes the record, so a later empty result means the opener has not run since.
    // Removing a file that does not exist is no error here.
    const std::string text = contents(root.path() / "opened");
    fs::remove(root.path() / "opened");
    return text;
  }

  fs::path trash() const { return shellMethodsDesktop.root / "data/Trash"; }

  platform::testing::TemporaryDirectory root;
  platform::testing::ScopedEnvironment environment;
  std::shared_ptr<platform::HeadlessSoundSystem> sounds_ = std::make_shared<platform::HeadlessSoundSystem>();
  NativeMethodRegistry registry_;
};

TEST_F(ShellMethodsTest, APathThatIsNoStringIsRequiredBeforeAnythingHappens) {
  putFile(root.path() / "keep.txt", "x");
  for (const std::string method : {"shell.openPath", "shell.trashItem"}) {
    for (const std::string params : {"null", "{}", R"({"path":42})", R"({"path":null})", R"({"path":["/tmp"]})",
                                     R"({"path":{"path":"/tmp"}})", R"({"file":"/tmp"})"}) {
      EXPECT_EQ(call(method, params), json::value("error: Invalid parameters: path is required"))
          << method << " " << params;
    }
  }
  // Checked once after all the calls, so this covers every combination of method and parameters
  // above.
  EXPECT_EQ(opened(), "");
  EXPECT_TRUE(fs::exists(root.path() / "keep.txt"));
}

TEST_F(ShellMethodsTest, OpenPathHandsTheOpenerTheFileURLOfThePath) {
  const fs::path base = root.path();
  struct Case {
    std::string path;
    std::string url;
  };
  const std::vector<Case> cases{
      {base.string() + "/100% done.txt", "file://" + base.string() + "/100%25%20done.txt"},
      {base.string() + "/-h", "file://" + base.string() + "/-h"},
      {base.string() + "/$(touch x);`y`", "file://" + base.string() + "/$(touch%20x);%60y%60"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(call("shell.openPath", json::serialize(json::object{{"path", c.path}})), json::value(""));
    // A single line shows that the opener got exactly one argument and that no shell split or
    // expanded the path. The record is read right after the call, so the call must not return
    // before the opener has finished.
    EXPECT_EQ(opened(), c.url + "\n");
  }
}

/// Runs the test with the process in a folder of its own, holding "keep".
class ShellMethodsInFolderTest : public ShellMethodsTest {
 protected:
  // putFile creates the folder along with the file, so the process can only move into it
  // afterwards.
  ShellMethodsInFolderTest() {
    putFile(folder / "keep", "x");
    fs::current_path(folder);
  }
  // The process leaves the folder before the base class destroys the temporary folder around it.
  ~ShellMethodsInFolderTest() override { fs::current_path(saved); }

  const fs::path folder = root.path() / "work";
  // Initialised before the constructor's body runs, so it still holds the folder the process came
  // from.
  const fs::path saved = fs::current_path();
};

TEST_F(ShellMethodsInFolderTest, EmptyAndRelativePathsAreRefusedWithoutTouchingTheCurrentFolder) {
  // "keep" and "./keep" name a file that really exists in the current folder, so their refusal
  // comes from the path being relative and not from a missing file. "~" is not expanded to the
  // home folder either.
  for (const std::string path : {"", ".", "keep", "./keep", "-h", "--help me", "~", "$(touch x);`y`"}) {
    SCOPED_TRACE(path);
    const std::string params = json::serialize(json::object{{"path", path}});
    EXPECT_EQ(call("shell.openPath", params), json::value("Failed to open path"));
    EXPECT_EQ(opened(), "");
    EXPECT_EQ(call("shell.trashItem", params), json::value("error: Execution failed: Invalid argument"));
    EXPECT_EQ(contents(folder / "keep"), "x");
  }
}

TEST_F(ShellMethodsTest, OpenPathAnswersAFailureToOpenInsteadOfFailing) {
  // The shell drops the trailing newline when it reads the status, so the script exits with 2. The
  // opener does run and records the URL; its exit status alone makes the answer a failure.
  putFile(root.path() / "open-status", "2\n");  // the opener's "file missing"
  EXPECT_EQ(call("shell.openPath", R"({"path":"/no/such/file"})"), json::value("Failed to open path"));
  EXPECT_EQ(opened(), "file:///no/such/file\n");

  // A NUL would end the path early for the opener: nothing is opened.
  fs::remove(root.path() / "open-status");
  // The explicit length of 7 keeps the text after the NUL, where a plain literal would end at
  // "/tmp". With the status file gone the opener would succeed, so the failure must come from the
  // path itself.
  EXPECT_EQ(call("shell.openPath", json::serialize(json::object{{"path", std::string("/tmp\0/x", 7)}})),
            json::value("Failed to open path"));
  EXPECT_EQ(opened(), "");

  fs::remove(root.path() / "bin/xdg-open");
  EXPECT_EQ(call("shell.openPath", R"({"path":"/tmp"})"), json::value("Failed to open path"));
}

TEST_F(ShellMethodsTest, TrashItemMovesTheItemItselfIntoTheTrashWithItsOrigin) {
  // Resolves links in the temporary folder's own path, so the items are named by their real
  // location.
  const fs::path base = fs::canonical(root.path());
  putFile(base / "100% done.txt", "notes");
  putFile(base / "folder/inner.txt", "inner");
  putFile(base / "target.txt", "target");
  fs::create_symlink(base / "target.txt", base / "link.txt");
  // The Trash is the program's own, but an earlier test may have left these
  // very names in it, and a trashed item never replaces another.
  fs::remove_all(trash());

  struct Case {
    std::string name;
    std::string trashedName;
    std::string escapedPath;
  };
  // Only the last folder name is compared with the recorded path, so the check does not depend on
  // how the part before it is written.
  const std::string unique = base.filename().string();
  for (const Case& c : std::vector<Case>{{"100% done.txt", "100% done.txt", "/100%25%20done.txt"},
                                         {"folder", "folder", "/folder"},
                                         {"link.txt", "link.txt", "/link.txt"}}) {
    SCOPED_TRACE(c.name);
    const fs::path item = base / c.name;
    EXPECT_EQ(call("shell.trashItem", json::serialize(json::object{{"path", item.string()}})), json::value(true));
    // symlink_status looks at the link itself; following it would make a link left behind with a
    // missing target look removed.
    EXPECT_FALSE(fs::exists(fs::symlink_status(item)));
    // The item keeps its plain name in the Trash, while the path inside its info file is
    // percent-escaped.
    const std::string info = contents(trash() / "info" / (c.trashedName + ".trashinfo"));
    EXPECT_NE(info.find("[Trash Info]\n"), std::string::npos) << info;
    EXPECT_NE(info.find(unique + c.escapedPath + "\n"), std::string::npos) << info;
    EXPECT_NE(info.find("DeletionDate="), std::string::npos) << info;
  }
  EXPECT_EQ(contents(trash() / "files/100% done.txt"), "notes");
  EXPECT_EQ(contents(trash() / "files/folder/inner.txt"), "inner");
  EXPECT_TRUE(fs::is_symlink(trash() / "files/link.txt"));
  EXPECT_EQ(contents(base / "target.txt"), "target");  // a link's target stays
}

TEST_F(ShellMethodsTest, TrashItemFailsWithTheSystemsDescription) {
  const fs::path missing = root.path() / "missing.txt";
  const json::value answer = call("shell.trashItem", json::serialize(json::object{{"path", missing.string()}}));
  ASSERT_TRUE(answer.is_string());
  const std::string text(answer.as_string());
  // Only the prefix and the file name are checked, because the rest of the wording belongs to the
  // system.
  EXPECT_TRUE(text.starts_with("error: Execution failed: ")) << text;
  EXPECT_NE(text.find("missing.txt"), std::string::npos) << text;

  // Only the text before a NUL would reach the system, naming another item.
  putFile(root.path() / "keep", "x");
  // The length 7 counts the NUL and "/other". Cut at the NUL, the path would name the existing
  // "keep", which is why that file must still be there afterwards.
  const std::string cut = (root.path() / "keep").string() + std::string("\0/other", 7);
  EXPECT_EQ(call("shell.trashItem", json::serialize(json::object{{"path", cut}})),
            json::value("error: Execution failed: Invalid argument"));
  EXPECT_TRUE(fs::exists(root.path() / "keep"));
}

TEST_F(ShellMethodsTest, BeepPlaysTheAlertSoundWhateverTheParameters) {
  // Each step gives a method, its parameters and the expected answer. Parameters of the wrong kind
  // are ignored, and each call adds exactly one beep to the record.
  testing::runNativeMethodSteps(registry_, {{"shell.beep", "null", "true"},
                                   {"shell.beep", R"({"path":42,"volume":"loud"})", "true"}});
  EXPECT_EQ(sounds_->played(), (std::vector<std::string>{"beep", "beep"}));
}

}  // namespace TOVEL_UNITY_ID
}  // namespace tovel
