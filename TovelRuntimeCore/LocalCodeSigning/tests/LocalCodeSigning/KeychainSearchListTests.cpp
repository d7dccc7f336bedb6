/*
 * Checks how the user's keychain search list is parsed, normalised, cleaned, read and written, and
 * how the folder for local signing keychains is prepared. The first group of tests runs pure text
 * rules against a fixed HOME, since a leading "~/" expands from it. The second group puts a fake
 * `security` tool first on PATH and gives it a state folder, where a test plans the tool's next
 * answers and later reads the calls it recorded. Both groups get expected failures as text through
 * one helper, which accepts the runtime's own error type and no other.
 */
#include "LocalCodeSigning/KeychainSearchList.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "PelmoraLog/Error/PelmoraError.hpp"
#include "Platform/Values/Error.hpp"
#include "TovelRuntimeCore/Runtime/LogDomains.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "TovelTesting/LogCapture.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace fs = std::filesystem;
namespace Signing = LocalCodeSigning;
using Paths = std::vector<std::string>;
using AppError = pelmora::CommonError<pelmora::Log::Domains::App>;

/// The folder of the fake signing tools.
fs::path fakeSigningToolsFolder() { return platform::testing::sourceTreePath("testing/fake-signing-tools"); }



// Gives the failure reason of the `AppError` that `body` throws. When nothing or another error is
// thrown, it records a test failure and returns "", so a caller's comparison with a real reason
// fails as well.
std::string reasonOf(const std::function<void()>& body) {
  try {
    body();
    ADD_FAILURE() << "nothing thrown";
  } catch (const AppError& error) {
    return error.failureReason().unredacted();
  } catch (...) {
    ADD_FAILURE() << "another error: " << platform::Error::fromCurrentException().localizedDescription();
  }
  return "";
}

/// The home folder at /Users/u (nothing is made there).
class LocalCodeSigningSearchListRules : public ::testing::Test {
 protected:
  void SetUp() override { environment_.set("HOME", "/Users/u"); }
  platform::testing::ScopedEnvironment environment_;
};

// The order of the steps matters: outer blanks go first, then one pair of quotes, then the tilde.
// So " \"~/x\" " becomes "~/x" in quotes, then ~/x, then /Users/u/x. A lone quote is no pair and
// stays, and of doubled quotes the inner pair remains.
TEST_F(LocalCodeSigningSearchListRules, NormalisingTrimsDropsOnePairOfQuotesAndExpandsOnlyALeadingTildeSlash) {
  const std::pair<const char*, const char*> cases[] = {
      {"  \t/a/b.keychain-db \r\n", "/a/b.keychain-db"},
      {"  \"/a/b c.keychain\"  ", "/a/b c.keychain"},
      {"\"\"/a\"\"", "\"/a\""},
      {"\"a\"b\"", "a\"b"},
      {"\"", "\""},
      {"\"\"", ""},
      {"\"/a", "\"/a"},
      {"~/Library/Keychains/login.keychain-db", "/Users/u/Library/Keychains/login.keychain-db"},
      {" \"~/x\" ", "/Users/u/x"},
      {"~", "~"},
      {"~user/x", "~user/x"},
      {"/a/~/b", "/a/~/b"},
      {"", ""},
  };
  for (const auto& [path, normalized] : cases) {
    EXPECT_EQ(Signing::normalizedKeychainPath(path), normalized) << path;
  }
  // The home folder without its trailing "/".
  environment_.set("HOME", "/Users/u/");
  // A HOME that ends in "/" must not give "/Users/u//x": paths are compared as text, so a doubled
  // slash would make one keychain look like two.
  EXPECT_EQ(Signing::normalizedKeychainPath("~/x"), "/Users/u/x");
}

