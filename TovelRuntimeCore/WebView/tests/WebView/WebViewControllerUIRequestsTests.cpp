#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "AppModel/AppModelFixtures.hpp"
#include "PelmoraBase/Build/BuildFlavor.hpp"
#include "PelmoraBase/Build/ReverseDNS.hpp"
#include "Platform/CoreFoundation/CoreFoundation.hpp"
#include "Platform/Menus/Alert.hpp"
#include "Platform/Menus/HeadlessDialogs.hpp"
#include "Platform/Permissions/PermissionProvider.hpp"
#include "Platform/WebKit/HeadlessPageDriver.hpp"
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
#include "TovelRuntimeCore/PageBridges/PortalWindowController.hpp"
#include "TovelRuntimeCore/WebView/WebViewController.hpp"
#include "TovelRuntimeCore/WebView/WebViewDropScripts.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "TovelTesting/LogCapture.hpp"
#include "WebContentsTestSupport.hpp"
#include "WebViewTestSandbox.hpp"
#include "WindowStandIns.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace fs = std::filesystem;
namespace json = boost::json;
using platform::AlertAnswer;
using platform::DialogPresentation;
using platform::HeadlessPermissionProvider;
using platform::MediaCaptureType;
using platform::OSLogType;
using platform::PermissionDecision;
using Service = HeadlessPermissionProvider::Service;
using testing::describeReceived;
using testing::WebContentsBackend;

// The label expected when the preferences name none. The policy test below repeats the same text
// inside a raw JSON literal, so the two have to change together.
constexpr const char* preventLabel = "Prevent this app from creating additional dialogs";
// An upper limit for waits on the main run loop, not a fixed delay.
constexpr std::chrono::seconds patience(10);

template <class T>
bool answered(const std::shared_ptr<platform::PageAnswer<T>>& answer) {
  // Turns the run loop instead of blocking the thread, because the reply is delivered on it. False
  // means the time ran out, so callers assert the result before they read `value`.
  return platform::MainRunLoop::runUntil([&] { return answer->answered; }, patience);
}

// Used ahead of checks that something has not happened: work already queued on the main actor gets
// its turn first, so the check does not pass merely by being early.
void letTasksRun() {
  platform::testing::drainMainActor(2);
}

// A file that does not exist yet reads as empty text, which lets callers poll for it without a
// separate existence check.
std::string readText(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

/// A store app's controller with its page loaded from a local server, the
/// application stand-ins' alerts, panels and permissions under the test's
/// control, and no test switch set.
class UIRequestSandbox : public ::testing::Test {
 protected:
  // The order matters: the runtime folder lies inside the bundle's resources, so the bundle comes
  // first, and the presenters are installed before a test can make a controller.
  void SetUp() override {
    environment_.setDesktopFolders(folder_.path());
    // A switch left set in the shell that runs the tests would change the results. Auto-accept set
    // to "1", for example, would answer dialogs without the presenter seeing them.
    for (const char* name : {"TOVEL_IPC_TRACE", "TOVEL_AUTOTEST_AUTO_ACCEPT_DIALOGS",
                             "TOVEL_AUTOTEST_AUTO_CHECK_SAFE_DIALOGS", "TOVEL_AUTOTEST_PARITY_SCENARIO"}) {
      environment_.unset(name);
    }
    bundle_.emplace(folder_.path() / "store", "app.tovel.macos.store.sample");
    root_ = bundle_->resources() / "tovel-runtime";
    fs::create_directories(root_);
    // The local page is the app's dev server, so built-in web views stay on it.
    testing::writeFile(root_ / ".devserverhost", "http://localhost:5173");
    // Starts each test with no capability declared; tests that need some call declare() again.
    declare({});
    // The fixture keeps a pointer to the very object it installs, so a test can queue answers on
    // it and later read what was presented.
    platform::AlertPresenter::install(alerts_);
    platform::OpenPanelPresenter::install(panels_);
    platform::PermissionProvider::install(permissions_);
  }
  // The presenters are registered through static calls and would otherwise stay in place after the
  // fixture that scripted them is gone.
  void TearDown() override {
    platform::AlertPresenter::install(nullptr);
    platform::OpenPanelPresenter::install(nullptr);
    platform::PermissionProvider::install(nullptr);
  }

  /// The capabilities the app's package.json declares.
  void declare(const std::vector<std::string>& capabilities) {
    // Builds the members of a JSON object: {"camera", "microphone"} gives `"camera": {},
    // "microphone": {}`. Names are not escaped, so they must be plain text.
    std::string entries;
    for (const auto& name : capabilities) entries += (entries.empty() ? "\"" : ", \"") + name + "\": {}";
    // Replaces the whole file, so capabilities from an earlier call are lost unless repeated.
    // Tests also call this with a controller already open and expect the next request to follow
    // the new list.
    testing::writeFile(root_ / "package.json", R"({"tovel": {"capabilities": {)" + entries + "}}}");
  }

  /// Makes the controller of `id` and loads `origin` + "/" in it.
  void open(WebViewIdentifier id = WebViewIdentifier::custom("w1"), WebViewPreferences preferences = {},
            const std::string& origin = "http://localhost:5173") {
    controller = WebViewController::make(std::move(id), std::nullopt, {}, std::move(preferences), true, false);
    // The page driver needs the headless view type. ASSERT macros require a void function, so
    // open() hands its results back through the members.
    view = std::dynamic_pointer_cast<platform::HeadlessWebView>(controller->webView());
    ASSERT_NE(view, nullptr);
    page.emplace(view);
    // Set before the load starts, since the page request has to find its responder. The same short
    // HTML answers whatever is requested from the origin.
    page->setHTTPResponder(origin, [](const platform::URLRequest&) {
      return platform::HTTPAnswer{200, {{"Content-Type", "text/html"}}, platform::Data::fromString("<html></html>")};
    });
    view->loadRequest(platform::URLRequest(*platform::URL::fromString(origin + "/")));
    // Both conditions are needed: a view that has not begun to load is not loading either, so the
    // URL shows that the load got somewhere.
    ASSERT_TRUE(platform::MainRunLoop::runUntil([&] { return view->url() && !view->isLoading(); }, patience));
  }

  // Reads `page` without a check, so open() must have run.
  std::uint64_t mainFrame() const { return page->mainFrame().frameID; }

  /// Puts an "xdg-open" first on the search path that records its argument
  /// in the file returned, one line each.
  fs::path recordSystemOpener() {
    // Works by putting a shell script in a folder ahead of the existing search path. Call it
    // before the page opens anything, or the machine's own opener could be launched.
    const fs::path bin = folder_.path() / "bin";
    const fs::path opened = folder_.path() / "opened";
    // `>>` keeps the lines of earlier launches, and printf with '%s\n' writes the argument as it
    // is, followed by the newline that tests wait for.
    testing::writeFile(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" + opened.string() + "\"\n");
    // Without the execute permission the search would not run this script.
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    // getenv gives null when PATH is unset, and a null pointer cannot be joined to a string, hence
    // the fallback.
    const char* path = std::getenv("PATH");
    environment_.set("PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin"));
    return opened;
  }

  // Covers the page's scripts in order since it was opened, so "nothing more was evaluated" is
  // checked by comparing the size.
  std::vector<std::string> evaluatedScripts() const {
    std::vector<std::string> scripts;
    for (const auto& record : page->evaluations()) scripts.push_back(record.script);
    return scripts;
  }

  // Declared first and so destroyed last: the members after it may still refer to paths inside
  // this folder while they are torn down.
  platform::testing::TemporaryDirectory folder_;
  platform::testing::ScopedEnvironment environment_;
  pelmora::testing::LogCapture logs_;
  // Optional because it needs the temporary folder's path and is made in SetUp, after the
  // environment has been prepared.
  std::optional<testing::ScopedMainBundle> bundle_;
  fs::path root_;
  testing::ScopedDevelopmentApp developmentApp_;
  std::shared_ptr<platform::HeadlessAlertPresenter> alerts_ = std::make_shared<platform::HeadlessAlertPresenter>();
  std::shared_ptr<platform::HeadlessOpenPanelPresenter> panels_ =
      std::make_shared<platform::HeadlessOpenPanelPresenter>();
  // The media test swaps this for a fresh provider in each case, and installs the new one as well.
  std::shared_ptr<HeadlessPermissionProvider> permissions_ = std::make_shared<HeadlessPermissionProvider>();

  // These three are filled by open() and hold nothing before it.
  std::shared_ptr<WebViewController> controller;
  std::shared_ptr<platform::HeadlessWebView> view;
  std::optional<platform::HeadlessPageDriver> page;
};

}  // namespace TOVEL_UNITY_ID

