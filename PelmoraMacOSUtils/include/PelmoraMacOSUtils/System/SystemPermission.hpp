#pragma once
// One small value per privacy permission, each answering the same three
// questions: the current status, whether it is granted, and a request that
// makes it granted if the user agrees.
//
//   if (!SystemPermission::Camera().isGranted()) {
//     auto call = SystemPermission::Camera().request();
//     co_await std::move(call);      // throws permissionDenied when refused before
//   }
//
// Statuses are the consent bridge's four. A request never opens System
// Settings: for accessibility and screen capture it brings the app to the
// front and lets the system prompt; for full disk access it waits up to 25
// seconds for the user to grant it there. A refused prompt is no error: the
// request returns and `isGranted` tells the outcome.

#include <exception>
#include <string>

#include "PelmoraMacOSUtils/System/SystemPermissionTCCBridge.hpp"
#include "Platform/Concurrency/Async.hpp"

namespace pelmora::SystemPermission {

using AuthorizationStatus = TCCBridge::AuthorizationStatus;

/// What the permission requests throw.
class Error : public std::exception {
 public:
  enum Case : std::uint8_t { permissionDenied, invalidSystemSettingsURL };

  Error(Case value) noexcept : value_(value) {}  // NOLINT: cases convert
  Case value() const noexcept { return value_; }
  /// "The permission is denied." or "Unable to open System Settings. The
  /// deeplink URL is invalid."
  const char* errorDescription() const noexcept;
  const char* what() const noexcept override { return errorDescription(); }
  friend bool operator==(const Error& a, const Error& b) noexcept { return a.value_ == b.value_; }

 private:
  Case value_;
};

struct Accessibility {
  AuthorizationStatus status() const;
  bool isGranted() const;
  platform::Async<void> request() const;
};

struct Automation {
  /// The application the app wants to control with Apple events.
  std::string bundleId;

  AuthorizationStatus status() const;
  bool isGranted() const;
  /// Asks the user when needed; never throws.
  void request() const;
};

struct Calendars {
  AuthorizationStatus status() const;
  bool isGranted() const;
  platform::Async<void> request() const;
};

struct Reminders {
  AuthorizationStatus status() const;
  bool isGranted() const;
  platform::Async<void> request() const;
};

struct Camera {
  AuthorizationStatus status() const;
  bool isGranted() const;
  platform::Async<void> request() const;
};

struct Microphone {
  AuthorizationStatus status() const;
  bool isGranted() const;
  platform::Async<void> request() const;
};

struct Contacts {
  AuthorizationStatus status() const;
  bool isGranted() const;
  platform::Async<void> request() const;
};

struct DesktopFolder {
  AuthorizationStatus status() const;
  bool isGranted() const;
  platform::Async<void> request() const;
};

struct DocumentsFolder {
  AuthorizationStatus status() const;
  bool isGranted() const;
  platform::Async<void> request() const;
};

struct DownloadsFolder {
  AuthorizationStatus status() const;
  bool isGranted() const;
  platform::Async<void> request() const;
};

struct FullDiskAccess {
  /// Throws the consent bridge's errors.
  AuthorizationStatus status() const;
  /// Throws the consent bridge's errors.
  bool isGranted() const;
  /// Waits up to 25 seconds for a grant in System Settings; throws
  /// `TimeoutError` when none came.
  platform::Async<void> request() const;
};

struct Location {
  bool isGranted() const;
  /// Waits until the user answers the system's dialog (main actor).
  platform::Async<void> request() const;
};

struct ScreenCapture {
  AuthorizationStatus status() const;
  bool isGranted() const;
  platform::Async<void> request() const;
};

}  // namespace pelmora::SystemPermission
