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

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "Platform/Security/SecretBytes.hpp"

namespace tovel {

/// Generic-password items of one service in the user's default keychain.
class Keychain {
 public:
  explicit Keychain(std::string service);

  const std::string& service() const { return service_; }

  /// The item's bytes; -25300 (not logged) when there is none.
  platform::SecretBytes readItem(std::string_view account) const;
  /// Adds the item; when it exists already, overwrites its bytes.
  void createItem(const platform::SecretBytes& data, std::string_view account) const;
  /// Overwrites the bytes of an existing item.
  void updateItem(const platform::SecretBytes& data, std::string_view account) const;
  /// Stores the bytes whether or not the item exists.
  void saveItem(const platform::SecretBytes& data, std::string_view account) const;
  /// The bytes already stored, or `data` once it is stored; an item that
  /// exists keeps its bytes, also when another process added it first.
  platform::SecretBytes getOrCreateItem(const platform::SecretBytes& data, std::string_view account) const;
  /// Removes the item; a missing item counts as removed.
  void deleteItem(std::string_view account) const;
  /// The item's bytes as UTF-8 text.
  std::string readString(std::string_view account) const;
  /// Stores the UTF-8 bytes of `value` with `saveItem`.
  void saveString(std::string_view value, std::string_view account) const;

 private:
  std::string service_;
};

/// Fills `buffer` with `count` bytes of the secure random source; 0 on
/// success, else a nonzero status.
std::int32_t fillSecureRandomBytes(std::uint8_t* buffer, std::size_t count);

}  // namespace tovel
