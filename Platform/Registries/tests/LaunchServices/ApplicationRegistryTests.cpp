/*
 * Exercises the application registry through its public calls, against real bundles and a real
 * registry file in a temporary folder. The fixture points XDG_DATA_HOME into that folder, so
 * everything a test registers or writes stays there. Tests build bundles, register them and read
 * the list back by bundle identifier; some first put text of their own in the registry file or
 * block its path. Two kinds of failure reporting are covered: registerApplication throws, while
 * registerURL returns a status.
 */
#include "Platform/LaunchServices/ApplicationRegistry.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Foundation/Bundle.hpp"
#include "TovelTesting/FileTesting.hpp"

namespace TOVEL_UNITY_ID {

using platform::ApplicationRegistry;
using platform::ApplicationRegistryError;
using platform::testing::ScopedEnvironment;
using platform::testing::TemporaryDirectory;

constexpr std::string_view kMainIdentifier = "app.tovel.macos.main";

// `folder_` must stay declared before `environment_`: the members are destroyed in reverse, so the
// environment object goes while the folder it points into still exists.
class ApplicationRegistryTest : public ::testing::Test {
 protected:
  // The "data" folder is named but not created, so each test starts without a registry file.
  ApplicationRegistryTest() { environment_.set("XDG_DATA_HOME", (folder_.path() / "data").string()); }

