/*
 * Drives an application through launch, termination, hiding, action dispatch, window listing,
 * requests to open or continue something, and menus. The fixture installs a fresh headless
 * application as the shared one and gives it a delegate that writes what it is told into a log,
 * whose exact order the tests compare. The shared application and the active program of the
 * workspace belong to the process, so the fixture resets both around a test. Observers that a test
 * adds itself are removed by that test.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "Platform/Application/Application.hpp"
#include "Platform/Concurrency/DispatchQueue.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Menus/Menu.hpp"
#include "Platform/Windowing/Panel.hpp"

namespace platform {
namespace TOVEL_UNITY_ID {

using namespace std::chrono_literals;
using Log = std::vector<std::string>;

/// A delegate that writes down what it is told and answers as set.
class RecordingDelegate : public ApplicationDelegate {
 public:
  // Holds the log by reference, so the log must outlive the delegate. The "undo:" handler tells
  // its senders apart by type: a string is logged as it is, a menu item by its title, and anything
  // else as "none".
  explicit RecordingDelegate(Log& log) : log_(log) {
    addAction("undo:", [this](const std::any& sender) {
      std::string from = "none";
      // The pointer form of any_cast gives null on another type instead of throwing, so an empty
      // sender simply leaves "none" in place.
      if (const auto* text = std::any_cast<std::string>(&sender)) from = *text;
      if (const auto* item = std::any_cast<std::shared_ptr<MenuItem>>(&sender)) from = "item " + (*item)->title();
      log_.push_back("undo: from " + from);
    });
  }

  // Read afresh on each termination request, so a test can cancel the first request and allow the
  // second.
  ApplicationTerminateReply terminateReply = ApplicationTerminateReply::terminateNow;
  std::shared_ptr<Menu> menu;

  void applicationWillFinishLaunching(const Notification&) override { log_.push_back("willFinishLaunching"); }
  void applicationDidFinishLaunching(const Notification&) override { log_.push_back("didFinishLaunching"); }
  ApplicationTerminateReply applicationShouldTerminate(Application&) override {
    log_.push_back("shouldTerminate");
    return terminateReply;
  }
  void applicationWillTerminate(const Notification&) override { log_.push_back("willTerminate"); }
  bool applicationShouldHandleReopen(Application&, bool hasVisibleWindows) override {
    log_.push_back(std::string("reopen visible=") + (hasVisibleWindows ? "true" : "false"));
    // This answer comes back as the result of reopen(). Without a delegate the result is true, so
    // the tests can tell the two cases apart.
    return false;
  }
  void applicationDidBecomeActive(const Notification&) override { log_.push_back("didBecomeActive"); }
  void applicationDidResignActive(const Notification&) override { log_.push_back("didResignActive"); }
  void applicationOpenURLs(Application&, const std::vector<URL>& urls) override {
    for (const auto& url : urls) log_.push_back("open " + url.absoluteString());
  }
  bool applicationOpenFile(Application&, const std::string& filename) override {
    log_.push_back("openFile " + filename);
    // Refuses names that contain "missing", which lets one batch hold both an accepted and a
    // refused file.
    return filename.find("missing") == std::string::npos;
  }
  bool applicationWillContinueUserActivityWithType(Application&, const std::string& type) override {
    log_.push_back("willContinue " + type);
    return true;
  }
  bool applicationContinueUserActivity(Application&, const UserActivity& activity,
                                       const RestorationHandler& restorationHandler) override {
    // Calls the handler once with no objects, so the caller can count that its own handler was
    // passed through.
    restorationHandler({});
    log_.push_back("continue " + activity.activityType + " " +
                   (activity.webpageURL ? activity.webpageURL->absoluteString() : std::string("-")));
    return true;
  }
  void applicationDidFailToContinueUserActivityWithType(Application&, const std::string& type,
                                                        const Error& error) override {
    log_.push_back("failedToContinue " + type + ": " + error.localizedDescription());
  }
  std::shared_ptr<Menu> applicationDockMenu(Application&) override { return menu; }

 private:
  Log& log_;
};

/// A program's own application class.
class ProgramApplication : public Application {};
// Never the class of the installed application, so a request for it has to fail.
class OtherApplication : public Application {};

/// Installs a fresh application with a recording delegate for each test.
class ApplicationFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // Activation left over from an earlier test would make the fresh application start out active
    // and drop the first notices a test expects.
    Workspace::shared().activate(nullptr);
    Application::install(application);
    application->setDelegate(delegate);
  }
  void TearDown() override {
    Application::install(nullptr);
    Workspace::shared().activate(nullptr);
  }

  std::shared_ptr<HeadlessApplication> application = std::make_shared<HeadlessApplication>();
  // Declared before the delegate, which keeps a reference to it: members are made in this order
  // and destroyed in reverse.
  Log log;
  std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>(log);
};

// The first typed request on an empty slot makes the object, and later requests return that same
// object. A request for a different class throws and does not replace it.
TEST(ApplicationSharedObjectTest, IsMadeOnTheFirstRequestAsTheClassTheProgramNames) {
  Application::install(nullptr);
  auto application = Application::sharedAs<ProgramApplication>();
  ASSERT_NE(application, nullptr);
  EXPECT_EQ(Application::shared(), application);
  EXPECT_EQ(Application::sharedAs<ProgramApplication>(), application);
  EXPECT_THROW(Application::sharedAs<OtherApplication>(), ApplicationError);

  // An untyped request on an empty slot makes a HeadlessApplication. It then holds the slot, so
  // asking for ProgramApplication throws.
  Application::install(nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<HeadlessApplication>(Application::shared()), nullptr);
  EXPECT_THROW(Application::sharedAs<ProgramApplication>(), ApplicationError);
  Application::install(nullptr);
}

TEST_F(ApplicationFixture, LaunchAndTerminationReachTheDelegateInOrder) {
  Log outside;  // another observer of the termination notice
  auto token = NotificationCenter::defaultCenter()->addObserver(
      NotificationName(NSApplicationWillTerminateNotification), {}, [&](const Notification& notification) {
        outside.push_back(notification.object.get<Application>() == application.get() ? "willTerminate(app)" : "?");
      });
  delegate->terminateReply = ApplicationTerminateReply::terminateCancel;
  // Queued before run(), so the block executes inside the loop, where isRunning() is true.
  DispatchQueue::main().async([this] {
    EXPECT_TRUE(application->isRunning());
    application->terminate();  // cancelled: the loop goes on
    EXPECT_FALSE(application->isTerminated());
    delegate->terminateReply = ApplicationTerminateReply::terminateNow;
    // Queued from within the first block, so it only runs if the loop survived the cancelled
    // request. It ends the program through the "terminate:" action, which asks the delegate just
    // as terminate() does.
    DispatchQueue::main().async([this] { application->sendAction("terminate:", nullptr, std::any()); });
  });
  application->run();
  NotificationCenter::defaultCenter()->removeObserver(token);

  // Two requests give two "shouldTerminate" entries, but only the accepted one is followed by
  // "willTerminate".
  EXPECT_EQ(log, (Log{"willFinishLaunching", "didFinishLaunching", "shouldTerminate", "shouldTerminate",
                      "willTerminate"}));
  EXPECT_EQ(outside, Log{"willTerminate(app)"});
  EXPECT_TRUE(application->isTerminated());
  EXPECT_FALSE(application->isRunning());

  // Once terminated, neither asks again nor runs the loop.
  application->terminate();
  application->run();
  // Still the five entries from above: the second terminate() did not ask the delegate, and the
  // second run() sent no launch notices.
  EXPECT_EQ(log.size(), 5u);
}

TEST_F(ApplicationFixture, TerminatingWhileLaunchingEndsRunAtOnce) {
  class QuittingDelegate : public ApplicationDelegate {
    // Runs during launch, before run() has entered its loop. The override is private, yet it can
    // be called through the base class, since access is checked on the type used for the call.
    void applicationDidFinishLaunching(const Notification&) override { Application::shared()->terminate(); }
  };
  auto quitting = std::make_shared<QuittingDelegate>();
  application->setDelegate(quitting);
  application->run();  // returns without running the loop
  EXPECT_TRUE(application->isTerminated());
  // No stop was left behind for the next run of the loop.
  bool ran = false;
  DispatchQueue::main().async([&] { ran = true; });
  // A stop request still pending from terminate() would end this loop before the queued block set
  // `ran`. The ten seconds are only an upper limit.
  EXPECT_TRUE(MainRunLoop::runUntil([&] { return ran; }, 10s));
}

TEST_F(ApplicationFixture, HidingAndUnhidingPostInThePlatformsOrder) {
  Log posted;
  std::vector<NotificationObserverToken> tokens;
  for (auto name : {NSApplicationDidHideNotification, NSApplicationDidUnhideNotification,
                    NSApplicationDidBecomeActiveNotification, NSApplicationDidResignActiveNotification}) {
    // The observer is bound to this application, so posts by other objects are left out. `name` is
    // captured by value because the loop variable is gone by the time a notice arrives.
    tokens.push_back(NotificationCenter::defaultCenter()->addObserver(
        NotificationName(name), NotificationObject(application),
        [&posted, name](const Notification&) { posted.push_back(std::string(name)); }));
  }
  application->activateIgnoringOtherApps(true);
  // Hiding an active program deactivates it first, so the resign notice comes before the hide
  // notice.
  application->hide();
  EXPECT_TRUE(application->isHidden());
  EXPECT_FALSE(application->isActive());
  application->hide();  // already hidden
  // Shows the program but leaves it inactive, so only the unhide notice is posted.
  application->unhideWithoutActivation();
  EXPECT_FALSE(application->isHidden());
  EXPECT_FALSE(application->isActive());
  // The program is inactive at this point, so hiding posts no resign notice. The unhide() that
  // follows posts the unhide notice first and then the activation.
  application->sendAction("hide:", nullptr, std::any());
  application->unhide();
  EXPECT_TRUE(application->isActive());
  // Deactivates through the workspace, so the resign notice comes from here and the next hide()
  // adds only its own.
  Workspace::shared().activate(nullptr);
  application->hide();
  application->activateIgnoringOtherApps(true);  // becoming active shows a hidden program
  EXPECT_FALSE(application->isHidden());
  for (const auto& token : tokens) NotificationCenter::defaultCenter()->removeObserver(token);

  EXPECT_EQ(posted, (Log{
                        "NSApplicationDidBecomeActiveNotification",
                        "NSApplicationDidResignActiveNotification",
                        "NSApplicationDidHideNotification",
                        "NSApplicationDidUnhideNotification",
                        "NSApplicationDidHideNotification",
                        "NSApplicationDidUnhideNotification",
                        "NSApplicationDidBecomeActiveNotification",
                        "NSApplicationDidResignActiveNotification",
                        "NSApplicationDidHideNotification",
                        "NSApplicationDidUnhideNotification",
                        "NSApplicationDidBecomeActiveNotification",
                    }));
  EXPECT_EQ(log, (Log{"didBecomeActive", "didResignActive", "didBecomeActive", "didResignActive",
                      "didBecomeActive"}));
}

/// A responder that answers the actions it is given and becomes first
/// responder when asked.
class ActionResponder : public Responder {
 public:
  // Each handler copies the name and the action but refers to the log, which must therefore
  // outlive the responder. An entry reads like "view copy:".
  ActionResponder(std::string name, std::vector<std::string> actions, Log& log) {
    for (auto& action : actions) {
      addAction(action, [name, action, &log](const std::any&) { log.push_back(name + " " + action); });
    }
  }
  bool acceptsFirstResponder() const override { return true; }
};

// The chain starts at the window's first responder, the view, goes on to the container set as its
// next responder, and ends with the application and its delegate.
TEST_F(ApplicationFixture, ActionsWalkTheChainFromTheKeyWindowToTheDelegate) {
  auto window = std::make_shared<Window>(CGRect{{0, 0}, {400, 300}}, WindowStyleMask::titled);
  auto view = std::make_shared<ActionResponder>("view", std::vector<std::string>{"copy:"}, log);
  auto container = std::make_shared<ActionResponder>("container", std::vector<std::string>{"selectAll:"}, log);
  view->setNextResponder(container);
  ASSERT_TRUE(window->makeFirstResponder(view));
  window->makeKeyAndOrderFront();

  struct Case {
    const char* action;
    std::shared_ptr<Responder> target;
    bool sent;
    const char* reached;
  };
  // A null target means that the chain is searched, and a null `reached` means that nothing may be
  // logged. "copy:" without a target stops at the view, while "copy:" aimed at the container fails
  // although the view would answer it.
  const Case cases[] = {
      {"copy:", nullptr, true, "view copy:"},
      {"selectAll:", nullptr, true, "container selectAll:"},
      {"undo:", nullptr, true, "undo: from menu"},
      {"paste:", nullptr, false, nullptr},
      {"selectAll:", container, true, "container selectAll:"},
      {"copy:", container, false, nullptr},  // a target is not a chain
  };
  for (const auto& c : cases) {
    log.clear();
    // The sender is a std::string and not a literal, because the delegate looks for exactly that
    // type. It is why "undo:" logs "from menu".
    EXPECT_EQ(application->sendAction(c.action, c.target, std::string("menu")), c.sent) << c.action;
    EXPECT_EQ(log, c.reached ? Log{c.reached} : Log{}) << c.action;
  }
  // Looks up who would answer without sending anything. "terminate:" is answered by the
  // application itself.
  EXPECT_EQ(application->targetForAction("selectAll:"), container);
  EXPECT_EQ(application->targetForAction("undo:"), delegate);
  EXPECT_EQ(application->targetForAction("terminate:"), application);

  // Without a key window the chain starts at the application.
  window->close();
  // The view still answers "copy:", but with its window closed it is no longer on the chain, so
  // the send fails. The empty sender makes the delegate log "none".
  log.clear();
  EXPECT_FALSE(application->sendAction("copy:", nullptr, std::any()));
  EXPECT_TRUE(application->sendAction("undo:", nullptr, std::any()));
  EXPECT_EQ(log, Log{"undo: from none"});
}

TEST_F(ApplicationFixture, WindowsAreListedInOrderAndComeToTheFrontWhenKey) {
  // Windows list themselves when made.
  auto first = std::make_shared<Window>(CGRect{{0, 0}, {100, 100}}, WindowStyleMask::titled);
  auto second = std::make_shared<Window>(CGRect{{0, 0}, {100, 100}}, WindowStyleMask::titled);
  auto panel = std::make_shared<Panel>(CGRect{{0, 0}, {100, 100}}, WindowStyleMask::titled);
  panel->setFloatingPanel(true);
  application->addWindow(first);  // listed already
  using Windows = std::vector<std::shared_ptr<Window>>;
  EXPECT_EQ(application->windows(), (Windows{first, second, panel}));
  // windows() lists windows as soon as they are made, while orderedWindows() holds only those on
  // screen, so it stays empty until the first one is ordered front.
  EXPECT_EQ(application->orderedWindows(), Windows{});
  EXPECT_FALSE(application->reopen());
  EXPECT_EQ(log.back(), "reopen visible=false");

  // The last window brought forward is listed first, so second, first, panel gives panel, first,
  // second.
  second->makeKeyAndOrderFront();
  first->makeKeyAndOrderFront();
  panel->makeKeyAndOrderFront();
  EXPECT_EQ(application->orderedWindows(), (Windows{panel, first, second}));
  EXPECT_EQ(application->keyWindow(), panel);
  // The panel took key status but not main status, which stays with the last plain window that was
  // brought forward.
  EXPECT_EQ(application->mainWindow(), first);
  application->reopen();
  EXPECT_EQ(log.back(), "reopen visible=true");

  // A closed window leaves orderedWindows() but stays in windows() for as long as it is alive.
  first->close();
  EXPECT_EQ(application->orderedWindows(), (Windows{panel, second}));
  // Taken off the list by hand while still alive and on screen. With the panel released as well,
  // only the closed first window remains.
  application->removeWindow(*second);
  panel.reset();  // released windows drop out of the list
  EXPECT_EQ(application->windows(), Windows{first});
  application->addWindow(second);  // listed again
  EXPECT_EQ(application->windows(), (Windows{first, second}));
  EXPECT_THROW(application->addWindow(nullptr), std::invalid_argument);
  second->close();
}

TEST_F(ApplicationFixture, RequestsOfTheSystemReachTheDelegate) {
  std::vector<ApplicationDelegateReply> replies;
  auto record = [&](ApplicationDelegateReply reply) { replies.push_back(reply); };
  // A batch gets a single reply. Both files are offered to the delegate, and the one refused file
  // turns the reply into a failure although "/tmp/a.txt" was accepted.
  application->openFiles({"/tmp/a.txt", "/tmp/missing.txt"}, record);
  // The path reaches the delegate as written, with "~" not expanded.
  application->openFiles({"~/b.txt"}, record);
  application->replyToOpenOrPrint(ApplicationDelegateReply::cancel);  // nothing waits: ignored
  EXPECT_EQ(replies, (std::vector<ApplicationDelegateReply>{ApplicationDelegateReply::failure,
                                                            ApplicationDelegateReply::success}));

  application->openURLs({*URL::fromString("tovel-demo://open?x=1"), URL::fileURLWithPath("/tmp/c d.txt")});
  EXPECT_TRUE(application->willContinueUserActivity("com.example.reading"));
  // Raised by the handler given to continueUserActivity. A count of 1 shows that the delegate
  // received that handler and called it once.
  int restorations = 0;
  EXPECT_TRUE(application->continueUserActivity(
      UserActivity{"com.example.reading", UserInfo{{"page", 3}}, URL::fromString("https://example.com/read")},
      [&](const std::vector<std::shared_ptr<Responder>>& objects) {
        ++restorations;
        EXPECT_TRUE(objects.empty());
      }));
  EXPECT_EQ(restorations, 1);
  application->failToContinueUserActivity("com.example.reading", Error("Example", 4, {{"NSLocalizedDescription", "gone"}}));
  EXPECT_EQ(log, (Log{"openFile /tmp/a.txt", "openFile /tmp/missing.txt", "openFile ~/b.txt",
                      "open tovel-demo://open?x=1", "open file:///tmp/c%20d.txt", "willContinue com.example.reading",
                      "continue com.example.reading https://example.com/read",
                      "failedToContinue com.example.reading: gone"}));

  // The delegate is asked on each call, so its menu shows up as soon as it is set, with nothing to
  // refresh.
  EXPECT_EQ(application->dockMenu(), nullptr);
  delegate->menu = std::make_shared<Menu>("Dock");
  EXPECT_EQ(application->dockMenu(), delegate->menu);

  // Without a delegate nothing is opened or continued.
  application->setDelegate(nullptr);
  replies.clear();
  application->openFiles({"/tmp/a.txt"}, record);
  EXPECT_EQ(replies, std::vector<ApplicationDelegateReply>{ApplicationDelegateReply::failure});
  EXPECT_FALSE(application->continueUserActivity(UserActivity{"com.example.reading", {}, std::nullopt}));
  // With no delegate to decline, reopen() answers true.
  EXPECT_TRUE(application->reopen());
  EXPECT_EQ(application->dockMenu(), nullptr);
}

TEST_F(ApplicationFixture, KeyEquivalentsGoToTheMainMenu) {
  class KeyMenu : public Menu {
   public:
    // Accepts "q" whatever the modifiers, so the result tells whether the event got as far as the
    // main menu.
    bool performKeyEquivalent(const Event& event) override { return event.charactersIgnoringModifiers == "q"; }
  };
  Event quit;
  quit.type = EventType::keyDown;
  quit.charactersIgnoringModifiers = "q";
  quit.modifierFlags = ModifierFlags::command;
  // A copy that differs only in its character, so a different result can come from nothing else.
  Event other = quit;
  other.charactersIgnoringModifiers = "x";

  EXPECT_FALSE(application->performKeyEquivalent(quit));  // no main menu
  application->setMainMenu(std::make_shared<KeyMenu>());
  EXPECT_TRUE(application->performKeyEquivalent(quit));
  EXPECT_FALSE(application->performKeyEquivalent(other));

  auto services = std::make_shared<Menu>("Services");
  auto windows = std::make_shared<Menu>("Window");
  application->setServicesMenu(services);
  application->setWindowsMenu(windows);
  application->setHelpMenu(nullptr);
  EXPECT_EQ(application->servicesMenu(), services);
  EXPECT_EQ(application->windowsMenu(), windows);
  EXPECT_EQ(application->helpMenu(), nullptr);
}

TEST_F(ApplicationFixture, MenuItemsAreEnabledAndSentThroughTheApplicationsChain) {
  auto main = std::make_shared<Menu>("Main");
  auto edit = std::make_shared<Menu>("Edit");
  auto editItem = std::make_shared<MenuItem>("Edit");
  editItem->setSubmenu(edit);
  main->addItem(editItem);
  auto undo = std::make_shared<MenuItem>("Undo", "undo:", "z");
  auto paste = std::make_shared<MenuItem>("Paste", "paste:", "v");
  edit->addItem(undo);
  edit->addItem(paste);
  application->setMainMenu(main);

  // Enables an item when somebody on the application's chain answers its action, which is why the
  // main menu and the delegate have to be in place first.
  edit->update();
  EXPECT_TRUE(undo->isEnabled()) << "the delegate answers undo:";
  EXPECT_FALSE(paste->isEnabled()) << "nobody answers paste:";

  Event key;
  key.type = EventType::keyDown;
  // Matches the key "z" of the Undo item, which sits in a submenu, so the search has to go below
  // the top level of the main menu.
  key.characters = key.charactersIgnoringModifiers = "z";
  key.modifierFlags = ModifierFlags::command;
  EXPECT_TRUE(application->performKeyEquivalent(key));
  // The item passes itself as the sender, hence its title in the entry.
  EXPECT_EQ(log, Log{"undo: from item Undo"});
}

}  // namespace
}  // namespace platform
