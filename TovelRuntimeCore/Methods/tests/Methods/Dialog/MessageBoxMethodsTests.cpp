/*
 * Drives the dialog methods through a method registry while a headless presenter stands in for the
 * screen, then compares each answer with what the presenter recorded. A box that ends at once is
 * run with a blocking call, while a sheet with an id is started as a main-actor task that stays
 * pending until another method call ends it. The presenter, the list of open boxes, the window
 * manager and the parity environment variable are process-wide state, so the fixture sets them up
 * and clears them around each test. The last test also loads icons directly from data URLs, files,
 * a loopback server and image names.
 */
#include "TovelRuntimeCore/Methods/Dialog/MessageBoxMethods.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Menus/Alert.hpp"
#include "Platform/Menus/HeadlessDialogs.hpp"
#include "Platform/Values/Data.hpp"
#include "Platform/Windowing/Window.hpp"
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
#include "TovelRuntimeCore/Methods/Dialog/MessageBoxRegistry.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindowManager.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "TovelTesting/ImageTesting.hpp"
#include "TovelTesting/LoopbackServer.hpp"
#include "../NativeMethodCalls.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace json = boost::json;
using platform::AlertButton;
using platform::AlertStyle;
using platform::DialogPresentation;

// The tests set this variable to open the two autotest methods and to keep a sheet with an id on
// screen; without it the autotest methods fail with an "only available during parity autotests"
// error.
constexpr const char* messageBoxParityVariable = "TOVEL_AUTOTEST_PARITY_SCENARIO";

/// A call that is still running, and its answer (or "error: " and the
/// failure's text) once it ends.
struct PendingMessageBoxCall {
  // Empty while the call runs. The task started in start() fills it, and the waiting helpers poll
  // it.
  std::optional<json::value> answer;
};

// Gives each test its own method registry and presenter, and the helpers for both kinds of call:
// call() for those that finish by themselves, show() and answerOf() for a box that must be
// inspected while it is up.
class MessageBoxMethodsTest : public ::testing::Test {
 protected:
  // The members are built before this body runs, so the presenter already exists when it is
  // installed. Unsetting the variable keeps a value inherited from the shell from changing tests
  // that expect a run outside parity.
  MessageBoxMethodsTest() {
    registerMessageBoxMethods(registry);
    platform::AlertPresenter::install(alerts);
    environment.unset(messageBoxParityVariable);
  }
  // The presenter, the box list and the window manager outlive the fixture, so anything left in
  // them would show up in the next test. A test that failed halfway may still have a box listed,
  // which is why the list is cleared here too.
  ~MessageBoxMethodsTest() override {
    platform::AlertPresenter::install(nullptr);
    MessageBoxRegistry::shared().alerts.clear();
    for (const auto& window : windows) window->orderOut();
    DynamicWindowManager::resetForTesting();
  }

  /// A window the backend made under `id`, on screen when `visible`.
  std::shared_ptr<platform::Window> addWindow(const std::string& id, bool visible = true) {
    auto window = std::make_shared<platform::Window>(platform::CGRect(100, 100, 600, 400),
                                                     platform::WindowStyleMask::titled);
    // The methods look a parent window up by this id, so a hidden window is registered as well. It
    // differs only in never being ordered front.
    DynamicWindowManager::shared().windows[id] = window;
    // A second owner, so the destructor can still order the window out whatever became of the
    // manager's entry.
    windows.push_back(window);
    if (visible) window->orderFront();
    return window;
  }

  // Returns only with the final answer, a failure coming back as a string that starts with "error:
  // ". Don't use it for a sheet that waits to be closed: the line that would close it is never
  // reached.
  json::value call(const std::string& method, std::string_view params, platform::Window* window = nullptr) {
    return testing::callNativeMethodJSON(registry, method, params, window);
  }

