/*
 * Answers code identity questions from names registered beforehand, so tests need no real
 * processes or bundles. Names are filed per process, per path and for the caller itself, in tables
 * guarded by one mutex. A lookup copies the entry it finds into a NamedCodeObject, and the later
 * steps read just that copy. Renaming or forgetting something therefore does not change objects
 * already handed out.
 */
#include "Platform/Security/CodeIdentity.hpp"

namespace platform {
namespace code_identity_named {

/// A guest or program named by a test: what it was named when it was found.
struct NamedCodeObject final : CodeObject {
  explicit NamedCodeObject(NamedCodeIdentityProvider::Named named) : named(std::move(named)) {}
  NamedCodeIdentityProvider::Named named;
};

}  // namespace code_identity_named

void NamedCodeIdentityProvider::nameProcess(const ProcessIdentity& process, Named named) {
  std::lock_guard lock(mutex_);
  // The start time is part of the key, so a reused process number does not inherit a name. A
  // process without one is filed under 0, and forgetProcess follows the same rule. Naming the same
  // key again replaces the earlier entry.
  processes_[ProcessKey{process.pid, process.uid, process.startTime.value_or(0)}] = std::move(named);
}

void NamedCodeIdentityProvider::forgetProcess(const ProcessIdentity& process) {
  std::lock_guard lock(mutex_);
  processes_.erase(ProcessKey{process.pid, process.uid, process.startTime.value_or(0)});
}

void NamedCodeIdentityProvider::nameSelf(std::optional<Named> named) {
  std::lock_guard lock(mutex_);
  // Passing nothing takes the name away, and copySelf then answers errSecCSNoSuchCode.
  self_ = std::move(named);
}

void NamedCodeIdentityProvider::namePath(const std::filesystem::path& path, Named named) {
  std::lock_guard lock(mutex_);
  // Normalised as text alone, so the path need not exist and links are not resolved: "/a/../b" is
  // filed as "/b". A slash at the end still counts, so "/b/" is another entry.
  paths_[path.lexically_normal()] = std::move(named);
}

OSStatus NamedCodeIdentityProvider::copyGuestWithAttributes(const GuestAttributes& attributes, CodeFlags,
                                                            Code& guest) const {
  // Refuses a bare process number with the same codes as the Linux provider, so callers meet the
  // same rule in tests.
  if (!attributes.audit) return attributes.pid ? errSecCSUnsupportedGuestAttributes : errSecCSInvalidAttributeValues;
  const ProcessIdentity& peer = *attributes.audit;
  if (!peer.startTime || !peer.executable) return errSecCSInvalidAttributeValues;
  std::lock_guard lock(mutex_);
  const auto found = processes_.find(ProcessKey{peer.pid, peer.uid, *peer.startTime});
  if (found == processes_.end()) return errSecCSNoSuchCode;
  // The entry is copied while the lock is held; after that another thread may replace or erase it.
  guest = Code(std::make_shared<code_identity_named::NamedCodeObject>(found->second));
  return errSecSuccess;
}

OSStatus NamedCodeIdentityProvider::copySelf(CodeFlags, Code& self) const {
  std::lock_guard lock(mutex_);
  if (!self_) return errSecCSNoSuchCode;
  self = Code(std::make_shared<code_identity_named::NamedCodeObject>(*self_));
  return errSecSuccess;
}

OSStatus NamedCodeIdentityProvider::copyStaticCode(const Code& code, CodeFlags, StaticCode& staticCode) const {
  const auto* named = dynamic_cast<const code_identity_named::NamedCodeObject*>(code.object());
  if (named == nullptr) return errSecCSInvalidObjectRef;
  // No lock is needed: the guest carries its own copy and the tables are not touched.
  staticCode = StaticCode(std::make_shared<code_identity_named::NamedCodeObject>(named->named));
  return errSecSuccess;
}

OSStatus NamedCodeIdentityProvider::createStaticCodeWithPath(const std::filesystem::path& path, CodeFlags,
                                                             StaticCode& staticCode) const {
  std::lock_guard lock(mutex_);
  const auto found = paths_.find(path.lexically_normal());
  if (found == paths_.end()) return errSecCSStaticCodeNotFound;
  staticCode = StaticCode(std::make_shared<code_identity_named::NamedCodeObject>(found->second));
  return errSecSuccess;
}

OSStatus NamedCodeIdentityProvider::checkValidity(const StaticCode& staticCode, CodeFlags flags) const {
  const auto* named = dynamic_cast<const code_identity_named::NamedCodeObject*>(staticCode.object());
  if (named == nullptr) return errSecCSInvalidObjectRef;
  // Each level has its own answer and neither implies the other: with validAtStrict true and
  // validAtStandard false, the strict check passes and the plain one fails.
  const bool valid = (flags & kCodeValidateStrict) != 0 ? named->named.validAtStrict : named->named.validAtStandard;
  return valid ? errSecSuccess : errSecCSSignatureFailed;
}

OSStatus NamedCodeIdentityProvider::copySigningInformation(const StaticCode& staticCode, CodeFlags flags,
                                                           SigningInformation& information) const {
  const auto* named = dynamic_cast<const code_identity_named::NamedCodeObject*>(staticCode.object());
  if (named == nullptr) return errSecCSInvalidObjectRef;
  information = named->named.information;
  // Who signed is reported only when asked for.
  if ((flags & kCodeSigningInformation) == 0) information.teamIdentifier.reset();
  return errSecSuccess;
}

}  // namespace platform
