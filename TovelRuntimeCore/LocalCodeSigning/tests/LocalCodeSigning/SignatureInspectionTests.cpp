/*
 * Checks what can be learned from a bundle on disk: its signature style, leaf certificate hash,
 * Mach-O sidecars and entitlements. The fixture puts a fake `codesign` first on PATH; a test
 * either plans the text of the next run or has the fake record a signature, then calls the
 * inspecting function and compares its answer. A plan must be written before the call it is meant
 * for, and the set-up helper wipes the record of runs so that the arguments compared later come
 * from the tested code. The entitlements tests also read the written file back and expect an empty
 * temporary folder once it is removed.
 */
#include "TovelRuntimeCore/LocalCodeSigning/SignatureInspection.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unicode/locid.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "LocalCodeSigning/SignatureInspection.hpp"
#include "Platform/CoreFoundation/CFValues.hpp"
#include "Platform/PropertyList/PropertyListSerialization.hpp"
#include "Platform/Values/UUID.hpp"
#include "TovelTesting/FileTesting.hpp"

namespace tovel::LocalCodeSigning {
namespace TOVEL_UNITY_ID {

namespace fs = std::filesystem;
using Arguments = std::vector<std::string>;


// Truncates an existing file, so a path can be reused. The default mode makes the file executable,
// and a test passes another mode where permissions matter.
void writeBytes(const fs::path& path, const std::string& bytes, fs::perms mode = fs::perms(0755)) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  // Set after the content is written, since a file with no permissions could not be opened for
  // writing. `replace` gives exactly `mode`, whatever the umask left.
  fs::permissions(path, mode, fs::perm_options::replace);
}

/// The folder of the tests' fake signing tools.
fs::path fakeToolsFolder() { return platform::testing::sourceTreePath("testing/fake-signing-tools"); }

// The 64-bit Mach-O magic as a little-endian machine stores it. The text after it shows that a
// longer file passes on its first four bytes.
const std::string machO64 = std::string("\xCF\xFA\xED\xFE", 4) + "rest of the file";
// The literal is split because a hex escape takes every hex digit that follows, so `\x7FE` would
// swallow the E of ELF. The length is 1 + 3 + 3 = 7 bytes.
const std::string elf = std::string("\x7F" "ELF\x02\x01\x01", 7);
const std::string leafHash = "0123456789ABCDEF0123456789ABCDEF01234567";

/// A private temporary folder and fake `codesign` first on PATH, its state
/// in a folder of the test's own.
class LocalCodeSigningInspection : public ::testing::Test {
 protected:
  // Makes the bundle without a runtime folder and without a signature, so a test starts from "no
  // sidecars, unsigned" and adds what it needs.
  void SetUp() override {
    fs::create_directories(temporary());
    environment_.set("TMPDIR", temporary().string());
    environment_.set("TOVEL_FAKE_SIGNING_STATE", state().string());
    const char* path = std::getenv("PATH");
    environment_.set("PATH", fakeToolsFolder().string() + ":" + (path ? path : "/usr/bin:/bin"));
    fs::create_directories(bundle() / "Contents" / "MacOS");
  }

  fs::path temporary() const { return root_.path() / "tmp"; }
  fs::path state() const { return root_.path() / "state"; }
  /// A bundle whose path needs percent encoding as a URL.
  fs::path bundle() const { return root_.path() / "My App 100%.app"; }
  platform::URL bundleURL() const { return platform::URL::fileURLWithPath(bundle().string(), true); }
  fs::path bin() const { return bundle() / "Contents" / "Resources" / "tovel-runtime" / "build" / "bin"; }