  /// Starts `method` on the main actor and returns at once; the answer
  /// arrives while the main loop runs.
  std::shared_ptr<PendingMessageBoxCall> start(const std::string& method, std::string_view params) {
    // Owned by both the task and the caller, so the task can still store its answer after this
    // function has returned.
    auto pending = std::make_shared<PendingMessageBoxCall>();
    // The method receives a raw pointer into this value and may read it after a suspension. The
    // task's capture keeps the parsed text alive until then.
    auto parsed = std::make_shared<json::value>(json::parse(params));
    platform::Task<void> running(
        [this, pending, parsed, method]() -> platform::Async<void> {
          try {
            // Parameters that are not a JSON object, such as null, are passed as no parameters.
            auto call = registry.execute(method, parsed->is_object() ? &parsed->as_object() : nullptr, nullptr);
            json::value answer = co_await std::move(call);
            pending->answer = std::move(answer);
          } catch (const NativeMethodError& error) {
            // Uses the same "error: " form as call(), so a failed box can be told from an answered
            // one by its text.
            pending->answer = json::value("error: " + error.localizedDescription());
          }
        },
        platform::TaskOptions().withIsolation(platform::MainActor::shared()));
    return pending;
  }

  /// Starts a box and waits until it is up.
  std::shared_ptr<PendingMessageBoxCall> show(std::string_view params) {
    // Counts the alerts already recorded, because earlier boxes stay in the list. With one box
    // shown before, the wait ends when the count reaches 2.
    const std::size_t before = alerts->presented().size();
    auto pending = start("dialog.showMessageBox", params);
    // Also stops on an answer: a call that fails before presenting anything would never raise the
    // count. The caller still has to end a box that is up.
    platform::testing::runMainUntil([&] { return alerts->presented().size() > before || pending->answer; });
    return pending;
  }

  static json::value answerOf(const std::shared_ptr<PendingMessageBoxCall>& pending) {
    // Runs the main loop, since the task that stores the answer needs it to go on. Call this once
    // something has ended the box; the value is read without a further check.
    platform::testing::runMainUntil([&] { return pending->answer.has_value(); });
    return *pending->answer;
  }

  NativeMethodRegistry registry;
  // Shared with the installed presenter, so a test can script the next answer and read back every
  // alert that was shown.
  std::shared_ptr<platform::HeadlessAlertPresenter> alerts = std::make_shared<platform::HeadlessAlertPresenter>();
  platform::testing::ScopedEnvironment environment;
  // Keeps the windows alive for the length of the test and lets the destructor take them off
  // screen.
  std::vector<std::shared_ptr<platform::Window>> windows;
};

// Keeps button order, so entry 1 is the key of the button that answers 1.
std::vector<std::string> keyEquivalents(const std::vector<AlertButton>& buttons) {
  std::vector<std::string> keys;
  for (const auto& button : buttons) keys.push_back(button.keyEquivalent);
  return keys;
}

