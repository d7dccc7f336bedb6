#pragma once
// The keychain's stand-in for identities: each identity (a certificate with
// its private key) is one file in the user's identities folder,
// `<application support>/tovel-keychain/identities` ($XDG_DATA_HOME):
//
// - a PEM file with one unencrypted private key and its certificate (and,
//   after it, the certificates of its chain), or
// - a PKCS#12 file without a password (key, certificate and chain).
//
// The folder must be a directory (not a symbolic link) owned by the user
// with no access for group or others (0700), and each file a regular file
// owned by the user with no access for group or others (0600): private keys
// nobody else can read or replace. Files are read in the byte order of
// their names; names starting with "." are ignored. A file that is broken,
// unreadable, encrypted or not private is skipped with a log line naming
// the file and the fault (never its content); the others still count.
//
//   IdentityQuery result = Keychain::copyAllIdentities();
//   if (result.status == errSecSuccess) use(result.identities);

#include <filesystem>
#include <vector>

#include "Platform/Security/Certificate.hpp"
#include "Platform/Security/SecurityStatus.hpp"

namespace platform {

/// The folder is missing its checks (not a private folder of the user's).
inline constexpr OSStatus errSecInvalidKeychain = -25295;

struct IdentityQuery {
  /// `errSecSuccess` with at least one identity; `errSecItemNotFound` when
  /// there is none (no folder, no usable file); `errSecInvalidKeychain`
  /// when the folder fails its checks or cannot be listed.
  OSStatus status = errSecItemNotFound;
  std::vector<SecIdentityRef> identities;
};

class Keychain {
 public:
  Keychain() = delete;

  /// The user's identities folder (not created).
  static std::filesystem::path identitiesFolder();
  /// Every identity of the user's folder, in name order.
  static IdentityQuery copyAllIdentities();
  /// Every identity of `folder`, under the same rules.
  static IdentityQuery copyAllIdentities(const std::filesystem::path& folder);
};

}  // namespace platform
