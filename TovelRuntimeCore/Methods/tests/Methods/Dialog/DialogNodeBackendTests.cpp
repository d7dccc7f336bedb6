/*
 * Sends dialog calls through a real node backend and reads their answers from a captured bridge.
 * The open call is left pending while further calls find its panel and answer it, after which the
 * answers to both the action and the open call are read. Calls and answers are paired by the id
 * text given to each command.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <boost/json.hpp>

#include "Platform/Menus/HeadlessDialogs.hpp"
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
#include "TovelRuntimeCore/Methods/Dialog/DialogMethods.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "Backend/BackendTestSupport.hpp"
#include "IPC/NativeMethodTesting.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace json = boost::json;

/// The backend's side: a real node backend opens a panel, finds it and
/// answers it with the autotest methods, and gets the chosen paths.
class DialogNodeBackendTest : public ::testing::Test {
 protected:
  DialogNodeBackendTest() {
    environment.set("TOVEL_AUTOTEST_PARITY_SCENARIO", "");
    platform::OpenPanelPresenter::install(openPanels);
    // Uses the shared registry, since the test has no way to hand its own to the backend's calls.
    // Registration is done on the main actor.
    testing::onMain([]() -> platform::Async<void> {
      registerDialogMethods(NativeMethodRegistry::shared());
      co_return;
    });
  }
  ~DialogNodeBackendTest() override { platform::OpenPanelPresenter::install(nullptr); }

  // `params` is pasted in unquoted, so it must already be valid JSON. Client and command are
  // captured by value, so the task does not refer to this function's locals.
  void nativeCall(const std::string& id, const std::string& name, const std::string& params) {
    auto target = client;
    const std::string command = R"({"id":")" + id + R"(","name":")" + name + R"(","params":)" + params + "}";
    testing::onMain([target, command]() -> platform::Async<void> {
      co_await target->sendEventData("cmd:nativeCall", command);
    });
  }

  json::object nativeAnswer(const std::string& id) { return testing::backendNativeAnswer(bridge, id); }

  platform::testing::ScopedEnvironment environment;
  std::shared_ptr<platform::HeadlessOpenPanelPresenter> openPanels =
      std::make_shared<platform::HeadlessOpenPanelPresenter>();
  testing::BridgeCapture bridge;
  std::shared_ptr<TovelStdioClient> client = TovelStdioClient::make("dialog-test");
};

TEST_F(DialogNodeBackendTest, AnOpenPanelIsAnsweredByTheAutotestAction) {
  testing::NodeBackend backend(client);
  nativeCall("open", "dialog.showOpenDialog", R"({"title":"Import","properties":["openFile","multiSelections"]})");
  // The open call gives no answer yet, so the presented panel is the only sign that the info call
  // will find something.
  testing::runMainUntil([&] { return !openPanels->presented().empty(); });

  nativeCall("info", "dialog.autotestFilePanelInfo", "{}");
  const json::object info = nativeAnswer("info");
  ASSERT_TRUE(info.contains("result")) << json::serialize(info);
  EXPECT_EQ(info.at("result").at("title"), "Import");
  EXPECT_EQ(info.at("result").at("allowsMultipleSelection"), true);
  const std::string id = json::serialize(info.at("result").at("id"));

  nativeCall("answer", "dialog.autotestFilePanelAction",
             R"({"id":)" + id + R"(,"response":"ok","paths":["/notes/a.txt","/notes/b c.txt"]})");
  EXPECT_EQ(json::serialize(nativeAnswer("answer").at("result")), R"({"value":true})");
  // This answer could not be read earlier: it only arrives once the action has ended the panel.
  EXPECT_EQ(json::serialize(nativeAnswer("open").at("result")),
            R"({"canceled":false,"filePaths":["/notes/a.txt","/notes/b c.txt"]})");

  // The id is used up by the first action, so a second one fails and names it.
  nativeCall("again", "dialog.autotestFilePanelAction", R"({"id":)" + id + R"(,"response":"ok"})");
  EXPECT_NE(json::serialize(nativeAnswer("again")).find("Execution failed: File dialog not found: " + id),
            std::string::npos);
}

}  // namespace TOVEL_UNITY_ID
}  // namespace tovel
