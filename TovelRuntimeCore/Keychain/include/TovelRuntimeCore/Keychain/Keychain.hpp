#pragma once
// Generic-password items of one service in the user's default keychain (the
// Secret Service's default collection): the runtime's one way to keep a
// secret there. An item is addressed by the service this accessor is bound
// to and an account, and holds opaque bytes.
//
//   Keychain keychain("app.example");
//   platform::SecretBytes key = keychain.getOrCreateItem(fresh, "safe_storage_key");
//
// Every call blocks for D-Bus round trips: run it off the main thread. A
// failure is thrown as `pelmora::OSError` carrying the security status
// (errSecItemNotFound -25300 when no item matches; a locked keychain, a
// dismissed prompt or no Secret Service each have a status of their own,
// never -25300) or as `pelmora::CommonError`; most are logged first, none
// with the secret.
//
// An item whose deletion the store refuses for this process keeps the
// deletion marker ("com.pelmora.tovel.deleted") as its bytes instead. Such
// an item is gone for every read here (-25300, not logged), and
// `getOrCreateItem` replaces it with the given bytes, so a caller never
// takes the marker for its secret.
//
// The calls go to `platform::GenericPasswordStore::current()` of the moment
// the accessor is made.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "Platform/Security/SecretBytes.hpp"

namespace platform {
class GenericPasswordStore;
}  // namespace platform

namespace tovel {

/// Generic-password items of one service in the user's default keychain.
class Keychain {
 public:
  /// The bytes an item keeps when its deletion is refused.
  static constexpr std::string_view deletionMarker = "com.pelmora.tovel.deleted";

  explicit Keychain(std::string service);

  const std::string& service() const { return service_; }

  /// The item's bytes; -25300 (not logged) when there is none or it holds
  /// the deletion marker.
  platform::SecretBytes readItem(std::string_view account) const;
  /// Adds the item; when it exists already, overwrites its bytes.
  void createItem(const platform::SecretBytes& data, std::string_view account) const;
  /// Overwrites the bytes of an existing item.
  void updateItem(const platform::SecretBytes& data, std::string_view account) const;
  /// Stores the bytes whether or not the item exists.
  void saveItem(const platform::SecretBytes& data, std::string_view account) const;
  /// The bytes already stored, or `data` once it is stored; an item that
  /// exists keeps its bytes, also when another process added it first. An
  /// item holding the deletion marker gets `data` (under the store's lock,
  /// so racing callers all end with one value) and the bytes read back
  /// are returned.
  platform::SecretBytes getOrCreateItem(const platform::SecretBytes& data, std::string_view account) const;
  /// Removes the item; a missing item counts as removed. When the store
  /// refuses the deletion for this process, the item's bytes become the
  /// deletion marker instead (an error of that update is thrown).
  void deleteItem(std::string_view account) const;
  /// The item's bytes as UTF-8 text.
  std::string readString(std::string_view account) const;
  /// Stores the UTF-8 bytes of `value` with `saveItem`.
  void saveString(std::string_view value, std::string_view account) const;

 private:
  std::string service_;
  std::shared_ptr<platform::GenericPasswordStore> store_;
};

/// Fills `buffer` with `count` bytes of the secure random source; 0 on
/// success, else a nonzero status.
std::int32_t fillSecureRandomBytes(std::uint8_t* buffer, std::size_t count);

}  // namespace tovel