using namespace TOVEL_UNITY_ID;

// MARK: - Dialogs

TEST_F(UIRequestSandbox, APromptIsAnsweredWithTheTextTypedIntoTheScriptedAlert) {
  open();
  // The typed text differs from the prompt's default "Grace", so the reply shows which of the two
  // was used.
  alerts_->answerNext(AlertAnswer::pressing("OK").typing("Ada"));
  auto name = page->runPrompt(mainFrame(), "Your name?", "Grace");
  ASSERT_TRUE(answered(name));
  EXPECT_EQ(name->value, "Ada");
  auto shown = alerts_->presented();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].style, platform::AlertStyle::informational);
  EXPECT_EQ(shown[0].messageText, "Your name?");
  EXPECT_EQ(shown[0].buttons, (std::vector<std::string>{"OK", "Cancel"}));
  // The field starts out with the default the page passed, not with the text typed later.
  EXPECT_EQ(shown[0].accessoryTextField, (platform::AlertTextField{platform::CGRect(0, 0, 320, 24), "Grace"}));
  EXPECT_FALSE(shown[0].showsSuppressionButton);
  EXPECT_EQ(shown[0].presentation, DialogPresentation::modal);  // the view is in no window

  // Cancel answers none; OK on an untouched field answers its default,
  // empty without one.
  alerts_->answerNext(AlertAnswer::pressing("Cancel").typing("ignored"));
  // Queued answers are used in the order of the requests: Cancel goes to the first prompt below,
  // OK to the second.
  alerts_->answerNext(AlertAnswer::pressing("OK"));
  auto cancelled = page->runPrompt(mainFrame(), "Your name?", "Grace");
  auto untouched = page->runPrompt(mainFrame(), "Your name?", std::nullopt);
  ASSERT_TRUE(answered(cancelled));
  ASSERT_TRUE(answered(untouched));
  // No value and an empty text are different replies: the first means cancelled, the second means
  // accepted with nothing typed.
  EXPECT_EQ(cancelled->value, std::nullopt);
  EXPECT_EQ(untouched->value, "");
  EXPECT_EQ(alerts_->presented().back().accessoryTextField->stringValue, "");
}

TEST_F(UIRequestSandbox, ConfirmAndAlertAnswerFromTheirButtonsAsSheetsOnAVisibleWindow) {
  open();
  // Both questions have the same text, so only the pressed button can make the two replies differ.
  alerts_->answerNext(AlertAnswer::pressing("OK"));
  alerts_->answerNext(AlertAnswer::pressing("Cancel"));
  auto yes = page->runConfirm(mainFrame(), "Delete it?");
  auto no = page->runConfirm(mainFrame(), "Delete it?");
  ASSERT_TRUE(answered(yes));
  ASSERT_TRUE(answered(no));
  EXPECT_TRUE(yes->value);
  EXPECT_FALSE(no->value);

  // The confirms above ran with no window. From here on the controller's view sits in a visible
  // one, which turns the next dialogs into sheets.
  auto window = testing::showInPlainWindow(controller);
  window->makeKeyAndOrderFront();
  ASSERT_TRUE(window->isVisible());
  alerts_->answerNext(AlertAnswer::pressing("OK"));
  auto confirmed = page->runConfirm(mainFrame(), "On the window?");
  auto alerted = page->runAlert(mainFrame(), "Saved");  // unscripted: its only button
  // Checked before the run loop turns again: a sheet must not answer within the call that shows
  // it.
  EXPECT_FALSE(confirmed->answered);                    // a sheet ends later
  ASSERT_TRUE(answered(confirmed));
  ASSERT_TRUE(answered(alerted));
  EXPECT_TRUE(confirmed->value);
  const auto shown = alerts_->presented();
  // Two dialogs without a window came first, so indexes 2 and 3 are the sheet confirm and the
  // alert.
  ASSERT_EQ(shown.size(), 4u);
  EXPECT_EQ(shown[2].presentation, DialogPresentation::sheet);
  // The record refers to its window weakly, so it is locked for the comparison.
  EXPECT_EQ(shown[2].window.lock(), window);
  EXPECT_EQ(shown[3].buttons, std::vector<std::string>{"OK"});
  EXPECT_EQ(shown[3].accessoryTextField, std::nullopt);
}

