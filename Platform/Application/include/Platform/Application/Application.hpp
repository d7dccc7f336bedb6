#pragma once
// The application object of the running program and the running
// applications; the workspace that tracks which of them is active is in
// Workspace.hpp.
//
// `Application::shared()` is the one application object (see `Application`
// below); a `HeadlessApplication` unless the program or a test made or
// installed another. Activation
// changes go through the workspace, which posts on its own notification
// centre "NSWorkspaceDidDeactivateApplicationNotification" for the
// application that stops being active and
// "NSWorkspaceDidActivateApplicationNotification" for the one that becomes
// active (user info: the `RunningApplication` under
// "NSWorkspaceApplicationKey"), and on the default centre
// "NSApplicationDidResignActiveNotification" and
// "NSApplicationDidBecomeActiveNotification" when the running program itself
// is concerned (object: the shared application object, when it exists).
// Notifications are posted synchronously on the thread that
// made the change (the main thread, for the application object).
//
// Running applications of other processes are found by bundle identifier:
// a process whose executable lies directly in a bundle's "Contents/MacOS/"
// folder is an application of that bundle, identified by the bundle's
// "CFBundleIdentifier". Each is watched until its process ends; it then
// reports itself terminated, and observers of its key "terminated" (new
// value: true) are told on the thread that noticed the end. Such an
// application can be asked to quit (SIGTERM) or be forced to (SIGKILL):
// the signal goes through a pidfd of the process found, so it never reaches
// another process that took its number after it ended.

#include <any>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "Platform/Application/ApplicationDelegate.hpp"
#include "Platform/Application/DockTile.hpp"
#include "Platform/Application/PresentationOptions.hpp"
#include "Platform/Application/Workspace.hpp"
#include "Platform/Events/Appearance.hpp"
#include "Platform/Events/Responder.hpp"
#include "Platform/Notifications/NotificationCenter.hpp"
#include "Platform/Objects/KeyValueObject.hpp"
#include "Platform/Windowing/Window.hpp"

namespace platform {

inline constexpr std::string_view NSApplicationDidBecomeActiveNotification = "NSApplicationDidBecomeActiveNotification";
inline constexpr std::string_view NSApplicationDidResignActiveNotification = "NSApplicationDidResignActiveNotification";

/// How an application shows itself: in the Dock with a menu bar, as an
/// accessory without either, or not at all.
enum class ActivationPolicy : std::int64_t { regular = 0, accessory = 1, prohibited = 2 };

inline constexpr std::string_view NSRunningApplicationTerminatedKey = "terminated";

/// Keys of the standard About panel's options: the application's version
/// line, and the build version shown in brackets after it.
inline constexpr std::string_view NSAboutPanelOptionApplicationVersion = "ApplicationVersion";
inline constexpr std::string_view NSAboutPanelOptionVersion = "Version";
/// What the standard About panel shows instead of its defaults, by option key.
using AboutPanelOptions = std::map<std::string, std::string, std::less<>>;

/// How insistently the application asks for the user's attention: a
/// critical request lasts until the application becomes active or the
/// request is cancelled; an informational one is shown once (and also ends
/// then).
enum class RequestUserAttentionType : std::int64_t { criticalRequest = 0, informationalRequest = 10 };

/// A request for attention the application made and that has not ended yet.
struct UserAttentionRequest {
  std::int64_t number = 0;
  RequestUserAttentionType type = RequestUserAttentionType::criticalRequest;
  friend bool operator==(const UserAttentionRequest&, const UserAttentionRequest&) = default;
};

/// A running application, identified by object identity (one object per
/// process found). Key-value coding: "terminated" (a boolean, read-only).
class RunningApplication : public KeyValueObject {
 public:
  /// An application described by the caller; nothing watches its process.
  RunningApplication(std::optional<std::string> bundleIdentifier, int processIdentifier,
                     std::optional<std::filesystem::path> bundlePath = std::nullopt);
  ~RunningApplication() override;

  /// The running program itself (its bundle identifier from the main bundle).
  static const std::shared_ptr<RunningApplication>& current();

