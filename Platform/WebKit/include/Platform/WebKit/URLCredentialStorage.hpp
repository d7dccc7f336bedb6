#pragma once
// The process-wide store of login credentials by protection space
// (`URLCredentialStorage::shared()`), shared by every web view and website
// data store: a login the user gave for the session or for good is kept
// here and can be listed and forgotten. Credentials live in memory only;
// nothing is written to disk or to a keyring.
//
// Protection spaces are the same when host (in any letter case), port,
// protocol (in any letter case), realm, proxy flag and authentication
// method are. Safe from any thread; instances other than the shared one
// are for tests.

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Platform/WebKit/Navigation.hpp"

namespace platform {

class URLCredentialStorage {
 public:
  static URLCredentialStorage& shared();

  /// Every protection space with its credentials by user name, in the order
  /// the spaces were first given one.
  std::vector<std::pair<ProtectionSpace, std::map<std::string, Credential>>> allCredentials() const;
  /// The credentials of `space` by user name.
  std::map<std::string, Credential> credentialsForProtectionSpace(const ProtectionSpace& space) const;

  /// Keeps `credential` for `space`, replacing the one of the same user; a
  /// credential without a user, or one meant for no more than one use
  /// (persistence none), is not kept.
  void setCredential(const Credential& credential, const ProtectionSpace& space);
  /// Forgets the credential of `credential`'s user for `space`; nothing when
  /// there is none.
  void removeCredential(const Credential& credential, const ProtectionSpace& space);

 private:
  struct Entry {
    ProtectionSpace space;
    std::map<std::string, Credential> byUser;
  };

  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
};

}  // namespace platform
