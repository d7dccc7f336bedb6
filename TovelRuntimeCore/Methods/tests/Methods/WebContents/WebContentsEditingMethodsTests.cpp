/*
 * Calls the editing methods of web contents by name and checks what each leaves behind: its reply,
 * the scripts evaluated in the page, the actions performed by the view or its overrides, the
 * pasteboard and the definition overlay. The page runs no real script here; a test registers an
 * answer or a failure under the exact text of a script, which it builds with the shared script
 * functions, and the method's own evaluation has to match that text. Answers must therefore be
 * registered before the call that needs them. Evaluations pile up over a test, so checks either
 * take the whole list or compare with a count noted earlier.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <any>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json.hpp>

#include "Platform/CoreFoundation/CFValues.hpp"
#include "Platform/Pasteboard/Pasteboard.hpp"
#include "Platform/Values/Error.hpp"
#include "Platform/WebKit/ContentWorld.hpp"
#include "Platform/WebKit/WebViewEventOverrides.hpp"
#include "TovelRuntimeCore/Methods/WebContents/WebContentsEditingScripts.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "TovelTesting/ImageTesting.hpp"
#include "Windows/WindowTestSandbox.hpp"
#include "WebContentsMethodsTestSupport.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace json = boost::json;
using testing::callWebContentsMethod;

/// Overrides that perform the given actions in the view's place.
struct PerformingOverrides final : platform::WebViewEventOverrides {
  // Matched as whole strings, so an entry needs the trailing colon of its selector. While the list
  // is empty, no action is claimed.
  std::vector<std::string> actions;
  // Kept in call order with repeats, so comparing the whole list also shows an action performed
  // twice.
  std::vector<std::string> performed;
  bool respondsToAction(std::string_view action) const override {
    return std::find(actions.begin(), actions.end(), action) != actions.end();
  }
  // Records the name and does nothing else; the view and the sender are ignored, so a test can
  // tell this path from the view's own.
  void performAction(platform::WebView&, std::string_view action, const std::any&) override {
    performed.emplace_back(action);
  }
};

// Gives each test one window with the id "w", a driver for its page and a pasteboard of its own.
// The members depend on those declared above them, and C++ destroys them in reverse, so the
// sandbox outlives the window, view and page made from it.
class WebContentsEditingMethodsTest : public ::testing::Test {
 protected:
  // The steps build on each other: the window must exist before its view can be taken, and the
  // driver needs the view. The pasteboard is already there, since its member initializer runs
  // before this body.
  WebContentsEditingMethodsTest() {
    window = sandbox.addWindow("w");
    view = testing::headlessView(*window);
    page.emplace(view);
    platform::Pasteboard::install(pasteboard);
  }
  // The body runs before the members are destroyed, so the installed pasteboard is withdrawn while
  // the fixture still holds it, and the next test doesn't start with this one's contents.
  ~WebContentsEditingMethodsTest() override { platform::Pasteboard::install(nullptr); }

  /// The scripts evaluated since `from`.
  std::vector<std::string> scriptsSince(std::size_t from) const {
    // `from` is a value of evaluationCount() noted earlier: evaluations are indexed from 0, so the
    // next one after a count of 6 has index 6. Passing 0 returns the whole list in order.
    std::vector<std::string> scripts;
    for (const auto& record : page->evaluations()) {
      if (record.index >= from) scripts.push_back(record.script);
    }
    return scripts;
  }

  /// The page's own error a call ends with ("" when it succeeds).
  static std::string pageFailure(const std::string& method, const std::string& params) {
    // Catches platform::Error alone; another exception type escapes and fails the test. Callers
    // search the result for a piece of the message, which the "" of a successful call can't
    // contain.
    try {
      callWebContentsMethod(method, params);
    } catch (const platform::Error& error) {
      return error.localizedDescription();
    }
    return "";
  }

  testing::WindowTestSandbox sandbox;
  std::shared_ptr<DynamicWindow> window;
  std::shared_ptr<platform::HeadlessWebView> view;
  // Optional because the driver is built from a view, which exists only once the constructor's
  // body has added the window.
  std::optional<platform::HeadlessPageDriver> page;
  std::shared_ptr<platform::HeadlessPasteboard> pasteboard = std::make_shared<platform::HeadlessPasteboard>();
};

}  // namespace TOVEL_UNITY_ID

using namespace TOVEL_UNITY_ID;

// Rows hold the method, its parameters, the expected reply and the expected error; where an error
// is expected the reply stays empty. The id "nobody" shows the order of the checks: if the
// parameters are also wrong, their message wins over the missing window's.
TEST_F(WebContentsEditingMethodsTest, ParametersAreCheckedBeforeTheWindowAndNothingRunsForAFailure) {
  const std::string command = "Invalid parameters: id and command are required";
  const std::string start = "Invalid parameters: id, start, and end are required";
  const std::string point = "Invalid parameters: id, x, and y are required";
  const std::string text = "Invalid parameters: id and text are required";
  const std::string noId = "Invalid parameters: id is required";
  const std::string gone = "Execution failed: WebContents not found: nobody";
  // With the command missing, the message names both parameters, even when the id is missing too;
  // with only the id missing or not a string, it names the id alone. The command's name and its
  // text are looked at after the window: "Copy" and a "replace" without text both report the
  // missing window for "nobody", but their own faults for "w". Names are case-sensitive, as "Copy"
  // is refused.
  testing::expectWebContentsCases({
      {"webContents.performEditingCommand", std::nullopt, "", command},
      {"webContents.performEditingCommand", R"({"id": "nobody"})", "", command},
      {"webContents.performEditingCommand", R"({"id": "w", "command": 1})", "", command},
      {"webContents.performEditingCommand", R"({"command": "copy"})", "", noId},
      {"webContents.performEditingCommand", R"({"id": 7, "command": "copy"})", "", noId},
      {"webContents.performEditingCommand", R"({"id": "nobody", "command": "Copy"})", "", gone},
      {"webContents.performEditingCommand", R"({"id": "nobody", "command": "replace"})", "", gone},
      {"webContents.performEditingCommand", R"({"id": "w", "command": "Copy"})", "",
       "Invalid parameters: Unsupported editing command: Copy"},
      {"webContents.performEditingCommand", R"({"id": "w", "command": ""})", "",
       "Invalid parameters: Unsupported editing command: "},
      {"webContents.performEditingCommand", R"({"id": "w", "command": "replaceMisspelling"})", "",
       "Invalid parameters: text is required"},
      {"webContents.performEditingCommand", R"({"id": "w", "command": "replace", "text": 5})", "",
       "Invalid parameters: text is required"},
      {"webContents.adjustSelection", R"({"id": "nobody", "start": 1})", "", start},
      {"webContents.adjustSelection", R"({"id": "w", "start": "1", "end": 2})", "", start},
      {"webContents.adjustSelection", R"({"start": 1, "end": 2})", "", noId},
      {"webContents.adjustSelection", R"({"id": "nobody", "start": 1, "end": 2})", "", gone},
      {"webContents.copyImageAt", R"({"id": "w", "x": 1, "y": null})", "", point},
      {"webContents.copyImageAt", R"({"id": "nobody", "x": 1, "y": 2})", "", gone},
      {"webContents.insertText", R"({"id": "w"})", "", text},
      {"webContents.insertText", R"({"id": "w", "text": ["a"]})", "", text},
      {"webContents.insertText", R"({"text": ""})", "", noId},
      {"webContents.showDefinitionForSelection", R"({})", "", noId},
      {"webContents.showDefinitionForSelection", R"({"id": "nobody"})", "", gone},
  });
  // Several failing rows name the real window "w", so these zero counts show that a refused call
  // didn't reach its page or its view.
  EXPECT_EQ(page->evaluationCount(), 0u);
  EXPECT_TRUE(view->performedEditingActions().empty());
}

// Follows a command down its possible paths: an action of the view, a script in the page, or, for
// centerSelection, a responder that is asked before the script is used.
TEST_F(WebContentsEditingMethodsTest, TheEightActionsArePerformedByTheViewAndTheOtherCommandsByScripts) {
  // Apart from the colon, names agree between command and action, except that pasteAndMatchStyle
  // maps to pasteAsPlainText:.
  const std::vector<std::pair<std::string, std::string>> actions = {
      {"undo", "undo:"},   {"redo", "redo:"},   {"cut", "cut:"},       {"copy", "copy:"},
      {"paste", "paste:"}, {"pasteAndMatchStyle", "pasteAsPlainText:"}, {"delete", "delete:"},
      {"selectAll", "selectAll:"},
  };
  std::vector<std::string> performed;
  for (const auto& [command, action] : actions) {
    EXPECT_EQ(callWebContentsMethod("webContents.performEditingCommand",
                                    R"({"id": "w", "command": ")" + command + R"("})"),
              json::parse(R"({"success": true})"))
        << command;
    performed.push_back(action);
  }
  // The whole list is compared, so an extra action, a missing one or a changed order fails as well
  // as a wrong name.
  EXPECT_EQ(view->performedEditingActions(), performed);
  EXPECT_EQ(page->evaluationCount(), 0u);

  // The commands of scripts answer the script's Boolean: true only for true.
  page->setEvaluationAnswer(unselectScript(), platform::kCFBooleanTrue());
  // The number 1 would count as true in JavaScript, but it isn't a Boolean, so the command below
  // has to answer false.
  page->setEvaluationAnswer(scrollToTopScript(), platform::CFNumber::create(1));
  // One registration serves two calls below, since replaceMisspelling and insertText evaluate the
  // same script for the same text.
  page->setEvaluationAnswer(insertTextScript("it's \"fixed\"\n"), platform::kCFBooleanTrue());
  // scrollToBottom and centerSelection have no registered answer; a missing answer gives a success
  // of false and not an error.
  testing::expectWebContentsCases({
      {"webContents.performEditingCommand", R"({"id": "w", "command": "unselect"})", R"({"success": true})"},
      {"webContents.performEditingCommand", R"({"id": "w", "command": "scrollToTop"})", R"({"success": false})"},
      {"webContents.performEditingCommand", R"({"id": "w", "command": "scrollToBottom"})", R"({"success": false})"},
      {"webContents.performEditingCommand", R"({"id": "w", "command": "replaceMisspelling", "text": "it's \"fixed\"\n"})",
       R"({"success": true})"},
      {"webContents.insertText", R"({"id": "w", "text": "it's \"fixed\"\n"})", R"({"success": true})"},
      {"webContents.performEditingCommand", R"({"id": "w", "command": "centerSelection"})", R"({"success": false})"},
  });
  // Six calls give exactly six scripts in call order. The insert script appears twice, once for
  // each method that uses it, and centerSelection gets its script because no overrides are set
  // yet.
  EXPECT_EQ(scriptsSince(0), (std::vector<std::string>{unselectScript(), scrollToTopScript(), scrollToBottomScript(),
                                                       insertTextScript("it's \"fixed\"\n"),
                                                       insertTextScript("it's \"fixed\"\n"), centerSelectionScript()}));
  for (const auto& record : page->evaluations()) {
    EXPECT_EQ(record.kind, platform::EvaluationRecord::Kind::evaluateJavaScript);
  }
  // The text is spliced in as a quoted literal: inner quotes get a backslash and the line break
  // becomes the two characters \n. A raw line break would end the string early and make the script
  // a syntax error, while the apostrophe may stay as it is between double quotes.
  EXPECT_NE(insertTextScript("it's \"fixed\"\n").find(R"(const text = "it's \"fixed\"\n";)"), std::string::npos);

  // A responder that centres the selection spares the script.
  auto overrides = std::make_shared<PerformingOverrides>();
  // The same command answered false through its script above; now that the overrides claim this
  // selector, it must answer true without one.
  overrides->actions = {"centerSelectionInVisibleArea:"};
  platform::WebViewBehavior behavior;
  behavior.eventOverrides = overrides;
  view->setBehavior(behavior);
  // The count is already 6 from the calls above, so the check is for no change and not for zero.
  const std::size_t before = page->evaluationCount();
  EXPECT_EQ(callWebContentsMethod("webContents.performEditingCommand", R"({"id": "w", "command": "centerSelection"})"),
            json::parse(R"({"success": true})"));
  EXPECT_EQ(overrides->performed, std::vector<std::string>{"centerSelectionInVisibleArea:"});
  EXPECT_EQ(page->evaluationCount(), before);

  // A script that throws reaches the caller as the page's error.
  page->setEvaluationFailure(scrollToBottomScript(), "TypeError: scrollTo is not a function");
  // Looks for the message anywhere in the description, so words around it don't matter. A call
  // that succeeded would give "" and fail here.
  EXPECT_NE(pageFailure("webContents.performEditingCommand", R"({"id": "w", "command": "scrollToBottom"})")
                .find("TypeError: scrollTo is not a function"),
            std::string::npos);
}

// Checks the number literals directly first, then inside the scripts of adjustSelection and
// copyImageAt, where they have to appear as JavaScript source.
TEST_F(WebContentsEditingMethodsTest, SplicedNumbersAreTheShortestDecimalsThePageReadsBack) {
  const double infinity = std::numeric_limits<double>::infinity();
  // Whole numbers keep a ".0" and negative zero its sign. Plain notation still holds at 0.0001 and
  // 9007199254740992.0, while 1e-5 and 1e16 come out with an exponent of at least two digits.
  // 9007199254740993 is 2^53 + 1, which no double can hold; the C++ literal itself already rounds
  // to the neighbour ending in 992, so that is the text expected.
  const std::vector<std::pair<double, std::string>> numbers = {
      {1, "1.0"},           {-2.5, "-2.5"},          {0, "0.0"},          {-0.0, "-0.0"},
      {0.1, "0.1"},         {123456, "123456.0"},    {0.0001, "0.0001"},  {1e-5, "1e-05"},
      {1e16, "1e+16"},      {9007199254740993.0, "9007199254740992.0"}, {1e308, "1e+308"},
      {-1.7976931348623157e308, "-1.7976931348623157e+308"},            {5e-324, "5e-324"},
      {infinity, "Infinity"}, {-infinity, "-Infinity"}, {std::nan(""), "NaN"},
  };
  // Comparing texts and not values lets NaN be checked, which is unequal even to itself, and tells
  // -0.0 from 0.0, which compare equal.
  for (const auto& [value, text] : numbers) EXPECT_EQ(javaScriptNumberLiteral(value), text) << text;

  // Only the script for -1 and 0 gets an answer, so the second call below evaluates a different
  // script and replies false.
  page->setEvaluationAnswer(adjustSelectionScript(-1, 0), platform::kCFBooleanTrue());
  testing::expectWebContentsCases({
      {"webContents.adjustSelection", R"({"id": "w", "start": -1, "end": 0})", R"({"success": true})"},
      {"webContents.adjustSelection", R"({"id": "w", "start": 1e308, "end": 1e999})", R"({"success": false})"},
  });
  const auto scripts = scriptsSince(0);
  ASSERT_EQ(scripts.size(), 2u);
  // The JSON held the integers -1 and 0, yet the script shows them as doubles, so whole and
  // fractional parameters end up in one form.
  EXPECT_NE(scripts[0].find("const startDelta = -1.0;\n  const endDelta = 0.0;\n"), std::string::npos);
  // 1e999 in the JSON is beyond the range of a double and arrives in the script as Infinity, a
  // word JavaScript can read; 1e308 still fits and stays a number.
  EXPECT_NE(scripts[1].find("const startDelta = 1e+308;\n  const endDelta = Infinity;\n"), std::string::npos);
  EXPECT_NE(copyImageAtScript(10, -2.5).find("const x = 10.0;\n  const y = -2.5;\n"), std::string::npos);
}

// Runs copyImageAt against answers that can't be used, then a pasteboard that refuses, then a good
// image, and last a script that throws. The first two kinds reply with copied false, while the
// throwing script fails the call.
TEST_F(WebContentsEditingMethodsTest, TheImageUnderThePointBecomesTheClipboardsOnlyItemOrNothingChanges) {
  // Something has to be on the pasteboard beforehand, or a method that cleared it before finding
  // the answer unusable would go unnoticed.
  pasteboard->setString("before", platform::pasteboardTypeString);
  // Tests for the items before reading them, then wants exactly one item whose single type is the
  // string type; an added image type or a second item makes it false.
  const auto unchanged = [&] {
    const auto items = pasteboard->pasteboardItems();
    return items && items->size() == 1 && (*items)[0]->types() == std::vector<platform::PasteboardType>{
                                                                      platform::pasteboardTypeString};
  };
  // The sides differ, so the size check at the end would notice width and height being swapped.
  const std::string png = platform::testing::solidPNG(5, 3, {255, 0, 0, 255});
  platform::testing::TemporaryDirectory files;
  // The file really exists and holds a valid image, so the refusal of its path below can't come
  // from a missing or broken file.
  const auto imageFile = files / "local.png";
  platform::testing::writeBytes(imageFile, png);
  const std::string dataURL = "data:image/png;base64," + platform::Data::fromString(png).base64EncodedString();
  // The header claims 100,000 by 100,000, which is 10,000,000,000 pixels, though the data itself
  // is tiny. The refusal has to come from the claimed size, as a check of the encoded length would
  // let it through.
  const std::string huge = "data:image/png;base64," +
                           platform::Data::fromString(platform::testing::pngHeaderOnly(100'000, 100'000))
                               .base64EncodedString();
  struct Case {
    std::string what;
    platform::CFTypeRef answer;
  };
  const std::vector<Case> refused{
      {"no image there", platform::kCFNull()},
      {"no answer", nullptr},
      {"not a text", platform::CFNumber::create(1)},
      {"not a data URL of an image", platform::CFString::create("data:image/png;base64,AAAA")},
      {"a path, even of an image", platform::CFString::create(imageFile.string())},
      {"claiming too many pixels", platform::CFString::create(huge)},
  };
  // The point is the same in each round, so each answer is registered under the same script text
  // and takes the place of the one before.
  for (const auto& c : refused) {
    page->setEvaluationAnswer(copyImageAtScript(1, 2), c.answer);
    EXPECT_EQ(callWebContentsMethod("webContents.copyImageAt", R"({"id": "w", "x": 1, "y": 2})"),
              json::parse(R"({"copied": false})"))
        << c.what;
    EXPECT_TRUE(unchanged()) << c.what;
  }

  // A refused write is no copy.
  page->setEvaluationAnswer(copyImageAtScript(1, 2), platform::CFString::create(dataURL));
  // The answer is now a good image, so the refusing pasteboard is the one reason left for false.
  // Once writes succeed again, the identical call must reply true, which shows the reply follows
  // the write and not just the decoding.
  pasteboard->setWritesSucceed(false);
  EXPECT_EQ(callWebContentsMethod("webContents.copyImageAt", R"({"id": "w", "x": 1, "y": 2})"),
            json::parse(R"({"copied": false})"));
  pasteboard->setWritesSucceed(true);
  EXPECT_EQ(callWebContentsMethod("webContents.copyImageAt", R"({"id": "w", "x": 1, "y": 2})"),
            json::parse(R"({"copied": true})"));
  const auto items = pasteboard->pasteboardItems();
  // Fatal on failure, because the lines below read the first item.
  ASSERT_TRUE(items && items->size() == 1);
  const auto copied = (*items)[0]->dataForType(platform::pasteboardTypePNG);
  ASSERT_TRUE(copied);
  // Decodes the copied data and compares the size, so the test doesn't depend on the PNG bytes
  // being the ones the page sent.
  const auto image = platform::Image::withData(copied->bytes());
  EXPECT_EQ(image.size(), (platform::CGSize{5, 3}));
  // The same item offers a TIFF as well, for readers that don't ask for PNG.
  EXPECT_TRUE((*items)[0]->dataForType(platform::pasteboardTypeTIFF));

  // The page's error passes unchanged.
  page->setEvaluationFailure(copyImageAtScript(1e308, 0), "TypeError: The provided double value is non-finite.");
  EXPECT_NE(pageFailure("webContents.copyImageAt", R"({"id": "w", "x": 1e308, "y": 0})").find("non-finite"),
            std::string::npos);
}

// Each call reads the selection through the script first. With a selected text, a responder is
// preferred and the overlay is used when none claims the action; without one, neither happens.
TEST_F(WebContentsEditingMethodsTest, TheDefinitionComesFromAResponderElseAnOverlayAtTheSelection) {
  // The frame fixes the numbers expected below: a height of 200 for turning y around, and (150,
  // 100) as the middle.
  view->setFrame(platform::CGRect(0, 0, 300, 200));
  const std::string script = selectionForDefinitionScript();
  // The script hands back JSON as a text, which the method parses itself, so a test can also feed
  // it text that isn't JSON.
  const auto answer = [&](const std::string& text) { page->setEvaluationAnswer(script, platform::CFString::create(text)); };
  const auto call = [] { return callWebContentsMethod("webContents.showDefinitionForSelection", R"({"id": "w"})"); };

  // Nothing selected, or an answer the method cannot read: the defaults.
  const json::value none = json::parse(
      R"({"success": true, "performed": false, "performedSource": "none", "selectedText": "", "selectedTextLength": 0})");
  answer(R"({"text": "", "rect": null})");
  EXPECT_EQ(call(), none);
  for (const std::string broken : {"not json", "[1]", R"({"text": 5})", ""}) {
    answer(broken);
    EXPECT_EQ(call(), none) << broken;
  }
  // Unlike in copyImageAt, a throwing script doesn't fail this call but counts as no selection.
  page->setEvaluationFailure(script, "Error: thrown");
  EXPECT_EQ(call(), none);
  // Covers the calls above together: none of them may have placed an overlay.
  EXPECT_EQ(view->shownDefinition(), std::nullopt);

  // A selection: the overlay at its rectangle's bottom left, turned to the
  // view's upward y; grapheme clusters counted.
  answer(R"({"text": "👩‍👩‍👧 hi", "rect": {"x": 10, "y": 20, "width": 30, "height": 6}})");
  // The length is 4: the family is several code points joined into one cluster, followed by a
  // space, "h" and "i". Counting bytes or code points would give more.
  EXPECT_EQ(call(), json::parse(R"({"success": true, "performed": true, "performedSource": "appkit-definition-overlay",
                                    "selectedText": "👩‍👩‍👧 hi", "selectedTextLength": 4})"));
  // The rectangle's bottom edge lies 20 + 6 = 26 below the top of the page, which is 200 - 26 =
  // 174 measured upwards; x stays 10.
  EXPECT_EQ(view->shownDefinition(), (platform::View::DefinitionOverlay{"👩‍👩‍👧 hi", platform::CGPoint{10, 174}}));
  // Without a whole rectangle, the middle of the view.
  answer(R"({"text": "word", "rect": {"x": 10, "y": 20, "width": 30}})");
  // The height is missing, so the parts that are there go unused too. The reply is dropped, since
  // this step is about the position.
  call();
  EXPECT_EQ(view->shownDefinition(), (platform::View::DefinitionOverlay{"word", platform::CGPoint{150, 100}}));

  // A responder that shows definitions takes it; no overlay.
  auto overrides = std::make_shared<PerformingOverrides>();
  overrides->actions = {"showDefinitionForSelection:"};
  platform::WebViewBehavior behavior;
  behavior.eventOverrides = overrides;
  view->setBehavior(behavior);
  answer(R"({"text": "other", "rect": null})");
  // The text and its length are still reported when a responder does the showing, so the script
  // runs on this path as well.
  EXPECT_EQ(call(), json::parse(R"({"success": true, "performed": true, "performedSource": "responder",
                                    "selectedText": "other", "selectedTextLength": 5})"));
  // "word" is left from the overlay before; had this call placed one, the text would be "other".
  EXPECT_EQ(view->shownDefinition()->text, "word");
  EXPECT_EQ(overrides->performed, std::vector<std::string>{"showDefinitionForSelection:"});
}

}  // namespace tovel
