/*
 * Keeps credentials in memory for the whole process, grouped by protection space and then by user
 * name. Storing and removing first look for the entry of an equivalent space, so one space has at
 * most one entry. The mutex guards the entries, and readers get copies that later changes do not
 * touch.
 */
#include "Platform/WebKit/URLCredentialStorage.hpp"

#include <algorithm>

#include "Platform/Text/Ascii.hpp"

namespace platform {
namespace {

// Host and protocol ignore ASCII case, while the realm must match exactly: "Example.com" and
// "example.com" are one space, realms "A" and "a" are two.
bool sameProtectionSpace(const ProtectionSpace& a, const ProtectionSpace& b) {
  return a.port == b.port && a.isProxy == b.isProxy && a.realm == b.realm &&
         a.authenticationMethod == b.authenticationMethod && asciiLowercased(a.host) == asciiLowercased(b.host) &&
         asciiLowercased(a.protocol) == asciiLowercased(b.protocol);
}

}  // namespace

URLCredentialStorage& URLCredentialStorage::shared() {
  static auto* storage = new URLCredentialStorage;  // alive for the whole process
  return *storage;
}

std::vector<std::pair<ProtectionSpace, std::map<std::string, Credential>>> URLCredentialStorage::allCredentials()
    const {
  std::lock_guard lock(mutex_);
  std::vector<std::pair<ProtectionSpace, std::map<std::string, Credential>>> result;
  for (const Entry& entry : entries_) result.emplace_back(entry.space, entry.byUser);
  return result;
}

std::map<std::string, Credential> URLCredentialStorage::credentialsForProtectionSpace(
    const ProtectionSpace& space) const {
  std::lock_guard lock(mutex_);
  for (const Entry& entry : entries_) {
    if (sameProtectionSpace(entry.space, space)) return entry.byUser;
  }
  return {};
}

void URLCredentialStorage::setCredential(const Credential& credential, const ProtectionSpace& space) {
  // A credential without a user has no key to be stored under. One with persistence `none` is not
  // kept either, and a credential already stored for that user stays as it was.
  if (!credential.user || credential.persistence == URLCredentialPersistence::none) return;
  std::lock_guard lock(mutex_);
  auto found = std::find_if(entries_.begin(), entries_.end(),
                            [&](const Entry& entry) { return sameProtectionSpace(entry.space, space); });
  // insert returns the position of the new entry, so the next line works for both cases.
  if (found == entries_.end()) found = entries_.insert(entries_.end(), Entry{space, {}});
  found->byUser.insert_or_assign(*credential.user, credential);
}

void URLCredentialStorage::removeCredential(const Credential& credential, const ProtectionSpace& space) {
  if (!credential.user) return;
  std::lock_guard lock(mutex_);
  auto found = std::find_if(entries_.begin(), entries_.end(),
                            [&](const Entry& entry) { return sameProtectionSpace(entry.space, space); });
  if (found == entries_.end()) return;
  // The user name alone decides what goes; the password is not compared.
  found->byUser.erase(*credential.user);
  // An entry without users is dropped, so allCredentials does not list empty spaces.
  if (found->byUser.empty()) entries_.erase(found);
}

}  // namespace platform