  /// A bundle "<name>.app" in the test's folder whose Info.plist names `identifier`.
  std::filesystem::path makeBundle(const std::string& name, std::string_view identifier) const {
    auto root = folder_.path() / "apps" / (name + ".app");
    std::filesystem::create_directories(root / "Contents");
    // The stream is a temporary, closed at the end of the statement, so the plist is complete on
    // disk when the path is returned.
    std::ofstream(root / "Contents" / "Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
           "  <key>CFBundleIdentifier</key>\n  <string>"
        << identifier << "</string>\n</dict>\n</plist>\n";
    return root;
  }

  // Asks the registry anew on each call and gives plain paths in the order the registry lists
  // them, so tests can compare whole lists.
  static std::vector<std::string> registered(std::string_view identifier) {
    std::vector<std::string> paths;
    for (const auto& url : ApplicationRegistry::urlsForApplicationsWithBundleIdentifier(identifier)) {
      EXPECT_TRUE(url.isFileURL());
      paths.push_back(url.path());
    }
    return paths;
  }

  // Goes round the registry's own writer to plant any text. The folder is made first because
  // opening a stream does not create folders.
  static void writeRegistry(const std::string& text) {
    std::filesystem::create_directories(ApplicationRegistry::registryPath().parent_path());
    std::ofstream(ApplicationRegistry::registryPath(), std::ios::binary | std::ios::trunc) << text;
  }

  TemporaryDirectory folder_;
  ScopedEnvironment environment_;
};

TEST_F(ApplicationRegistryTest, CopiesAreListedInRegistrationOrderAsRegistered) {
  EXPECT_EQ(ApplicationRegistry::registryPath(), folder_.path() / "data" / "tovel" / "registered-applications.json");
  // A registry file that does not exist reads as an empty list, not as an error.
  EXPECT_TRUE(registered(kMainIdentifier).empty());

  auto first = makeBundle("Main", kMainIdentifier);
  auto second = makeBundle("Main Copy", kMainIdentifier);
  auto other = makeBundle("Other", "app.example.other");
  ApplicationRegistry::registerApplication(first);
  ApplicationRegistry::registerApplication(second);
  ApplicationRegistry::registerApplication(other);
  ApplicationRegistry::registerApplication(first.string() + "/");  // registered already: keeps its place

  // `first` was registered twice, the second time with a trailing slash, yet it appears once and
  // still ahead of `second`.
  std::vector<std::string> expected = {first.string(), second.string()};
  EXPECT_EQ(registered(kMainIdentifier), expected);
  EXPECT_EQ(registered("app.example.other"), std::vector<std::string>{other.string()});
  EXPECT_TRUE(registered("app.tovel.macos.MAIN").empty());  // identifiers compare exactly

  // A copy deleted since is still listed: whoever uses the list decides.
  std::filesystem::remove_all(second);
  EXPECT_EQ(registered(kMainIdentifier), expected);
}

TEST_F(ApplicationRegistryTest, CorruptRegistryIsEmptyAndRewrittenByTheNextRegistration) {
  // These fail at different depths: no text, no JSON, no object at the top, no list, a list of the
  // wrong type, and a list that breaks off after a good entry. The last one shows that nothing is
  // salvaged from text that does not parse.
  const std::string corrupt[] = {
      "",
      "not json {",
      "[]",
      "{}",
      "{\"applications\": 5}",
      "{\"applications\": [{\"bundleIdentifier\": \"app.tovel.macos.main\", \"path\": \"/A.app\"}",  // cut short
  };
  for (const auto& text : corrupt) {
    writeRegistry(text);
    EXPECT_TRUE(registered(kMainIdentifier).empty()) << text;
  }

  // Entries of the wrong shape are left out, the others kept.
  writeRegistry(
      "{\"applications\": [1, {\"bundleIdentifier\": \"app.tovel.macos.main\"},"
      " {\"bundleIdentifier\": \"app.tovel.macos.main\", \"path\": \"relative.app\"},"
      " {\"bundleIdentifier\": 7, \"path\": \"/Seven.app\"},"
      " {\"bundleIdentifier\": \"app.tovel.macos.main\", \"path\": \"/Applications/Main.app\"}]}");
  // Of the five entries, only the last has a string identifier together with an absolute path.
  EXPECT_EQ(registered(kMainIdentifier), std::vector<std::string>{"/Applications/Main.app"});

  writeRegistry("garbage");
  // Registering over garbage must succeed and leave just the new bundle.
  auto bundle = makeBundle("Main", kMainIdentifier);
  ApplicationRegistry::registerApplication(bundle);
  EXPECT_EQ(registered(kMainIdentifier), std::vector<std::string>{bundle.string()});
  // Parses the file independently, since a reader that forgives bad text could not show that the
  // rewritten file is sound.
  std::ifstream stream(ApplicationRegistry::registryPath());
  std::stringstream text;
  text << stream.rdbuf();
  boost::system::error_code error;
  boost::json::parse(text.str(), error);
  EXPECT_FALSE(error) << text.str();
}

TEST_F(ApplicationRegistryTest, BundlesThatCannotBeRegistered) {
  // Expects an ApplicationRegistryError with invalid_argument. An exception of another type is not
  // caught here and fails the test.
  auto invalidArgument = [](const std::filesystem::path& path) {
    try {
      ApplicationRegistry::registerApplication(path);
      ADD_FAILURE() << path << ": registered";
    } catch (const ApplicationRegistryError& error) {
      EXPECT_EQ(error.code(), std::make_error_code(std::errc::invalid_argument)) << path;
    }
  };
  invalidArgument(folder_.path() / "missing.app");
  std::filesystem::create_directories(folder_.path() / "Plain.app" / "Contents");
  invalidArgument(folder_.path() / "Plain.app");  // no Info.plist, so no identifier
  // The bundle is complete, but the byte 0xFF makes its path invalid UTF-8.
  invalidArgument(makeBundle("Bad\xff", kMainIdentifier));
  // A refused bundle must not even bring the registry file into being.
  EXPECT_FALSE(std::filesystem::exists(ApplicationRegistry::registryPath()));

  // The registry's folder cannot be made: a file stands in its place.
  std::filesystem::create_directories(folder_.path() / "data");
  // registryPath() lies in "data/tovel", so a regular file of that name keeps the folder from
  // being created. The bundle registered next is a good one, which leaves the registry as the only
  // cause of the error.
  std::ofstream(folder_.path() / "data" / "tovel") << "in the way";
  EXPECT_THROW(ApplicationRegistry::registerApplication(makeBundle("Main", kMainIdentifier)), ApplicationRegistryError);
}

TEST_F(ApplicationRegistryTest, RegisteringAURLForLaunchTellsWhatIsMissingByItsStatus) {
  // Makes a bundle folder with `info` as its Info.plist, or without that file when `info` is
  // empty.
  const auto folder = [&](const std::string& name, const std::optional<std::string>& info) {
    const auto root = folder_.path() / "launch" / (name + ".app");
    std::filesystem::create_directories(root / "Contents");
    if (info) std::ofstream(root / "Contents" / "Info.plist") << *info;
    return root;
  };
  const auto plist = [](const std::string& entries) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + entries + "</dict></plist>\n";
  };
  // Kept as separate entries so that a case can leave out just one of them.
  const std::string identifier = "<key>CFBundleIdentifier</key><string>app.example.launch</string>";
  const std::string executable = "<key>CFBundleExecutable</key><string>Launch</string>";
  const auto whole = folder("Whole", plist(identifier + executable));
  const auto fileURL = [](const std::filesystem::path& path) { return platform::URL::fileURLWithPath(path.string()); };
  std::ofstream(folder_.path() / "file.app") << "not a folder";
  struct Case {
    std::string what;
    platform::URL url;
    std::int32_t status;
  };
  // Problems with the URL or path give errno values, problems inside the bundle the registry's own
  // statuses. A plist that is no dictionary counts as malformed, while a dictionary lacking a
  // needed entry, or holding an empty executable, counts as missing information.
  const Case cases[] = {
      {"no file URL", *platform::URL::fromString("https://example.com/Whole.app"), EINVAL},
      {"nothing there", fileURL(folder_.path() / "Missing.app"), ENOENT},
      {"a file", fileURL(folder_.path() / "file.app"), ENOTDIR},
      {"no Info.plist", fileURL(folder("Bare", std::nullopt)), ApplicationRegistry::missingInfoStatus},
      {"no property list", fileURL(folder("Garbled", "<plist><dict>")), ApplicationRegistry::malformedInfoStatus},
      {"no dictionary", fileURL(folder("Listed", "<plist version=\"1.0\"><array/></plist>")),
       ApplicationRegistry::malformedInfoStatus},
      {"no identifier", fileURL(folder("Anonymous", plist(executable))), ApplicationRegistry::missingInfoStatus},
      {"no executable", fileURL(folder("Idle", plist(identifier))), ApplicationRegistry::missingInfoStatus},
      {"an empty executable", fileURL(folder("Empty", plist(identifier + "<key>CFBundleExecutable</key><string/>"))),
       ApplicationRegistry::missingInfoStatus},
  };
  for (const auto& c : cases) EXPECT_EQ(ApplicationRegistry::registerURL(c.url), c.status) << c.what;
  // The cases "Idle" and "Empty" carry this identifier, so a registration made despite an error
  // status would show up here.
  EXPECT_TRUE(registered("app.example.launch").empty());

