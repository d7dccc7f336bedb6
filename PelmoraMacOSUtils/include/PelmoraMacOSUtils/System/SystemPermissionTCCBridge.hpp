#pragma once
// The privacy-consent database of the running app, reached through the two
// functions of the private consent framework, which is loaded by path on
// first use:
//
//   if (SystemPermission::TCCBridge::isGranted(TCCBridge::Key::screenCapture)) ...
//   auto call = SystemPermission::TCCBridge::request(TCCBridge::Key::desktopFolder);
//   TCCBridge::AuthorizationStatus status = co_await call;
//
// The framework is loaded at most once per process and the outcome kept: a
// missing framework or function is logged on the first attempt only, and
// every later operation throws the same error again. Where the framework is
// missing (this system has no consent database), every operation but
// `statusOrNotDetermined` throws `unableToLoadTCCFramework`.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "PelmoraBase/Observers/Cancellable.hpp"
#include "Platform/Concurrency/Async.hpp"

namespace pelmora::SystemPermission {

/// The consent bridge's own failures.
class TCCBridgeError : public std::exception {
 public:
  enum Case : std::uint8_t {
    unableToLoadTCCFramework,
    unableToFindRequestSymbol,
    unableToFindPreflightSymbol,
    unableToRegisterAuthorizationChangeObserver,
    unownedAuthorizationStatus,
  };

  TCCBridgeError(Case value) noexcept : value_(value) {}  // NOLINT: cases convert
  Case value() const noexcept { return value_; }
  /// The case's name.
  const char* what() const noexcept override;
  friend bool operator==(const TCCBridgeError& a, const TCCBridgeError& b) noexcept { return a.value_ == b.value_; }

 private:
  Case value_;
};

class TCCBridge {
 public:
  /// The privacy services, by the service names of the consent database.
  enum class Key : std::uint8_t {
    accessibility,
    automation,
    calendar,
    camera,
    contacts,
    desktopFolder,
    downloadsFolder,
    documentsFolder,
    fullDiskAccess,
    inputMonitoring,
    microphone,
    reminders,
    screenCapture,
    speechRecognition,
  };

  /// The consent database's answer without asking the user.
  enum class AuthorizationStatus : std::int32_t { authorized = 0, denied = 1, notDetermined = 2, restricted = 3 };

  using Error = TCCBridgeError;

  /// The framework's functions. The service name is a NUL-terminated text;
  /// the options are always absent. The request's completion may be called
  /// on any thread, and more than once.
  using PreflightFunction = std::int32_t (*)(const char* service, const void* options);
  using RequestCompletion = std::function<void(bool granted)>;
  using RequestFunction = void (*)(const char* service, const void* options, const RequestCompletion& completion);

  PreflightFunction tccAccessPreflight;
  RequestFunction tccAccessRequest;

  static constexpr std::string_view frameworkPath = "/System/Library/PrivateFrameworks/TCC.framework/TCC";
  static constexpr std::string_view accessChangedNotification = "com.apple.tcc.access.changed";

  /// The current consent for `key`; throws the loading error, or
  /// `unownedAuthorizationStatus` for an answer outside 0...3.
  static AuthorizationStatus status(Key key);
  /// As `status`, with every error read as `notDetermined`.
  static AuthorizationStatus statusOrNotDetermined(Key key) noexcept;
  /// Whether `status` is `authorized`; throws as `status`.
  static bool isGranted(Key key);
  /// Asks the user when the consent is not decided yet, waits for the
  /// prompt's outcome, and returns the status read afterwards (never the
  /// prompt's own answer).
  static platform::Async<AuthorizationStatus> request(Key key);
  /// Calls `handler` on the main queue whenever any consent changes (and
  /// once at once, on the calling thread, when `includeInitialEvent`), until
  /// the returned handle is cancelled or released. Throws
  /// `unableToRegisterAuthorizationChangeObserver` when the system refuses
  /// the registration.
  static std::shared_ptr<CancellableReference> subscribeToAccessChanges(bool includeInitialEvent,
                                                                        std::function<void()> handler);

  /// The outcome of loading the framework: its functions or the error.
  using Loaded = std::variant<TCCBridge, Error>;

  /// Loads the framework at `path` and looks its two functions up, logging
  /// a failure. The handle of a loaded framework stays open.
  static Loaded load(std::string_view path);

  /// Loads a framework once, on the first `get()`, and keeps the outcome.
  class Loader;
  /// For tests: while it lives, the operations above use its outcome in
  /// place of the process's framework.
  class Override;

  /// The bridge in use, or its loading error thrown.
  static TCCBridge shared();

  /// The answer of the preflight function read as a status; throws
  /// `unownedAuthorizationStatus` for any other number.
  AuthorizationStatus preflight(Key key) const;
};

/// Loads a framework once, on the first `get()`, and keeps the outcome.
class TCCBridge::Loader {
 public:
  explicit Loader(std::string_view path) : path_(path) {}
  const Loaded& get();

 private:
  std::string path_;
  std::once_flag once_;
  std::optional<Loaded> loaded_;
};

/// For tests: while it lives, the operations above use `loaded` in place
/// of the process's framework. One at a time.
class TCCBridge::Override {
 public:
  explicit Override(Loaded loaded);
  ~Override();
  Override(const Override&) = delete;
  Override& operator=(const Override&) = delete;

 private:
  Loaded loaded_;
};

std::string_view rawValue(TCCBridge::Key key);
/// Nothing for a text that names no service of the table.
std::optional<TCCBridge::Key> tccKeyFromRaw(std::string_view raw);

constexpr std::int32_t rawValue(TCCBridge::AuthorizationStatus status) { return static_cast<std::int32_t>(status); }
/// Nothing for any number outside 0...3.
std::optional<TCCBridge::AuthorizationStatus> authorizationStatusFromRaw(std::int32_t raw);
/// The case's name ("authorized", ...).
std::string_view description(TCCBridge::AuthorizationStatus status);

}  // namespace pelmora::SystemPermission