  /// What the next runs of `codesign` of `kind` do (see the fake's header).
  void plan(const std::string& kind, const std::string& lines) {
    fs::create_directories(state());
    // Opening the stream truncates, so the newest plan for a kind replaces the one before it; the
    // loops below rely on this.
    std::ofstream(state() / ("on-codesign-" + kind)) << lines << "\n";
  }
  /// Runs the fake as a test would set a bundle up.
  void codesign(const Arguments& arguments) {
    // The quotes carry the space in the bundle's path through the shell. An argument must
    // therefore hold no single quote itself. The fake is named by its full path, so this works
    // whatever PATH says.
    std::string command = "'" + (fakeToolsFolder() / "codesign").string() + "'";
    for (const auto& argument : arguments) command += " '" + argument + "'";
    // ASSERT returns from this helper and not from the test that called it, so a test goes on
    // after a failed set-up, though it is marked as failed.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    // Forgets the set-up's own runs; calls() afterwards holds just what the tested functions ran.
    fs::remove(state() / "calls-codesign");
  }
  std::vector<Arguments> calls() const {
    std::vector<Arguments> result;
    std::istringstream lines(platform::testing::readFileText(state() / "calls-codesign"));
    for (std::string line; std::getline(lines, line);) {
      Arguments arguments;
      const auto parsed = boost::json::parse(line);
      for (const auto& argument : parsed.as_array())
        arguments.emplace_back(argument.as_string().c_str());
      result.push_back(std::move(arguments));
    }
    return result;
  }
  /// No `codesign` anywhere: its run fails to start.
  void withoutCodesign() { environment_.set("PATH", (root_.path() / "empty").string()); }
  std::vector<fs::path> temporaryEntries() const {
    std::vector<fs::path> entries;
    for (const auto& entry : fs::directory_iterator(temporary())) entries.push_back(entry.path());
    return entries;
  }