// Each line is trimmed and loses one pair of quotes, and a line with nothing left is skipped. The
// tilde is kept as it stands here; expanding it is left to normalisation.
TEST_F(LocalCodeSigningSearchListRules, ParsingGivesTheBarePathsInOrder) {
  const std::pair<const char*, Paths> cases[] = {
      {"    \"/Users/u/Library/Keychains/login.keychain-db\"\n\t\"/b c\"\n",
       {"/Users/u/Library/Keychains/login.keychain-db", "/b c"}},
      {"\"/a\"\r\n\r\n   \n\"~/b\"", {"/a", "~/b"}},
      {"\"\n\"\"\n/c", {"\"", "/c"}},
      {"", {}},
  };
  for (const auto& [text, paths] : cases) EXPECT_EQ(Signing::parseKeychainSearchList(text), paths) << text;
}

TEST_F(LocalCodeSigningSearchListRules, LocalSigningKeychainsAreRecognisedByTheirExactNames) {
  // The last path component decides, case and all: the fixed stem, optionally "-" and a suffix
  // (which may be empty), then exactly .keychain or .keychain-db. Quotes and a trailing "/" do not
  // matter, but a longer ending, such as that of a set-aside corrupt keychain, must not match, nor
  // may a parent folder's name.
  const std::pair<const char*, bool> cases[] = {
      {"/Users/u/Library/Keychains/tovel-local-signing.keychain-db", true},
      {"~/Library/Keychains/tovel-local-signing.keychain", true},
      {"\"/k/tovel-local-signing-staging.keychain-db\"", true},
      {"/k/tovel-local-signing-internal.keychain", true},
      {"/k/tovel-local-signing.keychain-db/", true},
      {"tovel-local-signing-.keychain-db", true},
      {"/k/tovel-local-signing.keychain-db.corrupt-1700000000-0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0", false},
      {"/k/my-tovel-local-signing.keychain-db", false},
      {"/k/Tovel-Local-Signing.keychain-db", false},
      {"/k/tovel-local-signing.keychain-db2", false},
      {"/k/tovel-local-signing", false},
      {"/k/login.keychain-db", false},
      {"/tovel-local-signing/login.keychain", false},
  };
  for (const auto& [path, recognised] : cases) {
    EXPECT_EQ(Signing::isLocalSigningKeychainPath(path), recognised) << path;
  }
  // A local signing keychain matches under both endings, whichever one is given.
  EXPECT_EQ(Signing::matchingKeychainPathForms("~/k/tovel-local-signing.keychain"),
            (std::set<std::string>{"/Users/u/k/tovel-local-signing.keychain", "/Users/u/k/tovel-local-signing.keychain-db"}));
  EXPECT_EQ(Signing::matchingKeychainPathForms("/k/tovel-local-signing-staging.keychain-db"),
            (std::set<std::string>{"/k/tovel-local-signing-staging.keychain", "/k/tovel-local-signing-staging.keychain-db"}));
  // Any other keychain has just its normalised path as a form, so its sibling with the other
  // ending is never taken for it.
  EXPECT_EQ(Signing::matchingKeychainPathForms(" /k/login.keychain-db "), (std::set<std::string>{"/k/login.keychain-db"}));
}

