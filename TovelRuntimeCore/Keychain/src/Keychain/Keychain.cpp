/*
 * Turns the status codes of a password store into returned bytes or thrown errors. Reads and the
 * duplicate case of `getOrCreateItem` finish in `readValue`, the one place that makes the deletion
 * marker look like a missing item. The writing methods build on each other: `saveItem` probes with
 * a read and then updates or creates, while `createItem` and `deleteItem` fall back to
 * `updateItem`. Text goes through the same byte methods with a UTF-8 check in front of or behind
 * them.
 */
#include "TovelRuntimeCore/Keychain/Keychain.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <climits>
#include <optional>
#include <span>
#include <utility>

#include "PelmoraLog/Log/Logger.hpp"
#include "PelmoraMacOSUtils/Log/DesktopUtilsLogDomain.hpp"
#include "PelmoraMacOSUtils/OSError.hpp"
#include "Platform/Keychain/GenericPasswordStore.hpp"
#include "Platform/Unicode/UTF8.hpp"
#include "TovelRuntimeCore/Runtime/LogDomains.hpp"

namespace tovel {
namespace keychainitems {

namespace Log = pelmora::Log;
using platform::OSStatus;

// Where a failure is both logged and thrown, one constant serves as log line and as failure
// reason, so the two agree. The tests compare these texts word for word.
constexpr const char* notFoundMessage = "Cannot find an item in the Keychain";
constexpr const char* readFailedMessage = "Cannot read an item from the Keychain";
constexpr const char* parseFailedMessage = "Cannot parse data from the Keychain";
constexpr const char* createFailedMessage = "Cannot create a new item in the Keychain";
constexpr const char* updateFailedMessage = "Cannot update an item in the Keychain";
constexpr const char* getOrCreateFailedMessage = "Cannot get or create an item in the Keychain";
constexpr const char* deleteFailedMessage = "Cannot delete an item from the Keychain";
constexpr const char* notTextMessage = "Cannot present data as a string";
constexpr const char* notDataMessage = "Cannot present a string as data";

/// Logs `message` at level error with the status under "Status".
template <class Domain>
void logFailure(Domain domain, const char* message, OSStatus status, Log::SourceCodeLocation location) {
  const std::int32_t value = status;
  pelmora::logger::error(domain, message, {.event = [&](Log::MessageEvent& event) { event.metadata["Status"] = value; }},
                         location);
}

/// The bytes of the marker.
std::span<const std::uint8_t> markerBytes() {
  return {reinterpret_cast<const std::uint8_t*>(Keychain::deletionMarker.data()), Keychain::deletionMarker.size()};
}

/// What a read of the store answered, as the caller gets it: the bytes, or
/// the error (logged first unless the item is missing). An item holding the
/// deletion marker is missing.
platform::SecretBytes readValue(OSStatus status, std::optional<platform::SecretBytes> data,
                                Log::SourceCodeLocation location = std::source_location::current()) {
  // Tested before the general failure, since a missing item is an ordinary answer that `saveItem`
  // relies on and must leave no error line.
  if (status == platform::errSecItemNotFound) throw pelmora::OSError(status, notFoundMessage, {}, location);
  if (status != platform::errSecSuccess) {
    logFailure(Log::Domains::app, readFailedMessage, status, location);
    throw pelmora::OSError(status, readFailedMessage, {}, location);
  }
  // A success status without bytes has no failing status to carry, hence the other error type. It
  // must be ruled out before the marker test below reads through `data`.
  if (!data) {
    pelmora::logger::error(Log::Domains::app, parseFailedMessage, {}, location);
    throw pelmora::CommonError(Log::Domains::app, parseFailedMessage, {}, location);
  }
  if (data->text() == Keychain::deletionMarker) {
    throw pelmora::OSError(platform::errSecItemNotFound, notFoundMessage, {}, location);
  }
  return std::move(*data);
}

}  // namespace keychainitems

using namespace keychainitems;

Keychain::Keychain(std::string service)
    : service_(std::move(service)), store_(platform::GenericPasswordStore::current()) {}

platform::SecretBytes Keychain::readItem(std::string_view account) const {
  std::optional<platform::SecretBytes> data;
  const OSStatus status = store_->copyData(service_, account, data);
  return readValue(status, std::move(data));
}

void Keychain::createItem(const platform::SecretBytes& data, std::string_view account) const {
  const OSStatus status = store_->addItem(service_, account, data.bytes());
  if (status == platform::errSecSuccess) return;
  if (status == platform::errSecDuplicateItem) {
    // Adding and overwriting are two store calls. Should the item vanish between them, the caller
    // gets the error of `updateItem`, with its message.
    updateItem(data, account);
    return;
  }
  logFailure(Log::Domains::desktopUtils, createFailedMessage, status, std::source_location::current());
  throw pelmora::OSError(status, createFailedMessage);
}

void Keychain::updateItem(const platform::SecretBytes& data, std::string_view account) const {
  const OSStatus status = store_->updateItem(service_, account, data.bytes());
  if (status == platform::errSecSuccess) return;
  logFailure(Log::Domains::app, updateFailedMessage, status, std::source_location::current());
  throw pelmora::OSError(status, updateFailedMessage);
}

void Keychain::saveItem(const platform::SecretBytes& data, std::string_view account) const {
  try {
    (void)readItem(account);
    updateItem(data, account);
  } catch (const pelmora::OSError& error) {
    // Only "not found" leads to creation; a locked keychain, for one, is passed on untouched. The
    // catch also covers `updateItem`, so an item removed between the read and the update is
    // created anew.
    if (error.status() != platform::errSecItemNotFound) throw;
    // Over a deletion marker the read reports no item, the add in `createItem` then answers
    // duplicate, and its update replaces the marker.
    createItem(data, account);
  }
}

platform::SecretBytes Keychain::getOrCreateItem(const platform::SecretBytes& data, std::string_view account) const {
  // Adding comes first, without a read before it, so the store decides which of several racing
  // callers is the first.
  const OSStatus status = store_->addItem(service_, account, data.bytes());
  if (status == platform::errSecSuccess) return data;
  if (status == platform::errSecDuplicateItem) {
    // Stored first (by us earlier or by another process): that value stays,
    // unless it is the deletion marker, which gives way to `data` under the
    // store's lock. The bytes read back are what every caller gets.
    std::optional<platform::SecretBytes> stored;
    const OSStatus read = store_->replaceData(service_, account, markerBytes(), data.bytes(), stored);
    // A failed replacement is therefore reported with the read message, not the get-or-create one.
    return readValue(read, std::move(stored));
  }
  logFailure(Log::Domains::desktopUtils, getOrCreateFailedMessage, status, std::source_location::current());
  throw pelmora::OSError(status, getOrCreateFailedMessage);
}

void Keychain::deleteItem(std::string_view account) const {
  const OSStatus status = store_->deleteItem(service_, account);
  if (status == platform::errSecSuccess || status == platform::errSecItemNotFound) return;
  if (status == platform::errSecInvalidOwnerEdit) {
    // Not ours to delete: what stays is the marker, which reads as no item.
    updateItem(platform::SecretBytes(markerBytes()), account);
    return;
  }
  logFailure(Log::Domains::app, deleteFailedMessage, status, std::source_location::current());
  throw pelmora::OSError(status, deleteFailedMessage);
}

std::string Keychain::readString(std::string_view account) const {
  const platform::SecretBytes data = readItem(account);
  // Thrown without a log line. Empty data counts as valid text and gives "".
  if (!platform::utf8::isValid(data.text())) throw pelmora::CommonError(Log::Domains::app, notTextMessage);
  return std::string(data.text());
}

void Keychain::saveString(std::string_view value, std::string_view account) const {
  // Checked before the store is touched, so a refused value leaves any earlier item as it was.
  if (!platform::utf8::isValid(value)) throw pelmora::CommonError(Log::Domains::app, notDataMessage);
  saveItem(platform::SecretBytes::fromText(value), account);
}

std::int32_t fillSecureRandomBytes(std::uint8_t* buffer, std::size_t count) {
  // Comes before the null check: no bytes into no buffer is a success.
  if (count == 0) return platform::errSecSuccess;
  if (buffer == nullptr) return platform::errSecParam;
  while (count > 0) {
    // `RAND_bytes` takes its length as an `int`. A request for 3,000,000,000 bytes is filled as
    // 2,147,483,647 and then 852,516,353.
    const std::size_t chunk = std::min<std::size_t>(count, INT_MAX);
    // Chunks filled before a failure stay in the buffer, so its content is usable only when the
    // result is 0.
    if (RAND_bytes(buffer, static_cast<int>(chunk)) != 1) return platform::errSecInternalComponent;
    buffer += chunk;
    count -= chunk;
  }
  return platform::errSecSuccess;
}

}  // namespace tovel
