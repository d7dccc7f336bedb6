/*
 * Encrypts and decrypts strings with the app key on one dispatch queue. The asynchronous entry
 * points hop to that queue and then call the synchronous methods, which must already run there
 * because the environment and key cache they reach have no lock. Text is checked as UTF-8 on the
 * way in and on the way out, and a user-defaults flag switches both directions to plain bytes.
 * Failures of encrypt and decrypt are logged and rethrown, while loadOrCreateKey turns them into
 * false.
 */
#include "TovelRuntimeCore/SafeStorage/SafeStorageWorker.hpp"

#include <string>
#include <utility>

#include "Platform/CoreFoundation/CFValues.hpp"
#include "Platform/Foundation/UserDefaults.hpp"
#include "Platform/Objects/ObjectBridging.hpp"
#include "SafeStorageInternal.hpp"
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
#include "TovelRuntimeCore/SafeStorage/SafeStorage.hpp"
#include "TovelRuntimeCore/SafeStorage/SafeStorageCrypto.hpp"
#include "TovelRuntimeCore/SafeStorage/SafeStorageError.hpp"

namespace tovel {

using safestorage::durationSince;
using safestorage::logDomain;
using safestorage::uptimeNow;

namespace {

/// Whether `bytes` are well-formed UTF-8 (no overlong forms, surrogates or
/// code points past U+10FFFF).
bool isWellFormedUTF8(std::span<const std::uint8_t> bytes) {
  std::size_t index = 0;
  while (index < bytes.size()) {
    const std::uint8_t lead = bytes[index];
    if (lead < 0x80) {
      ++index;
      continue;
    }
    std::size_t length = 0;
    // Only the second byte's range depends on the lead, so these bounds start at the general
    // continuation range and are narrowed below.
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    // 0x80 to 0xBF are continuation bytes, and 0xC0 and 0xC1 could only start overlong forms, so
    // leads begin at 0xC2.
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      // After 0xE0 a second byte under 0xA0 is overlong; after 0xED one above 0x9F is a surrogate.
      // ED A0 80 would be U+D800 and is refused.
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      // After 0xF0 a second byte under 0x90 is overlong; after 0xF4 one above 0x8F passes
      // U+10FFFF.
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    // Keeps the reads below in bounds: E2 82 at the end leaves 2 bytes where 3 are needed.
    if (bytes.size() - index < length) return false;
    if (bytes[index + 1] < low || bytes[index + 1] > high) return false;
    for (std::size_t next = 2; next < length; ++next) {
      if ((bytes[index + next] & 0xC0) != 0x80) return false;
    }
    index += length;
  }
  return true;
}

// The span borrows the text's storage, so the text must outlive it.
std::span<const std::uint8_t> utf8Bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

/// Runs `body` and logs its failure as the operation's.
template <class Body>
auto runLoggedOperation(std::string_view operation, Body&& body) {
  const double start = uptimeNow();
  try {
    return body();
  } catch (...) {
    pelmora::logger::error(logDomain, "SafeStorage native operation failed",
                           {.underlying = pelmora::AnyError::current(), .event = [&](pelmora::Log::MessageEvent& event) {
                              event.metadata["operation"] = std::string(operation);
                              event.metadata["backend"] = SafeStorage::backendName();
                              event.metadata["duration_ms"] = durationSince(start);
                            }});
    // Rethrows the same exception, so callers can still tell its type.
    throw;
  }
}

}  // namespace

SafeStorageWorker::SafeStorageWorker()
    : queue_("app.tovel.safe-storage", platform::DispatchQoS::userInitiated) {}

SafeStorageWorker& SafeStorageWorker::shared() {
  // Allocated once and never deleted, so the queue outlives static destruction at exit.
  static SafeStorageWorker* worker = new SafeStorageWorker();
  return *worker;
}

bool SafeStorageWorker::usesPlainText() const {
  const platform::CFTypeRef value = platform::UserDefaults::standard()->objectForKey(SafeStorage::usePlainTextDefaultsKey);
  // A missing value or one that is not a boolean counts as false, which leaves encryption on.
  const auto flag = platform::cfCast<platform::CFBoolean>(value);
  return flag && flag->value();
}

std::vector<std::uint8_t> SafeStorageWorker::encryptString(std::string_view text) {
  const auto bytes = utf8Bytes(text);
  // Comes before the key lookup, so malformed text fails without creating a key.
  if (!isWellFormedUTF8(bytes)) throw NativeMethodError::executionFailed("Failed to encode string");
  if (usesPlainText()) return {bytes.begin(), bytes.end()};
  const platform::SecretBytes key = SafeStorage::encryptionKey(true);
  return SafeStorageCrypto::seal(key.bytes(), bytes);
}

std::string SafeStorageWorker::decryptString(std::span<const std::uint8_t> data) {
  // Returns before the key lookup, so empty data decrypts even when there is no key.
  if (data.empty()) return {};
  if (!usesPlainText()) {
    // Does not create a key, since a new one could not open existing data. A missing key is
    // reported ahead of malformed ciphertext.
    const platform::SecretBytes key = SafeStorage::encryptionKey(false);
    try {
      SafeStorageCrypto::checkCombinedForm(data);
    } catch (const SafeStorageCryptoError&) {
      throw SafeStorageError::invalidCiphertext();
    }
    platform::SecretBytes opened;
    try {
      opened = SafeStorageCrypto::open(key.bytes(), data);
    } catch (const SafeStorageCryptoError& error) {
      // Only this case gets its own public error; other crypto errors pass through unchanged.
      if (error.errorCase() == SafeStorageCryptoError::Case::authenticationFailure) {
        throw SafeStorageError::authenticationFailed();
      }
      throw;
    }
    if (!isWellFormedUTF8(opened.bytes())) throw NativeMethodError::executionFailed("Failed to decode string");
    return std::string(opened.text());
  }
  if (!isWellFormedUTF8(data)) throw NativeMethodError::executionFailed("Failed to decode string");
  return {reinterpret_cast<const char*>(data.data()), data.size()};
}

// The text is taken by value so that it lives in the coroutine frame across the hop. The body may
// hold a reference to it because it runs before the coroutine ends.
platform::Async<std::vector<std::uint8_t>> SafeStorageWorker::encrypt(std::string text) {
  co_await platform::hopTo(queue_.executor());
  auto body = [this, &text] { return encryptString(text); };
  co_return runLoggedOperation("encryptString", body);
}

platform::Async<std::string> SafeStorageWorker::decrypt(std::vector<std::uint8_t> data) {
  co_await platform::hopTo(queue_.executor());
  auto body = [this, &data] { return decryptString(data); };
  co_return runLoggedOperation("decryptString", body);
}

platform::Async<bool> SafeStorageWorker::loadOrCreateKey() {
  co_await platform::hopTo(queue_.executor());
  try {
    SafeStorage::encryptionKey(true);
  } catch (...) {
    co_return false;
  }
  co_return true;
}

// Existing data is not converted, so it has to be decrypted under the setting it was encrypted
// with.
platform::Async<void> SafeStorageWorker::setUsePlainText(bool usePlainText) {
  co_await platform::hopTo(queue_.executor());
  platform::UserDefaults::standard()->setObject(platform::CFBoolean::get(usePlainText),
                                                SafeStorage::usePlainTextDefaultsKey);
}

platform::Async<std::string> SafeStorageWorker::selectedBackendName() {
  co_await platform::hopTo(queue_.executor());
  co_return SafeStorage::backendName();
}

}  // namespace tovel