  platform::testing::TemporaryDirectory root_;
  platform::testing::ScopedEnvironment environment_;
};

// Both output streams are searched. "not signed" is matched without regard to case and counts even
// after exit code 1, while the two other markers are matched exactly.
TEST_F(LocalCodeSigningInspection, SignatureStyleFollowsTheDisplayedText) {
  struct Case {
    std::string planned;
    SignatureStyle expected;
  };
  // The third row carries both markers and must give adHoc, so an ad-hoc mark outweighs an
  // authority line. Text with none of the markers gives unknown, not unsigned.
  const std::vector<Case> cases = {
      {"exit 0 err Signature=adhoc", SignatureStyle::adHoc},
      {"exit 0 out Authority=Tovel Local Code Signing", SignatureStyle::identity},
      {"exit 0 raw-err Authority=Someone\\nSignature=adhoc\\n", SignatureStyle::adHoc},
      {"exit 1 err x: code object is NOT Signed at all", SignatureStyle::unsigned_},
      {"exit 0 out nOt SiGnEd", SignatureStyle::unsigned_},
      // The ad-hoc and authority tests are exact.
      {"exit 0 err signature=ADHOC", SignatureStyle::unknown},
      {"exit 0 err authority=x", SignatureStyle::unknown},
      {"exit 0 err ", SignatureStyle::unknown},
      // Output that is not UTF-8 is no output.
      {"exit 0 raw-err Signature=adhoc \\xff", SignatureStyle::unknown},
  };
  for (const auto& c : cases) {
    plan("display", c.planned);
    EXPECT_EQ(inspectSignatureStyle(bundleURL()), c.expected) << c.planned;
  }
  // The tool gets the plain path "My App 100%.app"; an encoded one with %20 and %25 would name no
  // file.
  EXPECT_EQ(calls().back(), (Arguments{"-dv", "--verbose=4", bundle().string()}));
}

TEST_F(LocalCodeSigningInspection, SignatureStyleOfSignaturesTheToolRecorded) {
  EXPECT_EQ(inspectSignatureStyle(bundleURL()), SignatureStyle::unsigned_);
  codesign({"--force", "--sign", "-", bundle().string()});
  EXPECT_EQ(inspectSignatureStyle(bundleURL()), SignatureStyle::adHoc);
  codesign({"--force", "--keychain", "/k.keychain-db", "--sign", leafHash, bundle().string()});
  EXPECT_EQ(inspectSignatureStyle(bundleURL()), SignatureStyle::identity);
  // A path that does not exist is unknown: unsigned is kept for code that the tool looked at and
  // found without a signature.
  EXPECT_EQ(inspectSignatureStyle(platform::URL::fileURLWithPath((root_.path() / "missing").string())),
            SignatureStyle::unknown);
  // PATH stays changed for the rest of the test, so this case comes last.
  withoutCodesign();
  EXPECT_EQ(inspectSignatureStyle(bundleURL()), SignatureStyle::unknown);
}

TEST_F(LocalCodeSigningInspection, NotSignedIsFoundWhateverTheLocale) {
  // Turkish maps "I" to a dotless "ı" in lower case; folding does not.
  const icu::Locale saved = icu::Locale::getDefault();
  UErrorCode status = U_ZERO_ERROR;
  // ICU's default locale belongs to the whole process, so it is put back right after the call,
  // before the result is checked.
  icu::Locale::setDefault(icu::Locale("tr", "TR"), status);
  plan("display", "exit 1 err CODE OBJECT IS NOT SIGNED AT ALL");
  const auto style = inspectSignatureStyle(bundleURL());
  icu::Locale::setDefault(saved, status);
  EXPECT_EQ(style, SignatureStyle::unsigned_);
}

// The answer is in upper case whatever the tool printed, comes from either stream, and needs both
// the words "certificate leaf" and exactly 40 hex digits.
TEST_F(LocalCodeSigningInspection, LeafHashIsTheFirstOneTheRequirementNames) {
  struct Case {
    std::string planned;
    std::optional<std::string> expected;
  };
  const std::string lower = "0123456789abcdef0123456789abcdef01234567";
  const std::string other = "FEDCBA9876543210FEDCBA9876543210FEDCBA98";
  // The wrong lengths are made from the good hash: substr(1) leaves 39 digits, an added 0 makes
  // 41, and substr(1) plus G has 40 characters of which one is no hex digit.
  const std::vector<Case> cases = {
      {"exit 0 out designated => identifier \"a\" and certificate leaf = H\"" + leafHash + "\"", leafHash},
      {"exit 0 out certificate leaf = H\"" + lower + "\"", leafHash},
      {"exit 0 err certificate leaf = H\"" + leafHash + "\"", leafHash},
      {"exit 0 raw-out certificate leaf = H\"" + leafHash + "\"\\ncertificate leaf = H\"" + other + "\"", leafHash},
      // A failed run gives nothing, whatever it printed.
      {"exit 1 out certificate leaf = H\"" + leafHash + "\"", std::nullopt},
      // A hash without the leaf's name, or of the wrong length.
      {"exit 0 out designated => cdhash H\"" + leafHash + "\"", std::nullopt},
      {"exit 0 out certificate root = H\"" + leafHash + "\"", std::nullopt},
      {"exit 0 out certificate leaf = H\"" + leafHash.substr(1) + "\"", std::nullopt},
      {"exit 0 out certificate leaf = H\"" + leafHash + "0\"", std::nullopt},
      {"exit 0 out certificate leaf = H\"" + leafHash.substr(1) + "G\"", std::nullopt},
  };
  for (const auto& c : cases) {
    plan("requirement", c.planned);
    EXPECT_EQ(inspectLeafCertificateHash(bundleURL()), c.expected) << c.planned;
  }
  EXPECT_EQ(calls().back(), (Arguments{"-d", "-r-", bundle().string()}));
}

TEST_F(LocalCodeSigningInspection, LeafHashOfSignaturesTheToolRecorded) {
  EXPECT_EQ(inspectLeafCertificateHash(bundleURL()), std::nullopt);
  codesign({"--force", "--sign", "-", bundle().string()});
  EXPECT_EQ(inspectLeafCertificateHash(bundleURL()), std::nullopt);
  codesign({"--force", "--keychain", "/k.keychain-db", "--sign", leafHash, bundle().string()});
  // An ad-hoc signature names no leaf certificate. Signing again with an identity replaces it, and
  // the hash given to `--sign` comes back.
  EXPECT_EQ(inspectLeafCertificateHash(bundleURL()), leafHash);
  withoutCodesign();
  EXPECT_EQ(inspectLeafCertificateHash(bundleURL()), std::nullopt);
}

// The 32-bit, 64-bit and universal magics count in either byte order. Fewer than four bytes, an
// empty file or a near miss in the last byte does not.
TEST_F(LocalCodeSigningInspection, MachOFilesAreKnownByTheirFirstFourBytes) {
  struct Case {
    std::string bytes;
    bool expected;
  };
  const std::vector<Case> cases = {
      {std::string("\xCE\xFA\xED\xFE", 4), true}, {std::string("\xCF\xFA\xED\xFE", 4), true},
      {std::string("\xFE\xED\xFA\xCE", 4), true}, {std::string("\xFE\xED\xFA\xCF", 4), true},
      {std::string("\xBE\xBA\xFE\xCA", 4), true}, {std::string("\xBF\xBA\xFE\xCA", 4), true},
      {std::string("\xCA\xFE\xBA\xBE", 4) + "whatever follows", true},
      {std::string("\xCA\xFE\xBA\xBF", 4), true},
      {std::string("\xCA\xFE\xBA", 3), false}, {"", false}, {elf, false},
      {std::string("\xCE\xFA\xED\xFF", 4), false}, {"#!/bin/sh\n", false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto file = root_.path() / ("file-" + std::to_string(i));
    writeBytes(file, cases[i].bytes);
    EXPECT_EQ(isMachOFile(platform::URL::fileURLWithPath(file.string())), cases[i].expected) << i;
  }
  EXPECT_FALSE(isMachOFile(platform::URL::fileURLWithPath((root_.path() / "missing").string())));
  // A folder is answered with false and not with an exception, like the missing file above.
  EXPECT_FALSE(isMachOFile(platform::URL::fileURLWithPath(root_.path().string())));
  // A FIFO answers at once, without a writer.
  const auto fifo = root_.path() / "fifo";
  // Opening a FIFO for reading normally waits for a writer, which would hang the test. Mode 0600
  // makes sure that false does not come from missing permissions.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(isMachOFile(platform::URL::fileURLWithPath(fifo.string())));
}

TEST_F(LocalCodeSigningInspection, UnreadableFileIsNotMachO) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  const auto file = root_.path() / "unreadable";
  // The content is a proper Mach-O start, so the answer false can come only from the file being
  // unreadable.
  writeBytes(file, machO64, fs::perms::none);
  EXPECT_FALSE(isMachOFile(platform::URL::fileURLWithPath(file.string())));
}

// The names are written out of order and mixed with decoys. What comes back is sorted by byte
// value, which puts "C" (0x43) before "a" (0x61).
TEST_F(LocalCodeSigningInspection, SidecarsAreTheMachOFilesOfTheRuntimeBinFolder) {
  writeBytes(bin() / "b", machO64);
  writeBytes(bin() / "a", machO64);
  writeBytes(bin() / "C", machO64);
  // Listed all the same: the first bytes decide, not the execute bit.
  writeBytes(bin() / "not-executable", machO64, fs::perms(0644));
  // Left out of the expected names although its content would qualify, because hidden files are
  // skipped.
  writeBytes(bin() / ".hidden", machO64);
  writeBytes(bin() / "linux-program", elf);
  writeBytes(bin() / "short", std::string("\xCF\xFA\xED", 3));
  writeBytes(bin() / "script", "#!/bin/sh\nexit 0\n");
  fs::create_directories(bin() / "folder");
  // Root can read this file despite its mode and it would then be listed, so it is made for other
  // users only.
  if (::geteuid() != 0) writeBytes(bin() / "unreadable", machO64, fs::perms::none);

  std::vector<std::string> names;
  for (const auto& url : sidecarExecutableURLs(bundleURL())) {
    EXPECT_EQ(fs::path(url.path()).parent_path(), bin());
    names.push_back(url.lastPathComponent());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"C", "a", "b", "not-executable"}));
}