TEST_F(MessageBoxMethodsTest, AModalBoxShowsItsParametersAndAnswersTheButtonPressed) {
  struct Case {
    const char* params;
    // The button to press; when absent, the presenter ends the box unscripted, which the cases
    // below see as response 0.
    std::optional<platform::AlertAnswer> script;
    AlertStyle style;
    std::vector<std::string> buttons;
    const char* answer;
  };
  // Both "warning" and "error" give the critical style, while a missing, mistyped or "question"
  // type gives the informational one. A button shown as (empty) keeps its place, so pressing(2) in
  // the second case is still Keep. In the fourth case the single number in the button list
  // discards the whole list, "A" included, and leaves the usual OK.
  const std::vector<Case> cases = {
      {R"({"message":"Hi"})", std::nullopt, AlertStyle::informational, {"OK"},
       R"({"response":0,"checkboxChecked":false})"},
      {R"({"message":"Delete?","type":"warning","detail":"Gone for good","buttons":["Delete","","Keep"]})",
       platform::AlertAnswer::pressing(2), AlertStyle::critical, {"Delete", "(empty)", "Keep"},
       R"({"response":2,"checkboxChecked":false})"},
      {R"({"message":"","type":"error","buttons":[]})", std::nullopt, AlertStyle::critical, {"OK"},
       R"({"response":0,"checkboxChecked":false})"},
      // Mistyped optional parameters count as absent.
      {R"({"message":"Q","type":7,"buttons":["A",3],"detail":false,"defaultId":"1"})", std::nullopt,
       AlertStyle::informational, {"OK"}, R"({"response":0,"checkboxChecked":false})"},
      {R"({"message":"Q","type":"question","checkboxLabel":"Remember","checkboxChecked":true,"buttons":["A","B"]})",
       platform::AlertAnswer::pressing(1), AlertStyle::informational, {"A", "B"},
       R"({"response":1,"checkboxChecked":true})"},
      // No label, no checkbox: its state is not reported.
      {R"({"message":"Q","checkboxLabel":"","checkboxChecked":true})", std::nullopt, AlertStyle::informational,
       {"OK"}, R"({"response":0,"checkboxChecked":false})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params);
    // Must come before the call, because the call does not return until the box has been answered.
    if (c.script) alerts->answerNext(*c.script);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(call("dialog.showMessageBox", c.params), json::parse(c.answer));
    ::testing::internal::GetCapturedStderr();
    // Each call presents one alert, so the newest record belongs to this case.
    const platform::PresentedAlert shown = alerts->presented().back();
    EXPECT_EQ(shown.presentation, DialogPresentation::modal);
    EXPECT_EQ(shown.style, c.style);
    EXPECT_EQ(shown.buttons, c.buttons);
  }
  // The indices are positions in the case table, which works because every case added exactly one
  // alert: 1 is the Delete box, 4 the one with the Remember label, 5 the one without a usable
  // label.
  EXPECT_EQ(alerts->presented()[1].informativeText, "Gone for good");
  EXPECT_EQ(alerts->presented()[4].suppressionButtonTitle, "Remember");
  EXPECT_FALSE(alerts->presented()[5].showsSuppressionButton);
  // None of these boxes had an id or a window, so none may be left in the shared list.
  EXPECT_TRUE(MessageBoxRegistry::shared().alerts.empty());
}

TEST_F(MessageBoxMethodsTest, DefaultAndCancelIdsMoveReturnAndEscape) {
  environment.set(messageBoxParityVariable, "");
  addWindow("main");
  struct Case {
    const char* params;
    std::vector<std::string> keys;
    // The button that holds Return, or -1 when none does.
    int defaultIndex;
    // The button reported for Escape, or -1 when there is none.
    int cancelIndex;
    bool highlighted;  // the cancel button
  };
  // Return goes to defaultId if it names a button, else to the first: with three buttons, 3 is out
  // of range and Return stays on 0. A lone button keeps Return even when cancelId names it. If
  // cancelId takes the button that had Return, Escape replaces it and the default index becomes
  // -1. In the last case the button labelled Cancel has Escape as well, yet the index reported is
  // the 0 that cancelId asked for.
  const std::vector<Case> cases = {
      {R"("buttons":["A","B","C"],"defaultId":2)", {"", "", "\r"}, 2, -1, false},
      {R"("buttons":["A","B","C"],"defaultId":3,"cancelId":-1)", {"\r", "", ""}, 0, -1, false},
      {R"("buttons":["A"],"cancelId":0)", {"\r"}, 0, -1, false},
      {R"("buttons":["A","B"],"defaultId":1,"cancelId":1)", {"", "\x1b"}, -1, 1, true},
      {R"("buttons":["Save","Cancel"],"cancelId":0)", {"\x1b", "\x1b"}, -1, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params);
    ::testing::internal::CaptureStderr();
    // The id and the visible window make this a listed sheet, which stays up so that the info call
    // below can find it.
    auto pending = show(std::string(R"({"message":"Keys","id":1,"windowId":"main",)") + c.params + "}");
    ::testing::internal::GetCapturedStderr();
    const json::value info = call("dialog.autotestMessageBoxInfo", R"({"id":1})");
    json::array keys;
    for (const auto& key : c.keys) keys.emplace_back(key);
    EXPECT_EQ(info.at("buttonKeyEquivalents"), keys);
    EXPECT_EQ(info.at("defaultButtonIndex"), c.defaultIndex);
    EXPECT_EQ(info.at("cancelButtonIndex"), c.cancelIndex);
    // Checks the buttons handed to the presenter as well as the reported info, so the two cannot
    // drift apart unnoticed.
    const std::vector<AlertButton> shown = alerts->presented().back().buttonItems;
    EXPECT_EQ(keyEquivalents(shown), c.keys);
    // A cancel index of -1 would turn into a huge position when cast to an unsigned size.
    if (c.cancelIndex >= 0) {
      EXPECT_EQ(shown[static_cast<std::size_t>(c.cancelIndex)].highlighted, c.highlighted);
    }
    EXPECT_EQ(call("dialog.closeMessageBox", R"({"id":1})"), json::value(true));
    // Waits for the box to end fully before the next round uses id 1 again.
    answerOf(pending);
  }
}

// Follows one sheet through its whole life: shown, inspected by id and by window, changed while
// up, closed by another call, and gone from the list afterwards.
TEST_F(MessageBoxMethodsTest, ASheetBoxIsInspectedDrivenAndClosedFromOutside) {
  environment.set(messageBoxParityVariable, "1");
  const auto window = addWindow("main");
  ::testing::internal::CaptureStderr();
  auto pending = show(R"({"message":"Save changes?","detail":"Two files","type":"info","buttons":["Save","Cancel"],
                          "checkboxLabel":"Always","id":7,"windowId":"main","textWidth":420})");
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(alerts->presented().back().presentation, DialogPresentation::sheet);
  EXPECT_EQ(alerts->presented().back().window.lock(), window);
  // Gives the main actor a few turns, so that a box ending by itself would have stored its answer
  // before the check.
  platform::testing::drainMainActor(3);
  EXPECT_FALSE(pending->answer);  // up until something ends it

  // The requested textWidth of 420 comes back as accessoryWidth, and a box without an icon reports
  // zero sizes. No cancelId was given, yet the second button, labelled Cancel, holds Escape.
  const json::value expected = json::parse(R"({
      "id":7,"message":"Save changes?","detail":"Two files","buttons":["Save","Cancel"],
      "buttonKeyEquivalents":["\r","\u001b"],"defaultButtonIndex":0,"cancelButtonIndex":1,
      "checkboxLabel":"Always","checkboxChecked":false,"hasIcon":false,
      "iconSize":{"width":0,"height":0},"iconPixelSize":{"width":0,"height":0},
      "accessoryWidth":420,"attachedAsSheet":true,"style":"informational"})");
  EXPECT_EQ(call("dialog.autotestMessageBoxInfo", R"({"id":7})"), expected);
  // Found by the window too, when the id is not listed.
  EXPECT_EQ(call("dialog.autotestMessageBoxInfo", R"({"id":99,"windowId":"main"})"), expected);

  // An action that carries no response changes the checkbox and leaves the box up, which the next
  // two checks confirm.
  EXPECT_EQ(call("dialog.autotestMessageBoxAction", R"({"id":7,"checkboxChecked":true})"), json::value(true));
  EXPECT_EQ(call("dialog.autotestMessageBoxInfo", R"({"id":7})").at("checkboxChecked"), json::value(true));
  EXPECT_FALSE(pending->answer);

  EXPECT_EQ(call("dialog.closeMessageBox", R"({"id":7})"), json::value(true));
  // Closing without a cancelId answers 0. The checkbox state set through the action above is part
  // of the answer, though no button was pressed.
  EXPECT_EQ(answerOf(pending), json::parse(R"({"response":0,"checkboxChecked":true})"));
  // The entry is already gone once the answer has arrived.
  EXPECT_TRUE(MessageBoxRegistry::shared().alerts.empty());
  EXPECT_EQ(call("dialog.closeMessageBox", R"({"id":7})"), json::value(true));  // nothing left to close
  EXPECT_EQ(call("dialog.autotestMessageBoxInfo", R"({"id":7})"), json::value("error: Execution failed: Message box not found"));
}

