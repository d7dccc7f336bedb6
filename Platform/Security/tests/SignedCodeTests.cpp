/*
 * Signs app bundles in real folders and checks them again, end to end. The fixture makes a
 * temporary folder and a certificate chain, writes a bundle and signs it; the tests then alter the
 * bundle, the signer, the requirement text or the manifest, and compare the resulting status and
 * detail. A signature consists of a manifest of the bundle's items and a detached CMS signature
 * over that manifest, so a changed item, a changed manifest and a wrong signer are told apart. A
 * validity check needs two objects made beforehand: the code, opened from a path, and the
 * requirement, parsed together with its anchors.
 */
#include "Platform/Security/SignedCode.hpp"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Platform/Security/BundleSigner.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "TovelTesting/SignedBundleTesting.hpp"

// POSIX leaves it to the program to declare this variable. The signing tool is spawned with it and
// so inherits the environment of the test.
extern char** environ;

namespace platform {
namespace TOVEL_UNITY_ID {

namespace fs = std::filesystem;
using testing::TemporaryDirectory;
using testing::TestCertificate;
using testing::TestSigningChain;

constexpr const char* team = "A1B2C3D4E5";
constexpr const char* identifier = "app.tovel.macos.main";
// Built at run time from the two constants above, which are constant expressions and therefore
// ready before it. The result reads: anchor apple generic and certificate leaf[subject.OU] =
// "A1B2C3D4E5" and identifier "app.tovel.macos.main".
const std::string requirementText = std::string("anchor apple generic and certificate leaf[subject.OU] = \"") + team +
                                    "\" and identifier \"" + identifier + "\"";

// `error` is handed to the validity check alone. It stays empty when opening the code or parsing
// the requirement fails, so tests assert that it is present before they read it.
struct Checked {
  OSStatus status = errSecSuccess;
  std::optional<CodeSignatureError> error;
};

/// Checks the bundle at `bundle` against the requirement above with
/// `anchors`, as the update agent does.
Checked check(const fs::path& bundle, const std::vector<SecCertificateRef>& anchors) {
  SignedStaticCode code;
  Checked result;
  result.status = signedStaticCodeCreateWithPath(bundle, kCodeDefaultFlags, code);
  if (result.status != errSecSuccess) return result;
  CodeRequirement requirement;
  result.status = requirementCreateWithString(requirementText, kCodeDefaultFlags, anchors, requirement);
  if (result.status != errSecSuccess) return result;
  // The anchors are not passed here: the requirement took them in when it was parsed, together
  // with the team and the identifier.
  result.status = signedStaticCodeCheckValidityWithErrors(code, kCodeCheckNestedCode | kCodeValidateStrict, requirement,
                                                          result.error);
  return result;
}

// The default identifier is the one the requirement text names. Passing another gives a signature
// that is intact in itself but fails the identifier clause. The runtime flag is what the tests
// later expect to read back from the signature.
BundleSigningOptions hardened(std::string signedIdentifier = identifier) {
  return {.identifier = std::move(signedIdentifier), .flags = kCodeSignatureRuntime};
}

// GoogleTest builds a new fixture object for each test, so the folder, the chain and the bundles
// of one test are not seen by another.
class SignedCodeTest : public ::testing::Test {
 protected:
  /// A new test bundle "<name>.app", signed with the test chain.
  fs::path signedBundle(const std::string& name) {
    const fs::path bundle = folder_ / (name + ".app");
    // The bundle has to be complete before it is signed, since an item that appears afterwards
    // counts as added.
    testing::writeTestAppBundle(bundle, identifier);
    signBundle(bundle, *chain_.identity(), hardened());
    return bundle;
  }

