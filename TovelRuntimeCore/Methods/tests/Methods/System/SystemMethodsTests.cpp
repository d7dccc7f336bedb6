/*
 * Exercises three system methods against a fixture desktop: opening a URL, showing the folder of a
 * file, and reporting system information. The first two are observed through a shell script that
 * stands as xdg-open on a private PATH. run() or failure() executes the method, the script records
 * its arguments, and opened() reads and clears that record, so a test can check the answer and the
 * launch together. A test sets the script's exit status by writing a file beforehand. The
 * information test swaps process-wide version, flavor and appearance values instead, and puts them
 * back at its end.
 */
#include "TovelRuntimeCore/Methods/System/SystemMethods.hpp"

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <boost/json.hpp>

#include "PelmoraBase/Build/BuildFlavor.hpp"
#include "PelmoraBase/Build/Version.hpp"
#include "Platform/Events/Appearance.hpp"
#include "Platform/Events/HeadlessAppearance.hpp"
#include "Platform/Values/Error.hpp"
#include "Platform/Values/URL.hpp"
#include "TovelRuntimeCore/Runtime/ProcessInfoOS.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "../PrivateGLibDesktop.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace fs = std::filesystem;
namespace json = boost::json;
using platform::testing::runOnMainActor;

void writeFile(const fs::path& path, const std::string& text, bool executable = false) {
  fs::create_directories(path.parent_path());
  // The stream is a temporary, so the file is flushed and closed before the permissions change. A
  // script still open for writing could not be executed.
  std::ofstream(path) << text;
  if (executable) fs::permissions(path, fs::perms::owner_all);
}

/// Runs `method` the way the registry does, with `params` parsed from JSON
/// text (none for an empty text).
json::value run(NativeMethod& method, const std::string& params = "") {
  // An empty text leaves this unset and the method gets a null pointer, which is a different input
  // from "{}", an empty object.
  std::optional<json::object> parsed;
  if (!params.empty()) parsed = json::parse(params).as_object();
  // The lambda holds its own copy of the parameters because execute() receives a pointer into it,
  // which has to stay valid until the awaited call ends.
  return runOnMainActor([&method, parsed]() -> platform::Async<json::value> {
    auto call = method.execute(parsed ? &*parsed : nullptr, nullptr);
    co_return co_await std::move(call);
  });
}

/// The text of the `NativeMethodError` a call fails with ("" when it does not).
std::string failure(NativeMethod& method, const std::string& params) {
  // Just NativeMethodError is turned into text. Another exception type leaves this function and
  // fails the test, and a call that succeeds gives "", which matches no expected message.
  try {
    run(method, params);
  } catch (const NativeMethodError& error) {
    return error.localizedDescription();
  }
  return "";
}

// Binding the reference at namespace scope makes the call during static initialization, before the
// tests run. The variable itself is not read.
[[maybe_unused]] const testing::PrivateGLibDesktop& systemMethodsDesktop = testing::privateGLibDesktop();

/// A desktop made of fixture folders: the program's private desktop (one
/// application for "https" URLs), no file manager on the session bus, and
/// an "xdg-open" stand-in that writes its arguments to "opened" and exits
/// with the status in "open-status".
class SystemMethodsTest : public ::testing::Test {
 protected:
  SystemMethodsTest() {
    const std::string dir = root.path().string();
    // The search path holds this one folder, so the script below has to name mv and cat by their
    // full paths; printf, echo and exit are built into the shell.
    environment.set("PATH", (root.path() / "bin").string());
    environment.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dir + "/no-bus");
    // The arguments go to a temporary name and are then renamed, so "opened" appears complete or
    // not at all. Without an "open-status" file the cat fails and echo supplies 0, which makes
    // success the default.
    writeFile(root.path() / "bin/xdg-open",
              "#!/bin/sh\n"
              "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + dir + "/opened.tmp'\n"
              "/bin/mv '" + dir + "/opened.tmp' '" + dir + "/opened'\n"
              "exit $(/bin/cat '" + dir + "/open-status' 2>/dev/null || echo 0)\n",
              true);
  }

  /// What the opener was given, one argument a line; empty when it never ran.
  std::string opened() {
    // A missing file leaves the stream unopened and the text empty. The record is removed after
    // reading, so the next call reports just what was launched since this one.
    std::ifstream in(root.path() / "opened");
    std::stringstream text;
    text << in.rdbuf();
    fs::remove(root.path() / "opened");
    return text.str();
  }

  // Members are destroyed in reverse order, so the folder still exists while the environment
  // object is being torn down.
  platform::testing::TemporaryDirectory root;
  platform::testing::ScopedEnvironment environment;
};

