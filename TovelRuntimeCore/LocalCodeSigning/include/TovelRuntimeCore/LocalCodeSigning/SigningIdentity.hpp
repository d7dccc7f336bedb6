#pragma once
// The values that describe the local signing identity and its keychain: one
// self-signed code-signing identity per build flavor, kept in a keychain of
// its own that the runtime creates and protects with the local signing
// secret. The operations on them live in the module's private
// LocalCodeSigning/SigningIdentity.hpp.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovel::LocalCodeSigning {

/// What one signing run signs with: built afresh at the start of each run.
/// `keychainPassword` is a secret: it goes to the keychain tool on its
/// command line and is never logged or written into an error.
struct LocalSigningConfig {
  /// The build flavor as a slug ("development", "staging", ...).
  std::string flavorSlug;
  /// The common name of the identity's certificate.
  std::string identityName;
  /// The absolute path of the keychain file.
  std::string keychainPath;
  std::string keychainPassword;
};

/// What the keychain holds for the identity name.
struct IdentityState {
  /// Hashes of the identities valid for code signing whose line names the
  /// identity: unique, in the tool's order.
  std::vector<std::string> usableIdentityHashes;
  /// SHA-1 hashes of every certificate with the identity's name: unique, in
  /// the tool's order.
  std::vector<std::string> certificateHashes;
  /// Whether a key labelled with the identity's name exists.
  bool hasPrivateKey = false;

  friend bool operator==(const IdentityState&, const IdentityState&) = default;
};

/// Why a certificate hash was used for signing although the keychain tool
/// did not list it as a usable identity.
enum class CertificateHashFallbackReason { preserveIdentity, noUsableIdentity };

/// "preserveIdentity" or "noUsableIdentity".
std::string_view rawValue(CertificateHashFallbackReason reason);
/// The reason whose text is exactly `raw`, else absent.
std::optional<CertificateHashFallbackReason> certificateHashFallbackReasonFromRaw(std::string_view raw);

}  // namespace tovel::LocalCodeSigning
