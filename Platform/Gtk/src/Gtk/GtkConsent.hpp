#pragma once
// Privacy consent on the desktop: the permission provider asks the user
// once per application and kind of data or device (calendars, camera,
// contacts, ...) in a message dialog that names both, and keeps the answer
// in one file per user, "$XDG_CONFIG_HOME/tovel/consent.json" (beside the
// user defaults' folder, not in it). The file is 0600, replaced atomically
// and written under an exclusive lock after reading it again, so that
// processes answering at the same time keep each other's answers.
//
// Events have two questions: full access to the calendars, and adding
// events without reading any (write-only). Each answer is kept on its own;
// a write-only grant gives the write-only status unless full access was
// granted, and does not keep full access from being asked for later.
//
// A dismissed dialog answers no and is not remembered. On X11 every client
// may read the screen and reach the accessibility bus: the process counts
// as trusted and allowed to capture the screen.

#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Permissions/PermissionProvider.hpp"

namespace platform::gtk {

/// The answers of one user, in the consent file.
class ConsentStore {
 public:
  explicit ConsentStore(std::filesystem::path file);

  /// "$XDG_CONFIG_HOME/tovel/consent.json" (XDG_CONFIG_HOME when absolute, else ~/.config).
  static std::filesystem::path defaultFile();

  const std::filesystem::path& file() const { return file_; }
  /// What `app` was answered for `kind`, read from the file now; none when
  /// never answered (or the file cannot be read).
  std::optional<bool> answer(std::string_view app, std::string_view kind) const;
  /// Records the answer: under the lock, reads the file again, adds the
  /// answer and replaces the file. Throws `std::system_error` when the
  /// folder, the lock or the file cannot be written.
  void record(std::string_view app, std::string_view kind, bool granted) const;

 private:
  std::filesystem::path file_;
};

class GtkPermissionProvider final : public PermissionProvider,
                                    public std::enable_shared_from_this<GtkPermissionProvider> {
 public:
  /// `app` identifies the application in the file, `appName` names it in
  /// the dialogs; an empty `app` stands for the main bundle's identifier
  /// and name, looked up when first needed.
  GtkPermissionProvider(std::string app, std::string appName, std::filesystem::path file);
  /// The running application (the main bundle's identifier and name).
  static std::shared_ptr<GtkPermissionProvider> forMainBundle();

  /// The text a dialog shows for `kind`; the kinds asked for.
  static std::string question(std::string_view appName, std::string_view kind);
  /// The text a dialog shows under the question for `kind` ("" for none).
  static std::string explanation(std::string_view kind);

  bool isProcessTrusted(bool prompt) override;
  bool preflightScreenCaptureAccess() override;
  bool requestScreenCaptureAccess() override;
  std::int32_t determinePermissionToAutomate(std::string_view bundleIdentifier, bool askUserIfNeeded) override;
  std::int64_t eventStoreAuthorizationStatus(EventEntityType entity) override;
  void requestFullAccess(EventEntityType entity, ThrowingCompletion completion) override;
  void requestWriteOnlyAccessToEvents(ThrowingCompletion completion) override;
  std::int64_t captureDeviceAuthorizationStatus(CaptureMediaType media) override;
  void requestCaptureAccess(CaptureMediaType media, Completion completion) override;
  std::int64_t contactsAuthorizationStatus() override;
  void requestContactsAccess(ThrowingCompletion completion) override;
  std::shared_ptr<LocationManager> makeLocationManager() override;

 private:
  class GtkLocationManager;

  /// The application's identifier (its name set beside it).
  const std::string& app();
  /// The platform status of `kind` from the file.
  std::int64_t status(std::string_view kind);
  /// Answers `done` with the stored answer, or asks (once for all who wait on `kind`).
  void ask(std::string kind, std::function<void(bool)> done);
  void showDialog(const std::string& kind);
  void answered(const std::string& kind, bool granted, bool remember);

  std::string app_;
  std::string appName_;
  ConsentStore store_;
  std::mutex mutex_;
  std::map<std::string, std::vector<std::function<void(bool)>>> waiting_;  // by kind, while its dialog is open
};

/// Installs the provider for the running application.
void installGtkConsent();

}  // namespace platform::gtk
