// The dialog family on the desktop: each dialog the page asks for is a
// window transient for the app's window, answered with keys (XTest), and
// the page gets the answer.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "DesktopSuite.hpp"

namespace desktopsuite {
namespace TOVEL_UNITY_ID {

using platform::testing::eventually;
namespace json = boost::json;

/// Closes, when the answer ends however it ends, the dialog it left on the
/// screen, so that the next test's keys go to its own dialog: Escape, as a
/// user would (it first closes a pop-up of the dialog's, such as a path's
/// completions, whose grab makes GTK ignore the window manager's close),
/// then the manager's close. Fails the test when the dialog stays.
class DialogClosedAtEnd {
 public:
  explicit DialogClosedAtEnd(Window dialog) : dialog_(dialog) {}
  DialogClosedAtEnd(const DialogClosedAtEnd&) = delete;
  DialogClosedAtEnd& operator=(const DialogClosedAtEnd&) = delete;
  ~DialogClosedAtEnd() {
    if (!x().isViewable(dialog_)) return;
    const std::string left = x().describeWindowsOf(app().pid());
    for (int attempt = 0; attempt < 3 && x().isViewable(dialog_); ++attempt) {
      x().pressChord("Escape");
      eventually([&] { return !x().isViewable(dialog_); }, std::chrono::seconds(10));
    }
    if (x().isViewable(dialog_)) x().requestClose(dialog_);
    EXPECT_TRUE(eventually([&] { return !x().isViewable(dialog_); }))
        << "a dialog of the app stays open; the app's windows: " << x().describeWindowsOf(app().pid());
    ADD_FAILURE() << "a dialog was left open; the app's windows then: " << left;
  }

 private:
  Window dialog_;
};

/// Sends the page's call, waits for its dialog (transient for the main
/// window, with the focus), runs `answer` on it and returns the page's answer.
template <class Answer>
json::value answerDialog(const std::string& method, json::object params, Answer answer) {
  const auto call = app().send("page", method, std::move(params));
  const auto dialog = x().waitForTransient(app().pid(), mainWindow());
  EXPECT_TRUE(dialog) << method << ": no window transient for the app's window";
  if (!dialog) return nullptr;
  const DialogClosedAtEnd closed(*dialog);
  EXPECT_TRUE(x().waitUntilActive(*dialog)) << method << ": the dialog never had the focus";
  answer(*dialog);
  const CallOutcome outcome = app().outcome(call);
  EXPECT_TRUE(outcome.answered()) << method << ": the app's windows: " << x().describeWindowsOf(app().pid());
  const json::value result = resultOf(outcome, method);
  EXPECT_TRUE(eventually([&] { return !x().isViewable(*dialog); })) << method << ": the dialog stayed";
  return result;
}

TEST(Dialog, AMessageBoxAnswersTheButtonOfTheKey) {
  struct Case {
    const char* key;
    int response;
  };
  for (const Case& c : {Case{"Return", 0}, Case{"Escape", 2}}) {
    SCOPED_TRACE(c.key);
    const json::object params{{"message", "Keep the changes?"},
                              {"buttons", json::array{"Keep", "Discard", "Cancel"}},
                              {"defaultId", 0},
                              {"cancelId", 2}};
    const auto answer = answerDialog("dialog.showMessageBox", params, [&](Window) { x().pressChord(c.key); });
    ASSERT_TRUE(answer.is_object()) << json::serialize(answer);
    EXPECT_EQ(answer.at("response"), c.response) << json::serialize(answer);
  }
}

TEST(Dialog, AnErrorBoxIsDismissedWithReturn) {
  const json::object params{{"title", "Something failed"}, {"content", "The fixture reports an error."}};
  EXPECT_EQ(answerDialog("dialog.showErrorBox", params, [](Window) { x().pressChord("Return"); }), true);
}

TEST(Dialog, OpenAndSaveAnswerThePathsTyped) {
  const std::filesystem::path folder = std::filesystem::path(app().workFolder()) / "files";
  std::filesystem::create_directories(folder);
  const std::filesystem::path picked = folder / "picked.txt";
  std::ofstream(picked) << "picked\n";

  // The location field (Control+L) takes the name in the folder the page
  // opened the dialog in. A whole path would make the field complete each
  // folder on the way, and /tmp on a machine that runs tests side by side
  // keeps gaining and losing entries that match what is typed: their
  // completions can keep the dialog too busy to draw or take keys.
  const auto opened = answerDialog("dialog.showOpenDialog",
                                   json::object{{"defaultPath", folder.string()},
                                                {"properties", json::array{"openFile"}}},
                                   [&](Window) {
                                     x().pressChord("Control+l");
                                     x().type(picked.filename().string());
                                     x().pressChord("Return");
                                   });
  EXPECT_EQ(opened, (json::object{{"canceled", false}, {"filePaths", json::array{picked.string()}}}));

  const std::filesystem::path saved = folder / "saved.txt";
  const auto chosen = answerDialog("dialog.showSaveDialog", json::object{{"defaultPath", saved.string()}},
                                   [&](Window) { x().pressChord("Return"); });
  EXPECT_EQ(chosen, (json::object{{"canceled", false}, {"filePath", saved.string()}}));

  const auto canceled = answerDialog("dialog.showSaveDialog", json::object{{"defaultPath", saved.string()}},
                                     [&](Window) { x().pressChord("Escape"); });
  EXPECT_EQ(canceled, (json::object{{"canceled", true}, {"filePath", ""}}));
}

}  // namespace TOVEL_UNITY_ID
}  // namespace desktopsuite
