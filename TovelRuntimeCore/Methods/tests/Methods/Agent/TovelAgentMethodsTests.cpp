/*
 * Tests the agent methods through a registry, checking three things: the JSON answer, the
 * notification posted and the log text. The fixture registers the methods, points the projects
 * root at a folder of its own and records the five agent notifications in `seen_`. A test makes a
 * call, then takes the recorded notifications, which also empties the list for the next call. The
 * first test runs a table of requests; the second covers the calling window and the log.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "Platform/Notifications/NotificationCenter.hpp"
#include "Platform/Values/URL.hpp"
#include "Platform/Windowing/Window.hpp"
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
#include "TovelRuntimeCore/Methods/Agent/TovelAgentMethods.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"
#include "AppModel/ProjectRootsFixture.hpp"
#include "../NativeMethodCalls.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace fs = std::filesystem;
namespace json = boost::json;

/// One agent notification as an observer saw it: user-info values as text
/// (a URL by its absolute string), "(none)" for no user info.
struct SeenNotification {
  std::string name;
  // Kept as a bare address for comparing with a window or null; it is not dereferenced.
  const void* object = nullptr;
  std::string userInfo;
};

// Writes each entry as key=value; in iteration order, so the expected strings depend on that
// order. A string value stays plain while a URL gets angle brackets, which lets a test tell a
// `projectPath` string from a `projectURL`. An empty user info gives "", distinct from "(none)"
// for an absent one.
std::string describeUserInfo(const std::optional<platform::UserInfo>& userInfo) {
  if (!userInfo) return "(none)";
  std::string text;
  for (const auto& [key, value] : *userInfo) {
    text += key + "=";
    if (const auto* string = std::any_cast<std::string>(&value)) {
      text += *string;
    } else if (const auto* url = std::any_cast<platform::URL>(&value)) {
      text += "<" + url->absoluteString() + ">";
    } else {
      // A value of another type shows as "?", so an unexpected type fails the comparison instead
      // of going unnoticed.
      text += "?";
    }
    text += ";";
  }
  return text;
}

class AgentMethodsTest : public tovel::testing::ProjectRootsTest {
 protected:
  AgentMethodsTest() {
    registerAgentMethods(registry_);
    setProjectsRoot(projects().string());
    for (const char* name : {"openAIAgentWindow", "openLastUsedAIAgentWindow", "bindAIAgentProjectWindow",
                             "closeAIAgentWindow", "closeAllAIAgentWindows"}) {
      // The observer captures `this`, so its token is kept and removed in the destructor;
      // otherwise a later post could reach a destroyed fixture.
      tokens_.push_back(platform::NotificationCenter::defaultCenter()->addObserver(
          platform::NotificationName(name), {}, [this](const platform::Notification& notification) {
            seen_.push_back({notification.name.rawValue, notification.object.identity(),
                             describeUserInfo(notification.userInfo)});
          }));
    }
  }
  ~AgentMethodsTest() override {
    for (const auto& token : tokens_) platform::NotificationCenter::defaultCenter()->removeObserver(token);
  }

  fs::path projects() const { return base_ / "projects"; }

  /// The answer of `method` with `params` (JSON, "null" for none), or the
  /// failure's text prefixed with "error: ".
  json::value call(const std::string& method, const std::string& params, platform::Window* window = nullptr) {
    return testing::callNativeMethodJSON(registry_, method, params, window);
  }

  /// What was posted since the last call of `takeSeen`.
  std::vector<SeenNotification> takeSeen() { return std::exchange(seen_, {}); }

  NativeMethodRegistry registry_;
  std::vector<platform::NotificationObserverToken> tokens_;
  std::vector<SeenNotification> seen_;
};

TEST_F(AgentMethodsTest, EachRequestPostsItsNotificationWithTheProjectOfTheApp) {
  // One project keeps its runtime folder under the older name.
  fs::create_directories(projects() / "legacy-1" / ".tovel");
  // This folder is not created beforehand, and the last check of the test confirms that the calls
  // did not create it either.
  const std::string freshRuntime = projects().string() + "/notes-7f3a/runtime";
  struct Case {
    std::string method;
    std::string params;
    std::string answer;    // JSON, or "error: ..."
    std::string posted;    // the notification's name, "" for none
    std::string userInfo;
  };
  // The two methods treat an empty `appId` differently: "aiAgent.open" takes it as no identifier
  // and posts an empty user info, while "aiAgent.close" accepts it and posts "appId=;". Only an
  // absent or non-string value makes close fail.
  const std::vector<Case> cases{
      // No usable identifier: a new project, with an empty user info.
      {"aiAgent.open", "null", "true", "openAIAgentWindow", ""},
      {"aiAgent.open", "{}", "true", "openAIAgentWindow", ""},
      {"aiAgent.open", R"({"appId":42})", "true", "openAIAgentWindow", ""},
      {"aiAgent.open", R"({"appId":""})", "true", "openAIAgentWindow", ""},
      // A project that does not exist yet still names its runtime folder.
      {"aiAgent.open", R"({"appId":"notes-7f3a"})", "true", "openAIAgentWindow",
       "appId=notes-7f3a;projectURL=<" + platform::URL::fileURLWithPath(freshRuntime, true).absoluteString() + ">;"},
      {"aiAgent.open", R"({"appId":"legacy-1"})", "true", "openAIAgentWindow",
       "appId=legacy-1;projectURL=<" +
           platform::URL::fileURLWithPath((projects() / "legacy-1/.tovel").string(), true).absoluteString() + ">;"},
      // An identifier that cannot name a folder has no project.
      {"aiAgent.open", R"({"appId":"../outside"})", "true", "openAIAgentWindow", "appId=../outside;"},
      {"aiAgent.close", R"({"appId":"notes-7f3a"})", "true", "closeAIAgentWindow",
       "appId=notes-7f3a;projectPath=" + freshRuntime + ";"},
      {"aiAgent.close", R"({"appId":"a/b"})", "true", "closeAIAgentWindow", "appId=a/b;"},
      {"aiAgent.close", R"({"appId":""})", "true", "closeAIAgentWindow", "appId=;"},
      {"aiAgent.close", "null", "error: Invalid parameters: appId is required", "", ""},
      {"aiAgent.close", R"({"appId":7})", "error: Invalid parameters: appId is required", "", ""},
      {"aiAgent.bindProject", R"({"projectPath":"~/x/../y"})", "true", "bindAIAgentProjectWindow",
       "projectPath=~/x/../y;"},
      {"aiAgent.bindProject", R"({"projectPath":""})", "true", "bindAIAgentProjectWindow", "projectPath=;"},
      {"aiAgent.bindProject", R"({"projectPath":5})", "error: Invalid parameters: projectPath is required", "", ""},
      {"aiAgent.bindProject", "{}", "error: Invalid parameters: projectPath is required", "", ""},
      {"aiAgent.openLastUsed", R"({"appId":"notes-7f3a"})", "true", "openLastUsedAIAgentWindow", "(none)"},
      {"aiAgent.closeAll", R"({"x":1})", "true", "closeAllAIAgentWindows", "(none)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.params);
    const json::value answer = call(c.method, c.params);
    // A failure text is not JSON, so it is compared as a JSON string; other answers are parsed,
    // which turns "true" into the boolean rather than the word.
    EXPECT_EQ(answer, c.answer.starts_with("error: ") ? json::value(c.answer) : json::parse(c.answer));
    const auto seen = takeSeen();
    // A rejected request must post nothing at all, so there is no name or user info left to
    // compare.
    if (c.posted.empty()) {
      EXPECT_TRUE(seen.empty());
      continue;
    }
    // An assertion rather than an expectation, because the lines below index `seen[0]`.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].name, c.posted);
    // No window is passed to these calls, so the notification must carry no object.
    EXPECT_EQ(seen[0].object, nullptr);
    EXPECT_EQ(seen[0].userInfo, c.userInfo);
  }
  EXPECT_FALSE(fs::exists(projects() / "notes-7f3a"));  // nothing is created
}

TEST_F(AgentMethodsTest, BindingNamesTheCallingWindowAndTheLogSaysWhatWasAsked) {
  auto window = std::make_shared<platform::Window>(platform::CGRect(0, 0, 10, 10), platform::WindowStyleMask::titled);
  EXPECT_EQ(call("aiAgent.bindProject", R"({"projectPath":"/p"})", window.get()), json::value(true));
  auto seen = takeSeen();
  ASSERT_EQ(seen.size(), 1u);
  // The notification's object must be the very window passed to the call, compared by address.
  EXPECT_EQ(seen[0].object, window.get());

  EXPECT_EQ(call("aiAgent.open", R"({"appId":"notes-7f3a"})"), json::value(true));
  EXPECT_EQ(call("aiAgent.open", "null"), json::value(true));
  EXPECT_EQ(call("aiAgent.close", R"({"appId":"x/y"})"), json::value(true));
  const std::string runtime = (projects() / "notes-7f3a" / "runtime").string();
  // Listed in the order of the four calls above, because the final comparison is sensitive to
  // order.
  const std::vector<std::string> expected{
      R"(BindAIAgentProjectMethod called with params: {"projectPath":"/p"})",
      R"(OpenAIAgentMethod called with params: {"appId":"notes-7f3a"})",
      "OpenAIAgentMethod: Opening for app notes-7f3a at " + runtime,
      R"(OpenAIAgentMethod: Notification posted with keys ["appId", "projectURL"])",
      "OpenAIAgentMethod called with params: nil",
      "OpenAIAgentMethod: Opening for new project (no appId provided)",
      "OpenAIAgentMethod: Notification posted with keys []",
      R"(CloseAIAgentMethod called with params: {"appId":"x/y"})",
      "CloseAIAgentMethod: App x/y cannot name a project folder; the notification carries no project",
  };
  std::vector<std::string> texts;
  // Collects the expected lines in the order they were logged, matching by substring so that extra
  // text around a line does not matter. Unrelated records are skipped, but a missing, repeated or
  // reordered expected line makes the two lists differ.
  for (const auto& record : log_.records()) {
    for (const auto& line : expected) {
      if (record.text.find(line) != std::string::npos) texts.push_back(line);
    }
  }
  EXPECT_EQ(texts, expected);
}

}  // namespace TOVEL_UNITY_ID
}  // namespace tovel
