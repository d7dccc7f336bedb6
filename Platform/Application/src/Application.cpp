/*
 * Runs the application object: its shared instance, launch and termination, event dispatch, action
 * lookup and the calls to its delegate. Events enter through sendEvent, pass the local monitors
 * and reach a window, with command and control key-downs tried as key equivalents first. Actions
 * without a target climb the key window's responders, then the main window's, then reach the
 * application and its delegate. Effects outside the object go through ApplicationSystem, and
 * window lists come from WindowSystem. State guarded by a mutex is copied out and the lock
 * released before ApplicationSystem is called, so that it may call back.
 */
#include "Platform/Application/Application.hpp"

#include <unistd.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>
#include <stdexcept>
#include <utility>

#include "Platform/Application/ApplicationSystem.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/CoreFoundation/CoreFoundation.hpp"
#include "Platform/Events/LocalEventMonitor.hpp"
#include "Platform/Foundation/Bundle.hpp"
#include "Platform/Menus/Menu.hpp"
#include "Platform/Menus/MenuObserver.hpp"

namespace platform {

const std::shared_ptr<RunningApplication>& RunningApplication::current() {
  // Allocated once and left undeleted, so the returned reference stays valid even while static
  // objects are being destroyed. The bundle path is filled in only for a structured bundle;
  // otherwise it is empty.
  static const auto* itself = new std::shared_ptr<RunningApplication>(std::make_shared<RunningApplication>(
      Bundle::main()->bundleIdentifier(), static_cast<int>(::getpid()),
      Bundle::main()->isStructured() ? std::optional<std::filesystem::path>(Bundle::main()->bundlePath())
                                     : std::nullopt));
  return *itself;
}

// Compares object identity, not process identifiers: a second RunningApplication made for the same
// process would not count as active.
bool RunningApplication::isActive() const { return Workspace::shared().frontmostApplication().get() == this; }

namespace {

struct SharedSlot {
  std::mutex mutex;
  std::shared_ptr<Application> application;
};

SharedSlot& sharedSlot() {
  static auto* slot = new SharedSlot;  // alive for the whole process
  return *slot;
}

/// Menu items send their actions, and menus find who would take an item's
/// action, through whichever object is the shared application at the time.
void installMenuActionSender() {
  // The hooks are set once per process, however often an application is installed. That is enough
  // because each one looks up Application::shared() when it is called instead of holding on to an
  // application.
  static std::once_flag once;
  std::call_once(once, [] {
    Menu::setActionSender([](std::string_view action, const std::shared_ptr<Responder>& target, const std::any& sender) {
      return Application::shared()->sendAction(action, target, sender);
    });
    Menu::setTargetFinder(
        [](std::string_view action) { return Application::shared()->targetForAction(action, nullptr); });
    Menu::setEventScope([](const Event& event, const std::function<void()>& body) {
      Application::shared()->withCurrentEvent(event, body);
    });
  });
}

}  // namespace

Application::Application(ActivationPolicy policy) : policy_(policy) {
  addAction("terminate:", [this](const std::any& sender) { terminate(sender); });
  addAction("hide:", [this](const std::any& sender) { hide(sender); });
  addAction("unhide:", [this](const std::any& sender) { unhide(sender); });
  addAction("orderFrontStandardAboutPanel:",
            [this](const std::any& sender) { orderFrontStandardAboutPanel(sender); });
  addAction("makeKeyAndOrderFront:", [](const std::any& sender) {
    // The pointer form of any_cast gives null for a sender of another type instead of throwing, so
    // this action quietly does nothing unless a menu item sent it.
    const auto* item = std::any_cast<std::shared_ptr<MenuItem>>(&sender);
    if (item == nullptr || !*item) return;
    if (const auto window = windowOfWindowsItem(**item)) window->makeKeyAndOrderFront(sender);
  });
}

namespace {

/// What a Windows-menu item holds as its represented object.
struct WindowsMenuEntry {
  // Weak, so that an item in the menu does not keep its window alive.
  std::weak_ptr<Window> window;
};

}  // namespace

std::shared_ptr<Window> Application::windowOfWindowsItem(const MenuItem& item) {
  // Null for items that hold something else, so ordinary items in the Windows menu are told apart
  // from window entries here and in removeWindowsItem.
  const auto* entry = std::any_cast<WindowsMenuEntry>(&item.representedObject());
  return entry != nullptr ? entry->window.lock() : nullptr;
}

void Application::addWindowsItem(const std::shared_ptr<Window>& window, const std::string& title, bool isFilename) {
  if (!window || !windowsMenu_) return;
  // Removing first keeps at most one item per window, so a second call with a new title replaces
  // the old item.
  removeWindowsItem(*window);
  std::string shown = title;
  if (isFilename) {
    // For a file name only the last component is shown: "/tmp/Report.txt" becomes "Report.txt". A
    // path ending in a slash has an empty last component, and then the whole title stays.
    const std::string name = std::filesystem::path(title).filename().string();
    if (!name.empty()) shown = name;
  }
  auto item = std::make_shared<MenuItem>(std::move(shown), "makeKeyAndOrderFront:");
  // Throws std::bad_weak_ptr if no shared pointer owns the application.
  item->setTarget(Responder::shared_from_this());
  item->setRepresentedObject(WindowsMenuEntry{window});
  windowsMenu_->addItem(std::move(item));
}

void Application::removeWindowsItem(const Window& window) {
  if (!windowsMenu_) return;
  // A copy of the list, so removing items from the menu does not disturb the loop.
  const auto items = windowsMenu_->items();
  for (const auto& item : items) {
    const auto* entry = std::any_cast<WindowsMenuEntry>(&item->representedObject());
    if (entry == nullptr) continue;
    const auto listed = entry->window.lock();
    // Entries whose window is already gone are swept out too. This also covers a call made while
    // the window is being destroyed, when its weak pointer no longer locks.
    if (!listed || listed.get() == &window) windowsMenu_->removeItem(item);
  }
}

void Application::orderFrontStandardAboutPanel(const std::any& /*sender*/) {
  orderFrontStandardAboutPanelWithOptions({});
}

void Application::orderFrontStandardAboutPanelWithOptions(const AboutPanelOptions& options) {
  ++aboutPanelShowCount_;
  lastAboutPanelOptions_ = options;
  ApplicationSystem::current()->showAboutPanel(*this, options);
}

void Application::orderFrontCharacterPalette(const std::any& /*sender*/) {
  ++characterPaletteShowCount_;
  ApplicationSystem::current()->showCharacterPalette(*this);
}

Application::~Application() {
  // The observers were registered for this object's delegate, so they must not outlive it in the
  // center.
  auto& center = NotificationCenter::defaultCenter();
  for (const auto& token : delegateObservations_) center->removeObserver(token);
}

std::shared_ptr<Application> Application::shared() {
  return sharedOrMake([]() -> std::shared_ptr<Application> { return std::make_shared<HeadlessApplication>(); });
}

std::shared_ptr<Application> Application::existingShared() {
  SharedSlot& slot = sharedSlot();
  std::lock_guard lock(slot.mutex);
  return slot.application;
}

std::shared_ptr<Application> Application::sharedOrMake(std::shared_ptr<Application> (*make)()) {
  if (auto existing = existingShared()) return existing;
  // Made outside the lock: a constructor may itself ask for the shared object.
  auto made = make();
  SharedSlot& slot = sharedSlot();
  std::shared_ptr<Application> result;
  {
    std::lock_guard lock(slot.mutex);
    // Two threads can both get here with a new object. The first one stored wins and both callers
    // receive it; the loser stays in `made` and is destroyed on return, after the lock is
    // released.
    if (!slot.application) slot.application = std::move(made);
    result = slot.application;
  }
  installMenuActionSender();
  return result;
}

void Application::install(std::shared_ptr<Application> application) {
  // Noted before the pointer is moved from, as it is null afterwards. Installing null empties the
  // slot, and the next shared() then makes a HeadlessApplication.
  const bool installing = application != nullptr;
  {
    SharedSlot& slot = sharedSlot();
    std::lock_guard lock(slot.mutex);
    slot.application = std::move(application);
  }
  if (installing) installMenuActionSender();
}

ActivationPolicy Application::activationPolicy() const {
  std::lock_guard lock(policyMutex_);
  return policy_;
}

bool Application::setActivationPolicy(ActivationPolicy policy) {
  std::lock_guard lock(policyMutex_);
  policy_ = policy;
  return true;
}

void Application::activateIgnoringOtherApps(bool flag) { ApplicationSystem::current()->activate(*this, flag); }

void Application::yieldActivationToApplication(const std::shared_ptr<RunningApplication>&) {}

NotificationObject Application::notificationObject() {
  if (auto self = weak_from_this().lock()) return NotificationObject(std::static_pointer_cast<Application>(self));
  return NotificationObject(this);  // not owned by a shared pointer (a test's local object)
}

std::int64_t Application::requestUserAttention(RequestUserAttentionType type) {
  // An active application has the user's attention already: it gets 0 and nothing is recorded.
  if (isActive()) return 0;
  std::int64_t number = 0;
  std::vector<UserAttentionRequest> pending;
  {
    std::lock_guard lock(attentionMutex_);
    number = ++lastAttentionRequest_;
    attentionRequests_.push_back(UserAttentionRequest{number, type});
    // The system gets the complete list of pending requests, copied under the lock, not just the
    // new one.
    pending = attentionRequests_;
  }
  ApplicationSystem::current()->userAttentionRequestsChanged(*this, pending);
  return number;
}

void Application::cancelUserAttentionRequest(std::int64_t request) {
  std::vector<UserAttentionRequest> pending;
  {
    std::lock_guard lock(attentionMutex_);
    const auto ended = std::erase_if(
        attentionRequests_, [request](const UserAttentionRequest& held) { return held.number == request; });
    // An unknown or already cancelled number changes nothing, so the system is not told.
    if (ended == 0) return;
    pending = attentionRequests_;
  }
  ApplicationSystem::current()->userAttentionRequestsChanged(*this, pending);
}

std::vector<UserAttentionRequest> Application::pendingUserAttentionRequests() const {
  std::lock_guard lock(attentionMutex_);
  return attentionRequests_;
}

namespace {

/// The bundle's own icon: the image file its "CFBundleIconFile" names among
/// its resources, if there is one that reads.
std::optional<Image> bundleIconImage(const std::shared_ptr<Bundle>& bundle) {
  if (!bundle) return std::nullopt;
  const auto name = cfCast<CFString>(bundle->objectForInfoDictionaryKey("CFBundleIconFile"));
  if (!name || name->view().empty()) return std::nullopt;
  const std::filesystem::path named = std::filesystem::path(bundle->resourcePath()) / std::string(name->view());
  std::vector<std::filesystem::path> candidates;
  // A name with an extension is tried only as it stands; one without is tried as .icns, then as
  // .png. "AppIcon" gives AppIcon.icns and AppIcon.png, while "Icon.v2" counts as having an
  // extension and is looked up only under that name.
  if (named.has_extension()) {
    candidates.push_back(named);
  } else {
    candidates = {std::filesystem::path(named).replace_extension(".icns"),
                  std::filesystem::path(named).replace_extension(".png")};
  }
  for (const auto& file : candidates) {
    std::error_code error;
    // With the error code a path that cannot be examined is skipped like a missing one instead of
    // throwing.
    if (!std::filesystem::is_regular_file(file, error)) continue;
    try {
      return Image::contentsOfFile(file);
    } catch (const std::exception&) {
      // Not an image we read: try the next name.
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<Image> Application::applicationIconImage() const {
  // An icon set at run time wins over the bundle's. The bundle's is looked up again on every call,
  // as the result is not stored.
  if (applicationIconImage_) return applicationIconImage_;
  return bundleIconImage(Bundle::main());
}

std::optional<Image> RunningApplication::icon() const {
  // This process shows the icon set at run time, which its bundle does not know about.
  // existingShared is used so that asking for an icon does not create an application as a side
  // effect.
  if (this == current().get()) {
    if (auto application = Application::existingShared()) return application->applicationIconImage();
    return bundleIconImage(Bundle::main());
  }
  if (!bundlePath_) return std::nullopt;
  return bundleIconImage(Bundle::withPath(*bundlePath_));
}

void Application::setApplicationIconImage(std::optional<Image> image) {
  applicationIconImage_ = std::move(image);
  // Passes the icon now in effect rather than the argument: after setting nullopt the system
  // receives the bundle's icon, if it has one.
  ApplicationSystem::current()->applicationIconImageChanged(*this, applicationIconImage());
}

std::shared_ptr<const Appearance> Application::appearance() const {
  std::lock_guard lock(appearanceMutex_);
  return appearance_;
}

void Application::setAppearance(std::shared_ptr<const Appearance> appearance) {
  {
    std::lock_guard lock(appearanceMutex_);
    // Compares pointers, so another object with equal contents still counts as a change.
    if (appearance_ == appearance) return;
    appearance_ = appearance;
  }
  ApplicationSystem::current()->applicationAppearanceChanged(*this, appearance);
}

std::shared_ptr<const Appearance> Application::effectiveAppearance() const {
  if (auto own = appearance()) return own;
  return SystemAppearance::current()->appearance();
}

void Application::endUserAttentionRequests() {
  {
    std::lock_guard lock(attentionMutex_);
    if (attentionRequests_.empty()) return;
    attentionRequests_.clear();
  }
  ApplicationSystem::current()->userAttentionRequestsChanged(*this, {});
}

void Application::post(std::string_view name) {
  NotificationCenter::defaultCenter()->post(NotificationName(name), notificationObject());
}

void Application::setDelegate(const std::shared_ptr<ApplicationDelegate>& delegate) {
  auto& center = NotificationCenter::defaultCenter();
  // The old delegate's observers go first; otherwise it would still hear launch and termination
  // notifications after being replaced.
  for (const auto& token : delegateObservations_) center->removeObserver(token);
  delegateObservations_.clear();
  delegate_ = delegate;
  // Puts the delegate behind the application in the responder chain, which is how tryToPerform in
  // sendAction gets to it.
  setNextResponder(delegate);
  if (delegate) observeForDelegate(delegate);
}

void Application::observeForDelegate(const std::shared_ptr<ApplicationDelegate>& delegate) {
  using Callback = void (ApplicationDelegate::*)(const Notification&);
  const std::pair<std::string_view, Callback> callbacks[] = {
      {NSApplicationWillFinishLaunchingNotification, &ApplicationDelegate::applicationWillFinishLaunching},
      {NSApplicationDidFinishLaunchingNotification, &ApplicationDelegate::applicationDidFinishLaunching},
      {NSApplicationWillTerminateNotification, &ApplicationDelegate::applicationWillTerminate},
      {NSApplicationDidBecomeActiveNotification, &ApplicationDelegate::applicationDidBecomeActive},
      {NSApplicationDidResignActiveNotification, &ApplicationDelegate::applicationDidResignActive},
  };
  // The center keeps the callbacks, so a strong pointer in them would keep the delegate alive.
  // Locking it for each call also holds the delegate until its method returns.
  std::weak_ptr<ApplicationDelegate> weak = delegate;
  for (const auto& [name, callback] : callbacks) {
    delegateObservations_.push_back(NotificationCenter::defaultCenter()->addObserver(
        NotificationName(name), notificationObject(), [weak, callback](const Notification& notification) {
          if (auto held = weak.lock()) ((*held).*callback)(notification);
        }));
  }
}

void Application::finishLaunching() {
  if (launched_) return;
  // Set before posting, so that a delegate calling finishLaunching from one of these notifications
  // does not launch twice.
  launched_ = true;
  post(NSApplicationWillFinishLaunchingNotification);
  post(NSApplicationDidFinishLaunchingNotification);
}

void Application::run() {
  if (terminated_) return;
  finishLaunching();
  // A terminate during launch finds running_ still false and does not stop the loop, so run must
  // not enter it here.
  if (terminated_) return;  // terminated while launching
  running_ = true;
  MainRunLoop::run();
  running_ = false;
}

void Application::terminate(const std::any&) {
  // terminating_ stops a second round when the delegate or an observer calls terminate again while
  // the first call is still asking or posting.
  if (terminated_ || terminating_) return;
  terminating_ = true;
  const auto delegate = this->delegate();
  const auto reply = delegate ? delegate->applicationShouldTerminate(*this) : ApplicationTerminateReply::terminateNow;
  // Only terminateCancel keeps the application going, and it clears the flag so that a later
  // terminate asks again. Any other reply carries on below.
  if (reply == ApplicationTerminateReply::terminateCancel) {
    terminating_ = false;
    return;
  }
  post(NSApplicationWillTerminateNotification);
  // Set after the notification, so observers run before the application counts as terminated.
  terminated_ = true;
  terminating_ = false;
  // Outside run there is no loop of ours to stop; a later run() returns at once because
  // terminated_ is set.
  if (running_) MainRunLoop::stop();
}

void Application::hide(const std::any&) {
  // The exchange tests and sets in one step, so of several calls only the one that changes the
  // state tells the system and posts.
  if (hidden_.exchange(true)) return;
  ApplicationSystem::current()->hide(*this);
  post(NSApplicationDidHideNotification);
}

void Application::unhide(const std::any&) {
  // Activation is requested even if the application was not hidden, unlike the unhide
  // notification, which needs a real change.
  unhideWithoutActivation();
  activateIgnoringOtherApps(false);
}

void Application::unhideWithoutActivation() {
  if (!hidden_.exchange(false)) return;
  ApplicationSystem::current()->unhide(*this);
  post(NSApplicationDidUnhideNotification);
}

std::vector<std::shared_ptr<Window>> Application::windows() const { return WindowSystem::shared().windows(); }

std::vector<std::shared_ptr<Window>> Application::orderedWindows() const {
  return WindowSystem::shared().orderedWindows();
}

void Application::addWindow(const std::shared_ptr<Window>& window) {
  if (!window) throw std::invalid_argument("Application::addWindow: no window");
  WindowSystem::shared().addWindow(*window);
}

void Application::removeWindow(const Window& window) { WindowSystem::shared().removeWindow(window); }

void Application::setMainMenu(std::shared_ptr<Menu> menu) {
  if (menu == mainMenu_) return;
  mainMenu_ = std::move(menu);
  // Called after the new menu is stored, so the observer already sees it through the application.
  if (auto* observer = MenuObserver::current()) observer->mainMenuDidChange();
}

std::shared_ptr<Window> Application::keyWindow() const { return WindowSystem::shared().keyWindow(); }

std::shared_ptr<Window> Application::mainWindow() const { return WindowSystem::shared().mainWindow(); }

std::shared_ptr<Responder> Application::targetForAction(std::string_view action,
                                                        const std::shared_ptr<Responder>& target) const {
  // A given target answers for itself or not at all: its next responders are not searched.
  if (target) return target->respondsToAction(action) ? target : nullptr;
  auto firstAnswering = [action](std::shared_ptr<Responder> responder) -> std::shared_ptr<Responder> {
    for (; responder; responder = responder->nextResponder()) {
      if (responder->respondsToAction(action)) return responder;
    }
    return nullptr;
  };
  const auto key = keyWindow();
  if (key) {
    if (auto found = firstAnswering(key->firstResponder())) return found;
  }
  // The main window is searched only when it differs from the key window, so no chain is walked
  // twice.
  if (const auto main = mainWindow(); main && main != key) {
    if (auto found = firstAnswering(main->firstResponder())) return found;
  }
  // The application, then its delegate (its next responder).
  if (respondsToAction(action)) return std::const_pointer_cast<Responder>(weak_from_this().lock());
  auto delegate = this->delegate();
  return delegate && delegate->respondsToAction(action) ? delegate : nullptr;
}

bool Application::sendAction(std::string_view action, const std::shared_ptr<Responder>& target,
                             const std::any& sender) {
  if (!target) {
    // The application itself may not be owned by a shared pointer (a test's
    // local object): it answers directly rather than through the lookup.
    const auto key = keyWindow();
    const auto main = mainWindow();
    // Searches in the same order as targetForAction. Keep the two in step, as menus use that
    // lookup to find who would take an action that is sent here.
    for (const auto& window : {key, main == key ? nullptr : main}) {
      if (!window) continue;
      for (auto responder = window->firstResponder(); responder; responder = responder->nextResponder()) {
        if (responder->respondsToAction(action)) {
          responder->performAction(action, sender);
          return true;
        }
      }
    }
    return tryToPerform(action, sender);  // the application, then its delegate
  }
  if (!target->respondsToAction(action)) return false;
  target->performAction(action, sender);
  return true;
}

bool Application::performKeyEquivalent(const Event& event) {
  // Within one sendEvent pass the main menu is offered the event at most once: the first call sets
  // the mark and a further one returns false. Outside a pass the pointer is null and each call
  // reaches the menu.
  if (keyEquivalentPass_ != nullptr) {
    if (keyEquivalentPass_->mainMenuOffered) return false;
    keyEquivalentPass_->mainMenuOffered = true;
  }
  const auto menu = mainMenu_;  // an item's action may replace the main menu
  return menu && menu->performKeyEquivalent(event);
}

void Application::withCurrentEvent(const Event& event, const std::function<void()>& body) {
  // The destructor puts the outer event back even when the body throws, and nested calls unwind in
  // reverse order.
  struct Restore {
    Application& application;
    std::optional<Event> outer;
    ~Restore() { application.currentEvent_ = std::move(outer); }
  } restore{*this, std::exchange(currentEvent_, event)};
  body();
}

void Application::sendEvent(const Event& event) {
  // A monitor may hand back a different event, so everything below uses `delivered` and not the
  // argument.
  const std::optional<Event> left = dispatchToLocalMonitors(event);
  if (!left) return;  // a monitor swallowed it
  const Event& delivered = *left;
  struct CurrentEventScope {
    Application& application;
    std::optional<Event> outer;
    ~CurrentEventScope() { application.currentEvent_ = std::move(outer); }
  } currentScope{*this, std::exchange(currentEvent_, delivered)};
  const bool keyEvent = delivered.type == EventType::keyDown || delivered.type == EventType::keyUp ||
                        delivered.type == EventType::flagsChanged;
  std::shared_ptr<Window> window;
  // Key events go to the key window whatever window number they carry. Other events go by number,
  // and one with number 0 reaches no window.
  if (keyEvent) {
    window = keyWindow();
  } else if (delivered.windowNumber != 0) {
    window = WindowSystem::shared().windowWithNumber(delivered.windowNumber);
  }
  // Only key-downs qualify: the key-up of Command-S takes the plain path to the key window.
  const bool keyEquivalent =
      delivered.type == EventType::keyDown && (contains(delivered.modifierFlags, ModifierFlags::command) ||
                                               contains(delivered.modifierFlags, ModifierFlags::control));
  if (!keyEquivalent) {
    if (window) window->sendEvent(delivered);
    return;
  }
  // A key equivalent's action may run a nested loop that dispatches other
  // events: each dispatch has its own pass.
  KeyEquivalentPass pass;
  // Declared after `pass`, so it is destroyed first and the member never points at a pass that has
  // gone.
  struct PassScope {
    Application& application;
    KeyEquivalentPass* outer;
    ~PassScope() { application.keyEquivalentPass_ = outer; }
  } scope{*this, std::exchange(keyEquivalentPass_, &pass)};
  // For Command-S the key window is tried first, then the main menu, and only if both decline does
  // the window get it as ordinary input. The first taker ends the dispatch.
  if (window && window->performKeyEquivalent(delivered)) return;
  if (performKeyEquivalent(delivered)) return;
  if (window) window->sendEventAfterKeyEquivalents(delivered);
}

bool Application::reopen() {
  const auto delegate = this->delegate();
  // Without a delegate the answer is true, whether or not a window is visible.
  if (!delegate) return true;
  bool hasVisibleWindows = false;
  for (const auto& window : windows()) hasVisibleWindows = hasVisibleWindows || window->isVisible();
  return delegate->applicationShouldHandleReopen(*this, hasVisibleWindows);
}

void Application::openURLs(const std::vector<URL>& urls) {
  if (const auto delegate = this->delegate()) delegate->applicationOpenURLs(*this, urls);
}

void Application::openFiles(const std::vector<std::string>& filenames,
                            std::function<void(ApplicationDelegateReply)> reply) {
  // Queued before the delegate is asked, because it may reply before applicationOpenFiles returns,
  // as the default implementation does.
  pendingOpenReplies_.push_back(std::move(reply));
  const auto delegate = this->delegate();
  if (!delegate) {
    replyToOpenOrPrint(ApplicationDelegateReply::failure);
    return;
  }
  delegate->applicationOpenFiles(*this, filenames);
}

void Application::replyToOpenOrPrint(ApplicationDelegateReply reply) {
  // Replies are matched to requests in order, oldest first; one that arrives with nothing waiting
  // is ignored.
  if (pendingOpenReplies_.empty()) return;
  auto waiting = std::move(pendingOpenReplies_.front());
  // Taken off the queue before it is called, so that the callback can open more files or reply
  // again without meeting its own entry.
  pendingOpenReplies_.erase(pendingOpenReplies_.begin());
  if (waiting) waiting(reply);
}

bool Application::willContinueUserActivity(const std::string& activityType) {
  const auto delegate = this->delegate();
  return delegate && delegate->applicationWillContinueUserActivityWithType(*this, activityType);
}

bool Application::continueUserActivity(const UserActivity& activity,
                                       ApplicationDelegate::RestorationHandler restorationHandler) {
  const auto delegate = this->delegate();
  if (!delegate) return false;
  ApplicationDelegate::RestorationHandler handler =
      [restorationHandler = std::move(restorationHandler)](const std::vector<std::shared_ptr<Responder>>& objects) {
        // The wrapper lets the delegate call the handler even when the caller passed none; calling
        // an empty std::function would throw.
        if (restorationHandler) restorationHandler(objects);
      };
  return delegate->applicationContinueUserActivity(*this, activity, handler);
}

void Application::failToContinueUserActivity(const std::string& activityType, const Error& error) {
  if (const auto delegate = this->delegate()) {
    delegate->applicationDidFailToContinueUserActivityWithType(*this, activityType, error);
  }
}

std::shared_ptr<Menu> Application::dockMenu() {
  const auto delegate = this->delegate();
  return delegate ? delegate->applicationDockMenu(*this) : nullptr;
}

void ApplicationDelegate::applicationOpenFiles(Application& application, const std::vector<std::string>& filenames) {
  bool opened = true;
  // The file is opened before `opened` is consulted, so one failure does not skip the rest: if the
  // second of three files fails, the third is still tried and the reply is failure. An empty list
  // replies success.
  for (const auto& filename : filenames) opened = applicationOpenFile(application, filename) && opened;
  application.replyToOpenOrPrint(opened ? ApplicationDelegateReply::success : ApplicationDelegateReply::failure);
}

bool HeadlessApplication::setActivationPolicy(ActivationPolicy policy) {
  {
    std::lock_guard lock(mutex_);
    // Counts refused attempts as well, as the count goes up before the outcome is checked.
    ++policyChanges_;
    if (!policyChangesSucceed_) return false;
  }
  return Application::setActivationPolicy(policy);
}

void HeadlessApplication::activateIgnoringOtherApps(bool flag) {
  {
    std::lock_guard lock(mutex_);
    ++activationRequests_;
    if (activation_ == Activation::refused) return;
    if (activation_ == Activation::deferred) {
      // A flag, not a count: several deferred requests are completed by a single
      // completePendingActivation. Both the refused and the deferred case have already been
      // counted above.
      pendingActivation_ = true;
      return;
    }
  }
  Application::activateIgnoringOtherApps(flag);
}

void HeadlessApplication::yieldActivationToApplication(const std::shared_ptr<RunningApplication>&) {
  std::lock_guard lock(mutex_);
  ++activationYields_;
}

void HeadlessApplication::setActivation(Activation activation) {
  std::lock_guard lock(mutex_);
  // Leaves an activation that is already pending in place, so it can still be completed after the
  // mode changes.
  activation_ = activation;
}

void HeadlessApplication::setPolicyChangesSucceed(bool succeed) {
  std::lock_guard lock(mutex_);
  policyChangesSucceed_ = succeed;
}

bool HeadlessApplication::completePendingActivation() {
  {
    std::lock_guard lock(mutex_);
    // Reads and clears the flag together, so a second call returns false until another request is
    // deferred.
    if (!std::exchange(pendingActivation_, false)) return false;
  }
  // Goes straight to the workspace, after the lock is released, so it neither counts as a new
  // request nor is deferred again.
  Workspace::shared().activate(RunningApplication::current());
  return true;
}

int HeadlessApplication::activationRequests() const {
  std::lock_guard lock(mutex_);
  return activationRequests_;
}

int HeadlessApplication::activationYields() const {
  std::lock_guard lock(mutex_);
  return activationYields_;
}

int HeadlessApplication::policyChanges() const {
  std::lock_guard lock(mutex_);
  return policyChanges_;
}

}  // namespace platform
