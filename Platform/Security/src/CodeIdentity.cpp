/*
 * Works out which program a process or a path on disk belongs to, and whether its files pass
 * ownership and mode checks. A lookup goes in steps: a peer's audit record becomes a Code, the
 * executable it runs leads to a StaticCode, and that is then checked and described;
 * guestSigningInformation runs the whole chain. The free functions refuse missing objects and
 * unsupported flags first, then pass the call to the provider held in ProviderSlot. Each provider
 * casts an object back to its own struct, so a Code or StaticCode works only with the kind of
 * provider that made it.
 */
#include "Platform/Security/CodeIdentity.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "Platform/CoreFoundation/CFCollections.hpp"
#include "Platform/CoreFoundation/CFValues.hpp"
#include "Platform/Foundation/Bundle.hpp"
#include "Platform/InstalledBackend.hpp"
#include "Platform/PropertyList/PropertyListSerialization.hpp"
#include "Platform/Security/TrustedPath.hpp"

namespace platform {
namespace code_identity_linux {

constexpr std::string_view executablesFolder = "/Contents/MacOS/";

/// A running process, as its peer record named it when it was looked up.
struct LinuxGuest final : CodeObject {
  explicit LinuxGuest(ProcessIdentity process) : process(std::move(process)) {}
  // Both places that make a guest refuse a process without startTime or executable, and
  // copyStaticCode dereferences executable on that ground.
  ProcessIdentity process;
};

/// A program on disk: a bundle's main executable, or an executable of no
/// bundle (`bundle` absent).
struct LinuxProgram final : CodeObject {
  std::optional<std::filesystem::path> bundle;
  // Set together with `bundle` by readBundle. It stays empty for an executable of no bundle, which
  // checkValidity turns away before it would use the path.
  std::filesystem::path infoPlist;
  // Absent when no bundle names the program or its Info.plist has no CFBundleIdentifier text;
  // checkValidity answers errSecCSUnsigned to either.
  std::optional<std::string> identifier;
  // For a bundle looked up by its folder this is just the path built from CFBundleExecutable: the
  // file may be missing or a link, which checkValidity finds out.
  std::optional<std::filesystem::path> mainExecutable;
  /// For the program of a running guest: the file it runs.
  std::optional<ProcessExecutable> running;
};

std::optional<std::filesystem::path> realPathOf(const std::filesystem::path& path) {
  // With a null buffer realpath allocates the result itself, so it must go back through free. It
  // fails when a component does not exist, so a missing path gives nothing.
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::nullopt;
  std::filesystem::path real(resolved);
  ::free(resolved);
  return real;
}

// A value that is not text counts as missing. The dictionary must not be null.
std::optional<std::string> stringValue(const CFDictionaryRef& dictionary, std::string_view key) {
  if (auto text = cfCast<CFString>(dictionary->get(key))) return text->string();
  return std::nullopt;
}

/// The largest Info.plist read to name a program: a larger one (a sparse
/// file of any size costs nothing to make) is refused unread.
constexpr std::size_t kMaximumInfoPlistSize = 1024u * 1024u;

/// The dictionary in the Info.plist `file` when it is a regular file of at
/// most kMaximumInfoPlistSize bytes (read no further than that, in case it
/// grows meanwhile); else nothing.
CFDictionaryRef readInfoPlist(const std::filesystem::path& file) {
  // Never waits on a pipe put in the file's place.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return nullptr;
  struct stat status {};
  bool fits = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size >= 0 &&
              static_cast<std::uint64_t>(status.st_size) <= kMaximumInfoPlistSize;
  std::vector<std::uint8_t> bytes;
  if (fits) {
    // The one byte extra shows growth past the limit: for a file of exactly 1048576 bytes the
    // buffer holds 1048577, and filling it makes the size test after the loop fail.
    bytes.resize(static_cast<std::size_t>(status.st_size) + 1);
    std::size_t filled = 0;
    while (filled < bytes.size()) {
      const ssize_t got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
      // A signal can interrupt the read before it delivers anything; that is no failure, so the
      // read is tried again.
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) fits = false;
      if (got <= 0) break;
      filled += static_cast<std::size_t>(got);
    }
    fits = fits && filled <= kMaximumInfoPlistSize;
    bytes.resize(filled);
  }
  ::close(fd);
  if (!fits) return nullptr;
  try {
    return cfCast<CFDictionary>(PropertyListSerialization::propertyListFromData(std::span<const std::uint8_t>(bytes)));
  } catch (const PropertyListError&) {
    return nullptr;
  }
}

/// Reads the Info.plist of the structured bundle at `folder` into `program`;
/// false when it is missing, too large or broken (not a dictionary).
bool readBundle(const std::filesystem::path& folder, LinuxProgram& program, CFDictionaryRef& info) {
  // Both paths are set before anything is checked, so a false result leaves `program` half filled;
  // the callers here drop it.
  program.bundle = folder;
  program.infoPlist = folder / "Contents" / "Info.plist";
  if (!Bundle::withPath(folder)) return false;
  info = readInfoPlist(program.infoPlist);
  if (!info) return false;
  program.identifier = stringValue(info, "CFBundleIdentifier");
  return true;
}

/// The name CFBundleExecutable gives, when it is a plain file name.
std::optional<std::string> executableName(const CFDictionaryRef& info) {
  auto name = stringValue(info, "CFBundleExecutable");
  // The name is joined to Contents/MacOS, so a text such as "../../other" would lead out of that
  // folder; such a name counts as absent.
  if (!name || name->empty() || *name == "." || *name == ".." || name->find('/') != std::string::npos) {
    return std::nullopt;
  }
  return name;
}

/// The program whose executable is the (link-free, absolute) `executable`.
OSStatus programOfExecutable(const std::filesystem::path& executable, std::shared_ptr<LinuxProgram>& result) {
  // Starts as a program of no bundle, which stays the answer unless a bundle claims the executable
  // below.
  auto program = std::make_shared<LinuxProgram>();
  program->mainExecutable = executable;
  if (auto folder = bundleFolderOfExecutable(executable.string())) {
    auto bundled = std::make_shared<LinuxProgram>();
    CFDictionaryRef info;
    // An unreadable Info.plist ends the lookup instead of falling back to a program without a
    // bundle.
    if (!readBundle(*folder, *bundled, info)) return errSecCSInfoPlistFailed;
    // Only the executable the bundle names is the bundle's program; any
    // other file beside it is a program of its own, named by nothing.
    if (executableName(info) == executable.filename().string()) {
      bundled->mainExecutable = executable;
      program = std::move(bundled);
    }
  }
  result = std::move(program);
  return errSecSuccess;
}

/// Why an item of the bundle (inside it, the bundle itself excepted) may
/// not be trusted, or nothing: owners and modes of everything, and links
/// that stay inside.
OSStatus checkWholeBundle(const std::filesystem::path& bundle) {
  const auto root = realPathOf(bundle);
  if (!root) return errSecCSBadResource;
  // The slash at the end keeps siblings apart: "/x/B.app-old/f" does not start with "/x/B.app/".
  // Link targets get a slash too before they are compared, so a link to the bundle folder itself
  // counts as inside.
  const std::string inside = root->string() + "/";
  std::error_code error;
  // Without the option to follow folder links, the iterator lists a link but does not descend
  // through it, so links cannot make the walk loop.
  std::filesystem::recursive_directory_iterator entries(*root, error);
  if (error) return errSecCSBadResource;
  for (const std::filesystem::recursive_directory_iterator end; entries != end; entries.increment(error)) {
    if (error) return errSecCSBadResource;
    const std::filesystem::path item = entries->path();
    struct stat status {};
    if (::lstat(item.c_str(), &status) != 0) return errSecCSBadResource;
    if (S_ISLNK(status.st_mode)) {
      const auto target = realPathOf(item);
      if (!target || (target->string() + "/").rfind(inside, 0) != 0) return errSecCSInvalidSymlink;
      // Linux gives links no permissions of their own, so the owner and mode test below is for the
      // other items.
      continue;
    }
    if (untrustedItemReason(status, item.string())) return errSecCSSignatureFailed;
  }
  // A failed increment turns the iterator into the end iterator, which ends the loop as if all had
  // been visited. Without this test a folder that could not be read would pass.
  if (error) return errSecCSBadResource;
  return errSecSuccess;
}

// Holds no state: what a lookup found travels in the LinuxGuest or LinuxProgram. The Info.plist is
// read when the program is looked up, while file kinds, owners and modes are read at each
// checkValidity.
class LinuxCodeIdentityProvider final : public CodeIdentityProvider {
 public:
  OSStatus copyGuestWithAttributes(const GuestAttributes& attributes, CodeFlags, Code& guest) const override {
    if (!attributes.audit) {
      // A bare number may already name another process: never an identity.
      return attributes.pid ? errSecCSUnsupportedGuestAttributes : errSecCSInvalidAttributeValues;
    }
    const ProcessIdentity& peer = *attributes.audit;
    // The comparisons below need the start time and the file recorded for the peer; without them a
    // reused process number could not be told from the peer.
    if (!peer.startTime || !peer.executable || peer.pid <= 0) return errSecCSInvalidAttributeValues;
    // A process number given beside the record must agree with it; it cannot replace or override
    // the record.
    if (attributes.pid && *attributes.pid != peer.pid) return errSecCSInvalidAttributeValues;
    if (peer.uid != ::geteuid()) return errSecCSNoSuchCode;
    // The process must still run the file it ran when it connected; read
    // what it runs first and whether it still runs last, so that what was
    // read belongs to it and not to a later process given its number.
    const auto running = processExecutable(peer.pid);
    // Device and inode together identify the file, which a path does not. A process that has
    // called exec on another program since it connected keeps its number and start time but shows
    // another file here.
    if (!running || running->device != peer.executable->device || running->inode != peer.executable->inode) {
      return errSecCSNoSuchCode;
    }
    if (processStartTime(peer.pid) != peer.startTime || !processStillRuns(peer)) return errSecCSNoSuchCode;
    guest = Code(std::make_shared<LinuxGuest>(peer));
    return errSecSuccess;
  }

