#pragma once
// Answers the backend's safe-storage calls off the main actor: the backend
// client hands a call whose native name `handles` accepts to `execute`,
// which runs on the client's executor and hops to the safe-storage worker
// for the work, so such calls never wait for the main thread.
//
// `execute` parses the parameter data first (its error is thrown as it
// comes, before the name is looked at; a top-level value other than an
// object counts as no parameters), then dispatches in the order
// isEncryptionAvailable, encryptString, decryptString,
// setUsePlainTextEncryption, getSelectedStorageBackend; another name is
// `unknownMethod`. The answer is the native method's result as compact JSON,
// except that setUsePlainTextEncryption answers {"value":true}.

#include <optional>
#include <string>
#include <string_view>

#include "Platform/Concurrency/Async.hpp"
#include "Platform/Concurrency/DispatchQueue.hpp"
#include "TovelRuntimeCore/SafeStorage/SafeStorageError.hpp"

namespace tovel {

class SafeStorageBackendRouter {
 public:
  SafeStorageBackendRouter() = delete;

  /// True exactly for "safeStorage.isEncryptionAvailable",
  /// "safeStorage.encryptString", "safeStorage.decryptString",
  /// "safeStorage.setUsePlainTextEncryption" and
  /// "safeStorage.getSelectedStorageBackend" (whole, case-sensitive).
  static bool handles(std::string_view methodName);

  /// The JSON text of the answer to `methodName` with the JSON parameter
  /// data `paramsData`; throws the call's error.
  static platform::Async<std::string> execute(std::string methodName, std::optional<std::string> paramsData);

  /// The safe-storage worker's queue.
  static const platform::DispatchQueue& worker();
};

}  // namespace tovel