TEST_F(LocalCodeSigningSearchListRules, CleaningRemovesEveryFormOfTheKeychainAndRepeatedEntries) {
  const std::string login = "/Users/u/Library/Keychains/login.keychain-db";
  const std::string production = "/Users/u/Library/Keychains/tovel-local-signing.keychain-db";
  struct Case {
    Paths list;
    std::string keychain;
    Paths cleaned;
  };
  // In the first case the tilde entry expands to the production path without "-db", which is one
  // of the two forms to remove. The quoted login then normalises to the login already kept and is
  // dropped as a repeat, leaving one entry.
  const Case cases[] = {
      // The other ending of the local keychain goes; the quoted repeat too.
      {{"~/Library/Keychains/tovel-local-signing.keychain", login, "\"" + login + "\""}, production, {login}},
      // Another flavor's keychain stays; empty entries go.
      {{"  ", "/k/tovel-local-signing-staging.keychain-db", production, login}, production,
       {"/k/tovel-local-signing-staging.keychain-db", login}},
      // A keychain that is not a local signing one: only its exact form goes.
      {{"/k/other.keychain", "/k/other.keychain-db", "\"/k/other.keychain-db\"", login}, "/k/other.keychain-db",
       {"/k/other.keychain", login}},
      {{production}, production, {}},
  };
  // The last case shows that cleaning can leave an empty list; the function that writes the list
  // refuses such a result.
  for (const Case& c : cases) {
    EXPECT_EQ(Signing::cleanedLocalSigningKeychains(c.list, c.keychain), c.cleaned) << c.keychain;
  }

  // The first occurrence keeps its place and comes out normalised: "/b" in quotes gives /b, ~/a
  // gives /Users/u/a, and the later spellings of both are dropped with the empty entry. Unlike in
  // cleaning, the two endings count as different keychains.
  const std::pair<Paths, Paths> deduplications[] = {
      {{"\"/b\"", "~/a", " /b ", "/Users/u/a", "", "/c"}, {"/b", "/Users/u/a", "/c"}},
      {{"/a.keychain", "/a.keychain-db"}, {"/a.keychain", "/a.keychain-db"}},
      {{}, {}},
  };
  for (const auto& [list, deduplicated] : deduplications) {
    EXPECT_EQ(Signing::deduplicatedKeychainSearchList(list), deduplicated);
  }
}

/// A private home and data folder, and the fake `security` first on PATH
/// with its state in a folder of the test's.
class LocalCodeSigningSearchList : public ::testing::Test {
 protected:
  void SetUp() override {
    environment_.setDesktopFolders(root_.path());
    const char* path = std::getenv("PATH");
    // The fake's folder has to come first so that it wins over an installed tool of the same name;
    // the rest of PATH stays reachable behind it.
    environment_.set("PATH", fakeSigningToolsFolder().string() + ":" + (path != nullptr ? path : "/usr/bin:/bin"));
    environment_.set("TOVEL_FAKE_SIGNING_STATE", state().string());
  }

  fs::path state() const { return root_.path() / "state"; }
  /// The fake's login keychain, its list before any write.
  std::string login() const { return (root_.path() / "home-data/tovel-keychain/keychains/login.keychain-db").string(); }
  // One line for each run of the fake, holding its arguments as a bracketed, quoted list, in the
  // order of the runs.
  std::string calls() const { return platform::testing::readFileText(state() / "calls-security"); }
  // Sets how the fake answers `list-keychains`, replacing an earlier plan. The state folder is
  // created first because a plan may be made before the fake has ever run.
  void plan(const std::string& line) {
    fs::create_directories(state());
    platform::testing::writeFileText(state() / "on-security-list-keychains", line + "\n");
  }

  pelmora::testing::LogCapture log;
  platform::testing::TemporaryDirectory root_;
  platform::testing::ScopedEnvironment environment_;
};

TEST_F(LocalCodeSigningSearchList, TheListIsReadAndWrittenThroughTheTool) {
  EXPECT_EQ(Signing::readUserKeychainSearchList("Signing"), Paths{login()});

  // The space shows that a path reaches the tool as one argument, and the tilde that neither
  // writing nor reading normalises: the same three texts must come back.
  const Paths written{login(), "/k/with space.keychain-db", "~/k/tovel-local-signing.keychain-db"};
  Signing::writeUserKeychainSearchList(written, "Signing: adding temporary local signing keychain");
  EXPECT_EQ(Signing::readUserKeychainSearchList("Signing"), written);
  EXPECT_EQ(calls(),
            "[\"list-keychains\", \"-d\", \"user\"]\n"
            "[\"list-keychains\", \"-d\", \"user\", \"-s\", \"" + login() +
                "\", \"/k/with space.keychain-db\", \"~/k/tovel-local-signing.keychain-db\"]\n"
                "[\"list-keychains\", \"-d\", \"user\"]\n");

  // An empty list is never written: nothing runs, one warning.
  Signing::writeUserKeychainSearchList({}, "Signing");
  EXPECT_EQ(Signing::readUserKeychainSearchList("Signing"), written);
  EXPECT_EQ(log.count(platform::OSLogType::default_, "Signing: refusing to write an empty user keychain search list"),
            1u);
  // A recorded call ending in "-s" would be a write with no paths, that is, one that empties the
  // user's list.
  EXPECT_EQ(calls().find("-s\"]"), std::string::npos);
}