  /// The running applications whose bundle has `bundleIdentifier` (see the
  /// top of this file), the running program among them when it is one;
  /// processes that ended meanwhile may still be listed, reporting
  /// themselves terminated soon. Processes of other users, whose executable
  /// cannot be read, are not found.
  static std::vector<std::shared_ptr<RunningApplication>> runningApplicationsWithBundleIdentifier(
      std::string_view bundleIdentifier);
  /// The application of the running process `processIdentifier`: the
  /// running program itself, else one object per process found (watched
  /// like those above), with its bundle when its executable lies in one.
  /// Null when no such process runs or its executable cannot be read (a
  /// process of another user).
  static std::shared_ptr<RunningApplication> runningApplicationWithProcessIdentifier(int processIdentifier);

  const std::optional<std::string>& bundleIdentifier() const { return bundleIdentifier_; }
  int processIdentifier() const { return processIdentifier_; }
  /// The bundle's folder, when known.
  const std::optional<std::filesystem::path>& bundlePath() const { return bundlePath_; }
  /// Whether it is the workspace's active application.
  bool isActive() const;
  /// Whether its process has ended.
  virtual bool isTerminated() const;
  /// The application's icon: for the running program the application
  /// object's icon image (`Application::applicationIconImage`), for another
  /// the icon its bundle's "CFBundleIconFile" names; none without a bundle
  /// or a readable icon.
  std::optional<Image> icon() const;

  /// Asks the application to quit: SIGTERM to its process, which may
  /// handle or ignore it. True when the signal was sent; false when the
  /// process has ended, and for the running program itself and an
  /// application described by the caller, whose processes nothing watches.
  /// Safe from any thread.
  bool terminate();
  /// Makes the application quit at once: SIGKILL to its process. True and
  /// false as for `terminate`.
  bool forceTerminate();

 protected:
  /// Records that the process has ended and tells the observers of
  /// "terminated"; later calls do nothing.
  void markTerminated();

 private:
  struct Watch;
  friend struct Watch;
  friend class Workspace;  // watches the applications it starts
  /// Sends `signal` through the watch's pidfd; see `terminate`.
  bool sendSignal(int signal);
  /// The one object of process `pid` started at `started`, watched until it
  /// ends; null when it is gone.
  static std::shared_ptr<RunningApplication> watchedApplication(int pid, unsigned long long started,
                                                                std::optional<std::string> bundleIdentifier,
                                                                std::optional<std::filesystem::path> bundlePath);