TEST_F(MessageBoxMethodsTest, TheResponseGivenIsTheButtonIndexHeldWithin64Bits) {
  environment.set(messageBoxParityVariable, "1");
  addWindow("main");
  struct Case {
    const char* close;
    std::int64_t response;
  };
  // The cancelId sent with the close becomes the response and is not matched against the buttons,
  // so -3 comes back as it is. A string counts as absent and gives 0. The largest 64-bit value is
  // held to 1000 below the maximum, so 9223372036854775807 answers 9223372036854774807.
  const std::vector<Case> cases = {
      {R"("cancelId":1)", 1},
      {R"("cancelId":-3)", -3},
      {R"("cancelId":"2")", 0},
      {R"("cancelId":9223372036854775807)", std::numeric_limits<std::int64_t>::max() - 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.close);
    ::testing::internal::CaptureStderr();
    // Id 3 can be used in each round because the previous box was closed and its answer awaited.
    auto pending = show(R"({"message":"M","buttons":["A","B"],"id":3,"windowId":"main"})");
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(call("dialog.closeMessageBox", std::string(R"({"id":3,)") + c.close + "}"), json::value(true));
    EXPECT_EQ(answerOf(pending).at("response"), c.response);
  }
  // The autotest action's response ends the box the same way.
  ::testing::internal::CaptureStderr();
  auto pending = show(R"({"message":"M","buttons":["A","B"],"id":4,"windowId":"main"})");
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(call("dialog.autotestMessageBoxAction", R"({"id":4,"response":1})"), json::value(true));
  EXPECT_EQ(answerOf(pending), json::parse(R"({"response":1,"checkboxChecked":false})"));
}

