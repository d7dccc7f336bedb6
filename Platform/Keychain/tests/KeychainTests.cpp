/*
 * Checks which entries of an identities folder become identities, in what order, and which status
 * a query gives when none does. The fixture points the desktop folders at a temporary home before
 * it asks for the identities folder, then puts a recording log backend in place. Each test fills
 * that folder and queries it, and the first one also reads the recorded lines to see what was said
 * about the skipped entries.
 */
#include "Platform/Keychain/Keychain.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Logging/UnifiedLog.hpp"
#include "TovelTesting/CertificateTesting.hpp"
#include "TovelTesting/FileTesting.hpp"

namespace platform {
namespace TOVEL_UNITY_ID {

namespace fs = std::filesystem;
using testing::TestCertificate;

// The temporary stream closes at the end of its statement, so the bytes are written before the
// mode changes; that lets mode 0000 work too. Setting the mode with chmod also makes it exact,
// whereas a mode given at creation is narrowed by the umask.
void writeFile(const fs::path& path, const std::string& bytes, mode_t mode = 0600) {
  std::ofstream(path, std::ios::binary) << bytes;
  ::chmod(path.c_str(), mode);
}

std::string text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

class KeychainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    environment_.setDesktopFolders(home_.path());
    folder_ = Keychain::identitiesFolder();
    // Newly created directories get their mode from the umask, so the folder is narrowed to 0700
    // explicitly. With 0755 the query answers errSecInvalidKeychain, as the second test shows.
    fs::create_directories(folder_);
    ::chmod(folder_.c_str(), 0700);
    previous_ = logBackend();
    setLogBackend(log_);
  }
  void TearDown() override { setLogBackend(previous_); }

  std::vector<std::string> loggedLines() const {
    std::vector<std::string> lines;
    for (const auto& record : log_->records()) lines.push_back(record.text);
    return lines;
  }

  // Declared before environment_ and so destroyed after it: the directory outlives the settings
  // that point into it.
  testing::TemporaryDirectory home_;
  testing::ScopedEnvironment environment_;
  fs::path folder_;
  std::shared_ptr<RecordingLogBackend> log_ = std::make_shared<RecordingLogBackend>();
  std::shared_ptr<LogBackend> previous_;
};

TEST_F(KeychainTest, IdentitiesAreReadInNameOrderAndBrokenFilesAreSkippedWithALine) {
  EXPECT_EQ(folder_, home_.path() / "home-data" / "tovel-keychain" / "identities");
  const TestCertificate root = TestCertificate::make({.commonName = "Root", .isAuthority = true});
  const TestCertificate first = TestCertificate::make({.commonName = "First"}, &root);
  const TestCertificate second = TestCertificate::make({.commonName = "Second"}, &root);
  const TestCertificate third = TestCertificate::make({.commonName = "Third"});

  // The second name is written before the first, so the expected order has to come from sorting
  // and not from creation. The usable files also cover both formats, and both orders of key and
  // certificate within a PEM.
  writeFile(folder_ / "b-second.p12", text(second.pkcs12({&root})));
  writeFile(folder_ / "a-first.pem", first.keyPEM() + first.pem() + root.pem());
  writeFile(folder_ / "c-third.pem", third.pem() + third.keyPEM());
  // The contents are usable, yet "Third" must appear only once, from c-third.pem. Unlike the bad
  // entries, a hidden file must not be mentioned in the log at all.
  writeFile(folder_ / ".hidden.pem", third.keyPEM() + third.pem());
  writeFile(folder_ / "bad-encrypted.pem", first.encryptedKeyPEM() + first.pem());
  writeFile(folder_ / "bad-garbage.p12", "not an archive");
  writeFile(folder_ / "bad-password.p12", text(first.pkcs12({}, "secret")));
  // Same contents as a usable file, so the 0644 mode alone accounts for the skip.
  writeFile(folder_ / "bad-open.pem", first.keyPEM() + first.pem(), 0644);
  // (Root reads every file whatever its mode.)
  const bool canMakeUnreadable = ::geteuid() != 0;
  if (canMakeUnreadable) writeFile(folder_ / "bad-unreadable.pem", first.keyPEM() + first.pem(), 0000);
  fs::create_directory(folder_ / "bad-folder");
  // The target is a good file; were links followed, "First" would be listed twice.
  fs::create_symlink(folder_ / "a-first.pem", folder_ / "bad-link.pem");

  const IdentityQuery result = Keychain::copyAllIdentities();
  EXPECT_EQ(result.status, errSecSuccess);
  std::vector<std::string> names;
  for (const auto& identity : result.identities) names.push_back(*identity->certificate()->subjectSummary());
  EXPECT_EQ(names, (std::vector<std::string>{"First", "Second", "Third"}));
  // a-first.pem holds the certificates of First and Root, so a size of 1 means that the leaf is
  // not counted in its own chain.
  EXPECT_EQ(result.identities[0]->chain().size(), 1u);

  const std::vector<std::string> lines = loggedLines();
  std::vector<std::string> skipped = {"bad-encrypted.pem", "bad-folder", "bad-garbage.p12", "bad-link.pem",
                                      "bad-open.pem", "bad-password.p12"};
  if (canMakeUnreadable) skipped.push_back("bad-unreadable.pem");
  for (const auto& name : skipped) {
    bool found = false;
    // The quotes are part of the search, so the line must contain the whole file name as a quoted
    // word.
    for (const auto& line : lines) found = found || line.find("\"" + name + "\"") != std::string::npos;
    EXPECT_TRUE(found) << name;
  }
  for (const auto& line : lines) {
    // Several skipped files contain keys; a PEM header in a line would mean that file contents had
    // reached the log.
    EXPECT_EQ(line.find("PRIVATE KEY"), std::string::npos) << line;
    EXPECT_EQ(line.find(".hidden"), std::string::npos) << line;
  }
}

TEST_F(KeychainTest, AFolderThatIsMissingEmptyOrNotPrivateGivesNoIdentity) {
  EXPECT_EQ(Keychain::copyAllIdentities().status, errSecItemNotFound);
  EXPECT_EQ(Keychain::copyAllIdentities(home_.path() / "nowhere").status, errSecItemNotFound);

  const TestCertificate client = TestCertificate::make({.commonName = "Client"});
  // A certificate without its key makes no identity, so a folder holding only this file answers
  // like an empty one.
  writeFile(folder_ / "broken.pem", client.pem());
  EXPECT_EQ(Keychain::copyAllIdentities().status, errSecItemNotFound);

  // From here on the folder holds a usable identity, so the refusals below come from the folder's
  // mode or the link, not from its contents.
  writeFile(folder_ / "client.pem", client.keyPEM() + client.pem());
  ::chmod(folder_.c_str(), 0755);
  const IdentityQuery open = Keychain::copyAllIdentities();
  EXPECT_EQ(open.status, errSecInvalidKeychain);
  EXPECT_TRUE(open.identities.empty());

  ::chmod(folder_.c_str(), 0700);
  const fs::path link = home_.path() / "linked";
  fs::create_directory_symlink(folder_, link);
  EXPECT_EQ(Keychain::copyAllIdentities(link).status, errSecInvalidKeychain);
  // Reached by its own path and private again, the same folder gives its one identity, with
  // broken.pem still passed over.
  EXPECT_EQ(Keychain::copyAllIdentities().identities.size(), 1u);
}

}  // namespace TOVEL_UNITY_ID
}  // namespace platform