TEST_F(LocalCodeSigningInspection, NoSidecarsWithoutARealRuntimeFolder) {
  EXPECT_TRUE(sidecarExecutableURLs(bundleURL()).empty());

  // "build/bin" is a file.
  writeBytes(bin(), machO64);
  EXPECT_TRUE(sidecarExecutableURLs(bundleURL()).empty());
  // Now `build` exists and `bin` does not: a missing folder gives an empty list, the same as a
  // missing runtime.
  fs::remove(bin());
  EXPECT_TRUE(sidecarExecutableURLs(bundleURL()).empty());

  // The runtime folder is a symbolic link to a folder holding sidecars.
  const auto elsewhere = root_.path() / "elsewhere";
  writeBytes(elsewhere / "build" / "bin" / "a", machO64);
  // Two levels above `build/bin` is `tovel-runtime` itself, the folder that the link replaces.
  fs::remove_all(bin().parent_path().parent_path());
  fs::create_directory_symlink(elsewhere, bin().parent_path().parent_path());
  // Proves that the sidecar can be reached through the link, so the empty list below comes from
  // refusing the link and not from a broken set-up.
  EXPECT_TRUE(fs::exists(bin() / "a"));
  EXPECT_TRUE(sidecarExecutableURLs(bundleURL()).empty());
}

// A folder that is there but cannot be listed is an error, unlike a missing one; taking it for
// empty would hide sidecars from the caller.
TEST_F(LocalCodeSigningInspection, UnlistableBinFolderThrows) {
  if (::geteuid() == 0) GTEST_SKIP() << "root lists every folder";
  writeBytes(bin() / "a", machO64);
  fs::permissions(bin(), fs::perms::none, fs::perm_options::replace);
  EXPECT_THROW(sidecarExecutableURLs(bundleURL()), std::system_error);
  // Given back so that the temporary folder can be deleted with its content.
  fs::permissions(bin(), fs::perms::owner_all, fs::perm_options::replace);
}