TEST_F(SystemMethodsTest, OpenURLChecksTheURLAndTheApplicationBeforeOpening) {
  OpenURLMethod method("system.openURL");
  struct Case {
    std::string params;
    std::string error;
  };
  // The cases form two stages: a missing, mistyped, empty or malformed URL is an invalid
  // parameter, while a well-formed one that no application handles fails in execution. "-h" falls
  // in the second group and must not reach xdg-open, where it would be read as an option.
  const Case cases[] = {
      {"", "Invalid parameters: valid url is required"},
      {"{}", "Invalid parameters: valid url is required"},
      {R"({"url":42})", "Invalid parameters: valid url is required"},
      {R"({"url":""})", "Invalid parameters: valid url is required"},
      {R"({"url":"https://example.com/a b"})", "Invalid parameters: valid url is required"},
      {R"({"url":"unknown:thing"})", "Execution failed: No application found to open URL"},
      {R"({"url":"-h"})", "Execution failed: No application found to open URL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params);
    EXPECT_EQ(failure(method, c.params), c.error);
    // An error text alone would not show that the refusal came before the launch; the empty record
    // does.
    EXPECT_EQ(opened(), "");
  }

  // A missing, false or mistyped "activate" makes no difference to the result.
  for (const std::string activate : {"", R"(,"activate":false)", R"(,"activate":"no")"}) {
    SCOPED_TRACE(activate);
    // The raw string needs its own delimiter because the URL ends in a parenthesis followed by a
    // quote. The "&" and "$(e)" must arrive unchanged as one argument, which shows that no shell
    // interprets the URL on its way.
    EXPECT_EQ(run(method, R"j({"url":"https://example.com/a?b=c&d=$(e)")j" + activate + "}"), json::value(true));
    EXPECT_EQ(opened(), "https://example.com/a?b=c&d=$(e)\n");
  }

  // The script now exits with 4, so the same kind of URL that succeeded above must be reported as
  // a failure.
  writeFile(root.path() / "open-status", "4\n");
  EXPECT_EQ(failure(method, R"({"url":"https://example.com/"})"), "Execution failed: Failed to open URL");
}

TEST_F(SystemMethodsTest, OpenURLWithoutTheDesktopToolsSaysWhatIsMissing) {
  OpenURLMethod method("system.openURL");
  fs::remove(root.path() / "bin/xdg-open");
  // The error is caught here as platform::Error with its own wording, because failure() handles
  // NativeMethodError.
  try {
    run(method, R"({"url":"https://example.com/"})");
    ADD_FAILURE() << "no error";
  } catch (const platform::Error& error) {
    EXPECT_EQ(error.localizedDescription(), "xdg-open was not found on the search path; install the xdg-utils package");
  }
}

TEST_F(SystemMethodsTest, RevealInFinderShowsTheItemTheExistenceCheckFound) {
  RevealInFinderMethod method("system.revealInFinder");
  // Expected folders are compared as text, so links in the temporary folder's own path are
  // resolved first.
  const fs::path base = fs::canonical(root.path());
  // The percent sign and space show that the path is taken literally and not decoded as a URL.
  writeFile(base / "docs/100% done.txt", "x");
  writeFile(base / "real/inner.txt", "x");
  fs::create_directory_symlink(base / "real", base / "docs/linked");
  fs::create_symlink(base / "real/inner.txt", base / "docs/shortcut.txt");
  fs::create_symlink(base / "nowhere", base / "docs/broken");
  const std::string docs = platform::URL::fileURLWithPath((base / "docs").string(), true).absoluteString();
  const std::string real = platform::URL::fileURLWithPath((base / "real").string(), true).absoluteString();

  // Without a file manager on the bus, the item's folder is opened.
  struct Shown {
    std::string path;
    std::string folder;
  };
  const Shown shown[] = {
      {(base / "docs/100% done.txt").string(), docs},
      {(base / "real/../docs/100% done.txt").string(), docs},
      {(base / "docs/linked/inner.txt").string(), real},  // in the folder the link leads to
      {(base / "docs/shortcut.txt").string(), docs},      // a link to a file is shown in its own folder
      // ".." after a link leaves the folder the link leads to: the item is the
      // folder above "real", shown in its own parent.
      {(base / "docs/linked/..").string(),
       platform::URL::fileURLWithPath(base.parent_path().string(), true).absoluteString()},
  };
  for (const auto& c : shown) {
    SCOPED_TRACE(c.path);
    // Serializing the object escapes whatever the path contains, so it reaches the method
    // unchanged.
    EXPECT_EQ(run(method, json::serialize(json::object{{"path", c.path}})), json::value(true));
    EXPECT_EQ(opened(), c.folder + "\n");
  }

  struct Refused {
    json::value params;
    std::string error;
  };
  const std::string missing = (base / "docs/missing %20.txt").string();
  // The link itself exists but its target does not, and that counts as a path that does not exist.
  const std::string broken = (base / "docs/broken").string();
  // A C string function would stop at the zero byte and find the existing file. The whole string
  // has to be refused, and the message repeats it including the tail.
  const std::string cut = (base / "docs/100% done.txt").string() + std::string(1, '\0') + "tail";
  const Refused refused[] = {
      {json::object{}, "Invalid parameters: path is required"},
      {json::object{{"path", 7}}, "Invalid parameters: path is required"},
      {json::object{{"path", missing}}, "Execution failed: Path does not exist: " + missing},
      {json::object{{"path", broken}}, "Execution failed: Path does not exist: " + broken},
      {json::object{{"path", "~"}}, "Execution failed: Path does not exist: ~"},
      {json::object{{"path", ""}}, "Execution failed: Path does not exist: "},
      // A relative path would name an item of whatever folder the process runs in.
      {json::object{{"path", "."}}, "Execution failed: Path does not exist: ."},
      {json::object{{"path", cut}}, "Execution failed: Path does not exist: " + cut},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(json::serialize(c.params));
    EXPECT_EQ(failure(method, json::serialize(c.params)), c.error);
    EXPECT_EQ(opened(), "");
  }

  writeFile(root.path() / "open-status", "2\n");
  const std::string path = (base / "real/inner.txt").string();
  EXPECT_EQ(failure(method, json::serialize(json::object{{"path", path}})),
            "Execution failed: Failed to reveal path: " + path);
}

TEST_F(SystemMethodsTest, GetInfoReportsTheSystemTheAppAndTheAppearance) {
  // These three values are shared by the whole process, so they are saved here and restored at the
  // end for the tests that follow.
  const auto savedVersion = pelmora::Version::unsafeCurrent;
  const auto savedFlavor = pelmora::BuildFlavor::unsafeCurrent;
  const auto savedAppearance = platform::SystemAppearance::current();
  auto appearance = std::make_shared<platform::HeadlessSystemAppearance>();
  platform::SystemAppearance::install(appearance);
  pelmora::Version::unsafeCurrent = pelmora::Version(2, 5, 1, 44);
  GetSystemInfoMethod method("system.getInfo");

  utsname names{};
  ASSERT_EQ(::uname(&names), 0);
  const std::string machine = names.machine;
  // Two machine names are translated, x86_64 to x64 and aarch64 to arm64; another name is expected
  // unchanged.
  const std::string arch = machine == "x86_64" ? "x64" : machine == "aarch64" ? "arm64" : machine;

  pelmora::BuildFlavor::unsafeCurrent = pelmora::BuildFlavor::production;
  const json::value light = run(method, R"({"ignored":true})");
  // Comparing whole objects also rejects extra keys. In production the version 2, 5, 1, 44 is
  // reported without its last number, as "2.5.1".
  EXPECT_EQ(light, (json::object{{"osName", ProcessInfoOS::osName()},
                                 {"osVersion", ProcessInfoOS::osVersion()},
                                 {"osArch", arch},
                                 {"appVersion", "2.5.1"},
                                 {"isDarkMode", false}}));

  appearance->setAppearance(platform::NSAppearanceNameDarkAqua);
  pelmora::BuildFlavor::unsafeCurrent = pelmora::BuildFlavor::development;
  const json::value dark = run(method);
  EXPECT_EQ(dark.at("appVersion"), "2.5.1.44");
  EXPECT_EQ(dark.at("isDarkMode"), true);

  platform::SystemAppearance::install(savedAppearance);
  pelmora::Version::unsafeCurrent = savedVersion;
  pelmora::BuildFlavor::unsafeCurrent = savedFlavor;
}

}  // namespace TOVEL_UNITY_ID
}  // namespace tovel
