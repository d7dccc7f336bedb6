// Whole signing runs with the tests' fake `codesign` and `security` first on
// the search path, the real `openssl`, the local signing secret in a private
// keyring, and private home, data, temporary and runtime folders.

#include "TovelRuntimeCore/LocalCodeSigning/LocalCodeSigning.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "LocalCodeSigning/SigningIdentity.hpp"
#include "PelmoraBase/Build/BuildFlavor.hpp"
#include "PelmoraBase/Build/ReverseDNS.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "TovelTesting/LogCapture.hpp"
#include "TovelTesting/PrivateKeyring.hpp"

namespace tovel::LocalCodeSigning {
namespace TOVEL_UNITY_ID {

namespace fs = std::filesystem;
namespace json = boost::json;
using platform::OSLogType;

/// The folder of the tests' fake signing tools.
fs::path fakeToolsFolder() { return platform::testing::sourceTreePath("testing/fake-signing-tools"); }


// Makes missing parent folders first. The stream is a temporary that closes when its statement
// ends, so the bytes are on disk when the call returns.
void writeBytes(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

/// A bundle with two Mach-O sidecars in its runtime's build/bin.
struct SidecarBundle {
  explicit SidecarBundle(const fs::path& apps) : root(apps / "Hello.app") {
    writeBytes(root / "Contents" / "Info.plist",
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
               "  <key>CFBundleIdentifier</key>\n  <string>app.tovel.macos.hello</string>\n"
               "  <key>CFBundleExecutable</key>\n  <string>Hello</string>\n</dict>\n</plist>\n");
    writeBytes(root / "Contents" / "MacOS" / "Hello", "\x7f" "ELF launcher");
    // The length is given because the eight bytes hold zeros; built from the bare literal, the
    // string would stop after its fifth byte.
    const std::string machO("\xcf\xfa\xed\xfe\x07\x00\x00\x01", 8);
    // Written before a-helper, so the order a, b that the tests expect does not follow the order
    // of creation.
    writeBytes(bin() / "b-helper", machO + "second");
    writeBytes(bin() / "a-helper", machO + "first");
  }
  fs::path bin() const { return root / "Contents" / "Resources" / "tovel-runtime" / "build" / "bin"; }
  platform::URL url() const { return platform::URL::fileURLWithPath(root.string()); }
  fs::path root;
};

// A test gets its own folders, fake-tool state and bundle, while the keyring is shared by the
// suite. The constructor changes process-wide state, namely the environment and two build globals,
// and the destructor puts the globals back.
class LocalCodeSigningRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { keyring_ = std::make_unique<platform::testing::PrivateKeyring>(); }
  static void TearDownTestSuite() { keyring_.reset(); }

  // The members, the bundle among them, are built before this body runs. It must finish before
  // keychain() is called, whose path depends on the desktop folders and the flavor set here.
  LocalCodeSigningRun() {
    environment.setDesktopFolders(root.path());
    environment.set("TMPDIR", temporary().string());
    fs::create_directories(temporary());
    environment.set("TOVEL_FAKE_SIGNING_STATE", state().string());
    const char* path = std::getenv("PATH");
    // The fakes come first and the former PATH stays behind them, which is how the real `openssl`
    // is still found. The text behind getenv's pointer is copied into the new string before PATH
    // changes.
    environment.set("PATH", fakeToolsFolder().string() + ":" + (path ? path : "/usr/bin:/bin"));
    savedMainApp = pelmora::ReverseDNS::unsafeMainApp;
    savedFlavor = pelmora::BuildFlavor::unsafeCurrent;
    pelmora::ReverseDNS::unsafeMainApp = pelmora::ReverseDNS::parse("app.tovel.macos.main");
    pelmora::BuildFlavor::unsafeCurrent = pelmora::BuildFlavor::staging;
  }
  ~LocalCodeSigningRun() override {
    pelmora::BuildFlavor::unsafeCurrent = savedFlavor;
    pelmora::ReverseDNS::unsafeMainApp = savedMainApp;
  }

  fs::path temporary() const { return root.path() / "tmp"; }
  fs::path state() const { return root.path() / "fake-tools"; }
  std::string keychain() const { return makeKeychainPath(makeFlavorSlug()); }

  /// The argument vectors of the runs of `tool` so far.
  std::vector<std::vector<std::string>> calls(const std::string& tool) const {
    // The record holds one JSON array per run and line, oldest first, so back() is the latest run
    // and an index tells a run's place in time.
    std::vector<std::vector<std::string>> runs;
    std::istringstream lines(platform::testing::readFileText(state() / ("calls-" + tool)));
    for (std::string line; std::getline(lines, line);) {
      std::vector<std::string> arguments;
      const json::value parsed = json::parse(line);
      for (const auto& argument : parsed.as_array()) arguments.emplace_back(argument.as_string());
      runs.push_back(std::move(arguments));
    }
    return runs;
  }
  /// The signed paths in signing order, each with "adhoc" or the identity.
  std::vector<std::string> signings() const {
    std::vector<std::string> signed_;
    for (const auto& run : calls("codesign")) {
      const auto sign = std::find(run.begin(), run.end(), "--sign");
      // Runs that inspect or strip a signature have no `--sign` and are passed over.
      if (sign == run.end() || sign + 2 > run.end()) continue;
      // The signed path is the last argument, and `-` is codesign's name for an ad-hoc signature:
      // `--force --sign - /x/Hello.app` becomes "Hello.app adhoc".
      signed_.push_back(fs::path(run.back()).filename().string() + " " + (*(sign + 1) == "-" ? "adhoc" : *(sign + 1)));
    }
    return signed_;
  }
  /// The user's keychain search list as the fake keeps it.
  std::string searchList() const { return platform::testing::readFileText(state() / "security-search-list"); }
  /// What is left in the temporary folder.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(temporary())) names.push_back(entry.path().filename().string());
    return names;
  }
  /// Plans what the next runs of `tool` do (see the fakes' headers).
  void plan(const std::string& tool, const std::string& lines) {
    // The state folder may not exist before a fake has run. Opening the stream truncates, so a new
    // plan replaces an earlier one for the same tool.
    fs::create_directories(state());
    std::ofstream(state() / ("on-" + tool)) << lines;
  }