  OSStatus copySelf(CodeFlags, Code& self) const override {
    auto process = identifyProcess(::getpid(), ::geteuid(), ::getegid());
    if (!process.startTime || !process.executable) return errSecCSNoSuchCode;
    self = Code(std::make_shared<LinuxGuest>(std::move(process)));
    return errSecSuccess;
  }

  OSStatus copyStaticCode(const Code& code, CodeFlags, StaticCode& staticCode) const override {
    const auto* guest = dynamic_cast<const LinuxGuest*>(code.object());
    // The cast gives null for an object of another provider, for example one made before a
    // different provider was installed.
    if (guest == nullptr) return errSecCSInvalidObjectRef;
    const ProcessExecutable& running = *guest->process.executable;
    std::shared_ptr<LinuxProgram> program;
    if (auto status = programOfExecutable(running.path, program); status != errSecSuccess) return status;
    // Kept so that checkValidity can tell whether the file now at this path is still the one the
    // process runs.
    program->running = running;
    staticCode = StaticCode(std::move(program));
    return errSecSuccess;
  }

  OSStatus createStaticCodeWithPath(const std::filesystem::path& path, CodeFlags,
                                    StaticCode& staticCode) const override {
    // programOfExecutable needs a link-free absolute path, and a link given here then leads to the
    // bundle its target lies in.
    const auto real = realPathOf(path);
    if (!real) return errSecCSStaticCodeNotFound;
    struct stat status {};
    if (::stat(real->c_str(), &status) != 0) return errSecCSStaticCodeNotFound;
    std::shared_ptr<LinuxProgram> program;
    if (S_ISDIR(status.st_mode)) {
      program = std::make_shared<LinuxProgram>();
      CFDictionaryRef info;
      if (!readBundle(*real, *program, info)) return errSecCSInfoPlistFailed;
      // Without a usable name the lookup still succeeds; checkValidity then answers
      // errSecCSNoMainExecutable.
      if (auto name = executableName(info)) program->mainExecutable = *real / "Contents" / "MacOS" / *name;
    } else if (S_ISREG(status.st_mode)) {
      if (auto result = programOfExecutable(*real, program); result != errSecSuccess) return result;
    } else {
      return errSecCSStaticCodeNotFound;
    }
    staticCode = StaticCode(std::move(program));
    return errSecSuccess;
  }

