/*
 * Checks how webContents.sendInputEvent passes an event to the page: the parameters are validated,
 * then one fixed script is called with the event as its argument, and the script's Boolean becomes
 * the reply. The tests register the script's answer or failure with the page driver and read back
 * the recorded evaluation. Whether an event has a known type or sensible fields is left to the
 * script, so odd events have to arrive there unchanged.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "Platform/CoreFoundation/CFValues.hpp"
#include "Platform/Foundation/JSONPropertyList.hpp"
#include "Platform/Values/Error.hpp"
#include "Platform/WebKit/ContentWorld.hpp"
#include "TovelRuntimeCore/Methods/WebContents/WebContentsEditingScripts.hpp"
#include "Windows/WindowTestSandbox.hpp"
#include "WebContentsMethodsTestSupport.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace json = boost::json;
using testing::callWebContentsMethod;

// The view isn't kept, as the driver made from it is enough to register answers and read
// evaluations.
class WebContentsInputMethodsTest : public ::testing::Test {
 protected:
  WebContentsInputMethodsTest() {
    window = sandbox.addWindow("w");
    page.emplace(testing::headlessView(*window));
  }

  testing::WindowTestSandbox sandbox;
  std::shared_ptr<DynamicWindow> window;
  std::optional<platform::HeadlessPageDriver> page;
};

}  // namespace TOVEL_UNITY_ID

using namespace TOVEL_UNITY_ID;

TEST_F(WebContentsInputMethodsTest, TheEventIsCheckedBeforeTheWindowAndHandedToThePageScriptAsItsArgument) {
  const std::string required = "Invalid parameters: id and inputEvent are required";
  // The event must be an object: a text, an array and null are refused like a missing one. An
  // empty object passes, as its rows get on to the errors about the id and the window.
  testing::expectWebContentsCases({
      {"webContents.sendInputEvent", std::nullopt, "", required},
      {"webContents.sendInputEvent", R"({"id": "nobody"})", "", required},
      {"webContents.sendInputEvent", R"({"id": "w", "inputEvent": "keyDown"})", "", required},
      {"webContents.sendInputEvent", R"({"id": "w", "inputEvent": [{"type": "keyDown"}]})", "", required},
      {"webContents.sendInputEvent", R"({"id": "w", "inputEvent": null})", "", required},
      {"webContents.sendInputEvent", R"({"inputEvent": {}})", "", "Invalid parameters: id is required"},
      {"webContents.sendInputEvent", R"({"id": "nobody", "inputEvent": {}})", "",
       "Execution failed: WebContents not found: nobody"},
  });
  EXPECT_EQ(page->evaluationCount(), 0u);

  // The page script's Boolean is the answer; anything else is false.
  const std::string body = sendInputEventBody();
  struct Case {
    std::string event;
    platform::CFTypeRef answer;
    bool success;
  };
  // The number 1 and the text "true" are both true to JavaScript, but the reply is true for a real
  // Boolean only.
  const std::vector<Case> cases{
      {R"({"type": "keyDown", "keyCode": "a", "modifiers": ["shift"]})", platform::kCFBooleanTrue(), true},
      {R"({"type": "mouseDown", "x": 1e308, "y": -2.5, "button": "right", "clickCount": 2})", platform::kCFBooleanTrue(), true},
      {R"({"type": "keydown"})", platform::kCFBooleanFalse(), false},
      {R"({})", platform::CFNumber::create(1), false},
      {R"({"type": "char", "keyCode": 65})", platform::CFString::create("true"), false},
      {R"({"type": "mouseWheel", "deltaY": "3", "wheelTicksY": 3})", platform::kCFNull(), false},
  };
  for (const auto& c : cases) {
    page->setEvaluationAnswer(body, c.answer);
    // The count before the call is the index its evaluation will get, which proves below that the
    // last record belongs to this call and that it evaluated just once.
    const std::size_t index = page->evaluationCount();
    const auto reply = callWebContentsMethod("webContents.sendInputEvent", R"({"id": "w", "inputEvent": )" + c.event + "}");
    EXPECT_EQ(reply, json::value(json::object({{"success", c.success}}))) << c.event;
    const auto records = page->evaluations();
    ASSERT_FALSE(records.empty());
    const auto& record = records.back();
    EXPECT_EQ(record.index, index) << c.event;
    // An async call can take arguments, which is how the event gets in. It runs in the page's own
    // world and names no frame.
    EXPECT_EQ(record.kind, platform::EvaluationRecord::Kind::callAsyncJavaScript);
    EXPECT_EQ(record.script, body);
    EXPECT_EQ(record.world, platform::ContentWorld::page());
    EXPECT_FALSE(record.frame);
    ASSERT_EQ(record.arguments.size(), 1u);
    const auto argument = record.arguments.find("inputEvent");
    ASSERT_NE(argument, record.arguments.end());
    // Turned back into JSON, the argument must equal the event sent, so a delta given as the text
    // "3" stays a text and 1e308 keeps its value.
    EXPECT_EQ(platform::jsonFromPropertyList(argument->second), json::parse(c.event)) << c.event;
  }

  // A page whose event constructors throw fails the call with its error.
  page->setEvaluationFailure(body, "Error: no keyboard here");
  // ADD_FAILURE is reached only if the call returns, so a swallowed page error fails the test as
  // well as a wrong message.
  try {
    callWebContentsMethod("webContents.sendInputEvent", R"({"id": "w", "inputEvent": {"type": "keyDown"}})");
    ADD_FAILURE() << "no failure";
  } catch (const platform::Error& error) {
    EXPECT_NE(error.localizedDescription().find("no keyboard here"), std::string::npos) << error.localizedDescription();
  }
}

}  // namespace tovel
