#pragma once
// Native methods: the runtime's operations that pages and the backend call by
// name ("window.setSize", ...). Each is a final class with its wire name and
// an `execute` coroutine that runs on the main actor; the one registry maps
// names to them.
//
//   struct Ping final : tovel::NativeMethod {
//     std::string_view name() const override { return "app.ping"; }
//     platform::Async<boost::json::value> execute(const boost::json::object*, platform::Window*) override {
//       co_return true;
//     }
//   };
//   tovel::NativeMethodRegistry::shared().registerMethod(std::make_shared<Ping>());

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include <boost/json/value.hpp>

#include "Platform/Concurrency/Async.hpp"
#include "Platform/Values/Error.hpp"

namespace platform {
class Window;
}  // namespace platform

namespace tovel {

class NativeMethod {
 public:
  virtual ~NativeMethod() = default;

  /// The name callers use ("window.setSize").
  virtual std::string_view name() const = 0;

  /// Runs the method on the main actor. `params` is the call's parameter
  /// object (absent when the caller sent none), `window` the calling page's
  /// window (absent for backend calls). A null result means the method
  /// returned no value. Fails with `NativeMethodError` or the error of the
  /// work it does.
  virtual platform::Async<boost::json::value> execute(const boost::json::object* params,
                                                      platform::Window* window) = 0;
};

/// The failures of a native call itself: the name is unknown, the parameters
/// are wrong, or the work failed. Seen as a platform error it reports the
/// qualified type name as its domain and the case's position as its code.
class NativeMethodError : public std::exception, public platform::BridgeableError {
 public:
  enum class Kind : std::uint8_t { unknownMethod = 0, invalidParams = 1, executionFailed = 2 };

  static constexpr std::string_view errorDomainName = "TovelRuntimeCore.NativeMethodError";

  static NativeMethodError unknownMethod(std::string text) { return {Kind::unknownMethod, std::move(text)}; }
  static NativeMethodError invalidParams(std::string text) { return {Kind::invalidParams, std::move(text)}; }
  static NativeMethodError executionFailed(std::string text) { return {Kind::executionFailed, std::move(text)}; }

  Kind kind() const noexcept { return kind_; }
  /// The text the case carries.
  const std::string& text() const noexcept { return text_; }
  /// "Unknown native method: ", "Invalid parameters: " or "Execution failed: "
  /// followed by the text.
  const std::string& localizedDescription() const noexcept { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }

  std::string errorDomain() const override { return std::string(errorDomainName); }
  std::int64_t errorCode() const override { return static_cast<std::int64_t>(kind_); }
  platform::UserInfo errorUserInfo() const override;

 private:
  NativeMethodError(Kind kind, std::string text);

  Kind kind_;
  std::string text_;
  std::string description_;
};

class NativeMethodRegistry {
 public:
  /// The process's registry. Use it on the main actor only.
  static NativeMethodRegistry& shared();

  /// Name to method. Read and changed on the main actor only.
  std::unordered_map<std::string, std::shared_ptr<NativeMethod>> methods;

  /// Registers `method` under its name, replacing one registered before.
  void registerMethod(std::shared_ptr<NativeMethod> method);

 private:
  NativeMethodRegistry() = default;
};

}  // namespace tovel