  OSStatus checkValidity(const StaticCode& staticCode, CodeFlags flags) const override {
    const auto* program = dynamic_cast<const LinuxProgram*>(staticCode.object());
    if (program == nullptr) return errSecCSInvalidObjectRef;
    if (!program->bundle || !program->identifier) return errSecCSUnsigned;
    if (!program->mainExecutable) return errSecCSNoMainExecutable;
    const std::filesystem::path& executable = *program->mainExecutable;
    struct stat status {};
    // Looks at the item itself, not through a link, so a link in the executable's place fails the
    // regular-file test below.
    if (::lstat(executable.c_str(), &status) != 0) return errSecCSNoMainExecutable;
    if (!S_ISREG(status.st_mode)) return errSecCSBadResource;
    // A program looked up by path has no `running` and skips this. For a running guest, a new file
    // put at the same path has another inode and gives errSecCSStaticCodeChanged.
    if (program->running && (static_cast<std::uint64_t>(status.st_dev) != program->running->device ||
                             static_cast<std::uint64_t>(status.st_ino) != program->running->inode)) {
      return errSecCSStaticCodeChanged;
    }
    // The identifier comes from the Info.plist, so its path must pass the same test as the
    // executable's; a reason against either one refuses the program.
    if (untrustedPathReason(executable) || untrustedPathReason(program->infoPlist)) return errSecCSSignatureFailed;
    if ((flags & kCodeValidateStrict) != 0) return checkWholeBundle(*program->bundle);
    return errSecSuccess;
  }

