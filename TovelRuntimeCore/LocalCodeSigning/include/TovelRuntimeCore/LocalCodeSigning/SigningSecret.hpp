#pragma once
// The local signing secret: the password of the dedicated keychain that holds
// the local code-signing identity. It is made once per user and build flavor
// and kept as a generic-password item of the user's keychain (service: the
// main application's identity followed by ".local-signing"; account:
// "local-signature-token-" and the flavor slug), so that every signing run,
// in any app of the system, opens the same keychain.
//
//   const std::string password = LocalCodeSigning::resolveLocalSigningSecret();
//
// Blocks on the keychain and the file system. The secret is never logged and
// never part of an error's text.

#include <string>

namespace tovel::LocalCodeSigning {

/// The stored secret, else a new one (stored), else, when nothing can be
/// read, made or stored, the deterministic fallback secret. Never fails.
std::string resolveLocalSigningSecret();

}  // namespace tovel::LocalCodeSigning
