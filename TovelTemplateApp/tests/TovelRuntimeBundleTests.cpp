// The built TovelRuntime.bundle: its layout, what its library exports, and
// the launcher loading and starting it.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <variant>

#include "Platform/CoreFoundation/CFValues.hpp"
#include "Platform/Foundation/Bundle.hpp"
#include "TemplateLauncher/AutotestDriverABI.h"
#include "TemplateLauncher/RuntimeLoading.hpp"
#include "TovelTesting/FileTesting.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace fs = std::filesystem;

// The order of these two constants matters: objects at namespace scope in one translation unit are
// initialised from top to bottom, and the second is built from the first.
const fs::path builtBundle = TOVEL_RUNTIME_BUNDLE_DIR;
const fs::path builtLibrary = builtBundle / "Contents" / "MacOS" / "TovelRuntime";

/// Standard output of `command`.
std::string commandOutput(const std::string& command) {
  std::string output;
  // The command goes through a shell, so callers put single quotes around the paths they splice
  // in. Only standard output is collected; error output goes wherever the test's own does.
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[4096];
  std::size_t read = 0;
  while ((read = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, read);
  // The close returns the command's wait status, which is zero only for a normal exit with code 0.
  // It is an EXPECT because the ASSERT macros return without a value and so can't be used in a
  // function that returns a string.
  EXPECT_EQ(::pclose(pipe), 0) << command;
  return output;
}

// A value that the cast doesn't yield as a string becomes an empty string, so a caller's
// comparison fails with a readable mismatch instead of dereferencing null.
std::string infoString(const platform::Bundle& bundle, std::string_view key) {
  const auto text = platform::cfCast<platform::CFString>(bundle.objectForInfoDictionaryKey(key));
  return text ? text->string() : std::string();
}

TEST(TovelRuntimeBundle, InfoPlistNamesTheLibraryAndThePrincipalClassAndTheResourcesAreInPlace) {
  const auto bundle = platform::Bundle::withPath(builtBundle);
  ASSERT_TRUE(bundle);
  EXPECT_EQ(bundle->bundleIdentifier(), std::optional<std::string>("app.tovel.runtime"));
  EXPECT_EQ(infoString(*bundle, "CFBundleExecutable"), "TovelRuntime");
  EXPECT_EQ(infoString(*bundle, "NSPrincipalClass"), "TovelRuntimeEntry");
  EXPECT_EQ(bundle->executablePath(), std::optional<std::string>(builtLibrary.string()));

  const fs::path node = builtBundle / "Contents" / "Resources" / "macos-app_TovelRuntimeCore.bundle" / "node";
  std::ifstream nvmrc(node / ".nvmrc");
  std::string version;
  std::getline(nvmrc, version);
  // A missing .nvmrc also ends here, since reading from a stream that failed to open leaves the
  // string empty. Going on would search for a name with no version in it.
  ASSERT_FALSE(version.empty());
  bool archive = false;
  for (const auto& entry : fs::directory_iterator(node)) {
    const auto name = entry.path().filename().string();
    // The version must be followed directly by the platform part, so a partial version doesn't
    // match: with "22.1" in .nvmrc, "node-v22.1.0-linux-x64.tar.gz" is rejected, while "22.1.0"
    // accepts it. The architecture is left open.
    archive = archive || (name.starts_with("node-v" + version + "-linux-") && name.ends_with(".tar.gz"));
  }
  EXPECT_TRUE(archive) << "no archive of node " << version << " in " << node;
  // The toolkit's images travel with the runtime.
  EXPECT_TRUE(fs::is_directory(builtBundle / "Contents" / "Resources" / "macos-ui_PelmoraMacOSUI.bundle" / "icons"));
}

TEST(TovelRuntimeBundle, LibraryExportsOnlyItsPrincipalClassAndTheAutotestDriverAndNamesNoFolderBesideItself) {
  // Symbols every shared library defines for the loader.
  const std::set<std::string> linkerDefined = {"_init", "_fini", "_edata", "_end", "__bss_start"};
  std::istringstream symbols(commandOutput("nm -D --defined-only '" + builtLibrary.string() + "'"));
  std::vector<std::string> exported;
  for (std::string line; std::getline(symbols, line);) {
    // Each line ends with the symbol's name, as in "0000000000001139 T name", so the text after
    // the last space is taken. A line without a space is kept whole, because npos + 1 wraps to 0.
    const auto name = line.substr(line.find_last_of(' ') + 1);
    if (!linkerDefined.contains(name)) exported.push_back(name);
  }
  // The comparison depends on order as well as content; it works because nm sorts by name unless
  // told otherwise.
  EXPECT_EQ(exported, (std::vector<std::string>{"TovelAutotestDriverEntry", "TovelPrincipalClass_TovelRuntimeEntry"}));

  const auto dynamic = commandOutput("readelf -d '" + builtLibrary.string() + "'");
  // Both tags need their own check, since "RPATH" is not a substring of "RUNPATH".
  EXPECT_EQ(dynamic.find("RPATH"), std::string::npos) << dynamic;
  EXPECT_EQ(dynamic.find("RUNPATH"), std::string::npos) << dynamic;
  EXPECT_EQ(dynamic.find("ORIGIN"), std::string::npos) << dynamic;
}

/// The built bundle's Info.plist and library in a private folder, where the
/// launcher's ownership checks pass whatever the build folder's modes are.
class CopiedRuntime {
 public:
  CopiedRuntime() {
    fs::permissions(root.path(), fs::perms::owner_all, fs::perm_options::replace);
    fs::create_directories(path() / "Contents" / "MacOS");
    fs::copy_file(builtBundle / "Contents" / "Info.plist", path() / "Contents" / "Info.plist");
    fs::copy_file(builtLibrary, path() / "Contents" / "MacOS" / "TovelRuntime");
    // The modes are set explicitly because new folders depend on the umask and copied files take
    // over the mode of their source. With 0755 and 0644 only the owner can write.
    for (const auto& folder : {path(), path() / "Contents", path() / "Contents" / "MacOS"}) {
      fs::permissions(folder, fs::perms(0755), fs::perm_options::replace);
    }
    fs::permissions(path() / "Contents" / "Info.plist", fs::perms(0644), fs::perm_options::replace);
    fs::permissions(path() / "Contents" / "MacOS" / "TovelRuntime", fs::perms(0755), fs::perm_options::replace);
  }
  fs::path path() const { return root.path() / "TovelRuntime.bundle"; }

  platform::testing::TemporaryDirectory root;
};

fs::path writeApp(const fs::path& folder, const std::string& identifierEntry) {
  const fs::path app = folder / "Hello.app";
  fs::create_directories(app / "Contents" / "MacOS");
  // The identifier entry is spliced in as raw XML, so an empty string yields a valid property list
  // without that key. The stream is a temporary, closed at the end of this statement, so the file
  // is complete before the path is returned.
  std::ofstream(app / "Contents" / "Info.plist")
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" << identifierEntry
      << "<key>CFBundleExecutable</key><string>Hello</string></dict></plist>\n";
  return app;
}

TEST(TovelRuntimeBundle, LauncherLoadsTheBuiltRuntimeAndItsStartRunsOrRefusesAnAppWithoutIdentity) {
  CopiedRuntime runtime;
  const auto loaded = launcher::loadRuntime(runtime.path());
  // The failure text is evaluated only when the assertion fails; on success, getting a
  // LaunchFailure from the variant would throw.
  ASSERT_TRUE(std::holds_alternative<launcher::LoadedRuntime>(loaded))
      << std::get<launcher::LaunchFailure>(loaded).title << ": " << std::get<launcher::LaunchFailure>(loaded).message;
  const auto& entry = std::get<launcher::LoadedRuntime>(loaded);
  EXPECT_EQ(entry.principalClass->abi, TOVEL_RUNTIME_ENTRY_ABI);
  EXPECT_STREQ(entry.principalClass->name, "TovelRuntimeEntry");
  EXPECT_STREQ(entry.principalClass->rootClassName, "NSObject");
  // The expected path is made canonical because the temporary folder may itself be reached through
  // a symbolic link.
  EXPECT_EQ(entry.libraryPath, fs::canonical(runtime.path() / "Contents" / "MacOS" / "TovelRuntime").string());
  EXPECT_EQ(entry.principalClass->classMethodForSelector("startWithAppBundle"), nullptr);

  // The start changes the whole process, so each runs in a child. The event
  // loop is not run: the app delegate has no launch sequence yet to end it.
  platform::testing::TemporaryDirectory apps;
  const fs::path good = writeApp(apps.path() / "good", "<key>CFBundleIdentifier</key><string>app.tovel.macos.hello</string>");
  const fs::path bad = writeApp(apps.path() / "bad", "");
  // The start joins the session bus (a private one), whose thread a child
  // forked from this threaded process may not start under the thread
  // sanitizer: each child runs the test afresh.
  platform::testing::ScopedEnvironment environment;
  // This has to precede the death tests: each child repeats the test from its start up to its own
  // statement, and so sets the variable to its own temporary folder before starting the runtime.
  environment.set("XDG_RUNTIME_DIR", apps.path().string());
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        entry.start(good.c_str(), entry.libraryPath.c_str());
        std::fflush(nullptr);
        ::_exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  // Exit code 1 must come from inside the start call; if the call returned, the child would leave
  // with 3 and the test would fail. The pattern is matched against the child's error output.
  EXPECT_EXIT(
      {
        entry.start(bad.c_str(), entry.libraryPath.c_str());
        ::_exit(3);  // not reached: the runtime ends the process
      },
      ::testing::ExitedWithCode(1), "\\(critical\\): Unable to start app.*The app's bundle has no bundle identifier\\.");
}

TEST(TovelRuntimeBundle, AutotestDriverAnswersOnlyWhileItsVariableIsSet) {
  CopiedRuntime runtime;
  const auto loaded = launcher::loadRuntime(runtime.path());
  ASSERT_TRUE(std::holds_alternative<launcher::LoadedRuntime>(loaded));
  Dl_info info{};
  // The address of the principal class leads back to the library file that contains it. Unlike
  // most loader calls, dladdr reports failure with 0.
  ASSERT_NE(::dladdr(std::get<launcher::LoadedRuntime>(loaded).principalClass, &info), 0);
  // With RTLD_NOLOAD this succeeds only if the library is already resident, so the symbol is
  // looked up in the copy the launcher loaded. It still adds a reference, which the dlclose at the
  // end gives back.
  void* handle = ::dlopen(info.dli_fname, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  ASSERT_NE(handle, nullptr) << info.dli_fname;
  const auto entry = reinterpret_cast<TovelAutotestDriverEntryFunction>(::dlsym(handle, TOVEL_AUTOTEST_DRIVER_SYMBOL));
  ASSERT_NE(entry, nullptr);

  // Refused, and the refusal logged, while the variable is not set.
  EXPECT_EXIT(
      {
        ::unsetenv(TOVEL_AUTOTEST_DRIVER_VARIABLE);
        const bool refused = entry() == nullptr;
        std::fflush(nullptr);
        ::_exit(refused ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "Refused the autotest driver: TOVEL_AUTOTEST_PARITY_SCENARIO is not set");
  // The variable is set in the child only, so neither death test affects the other or the parent.
  // The null check comes first in the condition, so a refused driver gives exit code 3 instead of
  // a crash.
  EXPECT_EXIT(
      {
        ::setenv(TOVEL_AUTOTEST_DRIVER_VARIABLE, "1", 1);
        const TovelAutotestDriver* driver = entry();
        // Arming needs an observer; nothing is armed without one.
        const bool answered = driver != nullptr && driver->abi == TOVEL_AUTOTEST_DRIVER_ABI &&
                              driver->arm(nullptr, nullptr, 0) == -1;
        ::_exit(answered ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
  ::dlclose(handle);
}

}  // namespace TOVEL_UNITY_ID
}  // namespace tovel