  std::optional<std::string> bundleIdentifier_;
  int processIdentifier_;
  std::optional<std::filesystem::path> bundlePath_;
  std::atomic<bool> terminated_{false};
  std::atomic<bool> announced_{false};
  std::unique_ptr<Watch> watch_;
};

inline constexpr std::string_view NSApplicationWillFinishLaunchingNotification =
    "NSApplicationWillFinishLaunchingNotification";
inline constexpr std::string_view NSApplicationDidFinishLaunchingNotification =
    "NSApplicationDidFinishLaunchingNotification";
inline constexpr std::string_view NSApplicationWillTerminateNotification = "NSApplicationWillTerminateNotification";
inline constexpr std::string_view NSApplicationDidHideNotification = "NSApplicationDidHideNotification";
inline constexpr std::string_view NSApplicationDidUnhideNotification = "NSApplicationDidUnhideNotification";

/// Thrown by `Application::sharedAs` when the shared application object
/// already exists as an object of another class.
class ApplicationError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

/// The program's application object: one shared object per process, made on
/// the first request as the class the program names (`sharedAs<T>()`, for a
/// program with its own subclass) or as a `HeadlessApplication` (`shared()`),
/// or installed by a test. Used on the main thread.
///
/// Launch and termination: `run()` finishes launching (posting on the
/// default centre "NSApplicationWillFinishLaunchingNotification", then
/// "NSApplicationDidFinishLaunchingNotification") and runs the main run loop
/// until `terminate` completes. `terminate` asks the delegate whether to
/// terminate; unless it cancels, posts "NSApplicationWillTerminateNotification"
/// and makes `run()` return. The process is not ended here: the program
/// returns from `run()` and exits itself. The application's own
/// notifications carry the application as their object; the activation
/// notifications come from the workspace (see the top of this file).
///
/// Hiding: `hide` tells the system (the headless one makes the program
/// inactive when it was active) and posts "NSApplicationDidHideNotification";
/// `unhide` and `unhideWithoutActivation` tell the system and post
/// "NSApplicationDidUnhideNotification", `unhide` then activates. A hidden
/// program that becomes active is unhidden first. The windows' own state
/// (visible or not) does not change by hiding.
///
/// Windows: the application answers from the window system
/// (Platform/Windowing/Window.hpp), where every window lists itself when
/// made (until `removeWindow` or until it is released); `orderedWindows()`
/// gives the visible ones front to back. Key and main window are the window
/// system's.
///
/// Actions: the application is a `Responder` whose next responder is its
/// delegate. It answers "terminate:", "hide:", "unhide:" and
/// "orderFrontStandardAboutPanel:" itself, and sends menu items' actions (it
/// installs the menus' action sender when it becomes the shared object).
///
/// Events: `sendEvent` takes each event the system delivers to the program.
/// The local event monitors see it first (LocalEventMonitor.hpp) and may
/// change or swallow it. Key events then go to the key window, other events
/// to the window the event names (`Event::windowNumber`); an event for no
/// window goes nowhere. A key press with Command or Control is first
/// offered as a key equivalent: to the key window's `performKeyEquivalent`,
/// then to the main menu (this object's `performKeyEquivalent`); only when
/// neither takes it does the key window's first responder get it. Each is
/// offered the press once: a view that offers it to the main menu itself
/// (through this object's `performKeyEquivalent`) uses up the main menu's
/// turn, and the window does not offer it to its views again.
///
/// The desktop's side (activation, hiding, attention requests, the About
/// panel, the character palette) goes through the installed `ApplicationSystem`
/// (ApplicationSystem.hpp); the application object keeps the state.
///
/// The standard About panel: each showing is counted and the options it was
/// shown with are kept, so they can be read back; the system shows it.
class Application : public Responder {
 public:
  explicit Application(ActivationPolicy policy = ActivationPolicy::regular);
  ~Application() override;

  /// The shared application object; made as a `HeadlessApplication` when
  /// there is none yet.
  static std::shared_ptr<Application> shared();
  /// The shared application object, made as a `T` when there is none yet;
  /// throws `ApplicationError` when it exists and is no `T`.
  template <class T>
  static std::shared_ptr<T> sharedAs();
  /// Makes `application` the shared object; null drops the shared object, so
  /// that the next request makes a new one.
  static void install(std::shared_ptr<Application> application);

  // Activation policy and activation: how the system answers. Here the
  // policy is kept and every change succeeds, an activation request goes to
  // the installed `ApplicationSystem` (the headless one activates at once
  // through the workspace) and a yield is noted by nobody.
  virtual ActivationPolicy activationPolicy() const;
  /// False when the system refuses the change (the policy stays).
  virtual bool setActivationPolicy(ActivationPolicy policy);
  /// Asks to become the active application.
  virtual void activateIgnoringOtherApps(bool flag);
  /// Lets `application` take activation from this one when it asks next.
  virtual void yieldActivationToApplication(const std::shared_ptr<RunningApplication>& application);
  /// Whether the running program is the active application.
  bool isActive() const { return RunningApplication::current()->isActive(); }

  /// How the desktop is to present itself while the application is active
  /// (PresentationOptions.hpp); the default options at first. Kept here: no
  /// desktop follows them.
  ApplicationPresentationOptions presentationOptions() const { return presentationOptions_; }
  void setPresentationOptions(ApplicationPresentationOptions options) { presentationOptions_ = options; }

  /// The application's own appearance (Platform/Events/Appearance.hpp):
  /// none at first, so that it follows the system. Setting one tells the
  /// installed `ApplicationSystem`, which shows the program in it.
  std::shared_ptr<const Appearance> appearance() const;
  void setAppearance(std::shared_ptr<const Appearance> appearance);
  /// The appearance the application is drawn in: its own, else the
  /// system's (`SystemAppearance::current()`).
  std::shared_ptr<const Appearance> effectiveAppearance() const;

