/*
 * Implements the safeStorage operations on top of the shared SafeStorageWorker. The registered
 * method classes and the text-based router both end in performSafeStorageMethod, which picks the
 * operation by name. Binary data crosses the JSON border as base64 and is plain bytes on the
 * worker side. Parameters are decoded before the worker is awaited, so bad input fails without
 * reaching it.
 */
#include "TovelRuntimeCore/Methods/SafeStorage/SafeStorageMethods.hpp"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/json/object.hpp>

#include "Platform/Values/Data.hpp"
#include "TovelRuntimeCore/SafeStorage/SafeStorageWorker.hpp"

namespace tovel {

namespace {

namespace json = boost::json;

// Used both for dispatch and for registration below, which keeps the two from drifting apart.
constexpr std::string_view isEncryptionAvailableName = "safeStorage.isEncryptionAvailable";
constexpr std::string_view encryptStringName = "safeStorage.encryptString";
constexpr std::string_view decryptStringName = "safeStorage.decryptString";
constexpr std::string_view setUsePlainTextEncryptionName = "safeStorage.setUsePlainTextEncryption";
constexpr std::string_view getSelectedStorageBackendName = "safeStorage.getSelectedStorageBackend";

std::vector<std::uint8_t> readCiphertext(const json::object* params) {
  const auto text = appparams::string(params, "data");
  platform::Data data;
  // A missing value and text that does not decode give the same error. The order matters, since
  // text may be dereferenced only after the first test has passed.
  if (!text || !platform::Data::fromBase64(*text, data)) {
    throw NativeMethodError::invalidParams("data must be base64-encoded");
  }
  return std::move(data.mutableVector());
}

platform::Async<json::value> isEncryptionAvailable() {
  // Answering may have an effect: the worker is asked to load or create the key, not merely to
  // report whether one exists.
  const bool available = co_await SafeStorageWorker::shared().loadOrCreateKey();
  json::object result;
  result["available"] = available;
  co_return result;
}

platform::Async<json::value> encryptString(const json::object* params) {
  std::string text = appparams::required<appparams::string>(params, "text");
  std::vector<std::uint8_t> ciphertext = co_await SafeStorageWorker::shared().encrypt(std::move(text));
  json::object result;
  // The ciphertext is arbitrary bytes, which a JSON string cannot carry directly. decryptString
  // expects the same encoding under the same "data" key, so a reply from here can serve as its
  // parameters.
  result["data"] = platform::Data(std::move(ciphertext)).base64EncodedString();
  co_return result;
}

platform::Async<json::value> decryptString(const json::object* params) {
  std::vector<std::uint8_t> ciphertext = readCiphertext(params);
  std::string text = co_await SafeStorageWorker::shared().decrypt(std::move(ciphertext));
  json::object result;
  result["text"] = text;
  co_return result;
}

platform::Async<json::value> setUsePlainTextEncryption(const json::object* params) {
  const bool usePlainText = appparams::required<appparams::boolean>(params, "usePlainText");
  co_await SafeStorageWorker::shared().setUsePlainText(usePlainText);
  // A bare boolean, unlike the objects the other operations return;
  // SafeStorageBackendRouter::execute relies on this when it wraps the value.
  co_return true;
}

platform::Async<json::value> getSelectedStorageBackend() {
  std::string backend = co_await SafeStorageWorker::shared().selectedBackendName();
  json::object result;
  result["backend"] = backend;
  co_return result;
}

}  // namespace

// The name is a view, so its text must outlive the comparisons; the callers hold it while they
// await. A name that matches none of the constants falls through to the unknownMethod error.
platform::Async<json::value> performSafeStorageMethod(std::string_view methodName, const json::object* params) {
  if (methodName == isEncryptionAvailableName) co_return co_await isEncryptionAvailable();
  if (methodName == encryptStringName) co_return co_await encryptString(params);
  if (methodName == decryptStringName) co_return co_await decryptString(params);
  if (methodName == setUsePlainTextEncryptionName) co_return co_await setUsePlainTextEncryption(params);
  if (methodName == getSelectedStorageBackendName) co_return co_await getSelectedStorageBackend();
  throw NativeMethodError::unknownMethod(std::string(methodName));
}

// The operation follows from the object's own methodName and not from its class. Registering this
// class under another safeStorage name would therefore run that other operation, and the same goes
// for the four classes below.
platform::Async<json::value> SafeStorageIsEncryptionAvailableMethod::perform(const json::object* params) {
  co_return co_await performSafeStorageMethod(methodName, params);
}
platform::Async<json::value> SafeStorageEncryptStringMethod::perform(const json::object* params) {
  co_return co_await performSafeStorageMethod(methodName, params);
}
platform::Async<json::value> SafeStorageDecryptStringMethod::perform(const json::object* params) {
  co_return co_await performSafeStorageMethod(methodName, params);
}
platform::Async<json::value> SafeStorageSetUsePlainTextEncryptionMethod::perform(const json::object* params) {
  co_return co_await performSafeStorageMethod(methodName, params);
}
platform::Async<json::value> SafeStorageGetSelectedStorageBackendMethod::perform(const json::object* params) {
  co_return co_await performSafeStorageMethod(methodName, params);
}

// The names are copied into strings for the method objects, and those strings later drive the
// dispatch in perform.
void registerSafeStorageMethods(NativeMethodRegistry& registry) {
  registry.registerMethod(std::make_shared<SafeStorageIsEncryptionAvailableMethod>(std::string(isEncryptionAvailableName)));
  registry.registerMethod(std::make_shared<SafeStorageEncryptStringMethod>(std::string(encryptStringName)));
  registry.registerMethod(std::make_shared<SafeStorageDecryptStringMethod>(std::string(decryptStringName)));
  registry.registerMethod(
      std::make_shared<SafeStorageSetUsePlainTextEncryptionMethod>(std::string(setUsePlainTextEncryptionName)));
  registry.registerMethod(
      std::make_shared<SafeStorageGetSelectedStorageBackendMethod>(std::string(getSelectedStorageBackendName)));
}

}  // namespace tovel
