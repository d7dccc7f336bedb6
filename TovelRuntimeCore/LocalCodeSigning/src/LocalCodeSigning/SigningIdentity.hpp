#pragma once
// The local signing identity and its keychain: naming, creating, unlocking
// and reading the keychain, deciding when its contents must be moved aside,
// choosing the identity hash to sign with, and making a new self-signed
// identity with `openssl`. Every tool runs through `runCommand` with a limit
// of 60 seconds; every message starts with the caller's context text.
//
// The operations block their caller while the tools run. A signing run holds
// its process-wide lock around them, so one run at a time touches the
// keychain; the "-legacy" answer of `openssl` and the set of logged
// certificate-hash fallbacks are the only state shared between calls.
//
// The keychain password is passed to `security` on its command line (the
// tool takes it nowhere else) and is never logged.

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "TovelRuntimeCore/LocalCodeSigning/SigningIdentity.hpp"

namespace tovel::LocalCodeSigning {

/// Every tool run of this file is limited to this many seconds.
inline constexpr double identityToolTimeoutSeconds = 60;
/// The identity's base name; other flavors than production append theirs.
inline constexpr std::string_view localSigningIdentityBaseName = "Tovel Local Code Signing";

// Naming

/// The current build flavor's raw text, trimmed, in lower case, with every
/// run of characters other than a-z and 0-9 turned into one "-" and the "-"
/// at both ends removed; "development" when nothing is left.
std::string makeFlavorSlug();
/// The slug's pieces between "-", each lower case with a capital first
/// letter, joined by single spaces ("staging" -> "Staging").
std::string titleCasedFlavorSlug(std::string_view slug);
/// `baseName` for "production", else `baseName` + " " + the title-cased slug.
std::string makeIdentityName(std::string_view baseName, std::string_view flavorSlug);
/// The keychain file in the user's keychain folder:
/// "tovel-local-signing.keychain-db" for "production", else
/// "tovel-local-signing-" + slug + ".keychain-db".
std::string makeKeychainPath(std::string_view flavorSlug);

// Keychain

/// Runs "create-keychain" when no file exists at the keychain path.
void createKeychainIfNeeded(const LocalSigningConfig& config, std::string_view context);
/// Creates the keychain when needed, unlocks it and turns its automatic
/// locking off (a failure of that last step is ignored).
void unlockAndConfigureKeychain(const LocalSigningConfig& config, std::string_view context);

// Identity state

/// The hashes that "find-identity -v -p codesigning" lists on lines naming
/// the identity; empty when the tool fails.
std::vector<std::string> usableIdentityHashes(std::string_view identityName, std::string_view keychainPath);
/// The "SHA-1 hash:" values of every certificate with the identity's name;
/// empty when the tool fails.
std::vector<std::string> certificateHashes(std::string_view identityName, std::string_view keychainPath);
/// Whether a key labelled with the identity's name exists; any failure is no.
bool hasPrivateKey(std::string_view identityName, std::string_view keychainPath);
/// The three queries above, in this order.
IdentityState readIdentityState(const LocalSigningConfig& config);

/// Whether the keychain's contents are inconsistent and it must be moved
/// aside; each yes is logged as a warning saying why.
bool shouldRotateForCurrentIdentityState(const LocalSigningConfig& config, const IdentityState& state,
                                         std::string_view context);
/// Moves the keychain file aside to "<name>.corrupt-<seconds>-<UUID>" in its
/// folder (deleting it when it cannot be moved); never throws.
void rotateKeychain(const LocalSigningConfig& config, std::string_view context);

// Choosing the identity

/// The hash to sign with. With a required hash: the usable identity equal to
/// it ignoring case, else (no usable identity, a private key) the equal
/// certificate hash; nothing, with a warning, when neither exists. Without:
/// the one usable identity, else the one certificate when the key exists.
/// Hashes come back as the tool printed them.
std::optional<std::string> resolvePreferredIdentityHash(const IdentityState& state, std::string_view context,
                                                        const std::optional<std::string>& requiredCertificateHash);
/// Logs once per process for each context, reason and hash that a
/// certificate hash stands in for a usable identity.
void logCertificateHashFallbackIfNeeded(std::string_view context, std::string_view certificateHash,
                                        CertificateHashFallbackReason reason);

/// Lets `codesign` use the identity's key without asking. An out-of-step
/// failure is thrown; any other failure is logged and ignored.
void tryConfigurePartitionList(const LocalSigningConfig& config, std::string_view context);

// Making an identity

/// Makes a self-signed 2048-bit RSA code-signing certificate valid for 3650
/// days with `openssl`, bundles it with its key in a PKCS#12 file under a
/// one-time password and imports that into the keychain. Works in a private
/// folder "tovel-local-codesign-<UUID>" of the temporary folder, removed
/// however the call ends.
void createLocalIdentity(const LocalSigningConfig& config, std::string_view context);
/// Whether `openssl pkcs12 -help` mentions "-legacy"; asked once per process
/// (a failure to run it is no).
bool detectOpenSSLPKCS12LegacySupport();

/// Whether the error's description says that the keychain is out of step
/// with its password or contents.
bool isKeychainOutOfSyncError(const std::exception& error);
/// The same for a thrown object; one that is no `std::exception` is not.
bool isKeychainOutOfSyncError(const std::exception_ptr& error);

}  // namespace tovel::LocalCodeSigning