  /// The application's dock tile (DockTile.hpp), one for the object's life.
  const std::shared_ptr<DockTile>& dockTile() const { return dockTile_; }

  /// The image the desktop shows for the application (in the dock, and on
  /// its windows): the one set with `setApplicationIconImage`, else the
  /// bundle's own icon (the image file among the main bundle's resources
  /// that its "CFBundleIconFile" names; a name without an extension is
  /// looked for as ".icns", then ".png"); none when neither is there or
  /// readable.
  std::optional<Image> applicationIconImage() const;
  /// Shows `image` in place of the bundle's icon; none brings the bundle's
  /// icon back. The installed `ApplicationSystem` is told what to show.
  void setApplicationIconImage(std::optional<Image> image);

  // Attention requests (the dock icon bounces). The requests are kept until
  // they end, so they can be read back; the installed `ApplicationSystem`
  // is told of each change and shows them.
  /// Asks for the user's attention and answers the request's number (each
  /// request a new one, never 0); answers 0 and asks nothing while the
  /// application is active. Every request ends when the application becomes
  /// active.
  std::int64_t requestUserAttention(RequestUserAttentionType type);
  /// Ends the request `request`; nothing for a number that is not pending.
  void cancelUserAttentionRequest(std::int64_t request);
  /// The requests not ended yet, oldest first.
  std::vector<UserAttentionRequest> pendingUserAttentionRequests() const;

  /// The delegate (not kept alive by the application). Setting one moves the
  /// delegate's notification observations to the new one and makes it the
  /// application's next responder.
  std::shared_ptr<ApplicationDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(const std::shared_ptr<ApplicationDelegate>& delegate);

  /// Posts the will- and did-finish-launching notifications; later calls do
  /// nothing. `run()` calls it.
  void finishLaunching();
  /// Whether launching has finished.
  bool isLaunched() const { return launched_; }
  /// Finishes launching and runs the main run loop until `terminate`
  /// completes; returns at once once the application has terminated.
  /// Called on the main thread, outside any job of the main actor.
  void run();
  /// Whether `run()` is running.
  bool isRunning() const { return running_; }
  /// Terminates unless the delegate cancels (see above); nothing once the
  /// application has terminated.
  void terminate(const std::any& sender = {});
  /// Whether a termination completed.
  bool isTerminated() const { return terminated_; }

  bool isHidden() const { return hidden_; }
  void hide(const std::any& sender = {});
  void unhide(const std::any& sender = {});
  void unhideWithoutActivation();

  std::vector<std::shared_ptr<Window>> windows() const;
  std::vector<std::shared_ptr<Window>> orderedWindows() const;
  /// Lists `window` again after `removeWindow`; nothing when it is listed.
  void addWindow(const std::shared_ptr<Window>& window);
  /// Stops listing `window`.
  void removeWindow(const Window& window);
  std::shared_ptr<Window> keyWindow() const;
  std::shared_ptr<Window> mainWindow() const;

  const std::shared_ptr<Menu>& mainMenu() const { return mainMenu_; }
  /// Replaces the main menu, telling the installed `MenuObserver` when it
  /// is another menu.
  void setMainMenu(std::shared_ptr<Menu> menu);
  const std::shared_ptr<Menu>& servicesMenu() const { return servicesMenu_; }
  void setServicesMenu(std::shared_ptr<Menu> menu) { servicesMenu_ = std::move(menu); }
  const std::shared_ptr<Menu>& windowsMenu() const { return windowsMenu_; }
  void setWindowsMenu(std::shared_ptr<Menu> menu) { windowsMenu_ = std::move(menu); }
  const std::shared_ptr<Menu>& helpMenu() const { return helpMenu_; }
  void setHelpMenu(std::shared_ptr<Menu> menu) { helpMenu_ = std::move(menu); }
  /// Lists `window` at the end of the Windows menu under `title`, in place
  /// of the item it had there: choosing the item makes the window key and
  /// brings it to the front ("makeKeyAndOrderFront:" to the application,
  /// the window kept weakly in the item). A file name is shown by its last
  /// component. Nothing without a Windows menu.
  void addWindowsItem(const std::shared_ptr<Window>& window, const std::string& title, bool isFilename);
  /// Removes the item of `window` from the Windows menu, if it has one.
  void removeWindowsItem(const Window& window);
  /// The window a Windows-menu item stands for (null: none, or gone).
  static std::shared_ptr<Window> windowOfWindowsItem(const MenuItem& item);

