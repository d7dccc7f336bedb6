#pragma once
// The store of generic-password items that the runtime's keychain calls:
// the Secret Service's items (`GenericPasswordItems`) unless another store
// is installed. A store keeps items keyed by (service, account), answers the
// statuses of `GenericPasswordItems` with the same meaning, refuses a
// duplicate add atomically, and may refuse to delete an item for this
// process with errSecInvalidOwnerEdit (the Secret Service never does; a
// store installed by a test may).
//
//   std::shared_ptr<GenericPasswordStore> store = GenericPasswordStore::current();
//   OSStatus status = store->addItem("app.example", "key", bytes);
//
// Installing a store is for tests; it is set in code only.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "Platform/Security/SecretBytes.hpp"
#include "Platform/Security/SecurityStatus.hpp"

namespace platform {

/// The deletion of the item is refused for the calling process.
inline constexpr OSStatus errSecInvalidOwnerEdit = -25244;

class GenericPasswordStore {
 public:
  virtual ~GenericPasswordStore() = default;

  /// See `GenericPasswordItems` for each call.
  virtual OSStatus copyData(std::string_view service, std::string_view account,
                            std::optional<SecretBytes>& data) = 0;
  virtual OSStatus addItem(std::string_view service, std::string_view account,
                           std::span<const std::uint8_t> data) = 0;
  virtual OSStatus updateItem(std::string_view service, std::string_view account,
                              std::span<const std::uint8_t> data) = 0;
  virtual OSStatus replaceData(std::string_view service, std::string_view account,
                               std::span<const std::uint8_t> expected, std::span<const std::uint8_t> data,
                               std::optional<SecretBytes>& stored) = 0;
  /// May also answer errSecInvalidOwnerEdit (nothing changed).
  virtual OSStatus deleteItem(std::string_view service, std::string_view account) = 0;

  /// The installed store; the Secret Service's until another is installed.
  static std::shared_ptr<GenericPasswordStore> current();
  /// Installs `store`; none brings the Secret Service's back.
  static void install(std::shared_ptr<GenericPasswordStore> store);
};

/// The items of the Secret Service, through `GenericPasswordItems`.
class SecretServiceGenericPasswordStore : public GenericPasswordStore {
 public:
  OSStatus copyData(std::string_view service, std::string_view account,
                    std::optional<SecretBytes>& data) override;
  OSStatus addItem(std::string_view service, std::string_view account, std::span<const std::uint8_t> data) override;
  OSStatus updateItem(std::string_view service, std::string_view account,
                      std::span<const std::uint8_t> data) override;
  OSStatus replaceData(std::string_view service, std::string_view account, std::span<const std::uint8_t> expected,
                       std::span<const std::uint8_t> data, std::optional<SecretBytes>& stored) override;
  OSStatus deleteItem(std::string_view service, std::string_view account) override;
};

}  // namespace platform
