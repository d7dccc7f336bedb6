/*
 * Sends script calls and two autotest hooks through the method registry to a headless page that
 * records each evaluation and replies with prepared answers. The fixture adds a window "w" and
 * attaches the page driver to its view. A call checks its parameters, finds its window by id,
 * wraps the code and turns the result into a JSON envelope, or into a marker for undefined.
 * Prepared answers are keyed by the wrapped script, so they must be set before the call.
 * Evaluation records pile up during a test, so later checks count from a position taken
 * beforehand.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "Platform/Concurrency/Task.hpp"
#include "Platform/CoreFoundation/CFValues.hpp"
#include "Platform/WebKit/ContentWorld.hpp"
#include "TovelRuntimeCore/Methods/WebContents/WebContentsMethodFrame.hpp"
#include "TovelRuntimeCore/WebView/WebViewController.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindowManager.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"
#include "Windows/WindowTestSandbox.hpp"
#include "WebContentsMethodsTestSupport.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace json = boost::json;
using testing::WebContentsCase;
using testing::callWebContentsMethod;
using testing::webContentsFailure;

// While this variable is unset, both hooks end in the failure about parity autotests, once their
// parameters and window have passed.
constexpr const char* parityVariable = "TOVEL_AUTOTEST_PARITY_SCENARIO";

class WebContentsScriptMethodsTest : public ::testing::Test {
 protected:
  // The variable is cleared so that a value inherited from the environment cannot open the hooks.
  // The window has to exist before the driver, which is attached to its view; that is why `page`
  // is an optional filled in here.
  WebContentsScriptMethodsTest() {
    sandbox.environment.unset(parityVariable);
    window = sandbox.addWindow("w");
    page.emplace(testing::headlessView(*window));
  }

  /// The records of the calls made since `from`.
  std::vector<platform::EvaluationRecord> recordsSince(std::size_t from) const {
    // `from` is the evaluation count taken before a call. With two earlier evaluations it is 2,
    // and records with index 2 and above belong to the call.
    std::vector<platform::EvaluationRecord> records;
    for (auto& record : page->evaluations()) {
      if (record.index >= from) records.push_back(record);
    }
    return records;
  }

  // Members are destroyed in reverse order, so the driver goes before the window and the window
  // before the sandbox.
  testing::WindowTestSandbox sandbox;
  std::shared_ptr<DynamicWindow> window;
  std::optional<platform::HeadlessPageDriver> page;
};

}  // namespace TOVEL_UNITY_ID

using namespace TOVEL_UNITY_ID;

TEST_F(WebContentsScriptMethodsTest, EveryMethodChecksParametersThenItsWindow) {
  // A main window outside the table: the web-host hooks find it, the
  // script methods do not.
  auto mainWindow = WebViewWindow::make(WebViewIdentifier::main(), WebViewWindowOptions{});
  // A missing parameter and one of the wrong type share the same text, so each method needs just
  // one expected string for all its bad parameters.
  const std::string code = "Invalid parameters: id and code are required";
  const std::string isolated = "Invalid parameters: id, worldId, and scripts are required";
  // Each row holds the method, its parameters, the expected reply and the expected failure. Rows
  // with two faults fix the order of the checks: "nobody" with a numeric code fails on the code,
  // so parameters are checked before the window is looked up. An empty script list is valid and
  // answers undefined.
  std::vector<WebContentsCase> cases = {
      {"webContents.executeJavaScript", R"({"id": "main", "code": "1"})", "", "Execution failed: Window not found: main"},
      {"webContents.executeJavaScript", R"({"id": "nobody", "code": 1})", "", code},
      {"webContents.executeJavaScriptInIsolatedWorld", R"({"id": "nobody", "worldId": 1, "scripts": []})", "",
       "Execution failed: Window not found: nobody"},
      {"webContents.executeJavaScriptInIsolatedWorld", R"({"id": "w", "worldId": 1, "scripts": []})",
       R"({"__tovelNativeUndefined": true})"},
      {"webContents.executeJavaScriptInIsolatedWorld", R"({"id": "w", "worldId": 1, "scripts": [{"url": "a.js"}]})",
       "", "Invalid parameters: Each script must include code"},
      {"webContents.executeJavaScriptInIsolatedWorld", R"({"id": "w", "worldId": 1, "scripts": [{"code": 5}]})", "",
       "Invalid parameters: Each script must include code"},
      // The hooks: their lists first, then the id, then the window, then the
      // parity gate.
      {"webContents.autotestJavaScriptDialogPolicy", R"({"id": "nobody"})", "", "Invalid parameters: origins are required"},
      {"webContents.autotestJavaScriptDialogPolicy", R"({"origins": ["a", 1], "id": "w"})", "",
       "Invalid parameters: origins are required"},
      {"webContents.autotestJavaScriptDialogPolicy", R"({"origins": []})", "", "Invalid parameters: id is required"},
      {"webContents.autotestJavaScriptDialogPolicy", R"({"origins": [], "id": 4})", "", "Invalid parameters: id is required"},
      {"webContents.autotestJavaScriptDialogPolicy", R"({"origins": [], "id": "nobody"})", "",
       "Execution failed: Window not found: nobody"},
      {"webContents.autotestJavaScriptDialogPolicy", R"({"origins": [], "id": "main"})", "",
       "Execution failed: JavaScript dialog policy autotest is only available during parity autotests"},
      {"webContents.autotestSetOpenPanelPaths", R"({"id": "nobody"})", "", "Invalid parameters: paths are required"},
      {"webContents.autotestSetOpenPanelPaths", R"({"paths": "/tmp/a", "id": "w"})", "",
       "Invalid parameters: paths are required"},
      {"webContents.autotestSetOpenPanelPaths", R"({"paths": []})", "", "Invalid parameters: id is required"},
      {"webContents.autotestSetOpenPanelPaths", R"({"paths": [], "id": "nobody"})", "",
       "Execution failed: Window not found: nobody"},
      {"webContents.autotestSetOpenPanelPaths", R"({"paths": ["/tmp/a"], "id": "w"})", "",
       "Execution failed: Open panel path autotest is only available during parity autotests"},
  };
  // An absent parameter object, an empty one and a null code are all treated as a missing
  // parameter.
  for (const auto& params : std::vector<std::optional<std::string>>{
           std::nullopt, "{}", R"({"id": "w"})", R"({"code": "1"})", R"({"id": 3, "code": "1"})",
           R"({"id": "w", "code": null})"}) {
    cases.push_back({"webContents.executeJavaScript", params, "", code});
  }
  // The world number must be a JSON number, so "1" in quotes is refused, and the scripts must be
  // an array of objects. An empty array passes this check, so the rows that use one fail for
  // another reason.
  for (const auto& params : std::vector<std::optional<std::string>>{
           std::nullopt, R"({"id": "w", "scripts": []})", R"({"id": "w", "worldId": "1", "scripts": []})",
           R"({"id": "w", "worldId": 1})", R"({"id": "w", "worldId": 1, "scripts": ["1 + 1"]})",
           R"({"id": "w", "worldId": 1, "scripts": {"code": "1"}})", R"({"worldId": 1, "scripts": []})",
           R"({"id": 1, "worldId": 1, "scripts": []})"}) {
    cases.push_back({"webContents.executeJavaScriptInIsolatedWorld", params, "", isolated});
  }
  testing::expectWebContentsCases(cases);
  // Nothing ran for any of them.
  EXPECT_EQ(page->evaluationCount(), 0u);

  // With the variable set the hooks get past their last check. The second row reaches the main
  // window, which the script methods could not find.
  sandbox.environment.set(parityVariable, "");
  testing::expectWebContentsCases({
      {"webContents.autotestJavaScriptDialogPolicy", R"({"origins": [], "id": "w", "checkSuppression": "yes"})", "[]"},
      {"webContents.autotestSetOpenPanelPaths", R"({"paths": [], "id": "main"})", R"({"success": true})"},
  });
  // The calling window wins over the table for the hooks.
  auto shadow = WebViewWindow::make(WebViewIdentifier::custom("w"), WebViewWindowOptions{});
  EXPECT_EQ(callWebContentsMethod("webContents.autotestSetOpenPanelPaths", R"({"paths": ["/tmp/x"], "id": "w"})",
                                  shadow.get()),
            json::parse(R"({"success": true})"));
  // Both windows were made directly and not through the sandbox, so the test closes them itself.
  mainWindow->close();
  shadow->close();
}

TEST_F(WebContentsScriptMethodsTest, CodeRunsWrappedInTheRuntimesWorldAndAnswersAnEnvelope) {
  // Answers are registered under the wrapped text, because that is what reaches the page; the bare
  // code would match nothing.
  page->setEvaluationAnswer(wrappedJavaScriptBody("1 + 1"), platform::CFNumber::create(2));
  page->setEvaluationAnswer(wrappedJavaScriptBody("null"), platform::kCFNull());
  page->setEvaluationAnswer(wrappedJavaScriptBody("new Date(0)"),
                            platform::CFDate::create(platform::Date::fromTimeIntervalSince1970(0)));
  page->setEvaluationFailure(wrappedJavaScriptBody("throw new Error('x')"), "Error: x");
  // A null result and no result are told apart: null gives a "value" of null, while "var a = 1",
  // which has no prepared answer, gives the undefined marker. The "~" delimiters are needed where
  // the code contains a parenthesis followed by a quote, which would end a plain raw string.
  testing::expectWebContentsCases({
      {"webContents.executeJavaScript", R"({"id": "w", "code": "1 + 1"})", R"({"value": 2})"},
      {"webContents.executeJavaScript", R"({"id": "w", "code": "null"})", R"({"value": null})"},
      {"webContents.executeJavaScript", R"({"id": "w", "code": "var a = 1"})", R"({"__tovelNativeUndefined": true})"},
      {"webContents.executeJavaScript", R"~({"id": "w", "code": "new Date(0)"})~",
       R"({"value": "1970-01-01T00:00:00.000Z"})"},
      {"webContents.executeJavaScript", R"~({"id": "w", "code": "throw new Error('x')"})~", "",
       "Execution failed: Failed to execute JavaScript: Error: x"},
  });
  const auto records = page->evaluations();
  ASSERT_EQ(records.size(), 5u);
  // The world is the same for each call, including the one that failed, and the code travels
  // inside the script and not as an argument.
  for (const auto& record : records) {
    EXPECT_EQ(record.kind, platform::EvaluationRecord::Kind::callAsyncJavaScript);
    EXPECT_EQ(record.world, platform::ContentWorld::world("tovel-execute-javascript"));
    EXPECT_FALSE(record.frame);
    EXPECT_TRUE(record.arguments.empty());
  }
  EXPECT_EQ(records[2].script, wrappedJavaScriptBody("var a = 1"));

  // A page's own call finds no other window: the table alone decides.
  EXPECT_EQ(webContentsFailure("webContents.executeJavaScript", R"({"id": "other", "code": "1"})", window.get()),
            "Execution failed: Window not found: other");
}

TEST_F(WebContentsScriptMethodsTest, IsolatedWorldsComeFromTheTruncatedWorldNumber) {
  constexpr std::int64_t largest = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t smallest = std::numeric_limits<std::int64_t>::min();
  // Fractions are cut towards zero, so 7.9 gives 7 and -7.9 gives -7. Values outside the 64-bit
  // range are held at its ends: 9.3e18 is above 9223372036854775807 and becomes that number.
  const std::vector<std::pair<std::string, std::int64_t>> numbers = {
      {"0", 0},          {"999", 999},       {"7", 7},          {"7.9", 7},           {"-7.9", -7},
      {"0.5", 0},        {"1e300", largest}, {"-1e300", smallest}, {"9.3e18", largest}, {"-5", -5},
  };
  // The number is pasted into the JSON without quotes, so whole numbers, fractions and exponents
  // each go through the parser as a caller would send them.
  for (const auto& [given, expected] : numbers) {
    const std::size_t before = page->evaluationCount();
    const auto reply = callWebContentsMethod(
        "webContents.executeJavaScriptInIsolatedWorld",
        R"({"id": "w", "worldId": )" + given + R"(, "scripts": [{"code": "return 'ok';"}]})");
    EXPECT_EQ(reply, json::parse(R"({"__tovelNativeUndefined": true})")) << given;
    const auto records = recordsSince(before);
    ASSERT_EQ(records.size(), 1u) << given;
    EXPECT_EQ(records[0].world, contentWorldForWorldId(expected)) << given;
  }
  // World 0 is the page's own world, so a fraction such as 0.5 ends up there too. Other numbers
  // give separate worlds, and the same number gives an equal world each time.
  EXPECT_EQ(contentWorldForWorldId(0), platform::ContentWorld::page());
  EXPECT_EQ(contentWorldForWorldId(7), contentWorldForWorldId(7));
  EXPECT_NE(contentWorldForWorldId(7), contentWorldForWorldId(8));
}

TEST_F(WebContentsScriptMethodsTest, ScriptsRunInOrderWithTheirSourceNamesAndStopAtTheFirstFailure) {
  // The line breaks are taken out of the source name, so "x.js\r\nevil" becomes "x.jsevil". Left
  // in, they would end the comment and make "evil" a line of code.
  const std::string wrappedFirst = wrappedJavaScriptBody("first()\n//# sourceURL=https://a.test/x.jsevil");
  page->setEvaluationAnswer(wrappedFirst, platform::CFString::create("one"));
  // An empty source name still adds its comment line, while one that is not a string, like the 12
  // below, adds none.
  page->setEvaluationAnswer(wrappedJavaScriptBody("second()\n//# sourceURL="), platform::CFNumber::create(2));
  page->setEvaluationAnswer(wrappedJavaScriptBody("third()"), platform::CFNumber::create(3));
  page->setEvaluationFailure(wrappedJavaScriptBody("broken()"), "ReferenceError: broken is not defined");

  std::size_t before = page->evaluationCount();
  // The scripts give "one", 2 and 3, but only the last result is returned.
  EXPECT_EQ(callWebContentsMethod("webContents.executeJavaScriptInIsolatedWorld", R"~({"id": "w", "worldId": 5,
      "scripts": [{"code": "first()", "url": "https://a.test/x.js\r\nevil"}, {"code": "second()", "url": ""},
                  {"code": "third()", "url": 12}]})~"),
            json::parse(R"({"value": 3})"));
  auto records = recordsSince(before);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].script, wrappedFirst);
  EXPECT_EQ(records[2].script, wrappedJavaScriptBody("third()"));

  // A failing script stops the batch; the scripts before it have run.
  before = page->evaluationCount();
  EXPECT_EQ(webContentsFailure("webContents.executeJavaScriptInIsolatedWorld", R"~({"id": "w", "worldId": 5,
      "scripts": [{"code": "first()"}, {"code": "broken()"}, {"code": "third()"}]})~"),
            "Execution failed: Failed to execute JavaScript in isolated world: ReferenceError: broken is not defined");
  // The two records are "first()" and "broken()"; "third()" was never sent to the page.
  EXPECT_EQ(recordsSince(before).size(), 2u);
  // A script without code stops it the same way, with its own text.
  before = page->evaluationCount();
  EXPECT_EQ(webContentsFailure("webContents.executeJavaScriptInIsolatedWorld", R"~({"id": "w", "worldId": 5,
      "scripts": [{"code": "third()"}, {"url": "b.js"}, {"code": "third()"}]})~"),
            "Invalid parameters: Each script must include code");
  // The code of each script is checked when its turn comes and not up front, so the valid first
  // script has already run when the second one is refused.
  EXPECT_EQ(recordsSince(before).size(), 1u);
}

TEST_F(WebContentsScriptMethodsTest, AWindowClosedWhileItsScriptRunsStillGetsItsAnswer) {
  // Held evaluations are recorded but not answered, which leaves the call suspended in the middle
  // of its work.
  page->holdEvaluations(true);
  // The task below refers to these parameters and does not copy them, so they must outlive it.
  const auto params = testing::methodParams(R"~({"id": "w", "code": "slow()"})~");
  // The registry is a local of the coroutine, so it stays alive for as long as the call is
  // awaited.
  platform::Task<json::value> call(
      [&params]() -> platform::Async<json::value> {
        NativeMethodRegistry registry;
        registerWebContentsMethods(registry);
        auto running = registry.execute("webContents.executeJavaScript", &*params, nullptr);
        co_return co_await std::move(running);
      },
      platform::TaskOptions().withIsolation(platform::MainActor::shared()));
  // The script must have reached the page before the window goes. Closing it earlier would test
  // the failed lookup instead.
  platform::testing::runMainUntil([&] { return page->evaluationCount() == 1; });

  // The window goes, and every reference the test holds with it.
  const std::size_t index = page->evaluations().front().index;
  // Closing, removing the table entry and dropping the test's pointer are all needed: any one left
  // out could keep the window alive and hide a call that depends on it.
  window->close();
  DynamicWindowManager::shared().windows.erase("w");
  window.reset();
  // Lets work queued by the close run first, so the answer arrives after the window's teardown and
  // not during it.
  platform::testing::drainMainActor(2);
  EXPECT_EQ(webContentsFailure("webContents.executeJavaScript", R"({"id": "w", "code": "1"})"),
            "Execution failed: Window not found: w");

  // The answer is delivered by the saved index once the window can no longer be found, and the
  // waiting call still returns it in the usual envelope.
  page->completeEvaluation(index, platform::CFString::create("late"));
  EXPECT_EQ(platform::MainRunLoop::waitFor(std::move(call)), json::parse(R"({"value": "late"})"));
}

}  // namespace tovel
