#pragma once
// Local code signing of app bundles: an app bundle is signed with the
// runtime's own self-made code-signing identity, kept in a keychain of its
// own and protected by the local signing secret, or ad hoc when the caller
// allows it and that identity cannot be used.
//
//   auto result = tovel::LocalCodeSigning::signBundle(bundleURL, "Signing Hello.app",
//                                                    SigningMode::allowAdHocFallback);
//
// A run: secret and configuration; the certificate hash the bundle must be
// signed with (for `preserveIdentity`, the one that signed it before); the
// entitlements file; the old signature removed when asked; the bundle's
// sidecar executables; the keychain made when missing and put last on the
// user's keychain search list for the identity work (unlock, state, rotation,
// a hash or a new identity, the partition list); the sidecars, one at a time
// in name order, then the bundle; the keychain taken off the list again; on
// failure, by mode, the error or an ad-hoc signature of the sidecars and the
// bundle; the entitlements file removed on every path.
//
// Everything is synchronous and blocks the caller while the tools run
// (`codesign`, `security` and `openssl`, each the first of its name on the
// search path): every tool run is limited to 60 seconds, signing the bundle
// to 300. Runs of one process are serialised; processes do not coordinate.
// The removal of an old signature comes before the identity is resolved, so
// a run that removes it and then fails leaves the bundle unsigned.
//
// Nothing in the system calls these entry points.

#include <optional>
#include <string>

#include "Platform/Values/URL.hpp"
#include "TovelRuntimeCore/LocalCodeSigning/SignatureInspection.hpp"

namespace tovel::LocalCodeSigning {

/// What a run may do to sign with the local identity.
enum class SigningMode {
  /// The identity that signed the bundle before (unless the caller names
  /// one); never rotates the keychain or creates an identity; fails when
  /// that identity cannot be used.
  preserveIdentity,
  /// The identity the caller names, else the keychain's; may rotate the
  /// keychain and create an identity; fails when none can be used.
  requireIdentity,
  /// As `requireIdentity`, but signs ad hoc when no identity can be used.
  allowAdHocFallback,
};

/// The outcome of a signing run.
struct SignResult {
  /// `identity` or `adHoc`.
  SignatureStyle style = SignatureStyle::adHoc;
  /// The SHA-1 hash (40 hex digits) of the identity that signed; none for ad hoc.
  std::optional<std::string> identityHash;
  /// True only when the identity signature was made in the retry that
  /// follows a rotation of a keychain out of step with its secret.
  bool rotatedKeychain = false;

  friend bool operator==(const SignResult&, const SignResult&) = default;
};

/// Signs the bundle at the file URL `bundleURL`. `context` starts every
/// log message and every tool-run error. A non-empty
/// `requiredCertificateHashOverride` must be the signing identity's hash in
/// every mode. Throws the errors of the tools and steps, as described above.
SignResult signBundle(const platform::URL& bundleURL, const std::string& context, SigningMode mode,
                      bool removeExistingSignature = false,
                      const std::optional<std::string>& requiredCertificateHashOverride = std::nullopt);

/// Takes the current build flavor's local signing keychain off the user's
/// keychain search list (a failure is logged as a warning). Never throws.
void cleanupUserKeychainSearchList(const std::string& context);

}  // namespace tovel::LocalCodeSigning