TEST_F(MessageBoxMethodsTest, OnlyBoxesWithAnIdShownAsSheetsAreListed) {
  environment.set(messageBoxParityVariable, "1");
  // Known to the window manager but never ordered front, so a box that names it cannot hang from
  // it as a sheet.
  addWindow("hidden", false);
  addWindow("main");
  // A hidden parent: a window of its own, answered at once, never listed.
  ::testing::internal::CaptureStderr();
  // A plain call() is enough here: these boxes end unscripted. If one of them waited for a close,
  // the test would hang on this line.
  EXPECT_EQ(call("dialog.showMessageBox", R"({"message":"M","id":5,"windowId":"hidden"})"),
            json::parse(R"({"response":0,"checkboxChecked":false})"));
  EXPECT_EQ(alerts->presented().back().presentation, DialogPresentation::modal);
  // Closing an id that was never listed still answers true, so this shows that the call is
  // harmless, not that a box was found.
  EXPECT_EQ(call("dialog.closeMessageBox", R"({"id":5})"), json::value(true));
  // An unknown window from the backend: no parent, a window of its own.
  EXPECT_EQ(call("dialog.showMessageBox", R"({"message":"M","id":6,"windowId":"nowhere"})").at("response"), 0);
  EXPECT_EQ(alerts->presented().back().presentation, DialogPresentation::modal);
  // A sheet without an id ends unscripted at once, even in a parity run.
  EXPECT_EQ(call("dialog.showMessageBox", R"({"message":"M","windowId":"main"})").at("response"), 0);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(alerts->presented().back().presentation, DialogPresentation::sheet);
  // Covers all three boxes: two had an id but were modal, the third was a sheet but had no id.
  EXPECT_TRUE(MessageBoxRegistry::shared().alerts.empty());
  EXPECT_EQ(call("dialog.autotestMessageBoxInfo", R"({})"), json::value("error: Execution failed: Message box not found"));
}

