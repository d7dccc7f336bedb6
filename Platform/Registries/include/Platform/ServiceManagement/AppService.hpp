#pragma once
// Login items: programs the user's session starts when the user logs in.
//
// `AppService::mainApp()` is the login item of the running program itself.
// By default it is an `AutostartAppService` (AutostartAppService.hpp), an
// XDG autostart entry of the program's main bundle; tests or a desktop
// backend may install another. Each call asks the service afresh; nothing
// is cached.

#include <cstdint>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

namespace platform {

/// A login item that could not be registered or unregistered. `code()` is
/// the system's error number (generic category) where a file operation
/// failed, or `std::errc::invalid_argument` for a program that cannot be
/// described as a login item (see AutostartAppService.hpp).
class AppServiceError : public std::system_error {
 public:
  using std::system_error::system_error;
};

class AppService {
 public:
  /// The state of a login item. `requiresApproval`: the user still has to
  /// allow it; `notFound`: the system does not know the program.
  enum class Status : std::int64_t { notRegistered = 0, enabled = 1, requiresApproval = 2, notFound = 3 };

  virtual ~AppService() = default;

  /// The running program's own login item (see the top of this file).
  static std::shared_ptr<AppService> mainApp();
  /// Installs `service` as the program's own login item; null restores the
  /// default one.
  static void installMainApp(std::shared_ptr<AppService> service);

  virtual Status status() const = 0;
  /// Makes the session start the program at login. Throws `AppServiceError`.
  virtual void register_() = 0;
  /// Stops the session from starting the program at login. Throws `AppServiceError`.
  virtual void unregister() = 0;
};

/// A login item this desktop has no way to start: the launch agents, launch
/// daemons and helper login items a program may carry elsewhere. Its status
/// is `notFound`; registering or unregistering it throws `AppServiceError`
/// (`std::errc::no_such_file_or_directory`) naming `description`.
class UnavailableAppService final : public AppService {
 public:
  /// `description` names the item in errors ("launch agent \"x.plist\"").
  explicit UnavailableAppService(std::string description) : description_(std::move(description)) {}

  Status status() const override { return Status::notFound; }
  void register_() override;
  void unregister() override;

 private:
  std::string description_;
};

}  // namespace platform