  static inline std::unique_ptr<platform::testing::PrivateKeyring> keyring_;
  platform::testing::TemporaryDirectory root;
  platform::testing::ScopedEnvironment environment;
  std::optional<pelmora::ReverseDNS> savedMainApp;
  std::optional<pelmora::BuildFlavor> savedFlavor;
  SidecarBundle bundle{root.path() / "Apps"};
};

const std::regex identityHash("[0-9A-F]{40}");

TEST_F(LocalCodeSigningRun, AFirstRunMakesTheIdentitySignsTheSidecarsFirstAndAPreservingRunKeepsIt) {
  pelmora::testing::LogCapture log;
  const SignResult first = signBundle(bundle.url(), "Signing Hello", SigningMode::requireIdentity);
  ASSERT_EQ(first.style, SignatureStyle::identity);
  ASSERT_TRUE(first.identityHash && std::regex_match(*first.identityHash, identityHash));
  EXPECT_FALSE(first.rotatedKeychain);
  EXPECT_TRUE(fs::exists(keychain()));
  const std::string hash = *first.identityHash;
  // The nested programs come before the bundle because the bundle's signature seals its contents;
  // signing a helper afterwards would change a sealed file.
  EXPECT_EQ(signings(), (std::vector<std::string>{"a-helper " + hash, "b-helper " + hash, "Hello.app " + hash}));
  const auto bundleRun = calls("codesign").back();
  // The comparison stops after five arguments because the next one is the entitlements file, whose
  // path differs from run to run.
  EXPECT_EQ(std::vector<std::string>(bundleRun.begin(), bundleRun.begin() + 5),
            (std::vector<std::string>{"--force", "--deep", "--options", "runtime", "--entitlements"}));
  // The keychain was on the search list only during the run; nothing is left
  // in the temporary folder.
  EXPECT_EQ(searchList().find("tovel-local-signing"), std::string::npos) << searchList();
  EXPECT_TRUE(leftovers().empty());
  EXPECT_EQ(log.count(OSLogType::debug, "Signed sidecar executable"), 2u);

  // The identity that signed the bundle signs it again, and no identity is made.
  const std::size_t importsBefore = calls("security").size();
  const SignResult again = signBundle(bundle.url(), "Re-signing Hello", SigningMode::preserveIdentity, true);
  EXPECT_EQ(again, (SignResult{SignatureStyle::identity, hash, false}));
  const auto runs = calls("security");
  for (std::size_t i = importsBefore; i < runs.size(); ++i) EXPECT_NE(runs[i][0], "import");
  // Fourth from the end: exactly three runs follow the removal, room for the two sidecars and the
  // bundle, so the old signature goes before the new ones are made.
  EXPECT_EQ(calls("codesign")[calls("codesign").size() - 4],
            (std::vector<std::string>{"--remove-signature", bundle.root.string()}));
  EXPECT_EQ(searchList().find("tovel-local-signing"), std::string::npos) << searchList();
}

TEST_F(LocalCodeSigningRun, AKeychainOutOfStepWithTheSecretIsRotatedAndTheRetrySigns) {
  const SignResult first = signBundle(bundle.url(), "Signing Hello", SigningMode::requireIdentity);
  ASSERT_EQ(first.style, SignatureStyle::identity);
  // The keychain no longer opens with the secret.
  auto stored = json::parse(platform::testing::readFileText(keychain())).as_object();
  // The fake keeps a keychain as a JSON object. Just the password's digest is changed, so the old
  // identity is still in the file and the failure comes from unlocking.
  stored["passwordSHA256"] = std::string(64, '0');
  std::ofstream(keychain()) << json::serialize(stored);

  pelmora::testing::LogCapture log;
  const SignResult rotated = signBundle(bundle.url(), "Signing Hello", SigningMode::requireIdentity);
  EXPECT_EQ(rotated.style, SignatureStyle::identity);
  EXPECT_TRUE(rotated.rotatedKeychain);
  ASSERT_TRUE(rotated.identityHash);
  // A different hash shows that the retry made a new identity in a fresh keychain and did not
  // carry the old one over.
  EXPECT_NE(*rotated.identityHash, *first.identityHash);
  EXPECT_EQ(log.count(OSLogType::default_, "Signing Hello: keychain appears out of sync, rotating local signing keychain"),
            1u);
  // The rotated keychain stays beside the new one under a `.corrupt-` name. Finding exactly one
  // shows that the run rotated once and kept the old file.
  std::size_t corrupt = 0;
  for (const auto& entry : fs::directory_iterator(fs::path(keychain()).parent_path())) {
    if (entry.path().filename().string().find(".corrupt-") != std::string::npos) ++corrupt;
  }
  EXPECT_EQ(corrupt, 1u);
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(LocalCodeSigningRun, WithoutAUsableKeychainTheFallbackSignsAdHocAndTheStrictModesFail) {
  // Three lines for the three signBundle calls below. A call without a planned failure would get
  // its keychain, and the strict modes would then have an identity to sign with.
  plan("security-create-keychain", "exit 1 err could not create\nexit 1 err could not create\n"
                                   "exit 1 err could not create\n");
  pelmora::testing::LogCapture log;
  const SignResult adHoc = signBundle(bundle.url(), "Signing Hello", SigningMode::allowAdHocFallback);
  EXPECT_EQ(adHoc, (SignResult{SignatureStyle::adHoc, std::nullopt, false}));
  EXPECT_EQ(signings(), (std::vector<std::string>{"a-helper adhoc", "b-helper adhoc", "Hello.app adhoc"}));
  EXPECT_EQ(log.count(OSLogType::default_, "Signing Hello: local identity signing failed, falling back to ad-hoc"), 1u);

  // The two strict modes fail for the same cause but log different reasons: a blocked fallback
  // here, a blocked downgrade for preserveIdentity.
  EXPECT_ANY_THROW(signBundle(bundle.url(), "Signing Hello", SigningMode::requireIdentity));
  EXPECT_EQ(log.count(OSLogType::error, "Signing Hello: local identity signing failed and ad-hoc fallback is blocked"),
            1u);
  EXPECT_ANY_THROW(signBundle(bundle.url(), "Signing Hello", SigningMode::preserveIdentity));
  EXPECT_EQ(log.count(OSLogType::error, "Signing Hello: local identity signing failed and downgrade is blocked"), 1u);
  // signings() counts from the start of the test, so these three are still those of the ad-hoc
  // run.
  EXPECT_EQ(signings().size(), 3u) << "the strict modes signed nothing";
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(LocalCodeSigningRun, CleaningUpTheSearchListTakesOffEveryFormOfTheKeychainAndNeverThrows) {
  const std::string other = (root.path() / "other.keychain-db").string();
  const std::string dedicated = keychain();
  // Dropping the three characters of `-db` gives the other spelling of the same keychain:
  // x.keychain-db becomes x.keychain.
  const std::string oldEnding = dedicated.substr(0, dedicated.size() - 3);  // ".keychain"
  fs::create_directories(state());
  // The list is seeded straight into the fake's state, with an unrelated keychain that has to
  // survive the clean-up.
  std::ofstream(state() / "security-search-list") << json::serialize(json::array{other, oldEnding, dedicated});
  cleanupUserKeychainSearchList("Cleaning up");
  EXPECT_EQ(json::parse(searchList()), (json::array{other}));

  pelmora::testing::LogCapture log;
  plan("security-list-keychains", "exit 1 err cannot read\n");
  // Called bare, so an exception that escaped would fail the test; the failed listing may leave no
  // more than one warning.
  cleanupUserKeychainSearchList("Cleaning up");
  EXPECT_EQ(log.count(OSLogType::default_, "Cleaning up: failed to clean up local signing keychain from user search list"),
            1u);
}

}  // namespace TOVEL_UNITY_ID
}  // namespace tovel::LocalCodeSigning
