/*
 * Drives the app delegate through a headless application with headless windows and sounds, and
 * checks which events it sends to the backend, what it does to windows and the element inspector,
 * and how it answers menu actions. Events leave in tasks and end up as JSON lines in a pipe, which
 * the tests read back behind a marker message. A test that expects messages must connect the pipe
 * first, since an event sent without a connection is dropped. The application, the sound system
 * and the inspector are shared by the whole process, so the fixture sets them up before a test and
 * clears them after it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "Backend/SupervisedBackendTestSupport.hpp"
#include "PelmoraFoundation/Defaults/Defaults.hpp"
#include "Platform/Application/Application.hpp"
#include "Platform/Events/UndoManager.hpp"
#include "Platform/Menus/Menu.hpp"
#include "Platform/Notifications/NotificationCenter.hpp"
#include "Platform/Sound/Sound.hpp"
#include "Platform/WebKit/HeadlessPageDriver.hpp"
#include "Platform/WebKit/HeadlessWebView.hpp"
#include "Platform/Windowing/WindowTypes.hpp"
#include "TovelRuntimeCore/WebView/ElementInspectorSeam.hpp"
#include "TovelRuntimeCore/WebView/WebViewController.hpp"
#include "TovelRuntimeCore/Windows/WebViewWindow.hpp"
#include "TovelRuntimeCore/Windows/WindowWebHost.hpp"
#include "TovelTemplateApp/Application.hpp"
#include "TovelTemplateApp/TemplateAppDelegate.hpp"

namespace tovel::testing {
namespace TOVEL_UNITY_ID {

/// A view that offers an undo manager (or none) as the first responder.
class EditorView : public platform::View, public platform::UndoManaging {
 public:
  EditorView() : platform::View(platform::CGRect(0, 0, 100, 100)) {}
  // Null until a test sets it, which gives the case of a first responder that has no undo manager
  // to offer.
  std::shared_ptr<platform::UndoManager> manager;
  std::shared_ptr<platform::UndoManager> undoManager() const override { return manager; }
};

/// The delegate on a headless application, with the backend connection
/// attached to a pipe whose messages the test reads (as the backend receives
/// them), a recording sound system and web-host windows on demand.
class DelegateEventsTest : public SupervisedBackendSandbox {
 protected:
  DelegateEventsTest() {
    // With this default off, the log records carry plain text, which the tests search for and
    // partly compare in full.
    pelmora::Defaults().setValue(pelmora::Defaults::Key<bool>(std::string(logEmojiDefaultsKey)), false);
    ElementInspector::shared().resetForTesting();
    platform::Application::install(application_);
    application_->setDelegate(delegate_);
    platform::SoundSystem::install(sounds_);
  }
  // The windows are closed while the application and its delegate are still installed. The
  // inspector is reset last, so nothing that the closing did to it is left for the next test.
  ~DelegateEventsTest() override {
    for (const auto& window : windows_) window->close();
    windows_.clear();
    application_->setDelegate(nullptr);
    platform::Application::install(nullptr);
    platform::SoundSystem::install(nullptr);
    ElementInspector::shared().resetForTesting();
  }

  // Attaches the shared stdio channel to this test's pipe, where receivedMessages() reads. It is a
  // separate call and not part of the constructor, because one test needs the time before any
  // connection.
  void connectPipeBackend() {
    auto handle = pipe_.stdinHandle();
    runOnMainActor([handle]() -> platform::Async<void> { co_await TovelIPC::nodeStdio()->connect(handle); });
  }

  /// The messages the pipe backend received since the last call, once a
  /// marker sent after everything started so far has arrived (the event
  /// tasks already started run before the marker's).
  std::vector<boost::json::object> receivedMessages() {
    command("test:marker");
    // Markers look alike, so they are told apart by number: the third call waits until three of
    // them are in the sink.
    const std::size_t markers = ++markersSent_;
    std::vector<boost::json::object> messages;
    runMainUntil([&] {
      // The predicate can run many times and reads the sink from its start each time, so both
      // results are built anew. Without the clear, messages would pile up twice.
      messages.clear();
      std::size_t seen = 0;
      for (const auto& line : pipe_.sink.lines()) {
        auto message = boost::json::parse(line).as_object();
        if (message.at("method") == "test:marker") {
          ++seen;
        } else {
          messages.push_back(std::move(message));
        }
      }
      return seen == markers;
    });
    // The list holds the messages since the pipe was connected, without markers, and consumed_
    // says how many were handed out before. With 3 read earlier and 5 there now, the last 2 are
    // returned.
    std::vector<boost::json::object> fresh(messages.begin() + static_cast<std::ptrdiff_t>(consumed_), messages.end());
    consumed_ = messages.size();
    return fresh;
  }
  /// The one message received since the last read, as JSON text.
  std::string onlyMessage() {
    const auto messages = receivedMessages();
    // A wrong count fails the test but lets it go on. With no message the empty text returned
    // below also differs from any expected JSON.
    EXPECT_EQ(messages.size(), 1u);
    return messages.empty() ? std::string() : boost::json::serialize(messages.front());
  }
  // Parsing and writing the text again gives a literal the same spacing and escapes as a
  // serialized message. The order of members is kept, so a literal must name them in the order in
  // which they are sent.
  static std::string json(const std::string& text) { return boost::json::serialize(boost::json::parse(text)); }

  /// A shown web-host window (titled, with its web view controller).
  std::shared_ptr<WebViewWindow> webHostWindow(const std::string& id) {
    auto window = WebViewWindow::make(WebViewIdentifier::custom(id), WebViewWindowOptions{});
    window->setFrame(platform::CGRect(100, 100, 400, 300), true);
    window->orderFront();
    // Kept so that the destructor can close the window, whatever the test does with its own
    // pointer.
    windows_.push_back(window);
    return window;
  }
  /// A shown plain window that hosts no web view.
  std::shared_ptr<platform::Window> plainWindow() {
    auto window = std::make_shared<platform::Window>(platform::CGRect(0, 0, 200, 100), platform::WindowStyleMask::titled);
    window->orderFront();
    windows_.push_back(window);
    return window;
  }

  bool logged(const std::string& text) const { return count(text) > 0; }

  // Counts from the start of the test and not from the last call, so the tests expect running
  // totals.
  std::size_t beeps() const {
    const auto played = sounds_->played();
    return static_cast<std::size_t>(std::count(played.begin(), played.end(), "beep"));
  }

  std::shared_ptr<platform::HeadlessApplication> application_ = std::make_shared<platform::HeadlessApplication>();
  std::shared_ptr<TemplateAppDelegate> delegate_ = std::make_shared<TemplateAppDelegate>();
  std::shared_ptr<platform::HeadlessSoundSystem> sounds_ = std::make_shared<platform::HeadlessSoundSystem>();
  std::vector<std::shared_ptr<platform::Window>> windows_;
  PipeBackend pipe_;
  // Must go up with each marker sent, since receivedMessages() waits until exactly this many have
  // arrived.
  std::size_t markersSent_ = 0;
  // An index into the messages without markers, not into the raw lines of the sink.
  std::size_t consumed_ = 0;
};

TEST_F(DelegateEventsTest, ActivationAndActivityEventsReachTheBackendAsTheyAreWithoutWaitingForReadiness) {
  connectPipeBackend();
  ASSERT_FALSE(delegate_->isBackendReady);

  // This test opens no window, hence the false in the message.
  EXPECT_TRUE(application_->reopen());
  EXPECT_EQ(onlyMessage(), json(R"({"method":"app:activate","params":{"hasVisibleWindows":false}})"));

  if (application_->isActive()) {  // left active by an earlier test
    application_->hide();
    application_->unhideWithoutActivation();
    // Throws away whatever the hiding sent, so that the next read finds the activation alone.
    receivedMessages();
  }
  application_->activateIgnoringOtherApps(true);
  EXPECT_EQ(onlyMessage(), json(R"({"method":"app:didBecomeActive"})"));
  application_->hide();
  EXPECT_EQ(onlyMessage(), json(R"({"method":"app:didResignActive"})"));
  // Shows the application again but leaves it inactive, so no further activation message mixes
  // with the next one read.
  application_->unhideWithoutActivation();

  EXPECT_TRUE(application_->willContinueUserActivity("com.example.notes.editing"));
  EXPECT_EQ(onlyMessage(), json(R"({"method":"app:willContinueActivity","params":{"type":"com.example.notes.editing"}})"));

  // The restoration handler runs once, with nothing, before the event goes.
  platform::UserInfo nested{{"page", 3}, {"ratio", 0.5}};
  // Mixes nested maps, typed and mixed arrays, null and a URL. The URL arrives as a string, and
  // the expected text has the keys in alphabetical order, "count" before "cursor", whatever their
  // order here.
  platform::UserInfo userInfo{{"title", "Draft"},
                              {"pinned", true},
                              {"count", 42},
                              {"cursor", nested},
                              {"tags", std::vector<std::string>{"a", "b"}},
                              {"mixed", platform::UserInfoArray{std::string("x"), 1, false, nullptr}},
                              {"none", nullptr},
                              {"opened", platform::URL::fromString("https://example.com/unsendable").value()}};
  // The escape in "q=a%20b" must reach the backend unchanged, neither decoded nor escaped a second
  // time.
  const platform::UserActivity activity{"com.example.notes.editing", userInfo,
                                        platform::URL::fromString("https://example.com/notes/7?q=a%20b")};
  int handlerCalls = 0;
  // Starts at a number that the handler should not leave behind, so the zero checked below can
  // only come from an empty list that it was given.
  std::size_t restoredObjects = 99;
  std::size_t linesAtHandler = 0;
  EXPECT_TRUE(application_->continueUserActivity(
      activity, [&](const std::vector<std::shared_ptr<platform::Responder>>& objects) {
        ++handlerCalls;
        restoredObjects = objects.size();
        linesAtHandler = pipe_.sink.lines().size();
      }));
  EXPECT_EQ(handlerCalls, 1);
  EXPECT_EQ(restoredObjects, 0u);
  const auto continued = receivedMessages();
  ASSERT_EQ(continued.size(), 1u);
  EXPECT_LT(linesAtHandler, pipe_.sink.lines().size());
  EXPECT_EQ(boost::json::serialize(continued[0]),
            json(R"({"method":"app:continueActivity","params":{"type":"com.example.notes.editing",)"
                 R"("userInfo":{"count":42,"cursor":{"page":3,"ratio":0.5},"mixed":["x",1,false,null],)"
                 R"("none":null,"opened":"https://example.com/unsendable","pinned":true,"tags":["a","b"],"title":"Draft"},)"
                 R"("details":{"webpageURL":"https://example.com/notes/7?q=a%20b"}}})"));

  // No web page: "details" has no member at all.
  EXPECT_TRUE(application_->continueUserActivity(platform::UserActivity{"com.example.bare", {}, std::nullopt}));
  EXPECT_EQ(onlyMessage(),
            json(R"({"method":"app:continueActivity","params":{"type":"com.example.bare","userInfo":{},"details":{}}})"));

  // One error brings its own description and one does not. The first is sent with that text as it
  // stands, the second with the general sentence built from its domain and code, "Handoff" and 5.
  platform::UserInfo description{{std::string(platform::NSLocalizedDescriptionKey), "The activity has gone."}};
  application_->failToContinueUserActivity("com.example.notes.editing", platform::Error("Handoff", 4, description));
  application_->failToContinueUserActivity("com.example.other", platform::Error("Handoff", 5));
  const auto failures = receivedMessages();
  // Both are read in one go, so the checks by index also cover the order in which they were
  // reported.
  ASSERT_EQ(failures.size(), 2u);
  EXPECT_EQ(boost::json::serialize(failures[0]),
            json(R"({"method":"app:continueActivityError","params":{"type":"com.example.notes.editing",)"
                 R"("error":"The activity has gone."}})"));
  EXPECT_EQ(failures[1].at("params").at("error"), "The operation couldn\u2019t be completed. (Handoff error 5.)");
  EXPECT_FALSE(delegate_->isBackendReady);
}

// The backend is told true when the platform says so or when a web-host window is visible. The
// plain window stays on screen throughout and does not count: the last case still yields false.
TEST_F(DelegateEventsTest, ReopeningCountsTheVisibleWebHostWindowsBesidesThePlatformsFlag) {
  connectPipeBackend();
  auto plain = plainWindow();
  auto first = webHostWindow("first");
  auto second = webHostWindow("second");
  struct Case {
    const char* name;
    bool platformFlag;
    bool firstVisible;
    bool secondMiniaturized;
    bool effective;
    int visibleWebHostWindows;
  };
  // In the first case both web-host windows are on screen, so the count is 2 and the answer true
  // although the platform said false. In the second the count is 0 and the platform's true
  // decides. In the third one window is ordered out and the other miniaturized, which does not
  // count as visible, so the answer is false.
  const Case cases[] = {
      {"a web-host window is visible", false, true, false, true, 2},
      {"only the platform sees one", true, false, true, true, 0},
      {"only a miniaturized web-host window", false, false, true, false, 0},
  };
  std::size_t round = 0;
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    if (testCase.firstVisible) {
      first->orderFront();
    } else {
      first->orderOut();
    }
    if (testCase.secondMiniaturized) {
      second->miniaturize();
    } else {
      second->deminiaturize();
      second->orderFront();
    }
    // Called on the delegate directly, because each case has to choose the flag, which reopen()
    // does not take.
    EXPECT_TRUE(delegate_->applicationShouldHandleReopen(*application_, testCase.platformFlag));
    EXPECT_EQ(onlyMessage(), json(std::string(R"({"method":"app:activate","params":{"hasVisibleWindows":)") +
                                  (testCase.effective ? "true" : "false") + "}}"));
    std::vector<std::string> called;
    for (const auto& record : records()) {
      if (message(record) == "applicationShouldHandleReopen called") called.push_back(record.text);
    }
    // Records of earlier rounds stay in the log, so the matches grow by one per case and the last
    // one belongs to this round.
    ASSERT_EQ(called.size(), ++round);
    // The added line break lets the last metadata line match as well. The pattern ends in a line
    // break so that a value of 3 is not found in, say, 30.
    const std::string text = called.back() + "\n";
    const auto expectMetadata = [&](const std::string& key, const std::string& value) {
      EXPECT_NE(text.find("\n\t" + key + ": " + value + "\n"), std::string::npos) << text;
    };
    expectMetadata("hasVisibleWindows", testCase.platformFlag ? "true" : "false");
    expectMetadata("effectiveHasVisibleWindows", testCase.effective ? "true" : "false");
    expectMetadata("visibleWebViewWindowCount", std::to_string(testCase.visibleWebHostWindows));
    // The total includes the plain window and both web-host windows, hidden and miniaturized ones
    // too.
    expectMetadata("windowCount", "3");
  }
  EXPECT_TRUE(plain->isVisible());
}

TEST_F(DelegateEventsTest, BeforeABackendIsAttachedTheEventsAreDroppedButReopenStillAnswers) {
  EXPECT_TRUE(application_->reopen());
  // Goes straight to the delegate, so the event arises even if the application is already active.
  // With the reopening above, two events are now under way.
  delegate_->applicationDidBecomeActive(platform::Notification{});
  platform::testing::runMainUntil([&] { return count("Sent app:activate event to backend") == 1; });
  EXPECT_TRUE(logged("applicationShouldHandleReopen called"));
  // This record is written although the connection then refuses the event, so it tells of the
  // delegate's step and not of delivery.
  const auto sent = find("Sent app:activate event to backend");
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->text, "Sent app:activate event to backend\n\thasVisibleWindows: false");
  // One refusal for each of the two events. Waiting for both matters: a task still pending when
  // the pipe is connected could deliver its event after all.
  runMainUntil([&] { return count("[TovelStdio] Cannot send event - not connected") == 2; });

  // A backend attached later hears nothing of them.
  connectPipeBackend();
  EXPECT_TRUE(receivedMessages().empty());
}

TEST_F(DelegateEventsTest, AClosingWebHostWindowEndsARunningInspectionInTheFirstReadyPage) {
  auto& inspector = ElementInspector::shared();
  auto plain = plainWindow();
  auto closing = webHostWindow("closing");
  auto other = webHostWindow("other");
  // Only the notification is made and handed to the delegate. The windows themselves stay open, so
  // the same one can be reported as closing several times.
  const auto willClose = [](const std::shared_ptr<platform::Window>& window) {
    return platform::Notification{platform::NotificationName(platform::NSWindowWillCloseNotification), window, {}};
  };
  // Clears the calls that starting recorded, so that calls() afterwards holds just what the
  // delegate caused.
  const auto start = [&] {
    inspector.startInspection(nullptr, std::nullopt, std::nullopt, false);
    inspector.clearCalls();
  };

  // No inspection: nothing to cancel. A window without a web view: ignored.
  delegate_->handleWindowWillCloseNotification(willClose(closing));
  start();
  delegate_->handleWindowWillCloseNotification(willClose(plain));
  EXPECT_TRUE(inspector.calls().empty());
  EXPECT_TRUE(inspector.isActive());

  // No page is ready: cancelled without a web view.
  delegate_->handleWindowWillCloseNotification(willClose(closing));
  // Ends the test if there is no call, since the following lines read the first one.
  ASSERT_EQ(inspector.calls().size(), 1u);
  EXPECT_EQ(inspector.calls()[0].handler, "handleCancel");
  EXPECT_EQ(inspector.calls()[0].reason, ElementInspector::CancelReason::lifecycle);
  EXPECT_FALSE(inspector.calls()[0].hasWebView);
  EXPECT_FALSE(inspector.isActive());

  // Both pages ready: the closing window comes first and still counts...
  postWebViewBecameReady(WebViewIdentifier::custom("closing"));
  postWebViewBecameReady(WebViewIdentifier::custom("other"));
  // Readiness was announced by identifier, so these checks make sure that it reached both windows
  // before the choice between them is tested.
  ASSERT_TRUE(closing->webViewStatus().isReady());
  ASSERT_TRUE(other->webViewStatus().isReady());
  start();
  inspector.startInspection(closing->webViewController()->webView(), std::nullopt, std::nullopt, false);
  inspector.clearCalls();
  delegate_->handleWindowWillCloseNotification(willClose(closing));
  ASSERT_EQ(inspector.calls().size(), 1u);
  EXPECT_TRUE(inspector.calls()[0].hasWebView);
  EXPECT_EQ(inspector.calls()[0].reason, ElementInspector::CancelReason::lifecycle);
  // Counts the runs of the cleanup script over the whole life of a page. The figures are therefore
  // totals, and a page that is passed over keeps its old number.
  const auto cleanups = [](const std::shared_ptr<WebViewWindow>& window) {
    std::size_t found = 0;
    auto view = std::dynamic_pointer_cast<platform::HeadlessWebView>(window->webViewController()->webView());
    for (const auto& record : platform::HeadlessPageDriver(view).evaluations()) {
      if (record.script == elementInspectorCleanupScript) ++found;
    }
    return found;
  };
  EXPECT_EQ(cleanups(closing), 1u);

  // ...unless its page is being torn down: then the next ready one.
  closing->webViewController()->prepareForClose();
  inspector.startInspection(other->webViewController()->webView(), std::nullopt, std::nullopt, false);
  inspector.clearCalls();
  delegate_->handleWindowWillCloseNotification(willClose(closing));
  ASSERT_EQ(inspector.calls().size(), 1u);
  EXPECT_TRUE(inspector.calls()[0].hasWebView);
  EXPECT_EQ(cleanups(other), 1u);
  // Still the one run from the round before: the page being torn down got no second script.
  EXPECT_EQ(cleanups(closing), 1u);
}

TEST_F(DelegateEventsTest, ToggleMainWindowHidesOrShowsOnlyTheFirstWebHostWindow) {
  // With no web-host window the action is answered and changes nothing.
  auto plain = plainWindow();
  // Without a target the application looks for someone who answers the action. The result says
  // only that it was answered, so the window's state is checked separately.
  EXPECT_TRUE(application_->sendAction("toggleMainWindow:", nullptr, {}));
  EXPECT_TRUE(plain->isVisible());

  // The order of creation matters: this window is the one that the action toggles, and the later
  // one is left alone.
  auto first = webHostWindow("first");
  auto second = webHostWindow("second");
  EXPECT_TRUE(application_->sendAction("toggleMainWindow:", nullptr, {}));
  EXPECT_FALSE(first->isVisible());
  EXPECT_TRUE(second->isVisible());
  EXPECT_TRUE(plain->isVisible());

  // Hidden: shown and made key, although another web-host window is visible.
  second->makeKeyAndOrderFront();
  EXPECT_TRUE(application_->sendAction("toggleMainWindow:", nullptr, {}));
  EXPECT_TRUE(first->isVisible());
  // The key status has to move here from the second window, which was made key just before.
  EXPECT_TRUE(first->isKeyWindow());
  EXPECT_TRUE(second->isVisible());
}

TEST_F(DelegateEventsTest, UndoAndRedoGoToTheKeyWindowsFirstResponderOrBeep) {
  // No key window.
  EXPECT_TRUE(application_->sendAction("undo:", nullptr, {}));
  EXPECT_TRUE(application_->sendAction("redo:", nullptr, {}));
  // Both actions count as answered even with nobody to undo anything; the beep is the only sign
  // that nothing happened.
  EXPECT_EQ(beeps(), 2u);

  auto window = plainWindow();
  auto editor = std::make_shared<EditorView>();
  window->setContentView(editor);
  window->makeKeyAndOrderFront();
  // The delegate starts from the key window's first responder. If this setup failed, the beeps
  // counted below would come for the wrong reason, so the test stops instead.
  ASSERT_TRUE(window->makeFirstResponder(editor));
  ASSERT_EQ(application_->keyWindow(), window);

  // A first responder without an undo manager anywhere in its chain.
  EXPECT_TRUE(application_->sendAction("undo:", nullptr, {}));
  EXPECT_EQ(beeps(), 3u);

  editor->manager = std::make_shared<platform::UndoManager>();
  std::string text = "typed";
  // Each change registers its own inverse: setting "typed more" records a step that sets "typed"
  // again. When that step runs during an undo, the same call registers the opposite change, which
  // the manager keeps for redo. It is a std::function so that the lambda can refer to itself.
  std::function<void(platform::UndoManager&, std::string)> set = [&](platform::UndoManager& manager, std::string value) {
    const std::string before = text;
    text = std::move(value);
    manager.registerUndo([&set, before](platform::UndoManager& inverse) { set(inverse, before); });
  };
  set(*editor->manager, "typed more");
  // The name is read again at the end of the test, where it must have survived several undos and
  // redos.
  editor->manager->setActionName("Typing");

  struct Step {
    const char* action;
    const char* text;
    std::size_t beeps;
  };
  // The beeps are running totals that start from the 3 above: a step that changes the text adds
  // none, and one with nothing to do adds one. The last row undoes, so a change is left to redo
  // when its name is read after the loop.
  const Step steps[] = {
      {"redo:", "typed more", 4},  // nothing to redo
      {"undo:", "typed", 4},
      {"undo:", "typed", 5},  // nothing left to undo
      {"redo:", "typed more", 5},
      {"redo:", "typed more", 6},
      {"undo:", "typed", 6},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.action);
    EXPECT_TRUE(application_->sendAction(step.action, nullptr, {}));
    EXPECT_EQ(text, step.text);
    EXPECT_EQ(beeps(), step.beeps);
  }
  EXPECT_EQ(editor->manager->redoActionName(), "Typing");
}

TEST_F(DelegateEventsTest, MenuValidationKeepsEachItemsOwnEnabledState) {
  // The answer must hold a value for these actions, equal to the state set on the item, and not be
  // an empty optional.
  for (const char* action : {"undo:", "redo:", "toggleMainWindow:"}) {
    for (const bool enabled : {true, false}) {
      platform::MenuItem item("Item", std::string(action));
      item.setEnabled(enabled);
      EXPECT_EQ(delegate_->validateMenuItem(item), std::optional<bool>(enabled)) << action;
    }
  }

  // In an auto-enabling menu the items without a target reach the delegate,
  // which answers their actions and leaves them as they are.
  auto menu = std::make_shared<platform::Menu>("Edit");
  std::vector<std::shared_ptr<platform::MenuItem>> items;
  for (const char* action : {"undo:", "redo:", "toggleMainWindow:"}) {
    for (const bool enabled : {true, false}) {
      auto item = std::make_shared<platform::MenuItem>(action, std::string(action));
      item->setEnabled(enabled);
      menu->addItem(item);
      items.push_back(item);
    }
  }
  // Nobody answers this action, so update() has to disable the item. That shows that automatic
  // enabling really ran and that the other items did not keep their states merely because nothing
  // was checked.
  auto unanswered = std::make_shared<platform::MenuItem>("Nobody", std::string("nobodyAnswersThis:"));
  menu->addItem(unanswered);
  menu->update();
  for (std::size_t index = 0; index < items.size(); ++index) {
    // The items were added in pairs, enabled first and disabled second, so those at 0, 2 and 4
    // must still be enabled.
    EXPECT_EQ(items[index]->isEnabled(), index % 2 == 0) << items[index]->title();
  }
  EXPECT_FALSE(unanswered->isEnabled());
}

TEST_F(DelegateEventsTest, TheReloadRequestReachesEveryWebViewControllerOnceAfterTheCallerReturns) {
  auto first = webHostWindow("first");
  auto second = webHostWindow("second");
  std::vector<platform::Notification> posted;
  auto center = platform::NotificationCenter::defaultCenter();
  auto token = center->addObserver(platform::NotificationName(WebViewController::reloadNotificationName), {},
                                   [&](const platform::Notification& notification) { posted.push_back(notification); });

  TemplateAppDelegate::scheduleWebViewReload();
  EXPECT_TRUE(posted.empty());  // not while the caller runs
  // The scheduled post needs the main loop to run, which does not happen by itself in a test.
  runMainUntil([&] { return logged("Posted TovelReloadWebView notification"); });
  ASSERT_EQ(posted.size(), 1u);
  // The notification names no object, so it is not aimed at a single controller; the origin of the
  // request travels in userInfo.
  EXPECT_FALSE(posted[0].object);
  ASSERT_TRUE(posted[0].userInfo);
  EXPECT_EQ(posted[0].userInfo->size(), 1u);
  EXPECT_EQ(posted[0].userInfo->string("source"), std::optional<std::string>("url-scheme"));
  for (const char* id : {"first", "second"}) {
    // Each controller is looked up by its own identifier, so a record from one cannot stand in for
    // the other.
    const auto received = find(std::string("Received reload notification for WebView: ") + id);
    ASSERT_TRUE(received) << id;
    EXPECT_NE(received->text.find("url-scheme"), std::string::npos) << received->text;
  }
  // The observer writes into the local vector by reference and must not stay registered once that
  // vector is gone.
  center->removeObserver(token);
}

}  // namespace TOVEL_UNITY_ID
}  // namespace tovel::testing
