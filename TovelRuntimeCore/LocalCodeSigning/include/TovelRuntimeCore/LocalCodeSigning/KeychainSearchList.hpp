#pragma once
// The user's keychain search list as local code signing sees it: an ordered
// list of keychain paths, from which the runtime's own signing keychains
// ("tovel-local-signing.keychain-db" and "tovel-local-signing-<flavor>
// .keychain-db", also reported with the ".keychain" ending) can be removed.

#include <string>
#include <vector>

namespace tovel::LocalCodeSigning {

/// `list` normalised (white space and one pair of surrounding double quotes
/// dropped, a leading "~/" expanded to the home folder), without empty
/// entries, repeated entries and every form of `keychainPath` (for a local
/// signing keychain both endings), in the order of `list`. Never fails.
std::vector<std::string> cleanedLocalSigningKeychains(const std::vector<std::string>& list,
                                                      const std::string& keychainPath);

}  // namespace tovel::LocalCodeSigning