TEST_F(LocalCodeSigningSearchList, FailuresOfTheToolAreThrownWithTheirContexts) {
  plan("exit 1 err broken list");
  // Reading adds its own words to the caller's context, while writing uses the context exactly as
  // given.
  EXPECT_EQ(reasonOf([] { Signing::readUserKeychainSearchList("Signing"); }),
            "Signing: reading keychain search list failed (exit code: 1). broken list");
  // With nothing on standard error, the text from standard output ends up in the failure reason.
  plan("exit 2 out not written");
  EXPECT_EQ(reasonOf([] { Signing::writeUserKeychainSearchList({"/a"}, "Signing: removing"); }),
            "Signing: removing failed (exit code: 2). not written");
  // Only standard output counts when reading.
  plan("act-then-exit 0 err \"/noise\"");
  // The fake does its normal work here and also prints a quoted path to standard error. Were the
  // two streams mixed, /noise would appear as a keychain.
  EXPECT_EQ(Signing::readUserKeychainSearchList("Signing"), Paths{login()});

  // Without the tool, the start's own error.
  environment_.set("PATH", (root_.path() / "no-tools").string());
  // A tool missing from PATH is looked for in /usr/bin, so a machine that has the real one there
  // would run it instead of failing with ENOENT. The test stops before that can happen.
  ASSERT_FALSE(fs::exists("/usr/bin/security"));
  try {
    Signing::readUserKeychainSearchList("Signing");
    ADD_FAILURE() << "nothing thrown";
  } catch (const platform::Error& error) {
    EXPECT_EQ(error.code(), ENOENT);
  }
}

TEST_F(LocalCodeSigningSearchList, TheKeychainFolderIsMadePrivateAndCheckedBeforeUse) {
  const fs::path folder = root_.path() / "home-data" / "tovel-keychain" / "keychains";
  EXPECT_EQ(Signing::localKeychainsFolder(), folder);
  // Asking for the folder's path creates nothing; the folder appears with the `ensure` call.
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(Signing::ensureLocalKeychainsFolder(), folder);
  for (const fs::path& made : {folder, folder.parent_path()}) {
    struct stat status {};
    // `lstat` looks at the entry itself, so a link to a private folder would not pass. The mask
    // 07777 also covers the set-id and sticky bits, which must be clear.
    ASSERT_EQ(::lstat(made.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0700u) << made;
  }
  // Again: the folder is there and fine.
  EXPECT_EQ(Signing::ensureLocalKeychainsFolder(), folder);

  // A folder that already exists with a wider mode is reported with that mode and refused, not
  // quietly tightened.
  fs::permissions(folder, fs::perms(0755), fs::perm_options::replace);
  EXPECT_EQ(reasonOf([] { Signing::ensureLocalKeychainsFolder(); }),
            "The local keychain folder " + folder.string() + " has mode 0755, not 0700");
  // The folder is still empty, so a plain remove is enough to make room for the link. A link is
  // refused for being one, whatever it points to.
  fs::remove(folder);
  fs::create_directory(root_.path() / "elsewhere");
  fs::create_directory_symlink(root_.path() / "elsewhere", folder);
  EXPECT_EQ(reasonOf([] { Signing::ensureLocalKeychainsFolder(); }),
            "The local keychain folder " + folder.string() + " is a symbolic link");
}

}  // namespace TOVEL_UNITY_ID
}  // namespace tovel