TEST_F(MessageBoxMethodsTest, BadCallsFailWithTheirMessagesAndLeaveTheBoxUp) {
  // An id has to be a JSON integer, so neither "7" nor 1.5 will do. The autotest methods are
  // refused here even with a well-formed id, because the variable is still unset.
  const std::vector<testing::NativeMethodStep> outsideParity = {
      {"dialog.showMessageBox", "null", "error: Invalid parameters: message is required"},
      {"dialog.showMessageBox", R"({"message":5})", "error: Invalid parameters: message is required"},
      {"dialog.closeMessageBox", R"({"id":"7"})", "error: Invalid parameters: id is required"},
      {"dialog.closeMessageBox", R"({"id":1.5})", "error: Invalid parameters: id is required"},
      {"dialog.showErrorBox", R"({"title":"T"})", "error: Invalid parameters: title and content are required"},
      {"dialog.autotestMessageBoxInfo", R"({"id":1})",
       "error: Execution failed: dialog.autotestMessageBoxInfo is only available during parity autotests"},
      {"dialog.autotestMessageBoxAction", R"({"id":1})",
       "error: Execution failed: dialog.autotestMessageBoxAction is only available during parity autotests"},
  };
  testing::runNativeMethodSteps(registry, outsideParity);
  // The refusals come before anything is presented.
  EXPECT_TRUE(alerts->presented().empty());

  environment.set(messageBoxParityVariable, "");
  addWindow("main");
  ::testing::internal::CaptureStderr();
  auto pending = show(R"({"message":"M","buttons":["A","B"],"id":8,"windowId":"main"})");
  ::testing::internal::GetCapturedStderr();
  // The checkbox is checked before the response is used: box 8 has no checkbox, so the call fails
  // and its response of 1 is not applied. For the unknown id 42, a checkbox change is an error,
  // but a response alone answers true.
  const std::vector<testing::NativeMethodStep> inParity = {
      {"dialog.autotestMessageBoxAction", R"({"checkboxChecked":true})", "error: Invalid parameters: id is required"},
      {"dialog.autotestMessageBoxAction", R"({"id":42,"checkboxChecked":true})",
       "error: Execution failed: Message box not found: 42"},
      {"dialog.autotestMessageBoxAction", R"({"id":8,"checkboxChecked":false,"response":1})",
       "error: Execution failed: Message box does not have a checkbox"},
      {"dialog.autotestMessageBoxAction", R"({"id":42,"response":1})", "true"},
      {"dialog.autotestMessageBoxInfo", R"({"id":42})", "error: Execution failed: Message box not found"},
  };
  testing::runNativeMethodSteps(registry, inParity);
  // Lets a response that was wrongly applied reach the pending call before the check.
  platform::testing::drainMainActor(2);
  EXPECT_FALSE(pending->answer);  // the failed action did not end it
  // The same response without the checkbox part now ends the box, so the failed action left it
  // usable.
  EXPECT_EQ(call("dialog.autotestMessageBoxAction", R"({"id":8,"response":1})"), json::value(true));
  EXPECT_EQ(answerOf(pending).at("response"), 1);
}

TEST_F(MessageBoxMethodsTest, TheErrorBoxIsACriticalAlertWithOneButton) {
  ::testing::internal::CaptureStderr();
  // The title becomes the message and the content the smaller text. No window is registered under
  // "x", and the box is shown modally.
  EXPECT_EQ(call("dialog.showErrorBox", R"({"title":"Crashed","content":"The backend stopped","windowId":"x"})"),
            json::value(true));
  ::testing::internal::GetCapturedStderr();
  const auto shown = alerts->presented().at(0);
  EXPECT_EQ(shown.style, AlertStyle::critical);
  EXPECT_EQ(shown.messageText, "Crashed");
  EXPECT_EQ(shown.informativeText, "The backend stopped");
  EXPECT_EQ(shown.buttons, std::vector<std::string>{"OK"});
  EXPECT_EQ(shown.presentation, DialogPresentation::modal);
}

/// A server of icons: "/icon.png" a 24 by 16 red PNG, anything else a 404.
platform::testing::LoopbackServer dialogIconServer() {
  using platform::testing::LoopbackServer;
  return LoopbackServer([](LoopbackServer&, int connection, const std::string& request) {
    if (LoopbackServer::requestPath(request) == "/icon.png") {
      LoopbackServer::send(connection,
                           LoopbackServer::response(200, platform::testing::solidPNG(24, 16, {255, 0, 0, 255})));
    } else {
      LoopbackServer::send(connection, LoopbackServer::response(404, ""));
    }
  });
}

