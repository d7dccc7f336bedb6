#pragma once
// Generic-password items of the user's default keychain, kept in the Secret
// Service (over D-Bus): an item is addressed by a service and an account
// name and holds opaque bytes. Each call blocks for its D-Bus round trips and
// answers a security status:
//
//   errSecSuccess         done
//   errSecItemNotFound    no item matches (neither an unlocked nor a locked one)
//   errSecDuplicateItem   `addItem` met an item that exists already
//   errSecInteractionNotAllowed  the keychain is locked and stays locked
//                         (also when nobody answers the unlock prompt within
//                         `unlockPromptTimeLimit`; the prompt is dismissed)
//   errSecUserCanceled    the user dismissed the unlock prompt
//   errSecNotAvailable    no Secret Service answers (no session bus, no keyring)
//   errSecNoDefaultKeychain  the Secret Service has no "default" collection
//   errSecIO              the lock file of the adds cannot be used
//
// Items live in the collection the "default" alias names (never the
// "session" one), with the attributes "service" and "account" of a schema of
// ours and the bytes as the secret (content type application/octet-stream).
// A locked keychain never reads as "not found", so no caller makes a second
// key over a locked one. When several items match (made behind our back),
// every process reads the same one: the earliest "created", then the lower
// object path; updates and deletions reach all of them. An add never
// replaces: under an exclusive lock of a file in the user's private runtime
// folder it searches, creates and reads back (updates, replacements and
// deletions take the same lock). A name with a NUL character or not in UTF-8
// is errSecParam. The process's session-bus connection that the calls use
// no longer ends the process when the bus goes away: the calls then answer
// errSecNotAvailable and the process goes on.
//
//   std::optional<SecretBytes> key;
//   OSStatus status = GenericPasswordItems::copyData("app.example", "key", key);

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Security/SecretBytes.hpp"
#include "Platform/Security/SecurityStatus.hpp"

namespace platform {

class GenericPasswordItems {
 public:
  GenericPasswordItems() = delete;

  /// The name of the items' schema (their "xdg:schema" attribute).
  static constexpr std::string_view schemaName = "app.tovel.GenericPassword";

  /// The bytes of the matching item; with errSecSuccess `data` is absent
  /// only when the service handed over no value.
  static OSStatus copyData(std::string_view service, std::string_view account, std::optional<SecretBytes>& data);
  /// Adds an item; errSecDuplicateItem (nothing changed) when one exists.
  static OSStatus addItem(std::string_view service, std::string_view account, std::span<const std::uint8_t> data);
  /// Replaces the bytes of every matching item.
  static OSStatus updateItem(std::string_view service, std::string_view account, std::span<const std::uint8_t> data);
  /// In one turn of the lock: when the item every process reads holds
  /// exactly `expected`, replaces the bytes of every matching item with
  /// `data`; then reads that item back into `stored` (the bytes it holds now
  /// either way, absent only when the service handed over no value).
  /// errSecItemNotFound when there is no item.
  static OSStatus replaceData(std::string_view service, std::string_view account,
                              std::span<const std::uint8_t> expected, std::span<const std::uint8_t> data,
                              std::optional<SecretBytes>& stored);
  /// Deletes every matching item.
  static OSStatus deleteItem(std::string_view service, std::string_view account);

  /// How long a call waits for the user to answer the keychain's unlock
  /// prompt (on the suspending clock).
  static constexpr std::chrono::seconds unlockPromptTimeLimit{120};

  /// Whether a locked keychain may be unlocked with a prompt to the user
  /// (true at start). Off, a locked keychain answers
  /// errSecInteractionNotAllowed at once.
  static void setUserInteractionAllowed(bool allowed);
  static bool userInteractionAllowed();
  /// Locks the default collection (no prompt).
  static OSStatus lockDefaultKeychain();
  /// Drops the cached connection to the Secret Service; the next call
  /// connects anew to the session bus of the moment.
  static void disconnect();
};

/// The order in which matching items are read: earliest created first, then
/// the lower object path.
struct GenericPasswordCandidate {
  std::uint64_t created = 0;
  std::string objectPath;
};
/// The index in `candidates` of the item every process reads (0 when empty).
std::size_t preferredGenericPassword(const std::vector<GenericPasswordCandidate>& candidates);

}  // namespace platform