  TemporaryDirectory folder_;
  // Carries the team that the requirement text asks for. Another call to `make` gives another
  // root, so a bundle signed with this chain has to be checked against the anchors of this chain.
  TestSigningChain chain_ = TestSigningChain::make({.team = team});
};

TEST_F(SignedCodeTest, ASignedBundlePassesAndItsSignatureTellsIdentifierTeamAndFlags) {
  const fs::path bundle = signedBundle("Tovel");
  SignedStaticCode code;
  ASSERT_EQ(signedStaticCodeCreateWithPath(bundle, kCodeDefaultFlags, code), errSecSuccess);

  // Before any check the information is what the signature claims.
  SignedCodeInformation claimed;
  ASSERT_EQ(signedCodeCopySigningInformation(code, kCodeSigningInformation, claimed), errSecSuccess);
  EXPECT_EQ(claimed, (SignedCodeInformation{identifier, team, kCodeSignatureRuntime}));

  CodeRequirement requirement;
  ASSERT_EQ(requirementCreateWithString(requirementText, kCodeDefaultFlags, chain_.anchors(), requirement),
            errSecSuccess);
  std::optional<CodeSignatureError> error;
  EXPECT_EQ(
      signedStaticCodeCheckValidityWithErrors(code, kCodeCheckNestedCode | kCodeValidateStrict, requirement, error),
      errSecSuccess);
  EXPECT_EQ(error, std::nullopt);

  SignedCodeInformation information;
  ASSERT_EQ(signedCodeCopySigningInformation(code, kCodeSigningInformation, information), errSecSuccess);
  EXPECT_EQ(information, (SignedCodeInformation{identifier, team, kCodeSignatureRuntime}));
  // With the default flags the team is left out, while identifier and flags are still filled in.
  // `information` holds the team from the call before, so the call must also reset what it does
  // not report.
  ASSERT_EQ(signedCodeCopySigningInformation(code, kCodeDefaultFlags, information), errSecSuccess);
  EXPECT_EQ(information, (SignedCodeInformation{identifier, std::nullopt, kCodeSignatureRuntime}));

  // The check reads the folder it opened, wherever that is moved.
  fs::rename(bundle, folder_ / "Moved.app");
  EXPECT_EQ(signedStaticCodeCheckValidityWithErrors(code, kCodeDefaultFlags, requirement, error), errSecSuccess);

  // Flags the calls do not know, and empty objects.
  EXPECT_EQ(signedStaticCodeCheckValidityWithErrors(code, 1, requirement, error), errSecCSInvalidFlags);
  EXPECT_EQ(signedCodeCopySigningInformation(code, 4, information), errSecCSInvalidFlags);
  // The bundle does exist under its new name, so the flag alone is the reason for the refusal.
  EXPECT_EQ(signedStaticCodeCreateWithPath(folder_ / "Moved.app", 2, code), errSecCSInvalidFlags);
  // The flags are 0 and just one of the two objects is empty at a time, so each line shows that
  // this object by itself is required.
  EXPECT_EQ(signedStaticCodeCheckValidityWithErrors(SignedStaticCode(), 0, requirement, error), errSecCSObjectRequired);
  EXPECT_EQ(signedStaticCodeCheckValidityWithErrors(code, 0, CodeRequirement(), error), errSecCSObjectRequired);
}

TEST_F(SignedCodeTest, OnlyAFolderOpenedWithoutFollowingALinkIsCode) {
  const fs::path bundle = signedBundle("Tovel");
  fs::create_symlink(bundle, folder_ / "Link.app");
  testing::writeFileText(folder_ / "file.app", "not a folder");
  // A link to a correctly signed bundle, a plain file and a path with nothing there all give the
  // same status. The output object has to stay empty in each case, so that a caller cannot go on
  // with it by mistake.
  for (const fs::path& path : {folder_ / "Link.app", folder_ / "file.app", folder_ / "missing.app"}) {
    SignedStaticCode code;
    EXPECT_EQ(signedStaticCodeCreateWithPath(path, kCodeDefaultFlags, code), errSecCSStaticCodeNotFound) << path;
    EXPECT_FALSE(code);
  }
  EXPECT_EQ(securityErrorMessage(errSecCSStaticCodeNotFound), "The code cannot be found or read on disk.");
}

TEST_F(SignedCodeTest, TheRequirementIsExactlyItsThreeClauses) {
  const auto anchors = chain_.anchors();
  struct Case {
    std::string text;
    OSStatus status;
  };
  // The first three texts parse: the clauses may come in another order, and an `and` inside quotes
  // does not split a clause. Each of the others breaks one rule: a clause left out, repeated or of
  // another kind, `or` in place of `and`, a value without quotes or with nothing in them, an
  // escaped quote, an `and` at the end, two spaces in a row, another subject field, or no text at
  // all.
  const std::vector<Case> cases = {
      {requirementText, errSecSuccess},
      {"identifier \"a.b\" and anchor apple generic and certificate leaf[subject.OU] = \"T\"", errSecSuccess},
      {"identifier \"a and b\" and anchor apple generic and certificate leaf[subject.OU] = \"T\"", errSecSuccess},
      {"anchor apple generic and identifier \"a.b\"", errSecCSReqInvalid},
      {"anchor apple generic and anchor apple generic and certificate leaf[subject.OU] = \"T\" and identifier \"a\"",
       errSecCSReqInvalid},
      {"anchor apple and certificate leaf[subject.OU] = \"T\" and identifier \"a\"", errSecCSReqInvalid},
      {"anchor apple generic or certificate leaf[subject.OU] = \"T\" and identifier \"a\"", errSecCSReqInvalid},
      {"anchor apple generic and certificate leaf[subject.OU] = T and identifier \"a\"", errSecCSReqInvalid},
      {"anchor apple generic and certificate leaf[subject.OU] = \"\" and identifier \"a\"", errSecCSReqInvalid},
      {"anchor apple generic and certificate leaf[subject.OU] = \"T\" and identifier \"a\\\"b\"", errSecCSReqInvalid},
      {"anchor apple generic and certificate leaf[subject.OU] = \"T\" and identifier \"a\" and", errSecCSReqInvalid},
      {"anchor apple generic  and certificate leaf[subject.OU] = \"T\" and identifier \"a\"", errSecCSReqInvalid},
      {"anchor apple generic and certificate leaf[subject.CN] = \"T\" and identifier \"a\"", errSecCSReqInvalid},
      {"", errSecCSReqInvalid},
  };
  for (const auto& entry : cases) {
    CodeRequirement requirement;
    EXPECT_EQ(requirementCreateWithString(entry.text, kCodeDefaultFlags, anchors, requirement), entry.status)
        << entry.text;
    // The object converts to true exactly when parsing succeeded, so a refused text leaves nothing
    // that could be used for a check.
    EXPECT_EQ(static_cast<bool>(requirement), entry.status == errSecSuccess) << entry.text;
  }
  CodeRequirement requirement;
  // Index 2 is the text whose quoted identifier contains `and`. A case inserted before it would
  // shift the index and change what is tested here.
  ASSERT_EQ(requirementCreateWithString(cases[2].text, kCodeDefaultFlags, anchors, requirement), errSecSuccess);
  EXPECT_EQ(requirement.identifier(), "a and b");
  EXPECT_EQ(requirement.teamIdentifier(), "T");
  // Without an anchor nothing could satisfy it.
  EXPECT_EQ(requirementCreateWithString(requirementText, kCodeDefaultFlags, {}, requirement),
            errSecCSTrustSettingsInvalid);
  // A list that holds nothing but a null fails like the empty list. The status differs from that
  // of a bad text, since the text itself is the one accepted above.
  EXPECT_EQ(requirementCreateWithString(requirementText, kCodeDefaultFlags, {nullptr}, requirement),
            errSecCSTrustSettingsInvalid);
  EXPECT_EQ(requirementCreateWithString(requirementText, 1, anchors, requirement), errSecCSInvalidFlags);
}

TEST_F(SignedCodeTest, AChangedBundleFailsNamingWhatChanged) {
  using Change = std::function<void(const fs::path&)>;
  // Both paths are relative and get joined to the bundle of each case. The lambdas below capture
  // them by reference, so they may run only while the locals of this test exist.
  const fs::path resources = fs::path("Contents") / "Resources";
  const fs::path signature = fs::path("Contents") / "Signature";
  // `change` runs on a bundle that is already signed. `status` gives the kind of failure, and
  // `detail` names the item by its path from the root of the bundle.
  struct Case {
    const char* name;
    Change change;
    OSStatus status;
    std::string detail;
  };
  // The status follows from what is wrong. No signature folder or no `manifest.p7s` means
  // unsigned. A signature that cannot be parsed, does not match the manifest or is reached through
  // a link counts as failed. Everything else is a bad resource: an item that is missing, added,
  // modified or of another kind, even within the signature folder itself.
  const std::vector<Case> cases = {
      {"unsigned", [&](const fs::path& b) { fs::remove_all(b / signature); }, errSecCSUnsigned,
       "\"Contents/Signature\" is missing"},
      {"signature removed", [&](const fs::path& b) { fs::remove(b / signature / "manifest.p7s"); }, errSecCSUnsigned,
       "\"Contents/Signature/manifest.p7s\" is missing"},
      {"signature garbled", [&](const fs::path& b) { testing::writeFileText(b / signature / "manifest.p7s", "junk"); },
       errSecCSSignatureFailed, "\"Contents/Signature/manifest.p7s\" is not a CMS signature in DER"},
      {"manifest edited",
       [&](const fs::path& b) {
         // Only the letter case of one listed name changes, and the text stays valid JSON. The
         // expected failure is that of the signature and not a missing `app.TXT`, so the signature
         // has to be verified before the items are compared. The name must occur in the manifest,
         // as `replace` throws when `find` returns npos.
         auto text = testing::readFileText(b / signature / "manifest.json");
         text.replace(text.find("app.txt"), 7, "app.TXT");
         testing::writeFileText(b / signature / "manifest.json", text);
       },
       errSecCSSignatureFailed, "\"Contents/Signature/manifest.p7s\" does not verify the manifest"},
      {"signature folder a link",
       [&](const fs::path& b) {
         // The link target is resolved from `Contents`, so `../Signature` is the moved folder and
         // its files can still be reached. The link itself is what gets refused.
         fs::rename(b / signature, b / "Signature");
         fs::create_symlink("../Signature", b / signature);
       },
       errSecCSSignatureFailed, "\"Contents/Signature\" is not a folder"},
      {"file in the signature folder", [&](const fs::path& b) { testing::writeFileText(b / signature / "notes", "x"); },
       errSecCSBadResource, "\"Contents/Signature/notes\" was added"},
      {"file modified", [&](const fs::path& b) { testing::writeFileText(b / resources / "app.txt", "changed\n"); },
       errSecCSBadResource, "\"Contents/Resources/app.txt\" was modified"},
      {"nested code modified",
       [&](const fs::path& b) {
         // The path in the detail starts at the outer bundle and not at the helper, because the
         // outer manifest also covers the files of nested code.
         testing::writeFileText(b / "Contents/Frameworks/Helper.app/Contents/MacOS/Helper", "#!/bin/sh\nexit 0\n");
       },
       errSecCSBadResource, "\"Contents/Frameworks/Helper.app/Contents/MacOS/Helper\" was modified"},
      {"file added", [&](const fs::path& b) { testing::writeFileText(b / resources / "extra.txt", ""); },
       errSecCSBadResource, "\"Contents/Resources/extra.txt\" was added"},
      {"folder added", [&](const fs::path& b) { fs::create_directory(b / "Contents" / "PlugIns"); },
       errSecCSBadResource, "\"Contents/PlugIns\" was added"},
      {"file removed", [&](const fs::path& b) { fs::remove(b / "Contents/Frameworks/Helper.app/Contents/Info.plist"); },
       errSecCSBadResource, "\"Contents/Frameworks/Helper.app/Contents/Info.plist\" is missing"},
      {"execute permission dropped",
       [&](const fs::path& b) {
         // The contents stay as they were. Losing the owner's execute bit is enough to fail, as a
         // file entry records whether the file is executable next to its digest.
         fs::permissions(b / "Contents/MacOS/Tovel", fs::perms::owner_exec, fs::perm_options::remove);
       },
       errSecCSBadResource, "\"Contents/MacOS/Tovel\" changed whether it may be executed"},
      {"link pointed elsewhere",
       [&](const fs::path& b) {
         // For a link the target counts. The new one, `Contents/Info.plist`, still lies inside the
         // bundle, and yet the link is reported as modified.
         fs::remove(b / resources / "current.txt");
         fs::create_symlink("../Info.plist", b / resources / "current.txt");
       },
       errSecCSBadResource, "\"Contents/Resources/current.txt\" was modified"},
      {"link leaving the bundle added",
       [&](const fs::path& b) { fs::create_symlink("../../../outside", b / resources / "outside"); },
       errSecCSBadResource, "\"Contents/Resources/outside\" was added"},
      {"file replaced by a link",
       [&](const fs::path& b) {
         // Something still exists at this path, so the detail speaks of the changed kind and not
         // of a missing or modified file.
         fs::remove(b / resources / "app.txt");
         fs::create_symlink("/etc/hostname", b / resources / "app.txt");
       },
       errSecCSBadResource, "\"Contents/Resources/app.txt\" is a link where the signature has a file"},
      {"pipe added", [&](const fs::path& b) { ASSERT_EQ(::mkfifo((b / resources / "pipe").c_str(), 0600), 0); },
       errSecCSBadResource, "\"Contents/Resources/pipe\" is not a file, folder or link"},
  };
  int index = 0;
  for (const auto& entry : cases) {
    // The folders are named Case0.app, Case1.app and so on, so a change made for one case does not
    // reach the next.
    const fs::path bundle = signedBundle("Case" + std::to_string(index++));
    entry.change(bundle);
    const Checked result = check(bundle, chain_.anchors());
    EXPECT_EQ(result.status, entry.status) << entry.name;
    ASSERT_TRUE(result.error) << entry.name;
    EXPECT_EQ(result.error->status, entry.status) << entry.name;
    EXPECT_EQ(result.error->detail, entry.detail) << entry.name;
    // The texts end in a full stop, as in "The code cannot be found or read on disk." It is
    // dropped so that a colon and the detail can follow. Each status used above must have a text,
    // since the optional is dereferenced unchecked.
    std::string text = *securityErrorMessage(entry.status);
    text.pop_back();
    EXPECT_EQ(result.error->description(), text + ": " + entry.detail) << entry.name;
  }
}

TEST_F(SignedCodeTest, ASignerOutsideTheRequirementFailsNamingItsCertificate) {
  // Each of these chains differs from the fixture's in one respect. The later ones are checked
  // against their own anchors, so that the root is accepted and the one difference decides the
  // result; the foreign chain is checked against the fixture's anchors instead.
  const TestSigningChain foreign = TestSigningChain::make({.team = team});
  const TestSigningChain otherTeam = TestSigningChain::make({.team = "Z9Y8X7W6V5"});
  const TestSigningChain serverLeaf = TestSigningChain::make({.team = team, .leafExtendedKeyUsage = "serverAuth"});
  const TestSigningChain noUsage = TestSigningChain::make({.team = team, .leafExtendedKeyUsage = ""});
  // Both offsets are negative, so the validity began and also ended before now. The leaf is thus
  // expired and not merely too early.
  const TestSigningChain expired =
      TestSigningChain::make({.team = team, .leafNotBeforeOffset = -86400, .leafNotAfterOffset = -3600});
  // `identity` signs the bundle, while `anchors` are what the check accepts as roots; the two may
  // come from different chains. `identity` is dereferenced when signing and must not be null.
  struct Case {
    const char* name;
    SecIdentityRef identity;
    std::vector<SecCertificateRef> anchors;
    std::string signedIdentifier;
    OSStatus status;
    std::string detail;
  };
  // In the second case the PEM text holds only the key and certificate of the leaf, so no
  // intermediate is at hand to link it to the anchor. In the last case the chain and team are
  // right and only the identifier differs.
  const std::vector<Case> cases = {
      // Another root of the same name: the anchor did not sign its intermediate.
      {"foreign root", foreign.identity(), chain_.anchors(), identifier, errSecCSChainNotTrusted,
       "certificate \"Tovel Test Code Signing CA\": certificate signature failure"},
      {"no intermediate", SecIdentity::fromPEM(chain_.leaf().keyPEM() + chain_.leaf().pem()), chain_.anchors(),
       identifier, errSecCSChainNotTrusted,
       "certificate \"Tovel Test Signer\": unable to get local issuer certificate"},
      {"expired leaf", expired.identity(), expired.anchors(), identifier, errSecCSChainNotTrusted,
       "certificate \"Tovel Test Signer\": certificate has expired"},
      {"leaf for servers", serverLeaf.identity(), serverLeaf.anchors(), identifier, errSecCSLeafNotForCodeSigning,
       "certificate \"Tovel Test Signer\" is not for code signing"},
      {"leaf for no named use", noUsage.identity(), noUsage.anchors(), identifier, errSecCSLeafNotForCodeSigning,
       "certificate \"Tovel Test Signer\" is not for code signing"},
      {"other team", otherTeam.identity(), otherTeam.anchors(), identifier, errSecCSTeamMismatch,
       "certificate \"Tovel Test Signer\" is of team \"Z9Y8X7W6V5\""},
      {"other identifier", chain_.identity(), chain_.anchors(), "app.tovel.macos.other", errSecCSIdentifierMismatch,
       "the signature is for \"app.tovel.macos.other\""},
  };
  int index = 0;
  for (const auto& entry : cases) {
    const fs::path bundle = folder_ / ("Signer" + std::to_string(index++) + ".app");
    // The bundle is written with the required identifier in each case, even when the signature is
    // made for another. The mismatch reported in the last case therefore comes from the identifier
    // that was signed.
    testing::writeTestAppBundle(bundle, identifier);
    signBundle(bundle, *entry.identity, hardened(entry.signedIdentifier));
    const Checked result = check(bundle, entry.anchors);
    EXPECT_EQ(result.status, entry.status) << entry.name;
    ASSERT_TRUE(result.error) << entry.name;
    EXPECT_EQ(result.error->detail, entry.detail) << entry.name;
  }
}

// Each text is signed by an accepted identity, so the signature verifies and the refusal comes
// from reading the manifest. The entries do not describe the bundle on disk, which shows that the
// format is settled before any item is compared.
TEST_F(SignedCodeTest, AManifestOutsideItsFormatFailsEvenWhenSigned) {
  const fs::path bundle = signedBundle("Tovel");
  const fs::path manifestPath = bundle / "Contents" / "Signature" / "manifest.json";
  // Stops inside the open `entries` array. A case adds its entries and closes with `]}`, or
  // continues with, say, `],"flags":-1}` to place a further key after the array.
  const std::string head = std::string("{\"identifier\":\"") + identifier + "\",\"entries\":[";
  // Has the length and letter case of a proper digest, so the case that uses it fails only because
  // `executable` is absent.
  const std::string digest(64, 'a');
  // Several cases concern the order of entries. Paths must ascend without repeats, so `b` before
  // `a` fails, and so does `a` twice. A folder must be listed before what it holds: `a/b` alone
  // fails, and it fails as well when `a` is listed as a link, because only a folder can hold
  // entries.
  struct Case {
    const char* name;
    // Two of the values sit just past a limit: 4294967296 is 2 to the power of 32, one more than a
    // 32-bit unsigned number can hold, and the byte 0xff does not occur in UTF-8.
    std::string text;
    // Links whose target leads out have a status of their own; the other cases share the one for
    // an invalid manifest.
    OSStatus status;
    std::string detail;
  };
  // Link targets are followed from the folder that holds the link, through other listed links. For
  // `a/l` the target `../../x` goes from `a` to the root and then above it. In `up/../x` the link
  // `a/up` leads to the root, so the next `..` leaves the bundle, although the text alone would
  // shorten to `a/x`. Two links that point at each other lead nowhere and are refused with the
  // same detail as a link that leaves.
  const std::vector<Case> cases = {
      {"not JSON", "{\"identifier\":", errSecCSManifestInvalid, "it is not JSON in UTF-8"},
      {"no UTF-8", head + "{\"path\":\"\xff\",\"kind\":\"dir\"}]}", errSecCSManifestInvalid, "it is not JSON in UTF-8"},
      {"an array", "[]", errSecCSManifestInvalid, "it is not a JSON object"},
      {"unknown key", head + "],\"extra\":1}", errSecCSManifestInvalid, "it has the unknown key \"extra\""},
      {"no identifier", "{\"entries\":[]}", errSecCSManifestInvalid, "it has no \"identifier\" text"},
      {"negative flags", head + "],\"flags\":-1}", errSecCSManifestInvalid,
       "its \"flags\" is not a 32-bit unsigned number"},
      {"flags too large", head + "],\"flags\":4294967296}", errSecCSManifestInvalid,
       "its \"flags\" is not a 32-bit unsigned number"},
      {"flags as text", head + "],\"flags\":\"65536\"}", errSecCSManifestInvalid,
       "its \"flags\" is not a 32-bit unsigned number"},
      {"no entries", std::string("{\"identifier\":\"") + identifier + "\"}", errSecCSManifestInvalid,
       "it has no \"entries\" array"},
      {"unknown kind", head + "{\"path\":\"a\",\"kind\":\"device\"}]}", errSecCSManifestInvalid,
       "entry \"a\" has no \"kind\" of \"dir\", \"file\" or \"link\""},
      {"upper-case digest",
       head + "{\"path\":\"a\",\"kind\":\"file\",\"sha256\":\"" + std::string(64, 'A') + "\",\"executable\":false}]}",
       errSecCSManifestInvalid, "entry \"a\" has no \"sha256\" of 64 lower-case hexadecimal digits"},
      {"file without its mode", head + "{\"path\":\"a\",\"kind\":\"file\",\"sha256\":\"" + digest + "\"}]}",
       errSecCSManifestInvalid, "entry \"a\" has no \"executable\" Boolean"},
      {"key of another kind", head + "{\"path\":\"a\",\"kind\":\"dir\",\"target\":\"b\"}]}", errSecCSManifestInvalid,
       "entry \"a\" has keys its kind does not have"},
      {"parent folder", head + "{\"path\":\"..\",\"kind\":\"dir\"}]}", errSecCSManifestInvalid,
       "entry \"..\" is not a plain relative path"},
      {"absolute path", head + "{\"path\":\"/etc\",\"kind\":\"dir\"}]}", errSecCSManifestInvalid,
       "entry \"/etc\" is not a plain relative path"},
      {"final slash", head + "{\"path\":\"a/\",\"kind\":\"dir\"}]}", errSecCSManifestInvalid,
       "entry \"a/\" is not a plain relative path"},
      {"out of order", head + "{\"path\":\"b\",\"kind\":\"dir\"},{\"path\":\"a\",\"kind\":\"dir\"}]}",
       errSecCSManifestInvalid, "entry \"a\" is out of order or repeated"},
      {"repeated", head + "{\"path\":\"a\",\"kind\":\"dir\"},{\"path\":\"a\",\"kind\":\"dir\"}]}",
       errSecCSManifestInvalid, "entry \"a\" is out of order or repeated"},
      {"in no listed folder", head + "{\"path\":\"a/b\",\"kind\":\"dir\"}]}", errSecCSManifestInvalid,
       "entry \"a/b\" lies in no listed folder"},
      {"in a file", head + "{\"path\":\"a\",\"kind\":\"link\",\"target\":\"b\"},{\"path\":\"a/b\",\"kind\":\"dir\"}]}",
       errSecCSManifestInvalid, "entry \"a/b\" lies in no listed folder"},
      {"in the signature folder",
       head + "{\"path\":\"Contents\",\"kind\":\"dir\"},{\"path\":\"Contents/Signature\",\"kind\":\"dir\"}]}",
       errSecCSManifestInvalid, "entry \"Contents/Signature\" lies in the signature folder"},
      {"link climbing out",
       head + "{\"path\":\"a\",\"kind\":\"dir\"},{\"path\":\"a/l\",\"kind\":\"link\",\"target\":\"../../x\"}]}",
       errSecCSInvalidSymlink, "\"a/l\" leads outside the bundle (\"../../x\")"},
      {"absolute link", head + "{\"path\":\"l\",\"kind\":\"link\",\"target\":\"/etc/passwd\"}]}",
       errSecCSInvalidSymlink, "\"l\" leads outside the bundle (\"/etc/passwd\")"},
      {"link out through a link",
       head + "{\"path\":\"a\",\"kind\":\"dir\"},{\"path\":\"a/l\",\"kind\":\"link\",\"target\":\"up/../x\"},"
              "{\"path\":\"a/up\",\"kind\":\"link\",\"target\":\"..\"}]}",
       errSecCSInvalidSymlink, "\"a/l\" leads outside the bundle (\"up/../x\")"},
      {"link loop",
       head +
           "{\"path\":\"a\",\"kind\":\"link\",\"target\":\"b\"},{\"path\":\"b\",\"kind\":\"link\",\"target\":\"a\"}]}",
       errSecCSInvalidSymlink, "\"a\" leads outside the bundle (\"b\")"},
  };
  for (const auto& entry : cases) {
    // One bundle serves all the cases, as each of them overwrites both the manifest and its
    // signature.
    testing::writeFileText(manifestPath, entry.text);
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(entry.text.data()), entry.text.size());
    // `signBundle` would write a manifest of its own, so the prepared text is signed directly. It
    // has to be the same bytes that were just written to disk, or the check would stop at the
    // signature.
    const auto signature = signDetached(bytes, *chain_.identity());
    testing::writeFileText(bundle / "Contents" / "Signature" / "manifest.p7s",
                           std::string(signature.begin(), signature.end()));
    const Checked result = check(bundle, chain_.anchors());
    EXPECT_EQ(result.status, entry.status) << entry.name;
    ASSERT_TRUE(result.error) << entry.name;
    EXPECT_EQ(result.error->detail, entry.detail) << entry.name;
  }
  // Links that stay inside, through other links, and a manifest without
  // flags are fine (the bundle's own items then decide).
  const std::string inside =
      head +
      "{\"path\":\"a\",\"kind\":\"dir\"},{\"path\":\"a/here\",\"kind\":\"link\",\"target\":\".\"},"
      "{\"path\":\"a/l\",\"kind\":\"link\",\"target\":\"here/../a/./here/m\"}]}";
  // `a/l` stays inside: from `a`, `here` leads to `a` itself, `..` to the root, then `a`, `.` and
  // `here` all end at `a`, and `m` gives `a/m`. No entry lists `a/m`, so a link may point at
  // something that is not there.
  testing::writeFileText(manifestPath, inside);
  const auto signature =
      signDetached(std::span(reinterpret_cast<const std::uint8_t*>(inside.data()), inside.size()), *chain_.identity());
  testing::writeFileText(bundle / "Contents" / "Signature" / "manifest.p7s",
                         std::string(signature.begin(), signature.end()));
  const Checked result = check(bundle, chain_.anchors());
  ASSERT_TRUE(result.error);
  // This detail comes from comparing the manifest with the disk, where `Contents` is an item no
  // entry lists. Getting this far shows that the manifest itself was accepted.
  EXPECT_EQ(result.error->detail, "\"Contents\" was added");
}

TEST_F(SignedCodeTest, TheSignerRefusesWhatNoManifestDescribesAndReplacesItsEarlierSignature) {
  const fs::path bundle = signedBundle("Tovel");
  // Changed and signed again: the new signature holds.
  testing::writeFileText(bundle / "Contents" / "Resources" / "app.txt", "second version\n");
  // The signature folder of the first signing is still in place. The signer replaces its own files
  // there and refuses only when the folder holds something else, as the last case below shows.
  signBundle(bundle, *chain_.identity(), hardened());
  EXPECT_EQ(check(bundle, chain_.anchors()).status, errSecSuccess);

  struct Case {
    const char* name;
    std::function<void(const fs::path&)> change;
    std::string message;
  };
  // The target `../../..` starts in `Contents/Resources`: the first step reaches `Contents`, the
  // second the root of the bundle, and the third leaves it. In the message for the name with byte
  // 0xff, that byte appears as EF BF BD, the UTF-8 form of the replacement character, so the
  // message stays valid UTF-8.
  const std::vector<Case> cases = {
      {"link leading outside",
       [](const fs::path& b) { fs::create_symlink("../../..", b / "Contents" / "Resources" / "up"); },
       "A symbolic link of the code leads outside it: \"Contents/Resources/up\" leads outside the bundle "
       "(\"../../..\")"},
      {"pipe", [](const fs::path& b) { ::mkfifo((b / "Contents" / "pipe").c_str(), 0600); },
       "An item of the code is missing, added or modified: \"Contents/pipe\" is not a file, folder or link"},
      {"name that is no UTF-8", [](const fs::path& b) { testing::writeFileText(b / "Contents" / "\xff", ""); },
       "An item of the code is missing, added or modified: \"Contents/\xEF\xBF\xBD\" has a name or target that is no "
       "UTF-8"},
      {"something else in the signature folder",
       [](const fs::path& b) { testing::writeFileText(b / "Contents" / "Signature" / "old", ""); },
       "the signature folder holds something else: \"old\""},
  };
  int index = 0;
  for (const auto& entry : cases) {
    // The first signing of this bundle succeeds, or the exception would escape the test here. A
    // refusal further down is therefore due to the change.
    const fs::path other = signedBundle("Refused" + std::to_string(index++));
    entry.change(other);
    try {
      signBundle(other, *chain_.identity(), hardened());
      // Reached only when signing did not throw. It records the failure without leaving the test,
      // so the remaining cases still run.
      ADD_FAILURE() << entry.name << " was signed";
    } catch (const BundleSigningError& error) {
      EXPECT_EQ(std::string(error.what()), entry.message) << entry.name;
    }
  }
  // `bundle` was signed again without trouble above, so the empty identifier alone is the reason
  // for the exception.
  EXPECT_THROW(signBundle(bundle, *chain_.identity(), {.identifier = ""}), BundleSigningError);
  EXPECT_THROW(signBundle(folder_ / "missing.app", *chain_.identity(), hardened()), BundleSigningError);
}

#ifdef TOVEL_SIGN_BUNDLE_TOOL
/// Runs the signing tool with `arguments`; its exit status.
int runSigningTool(const std::vector<std::string>& arguments) {
  // The first argument is by convention the path of the program. `posix_spawn` takes pointers to
  // non-const characters, hence the casts; the strings stay owned by `arguments`, which outlives
  // the call.
  std::vector<char*> argv{const_cast<char*>(TOVEL_SIGN_BUNDLE_TOOL)};
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  // The null pointer marks the end of the list; without it the call would read past the end of the
  // vector.
  argv.push_back(nullptr);
  pid_t pid = 0;
  // `posix_spawn` returns an error number directly, and anything but 0 means that no child has to
  // be waited for. The result -1 cannot be confused with an exit status, which lies between 0 and
  // 255.
  if (::posix_spawn(&pid, TOVEL_SIGN_BUNDLE_TOOL, nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  // A child ended by a signal has no exit status and also gives -1. Waiting for it makes sure that
  // the bundle is finished before the test looks at it, and leaves no zombie process.
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST_F(SignedCodeTest, TheSigningToolSignsWithAnIdentityFile) {
  const fs::path bundle = folder_ / "Tool.app";
  testing::writeTestAppBundle(bundle, identifier);
  const fs::path identityFile = folder_ / "signer.pem";
  testing::writeFileText(identityFile, chain_.identityPEM());
  ASSERT_EQ(runSigningTool({"--identity", identityFile.string(), "--identifier", identifier, "--hardened-runtime",
                            bundle.string()}),
            0);
  SignedStaticCode code;
  ASSERT_EQ(signedStaticCodeCreateWithPath(bundle, kCodeDefaultFlags, code), errSecSuccess);
  SignedCodeInformation information;
  ASSERT_EQ(signedCodeCopySigningInformation(code, kCodeSigningInformation, information), errSecSuccess);
  EXPECT_EQ(information, (SignedCodeInformation{identifier, team, kCodeSignatureRuntime}));
  // The same requirement and anchors apply as for bundles signed in the test process, so the
  // output of the tool has to meet the same check.
  EXPECT_EQ(check(bundle, chain_.anchors()).status, errSecSuccess);

  // Status 2 stands for unusable arguments: here the identifier is not given, and in the next call
  // the flags are not a number.
  EXPECT_EQ(runSigningTool({"--identity", identityFile.string(), bundle.string()}), 2);
  EXPECT_EQ(runSigningTool(
                {"--identity", identityFile.string(), "--identifier", identifier, "--flags", "x", bundle.string()}),
            2);
  // The file now holds the certificate without its private key. The arguments are well formed but
  // nothing can be signed with this identity, which the tool reports as status 1 and not 2.
  testing::writeFileText(identityFile, chain_.leaf().pem());
  EXPECT_EQ(runSigningTool({"--identity", identityFile.string(), "--identifier", identifier, bundle.string()}), 1);
}
#endif

}  // namespace TOVEL_UNITY_ID
}  // namespace platform