TEST_F(MessageBoxMethodsTest, IconsComeFromDataURLsFilesTheWebOrTheirName) {
  // Keeps the requests to the loopback server from going through a proxy set in the environment.
  environment.set("no_proxy", "127.0.0.1");
  const auto server = dialogIconServer();
  platform::testing::TemporaryDirectory folder;
  const std::string png = platform::testing::solidPNG(24, 16, {255, 0, 0, 255});
  const std::string path = (folder.path() / "icon.png").string();
  std::ofstream(path, std::ios::binary) << png;
  const std::string base64 =
      platform::Data(std::vector<std::uint8_t>(png.begin(), png.end())).base64EncodedString();
  const std::string refused = "http://127.0.0.1:1/icon.png";
  // Named images: one under a plain name, one under the failing URL, one
  // under a file URL that holds no file.
  platform::Image named(platform::testing::solidBitmap(8, 8, {0, 0, 255, 255}), platform::CGSize{8, 8});
  // Each image has its own width (8, 4 and 2, against 24 for the PNG), so the width alone tells
  // which source an icon came from.
  named.setName("tovel-test-dialog-icon");
  platform::Image fallback(platform::testing::solidBitmap(4, 4, {0, 0, 255, 255}), platform::CGSize{4, 4});
  fallback.setName(refused);
  platform::Image unused(platform::testing::solidBitmap(2, 2, {0, 0, 255, 255}), platform::CGSize{2, 2});
  unused.setName("file:///nonexistent/icon.png");

  struct Case {
    std::string source;
    // The expected width in points, or none when the source must give no icon.
    std::optional<double> width;
  };
  // The refused address expects 4: the download fails and the image named after that address is
  // used instead. The missing file URL expects nothing, although a 2-point image carries that
  // name. The pipe and sparse paths are only strings at this point; the files are made below,
  // before the loop.
  const std::vector<Case> cases = {
      {"data:image/png;base64," + base64, 24},
      {"data:image/png;base64" + base64, std::nullopt},  // no comma
      {"data:image/png;base64,@@@@", std::nullopt},
      {path, 24},
      {platform::URL::fileURLWithPath(path).absoluteString(), 24},
      {"file:///nonexistent/icon.png", std::nullopt},  // a file URL goes no further
      {server.url("/icon.png"), 24},
      {refused, 4},
      {"tovel-test-dialog-icon", 8},
      {"no-such-icon", std::nullopt},
      // A named pipe or a device, which would block or never end, and a
      // file too large for any image give no icon, at once.
      {(folder.path() / "pipe.png").string(), std::nullopt},
      {platform::URL::fileURLWithPath((folder.path() / "pipe.png").string()).absoluteString(), std::nullopt},
      {"/dev/zero", std::nullopt},
      {(folder.path() / "sparse.png").string(), std::nullopt},
  };
  // Nothing ever opens the pipe for writing, so a plain blocking open for reading would hang the
  // test.
  ASSERT_EQ(::mkfifo((folder.path() / "pipe.png").c_str(), 0600), 0);
  std::ofstream(folder.path() / "sparse.png").close();
  // 8 shifted left by 30 is 8589934592 bytes, 8 GiB. Growing an empty file this way sets its
  // length without writing the data.
  std::filesystem::resize_file(folder.path() / "sparse.png", 8ull << 30);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    const std::optional<platform::Image> icon = platform::testing::runOnMainActor(
        [source = c.source]() -> platform::Async<std::optional<platform::Image>> {
          auto loading = loadDialogIcon(source);
          std::optional<platform::Image> image = co_await std::move(loading);
          co_return image;
        });
    // Stops the test on a mismatch, because the width below is read on the strength of this check.
    ASSERT_EQ(icon.has_value(), c.width.has_value());
    if (icon) {
      EXPECT_EQ(icon->size().width, *c.width);
    }
  }
  // Takes the names back so that later lookups cannot find these images.
  named.setName(std::nullopt);
  fallback.setName(std::nullopt);
  unused.setName(std::nullopt);

  // Shown with a box: its size in points and in pixels.
  environment.set(messageBoxParityVariable, "1");
  addWindow("main");
  ::testing::internal::CaptureStderr();
  // The path is put into the JSON text unescaped, so it must not hold a quote or a backslash.
  auto pending = show(R"({"message":"M","id":9,"windowId":"main","icon":")" + path + R"("})");
  ::testing::internal::GetCapturedStderr();
  const json::value info = call("dialog.autotestMessageBoxInfo", R"({"id":9})");
  EXPECT_EQ(info.at("hasIcon"), json::value(true));
  EXPECT_EQ(info.at("iconSize"), json::parse(R"({"width":24,"height":16})"));
  // The PNG has one pixel to a point, so both sizes are 24 by 16.
  EXPECT_EQ(info.at("iconPixelSize"), json::parse(R"({"width":24,"height":16})"));
  EXPECT_EQ(call("dialog.closeMessageBox", R"({"id":9})"), json::value(true));
  // Lets the box finish while the fixture's presenter is still installed.
  answerOf(pending);
}

}  // namespace TOVEL_UNITY_ID
}  // namespace tovel