  OSStatus copySigningInformation(const StaticCode& staticCode, CodeFlags,
                                  SigningInformation& information) const override {
    const auto* program = dynamic_cast<const LinuxProgram*>(staticCode.object());
    if (program == nullptr) return errSecCSInvalidObjectRef;
    // The middle value stays empty whatever the flags say, and nothing is checked here: call
    // checkValidity first when the answer must count.
    information = SigningInformation{program->identifier, std::nullopt, program->mainExecutable};
    return errSecSuccess;
  }
};

struct MakeLinuxProvider {
  // Calls a function defined further down, so the header has to declare it.
  static std::shared_ptr<CodeIdentityProvider> make() { return makeLinuxCodeIdentityProvider(); }
};
using ProviderSlot = InstalledBackend<CodeIdentityProvider, LinuxCodeIdentityProvider, MakeLinuxProvider>;

// The flags each call accepts; its public function refuses any bit outside them before the
// provider sees it.
constexpr CodeFlags validityFlags = kCodeValidateStrict;
constexpr CodeFlags informationFlags = kCodeSigningInformation;

}  // namespace code_identity_linux

std::optional<std::string> bundleFolderOfExecutable(const std::string& executable) {
  using code_identity_linux::executablesFolder;
  // The last match wins, so for a bundle nested in another one's Contents/MacOS the inner folder
  // is found. "/x/A.app/Contents/MacOS/a" gives "/x/A.app".
  const auto at = executable.rfind(executablesFolder);
  // A match at 0 would leave an empty folder name.
  if (at == std::string::npos || at == 0) return std::nullopt;
  const std::string_view name = std::string_view(executable).substr(at + executablesFolder.size());
  // The executable must lie directly in the folder: "/x/A.app/Contents/MacOS/sub/tool" leaves
  // "sub/tool" and gives nothing.
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  return executable.substr(0, at);
}

