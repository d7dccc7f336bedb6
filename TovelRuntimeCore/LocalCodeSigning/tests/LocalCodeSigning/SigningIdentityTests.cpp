/*
 * Tests the whole life of the local signing identity: its names, its creation in a keychain,
 * reading back what the keychain holds, choosing a hash to sign with, and rotating a keychain that
 * is no longer usable. The decisions are tested on hand-made states without running a tool; the
 * fixture further down drives the same functions through a fake `security` and a logging wrapper
 * around the real `openssl`. There the order matters: unlocking makes the keychain, creation
 * imports an identity into it, and the state read afterwards feeds the choice and the rotation
 * check. The build flavor, the environment and the log are process-wide, so the tests hold them in
 * scoped objects.
 */
#include "LocalCodeSigning/SigningIdentity.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "LocalCodeSigning/CommandRunner.hpp"
#include "PelmoraBase/Build/BuildFlavor.hpp"
#include "PelmoraLog/Error/PelmoraError.hpp"
#include "TovelRuntimeCore/Runtime/LogDomains.hpp"
#include "Platform/Values/UUID.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "TovelTesting/LogCapture.hpp"

namespace tovel::LocalCodeSigning {
namespace TOVEL_UNITY_ID {

namespace fs = std::filesystem;
using platform::OSLogType;

// The hashes contain letters on purpose: lower() changes them, so a comparison that minds case
// would show up.
constexpr const char* hashA = "0123456789ABCDEF0123456789ABCDEF01234567";
constexpr const char* hashB = "89ABCDEF0123456789ABCDEF0123456789ABCDEF";
constexpr const char* hashC = "FEDCBA9876543210FEDCBA9876543210FEDCBA98";

// Folds ASCII only and leaves digits alone, which is enough for hex: 'C' is 67, and 67 - 65 + 97 =
// 99 is 'c'. The text is taken by value, so the constant stays as it was.
std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return text;
}

/// The flavor for the scope, put back afterwards.
class ScopedFlavor {
 public:
  // The old value is saved in the initialiser, before the body overwrites the global.
  explicit ScopedFlavor(pelmora::BuildFlavor flavor) : saved_(pelmora::BuildFlavor::unsafeCurrent) {
    pelmora::BuildFlavor::unsafeCurrent = flavor;
  }
  ~ScopedFlavor() { pelmora::BuildFlavor::unsafeCurrent = saved_; }
  // A copy would restore the flavor a second time from its own destructor, perhaps in the middle
  // of another scope.
  ScopedFlavor(const ScopedFlavor&) = delete;
  ScopedFlavor& operator=(const ScopedFlavor&) = delete;

