/*
 * Runs safeStorage calls for callers that exchange JSON as text. It parses the parameters, passes
 * them to performSafeStorageMethod and serializes the result.
 */
#include "TovelRuntimeCore/Methods/SafeStorage/SafeStorageBackendRouter.hpp"

#include <array>
#include <utility>

#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include "Platform/Foundation/JSONSerialization.hpp"
#include "TovelRuntimeCore/Methods/SafeStorage/SafeStorageMethods.hpp"
#include "TovelRuntimeCore/SafeStorage/SafeStorageWorker.hpp"

namespace tovel {

namespace {

// Must stay in step with the names performSafeStorageMethod compares against: a name missing here
// makes handles return false even if the operation exists.
constexpr std::array<std::string_view, 5> routedMethodNames = {
    "safeStorage.isEncryptionAvailable", "safeStorage.encryptString", "safeStorage.decryptString",
    "safeStorage.setUsePlainTextEncryption", "safeStorage.getSelectedStorageBackend"};

}  // namespace

bool SafeStorageBackendRouter::handles(std::string_view methodName) {
  for (auto name : routedMethodNames) {
    if (name == methodName) return true;
  }
  return false;
}

const platform::DispatchQueue& SafeStorageBackendRouter::worker() { return SafeStorageWorker::shared().queue(); }

platform::Async<std::string> SafeStorageBackendRouter::execute(std::string methodName,
                                                               std::optional<std::string> paramsData) {
  std::optional<boost::json::object> params;
  if (paramsData) {
    boost::json::value parsed = platform::JSONSerialization::jsonObject(std::string_view(*paramsData));
    // JSON that is not an object, such as an array, is dropped, so the method sees a null pointer
    // just as if no parameters had been sent.
    if (parsed.is_object()) params.emplace(std::move(parsed.get_object()));
  }
  const boost::json::object* given = params ? &*params : nullptr;
  boost::json::value result = co_await performSafeStorageMethod(methodName, given);
  // This operation yields a bare true, which becomes {"value":true} so that its reply is an object
  // like the others.
  if (methodName == "safeStorage.setUsePlainTextEncryption") {
    boost::json::object wrapped;
    wrapped["value"] = std::move(result);
    result = std::move(wrapped);
  }
  co_return boost::json::serialize(result);
}

}  // namespace tovel
