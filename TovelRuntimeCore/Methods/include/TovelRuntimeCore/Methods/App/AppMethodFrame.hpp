#pragma once
// What every "app." method shares: the method type, typed parameter
// reading, the "<key> is required" error and the gate of the parity-autotest
// hooks.
//
//   class AppGetPathMethod final : public AppMethod {
//    public:
//     using AppMethod::AppMethod;
//    protected:
//     platform::Async<boost::json::value> perform(const boost::json::object* params) override {
//       const std::string name = appparams::required<appparams::string>(params, "name");
//       ...
//       co_return path;
//     }
//   };
//   registry.registerMethod(std::make_shared<AppGetPathMethod>("app.getPath"));
//
// Reading a parameter: the value under its key, taken only with the JSON
// type asked for. A string is a JSON string, a Boolean only true or false,
// an integer a JSON number whose value is a whole number within 64 bits
// (3.0 counts; 3.5, "3" and true do not), a 32-bit integer such a number
// within 32 bits, a dictionary a JSON object, and the two arrays JSON arrays
// whose every element is an object, respectively a string (an empty array
// counts). A parameter is missing when there are no parameters, when the
// key is absent and when its value has another type (null included); an
// optional parameter then takes its default, a required one fails with
// `invalidParams` "<key> is required".
//
// Every app method answers the same whether a page or the backend calls it:
// the calling window is not handed on.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/json/value.hpp>

#include "Platform/Concurrency/Async.hpp"
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"

namespace tovel {

namespace appparams {

std::optional<std::string> string(const boost::json::object* params, std::string_view key);
std::optional<bool> boolean(const boost::json::object* params, std::string_view key);
std::optional<std::int64_t> integer(const boost::json::object* params, std::string_view key);
std::optional<std::int32_t> int32(const boost::json::object* params, std::string_view key);
std::optional<boost::json::object> dictionary(const boost::json::object* params, std::string_view key);
std::optional<std::vector<boost::json::object>> dictionaryArray(const boost::json::object* params,
                                                                std::string_view key);
std::optional<std::vector<std::string>> stringArray(const boost::json::object* params, std::string_view key);

/// `invalidParams` with `key` followed by " is required".
NativeMethodError missing(std::string_view key);

/// The parameter `key` read with `read` (one of the readers above), or the
/// `missing(key)` error.
template <auto read>
auto required(const boost::json::object* params, std::string_view key) {
  auto value = read(params, key);
  if (!value) throw missing(key);
  return std::move(*value);
}

}  // namespace appparams

/// Refuses a parity-autotest hook outside a parity autotest: unless the
/// environment holds TOVEL_AUTOTEST_PARITY_SCENARIO (whatever its value,
/// the empty one included; read on every call), throws `executionFailed`
/// with `methodName` followed by " is only available during parity
/// autotests". Call it before the hook does anything else.
void requireParityAutotest(std::string_view methodName);

/// The base of every "app." method: its one field is its wire name, and
/// `execute` moves to the main actor before it runs the method's `perform`.
/// Methods that only act answer true once the action is done or started.
class AppMethod : public NativeMethod {
 public:
  explicit AppMethod(std::string methodName) : methodName(std::move(methodName)) {}

  std::string_view name() const final { return methodName; }
  /// Runs `perform` on the main actor; `window` is not used.
  platform::Async<boost::json::value> execute(const boost::json::object* params, platform::Window* window) final;

  std::string methodName;

 protected:
  /// The method's work, on the main actor. `params` is absent when the
  /// caller sent none; it stays valid until the result is returned.
  virtual platform::Async<boost::json::value> perform(const boost::json::object* params) = 0;
};

}  // namespace tovel
