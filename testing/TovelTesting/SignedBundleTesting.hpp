#pragma once
// Signed application bundles for tests: a code-signing chain made at test
// time (a root the test trusts, an intermediate and a leaf for code signing
// whose organizational unit is the team) and a small bundle to sign with it.
// Nothing here is a real signing key; nothing is committed.
//
//   TestSigningChain chain = TestSigningChain::make({.team = "A1B2C3D4E5"});
//   writeTestAppBundle(folder / "Tovel.app", "app.tovel.macos.main");
//   platform::signBundle(folder / "Tovel.app", *chain.identity(),
//                        {.identifier = "app.tovel.macos.main", .flags = platform::kCodeSignatureRuntime});
//   chain.anchors();     // the root, for the check
//
// For the tests of modules that link PlatformSecurity (and OpenSSL's
// libcrypto).

#include <filesystem>
#include <string>
#include <vector>

#include "Platform/Security/Certificate.hpp"
#include "TovelTesting/CertificateTesting.hpp"
#include "TovelTesting/FileTesting.hpp"

namespace platform::testing {

struct TestSigningChainOptions {
  /// The authority's name: the root is "<authority> Root", the intermediate
  /// "<authority> Code Signing CA". Chains meant to be trusted side by side
  /// need names of their own (no key identifiers tell same-named roots
  /// apart).
  std::string authority = "Tovel Test";
  /// The leaf's organizational unit.
  std::string team = "A1B2C3D4E5";
  /// The leaf's extended key usages (see `TestCertificateOptions`).
  std::string leafExtendedKeyUsage = "codeSigning";
  /// The leaf's validity relative to now, in seconds.
  long leafNotBeforeOffset = -3600;
  long leafNotAfterOffset = 30L * 86400;
};

class TestSigningChain {
 public:
  static TestSigningChain make(const TestSigningChainOptions& options = {}) {
    TestCertificate root = TestCertificate::make({.commonName = options.authority + " Root", .isAuthority = true});
    TestCertificate intermediate = TestCertificate::make(
        {.commonName = options.authority + " Code Signing CA", .isAuthority = true, .serial = 2}, &root);
    TestCertificate leaf = TestCertificate::make({.commonName = "Tovel Test Signer",
                                                  .names = {{"OU", options.team}, {"O", "Tovel Test"}},
                                                  .serial = 3,
                                                  .notBeforeOffset = options.leafNotBeforeOffset,
                                                  .notAfterOffset = options.leafNotAfterOffset,
                                                  .extendedKeyUsage = options.leafExtendedKeyUsage},
                                                 &intermediate);
    return TestSigningChain(std::move(root), std::move(intermediate), std::move(leaf));
  }

  const TestCertificate& root() const { return root_; }
  const TestCertificate& intermediate() const { return intermediate_; }
  const TestCertificate& leaf() const { return leaf_; }

  /// The leaf's key, the leaf and the intermediate, as a signer holds them.
  std::string identityPEM() const { return leaf_.keyPEM() + leaf_.pem() + intermediate_.pem(); }
  SecIdentityRef identity() const { return SecIdentity::fromPEM(identityPEM()); }

  /// The root, the one certificate a check trusts.
  std::vector<SecCertificateRef> anchors() const { return {SecCertificate::fromDER(root_.der())}; }
  std::string anchorsPEM() const { return root_.pem(); }

 private:
  TestSigningChain(TestCertificate root, TestCertificate intermediate, TestCertificate leaf)
      : root_(std::move(root)), intermediate_(std::move(intermediate)), leaf_(std::move(leaf)) {}

  TestCertificate root_;
  TestCertificate intermediate_;
  TestCertificate leaf_;
};

/// The Info.plist text of a bundle with `identifier` and `executable`.
inline std::string testInfoPlist(const std::string& identifier, const std::string& executable) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
         "  <key>CFBundleIdentifier</key>\n  <string>" +
         identifier + "</string>\n  <key>CFBundleExecutable</key>\n  <string>" + executable +
         "</string>\n</dict>\n</plist>\n";
}

/// Writes a small application bundle at `root` ("<name>.app"), unsigned:
/// its Info.plist, an executable "Contents/MacOS/Tovel", a resource and a
/// link to it, and a nested helper bundle in "Contents/Frameworks".
inline void writeTestAppBundle(const std::filesystem::path& root, const std::string& identifier) {
  namespace fs = std::filesystem;
  writeFileText(root / "Contents" / "Info.plist", testInfoPlist(identifier, "Tovel"));
  writeFileText(root / "Contents" / "MacOS" / "Tovel", "#!/bin/sh\nexit 0\n");
  fs::permissions(root / "Contents" / "MacOS" / "Tovel", fs::perms::owner_exec, fs::perm_options::add);
  writeFileText(root / "Contents" / "Resources" / "app.txt", "the application's resource\n");
  fs::create_symlink("app.txt", root / "Contents" / "Resources" / "current.txt");
  const fs::path helper = root / "Contents" / "Frameworks" / "Helper.app";
  writeFileText(helper / "Contents" / "Info.plist", testInfoPlist(identifier + ".helper", "Helper"));
  writeFileText(helper / "Contents" / "MacOS" / "Helper", "#!/bin/sh\nexit 1\n");
  fs::permissions(helper / "Contents" / "MacOS" / "Helper", fs::perms::owner_exec, fs::perm_options::add);
}

}  // namespace platform::testing