  /// Sends `action` from `sender` to `target`, or with no target to the
  /// first that answers it of: the key window's first responder and its
  /// next responders, the main window's (when it is another window), the
  /// application and its delegate. True when a responder performed it.
  bool sendAction(std::string_view action, const std::shared_ptr<Responder>& target, const std::any& sender);
  /// The responder `sendAction` would send `action` to, or null.
  std::shared_ptr<Responder> targetForAction(std::string_view action,
                                             const std::shared_ptr<Responder>& target = nullptr) const;
  /// Offers the key press to the main menu; true when one of its items took
  /// it. While `sendEvent` dispatches a key press, only the first offer
  /// reaches the main menu; later ones answer false.
  bool performKeyEquivalent(const Event& event) override;
  /// Dispatches `event`, delivered by the system (see the class comment).
  /// The desktop backend calls it for each event; tests act as the user
  /// with it.
  virtual void sendEvent(const Event& event);
  /// The event `sendEvent` is dispatching (the innermost one while
  /// dispatches nest), as the local monitors left it; none between events.
  const std::optional<Event>& currentEvent() const { return currentEvent_; }
  /// Runs `body` with `event` as the current event, as `sendEvent` does
  /// while it dispatches (a popup's choice is sent so); the current event
  /// is what it was before once `body` returns or throws.
  void withCurrentEvent(const Event& event, const std::function<void()>& body);

  // Requests of the system (the desktop backend turns its own into these;
  // tests act as the system with them).
  /// The user reopened the running program: asks the delegate (with whether
  /// a listed window is visible) and returns its answer.
  bool reopen();
  /// Hands `urls` to the delegate.
  void openURLs(const std::vector<URL>& urls);
  /// Hands `filenames` to the delegate; `reply` receives its answer (given
  /// with `replyToOpenOrPrint`, at once or later). Without a delegate the
  /// answer is failure.
  void openFiles(const std::vector<std::string>& filenames,
                 std::function<void(ApplicationDelegateReply)> reply = {});
  /// Answers the oldest open request still waiting; nothing when none waits.
  void replyToOpenOrPrint(ApplicationDelegateReply reply);
  /// The delegate's answer to continuing an activity of `activityType`
  /// (false without a delegate).
  bool willContinueUserActivity(const std::string& activityType);
  /// Hands `activity` to the delegate; `restorationHandler` receives what
  /// the delegate gives its handler. The delegate's answer (false without one).
  bool continueUserActivity(const UserActivity& activity,
                            ApplicationDelegate::RestorationHandler restorationHandler = {});
  void failToContinueUserActivity(const std::string& activityType, const Error& error);
  /// The delegate's Dock menu, if any.
  std::shared_ptr<Menu> dockMenu();

  /// The action "orderFrontStandardAboutPanel:": shows the standard About
  /// panel with its default contents. Subclasses may show another.
  virtual void orderFrontStandardAboutPanel(const std::any& sender = {});
  /// Shows the standard About panel with `options` in place of the defaults
  /// they name (no options: the defaults).
  void orderFrontStandardAboutPanelWithOptions(const AboutPanelOptions& options);
  /// How often the About panel was shown, and the options of the last
  /// showing (none before the first).
  int aboutPanelShowCount() const { return aboutPanelShowCount_; }
  const std::optional<AboutPanelOptions>& lastAboutPanelOptions() const { return lastAboutPanelOptions_; }

  /// Shows the desktop's character palette (emoji and symbols) for the
  /// focused text; each request is counted.
  void orderFrontCharacterPalette(const std::any& sender = {});
  int characterPaletteShowCount() const { return characterPaletteShowCount_; }

