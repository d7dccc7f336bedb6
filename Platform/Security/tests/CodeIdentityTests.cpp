/*
 * Checks how a running process or a path on disk is tied to an application bundle, and when that
 * bundle counts as intact. The fixture lays out a bundle in a temporary folder and runs its
 * executable; tests then alter the files or the process record and go through the steps a caller
 * takes: guest, static code, validity, signing information. Other tests replace the Linux rules
 * with a provider of their own. The installed provider is shared by the whole process, so these
 * tests put the default back when they leave.
 */
#include "Platform/Security/CodeIdentity.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <optional>
#include <string>
#include <variant>

#include "TovelTesting/FileTesting.hpp"

// Handed to posix_spawn, so that the child gets this process's environment.
extern char** environ;

namespace TOVEL_UNITY_ID {

using namespace platform;
using platform::testing::TemporaryDirectory;

/// "<folder>/<name>.app" with an Info.plist and a copy of /bin/sleep as its
/// executable, whose processes it starts and ends.
class CodeIdentityBundleFixture {
 public:
  // root_ is declared before executable_, so it is ready when executable_ is built from it. For
  // the name "Hello" the executable is Hello.app/Contents/MacOS/Hello.
  CodeIdentityBundleFixture(const std::filesystem::path& folder, const std::string& name,
                            const std::string& identifier)
      : root_(folder / (name + ".app")), executable_(root_ / "Contents" / "MacOS" / name) {
    std::filesystem::create_directories(executable_.parent_path());
    std::filesystem::create_directories(root_ / "Contents" / "Resources");
    // The copy has an inode of its own, so it can be replaced or removed without touching the
    // system's program.
    std::filesystem::copy_file("/bin/sleep", executable_);
    writeInfo(identifier, name);
    // Closed to others whatever the umask.
    for (const auto& item : {root_, root_ / "Contents", root_ / "Contents" / "Resources", executable_.parent_path(),
                             executable_}) {
      ::chmod(item.c_str(), 0755);
    }
    ::chmod(infoPlist().c_str(), 0644);
  }
  // Ends a child the test left running, also when an ASSERT made the test return early.
  ~CodeIdentityBundleFixture() {
    if (child_ > 0) end();
  }
  // Two copies would both try to end and reap the same child.
  CodeIdentityBundleFixture(const CodeIdentityBundleFixture&) = delete;
  CodeIdentityBundleFixture& operator=(const CodeIdentityBundleFixture&) = delete;

  const std::filesystem::path& root() const { return root_; }
  const std::filesystem::path& executable() const { return executable_; }
  std::filesystem::path infoPlist() const { return root_ / "Contents" / "Info.plist"; }

  // Replaces the whole file, so it also serves after the launch to make the bundle name another
  // executable. The values go in as they are and must not contain XML markup.
  void writeInfo(const std::string& identifier, const std::string& executableName) const {
    std::ofstream(infoPlist(), std::ios::trunc)
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
           "  <key>CFBundleIdentifier</key>\n  <string>"
        << identifier << "</string>\n  <key>CFBundleExecutable</key>\n  <string>" << executableName
        << "</string>\n</dict>\n</plist>\n";
  }

  /// Starts `program` (the bundle's executable unless told) sleeping for a
  /// minute, and gives the record a listener reads for it.
  ProcessIdentity launch(const std::filesystem::path& program = {}) {
    // The argument array points into path and seconds, which therefore have to live until the
    // spawn has returned.
    const std::string path = (program.empty() ? executable_ : program).string();
    std::string seconds = "60";
    char* arguments[] = {const_cast<char*>(path.c_str()), seconds.data(), nullptr};
    // The spawn returns once the child runs the new program.
    if (::posix_spawn(&child_, path.c_str(), nullptr, nullptr, arguments, environ) != 0) {
      throw std::runtime_error("posix_spawn failed");
    }
    // The record is taken while the child runs, so that its start time and executable can still be
    // read.
    return identifyProcess(child_, ::geteuid(), ::getegid());
  }

