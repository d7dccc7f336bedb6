#pragma once
// The primitives of the user's keychain search list: reading and writing it
// with `security list-keychains -d user [-s ...]` (through the command
// runner, 60 s each), and the pure path rules. Paths compare as exact
// strings after `normalizedKeychainPath`: case-sensitive, no symbolic links
// or ".." resolved. Nothing here locks the list: the signing code holds its
// own lock around a read and the write that follows.
//
// Also where the keychain files live on Linux: `localKeychainsFolder()`,
// which stands where a Mac keeps "Library/Keychains" of the home folder.

#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "TovelRuntimeCore/LocalCodeSigning/KeychainSearchList.hpp"

namespace tovel::LocalCodeSigning {

/// Trimmed of white space and line breaks; one pair of double quotes around
/// the whole (at least two characters) dropped; a leading "~/" turned into
/// the home folder (without its trailing "/") followed by "/". Any other
/// "~" stays.
std::string normalizedKeychainPath(std::string_view path);

/// The paths of the text `security list-keychains` prints: its lines,
/// trimmed and without one pair of surrounding quotes, empty ones dropped,
/// in order. "~" is not expanded.
std::vector<std::string> parseKeychainSearchList(std::string_view text);

/// Runs `security list-keychains -d user` (context: `context` +
/// ": reading keychain search list") and parses its standard output.
/// Throws the runner's errors, a status other than 0 included.
std::vector<std::string> readUserKeychainSearchList(std::string_view context);

/// Whether the last component of the normalised path names a local signing
/// keychain: "tovel-local-signing.keychain(-db)" or
/// "tovel-local-signing-*.keychain(-db)".
bool isLocalSigningKeychainPath(std::string_view path);

/// The normalised path and, for a local signing keychain, its form with the
/// other ending (".keychain" <-> ".keychain-db").
std::set<std::string> matchingKeychainPathForms(std::string_view path);

/// The normalised entries of `list`, empty and repeated ones dropped, in
/// order.
std::vector<std::string> deduplicatedKeychainSearchList(const std::vector<std::string>& list);

/// Replaces the user's search list with `list` through `security
/// list-keychains -d user -s <paths...>` (context: `context` as given).
/// An empty list is never written: a warning (`context` + ": refusing to
/// write an empty user keychain search list") is logged and nothing runs.
/// Throws the runner's errors, a status other than 0 included.
void writeUserKeychainSearchList(const std::vector<std::string>& list, std::string_view context);

/// The folder of the signing keychains: "tovel-keychain/keychains" in the
/// user's data folder ($XDG_DATA_HOME, default ~/.local/share), beside the
/// keychain stand-in's "identities". Nothing is created.
std::filesystem::path localKeychainsFolder();

/// `localKeychainsFolder()`, made when missing (missing parents too, each
/// with mode 0700) and checked: a directory, not a symbolic link, owned by
/// this user, without access for group or others. Throws a `CommonError`
/// ("macos-app") naming the fault otherwise.
///
/// The keychain tool makes no folder for a new keychain, so whoever creates
/// the signing keychain calls this first, before any run of the tools.
std::filesystem::path ensureLocalKeychainsFolder();

}  // namespace tovel::LocalCodeSigning