TEST_F(UIRequestSandbox, RepeatedDialogsOfAnOriginOfferTheCheckboxThatSuppressesThatOriginOnly) {
  WebViewPreferences preferences;
  preferences.safeDialogs = true;
  open(WebViewIdentifier::custom("w1"), preferences);
  const platform::FrameInfo other = page->addSubframe(mainFrame(), "https://other.test:8443/frame.html");

  // Reports whether the presenter saw the dialog. The reply alone cannot tell, because a
  // suppressed alert is answered too.
  auto alert = [&](std::uint64_t frame) {
    const std::size_t before = alerts_->presented().size();
    auto answer = page->runAlert(frame, "Hello");
    EXPECT_TRUE(answered(answer));
    return alerts_->presented().size() > before;  // shown
  };
  EXPECT_TRUE(alert(mainFrame()));
  EXPECT_FALSE(alerts_->presented().back().showsSuppressionButton);  // the first of the origin
  // Queued for the origin's second dialog, the first one that has a checkbox to tick.
  alerts_->answerNext(AlertAnswer::pressing("OK").tickingSuppressionButton());
  EXPECT_TRUE(alert(mainFrame()));
  EXPECT_EQ(alerts_->presented().back().suppressionButtonTitle, preventLabel);
  EXPECT_FALSE(alert(mainFrame()));  // suppressed, answered at once
  // The main frame's origin is suppressed by now, yet the subframe's first alert is still shown.
  EXPECT_TRUE(alert(other.frameID));
  auto confirm = page->runConfirm(mainFrame(), "Sure?");
  ASSERT_TRUE(answered(confirm));
  // A suppressed confirm replies as if Cancel had been pressed, although nobody saw it.
  EXPECT_FALSE(confirm->value);
  // -1 marks a suppressed origin and replaces its count. The main frame showed two dialogs and was
  // then ticked, and the two later attempts leave -1 as it is; the subframe showed one.
  EXPECT_EQ(controller->javaScriptDialogOriginCounts(),
            (std::map<std::string, std::int64_t>{{"http://localhost:5173/", -1}, {"https://other.test:8443/", 1}}));
  // The ticking answer was used by the second alert, and the suppressed dialogs took nothing from
  // the queue.
  EXPECT_EQ(alerts_->pendingAnswers(), 0u);
}

TEST_F(UIRequestSandbox, DialogPoliciesFollowThePreferencesAndCountFilesPerDocument) {
  struct Case {
    const char* name;
    bool disable;
    bool safe;
    std::optional<std::string> message;
    // One expected label for each successive call, so the position in the list is the number of
    // the dialog.
    std::vector<std::string> labels;  // of three dialogs of one origin; "-" none
  };
  const std::vector<Case> cases{
      {"plain", false, false, std::nullopt, {"-", "-", "-"}},
      {"safe", false, true, std::nullopt, {"-", preventLabel, preventLabel}},
      {"safe, own label", false, true, "Stop it", {"-", "Stop it", "Stop it"}},
      {"safe, empty label", false, true, "", {"-", preventLabel, preventLabel}},
  };
  for (const Case& c : cases) {
    WebViewPreferences preferences;
    preferences.disableDialogs = c.disable;
    preferences.safeDialogs = c.safe;
    preferences.safeDialogsMessage = c.message;
    // A new controller for each case, because it holds the counts; a shared one would begin the
    // next case with earlier dialogs already counted. It hides the fixture's member of the same
    // name, which stays empty until open() below.
    auto controller = WebViewController::make(WebViewIdentifier::custom("w1"), std::nullopt, {}, preferences, true,
                                              false);
    for (const std::string& expected : c.labels) {
      // Asking for the policy is itself what counts a dialog: with safe dialogs on, the first call
      // gives no label and the second and third do, with no page involved.
      const auto policy = controller->javaScriptDialogPolicy("https://a.test/");
      EXPECT_FALSE(policy.shouldSuppress) << c.name;
      EXPECT_EQ(policy.origin, "https://a.test/") << c.name;
      EXPECT_EQ(policy.suppressionLabel.value_or("-"), expected) << c.name;
    }
  }

  // Disabled dialogs answer the default at once and count nothing.
  WebViewPreferences disabled;
  // Both preferences are set to show that disabling wins: safe dialogs alone would have shown
  // these two and counted them.
  disabled.disableDialogs = true;
  disabled.safeDialogs = true;
  open(WebViewIdentifier::custom("w1"), disabled);
  auto confirm = page->runConfirm(mainFrame(), "Sure?");
  auto prompt = page->runPrompt(mainFrame(), "Name?", "x");
  ASSERT_TRUE(answered(confirm));
  ASSERT_TRUE(answered(prompt));
  EXPECT_FALSE(confirm->value);
  EXPECT_EQ(prompt->value, std::nullopt);
  EXPECT_TRUE(controller->javaScriptDialogOriginCounts().empty());
  EXPECT_TRUE(alerts_->presented().empty());

  // Pages from files count per document; a file frame without a URL counts
  // under the page's.
  platform::FrameInfo file;
  // A file origin has no host or port, so a key built from it would be the same for all files. The
  // document's URL serves as the key instead.
  file.securityOrigin = {"file", "", 0};
  file.url = "file:///app/a.html";
  EXPECT_EQ(controller->javaScriptDialogOriginKey(file), "file:///app/a.html");
  file.url.clear();
  EXPECT_EQ(controller->javaScriptDialogOriginKey(file), "http://localhost:5173/");
  EXPECT_EQ(controller->javaScriptDialogOriginKey(page->mainFrame()), "http://localhost:5173/");
}