  // The path is taken decoded: a folder named with a space registers as itself.
  const auto spaced = folder("With Space", plist(identifier + executable));
  // `whole` is registered before and after `spaced`: both calls give 0, but it keeps its single,
  // first place.
  EXPECT_EQ(ApplicationRegistry::registerURL(fileURL(whole)), 0);
  EXPECT_EQ(ApplicationRegistry::registerURL(fileURL(spaced)), 0);
  EXPECT_EQ(ApplicationRegistry::registerURL(fileURL(whole)), 0);
  EXPECT_EQ(registered("app.example.launch"), (std::vector<std::string>{whole.string(), spaced.string()}));

  // A registry that cannot be written gives the system's error.
  std::filesystem::remove_all(folder_.path() / "data");
  std::ofstream(folder_.path() / "data") << "in the way";
  // `whole` registered without trouble above, so the error comes from the registry's path, where
  // "data" is now a file.
  EXPECT_EQ(ApplicationRegistry::registerURL(fileURL(whole)), ENOTDIR);
}

// Threads add different bundles to the same file at once. If one read the list and wrote it back
// over another's addition, the final count would fall short.
TEST_F(ApplicationRegistryTest, ConcurrentRegistrationsAllLand) {
  constexpr int kThreads = 6;
  constexpr int kBundlesPerThread = 8;
  std::vector<std::vector<std::filesystem::path>> bundles(kThreads);
  // All bundles are made before the first thread starts, so the threads compete only in
  // registering.
  for (int t = 0; t < kThreads; ++t) {
    for (int b = 0; b < kBundlesPerThread; ++b) {
      bundles[t].push_back(makeBundle("Copy " + std::to_string(t) + "-" + std::to_string(b), kMainIdentifier));
    }
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // `t` is copied because the loop goes on changing it; `bundles` can be a reference because the
    // threads are joined before it goes away.
    threads.emplace_back([&bundles, t] {
      for (const auto& bundle : bundles[t]) ApplicationRegistry::registerApplication(bundle);
    });
  }
  for (auto& thread : threads) thread.join();
  // 6 threads with 8 bundles each must leave 48 entries, as each path is different.
  EXPECT_EQ(registered(kMainIdentifier).size(), static_cast<std::size_t>(kThreads * kBundlesPerThread));
}

TEST_F(ApplicationRegistryTest, MainBundleRegistersItself) {
  // Resets the process-wide main bundle when the test ends, also when it ends by an exception, so
  // later tests do not see this one.
  struct RestoreMainBundle {
    ~RestoreMainBundle() { platform::Bundle::setMain(nullptr); }
  } restore;
  auto bundle = makeBundle("Launcher", "app.example.launcher");
  platform::Bundle::setMain(platform::Bundle::withPath(bundle));
  ApplicationRegistry::registerMainBundle();
  // Repeating the call must not add a second entry.
  ApplicationRegistry::registerMainBundle();
  EXPECT_EQ(registered("app.example.launcher"), std::vector<std::string>{bundle.string()});
}

}  // namespace