constexpr const char* plistHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n";

std::string plistOf(const std::string& body) { return std::string(plistHead) + body + "\n</plist>\n"; }

// The text used runs from the XML declaration to the closing tag, so the tool's chatter before and
// after it does no harm. It must parse and have a dictionary at its root.
TEST(LocalCodeSigningEntitlements, DictionaryIsTheFirstPropertyListOfTheOutput) {
  const std::string entitlements =
      plistOf("<dict><key>com.apple.security.get-task-allow</key><true/><key>n</key><integer>3</integer></dict>");
  struct Case {
    std::string output;
    std::optional<std::size_t> count;  // the entries, nothing for no dictionary
  };
  // An empty dictionary is a result with count 0, which is not the same as nothing. The last row
  // fails because its key has no value.
  const std::vector<Case> cases = {
      {entitlements, 2},
      {"Executable=/x\nwarning: text before\n" + entitlements + "and after </plist> again\n", 2},
      {plistOf("<dict/>"), 0},
      {"", std::nullopt},
      {"Executable=/x\n", std::nullopt},
      {std::string(plistHead) + "<dict/>", std::nullopt},
      {"<plist version=\"1.0\"><dict/></plist>", std::nullopt},
      // A closing tag before the declaration bounds nothing, even when a
      // whole property list follows.
      {"</plist>\n" + entitlements, std::nullopt},
      {plistOf("<array><string>a</string></array>"), std::nullopt},
      {plistOf("<string>text</string>"), std::nullopt},
      {plistOf("<dict><key>a</key><true/>"), std::nullopt},
      {plistOf("<dict><key>a</key></dict>"), std::nullopt},
  };
  for (const auto& c : cases) {
    const auto dictionary = entitlementsDictionary(c.output);
    // ASSERT, because the count below may be read only when both sides agree that there is a
    // dictionary.
    ASSERT_EQ(dictionary.has_value(), c.count.has_value()) << c.output;
    if (dictionary) {
      EXPECT_EQ((*dictionary)->count(), *c.count) << c.output;
    }
  }
  const auto read = *entitlementsDictionary(entitlements);
  EXPECT_TRUE(platform::cfCast<platform::CFBoolean>(read->get("com.apple.security.get-task-allow"))->value());
}

// The signed entitlements hold the library-validation key as false, so the test shows that an
// existing value is overridden and the other key is kept.
TEST_F(LocalCodeSigningInspection, EntitlementsFileAddsLibraryValidationToTheBundles) {
  const auto signed_ = root_.path() / "signed.plist";
  writeBytes(signed_,
             plistOf("<dict><key>com.apple.security.cs.disable-library-validation</key><false/>"
                     "<key>com.apple.security.get-task-allow</key><true/></dict>"),
             fs::perms(0644));
  codesign({"--force", "--entitlements", signed_.string(), "--sign", "-", bundle().string()});

  const auto file = prepareEntitlementsFile(bundle().string(), "Signing", true);
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(calls(), (std::vector<Arguments>{{"-d", "--entitlements", ":-", bundle().string()}}));

  const fs::path path = file->path();
  const fs::path folder = path.parent_path();
  EXPECT_EQ(path.filename(), "entitlements.plist");
  EXPECT_EQ(folder.parent_path(), temporary());
  // Cuts by length alone, so the next line puts the name together again to prove that the prefix
  // is the expected one.
  const auto uuid = folder.filename().string().substr(std::string("tovel-sign-entitlements-").size());
  EXPECT_EQ(folder.filename().string(), "tovel-sign-entitlements-" + uuid);
  ASSERT_TRUE(platform::UUID::fromString(uuid).has_value());
  // Parsing and printing again must give the same text, which pins the UUID's spelling and not
  // just its value.
  EXPECT_EQ(platform::UUID::fromString(uuid)->uuidString(), uuid);
  EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all);
  // The folder is open to its owner alone (0700) and the file can be read and written by its owner
  // alone (0600).
  EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write);

  platform::PropertyListFormat format{};
  const auto written = platform::cfCast<platform::CFDictionary>(
      platform::PropertyListSerialization::propertyListFromData(platform::Data::fromString(platform::testing::readFileText(path)), &format));
  EXPECT_EQ(format, platform::PropertyListFormat::xml);
  ASSERT_TRUE(written);
  // Still two entries: the key was replaced from false to true, not added as a third.
  EXPECT_EQ(written->count(), 2u);
  EXPECT_TRUE(platform::cfCast<platform::CFBoolean>(written->get(disableLibraryValidationEntitlement))->value());
  EXPECT_TRUE(platform::cfCast<platform::CFBoolean>(written->get("com.apple.security.get-task-allow"))->value());

  // Without the added key the bundle's own entitlements are written.
  const auto plain = prepareEntitlementsFile(bundle().string(), "Signing", false);
  ASSERT_TRUE(plain.has_value());
  // A second call makes a folder of its own while the first still exists, so two signing runs
  // cannot overwrite each other's file.
  EXPECT_NE(plain->path(), file->path());

  // Removal takes the UUID folder along with the file, as the empty listing shows, and having no
  // file to remove is allowed.
  removeEntitlementsFile(file);
  removeEntitlementsFile(plain);
  removeEntitlementsFile(std::nullopt);
  EXPECT_TRUE(temporaryEntries().empty());
}

