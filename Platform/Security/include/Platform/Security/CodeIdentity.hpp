#pragma once
// Who a running process is, and what program on disk it runs: the code
// objects that peer checks read, one step per call, each answering
// errSecSuccess (0) or the status of its failure.
//
//   platform::Code guest;
//   if (platform::codeCopyGuestWithAttributes({.audit = peer}, platform::kCodeDefaultFlags, guest)) ...
//   platform::StaticCode program;
//   if (platform::codeCopyStaticCode(guest, platform::kCodeDefaultFlags, program)) ...
//   if (platform::staticCodeCheckValidity(program, platform::kCodeValidateStrict)) ...
//   platform::SigningInformation information;
//   if (platform::codeCopySigningInformation(program, platform::kCodeSigningInformation, information)) ...
//
// or all of it at once, naming the step that failed:
//
//   auto read = platform::guestSigningInformation({.audit = peer}, platform::kCodeValidateStrict);
//   if (auto* step = std::get_if<platform::GuestSigningStep>(&read)) ...
//
// On Linux nothing is signed; the rules that stand in for a signature:
//
// - A guest is named only by the record the kernel gave for a socket peer
//   when it connected (`GuestAttributes::audit`): a process of this user that
//   still runs, started when it did and ran the executable it ran. A record
//   without a start time or an executable names nobody, and a bare process
//   number never names a guest (the number may already belong to another).
// - The program of a running process is the bundle whose "Contents/MacOS"
//   holds the file it executes, when the bundle's Info.plist names that file
//   (CFBundleExecutable): its identifier is the bundle's CFBundleIdentifier,
//   its main executable that file's path. Any other executable is a program
//   without an identifier that is never valid. There are no team identifiers.
// - Valid (default flags): the main executable is the file the process runs
//   (same device and inode), and it, the Info.plist and every folder above
//   them belong to root or the user and are writable by nobody else (see
//   TrustedPath.hpp). Strict validation adds every file and folder inside the
//   bundle, and refuses a symbolic link inside it that leads out of it.
//
// The uid is the boundary: any process of the user can pose as any of the
// user's apps. Tests install a provider of their own to name in-process
// peers; it is set in code only.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "Platform/ProcessIdentity.hpp"
#include "Platform/Security/SecurityStatus.hpp"

namespace platform {

/// Flags of the code calls.
using CodeFlags = std::uint32_t;
inline constexpr CodeFlags kCodeDefaultFlags = 0;
/// Signing information: also report what the signer is (its team).
inline constexpr CodeFlags kCodeSigningInformation = 2;
/// Validity: check the whole bundle, not only its main executable.
inline constexpr CodeFlags kCodeValidateStrict = 16;

// Codes of failed code calls.
inline constexpr OSStatus errSecCSInvalidObjectRef = -67071;
inline constexpr OSStatus errSecCSInvalidFlags = -67070;
inline constexpr OSStatus errSecCSObjectRequired = -67069;
inline constexpr OSStatus errSecCSStaticCodeNotFound = -67068;
inline constexpr OSStatus errSecCSUnsupportedGuestAttributes = -67067;
inline constexpr OSStatus errSecCSInvalidAttributeValues = -67066;
inline constexpr OSStatus errSecCSNoSuchCode = -67065;
inline constexpr OSStatus errSecCSUnsigned = -67062;
inline constexpr OSStatus errSecCSSignatureFailed = -67061;
inline constexpr OSStatus errSecCSBadResource = -67054;
inline constexpr OSStatus errSecCSStaticCodeChanged = -67034;
inline constexpr OSStatus errSecCSInfoPlistFailed = -67030;
inline constexpr OSStatus errSecCSNoMainExecutable = -67029;
inline constexpr OSStatus errSecCSInvalidSymlink = -67003;

/// How to find a running guest.
struct GuestAttributes {
  /// The connection's peer record (the audit record); it counts only with a
  /// start time and an executable.
  std::optional<ProcessIdentity> audit = std::nullopt;
  /// A bare process number: never enough to name a guest.
  std::optional<pid_t> pid = std::nullopt;
};

/// What a program's signature says of it.
struct SigningInformation {
  std::optional<std::string> identifier = std::nullopt;
  std::optional<std::string> teamIdentifier = std::nullopt;
  std::optional<std::filesystem::path> mainExecutable = std::nullopt;
  friend bool operator==(const SigningInformation&, const SigningInformation&) = default;
};

/// What a provider keeps for one code object; each provider derives its own.
class CodeObject {
 public:
  virtual ~CodeObject() = default;
};

/// A running guest. Empty when default-made; copies share the object.
class Code {
 public:
  Code() = default;
  explicit Code(std::shared_ptr<const CodeObject> object) : object_(std::move(object)) {}
  explicit operator bool() const { return object_ != nullptr; }
  const CodeObject* object() const { return object_.get(); }

 private:
  std::shared_ptr<const CodeObject> object_;
};

/// A program on disk. Empty when default-made; copies share the object.
class StaticCode {
 public:
  StaticCode() = default;
  explicit StaticCode(std::shared_ptr<const CodeObject> object) : object_(std::move(object)) {}
  explicit operator bool() const { return object_ != nullptr; }
  const CodeObject* object() const { return object_.get(); }