TEST_F(UIRequestSandbox, TheTestSwitchesAcceptDialogsUnseenAndMayTickTheCheckbox) {
  WebViewPreferences preferences;
  preferences.safeDialogs = true;
  open(WebViewIdentifier::custom("w1"), preferences);

  // Only the value "1" turns a switch on; the checkbox switch alone does nothing.
  environment_.set("TOVEL_AUTOTEST_AUTO_ACCEPT_DIALOGS", "true");
  environment_.set("TOVEL_AUTOTEST_AUTO_CHECK_SAFE_DIALOGS", "1");
  // "true" does not count as on, so this dialog is still presented and takes the queued Cancel.
  alerts_->answerNext(AlertAnswer::pressing("Cancel"));
  auto shown = page->runConfirm(mainFrame(), "Shown?");
  ASSERT_TRUE(answered(shown));
  EXPECT_FALSE(shown->value);
  EXPECT_EQ(alerts_->presented().size(), 1u);

  environment_.set("TOVEL_AUTOTEST_AUTO_ACCEPT_DIALOGS", "1");
  environment_.unset("TOVEL_AUTOTEST_AUTO_CHECK_SAFE_DIALOGS");
  // Accepted unseen, a confirm replies true and a prompt replies its default text, as if OK had
  // been pressed on an untouched field.
  auto confirm = page->runConfirm(mainFrame(), "Sure?");
  auto prompt = page->runPrompt(mainFrame(), "Name?", "Grace");
  ASSERT_TRUE(answered(confirm));
  ASSERT_TRUE(answered(prompt));
  EXPECT_TRUE(confirm->value);
  EXPECT_EQ(prompt->value, "Grace");
  // Still the one dialog from before; the two accepted since never reached the presenter.
  EXPECT_EQ(alerts_->presented().size(), 1u);
  // Three dialogs have been asked for. The first of an origin has no checkbox and the two after it
  // do, which makes two log entries.
  EXPECT_EQ(logs_.count(OSLogType::info, "JavaScript safe dialog suppression button configured"), 2u);

  // With the checkbox switch the origin is suppressed after this dialog.
  environment_.set("TOVEL_AUTOTEST_AUTO_CHECK_SAFE_DIALOGS", "1");
  // This prompt is accepted with its box ticked, so it still replies "Grace". The next one finds
  // the origin suppressed and replies no value.
  auto last = page->runPrompt(mainFrame(), "Name?", "Grace");
  auto suppressed = page->runPrompt(mainFrame(), "Name?", "Grace");
  ASSERT_TRUE(answered(last));
  ASSERT_TRUE(answered(suppressed));
  EXPECT_EQ(last->value, "Grace");
  EXPECT_EQ(suppressed->value, std::nullopt);
  EXPECT_EQ(controller->javaScriptDialogOriginCounts().at("http://localhost:5173/"), -1);
}