// When the bundle's entitlements cannot be read, the added key decides: without it there is
// nothing to write and no file is made, with it the file holds that key alone.
TEST_F(LocalCodeSigningInspection, EntitlementsFileWithoutTheBundlesEntitlements) {
  struct Case {
    std::string name;
    std::function<void()> arrange;
  };
  // The last row empties PATH and nothing restores it between rows, so a row placed after it would
  // find no `codesign` either.
  const std::vector<Case> cases = {
      {"unsigned bundle", [] {}},
      {"array root", [this] { plan("entitlements", "exit 0 out <?xml version=\"1.0\"?><plist><array/></plist>"); }},
      {"broken XML", [this] { plan("entitlements", "exit 0 out <?xml version=\"1.0\"?><plist><dict><key>a</plist>"); }},
      {"closing tag first", [this] { plan("entitlements", "exit 0 out </plist><?xml version=\"1.0\"?><plist><dict/></plist>"); }},
      {"no codesign", [this] { withoutCodesign(); }},
  };
  for (const auto& c : cases) {
    c.arrange();
    EXPECT_EQ(prepareEntitlementsFile(bundle().string(), "Signing", false), std::nullopt) << c.name;
    EXPECT_TRUE(temporaryEntries().empty()) << c.name;

    // Arranged again because the second call runs the tool once more and has to meet the same
    // outcome.
    c.arrange();
    const auto file = prepareEntitlementsFile(bundle().string(), "Signing", true);
    ASSERT_TRUE(file.has_value()) << c.name;
    const auto written = platform::cfCast<platform::CFDictionary>(platform::PropertyListSerialization::readFile(file->path()));
    ASSERT_TRUE(written) << c.name;
    EXPECT_EQ(written->count(), 1u) << c.name;
    EXPECT_TRUE(platform::cfCast<platform::CFBoolean>(written->get(disableLibraryValidationEntitlement))->value());
    removeEntitlementsFile(file);
    EXPECT_TRUE(temporaryEntries().empty()) << c.name;
  }
}

TEST_F(LocalCodeSigningInspection, EntitlementsFileThatCannotBeMadeIsNone) {
  // The temporary folder is a file.
  writeBytes(root_.path() / "tmp-file", "x");
  // No folder can be made below a plain file, so the failure is met at the first step and comes
  // back as no value, not as an exception.
  environment_.set("TMPDIR", (root_.path() / "tmp-file").string());
  EXPECT_EQ(prepareEntitlementsFile(bundle().string(), "Signing", true), std::nullopt);

  // Root may write to the folder whatever its mode, so the second half would not fail as wanted.
  if (::geteuid() == 0) return;
  // The temporary folder cannot be written.
  environment_.set("TMPDIR", temporary().string());
  // Reading and entering stay allowed; only making an entry is refused.
  fs::permissions(temporary(), fs::perms::owner_read | fs::perms::owner_exec, fs::perm_options::replace);
  EXPECT_EQ(prepareEntitlementsFile(bundle().string(), "Signing", true), std::nullopt);
  // Write access is needed again when the temporary folder is cleaned up.
  fs::permissions(temporary(), fs::perms::owner_all, fs::perm_options::replace);
  EXPECT_TRUE(temporaryEntries().empty());
}

}  // namespace TOVEL_UNITY_ID
}  // namespace tovel::LocalCodeSigning