std::shared_ptr<CodeIdentityProvider> makeLinuxCodeIdentityProvider() {
  return std::make_shared<code_identity_linux::LinuxCodeIdentityProvider>();
}

std::shared_ptr<CodeIdentityProvider> installedCodeIdentityProvider() {
  return code_identity_linux::ProviderSlot::current();
}

void installCodeIdentityProvider(std::shared_ptr<CodeIdentityProvider> provider) {
  code_identity_linux::ProviderSlot::install(std::move(provider));
}

OSStatus codeCopyGuestWithAttributes(const GuestAttributes& attributes, CodeFlags flags, Code& guest) {
  if (flags != kCodeDefaultFlags) return errSecCSInvalidFlags;
  return installedCodeIdentityProvider()->copyGuestWithAttributes(attributes, flags, guest);
}

OSStatus codeCopySelf(CodeFlags flags, Code& self) {
  if (flags != kCodeDefaultFlags) return errSecCSInvalidFlags;
  return installedCodeIdentityProvider()->copySelf(flags, self);
}

OSStatus codeCopyStaticCode(const Code& code, CodeFlags flags, StaticCode& staticCode) {
  // A missing object is reported before wrong flags, here and in the functions below.
  if (!code) return errSecCSObjectRequired;
  if (flags != kCodeDefaultFlags) return errSecCSInvalidFlags;
  return installedCodeIdentityProvider()->copyStaticCode(code, flags, staticCode);
}

OSStatus staticCodeCreateWithPath(const std::filesystem::path& path, CodeFlags flags, StaticCode& staticCode) {
  if (path.empty()) return errSecCSObjectRequired;
  if (flags != kCodeDefaultFlags) return errSecCSInvalidFlags;
  return installedCodeIdentityProvider()->createStaticCodeWithPath(path, flags, staticCode);
}

OSStatus staticCodeCheckValidity(const StaticCode& staticCode, CodeFlags flags) {
  if (!staticCode) return errSecCSObjectRequired;
  if ((flags & ~code_identity_linux::validityFlags) != 0) return errSecCSInvalidFlags;
  return installedCodeIdentityProvider()->checkValidity(staticCode, flags);
}

OSStatus codeCopySigningInformation(const StaticCode& staticCode, CodeFlags flags, SigningInformation& information) {
  if (!staticCode) return errSecCSObjectRequired;
  if ((flags & ~code_identity_linux::informationFlags) != 0) return errSecCSInvalidFlags;
  return installedCodeIdentityProvider()->copySigningInformation(staticCode, flags, information);
}

// On failure this tells which step stopped the lookup, not the OSStatus behind it. Without
// `validityFlags` the check is left out, so the information then describes a program nobody has
// checked.
std::variant<SigningInformation, GuestSigningStep> guestSigningInformation(const GuestAttributes& attributes,
                                                                           std::optional<CodeFlags> validityFlags) {
  Code guest;
  // The second test covers a provider that reports success but leaves the object empty.
  if (codeCopyGuestWithAttributes(attributes, kCodeDefaultFlags, guest) != errSecSuccess || !guest) {
    return GuestSigningStep::guest;
  }
  StaticCode program;
  if (codeCopyStaticCode(guest, kCodeDefaultFlags, program) != errSecSuccess || !program) {
    return GuestSigningStep::staticCode;
  }
  if (validityFlags && staticCodeCheckValidity(program, *validityFlags) != errSecSuccess) {
    return GuestSigningStep::validity;
  }
  auto information = staticCodeSigningInformation(program);
  if (!information) return GuestSigningStep::information;
  return std::move(*information);
}

std::optional<SigningInformation> staticCodeSigningInformation(const StaticCode& staticCode) {
  SigningInformation information;
  // The flag matters to NamedCodeIdentityProvider, which drops the team identifier without it.
  if (codeCopySigningInformation(staticCode, kCodeSigningInformation, information) != errSecSuccess) {
    return std::nullopt;
  }
  return information;
}

}  // namespace platform
