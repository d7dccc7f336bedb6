#pragma once
// The working parts of the local signing secret and the secret-making
// helpers that the signing identity shares with it.
//
// The secret has three homes, tried in this order: the keychain item, the
// legacy file (an older release kept the secret in
// "<Application Support>/<main app>/security/local-signature-token", one
// file for every flavor), a new secret. A secret found in the file moves
// into the keychain; the file is also the last place to keep a new secret
// the keychain refuses. The file is private from its first byte: written
// through a temporary file created 0600, flushed and renamed, in a folder of
// mode 0700.
//
// A new secret is made while holding an exclusive lock of a file in the
// user's private runtime folder, after looking at the keychain and the file
// once more, so that processes resolving at the same moment end with one
// secret.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "LocalCodeSigning/SigningIdentity.hpp"  // makeFlavorSlug

namespace tovel::LocalCodeSigning {

/// `byteCount` bytes of the secure random source as unpadded URL-safe
/// Base64 (32 bytes: 43 characters). Throws `pelmora::OSError` with the
/// source's status when it fails.
std::string makeSecureSecret(std::size_t byteCount);

/// The secret used when none can be resolved: the runtime's fallback text
/// from its service settings (empty when unset), followed, for every flavor
/// but production, by "-" and the flavor slug. Deterministic.
std::string fallbackLocalSigningSecret();

/// The keychain item's service: the main application's identity followed by
/// ".local-signing".
std::string localSigningSecretService();
/// The keychain item's account: "local-signature-token-" and the flavor slug.
std::string localSigningSecretAccount();

/// The secret as stored, or a new one; throws when none can be had.
std::string resolveLocalSigningSecretOrThrow();

/// Where the legacy file lies.
std::filesystem::path legacyLocalSigningSecretFileURL();
/// Removes the legacy file when there is one; a failed removal throws.
void removeLegacyLocalSigningSecretFile();
/// Writes `secret` to the legacy file, private from its first byte; throws
/// when it cannot be written or made private.
void writeLegacyLocalSigningSecretFile(std::string_view secret);

}  // namespace tovel::LocalCodeSigning