 private:
  friend class RunningApplication;
  friend class Workspace;
  /// The shared object, when one exists (makes none).
  static std::shared_ptr<Application> existingShared();
  static std::shared_ptr<Application> sharedOrMake(std::shared_ptr<Application> (*make)());
  /// The application as the object of its notifications.
  NotificationObject notificationObject();
  void post(std::string_view name);
  void observeForDelegate(const std::shared_ptr<ApplicationDelegate>& delegate);
  /// Ends every pending attention request (the application became active).
  void endUserAttentionRequests();

  mutable std::mutex policyMutex_;
  ActivationPolicy policy_;
  std::weak_ptr<ApplicationDelegate> delegate_;
  std::vector<NotificationObserverToken> delegateObservations_;
  bool launched_ = false;
  bool running_ = false;
  bool terminating_ = false;
  bool terminated_ = false;
  std::atomic<bool> hidden_{false};
  ApplicationPresentationOptions presentationOptions_ = ApplicationPresentationOptions::defaultOptions;
  mutable std::mutex appearanceMutex_;
  std::shared_ptr<const Appearance> appearance_;
  std::shared_ptr<DockTile> dockTile_ = std::make_shared<DockTile>();
  std::optional<Image> applicationIconImage_;
  mutable std::mutex attentionMutex_;
  std::vector<UserAttentionRequest> attentionRequests_;
  std::int64_t lastAttentionRequest_ = 0;
  std::shared_ptr<Menu> mainMenu_;
  std::shared_ptr<Menu> servicesMenu_;
  std::shared_ptr<Menu> windowsMenu_;
  std::shared_ptr<Menu> helpMenu_;
  /// The key press `sendEvent` is offering as a key equivalent, if any.
  struct KeyEquivalentPass {
    bool mainMenuOffered = false;
  };
  KeyEquivalentPass* keyEquivalentPass_ = nullptr;
  std::optional<Event> currentEvent_;
  std::vector<std::function<void(ApplicationDelegateReply)>> pendingOpenReplies_;
  int aboutPanelShowCount_ = 0;
  std::optional<AboutPanelOptions> lastAboutPanelOptions_;
  int characterPaletteShowCount_ = 0;
};

template <class T>
std::shared_ptr<T> Application::sharedAs() {
  static_assert(std::is_base_of_v<Application, T>, "the shared application object is an Application");
  auto application = sharedOrMake([]() -> std::shared_ptr<Application> { return std::make_shared<T>(); });
  auto typed = std::dynamic_pointer_cast<T>(application);
  if (!typed) throw ApplicationError("The shared application object already exists as another class");
  return typed;
}

/// The application object where no desktop backend answers for the system:
/// the policy is kept, and an activation request goes to the installed
/// `ApplicationSystem` (which makes the program active at once when it is
/// the headless one), unless a test asks for it to wait
/// (`Activation::deferred`, finished by `completePendingActivation`) or to
/// be refused.
class HeadlessApplication final : public Application {
 public:
  enum class Activation { immediate, deferred, refused };

  explicit HeadlessApplication(ActivationPolicy policy = ActivationPolicy::regular) : Application(policy) {}

  bool setActivationPolicy(ActivationPolicy policy) override;
  void activateIgnoringOtherApps(bool flag) override;
  void yieldActivationToApplication(const std::shared_ptr<RunningApplication>& application) override;

  /// How activation requests are answered from now on.
  void setActivation(Activation activation);
  /// Whether policy changes succeed from now on (true at first).
  void setPolicyChangesSucceed(bool succeed);
  /// Makes a deferred activation happen now; false when none is pending.
  bool completePendingActivation();

  int activationRequests() const;
  int activationYields() const;
  int policyChanges() const;

 private:
  mutable std::mutex mutex_;
  Activation activation_ = Activation::immediate;
  bool policyChangesSucceed_ = true;
  bool pendingActivation_ = false;
  int activationRequests_ = 0;
  int activationYields_ = 0;
  int policyChanges_ = 0;
};

}  // namespace platform