TEST_F(UIRequestSandbox, TheDialogPolicyTestRunsOnlyInParityScenarios) {
  WebViewPreferences safe;
  safe.safeDialogs = true;
  auto controller = WebViewController::make(WebViewIdentifier::custom("w1"), std::nullopt, {}, safe, true, false);
  // Without the scenario variable both test methods throw, and the call must fail before it counts
  // anything, as the empty counts below confirm.
  EXPECT_THROW(controller->autotestJavaScriptDialogPolicies({"https://a.test/"}, true), NativeMethodError);
  EXPECT_THROW(controller->autotestSetOpenPanelPaths({"/a"}), NativeMethodError);
  EXPECT_TRUE(controller->javaScriptDialogOriginCounts().empty());

  // With the variable set, the same kind of call goes through.
  environment_.set("TOVEL_AUTOTEST_PARITY_SCENARIO", "");
  // One origin four times over, to walk it through its whole course in a single call.
  const std::vector<std::string> origins(4, "https://a.test/");
  // Serialized so that the comparison covers the names, the order and the null values of the
  // fields.
  auto texts = [](const std::vector<json::object>& policies) {
    std::vector<std::string> result;
    for (const auto& policy : policies) result.push_back(json::serialize(policy));
    return result;
  };
  // The `true` ticks the checkbox as soon as one is offered. The first policy has no label, the
  // second offers it and is ticked, and the third and fourth are therefore suppressed.
  EXPECT_EQ(texts(controller->autotestJavaScriptDialogPolicies(origins, true)),
            (std::vector<std::string>{
                R"({"origin":"https://a.test/","shouldSuppress":false,"suppressionLabel":null})",
                R"({"origin":"https://a.test/","shouldSuppress":false,"suppressionLabel":"Prevent this app from creating additional dialogs"})",
                R"({"origin":"https://a.test/","shouldSuppress":true,"suppressionLabel":null})",
                R"({"origin":"https://a.test/","shouldSuppress":true,"suppressionLabel":null})"}));
  auto plain = WebViewController::make(WebViewIdentifier::custom("w2"), std::nullopt, {}, {}, true, false);
  // Without safe dialogs no checkbox is offered, so there is nothing to tick and the fourth policy
  // equals the first.
  for (const std::string& text : texts(plain->autotestJavaScriptDialogPolicies(origins, true))) {
    EXPECT_EQ(text, R"({"origin":"https://a.test/","shouldSuppress":false,"suppressionLabel":null})");
  }
}

// MARK: - Open panels

TEST_F(UIRequestSandbox, ChosenFilesReachThePageBridgeBeforeThePageGetsThem) {
  open();
  // Keeps the script's completion pending, which opens a gap in which the test can see that the
  // files are still held back.
  page->holdEvaluations(true);
  panels_->answerNext(platform::OpenPanelAnswer::choosing(
      {platform::URL::fileURLWithPath("/home/u/a b.txt"), platform::URL::fileURLWithPath("/home/u/c.txt")}));
  // The panel's answer leads to a script in the page first; the loop below waits for that script,
  // not for the files.
  auto files = page->runOpenPanel(mainFrame(), {.allowsMultipleSelection = true, .allowsDirectories = false});
  ASSERT_TRUE(platform::MainRunLoop::runUntil([&] { return !page->evaluations().empty(); }, patience));
  letTasksRun();
  EXPECT_FALSE(files->answered);  // not before the page has the paths
  // The expected script comes from the builder with the chosen paths and generation 1, so this
  // checks which paths and number were passed on, including a path with a space.
  EXPECT_EQ(evaluatedScripts(),
            std::vector<std::string>{*selectedFilePathsDispatchScript({"/home/u/a b.txt", "/home/u/c.txt"}, 1)});
  // Finishing the held script is what lets the reply go out.
  page->completeEvaluation(0, nullptr);
  ASSERT_TRUE(answered(files));
  ASSERT_TRUE(files->value);
  EXPECT_EQ(files->value->size(), 2u);
  const auto panel = panels_->presented().at(0);
  EXPECT_TRUE(panel.allowsMultipleSelection);
  EXPECT_TRUE(panel.canChooseFiles);
  EXPECT_FALSE(panel.canChooseDirectories);
  // The view is in no window, so the panel stands alone.
  EXPECT_EQ(panel.presentation, DialogPresentation::freeStanding);
  EXPECT_EQ(logs_.count(OSLogType::info, "WKWebView open panel completed with selection"), 1u);

  // A failed hand-over is logged and the files still reach the page; the
  // next selection has the next generation.
  page->holdEvaluations(false);
  // The failure is registered under the script's exact text, so the generation has to be right
  // too: this is the second selection, hence 2.
  const std::string second = *selectedFilePathsDispatchScript({"/d"}, 2);
  page->setEvaluationFailure(second, "no bridge");
  panels_->answerNext(platform::OpenPanelAnswer::choosing({platform::URL::fileURLWithPath("/d")}));
  auto again = page->runOpenPanel(mainFrame(), {.allowsMultipleSelection = false, .allowsDirectories = true});
  ASSERT_TRUE(answered(again));
  EXPECT_EQ(again->value->size(), 1u);
  EXPECT_EQ(evaluatedScripts().back(), second);
  EXPECT_EQ(logs_.count(OSLogType::debug, "Failed to inject selected file paths into WebView"), 1u);
  // Allowing directories makes this a panel for directories only; files can no longer be chosen.
  EXPECT_FALSE(panels_->presented().at(1).canChooseFiles);
  EXPECT_TRUE(panels_->presented().at(1).canChooseDirectories);

  // Cancelled: no list, nothing handed over.
  auto cancelled = page->runOpenPanel(mainFrame(), {});
  // No answer was queued for this panel, and the presenter treats that as a cancel.
  ASSERT_TRUE(answered(cancelled));
  EXPECT_EQ(cancelled->value, std::nullopt);
  EXPECT_EQ(logs_.count(OSLogType::info, "WKWebView open panel cancelled"), 1u);
  // Two selections were handed over, and the cancelled panel did not use up a number.
  EXPECT_EQ(controller->openPanelPathDispatchGeneration(), 2);
}

TEST_F(UIRequestSandbox, PresetTestFilesAnswerTheNextPanelUnseenOnce) {
  open();
  // Has to come before the preset below, which throws outside a parity scenario.
  environment_.set("TOVEL_AUTOTEST_PARITY_SCENARIO", "1");
  // Three paths for a panel that allows a single file: only the first one is used, both in the
  // reply and in the script for the page.
  controller->autotestSetOpenPanelPaths({"/t/one", "/t/two", "/t/three"});
  auto single = page->runOpenPanel(mainFrame(), {.allowsMultipleSelection = false});
  ASSERT_TRUE(answered(single));
  ASSERT_EQ(single->value->size(), 1u);
  EXPECT_EQ(single->value->front().path(), "/t/one");
  EXPECT_EQ(evaluatedScripts(), std::vector<std::string>{*selectedFilePathsDispatchScript({"/t/one"}, 1)});
  EXPECT_EQ(logs_.count(OSLogType::info, "WKWebView open panel completed with autotest selection"), 1u);

  // An empty preset is still a preset. The panel is answered with an empty list, not with the
  // missing value that a cancel gives, and no cancel is logged.
  controller->autotestSetOpenPanelPaths({});
  auto empty = page->runOpenPanel(mainFrame(), {.allowsMultipleSelection = true});
  ASSERT_TRUE(answered(empty));
  EXPECT_EQ(empty->value, std::vector<platform::URL>{});
  EXPECT_EQ(evaluatedScripts().size(), 1u);  // nothing handed over
  EXPECT_EQ(logs_.count(OSLogType::info, "WKWebView open panel cancelled"), 0u);
  // Neither panel reached the presenter; the presets answered both.
  EXPECT_TRUE(panels_->presented().empty());
  EXPECT_EQ(controller->openPanelPathDispatchGeneration(), 1);
}

// MARK: - window.open

TEST_F(UIRequestSandbox, WindowOpenGoesToTheBackendHandlerAPortalOrTheDefaultApplication) {
  recordSystemOpener();
  // Made before the page loads, so it also receives the page's navigation events; the filter below
  // leaves those out.
  WebContentsBackend backend;
  open();
  const std::string origin = "http://localhost:5173/";

  // Handler off: an ordinary URL goes to its application, no web view.
  EXPECT_EQ(page->requestWindowOpen(mainFrame(), "https://docs.example/guide"), nullptr);
  // The recorder's shell makes the file before it writes the line: wait for the line.
  ASSERT_TRUE(platform::MainRunLoop::runUntil(
      [&] { return readText(folder_.path() / "opened").ends_with('\n'); }, patience));
  // Gives a second launch of the same URL the chance to show up before the file is compared with
  // exactly one line.
  letTasksRun();
  EXPECT_EQ(readText(folder_.path() / "opened"), "https://docs.example/guide\n");

  // "about:blank" becomes a portal when it names one, else nothing.
  auto hud = page->requestWindowOpen(mainFrame(), "about:blank?feature=hud");
  // Only the portal case returns a web view. Null is the reply both for a URL handed to an
  // application and for a request that is dropped.
  ASSERT_NE(hud, nullptr);
  EXPECT_NE(controller->portalWindowController()->hudWindow(), nullptr);
  EXPECT_EQ(page->requestWindowOpen(mainFrame(), "about:blank"), nullptr);

  // Handler on: every open goes to the backend, "about:blank" included.
  controller->windowOpenHandlerEnabled = true;
  platform::WindowFeatures features;
  features.width = 640;
  features.height = 480;
  // Null although the backend is told: the page gets no window object back.
  EXPECT_EQ(page->requestWindowOpen(mainFrame(), "https://docs.example/a", features), nullptr);
  EXPECT_EQ(page->requestWindowOpen(mainFrame(), "about:blank?feature=hud"), nullptr);
  platform::NavigationAction post;
  post.request = platform::URLRequest(*platform::URL::fromString("https://forms.example/send"));
  post.request.httpMethod = "POST";
  // The backend is to receive the type and the boundary as separate fields, so the header carries
  // both.
  post.request.setValue("multipart/form-data; boundary=xyz", "Content-Type");
  post.request.httpBody = platform::Data::fromString("--xyz--");
  post.sourceFrame = page->mainFrame();
  // Called directly because this request needs its own method, header and body, which the driver's
  // calls above do not pass.
  EXPECT_EQ(controller->createWebView(*view, view->configuration()->copy(), post, {}), nullptr);
  // With a target frame or without a URL nothing opens.
  platform::NavigationAction targeted = post;
  // The same POST with only a target frame added, so the frame alone must be what stops it from
  // reaching the backend.
  targeted.targetFrame = page->mainFrame();
  EXPECT_EQ(controller->createWebView(*view, view->configuration()->copy(), targeted, {}), nullptr);
  platform::NavigationAction noURL;
  EXPECT_EQ(controller->createWebView(*view, view->configuration()->copy(), noURL, {}), nullptr);

  // The window-open events among what the backend read (the page's own
  // navigation events come first).
  auto windowOpens = [&] {
    std::vector<std::string> found;
    // The backend's list holds everything received so far, so each call filters it afresh.
    for (const auto& message : backend.received()) {
      std::string line = describeReceived(message);
      if (line.starts_with("notify:webContents:window-open")) found.push_back(std::move(line));
    }
    return found;
  };
  std::vector<std::string> lines = windowOpens();
  // Polls against a deadline, because the messages are read from the backend and not from a
  // run-loop object. The predicate below stays false, so each round turns the loop for about 5 ms
  // before the list is read again.
  for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
       lines.size() < 3 && std::chrono::steady_clock::now() < deadline; lines = windowOpens()) {
    platform::MainRunLoop::runUntil([] { return false; }, std::chrono::milliseconds(5));
  }
  const std::string referrer = R"("referrer":{"url":")" + origin + R"(","policy":"default"})";
  // Five requests were made with the handler on and three arrive, in order. Width 640 and height
  // 480 become "width=640,height=480", and the body "--xyz--" travels as base64, "LS14eXotLQ==".
  EXPECT_EQ(lines,
            (std::vector<std::string>{
                R"(notify:webContents:window-open {"windowId":"w1","url":"https://docs.example/a","frameName":"","features":"width=640,height=480","disposition":"new-window",)" +
                    referrer + "}",
                R"(notify:webContents:window-open {"windowId":"w1","url":"about:blank?feature=hud","frameName":"","features":"","disposition":"new-window",)" +
                    referrer + "}",
                R"(notify:webContents:window-open {"windowId":"w1","url":"https://forms.example/send","frameName":"","features":"","disposition":"new-window",)" +
                    referrer +
                    R"(,"postBody":{"data":[{"type":"rawData","bytes":"LS14eXotLQ=="}],"contentType":"multipart/form-data","boundary":"xyz"}})"}));
  // The system opener still has its single line from before the handler was on, so none of the
  // later requests went to both places.
  EXPECT_EQ(readText(folder_.path() / "opened"), "https://docs.example/guide\n");
}

TEST_F(UIRequestSandbox, AnUntrustedPageHasOnlyWebAndMailAddressesOpenedBySystem) {
  const fs::path opened = recordSystemOpener();
  // A remote origin for the main frame, in place of the development server used by the other
  // tests.
  open(WebViewIdentifier::custom("w1"), {}, "https://remote.example");
  const std::string refusal = "Refused to have the system open a URL for an untrusted page";

  // A remote page's other schemes are logged and dropped.
  for (const char* url : {"file:///etc/passwd", "ssh://host.example/", "vscode://file/etc/passwd"}) {
    SCOPED_TRACE(url);
    // Null is also the reply for addresses that do go out, so the refusals are told apart by the
    // log below.
    EXPECT_EQ(page->requestWindowOpen(mainFrame(), url), nullptr);
  }
  // One refusal for each of the three URLs. The entry's details name the URL and the origin of the
  // frame that asked.
  EXPECT_EQ(logs_.count(OSLogType::default_, refusal), 3u);
  EXPECT_EQ(logs_.count(OSLogType::default_, "url: file:///etc/passwd"), 1u);
  EXPECT_EQ(logs_.count(OSLogType::default_, "origin: https://remote.example"), 3u);

  // Web and mail addresses still go out; a trusted frame of the same page
  // (the app's development server) opens any URL, as before.
  const platform::FrameInfo local = page->addSubframe(mainFrame(), "http://localhost:5173/panel");
  EXPECT_EQ(page->requestWindowOpen(mainFrame(), "https://docs.example/guide"), nullptr);
  EXPECT_EQ(page->requestWindowOpen(mainFrame(), "mailto:someone@example.com"), nullptr);
  EXPECT_EQ(page->requestWindowOpen(local.frameID, "file:///srv/report.pdf"), nullptr);
  ASSERT_TRUE(platform::MainRunLoop::runUntil(
      [&] {
        const std::string text = readText(opened);
        // Counts finished lines, so a launch still writing does not pass. At least three rather
        // than exactly three: a surplus line ends the wait and then fails the comparison.
        return std::count(text.begin(), text.end(), '\n') >= 3;
      },
      patience));
  letTasksRun();
  std::vector<std::string> lines;
  std::istringstream in(readText(opened));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // Each open runs the recorder on its own, so the lines may arrive in another order than the
  // requests.
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{"file:///srv/report.pdf", "https://docs.example/guide",
                                             "mailto:someone@example.com"}));
  // Unchanged since the first loop: none of the three opens that went out was logged as refused.
  EXPECT_EQ(logs_.count(OSLogType::default_, refusal), 3u);
}

// MARK: - Camera and microphone

TEST_F(UIRequestSandbox, WithoutABackendCameraAccessRestsOnTheCapabilityAndTheSystem) {
  declare({"camera"});
  permissions_->setStatus(Service::camera, 3);
  open();
  auto decision = page->requestMediaCapture(mainFrame(), MediaCaptureType::camera);
  ASSERT_TRUE(answered(decision));
  EXPECT_EQ(decision->value, PermissionDecision::grant);
  // With no backend both of its steps log that they are unavailable. Neither counts as a refusal,
  // and the request goes on to the capability and the system.
  EXPECT_EQ(logs_.count(OSLogType::debug,
                        "Session permission check handler was unavailable\n\twebViewId: w1\n\tpermission: media\n"),
            1u);
  EXPECT_EQ(logs_.count(OSLogType::debug,
                        "Session permission request handler was unavailable\n\twebViewId: w1\n\tpermission: media\n"),
            1u);
  EXPECT_EQ(logs_.count(OSLogType::debug, "WKWebView requested media capture permission\n\ttype: camera\n\torigin: localhost"),
            1u);

  // The user is asked once: a grant stays, a refusal is final.
  permissions_->setAnswer(Service::microphone, HeadlessPermissionProvider::Answer::decline());
  // The camera is repeated because declare() rewrites the whole file.
  declare({"camera", "microphone"});
  auto refused = page->requestMediaCapture(mainFrame(), MediaCaptureType::microphone);
  ASSERT_TRUE(answered(refused));
  EXPECT_EQ(refused->value, PermissionDecision::deny);
  auto again = page->requestMediaCapture(mainFrame(), MediaCaptureType::microphone);
  ASSERT_TRUE(answered(again));
  EXPECT_EQ(again->value, PermissionDecision::deny);
  // Two requests but one prompt: the second is denied from the refusal already on record.
  EXPECT_EQ(permissions_->requests(Service::microphone), 1);
  // Both denials are logged, including the one that asked nobody.
  EXPECT_EQ(logs_.count(OSLogType::default_, "Denied media capture permission request"), 2u);
}

TEST_F(UIRequestSandbox, MediaRequestsPassTheBackendThenTheCapabilitiesThenTheSystem) {
  struct Case {
    const char* name;
    // A JSON object from method name to the answer the backend gives; methods it leaves out get no
    // decision.
    std::string plan;
    std::vector<std::string> declared;
    // As the cases show, 3 passes without a prompt, 0 asks the user once a request gets that far,
    // and 1 and 9 end in a denial.
    std::int64_t systemStatus;  // camera and microphone alike
    MediaCaptureType type;
    PermissionDecision decision;
    // The messages the backend should see: 1 when the check already denies, 2 when the permission
    // request follows it.
    std::size_t backendRequests;
    bool capabilityWarning;
    // The prompts for camera and microphone added together, so a request for both devices can
    // reach 2.
    int prompts;
  };
  const std::string checkDenies = R"("tovel:session:permissionCheck":{"result":{"handled":true,"granted":false}})";
  const std::string checkGrants = R"("tovel:session:permissionCheck":{"result":{"handled":true,"granted":true}})";
  const std::string requestDenies = R"("tovel:session:permissionRequest":{"result":{"handled":true,"granted":false}})";
  const std::string requestGrants = R"("tovel:session:permissionRequest":{"result":{"handled":true,"granted":true}})";
  const std::string notHandled = R"("tovel:session:permissionRequest":{"result":{"handled":false,"granted":true}})";
  // The wrong type for "handled" makes the answer count as no decision, and the capability and the
  // system settle the request.
  const std::string malformed = R"("tovel:session:permissionRequest":{"result":{"handled":"yes"}})";
  // Each row stops at a different stage. In "both, only camera declared" the backend grants, but a
  // combined request needs both capabilities, so it ends with the warning and no prompt. In
  // "backend grants, the user grants" it passes every stage, with 2 messages and 2 prompts.
  const std::vector<Case> cases{
      {"check denies", "{" + checkDenies + "}", {"camera"}, 0, MediaCaptureType::camera, PermissionDecision::deny, 1,
       false, 0},
      {"check grants, request denies", "{" + checkGrants + "," + requestDenies + "}", {"camera"}, 3,
       MediaCaptureType::camera, PermissionDecision::deny, 2, false, 0},
      {"backend grants, microphone undeclared", "{" + checkGrants + "," + requestGrants + "}", {"camera"}, 3,
       MediaCaptureType::microphone, PermissionDecision::deny, 2, true, 0},
      {"both, only camera declared", "{" + requestGrants + "}", {"camera"}, 3,
       MediaCaptureType::cameraAndMicrophone, PermissionDecision::deny, 2, true, 0},
      {"backend grants, the user grants", "{" + requestGrants + "}", {"camera", "microphone"}, 0,
       MediaCaptureType::cameraAndMicrophone, PermissionDecision::grant, 2, false, 2},
      {"backend leaves it to the system", "{" + notHandled + "}", {"microphone"}, 3, MediaCaptureType::microphone,
       PermissionDecision::grant, 2, false, 0},
      {"malformed answer", "{" + malformed + "}", {"microphone"}, 3, MediaCaptureType::microphone,
       PermissionDecision::grant, 2, false, 0},
      {"backend grants, system restricted", "{" + requestGrants + "}", {"camera"}, 1, MediaCaptureType::camera,
       PermissionDecision::deny, 2, false, 0},
      {"unknown status", "{}", {"camera"}, 9, MediaCaptureType::camera, PermissionDecision::deny, 2, false, 0},
      {"unknown type", "{}", {"camera", "microphone"}, 3, static_cast<MediaCaptureType>(7), PermissionDecision::deny,
       2, false, 0},
  };
  WebContentsBackend backend;
  // The main window's identifier, which appears as "windowId":"main" in the records compared at
  // the end.
  open(WebViewIdentifier::main());
  const platform::FrameInfo frame = page->addSubframe(mainFrame(), "https://meet.example:8443/room");
  // How many messages earlier cases have left in the backend's growing list.
  std::size_t seen = 0;
  for (const Case& c : cases) {
    backend.plan(c.plan);
    declare(c.declared);
    // A new provider for each case, so prompt counts start at zero and an earlier grant is not
    // remembered. It has to be installed again, as the previous one is still registered.
    permissions_ = std::make_shared<HeadlessPermissionProvider>();
    platform::PermissionProvider::install(permissions_);
    permissions_->setStatus(Service::camera, c.systemStatus);
    permissions_->setStatus(Service::microphone, c.systemStatus);
    // The user would grant whatever is asked, so an expected denial has to come from another
    // stage.
    permissions_->setAnswer(Service::camera, HeadlessPermissionProvider::Answer::grant());
    permissions_->setAnswer(Service::microphone, HeadlessPermissionProvider::Answer::grant());
    // The log is not cleared between cases, so only the difference from this count is checked.
    const std::size_t warningsBefore =
        logs_.count(OSLogType::default_, "Denied WebView media request due to missing capability");
    auto decision = page->requestMediaCapture(frame.frameID, c.type);
    ASSERT_TRUE(answered(decision)) << c.name;
    EXPECT_EQ(decision->value, c.decision) << c.name;
    const json::array received = backend.waitForReceived(seen + c.backendRequests);
    // The wait above needs a minimum number of messages; this line also catches one too many, such
    // as a request sent after the check had denied.
    EXPECT_EQ(received.size(), seen + c.backendRequests) << c.name;
    seen = received.size();
    EXPECT_EQ(logs_.count(OSLogType::default_, "Denied WebView media request due to missing capability"),
              warningsBefore + (c.capabilityWarning ? 1u : 0u))
        << c.name;
    EXPECT_EQ(permissions_->requests(Service::camera) + permissions_->requests(Service::microphone), c.prompts)
        << c.name;
  }

  // The records of a request for both devices from a subframe on its own
  // port; a frame without a URL names its origin.
  backend.plan("{}");
  // The last case left both capabilities declared and the status at 3, and the backend now decides
  // nothing.
  auto both = page->requestMediaCapture(frame.frameID, MediaCaptureType::cameraAndMicrophone);
  ASSERT_TRUE(answered(both));
  // A copy of the main frame's record, which is why the expected lines say "isMainFrame":true
  // despite the other origin.
  platform::FrameInfo withoutURL = page->mainFrame();
  withoutURL.url.clear();
  withoutURL.securityOrigin = {"https", "meet.example", 443};
  // Calls the backend stage by itself on the main actor, so neither the capabilities nor the
  // system plays a part. No value means the backend made no decision, which differs from false.
  const std::optional<bool> none = testing::onMain([&]() -> platform::Async<std::optional<bool>> {
    co_return co_await controller->requestBackendMediaPermission(withoutURL.securityOrigin, withoutURL,
                                                                 MediaCaptureType::camera);
  });
  EXPECT_EQ(none, std::nullopt);
  // Two requests with a check and a permission request each make four new messages.
  const json::array received = backend.waitForReceived(seen + 4);
  ASSERT_EQ(received.size(), seen + 4);
  std::vector<std::string> lines;
  for (std::size_t i = seen; i < received.size(); ++i) lines.push_back(describeReceived(received[i]));
  // For both devices the check has one field and says "unknown", while the request lists "video"
  // and "audio". Port 8443 stays in the origin and 443, the default for https, is left out; the
  // frame without a URL uses its origin as "requestingUrl".
  EXPECT_EQ(lines,
            (std::vector<std::string>{
                R"(tovel:session:permissionCheck {"windowId":"main","permission":"media","requestingOrigin":"https://meet.example:8443/","details":{"securityOrigin":"https://meet.example:8443/","mediaType":"unknown","requestingUrl":"https://meet.example:8443/room","isMainFrame":false}})",
                R"(tovel:session:permissionRequest {"windowId":"main","permission":"media","details":{"requestingUrl":"https://meet.example:8443/room","isMainFrame":false,"securityOrigin":"https://meet.example:8443/","mediaTypes":["video","audio"]}})",
                R"(tovel:session:permissionCheck {"windowId":"main","permission":"media","requestingOrigin":"https://meet.example/","details":{"securityOrigin":"https://meet.example/","mediaType":"video","requestingUrl":"https://meet.example/","isMainFrame":true}})",
                R"(tovel:session:permissionRequest {"windowId":"main","permission":"media","details":{"requestingUrl":"https://meet.example/","isMainFrame":true,"securityOrigin":"https://meet.example/","mediaTypes":["video"]}})"}));
}

}  // namespace tovel
