/*
 * Checks how styles are inserted into and removed from a web page by the registered methods,
 * judged by the scripts a headless page records and by the replies. The fixture puts one managed
 * window, "w", behind the tests and attaches a page driver to its view. A call goes from JSON
 * parameters through the window lookup to an evaluation, which the driver can count, hold, answer
 * or fail. Expected scripts come from insertCSSScript and removeInsertedCSSScript, so the tests
 * pin the arguments and the number of evaluations more than the script text.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "Platform/Concurrency/Task.hpp"
#include "Platform/CoreFoundation/CFValues.hpp"
#include "Platform/WebKit/ContentWorld.hpp"
#include "TovelRuntimeCore/Methods/WebContents/WebContentsMethods.hpp"
#include "TovelRuntimeCore/WebView/WebViewController.hpp"
#include "Windows/WindowTestSandbox.hpp"
#include "WebContentsMethodsTestSupport.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace json = boost::json;
using testing::WebContentsCase;
using testing::callWebContentsMethod;
using testing::webContentsFailure;

class WebContentsStyleMethodsTest : public ::testing::Test {
 protected:
  // The driver needs the window, which is created in this body, so page starts empty and is filled
  // afterwards.
  WebContentsStyleMethodsTest() {
    window = sandbox.addWindow("w");
    page.emplace(testing::headlessView(*window));
  }

  // Declared first so that it is destroyed last: the page driver goes before the window reference,
  // and both go before the sandbox.
  testing::WindowTestSandbox sandbox;
  std::shared_ptr<DynamicWindow> window;
  std::optional<platform::HeadlessPageDriver> page;
};

}  // namespace TOVEL_UNITY_ID

using namespace TOVEL_UNITY_ID;

TEST_F(WebContentsStyleMethodsTest, BothMethodsCheckParametersThenTheirWindow) {
  // The "nobody" rows have well-formed parameters, so they get as far as the window lookup.
  // Removing a key that was never inserted is not an error.
  std::vector<WebContentsCase> cases = {
      {"webContents.insertCSS", R"({"id": "nobody", "css": "a{}"})", "", "Execution failed: Window not found: nobody"},
      {"webContents.removeInsertedCSS", R"({"id": "nobody", "key": "k"})", "",
       "Execution failed: Window not found: nobody"},
      {"webContents.removeInsertedCSS", R"({"id": "w", "key": "no-such-key"})", R"({"success": true})"},
  };
  // Any string id here names the existing window, so these failures come from the parameters: none
  // at all, one missing, or one of the wrong type.
  for (const auto& params : std::vector<std::optional<std::string>>{
           std::nullopt, R"({"id": "w"})", R"({"css": "a{}"})", R"({"id": "w", "css": {"a": 1}})",
           R"({"id": 1, "css": "a{}"})"}) {
    cases.push_back({"webContents.insertCSS", params, "", "Invalid parameters: id and css are required"});
  }
  for (const auto& params : std::vector<std::optional<std::string>>{
           std::nullopt, R"({"id": "w"})", R"({"key": "k"})", R"({"id": "w", "key": 5})"}) {
    cases.push_back({"webContents.removeInsertedCSS", params, "", "Invalid parameters: id and key are required"});
  }
  testing::expectWebContentsCases(cases);
  // Only the removal ran.
  ASSERT_EQ(page->evaluationCount(), 1u);
  // The caller's key goes into the removal script as given, without a check that it was ever
  // handed out.
  EXPECT_EQ(page->evaluations()[0].script, removeInsertedCSSScript("no-such-key"));
}

TEST_F(WebContentsStyleMethodsTest, EachInsertionRunsInThePageWorldUnderANewKeyWithItsOrigin) {
  // The part after the prefix is an upper-case version 4 UUID: the fixed 4 is the version, and 8,
  // 9, A or B is the variant.
  const std::regex keyShape("tovel-css-[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
  struct Case {
    std::string options;
    std::string origin;
  };
  // The options text is spliced in after the css member, so an empty string means no options at
  // all. Only the exact string "user" selects that origin; another case, another type or a
  // non-object falls back to "author" without an error.
  const std::vector<Case> cases = {
      {"", "author"},
      {R"(, "options": {"cssOrigin": "user"})", "user"},
      {R"(, "options": {"cssOrigin": "USER"})", "author"},
      {R"(, "options": {"cssOrigin": 1})", "author"},
      {R"(, "options": "user")", "author"},
      {R"(, "options": {})", "author"},
  };
  std::vector<std::string> keys;
  for (const auto& row : cases) {
    const std::size_t before = page->evaluationCount();
    const auto reply = callWebContentsMethod("webContents.insertCSS", R"({"id": "w", "css": "p { color: red }")" +
                                                                          row.options + "}");
    const std::string key(reply.at("key").as_string());
    // Ten characters of prefix and 36 of UUID.
    EXPECT_EQ(key.size(), 46u);
    EXPECT_TRUE(std::regex_match(key, keyShape)) << key;
    keys.push_back(key);
    const auto records = page->evaluations();
    // One insertion makes one evaluation. This must hold before back() is read below.
    ASSERT_EQ(records.size(), before + 1);
    EXPECT_EQ(records.back().kind, platform::EvaluationRecord::Kind::evaluateJavaScript);
    EXPECT_EQ(records.back().script, insertCSSScript(key, row.origin, "p { color: red }")) << row.options;
  }
  // std::unique drops only adjacent duplicates, so the keys are sorted first; getting end() back
  // means all six differ.
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(std::unique(keys.begin(), keys.end()), keys.end());
}

TEST_F(WebContentsStyleMethodsTest, ThePagesAnswerIsTheKeyAndItsErrorsAreWrapped) {
  // The page answers an insertion with the element's id: a string answer
  // is taken, anything else leaves the generated key.
  page->holdEvaluations(true);
  // Waits for the insertion to reach the page first, because an evaluation can be completed only
  // by the index of its record.
  const auto answer = [&](platform::CFTypeRef value) {
    platform::testing::runMainUntil([&] { return page->evaluationCount() > 0; });
    page->completeEvaluation(page->evaluations().back().index, value);
  };
  {
    // The registry and the parameters live in the coroutine's frame, so the pointer given to
    // execute stays valid while the call is suspended on the held page.
    platform::Task<json::value> call(
        []() -> platform::Async<json::value> {
          NativeMethodRegistry registry;
          registerWebContentsMethods(registry);
          const json::object params{{"id", "w"}, {"css", ""}};
          auto running = registry.execute("webContents.insertCSS", &params, nullptr);
          co_return co_await std::move(running);
        },
        platform::TaskOptions().withIsolation(platform::MainActor::shared()));
    answer(platform::CFString::create("tovel-css-from-page"));
    EXPECT_EQ(platform::MainRunLoop::waitFor(std::move(call)), json::parse(R"({"key": "tovel-css-from-page"})"));
  }
  // The calls below have nobody to complete them by hand, so the page goes back to answering by
  // itself.
  page->holdEvaluations(false);

  const std::string script = insertCSSScript("k", "author", "x");
  // The script receives key, origin and css in this order, each as a JavaScript string literal.
  EXPECT_NE(script.find(javaScriptStringLiteral("k") + ", " + javaScriptStringLiteral("author") + ", " +
                        javaScriptStringLiteral("x")),
            std::string::npos);

  // Failures of the page become the methods' own texts.
  page->crashContentProcess();
  const std::string insertFailure = webContentsFailure("webContents.insertCSS", R"({"id": "w", "css": "a{}"})");
  const std::string removeFailure = webContentsFailure("webContents.removeInsertedCSS", R"({"id": "w", "key": "k"})");
  EXPECT_TRUE(insertFailure.starts_with("Execution failed: Failed to insert CSS: ")) << insertFailure;
  EXPECT_TRUE(removeFailure.starts_with("Execution failed: Failed to remove inserted CSS: ")) << removeFailure;
  // Something must follow the prefix, so the page's own error is passed on and not swallowed.
  EXPECT_GT(insertFailure.size(), std::string("Execution failed: Failed to insert CSS: ").size());
}

}  // namespace tovel
