#pragma once
// The safe-storage family, for pages (through the registry, on the main
// actor) and for the backend (SafeStorageBackendRouter.hpp, off it):
//
//   "safeStorage.isEncryptionAvailable"                 -> {"available": Bool}
//   "safeStorage.encryptString"        {text}          -> {"data": base64 ciphertext}
//   "safeStorage.decryptString"        {data}          -> {"text": String}
//   "safeStorage.setUsePlainTextEncryption" {usePlainText} -> true
//   "safeStorage.getSelectedStorageBackend"             -> {"backend": "keychain" | "file"}
//
// Parameters are checked on the caller's executor before any work: "text is
// required", "data must be base64-encoded" (strict standard base64, no
// white space), "usePlainText is required" (`invalidParams`). The work runs
// on the safe-storage worker. isEncryptionAvailable makes the key when there
// is none and answers false, never an error, when that fails. No capability
// guards these methods; the calling window is not used.

#include <string_view>

#include <boost/json/value.hpp>

#include "Platform/Concurrency/Async.hpp"
#include "TovelRuntimeCore/Methods/App/AppMethodFrame.hpp"

namespace tovel {

#define TOVEL_SAFE_STORAGE_METHOD(Type)                                                     \
  class Type final : public AppMethod {                                                    \
   public:                                                                                 \
    using AppMethod::AppMethod;                                                            \
                                                                                           \
   protected:                                                                              \
    platform::Async<boost::json::value> perform(const boost::json::object* params) override; \
  };

TOVEL_SAFE_STORAGE_METHOD(SafeStorageIsEncryptionAvailableMethod)
TOVEL_SAFE_STORAGE_METHOD(SafeStorageEncryptStringMethod)
TOVEL_SAFE_STORAGE_METHOD(SafeStorageDecryptStringMethod)
TOVEL_SAFE_STORAGE_METHOD(SafeStorageSetUsePlainTextEncryptionMethod)
TOVEL_SAFE_STORAGE_METHOD(SafeStorageGetSelectedStorageBackendMethod)

#undef TOVEL_SAFE_STORAGE_METHOD

/// The result of the safe-storage method `methodName` (one of the five) as
/// the native method answers it; runs on the caller's executor and hops to
/// the worker for the work. The router uses it too.
platform::Async<boost::json::value> performSafeStorageMethod(std::string_view methodName,
                                                             const boost::json::object* params);

/// Registers the five methods, in the order above.
void registerSafeStorageMethods(NativeMethodRegistry& registry);

}  // namespace tovel
