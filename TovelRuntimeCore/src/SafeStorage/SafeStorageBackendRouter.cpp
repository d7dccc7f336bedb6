/*
 * Routes a fixed set of safe storage method names to operations installed at run time. Installing
 * stores an operation in a mutex-guarded table; executing hops to a dedicated queue, looks the
 * name up there and runs what it finds. A name without an operation ends in an "unavailable" error
 * rather than an empty result.
 */
#include "TovelRuntimeCore/SafeStorage/SafeStorageBackendRouter.hpp"

#include <array>
#include <map>
#include <mutex>
#include <utility>

namespace tovel {

namespace {

constexpr std::array<std::string_view, 5> routedMethodNames = {
    "safeStorage.isEncryptionAvailable", "safeStorage.encryptString", "safeStorage.decryptString",
    "safeStorage.setUsePlainTextEncryption", "safeStorage.getSelectedStorageBackend"};

struct InstalledOperations {
  std::mutex mutex;
  // std::less<> allows lookup by string_view without building a std::string.
  std::map<std::string, SafeStorageBackendRouter::Operation, std::less<>> operations;
};

InstalledOperations& installed() {
  static InstalledOperations* operations = new InstalledOperations();
  return *operations;
}

SafeStorageBackendRouter::Operation operationFor(std::string_view methodName) {
  auto& table = installed();
  std::lock_guard lock(table.mutex);
  auto found = table.operations.find(methodName);
  // Returns a copy, so the operation runs without the table's lock and may be replaced or removed
  // meanwhile. An empty operation stands for "none installed".
  return found == table.operations.end() ? SafeStorageBackendRouter::Operation() : found->second;
}

}  // namespace

SafeStorageError SafeStorageError::unavailable(std::string_view methodName) {
  return SafeStorageError(unavailableCode, "Safe storage is not available for " + std::string(methodName));
}

platform::UserInfo SafeStorageError::errorUserInfo() const {
  platform::UserInfo info;
  info.set(std::string(platform::NSLocalizedDescriptionKey), message_);
  return info;
}

bool SafeStorageBackendRouter::handles(std::string_view methodName) {
  for (auto name : routedMethodNames) {
    if (name == methodName) return true;
  }
  return false;
}

const platform::DispatchQueue& SafeStorageBackendRouter::worker() {
  // Allocated once and not destroyed, so work still pending at process exit does not meet a
  // destroyed queue.
  static const platform::DispatchQueue* queue =
      new platform::DispatchQueue("app.tovel.safe-storage", platform::DispatchQoS::userInitiated);
  return *queue;
}

void SafeStorageBackendRouter::installOperation(std::string_view methodName, Operation operation) {
  // A name outside the routed list is ignored without an error, so execute later reports it as
  // unavailable.
  if (!handles(methodName)) return;
  auto& table = installed();
  std::lock_guard lock(table.mutex);
  if (operation) {
    table.operations[std::string(methodName)] = std::move(operation);
  } else if (auto found = table.operations.find(methodName); found != table.operations.end()) {
    // Installing an empty operation removes the earlier one; doing so for a name that has none
    // changes nothing.
    table.operations.erase(found);
  }
}

platform::Async<std::string> SafeStorageBackendRouter::execute(std::string methodName,
                                                               std::optional<std::string> paramsData) {
  // The parameters are taken by value because the coroutine suspends here and the caller's own
  // strings may be gone when it resumes. The lookup follows the hop, so an operation installed in
  // between is still found.
  co_await platform::hopTo(worker().executor());
  Operation operation = operationFor(methodName);
  if (!operation) throw SafeStorageError::unavailable(methodName);
  co_return operation(paramsData);
}

}  // namespace tovel