 private:
  // Optional because the global may be unset, and that has to be restored too.
  std::optional<pelmora::BuildFlavor> saved_;
};

// Production is the plain case, with no suffix in the identity name or the file name. The others
// append the slug, title-cased in the name and as it is in the file.
TEST(LocalCodeSigningIdentityNames, EachFlavorHasItsSlugIdentityAndKeychainFile) {
  platform::testing::TemporaryDirectory root;
  platform::testing::ScopedEnvironment environment;
  environment.setDesktopFolders(root.path());
  struct Case {
    pelmora::BuildFlavor flavor;
    const char* slug;
    const char* identity;
    const char* file;
  };
  const Case cases[] = {
      {pelmora::BuildFlavor::development, "development", "Tovel Local Code Signing Development",
       "tovel-local-signing-development.keychain-db"},
      {pelmora::BuildFlavor::internal, "internal", "Tovel Local Code Signing Internal",
       "tovel-local-signing-internal.keychain-db"},
      {pelmora::BuildFlavor::staging, "staging", "Tovel Local Code Signing Staging",
       "tovel-local-signing-staging.keychain-db"},
      {pelmora::BuildFlavor::production, "production", "Tovel Local Code Signing", "tovel-local-signing.keychain-db"},
  };
  const fs::path folder = root.path() / "home-data" / "tovel-keychain" / "keychains";
  for (const auto& c : cases) {
    // The flavor must be set before the slug is made, because the slug is read from the global. It
    // lasts for this pass of the loop.
    ScopedFlavor flavor(c.flavor);
    const std::string slug = makeFlavorSlug();
    EXPECT_EQ(slug, c.slug);
    EXPECT_EQ(makeIdentityName(localSigningIdentityBaseName, slug), c.identity);
    EXPECT_EQ(makeKeychainPath(slug), (folder / c.file).string());
  }
  EXPECT_FALSE(fs::exists(folder)) << "naming creates nothing";
}

TEST(LocalCodeSigningIdentityNames, SlugsOfSeveralWordsAreTitleCased) {
  struct Case {
    const char* slug;
    const char* words;
  };
  // Empty parts between dashes are dropped, so "--a--b-" gives two words. The rest of a word is
  // lowered as well as its first letter raised: "cAsE" becomes "Case".
  const Case cases[] = {
      {"staging", "Staging"},     {"release-candidate", "Release Candidate"}, {"--a--b-", "A B"},
      {"MIXED-cAsE", "Mixed Case"}, {"beta2", "Beta2"},                      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(titleCasedFlavorSlug(c.slug), c.words) << c.slug;
  EXPECT_EQ(makeIdentityName("Base", "release-candidate"), "Base Release Candidate");
  EXPECT_EQ(makeIdentityName("Base", "production"), "Base");
  // Just the part after the last slash is compared, since the folder depends on the environment
  // and this test sets none.
  EXPECT_EQ(makeKeychainPath("release-candidate").substr(makeKeychainPath("release-candidate").rfind('/') + 1),
            "tovel-local-signing-release-candidate.keychain-db");
}

// The checks run in a fixed order: several identities, then several certificates, then a
// certificate or a key without its counterpart. The first that applies gives the message.
TEST(LocalCodeSigningIdentityState, TheRotationTableDecidesFromTheStateAlone) {
  struct Case {
    std::vector<std::string> identities;
    std::vector<std::string> certificates;
    bool key;
    bool rotate;
    const char* message;
  };
  const std::vector<std::string> none;
  const std::vector<std::string> one{hashA};
  const std::vector<std::string> two{hashA, hashB};
  const char* multiple =
      "ctx: found multiple usable local signing identities, rotating keychain for deterministic state";
  const char* duplicate = "ctx: found duplicate local signing certificates, rotating keychain for deterministic state";
  // The second row has two of both and reports the identities. The fourth lacks the key too but
  // reports the duplicates. One usable identity is enough to stay, even when the key or the
  // certificate was not found, and so is one certificate with its key.
  const std::vector<Case> cases = {
      {two, none, false, true, multiple},
      {two, two, true, true, multiple},
      {one, two, true, true, duplicate},
      {none, two, false, true, duplicate},
      {one, one, false, false, nullptr},
      {one, none, true, false, nullptr},
      {none, one, true, false, nullptr},
      {none, one, false, true, "ctx: local signing certificate exists without private key, rotating keychain"},
      {none, none, false, false, nullptr},
      {none, none, true, true, "ctx: local signing private key exists without certificate, rotating keychain"},
  };
  // The path leads nowhere, so a decision that looked at the keychain file instead of the given
  // state could not pass.
  const LocalSigningConfig config{"staging", "Tovel Local Code Signing Staging", "/nowhere/k.keychain-db", "secret"};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    // A new capture for each row, so the records counted below belong to this row alone.
    pelmora::testing::LogCapture log;
    const IdentityState state{c.identities, c.certificates, c.key};
    EXPECT_EQ(shouldRotateForCurrentIdentityState(config, state, "ctx"), c.rotate) << "row " << i;
    const auto records = log.records();
    if (c.message == nullptr) {
      EXPECT_TRUE(records.empty()) << "row " << i;
    } else {
      ASSERT_EQ(records.size(), 1u) << "row " << i;
      EXPECT_EQ(records[0].type, OSLogType::default_) << "row " << i;
      EXPECT_EQ(records[0].text, c.message) << "row " << i;
    }
  }
}

// The hash returned is spelled as the state has it, whatever the case of the required one. Without
// a required hash, two candidates are as good as none, since neither can be preferred.
TEST(LocalCodeSigningIdentityState, AnIdentityIsChosenWithAndWithoutARequiredHash) {
  struct Case {
    IdentityState state;
    std::optional<std::string> required;
    std::optional<std::string> chosen;
    bool warned;
  };
  // Row 9 is the strict case: hashC is required and is among the certificates, but because other
  // identities exist the certificates are not looked at, and the result is empty with a warning. A
  // certificate stands in only when no identity is usable and the private key exists.
  const std::vector<Case> cases = {
      // Without a required hash.
      {{{hashA}, {hashA}, true}, std::nullopt, hashA, false},
      {{{hashA}, {}, false}, std::nullopt, hashA, false},
      {{{hashA, hashB}, {hashA, hashB}, true}, std::nullopt, std::nullopt, false},
      {{{}, {hashC}, true}, std::nullopt, hashC, false},
      {{{}, {hashC}, false}, std::nullopt, std::nullopt, false},
      {{{}, {hashB, hashC}, true}, std::nullopt, std::nullopt, false},
      {{{}, {}, true}, std::nullopt, std::nullopt, false},
      // With one: identities first, as the tool printed them.
      {{{hashA}, {hashA}, true}, lower(hashA), hashA, false},
      {{{hashA, hashB}, {}, true}, lower(hashB), hashB, false},
      // Identities that do not match leave the certificates unasked.
      {{{hashA, hashB}, {hashC}, true}, hashC, std::nullopt, true},
      // No identity: the equal certificate when the key exists.
      {{{}, {hashB, hashC}, true}, lower(hashC), hashC, false},
      {{{}, {hashC}, false}, hashC, std::nullopt, true},
      {{{}, {hashB}, true}, hashC, std::nullopt, true},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    pelmora::testing::LogCapture log;
    // The row number goes into the context, so a warning can be counted for this row by its text.
    EXPECT_EQ(resolvePreferredIdentityHash(c.state, "choose" + std::to_string(i), c.required), c.chosen) << "row " << i;
    EXPECT_EQ(log.count(OSLogType::default_,
                        "choose" + std::to_string(i) +
                            ": preserveIdentity could not find the required local signing certificate hash"),
              c.warned ? 1u : 0u)
        << "row " << i;
  }
}

TEST(LocalCodeSigningIdentityState, ACertificateFallbackIsLoggedOncePerContextReasonAndHash) {
  pelmora::testing::LogCapture log;
  // The logged keys last as long as the process: each run takes a context of its own.
  static int run = 0;
  const std::string context = "fallback-once-" + std::to_string(++run);
  // No usable identity but one certificate with its key: the state in which the certificate's hash
  // is used in place of an identity's.
  const IdentityState state{{}, {hashC}, true};
  for (int i = 0; i < 3; ++i) EXPECT_EQ(resolvePreferredIdentityHash(state, context, std::nullopt), hashC);
  // The same hash in the same context, but now a hash is required. That is another reason, so it
  // earns a second line.
  EXPECT_EQ(resolvePreferredIdentityHash(state, context, lower(hashC)), hashC);
  // Asks for the first reason again with the hash in lower case. It must count as already logged,
  // which leaves two lines from five calls.
  logCertificateHashFallbackIfNeeded(context, lower(hashC), CertificateHashFallbackReason::noUsableIdentity);
  const std::string line = context + ": using local signing certificate hash fallback";
  EXPECT_EQ(log.count(OSLogType::info, line), 2u);
  std::vector<std::string> texts;
  for (const auto& record : log.records()) texts.push_back(record.text);
  ASSERT_EQ(texts.size(), 2u);
  // One line per reason, each with the three entries.
  for (std::size_t i = 0; i < 2; ++i) {
    // The lines come in the order of the first calls: the three without a required hash, then the
    // one with it.
    const std::string reason = i == 0 ? "noUsableIdentity" : "preserveIdentity";
    EXPECT_EQ(texts[i].rfind(line, 0), 0u) << texts[i];
    for (const std::string& entry : {"\n\tReason: " + reason, "\n\tIdentityHash: " + std::string(hashC),
                                    std::string("\n\tExplicitTrustEnabled: false")}) {
      EXPECT_NE(texts[i].find(entry), std::string::npos) << texts[i];
    }
  }
  EXPECT_EQ(rawValue(CertificateHashFallbackReason::preserveIdentity), "preserveIdentity");
  EXPECT_EQ(certificateHashFallbackReasonFromRaw("noUsableIdentity"), CertificateHashFallbackReason::noUsableIdentity);
  // An unknown name gives no value; it is not mapped to one of the two reasons.
  EXPECT_EQ(certificateHashFallbackReasonFromRaw("other"), std::nullopt);
}

// Phrases are looked for anywhere in the message and without regard to case. A failure that names
// none of them, such as a timeout, must not count, because this answer leads to a rotation.
TEST(LocalCodeSigningIdentityState, OutOfStepErrorsAreKnownByTheirText) {
  struct Case {
    const char* text;
    bool outOfStep;
  };
  const Case cases[] = {
      {"ctx: unlocking keychain failed (exit code: 51). The user name or passphrase you entered is not correct.", true},
      {"ctx: something Not Correct", true},
      {"SecKeychainItemSetAccessWithPassword: denied", true},
      {"security: unlock-keychain returned 1", true},
      {"The specified keychain could not be found.", true},
      {"SecItemCopyMatching: -25300", true},
      {"SecItemAdd failed", true},
      {"No identity found", true},
      {"ctx: setting key partition list failed (exit code: 1). ", false},
      {"ctx: timed out after 60 seconds", false},
  };
  for (const auto& c : cases) {
    // The same text is tried as an exception object and as an exception pointer of another type,
    // which shows that the text decides and not the class.
    EXPECT_EQ(isKeychainOutOfSyncError(pelmora::CommonError(pelmora::Log::Domains::app, c.text)), c.outOfStep) << c.text;
    EXPECT_EQ(isKeychainOutOfSyncError(std::make_exception_ptr(std::runtime_error(c.text))), c.outOfStep) << c.text;
  }
  // Something thrown that is not a std::exception has no text to search, and an empty pointer
  // holds nothing at all; both are answered with false.
  EXPECT_FALSE(isKeychainOutOfSyncError(std::make_exception_ptr(42)));
  EXPECT_FALSE(isKeychainOutOfSyncError(std::exception_ptr()));
}

TEST(LocalCodeSigningIdentityKeychain, RotationMovesTheKeychainAsideUnderADistinctNameEachTime) {
  platform::testing::TemporaryDirectory root;
  pelmora::testing::LogCapture log;
  const fs::path keychain = root.path() / "tovel-local-signing-staging.keychain-db";
  const LocalSigningConfig config{"staging", "Tovel Local Code Signing Staging", keychain.string(), "secret"};

  // An absent keychain is no error, and it is not worth a log line either.
  rotateKeychain(config, "absent");
  EXPECT_TRUE(log.records().empty()) << "no keychain, nothing to do";

  std::vector<std::string> backups;
  // The same path is rotated twice within moments. Both backups must survive, so the second name
  // may not repeat the first even within the same second.
  for (const char* contents : {"first", "second"}) {
    { std::ofstream(keychain) << contents; }
    rotateKeychain(config, "rotate");
    EXPECT_FALSE(fs::exists(keychain));
  }
  for (const auto& entry : fs::directory_iterator(root.path())) backups.push_back(entry.path().filename().string());
  ASSERT_EQ(backups.size(), 2u);
  for (const auto& name : backups) {
    const std::string prefix = "tovel-local-signing-staging.keychain-db.corrupt-";
    ASSERT_EQ(name.rfind(prefix, 0), 0u) << name;
    // What follows the prefix is a number, a dash and a UUID. The UUID has dashes of its own, so
    // the split is made at the first one.
    const std::string rest = name.substr(prefix.size());
    const auto dash = rest.find('-');
    ASSERT_NE(dash, std::string::npos) << name;
    EXPECT_GT(std::stoll(rest.substr(0, dash)), 1'600'000'000) << name;
    const auto uuid = platform::UUID::fromString(rest.substr(dash + 1));
    ASSERT_TRUE(uuid.has_value()) << name;
    // uuidString prints capitals, so equality with the parsed text rejects a name written in lower
    // case.
    EXPECT_EQ(uuid->uuidString(), rest.substr(dash + 1)) << "upper case";
  }
  const auto records = log.records();
  ASSERT_EQ(records.size(), 2u);
  for (const auto& record : records) {
    EXPECT_EQ(record.type, OSLogType::default_);
    // Compared up to `.corrupt-` only, since the rest of the path differs from one rotation to the
    // next.
    EXPECT_EQ(record.text.rfind("rotate: moved stale local signing keychain to backup\n\tBackupPath: " +
                                    (root.path() / "tovel-local-signing-staging.keychain-db.corrupt-").string(),
                                0),
              0u)
        << record.text;
  }
}

TEST(LocalCodeSigningIdentityKeychain, AKeychainThatCannotBeMovedAsideIsDeleted) {
  platform::testing::TemporaryDirectory root;
  pelmora::testing::LogCapture log;
  // Its backup name would be longer than a file name may be.
  const fs::path keychain = root.path() / ("tovel-local-signing-" + std::string(200, 'x') + ".keychain-db");
  { std::ofstream(keychain) << "keychain"; }
  // The name is 20 + 200 + 12 = 232 characters long, which fits the usual limit of 255. A backup
  // name adds `.corrupt-` (9), ten digits, a dash and a 36-character UUID, 56 in all, and reaches
  // 288.
  rotateKeychain({"x", "Name", keychain.string(), "secret"}, "stuck");
  EXPECT_FALSE(fs::exists(keychain));
  // Neither the keychain nor a half-made backup is left, so a new keychain can be created at the
  // path.
  EXPECT_TRUE(fs::is_empty(root.path()));
  ASSERT_EQ(log.records().size(), 1u);
  EXPECT_EQ(log.records()[0].text.rfind("stuck: failed to move stale keychain, removing instead", 0), 0u)
      << log.records()[0].text;
}



/// The folder of the tests' fake signing tools.
fs::path fakeSigningToolsFolder() { return platform::testing::sourceTreePath("testing/fake-signing-tools"); }

// getline drops the line feed, so a text that ends in one gives no empty last entry, and an empty
// text gives no entries.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::stringstream stream(text);
  for (std::string line; std::getline(stream, line);) result.push_back(line);
  return result;
}

/// A private home, data and temporary folder, the fake `security` first on
/// the search path and, behind it, an `openssl` that notes each run (with
/// the caller's process, a copy of the certificate request configuration and
/// the working folder's modes) before it runs the real one.
class LocalCodeSigningIdentityTools : public ::testing::Test {
 protected:
  // The steps build on each other: the real `openssl` is looked up first, then the folders and the
  // environment are set, and the configuration comes last because its path is worked out from
  // them.
  void SetUp() override {
    // Looked up before PATH is changed. Afterwards the name could lead to the wrapper below, which
    // would then start itself without end.
    const std::string realOpenSSL = toolPath("openssl");
    environment_.setDesktopFolders(root_.path());
    environment_.set("TMPDIR", temporary().string());
    environment_.set("TOVEL_FAKE_SIGNING_STATE", state().string());
    fs::create_directories(temporary());
    // The wrapper notes the run, and for `req` it takes the last argument as the configuration
    // file, copies it and lists the folder. This happens before `openssl` starts, and the copy is
    // needed because the working folder is gone by the time a test looks. `exec` replaces the
    // shell, so the caller sees the real exit code and output.
    platform::testing::writeFileText(wrappers() / "openssl",
              "#!/bin/sh\n"
              "echo \"$PPID $*\" >> '" + (state() / "calls-openssl").string() + "'\n"
              "if [ \"$1\" = req ]; then\n"
              "  for last; do :; done\n"
              "  cp \"$last\" '" + (state() / "cert.cnf").string() + "'\n"
              "  dir=$(dirname \"$last\")\n"
              "  stat -c '%a %n' \"$dir\" \"$dir\"/* > '" + (state() / "modes").string() + "'\n"
              "fi\n"
              "exec '" + realOpenSSL + "' \"$@\"\n");
    fs::permissions(wrappers() / "openssl", fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    // The fakes are first so that `security` is theirs, then the wrapper so that it hides the real
    // `openssl`, then the former PATH for the shell's own tools.
    environment_.set("PATH", fakeSigningToolsFolder().string() + ":" + wrappers().string() + ":" +
                                 (path ? path : "/usr/bin:/bin"));
    // The slug is already "staging" here, because the member flavor_ is built before SetUp runs.
    const std::string slug = makeFlavorSlug();
    config_ = {slug, makeIdentityName(localSigningIdentityBaseName, slug), makeKeychainPath(slug), password_};
  }

  fs::path temporary() const { return root_.path() / "tmp"; }
  fs::path state() const { return root_.path() / "state"; }
  fs::path wrappers() const { return root_.path() / "wrappers"; }

  /// The argument vectors the fake `security` was run with.
  std::vector<std::string> securityCalls() const { return lines(platform::testing::readFileText(state() / "calls-security")); }
  /// The `openssl` runs of this process (not the fake's), without the pid.
  std::vector<std::string> ownOpenSSLRuns() const {
    std::vector<std::string> result;
    // The space after the process number belongs to the prefix: without it process 12 would also
    // match the lines of process 123.
    const std::string prefix = std::to_string(::getpid()) + " ";
    for (auto& line : lines(platform::testing::readFileText(state() / "calls-openssl"))) {
      if (line.rfind(prefix, 0) == 0) result.push_back(line.substr(prefix.size()));
    }
    return result;
  }
  void plan(const std::string& kind, const std::string& text) {
    platform::testing::writeFileText(state() / ("on-security-" + kind), text);
  }
  // Looks for the name's prefix, because the rest of the folder's name differs each time.
  bool workingFolderLeft() const {
    for (const auto& entry : fs::directory_iterator(temporary())) {
      if (entry.path().filename().string().rfind("tovel-local-codesign-", 0) == 0) return true;
    }
    return false;
  }
  // Goes through the texts captured since the fixture was built, so secrets logged during set-up
  // would be found too.
  void expectNoSecretLogged(const std::vector<std::string>& secrets) const {
    for (const auto& text : log_.texts()) {
      for (const auto& secret : secrets) EXPECT_EQ(text.find(secret), std::string::npos) << text;
    }
  }

  platform::testing::TemporaryDirectory root_;
  platform::testing::ScopedEnvironment environment_;
  ScopedFlavor flavor_{pelmora::BuildFlavor::staging};
  pelmora::testing::LogCapture log_;
  // Long and distinctive, so finding it in a log text can only mean that it was written there.
  const std::string password_ = "pw-Kq3x_7vT2mZr9LbN0aYcD4eF6gHjW8sU1oPiRtE5";
  LocalSigningConfig config_;
};

// Follows one identity from an absent keychain to a signable state, then checks the same story
// from three sides: the arguments `security` got, the arguments `openssl` got, and the certificate
// itself.
TEST_F(LocalCodeSigningIdentityTools, ANewKeychainGetsARealSelfSignedIdentityToSignWith) {
  unlockAndConfigureKeychain(config_, "ctx");
  EXPECT_TRUE(fs::exists(config_.keychainPath));
  const auto folderStatus = fs::status(fs::path(config_.keychainPath).parent_path());
  EXPECT_EQ(folderStatus.permissions(), fs::perms::owner_all);
  // A new keychain equals the default state: no identities, no certificates, no key.
  EXPECT_EQ(readIdentityState(config_), IdentityState{});
  EXPECT_EQ(resolvePreferredIdentityHash(readIdentityState(config_), "ctx", std::nullopt), std::nullopt);

  createLocalIdentity(config_, "ctx");
  const IdentityState held = readIdentityState(config_);
  ASSERT_EQ(held.usableIdentityHashes.size(), 1u);
  // An identity is known by the hash of its certificate, so the two lists must agree when the key
  // and the certificate belong together.
  EXPECT_EQ(held.certificateHashes, held.usableIdentityHashes);
  EXPECT_TRUE(held.hasPrivateKey);
  const std::string hash = held.usableIdentityHashes[0];
  EXPECT_FALSE(shouldRotateForCurrentIdentityState(config_, held, "ctx"));
  EXPECT_EQ(resolvePreferredIdentityHash(held, "ctx", std::nullopt), hash);
  EXPECT_EQ(resolvePreferredIdentityHash(held, "ctx", lower(hash)), hash);
  tryConfigurePartitionList(config_, "ctx");
  EXPECT_NE(platform::testing::readFileText(config_.keychainPath).find("\"partitionList\": \"apple-tool:,apple:,codesign:\""),
            std::string::npos);

  // The keychain tool saw these runs, in this order.
  const auto calls = securityCalls();
  // Guards the fixed indexes 0 to 5 below. The first three calls come from unlocking, the next
  // three from the first reading of the state.
  ASSERT_GE(calls.size(), 7u);
  // The runs are compared as raw JSON text, so the path carries its quotes here.
  const std::string keychain = "\"" + config_.keychainPath + "\"";
  EXPECT_EQ(calls[0], "[\"create-keychain\", \"-p\", \"" + password_ + "\", " + keychain + "]");
  EXPECT_EQ(calls[1], "[\"unlock-keychain\", \"-p\", \"" + password_ + "\", " + keychain + "]");
  EXPECT_EQ(calls[2], "[\"set-keychain-settings\", " + keychain + "]");
  EXPECT_EQ(calls[3], "[\"find-identity\", \"-v\", \"-p\", \"codesigning\", " + keychain + "]");
  EXPECT_EQ(calls[4], "[\"find-certificate\", \"-a\", \"-Z\", \"-c\", \"" + config_.identityName + "\", " + keychain +
                          "]");
  EXPECT_EQ(calls[5], "[\"find-key\", \"-l\", \"" + config_.identityName + "\", " + keychain + "]");
  // The last call of the list, because tryConfigurePartitionList was the last function run before
  // the list was read.
  EXPECT_EQ(calls.back(), "[\"set-key-partition-list\", \"-S\", \"apple-tool:,apple:,codesign:\", \"-s\", \"-k\", \"" +
                              password_ + "\", \"-l\", \"" + config_.identityName + "\", " + keychain + "]");
  std::string import;
  for (const auto& call : calls) {
    if (call.rfind("[\"import\"", 0) == 0) import = call;
  }
  const std::string working = temporary().string() + "/tovel-local-codesign-";
  // The folder's UUID has 36 characters with dashes, the transport password 32 hex digits without.
  // The password is captured so that the export can be checked against it.
  const std::regex importForm("\\[\"import\", \"" + working +
                              "[0-9A-F-]{36}/tovel-local-signing\\.p12\", \"-k\", " + keychain +
                              ", \"-P\", \"([0-9A-F]{32})\", \"-T\", \"/usr/bin/codesign\"\\]");
  std::smatch importMatch;
  ASSERT_TRUE(std::regex_match(import, importMatch, importForm)) << import;
  const std::string transportPassword = importMatch[1];

  // openssl made the certificate and the bundle from the configuration as
  // written, in a private folder, with "-legacy" as this openssl knows it.
  EXPECT_TRUE(detectOpenSSLPKCS12LegacySupport());
  const auto runs = ownOpenSSLRuns();
  // The question whether `-legacy` is known is asked with `pkcs12 -help`. Those runs are set
  // aside, leaving the two that make something.
  std::vector<std::string> made;
  for (const auto& run : runs) {
    if (run != "pkcs12 -help") made.push_back(run);
  }
  ASSERT_EQ(made.size(), 2u);
  const std::regex folderForm(working + "[0-9A-F-]{36}");
  std::smatch folderMatch;
  // Each creation picks a new folder, so its name is taken from the first run and the expected
  // texts are built around it.
  ASSERT_TRUE(std::regex_search(made[0], folderMatch, folderForm)) << made[0];
  const std::string folder = folderMatch[0];
  EXPECT_EQ(made[0], "req -new -newkey rsa:2048 -nodes -x509 -days 3650 -keyout " + folder +
                         "/tovel-local-signing.key -out " + folder + "/tovel-local-signing.crt -config " + folder +
                         "/cert.cnf");
  // The password given to the export must be the one later given to the import. The wrapper joins
  // arguments with spaces, which is why the identity's name appears without quotes.
  EXPECT_EQ(made[1], "pkcs12 -legacy -export -inkey " + folder + "/tovel-local-signing.key -in " + folder +
                         "/tovel-local-signing.crt -name " + config_.identityName + " -passout pass:" +
                         transportPassword + " -out " + folder + "/tovel-local-signing.p12");
  // The question may also have been asked by an earlier test in this process, in which case there
  // is no such run here at all; hence at most one and not exactly one.
  EXPECT_LE(runs.size() - made.size(), 1u) << "the option is asked for once";
  EXPECT_EQ(platform::testing::readFileText(state() / "cert.cnf"),
            "[req]\ndistinguished_name = dn\nx509_extensions = v3_req\nprompt = no\n\n[dn]\nCN = " +
                config_.identityName +
                "\n\n[v3_req]\nbasicConstraints = CA:FALSE\nkeyUsage = digitalSignature\n"
                "extendedKeyUsage = codeSigning\nsubjectKeyIdentifier = hash\nauthorityKeyIdentifier = keyid,issuer");
  // The listing was made before `openssl` ran, and the key, certificate and bundle files are
  // already in it with mode 600. They are made beforehand, so the private key does not spend a
  // moment in a file with wider permissions.
  EXPECT_EQ(platform::testing::readFileText(state() / "modes"),
            "700 " + folder + "\n600 " + folder + "/cert.cnf\n600 " + folder + "/tovel-local-signing.crt\n600 " +
                folder + "/tovel-local-signing.key\n600 " + folder + "/tovel-local-signing.p12\n");

  // The certificate is a real self-signed code-signing certificate.
  const std::string keychainText = platform::testing::readFileText(config_.keychainPath);
  const auto pemStart = keychainText.find("-----BEGIN CERTIFICATE-----");
  const auto pemEnd = keychainText.find("-----END CERTIFICATE-----");
  ASSERT_NE(pemEnd, std::string::npos);
  // 25 is the length of the end marker, which has to be part of the cut text.
  std::string pem = keychainText.substr(pemStart, pemEnd + 25 - pemStart);
  // The fake stores the certificate inside JSON, where a line feed is the two characters `\n`.
  // Each pass replaces one of them, so the loop ends when none is left.
  for (std::size_t at; (at = pem.find("\\n")) != std::string::npos;) pem.replace(at, 2, "\n");
  platform::testing::writeFileText(root_.path() / "leaf.pem", pem + "\n");
  const CommandResult text = runCommand(toolPath("openssl"),
                                        {"x509", "-in", (root_.path() / "leaf.pem").string(), "-noout", "-text",
                                         "-fingerprint", "-sha1", "-nameopt", "oneline"},
                                        "reading the certificate", false, 60);
  // Issuer and subject carry the same name, as they do in a self-signed certificate.
  for (const std::string& part : std::vector<std::string>{"Public-Key: (2048 bit)", "CA:FALSE", "Digital Signature", "Code Signing",
                                 "Issuer: CN = " + config_.identityName, "Subject: CN = " + config_.identityName}) {
    EXPECT_NE(text.stdout.find(part), std::string::npos) << part << "\n" << text.stdout;
  }
  // "Fingerprint=" has 12 characters. A SHA-1 fingerprint is 20 pairs of digits with 19 colons
  // between them, 59 characters, and without the colons it is the 40-digit hash that the keychain
  // reported.
  std::string fingerprint = text.stdout.substr(text.stdout.find("Fingerprint=") + 12, 59);
  std::erase(fingerprint, ':');
  EXPECT_EQ(fingerprint, hash);

  EXPECT_FALSE(workingFolderLeft());
  expectNoSecretLogged({password_, transportPassword});
}

// Links the real failure to the text test above: the message from a wrong password must be one
// that isKeychainOutOfSyncError knows, or no rotation would follow.
TEST_F(LocalCodeSigningIdentityTools, AKeychainOutOfStepWithItsPasswordSaysSo) {
  unlockAndConfigureKeychain(config_, "ctx");
  createLocalIdentity(config_, "ctx");
  LocalSigningConfig other = config_;
  // Same keychain file, other password: the state after the stored secret was replaced.
  other.keychainPassword = "another-secret";
  try {
    unlockAndConfigureKeychain(other, "ctx");
    FAIL() << "unlocked with the wrong password";
  } catch (const std::exception& error) {
    // The message is built from the context, the step, the exit code and what the tool wrote to
    // its error stream. The password, though an argument of the run, is not in it.
    EXPECT_STREQ(error.what(),
                 "ctx: unlocking keychain failed (exit code: 51). The user name or passphrase you entered is not correct.");
    EXPECT_TRUE(isKeychainOutOfSyncError(error));
  }
  // The inner catch looks at the error and throws it on, so that the outer check can still see
  // that it escaped.
  EXPECT_THROW(
      {
        try {
          tryConfigurePartitionList(other, "ctx");
        } catch (const std::exception& error) {
          EXPECT_TRUE(isKeychainOutOfSyncError(error)) << error.what();
          throw;
        }
      },
      std::exception);

  // Any other failure of the partition list is only a warning.
  plan("set-key-partition-list", "exit 1 err refused for another reason\n");
  // Returns normally after the planned refusal. Only an out-of-step keychain is passed on to the
  // caller, because that one can be cured by rotating.
  tryConfigurePartitionList(config_, "ctx");
  EXPECT_EQ(log_.count(OSLogType::default_, "ctx: failed to configure key partition list (continuing)"), 1u);
  expectNoSecretLogged({password_, "another-secret"});
}

// Covers a failure at the last step, when the key files already exist and have to be removed, and
// one at the first step, before there is anything to remove.
TEST_F(LocalCodeSigningIdentityTools, AFailedCreationLeavesNoWorkingFolder) {
  unlockAndConfigureKeychain(config_, "ctx");
  // By the time of the import `openssl` has written the private key, so a folder left behind would
  // leave the key lying around.
  plan("import", "exit 1 err import refused\n");
  try {
    createLocalIdentity(config_, "ctx");
    FAIL() << "the import failed";
  } catch (const std::exception& error) {
    EXPECT_STREQ(error.what(), "ctx: importing local signing certificate failed (exit code: 1). import refused");
  }
  EXPECT_FALSE(workingFolderLeft());
  // The refused import left no certificate or key in the keychain, so creation can be tried again.
  EXPECT_EQ(readIdentityState(config_), IdentityState{});

  // A temporary folder that cannot be made: nothing runs.
  const std::size_t runs = ownOpenSSLRuns().size();
  platform::testing::writeFileText(root_.path() / "file", "not a folder");
  // The parent is a plain file, so making the working folder fails; the count of runs below shows
  // that `openssl` was not started after that.
  environment_.set("TMPDIR", (root_.path() / "file" / "tmp").string());
  EXPECT_THROW(createLocalIdentity(config_, "ctx"), fs::filesystem_error);
  EXPECT_EQ(ownOpenSSLRuns().size(), runs);
}

TEST_F(LocalCodeSigningIdentityTools, TheStateIsReadFromTheToolsOutputAsPrinted) {
  unlockAndConfigureKeychain(config_, "ctx");
  // Lines without the name, a lower-case hash, CRLF, a repeat, no final line feed.
  plan("find-identity", std::string("exit 0 raw-out   1) ") + hashB + " \"Someone Else\"\\r\\n  2) " + hashA + " \"" +
                            config_.identityName + "\"\\r\\n  3) " + lower(hashC) + " \"" + config_.identityName +
                            "\"\\n  4) " + hashA + " \"" + config_.identityName + "\"\\n     4 valid identities found\n");
  // hashB belongs to another name, hashC is printed in lower case and is not accepted, and the
  // second hashA is a repeat. One entry remains, and the carriage return at the end of its line
  // does not get in the way.
  EXPECT_EQ(usableIdentityHashes(config_.identityName, config_.keychainPath), std::vector<std::string>{hashA});
  plan("find-certificate", std::string("exit 0 raw-out SHA-1 hash:") + hashA + "\\nSHA-1 hash: \\t" + hashB +
                               "\\nSHA-1 hash: " + lower(hashC) + "\\nSHA-1 hash: " + hashA + "\n");
  // No space after the colon, or a space and a tab, are both read. The order is the tool's, the
  // lower-case hash is left out and the repeat is dropped.
  EXPECT_EQ(certificateHashes(config_.identityName, config_.keychainPath), (std::vector<std::string>{hashA, hashB}));
  // Failing runs are empty answers, never errors.
  plan("find-identity", std::string("exit 1 out   1) ") + hashA + " \"" + config_.identityName + "\"\n");
  // The output holds a perfectly good line, so the empty answer comes from the exit code.
  EXPECT_TRUE(usableIdentityHashes(config_.identityName, config_.keychainPath).empty());
  plan("find-certificate", std::string("exit 44 out SHA-1 hash: ") + hashA + "\n");
  EXPECT_TRUE(certificateHashes(config_.identityName, config_.keychainPath).empty());
  plan("find-key", "die KILL\n");
  // A tool killed by a signal counts as "no key", just as an ordinary failure does.
  EXPECT_FALSE(hasPrivateKey(config_.identityName, config_.keychainPath));
  // Output that is not UTF-8 holds nothing.
  plan("find-identity", std::string("exit 0 raw-out \\xff  1) ") + hashA + " \"" + config_.identityName + "\"\n");
  // One byte that is not UTF-8 discards the whole output, including the good hash after it.
  EXPECT_TRUE(usableIdentityHashes(config_.identityName, config_.keychainPath).empty());
  // No keychain tool at all: the queries throw the start's error, the key is missing.
  environment_.set("PATH", wrappers().string());
  // Only the wrapper folder is searched now, and it holds no `security`. A caller must expect the
  // two answers to differ: the key query says false, while the identity query throws.
  EXPECT_FALSE(hasPrivateKey(config_.identityName, config_.keychainPath));
  EXPECT_ANY_THROW(usableIdentityHashes(config_.identityName, config_.keychainPath));
}

}  // namespace TOVEL_UNITY_ID
}  // namespace tovel::LocalCodeSigning
