#pragma once
// The application delegate: what the program answers when the application
// launches, terminates, is reopened, becomes or stops being active, is asked
// to open URLs or files, continues a user activity handed over from another
// device, or is asked for its Dock menu.
//
// The callbacks that take a notification are delivered as notifications:
// when the delegate is set, the application observes its own launch,
// termination and activation notifications on the default centre for it, so
// the delegate hears them in the order of the centre's observers (it is
// registered when it is set). The others are called by the application
// directly. The delegate is a `Responder`: it is the last responder of the
// action chain and answers the actions it registers (see `Application::sendAction`).
//
// Every callback runs on the main thread. Each default answers as the
// platform does for a delegate that does not implement it.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Events/Responder.hpp"
#include "Platform/Notifications/Notification.hpp"
#include "Platform/Values/Error.hpp"
#include "Platform/Values/URL.hpp"
#include "Platform/Values/UserInfo.hpp"

namespace platform {

class Application;
class Menu;

/// The answer to "should the application terminate?".
enum class ApplicationTerminateReply { terminateCancel = 0, terminateNow = 1 };

/// The answer to a request to open (or print) files, given to
/// `Application::replyToOpenOrPrint`.
enum class ApplicationDelegateReply { success = 0, cancel = 1, failure = 2 };

/// An activity the user began on another device (or in another program) and
/// continues here: its type, its user info and the web page it shows, if any.
struct UserActivity {
  std::string activityType;
  UserInfo userInfo;
  std::optional<URL> webpageURL;
};

class ApplicationDelegate : public Responder {
 public:
  /// Receives the objects that restore the continued activity's state.
  using RestorationHandler = std::function<void(const std::vector<std::shared_ptr<Responder>>& restorableObjects)>;

  // Launch and termination.
  virtual void applicationWillFinishLaunching(const Notification&) {}
  virtual void applicationDidFinishLaunching(const Notification&) {}
  /// Whether `terminate` goes on; terminate now here.
  virtual ApplicationTerminateReply applicationShouldTerminate(Application&) {
    return ApplicationTerminateReply::terminateNow;
  }
  virtual void applicationWillTerminate(const Notification&) {}

  // Reopening and activation.
  /// Asked when the user reopens the running program; `hasVisibleWindows`:
  /// whether any of its windows is visible. True (here) lets the platform go
  /// on with its own handling.
  virtual bool applicationShouldHandleReopen(Application&, bool /*hasVisibleWindows*/) { return true; }
  virtual void applicationDidBecomeActive(const Notification&) {}
  virtual void applicationDidResignActive(const Notification&) {}

  // Opening URLs and files.
  /// URLs the program is asked to open, in the order given. Nothing here.
  virtual void applicationOpenURLs(Application&, const std::vector<URL>&) {}
  /// A file to open; true when it was opened. False here.
  virtual bool applicationOpenFile(Application&, const std::string&) { return false; }
  /// Files to open; the delegate answers with `Application::replyToOpenOrPrint`.
  /// Here each is opened with `applicationOpenFile`, in order, and the reply
  /// is success when every one was opened, failure otherwise.
  virtual void applicationOpenFiles(Application& application, const std::vector<std::string>& filenames);

  // Continuing a user activity.
  /// Whether the program continues an activity of `activityType` itself
  /// (false here: the platform shows its own progress).
  virtual bool applicationWillContinueUserActivityWithType(Application&, const std::string&) { return false; }
  /// Continues `activity`; true when the program handled it. The handler may
  /// be called with the objects that restore its state. False here.
  virtual bool applicationContinueUserActivity(Application&, const UserActivity&, const RestorationHandler&) {
    return false;
  }
  virtual void applicationDidFailToContinueUserActivityWithType(Application&, const std::string&, const Error&) {}

  /// The menu the Dock shows for the program, if any (none here).
  virtual std::shared_ptr<Menu> applicationDockMenu(Application&) { return nullptr; }
};

}  // namespace platform
