#pragma once
// The runtime's application class. The entry asks it for the shared
// application object before anything else in the process does, so the one
// application object of every runtime-hosted app is an `Application`.
//
// It carries the process-wide set-up steps the launch runs (system-log
// settings, the log file, the two method exchanges) and those offered to
// other callers (crash reporting, asynchronous sinks); it shows the About
// panel with the app's, the SDK's and the host runtime's versions, and it
// offers the app's login item and its Dock presence.
//
// The static set-up operations, the About panel and the version line read
// the build identity the entry sets; the instance is used on the main thread.

#include <any>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "PelmoraBase/Observers/Cancellable.hpp"
#include "PelmoraMacOSUtils/Keyboard/KeyboardShortcut.hpp"
#include "Platform/Application/Application.hpp"

namespace tovel {

/// User-defaults keys the application class reads.
inline constexpr std::string_view logEmojiDefaultsKey = "pelmora_errorReporting_logEmoji";
inline constexpr std::string_view logTracesDefaultsKey = "pelmora_errorReporting_logTraces";
inline constexpr std::string_view errorReportingOptOutDefaultsKey = "pelmora_errorReporting_optOut";
inline constexpr std::string_view anonymousIdDefaultsKey = "pelmora_AnonymousId";
inline constexpr std::string_view errorReportingDebugLoggingDefaultsKey = "pelmora_errorReporting_debugLoggingEnabled";
/// The Info.plist key naming the SDK version the app was built with.
inline constexpr std::string_view sdkVersionInfoKey = "TovelSDKVersion";

class Application : public platform::Application {
 public:
  /// Why the login item could not be set as asked.
  class LaunchAtLoginError : public std::exception {
   public:
    enum class Case : std::uint8_t { unknownStatus, requiresApproval };

    /// The login-item service reported a status none of the known four.
    static LaunchAtLoginError unknownStatus(std::int64_t rawStatus) {
      return LaunchAtLoginError(Case::unknownStatus, rawStatus);
    }
    /// The user still has to approve the login item in the system settings.
    static LaunchAtLoginError requiresApproval() { return LaunchAtLoginError(Case::requiresApproval, 0); }

    Case caseValue() const { return case_; }
    /// The status the service reported (`unknownStatus` only).
    std::int64_t rawStatus() const { return rawStatus_; }
    const char* what() const noexcept override;

   private:
    LaunchAtLoginError(Case which, std::int64_t rawStatus);

    Case case_;
    std::int64_t rawStatus_;
    std::string message_;
  };

  /// Main thread only.
  Application();

  /// The system-log sink's settings from the user defaults and the flavor.
  static void setUpSystemLog();
  /// The app's rotating log file as the file sink.
  static void setUpFileLog();
  /// The crash-reporting sink, unless the user opted out.
  static void setUpSentry();
  /// Log calls hand their records to the sink queue from now on.
  static void setUpAsyncLogging();
  /// The two one-time method exchanges the runtime needs: the windows'
  /// custom corner radius and the web views' occlusion grace period. Each
  /// happens once per process.
  static void unsafeSwizzle();

  /// The About panel: the standard one for the main application; for every
  /// other app the standard one whose version line names the app's, the
  /// SDK's and the host runtime's versions. Main thread only.
  void orderFrontStandardAboutPanel(const std::any& sender = {}) override;
  /// The About panel's version line (see `orderFrontStandardAboutPanel`).
  static std::string aboutPanelVersionLine();

  /// Registers (true) or unregisters (false) the app itself as a login item.
  /// Throws `LaunchAtLoginError`, or the login-item service's own error when
  /// registering or unregistering fails.
  void setUpLaunchAtLogin(bool enabled);
  /// Whether the app's login item is enabled now (asked afresh each time).
  bool isLaunchingAtLogin() const;

  /// A token that keeps the app in the Dock (and its menu bar) while the
  /// caller holds it.
  std::shared_ptr<pelmora::CancellableReference> setUpInDock();
  /// Whether at least one such token is alive.
  bool isInDock() const;

  /// Live shortcut subscriptions by key; the application owns them (they end
  /// with it). The runtime itself adds none.
  std::map<std::string, std::shared_ptr<pelmora::Keyboard::Shortcut::Subscription>> hotkeys;
};

/// The shared application object. Stops the process when the shared object
/// exists as another class (the entry makes it an `Application` first).
std::shared_ptr<Application> App();

}  // namespace tovel
