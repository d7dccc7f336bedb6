#pragma once
// Native methods: the runtime's operations that pages and the backend call by
// name ("window.setSize", ...). Each is a small final class named after its
// method with the suffix `Method`, whose one field `methodName` holds its wire
// name, and an `execute` coroutine that runs on the main actor; the one
// registry maps names to them.
//
//   struct AppPingMethod final : tovel::NativeMethod {
//     explicit AppPingMethod(std::string name) : methodName(std::move(name)) {}
//     std::string_view name() const override { return methodName; }
//     platform::Async<boost::json::value> execute(const boost::json::object*, platform::Window*) override {
//       co_return true;
//     }
//     std::string methodName;
//   };
//   registry.registerMethod(std::make_shared<AppPingMethod>("app.ping"));
//
//   boost::json::value result = co_await NativeMethodRegistry::shared().execute("app.ping", params, window);
//
// The shared registry is built at its first use, which is the first native
// call of the process, from a page or from the backend: building lets the
// installed catalog fill it (`NativeMethodCatalog`; the runtime's assembly
// installs the one that starts the shared theme and screen observers, then
// registers every family's methods). Its table does not change afterwards.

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

/// One native method. A method keeps no state besides its name: what a family
/// needs between calls lives in that family's shared managers, so one value
/// serves every call, also calls that overlap while one is suspended.
class NativeMethod {
 public:
  virtual ~NativeMethod() = default;

  /// The name callers use ("window.setSize"), case-sensitive.
  virtual std::string_view name() const = 0;

  /// Runs the method on the main actor. `params` is the call's parameter
  /// object (absent when the caller sent none), `window` the window that
  /// hosts the calling page's view (absent for backend calls and for a view
  /// in no window). The result is never absent: a method with nothing else
  /// to report returns true. Fails with `NativeMethodError` or the error of
  /// the work it does.
  virtual platform::Async<boost::json::value> execute(const boost::json::object* params,
                                                      platform::Window* window) = 0;
};

/// The failures of a native call itself: the name is unknown, the parameters
/// are wrong, or the work failed. Seen as a platform error it reports the
/// qualified type name as its domain, the case's position as its code and
/// the description as its localized description.
class NativeMethodError : public std::exception, public platform::BridgeableError {
 public:
  enum class Kind : std::uint8_t { unknownMethod = 0, invalidParams = 1, executionFailed = 2 };

  static constexpr std::string_view errorDomainName = "TovelRuntimeCore.NativeMethodError";

  /// No method is registered under `name` (carried exactly as asked for).
  static NativeMethodError unknownMethod(std::string name) { return {Kind::unknownMethod, std::move(name)}; }
  /// A parameter is missing or malformed; `text` names it ("id is required").
  static NativeMethodError invalidParams(std::string text) { return {Kind::invalidParams, std::move(text)}; }
  /// The operation failed; `text` says what failed.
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

class NativeMethodRegistry;

/// What the shared registry holds: the methods that building it registers.
class NativeMethodCatalog {
 public:
  virtual ~NativeMethodCatalog() = default;
  /// Registers the methods into `registry`; runs once, on the main actor.
  virtual void populate(NativeMethodRegistry& registry) = 0;
};

/// Wire name to method. Used on the main actor only, so it takes no lock.
class NativeMethodRegistry {
 public:
  using Table = std::unordered_map<std::string, std::shared_ptr<NativeMethod>>;

  /// An empty registry; the process uses `shared()`, tests make their own.
  NativeMethodRegistry() = default;
  NativeMethodRegistry(const NativeMethodRegistry&) = delete;
  NativeMethodRegistry& operator=(const NativeMethodRegistry&) = delete;

  /// The process's registry, built at the first request (exactly once, also
  /// when first requests race); request it on the main actor, where the
  /// observers that building starts belong.
  static NativeMethodRegistry& shared();

  /// Installs the catalog that fills the shared registry when it is built
  /// (before its first use; the registry stays empty without one). The
  /// catalog must outlive the process's use of it.
  static void installCatalog(NativeMethodCatalog* catalog);

  /// Stores `method` under its name, replacing a method stored under that
  /// name before.
  void registerMethod(std::shared_ptr<NativeMethod> method);

  /// Runs the method registered under `method` (the whole name, matched
  /// exactly: a caller that receives names with a prefix removes it first)
  /// with `params` and `window`, on the main actor, and returns its result
  /// or rethrows its failure unchanged. Fails with `unknownMethod` carrying
  /// `method` when no method has that name. `params` and `window` must stay
  /// valid until the call has returned.
  platform::Async<boost::json::value> execute(std::string method, const boost::json::object* params,
                                              platform::Window* window) const;

  /// Every registered method by name. Outside the registry only tests read
  /// it, and add and remove methods of their own.
  Table methods;
};

}  // namespace tovel
