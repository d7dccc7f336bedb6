/*
 * Provides what the app methods share: typed readers for JSON parameters, the error for a missing
 * one, a gate for autotest-only methods, and the execute wrapper around perform. The readers
 * answer none for absent parameters, an absent key and an unsuitable value alike, and leave it to
 * the caller whether that is an error or a default.
 */
#include "TovelRuntimeCore/Methods/App/AppMethodFrame.hpp"

#include <limits>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "Platform/Concurrency/MainActor.hpp"
#include "TovelRuntimeCore/Methods/Window/WindowMethodFrame.hpp"
#include "TovelRuntimeCore/WebView/WebViewUIRequests.hpp"

namespace tovel {
namespace appparams {
namespace {

// The pointer leads into `params`, so it must not outlive that object.
const boost::json::value* appMember(const boost::json::object* params, std::string_view key) {
  if (params == nullptr) return nullptr;
  return params->if_contains(key);
}

const boost::json::array* appArrayMember(const boost::json::object* params, std::string_view key) {
  const auto* value = appMember(params, key);
  return value != nullptr ? value->if_array() : nullptr;
}

}  // namespace

std::optional<std::string> string(const boost::json::object* params, std::string_view key) {
  const auto* value = appMember(params, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return std::string(value->get_string());
}

std::optional<bool> boolean(const boost::json::object* params, std::string_view key) {
  const auto* value = appMember(params, key);
  if (value == nullptr || !value->is_bool()) return std::nullopt;
  return value->get_bool();
}

std::optional<std::int64_t> integer(const boost::json::object* params, std::string_view key) {
  // One rule for whole numbers across the method families.
  return windowparams::integer(params, key);
}

std::optional<std::int32_t> int32(const boost::json::object* params, std::string_view key) {
  const auto number = integer(params, key);
  // A number outside the 32-bit range gives none instead of wrapping: 2147483647 passes,
  // 2147483648 does not.
  if (!number || *number < std::numeric_limits<std::int32_t>::min() ||
      *number > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(*number);
}

std::optional<boost::json::object> dictionary(const boost::json::object* params, std::string_view key) {
  const auto* value = appMember(params, key);
  if (value == nullptr || !value->is_object()) return std::nullopt;
  // Returns a copy, which stays valid after the parameters are gone.
  return value->get_object();
}

std::optional<std::vector<boost::json::object>> dictionaryArray(const boost::json::object* params,
                                                                std::string_view key) {
  const auto* array = appArrayMember(params, key);
  if (array == nullptr) return std::nullopt;
  std::vector<boost::json::object> dictionaries;
  dictionaries.reserve(array->size());
  for (const auto& element : *array) {
    // One element of another type refuses the whole array: [{}, 1] gives none, while [] gives an
    // empty list.
    if (!element.is_object()) return std::nullopt;
    dictionaries.push_back(element.get_object());
  }
  return dictionaries;
}

std::optional<std::vector<std::string>> stringArray(const boost::json::object* params, std::string_view key) {
  const auto* array = appArrayMember(params, key);
  if (array == nullptr) return std::nullopt;
  std::vector<std::string> strings;
  strings.reserve(array->size());
  for (const auto& element : *array) {
    // All or nothing, as in dictionaryArray.
    if (!element.is_string()) return std::nullopt;
    strings.emplace_back(element.get_string());
  }
  return strings;
}

// Only builds the error and leaves throwing to the caller; the key "menu" gives "menu is
// required".
NativeMethodError missing(std::string_view key) {
  return NativeMethodError::invalidParams(std::string(key) + " is required");
}

}  // namespace appparams

void requireParityAutotest(std::string_view methodName) {
  // Callers put this check first, so that outside the autotest scenario they throw before reading
  // any state.
  if (isAutotestParityScenario()) return;
  throw NativeMethodError::executionFailed(std::string(methodName) + " is only available during parity autotests");
}

platform::Async<boost::json::value> AppMethod::execute(const boost::json::object* params, platform::Window*) {
  // perform is called only after the hop, so its work begins on the main actor. `params` is read
  // after this suspension and must stay alive until the task ends. The window is not passed on.
  co_await platform::MainActor::hop();
  auto work = perform(params);
  boost::json::value result = co_await std::move(work);
  co_return result;
}

}  // namespace tovel
