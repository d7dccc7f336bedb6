#pragma once
// The desktop's side of the application object: what the system does when
// the program asks to become active, hides or shows itself, asks for the
// user's attention or shows the standard About panel. The application object
// keeps its own state (hidden, the pending attention requests, the About
// panel's showings) and tells the installed system after each change; the
// system reports back what the user does through the workspace
// (`Workspace::activate`) and the application's requests of the system.
//
// One system per process: headless until a desktop backend installs its
// own. The headless system makes an activation request take effect at once
// through the workspace and a hidden program inactive; it shows nothing.
//
// Used on the main thread.

#include <memory>
#include <optional>
#include <vector>

#include "Platform/Application/Application.hpp"

namespace platform {

class ApplicationSystem {
 public:
  virtual ~ApplicationSystem() = default;

  /// The installed system (a new headless one until another is installed).
  static std::shared_ptr<ApplicationSystem> current();
  /// Installs `system`; null brings a new headless one back.
  static void install(std::shared_ptr<ApplicationSystem> system);

  /// The program asks to become the active application; `ignoringOtherApps`:
  /// even while another application is active. The program becomes active
  /// when the system says so (`Workspace::activate`), now or later, or not.
  virtual void activate(Application& application, bool ignoringOtherApps) = 0;
  /// The program hid itself (before "NSApplicationDidHideNotification").
  virtual void hide(Application& application) = 0;
  /// The program shows itself again (before
  /// "NSApplicationDidUnhideNotification").
  virtual void unhide(Application& application) = 0;
  /// The program's attention requests changed: `pending` are those not
  /// ended, oldest first (empty: none asks for attention any more).
  virtual void userAttentionRequestsChanged(Application& application,
                                            const std::vector<UserAttentionRequest>& pending) = 0;
  /// Shows the standard About panel, with `options` in place of the
  /// defaults they name.
  virtual void showAboutPanel(Application& application, const AboutPanelOptions& options) = 0;
  /// Shows the character palette for the focused text; a system without
  /// one shows nothing.
  virtual void showCharacterPalette(Application& /*application*/) {}
  /// The application's icon image changed: `image` is what is to be shown
  /// now (`Application::applicationIconImage()`), none for no icon of the
  /// program's own. Nothing here: without a desktop nothing shows it.
  virtual void applicationIconImageChanged(Application& /*application*/, const std::optional<Image>& /*image*/) {}
  /// The application's own appearance changed: `appearance` is the new one,
  /// null when the program follows the system again. Nothing here.
  virtual void applicationAppearanceChanged(Application& /*application*/,
                                            const std::shared_ptr<const Appearance>& /*appearance*/) {}
};

/// The system where no desktop backend answers (see the top of the file).
class HeadlessApplicationSystem final : public ApplicationSystem {
 public:
  void activate(Application& application, bool ignoringOtherApps) override;
  void hide(Application& application) override;
  void unhide(Application& application) override;
  void userAttentionRequestsChanged(Application& application,
                                    const std::vector<UserAttentionRequest>& pending) override;
  void showAboutPanel(Application& application, const AboutPanelOptions& options) override;
};

}  // namespace platform