 private:
  std::shared_ptr<const CodeObject> object_;
};

/// Answers the code calls. A provider is handed only the objects it made
/// itself (others: `errSecCSInvalidObjectRef`) and fills an out parameter
/// only on success.
class CodeIdentityProvider {
 public:
  virtual ~CodeIdentityProvider() = default;
  virtual OSStatus copyGuestWithAttributes(const GuestAttributes& attributes, CodeFlags flags, Code& guest) const = 0;
  virtual OSStatus copySelf(CodeFlags flags, Code& self) const = 0;
  virtual OSStatus copyStaticCode(const Code& code, CodeFlags flags, StaticCode& staticCode) const = 0;
  virtual OSStatus createStaticCodeWithPath(const std::filesystem::path& path, CodeFlags flags,
                                            StaticCode& staticCode) const = 0;
  virtual OSStatus checkValidity(const StaticCode& staticCode, CodeFlags flags) const = 0;
  virtual OSStatus copySigningInformation(const StaticCode& staticCode, CodeFlags flags,
                                          SigningInformation& information) const = 0;
};

/// The Linux rules above (the default provider).
std::shared_ptr<CodeIdentityProvider> makeLinuxCodeIdentityProvider();

/// The installed provider; the Linux rules until one is installed.
std::shared_ptr<CodeIdentityProvider> installedCodeIdentityProvider();
/// Installs `provider` (none brings the Linux rules back).
void installCodeIdentityProvider(std::shared_ptr<CodeIdentityProvider> provider);

// The calls, through the installed provider. A call given an empty object
// fails with `errSecCSObjectRequired`; flags it does not know give
// `errSecCSInvalidFlags`.

/// The running guest the attributes name (no host).
OSStatus codeCopyGuestWithAttributes(const GuestAttributes& attributes, CodeFlags flags, Code& guest);
/// This process.
OSStatus codeCopySelf(CodeFlags flags, Code& self);
/// The program a running guest runs.
OSStatus codeCopyStaticCode(const Code& code, CodeFlags flags, StaticCode& staticCode);
/// The program at `path`: a bundle folder, or an executable (inside a bundle
/// or not).
OSStatus staticCodeCreateWithPath(const std::filesystem::path& path, CodeFlags flags, StaticCode& staticCode);
/// Whether the program is intact: `kCodeDefaultFlags` or `kCodeValidateStrict`.
OSStatus staticCodeCheckValidity(const StaticCode& staticCode, CodeFlags flags);
/// What the program's signature says; `kCodeDefaultFlags` or `kCodeSigningInformation`.
OSStatus codeCopySigningInformation(const StaticCode& staticCode, CodeFlags flags, SigningInformation& information);

/// The steps of reading a running guest's signing information, in order.
enum class GuestSigningStep : std::uint8_t {
  guest,        // the guest the attributes name
  staticCode,   // the program it runs
  validity,     // whether that program is intact
  information,  // what its signature says
};

/// The signing information, signer included, of the running guest
/// `attributes` name, after its program passed `staticCodeCheckValidity` at
/// `validityFlags` (none: not checked); else the step that failed.
std::variant<SigningInformation, GuestSigningStep> guestSigningInformation(const GuestAttributes& attributes,
                                                                           std::optional<CodeFlags> validityFlags);
/// The signing information, signer included, of a program; none when it
/// cannot be read.
std::optional<SigningInformation> staticCodeSigningInformation(const StaticCode& staticCode);

/// The bundle folder of an executable lying directly in "X/Contents/MacOS/": X.
std::optional<std::string> bundleFolderOfExecutable(const std::string& executable);

/// A provider for tests that names what it is told: processes by their
/// record (number, uid and start time), itself, and paths. Anything else is
/// unknown (`errSecCSNoSuchCode`, `errSecCSStaticCodeNotFound`).
class NamedCodeIdentityProvider final : public CodeIdentityProvider {
 public:
  struct Named {
    SigningInformation information;
    bool validAtStandard = true;
    bool validAtStrict = true;
  };

  void nameProcess(const ProcessIdentity& process, Named named);
  void forgetProcess(const ProcessIdentity& process);
  void nameSelf(std::optional<Named> named);
  void namePath(const std::filesystem::path& path, Named named);

  OSStatus copyGuestWithAttributes(const GuestAttributes& attributes, CodeFlags flags, Code& guest) const override;
  OSStatus copySelf(CodeFlags flags, Code& self) const override;
  OSStatus copyStaticCode(const Code& code, CodeFlags flags, StaticCode& staticCode) const override;
  OSStatus createStaticCodeWithPath(const std::filesystem::path& path, CodeFlags flags,
                                    StaticCode& staticCode) const override;
  OSStatus checkValidity(const StaticCode& staticCode, CodeFlags flags) const override;
  OSStatus copySigningInformation(const StaticCode& staticCode, CodeFlags flags,
                                  SigningInformation& information) const override;

 private:
  struct ProcessKey {
    pid_t pid;
    uid_t uid;
    unsigned long long startTime;
    auto operator<=>(const ProcessKey&) const = default;
  };
  mutable std::mutex mutex_;
  std::map<ProcessKey, Named> processes_;
  std::optional<Named> self_;
  std::map<std::filesystem::path, Named> paths_;
};

}  // namespace platform