  // Call this only while a child is held: with child_ at 0, kill would signal this process's own
  // group.
  void end() {
    ::kill(child_, SIGKILL);
    int status = 0;
    // Waiting reaps the child; until then the killed process would linger as a zombie under its
    // number. EINTR just means that a signal cut the wait short, so it is repeated.
    while (::waitpid(child_, &status, 0) < 0 && errno == EINTR) {
    }
    child_ = 0;
  }

 private:
  std::filesystem::path root_;
  std::filesystem::path executable_;
  // Zero while no child is held, which tells the destructor that there is nothing to end.
  pid_t child_ = 0;
};

/// The outcome of every step for a guest: the first failing status, or the
/// signing information with both validity results.
struct CodeIdentityGuestOutcome {
  // Steps that were not reached keep errSecSuccess, so look at guest and staticCode before relying
  // on the validity results.
  OSStatus guest = errSecSuccess;
  OSStatus staticCode = errSecSuccess;
  OSStatus standard = errSecSuccess;
  OSStatus strict = errSecSuccess;
  SigningInformation information;
};

// Takes the steps in the order a caller must, each needing the object the one before it produced.
// A failure to find the guest or its program ends the walk; the two validity checks do not depend
// on each other, so a bundle can pass the standard one and fail the strict one.
CodeIdentityGuestOutcome inspectGuestForTest(const GuestAttributes& attributes) {
  CodeIdentityGuestOutcome outcome;
  Code guest;
  outcome.guest = codeCopyGuestWithAttributes(attributes, kCodeDefaultFlags, guest);
  if (outcome.guest != errSecSuccess) return outcome;
  StaticCode program;
  outcome.staticCode = codeCopyStaticCode(guest, kCodeDefaultFlags, program);
  if (outcome.staticCode != errSecSuccess) return outcome;
  outcome.standard = staticCodeCheckValidity(program, kCodeDefaultFlags);
  outcome.strict = staticCodeCheckValidity(program, kCodeValidateStrict);
  // Read even when a validity check failed: code that is not valid must still be able to say what
  // it claims to be.
  EXPECT_EQ(codeCopySigningInformation(program, kCodeSigningInformation, outcome.information), errSecSuccess);
  return outcome;
}

// The process starts before the bundle is changed, so each case asks about a peer that was already
// running when its files were altered.
TEST(CodeIdentityTest, AGuestIsTheBundleHoldingWhatItRunsAndIsValidOnlyWhileTheBundleIsIntact) {
  struct Case {
    const char* name;
    std::function<void(CodeIdentityBundleFixture&)> change;  // after the launch
    bool looseExecutable = false;                             // runs a copy outside the bundle
    // The defaults describe an intact bundle, so a row states just what differs from that.
    OSStatus staticCode = errSecSuccess;
    OSStatus standard = errSecSuccess;
    OSStatus strict = errSecSuccess;
    bool named = true;  // signing identifier and main executable of the bundle
  };
  // The permission cases add one write bit to the fixture's modes: 0755 becomes 0775 for the group
  // or 0757 for others, and 0644 becomes 0664. On the executables folder, the bundle folder or
  // Info.plist this fails both checks; on the resources folder it fails the strict check alone.
  const Case cases[] = {
      {"intact", {}},
      {"link inside the bundle",
       [](auto& bundle) {
         // Seen from Contents/Resources, ../MacOS is Contents/MacOS, so the link stays inside the
         // bundle and passes even the strict check.
         std::filesystem::create_directory_symlink("../MacOS", bundle.root() / "Contents/Resources/programs");
       }},
      {"executable replaced",
       [](auto& bundle) {
         // Linux refuses to write over a program that is running, so a new copy is renamed over
         // it. The path stays the same but now leads to another inode, while the process goes on
         // running the old one.
         const auto replacement = bundle.executable().string() + ".new";
         std::filesystem::copy_file("/bin/sleep", replacement);
         std::filesystem::rename(replacement, bundle.executable());
       },
       false, errSecSuccess, errSecCSStaticCodeChanged, errSecCSStaticCodeChanged},
      {"executables folder writable by the group",
       [](auto& bundle) { ::chmod(bundle.executable().parent_path().c_str(), 0775); }, false, errSecSuccess,
       errSecCSSignatureFailed, errSecCSSignatureFailed},
      {"bundle folder writable by others", [](auto& bundle) { ::chmod(bundle.root().c_str(), 0757); }, false,
       errSecSuccess, errSecCSSignatureFailed, errSecCSSignatureFailed},
      {"Info.plist writable by the group", [](auto& bundle) { ::chmod(bundle.infoPlist().c_str(), 0664); }, false,
       errSecSuccess, errSecCSSignatureFailed, errSecCSSignatureFailed},
      {"resources writable by the group (strict only)",
       [](auto& bundle) { ::chmod((bundle.root() / "Contents/Resources").c_str(), 0775); }, false, errSecSuccess,
       errSecSuccess, errSecCSSignatureFailed},
      {"link leaving the bundle (strict only)",
       [](auto& bundle) {
         // The target exists, so what the strict check objects to is where the link leads, not
         // that it is broken.
         std::filesystem::create_directory_symlink("/etc", bundle.root() / "Contents/Resources/etc");
       },
       false, errSecSuccess, errSecSuccess, errSecCSInvalidSymlink},
      {"dangling link (strict only)",
       [](auto& bundle) { std::filesystem::create_symlink("missing", bundle.root() / "Contents/Resources/gone"); },
       false, errSecSuccess, errSecSuccess, errSecCSInvalidSymlink},
      {"broken Info.plist", [](auto& bundle) { std::ofstream(bundle.infoPlist(), std::ios::trunc) << "<plist"; },
       false, errSecCSInfoPlistFailed},
      {"missing Info.plist", [](auto& bundle) { std::filesystem::remove(bundle.infoPlist()); }, false,
       errSecCSInfoPlistFailed},
      // Naming a peer reads at most 1 MiB of Info.plist, from a regular file.
      {"Info.plist over 1 MiB",
       [](auto& bundle) { std::ofstream(bundle.infoPlist(), std::ios::app) << std::string(1024u * 1024u, '\n'); },
       false, errSecCSInfoPlistFailed},
      {"Info.plist a pipe",
       [](auto& bundle) {
         // Opening a pipe that has no writer can block, so the file must be turned down by its
         // type instead of being waited for.
         std::filesystem::remove(bundle.infoPlist());
         ::mkfifo(bundle.infoPlist().c_str(), 0644);
       },
       false, errSecCSInfoPlistFailed},
      {"Info.plist naming another executable", [](auto& bundle) { bundle.writeInfo("app.tovel.macos.hello", "Other"); },
       false, errSecSuccess, errSecCSUnsigned, errSecCSUnsigned, false},
      {"executable outside any bundle", {}, true, errSecSuccess, errSecCSUnsigned, errSecCSUnsigned, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TemporaryDirectory folder;
    CodeIdentityBundleFixture bundle(folder.path(), "Hello", "app.tovel.macos.hello");
    // Lies directly in the temporary folder, with no Contents/MacOS above it.
    const auto loose = folder / "sleep";
    std::filesystem::copy_file("/bin/sleep", loose);
    const ProcessIdentity peer = bundle.launch(c.looseExecutable ? loose : std::filesystem::path());
    // A record that lacks either part cannot name a guest, and peer.executable is dereferenced
    // below.
    ASSERT_TRUE(peer.startTime && peer.executable);
    if (c.change) c.change(bundle);

    const auto outcome = inspectGuestForTest({.audit = peer});
    EXPECT_EQ(outcome.guest, errSecSuccess);
    EXPECT_EQ(outcome.staticCode, c.staticCode);
    // Past a failed static code step the outcome holds just defaults, so comparing the rest would
    // mean nothing.
    if (outcome.staticCode != errSecSuccess) continue;
    EXPECT_EQ(outcome.standard, c.standard);
    EXPECT_EQ(outcome.strict, c.strict);
    EXPECT_FALSE(outcome.information.teamIdentifier.has_value());
    // Holds for the loose copy too: code that belongs to no bundle still reports the path of what
    // runs.
    EXPECT_EQ(outcome.information.mainExecutable, peer.executable->path);
    if (c.named) {
      EXPECT_EQ(outcome.information.identifier, "app.tovel.macos.hello");
      EXPECT_EQ(outcome.information.mainExecutable, bundle.executable());
    } else {
      EXPECT_FALSE(outcome.information.identifier.has_value());
    }
  }
}

// Spoils a good record in one respect at a time. A record that no longer fits the living process
// gives errSecCSNoSuchCode; one that lacks a part or contradicts the number beside it is refused
// as invalid.
TEST(CodeIdentityTest, OnlyTheRecordOfAProcessOfThisUserThatStillRunsWhatItRanNamesAGuest) {
  TemporaryDirectory folder;
  CodeIdentityBundleFixture bundle(folder.path(), "Hello", "app.tovel.macos.hello");
  const ProcessIdentity peer = bundle.launch();
  ASSERT_TRUE(peer.startTime && peer.executable);
  // The unchanged record has to work first, or the refusals below would prove nothing.
  ASSERT_EQ(inspectGuestForTest({.audit = peer}).guest, errSecSuccess);

  const auto changed = [&](const std::function<void(ProcessIdentity&)>& change) {
    // Works on a copy, so that the cases affect neither each other nor peer.
    ProcessIdentity record = peer;
    change(record);
    return record;
  };
  struct Case {
    const char* name;
    GuestAttributes attributes;
    OSStatus status;
  };
  const Case cases[] = {
      {"another user's process", {.audit = changed([](auto& r) { r.uid += 1; })}, errSecCSNoSuchCode},
      {"a later process given the number",
       {.audit = changed([](auto& r) {
          // With the descriptor gone, the start time has to tell processes apart; moving it by one
          // makes the record that of an earlier process with the same number.
          r.descriptor.reset();
          *r.startTime -= 1;
        })},
       errSecCSNoSuchCode},
      {"a process that ran another program",
       {.audit = changed([](auto& r) { r.executable->inode += 1; })},
       errSecCSNoSuchCode},
      {"a record without a start time", {.audit = changed([](auto& r) { r.startTime.reset(); })},
       errSecCSInvalidAttributeValues},
      {"a record without an executable", {.audit = changed([](auto& r) { r.executable.reset(); })},
       errSecCSInvalidAttributeValues},
      {"a record and another number", {.audit = peer, .pid = peer.pid + 1}, errSecCSInvalidAttributeValues},
      {"a bare process number", {.pid = peer.pid}, errSecCSUnsupportedGuestAttributes},
      {"nothing", {}, errSecCSInvalidAttributeValues},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Code guest;
    EXPECT_EQ(codeCopyGuestWithAttributes(c.attributes, kCodeDefaultFlags, guest), c.status);
    // A refused call must leave the guest empty, so that a caller who overlooks the status holds
    // nothing usable.
    EXPECT_FALSE(guest);
  }

  // Once it ended, its record names nobody, whether through its pidfd or its
  // number and start time.
  bundle.end();
  // end() has reaped the child, so not even a zombie is left under that number.
  EXPECT_EQ(inspectGuestForTest({.audit = peer}).guest, errSecCSNoSuchCode);
  EXPECT_EQ(inspectGuestForTest({.audit = changed([](auto& r) { r.descriptor.reset(); })}).guest, errSecCSNoSuchCode);
}

// A bundle folder, a link to it and the executable inside it must all lead to the same program.
TEST(CodeIdentityTest, AProgramOnDiskIsABundleFolderOrAnExecutable) {
  TemporaryDirectory folder;
  CodeIdentityBundleFixture bundle(folder.path(), "Main", "app.tovel.macos.main");
  std::filesystem::create_directory_symlink(bundle.root(), folder / "Link.app");
  // Has a Contents folder but no Info.plist, so it looks like a bundle and cannot be read as one.
  std::filesystem::create_directories(folder / "Empty.app" / "Contents");

  for (const auto& path : {bundle.root(), folder / "Link.app", bundle.executable()}) {
    SCOPED_TRACE(path.string());
    StaticCode program;
    ASSERT_EQ(staticCodeCreateWithPath(path, kCodeDefaultFlags, program), errSecSuccess);
    SigningInformation information;
    ASSERT_EQ(codeCopySigningInformation(program, kCodeSigningInformation, information), errSecSuccess);
    // Even when reached through Link.app, the executable is reported at its path in the real
    // bundle folder.
    EXPECT_EQ(information, (SigningInformation{"app.tovel.macos.main", std::nullopt, bundle.executable()}));
    EXPECT_EQ(staticCodeCheckValidity(program, kCodeDefaultFlags), errSecSuccess);
    EXPECT_EQ(staticCodeCheckValidity(program, kCodeValidateStrict), errSecSuccess);
  }

  StaticCode program;
  EXPECT_EQ(staticCodeCreateWithPath(folder / "missing", kCodeDefaultFlags, program), errSecCSStaticCodeNotFound);
  // The path exists but is a character device, neither a folder nor a program file.
  EXPECT_EQ(staticCodeCreateWithPath("/dev/null", kCodeDefaultFlags, program), errSecCSStaticCodeNotFound);
  EXPECT_EQ(staticCodeCreateWithPath(folder / "Empty.app", kCodeDefaultFlags, program), errSecCSInfoPlistFailed);
  // The three failed calls above share this object and must have left it empty.
  EXPECT_FALSE(program);

  // A bundle whose executable is missing is read, but is not valid.
  std::filesystem::remove(bundle.executable());
  // Info.plist is enough to create the object; the lost executable shows up at the validity check
  // below.
  ASSERT_EQ(staticCodeCreateWithPath(bundle.root(), kCodeDefaultFlags, program), errSecSuccess);
  EXPECT_EQ(staticCodeCheckValidity(program, kCodeDefaultFlags), errSecCSNoMainExecutable);
}

TEST(CodeIdentityTest, OwnCodeIsTheRunningProgramWithoutATeam) {
  Code self;
  ASSERT_EQ(codeCopySelf(kCodeDefaultFlags, self), errSecSuccess);
  StaticCode program;
  ASSERT_EQ(codeCopyStaticCode(self, kCodeDefaultFlags, program), errSecSuccess);
  SigningInformation information;
  ASSERT_EQ(codeCopySigningInformation(program, kCodeSigningInformation, information), errSecSuccess);
  EXPECT_FALSE(information.teamIdentifier.has_value());
  // The kernel's own link to the running program gives an answer that does not come from the code
  // under test.
  EXPECT_EQ(information.mainExecutable, std::filesystem::read_symlink("/proc/self/exe"));
}

// Covers misuse of the calls: objects that were never filled, and flags that the call at hand does
// not accept.
TEST(CodeIdentityTest, CallsRefuseEmptyObjectsAndUnknownFlags) {
  Code none;
  StaticCode nothing;
  SigningInformation information;
  EXPECT_EQ(codeCopyStaticCode(none, kCodeDefaultFlags, nothing), errSecCSObjectRequired);
  EXPECT_EQ(staticCodeCheckValidity(nothing, kCodeDefaultFlags), errSecCSObjectRequired);
  EXPECT_EQ(codeCopySigningInformation(nothing, kCodeSigningInformation, information), errSecCSObjectRequired);
  // An empty path counts as a missing object, unlike a path that leads nowhere, which gives
  // errSecCSStaticCodeNotFound.
  EXPECT_EQ(staticCodeCreateWithPath({}, kCodeDefaultFlags, nothing), errSecCSObjectRequired);

  Code self;
  ASSERT_EQ(codeCopySelf(kCodeDefaultFlags, self), errSecSuccess);
  // A flag can be known and still be wrong for a call: the strict flag belongs to the validity
  // check, the signing information flag to reading that information. The calls below mix them up
  // on purpose.
  EXPECT_EQ(codeCopySelf(kCodeValidateStrict, self), errSecCSInvalidFlags);
  // The attributes are empty as well, yet the flags are what is reported, so they must be judged
  // first; with default flags the same attributes give errSecCSInvalidAttributeValues.
  EXPECT_EQ(codeCopyGuestWithAttributes({}, 1, self), errSecCSInvalidFlags);
  StaticCode program;
  ASSERT_EQ(codeCopyStaticCode(self, kCodeDefaultFlags, program), errSecSuccess);
  EXPECT_EQ(staticCodeCheckValidity(program, kCodeSigningInformation), errSecCSInvalidFlags);
  EXPECT_EQ(codeCopySigningInformation(program, kCodeValidateStrict, information), errSecCSInvalidFlags);
}

// Uses this test process as the peer, since its record is at hand and it is sure to outlive the
// test.
TEST(CodeIdentityTest, AnInstalledProviderNamesPeersUntilItIsTakenAway) {
  const ProcessIdentity itself = identifyProcess(::getpid(), ::geteuid(), ::getegid());
  ASSERT_TRUE(itself.startTime && itself.executable);
  auto named = std::make_shared<NamedCodeIdentityProvider>();
  // The two booleans are the results of the standard and the strict check, as the outcome below
  // shows: the first succeeds, the second fails.
  named->nameProcess(itself, {SigningInformation{"app.tovel.macos.main", "TEAM", "/opt/Main.app/Contents/MacOS/Main"},
                              true, false});

  Code linuxGuest;
  // Made before the provider is installed, so that it is an object of the Linux rules and can
  // later be offered to the wrong provider.
  ASSERT_EQ(codeCopySelf(kCodeDefaultFlags, linuxGuest), errSecSuccess);
  installCodeIdentityProvider(named);
  // Its destructor also runs when an ASSERT leaves the test early; otherwise the provider would go
  // on answering in later tests.
  struct Restore {
    ~Restore() { installCodeIdentityProvider(nullptr); }
  } restore;

  const auto outcome = inspectGuestForTest({.audit = itself});
  ASSERT_EQ(outcome.guest, errSecSuccess);
  EXPECT_EQ(outcome.standard, errSecSuccess);
  EXPECT_EQ(outcome.strict, errSecCSSignatureFailed);
  EXPECT_EQ(outcome.information.identifier, "app.tovel.macos.main");
  EXPECT_EQ(outcome.information.teamIdentifier, "TEAM");

  // The team is told only when asked for; an unnamed process, a bare number
  // and an object of another provider are refused.
  Code guest;
  StaticCode program;
  SigningInformation information;
  ASSERT_EQ(codeCopyGuestWithAttributes({.audit = itself}, kCodeDefaultFlags, guest), errSecSuccess);
  ASSERT_EQ(codeCopyStaticCode(guest, kCodeDefaultFlags, program), errSecSuccess);
  ASSERT_EQ(codeCopySigningInformation(program, kCodeDefaultFlags, information), errSecSuccess);
  EXPECT_FALSE(information.teamIdentifier.has_value());
  EXPECT_EQ(codeCopyGuestWithAttributes({.pid = itself.pid}, kCodeDefaultFlags, guest),
            errSecCSUnsupportedGuestAttributes);
  // Takes effect at the next lookup: the record that worked a moment ago now names nobody.
  named->forgetProcess(itself);
  EXPECT_EQ(codeCopyGuestWithAttributes({.audit = itself}, kCodeDefaultFlags, guest), errSecCSNoSuchCode);
  EXPECT_EQ(codeCopyStaticCode(linuxGuest, kCodeDefaultFlags, program), errSecCSInvalidObjectRef);
  // Asking for oneself goes through the same list of names, so it fails too once this process is
  // forgotten.
  EXPECT_EQ(codeCopySelf(kCodeDefaultFlags, guest), errSecCSNoSuchCode);

  // Taken away, the Linux rules answer again: this test program lies in no
  // bundle.
  installCodeIdentityProvider(nullptr);
  const auto linuxOutcome = inspectGuestForTest({.audit = itself});
  ASSERT_EQ(linuxOutcome.guest, errSecSuccess);
  EXPECT_FALSE(linuxOutcome.information.identifier.has_value());
  // The guest is still found, because its record is good; what it lacks is a bundle, and that
  // makes it unsigned.
  EXPECT_EQ(linuxOutcome.standard, errSecCSUnsigned);
}

/// Answers every call for one guest, failing at the step it is told (or,
/// for the guest, answering success without one), and notes the validity
/// flags it was asked for.
class StepFailingCodeIdentityProvider final : public CodeIdentityProvider {
 public:
  // Left empty, it lets each step succeed.
  std::optional<GuestSigningStep> failAt;
  // Imitates a provider that reports success but hands over no guest, which the caller has to
  // notice for itself.
  bool emptyGuest = false;
  // Mutable because checkValidity is const; empty means that validity was not asked about since
  // the last reset.
  mutable std::optional<CodeFlags> checkedWith;

  OSStatus copyGuestWithAttributes(const GuestAttributes&, CodeFlags, Code& guest) const override {
    if (failAt == GuestSigningStep::guest) return errSecCSNoSuchCode;
    // A bare object is enough, since this provider's later steps do not look inside it.
    if (!emptyGuest) guest = Code(std::make_shared<CodeObject>());
    return errSecSuccess;
  }
  OSStatus copySelf(CodeFlags, Code&) const override { return errSecCSNoSuchCode; }
  OSStatus copyStaticCode(const Code&, CodeFlags, StaticCode& staticCode) const override {
    if (failAt == GuestSigningStep::staticCode) return errSecCSInfoPlistFailed;
    staticCode = StaticCode(std::make_shared<CodeObject>());
    return errSecSuccess;
  }
  OSStatus createStaticCodeWithPath(const std::filesystem::path&, CodeFlags, StaticCode&) const override {
    return errSecCSStaticCodeNotFound;
  }
  OSStatus checkValidity(const StaticCode&, CodeFlags flags) const override {
    checkedWith = flags;
    return failAt == GuestSigningStep::validity ? errSecCSSignatureFailed : errSecSuccess;
  }
  OSStatus copySigningInformation(const StaticCode&, CodeFlags flags, SigningInformation& information) const override {
    if (failAt == GuestSigningStep::information) return errSecCSInvalidObjectRef;
    information = {"app.tovel.macos.hello", std::nullopt, std::nullopt};
    // The team appears just on request, so a result without it would show that the caller left out
    // the flag.
    if ((flags & kCodeSigningInformation) != 0) information.teamIdentifier = "TEAM";
    return errSecSuccess;
  }
};

// Sets the failing step from outside and expects guestSigningInformation to name that same step,
// or to return the information when nothing it needs has failed.
TEST(CodeIdentityTest, AGuestsSigningInformationNamesTheFirstStepThatFailed) {
  struct Case {
    const char* name;
    std::optional<GuestSigningStep> failAt;
    bool emptyGuest;
    // Empty asks for no validity check at all, which is different from checking with the default
    // flags.
    std::optional<CodeFlags> validityFlags;
    std::optional<GuestSigningStep> failed;  // none: read, with the team
  };
  // Two rows go beyond a plain failure. "success without a guest" must be blamed on the guest step
  // although the provider returned success, and "not valid, but not checked" must be read
  // normally, since without flags the failing step is skipped.
  const Case cases[] = {
      {"read after a standard check", std::nullopt, false, kCodeDefaultFlags, std::nullopt},
      {"read after a strict check", std::nullopt, false, kCodeValidateStrict, std::nullopt},
      {"no guest", GuestSigningStep::guest, false, kCodeDefaultFlags, GuestSigningStep::guest},
      {"success without a guest", std::nullopt, true, kCodeDefaultFlags, GuestSigningStep::guest},
      {"no program", GuestSigningStep::staticCode, false, kCodeDefaultFlags, GuestSigningStep::staticCode},
      {"not valid", GuestSigningStep::validity, false, kCodeValidateStrict, GuestSigningStep::validity},
      {"not valid, but not checked", GuestSigningStep::validity, false, std::nullopt, std::nullopt},
      {"unreadable signature", GuestSigningStep::information, false, std::nullopt, GuestSigningStep::information},
  };
  // The test keeps this pointer after installing the provider, so it can set the next failure and
  // read the noted flags between calls.
  auto provider = std::make_shared<StepFailingCodeIdentityProvider>();
  installCodeIdentityProvider(provider);
  struct Restore {
    ~Restore() { installCodeIdentityProvider(nullptr); }
  } restore;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    provider->failAt = c.failAt;
    provider->emptyGuest = c.emptyGuest;
    // Without the reset, flags noted in the case before could pass for those of this one.
    provider->checkedWith.reset();
    // The process number is arbitrary, because this provider ignores the attributes.
    const auto read = guestSigningInformation({.pid = 7}, c.validityFlags);
    if (c.failed) {
      ASSERT_TRUE(std::holds_alternative<GuestSigningStep>(read));
      EXPECT_EQ(std::get<GuestSigningStep>(read), *c.failed);
    } else {
      ASSERT_TRUE(std::holds_alternative<SigningInformation>(read));
      EXPECT_EQ(std::get<SigningInformation>(read),
                (SigningInformation{"app.tovel.macos.hello", "TEAM", std::nullopt}));
    }
    // Validity is checked at the flags given, only when some are and the
    // program was found.
    const bool reachedValidity = !c.failed || *c.failed >= GuestSigningStep::validity;
    // The steps are compared by their declared order. For "no program" the failure lies before
    // validity, so no flags may have been noted; for "unreadable signature" the failure lies after
    // it, but the row gives no flags, so again none are expected.
    EXPECT_EQ(provider->checkedWith, reachedValidity ? c.validityFlags : std::nullopt);
  }

  // A program's own information: none for an empty one.
  StaticCode program(std::make_shared<CodeObject>());
  // The last case left the provider failing at the information step.
  provider->failAt.reset();
  EXPECT_EQ(staticCodeSigningInformation(program), (SigningInformation{"app.tovel.macos.hello", "TEAM", std::nullopt}));
  EXPECT_EQ(staticCodeSigningInformation(StaticCode()), std::nullopt);
  provider->failAt = GuestSigningStep::information;
  // A failed read gives the same empty answer as an empty program, so a caller cannot tell the two
  // apart.
  EXPECT_EQ(staticCodeSigningInformation(program), std::nullopt);
}

TEST(CodeIdentityTest, TheBundleOfAnExecutableIsTheFolderAboveContentsMacOS) {
  // The innermost Contents/MacOS decides, so /a/Contents/MacOS/b/Contents/MacOS/c belongs to
  // /a/Contents/MacOS/b. The executable must lie directly in that folder: a trailing slash names
  // no file, and bin/Hello is one level too deep. In /Contents/MacOS/Hello there is no named
  // folder above Contents that could be the bundle.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"/opt/Hello.app/Contents/MacOS/Hello", "/opt/Hello.app"},
      {"/a/Contents/MacOS/b/Contents/MacOS/c", "/a/Contents/MacOS/b"},
      {"/opt/Hello.app/Contents/MacOS/", std::nullopt},
      {"/opt/Hello.app/Contents/MacOS/bin/Hello", std::nullopt},
      {"/Contents/MacOS/Hello", std::nullopt},
      {"/usr/bin/sleep", std::nullopt},
  };
  for (const auto& [executable, bundle] : cases) EXPECT_EQ(bundleFolderOfExecutable(executable), bundle) << executable;
}

}  // namespace TOVEL_UNITY_ID
