/*
 * Opens save and open panels and checks the GTK file chooser dialogs that show them. Settings made
 * on a panel must appear in its dialog, and an answer from the user, from the caller or from the
 * closing of the parent window must come back through the completion handler and the panel's URLs.
 * Panels are begun without blocking, so the tests run turnUntil until visibleFileChooser finds a
 * dialog or finds none. The fixture installs the GTK dialogs first, and at the end closes its
 * windows and checks that no dialog is left.
 */
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Gtk/GtkDialogs.hpp"
#include "Gtk/GtkWindows.hpp"
#include "Platform/Menus/OpenPanel.hpp"
#include "Platform/Menus/SavePanel.hpp"
#include "Platform/UniformTypes/UniformType.hpp"
#include "Platform/Windowing/Window.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "TovelTesting/GtkTesting.hpp"

namespace TOVEL_UNITY_ID {

using platform::ModalResponse;
using platform::SavePanel;
using platform::URL;
using platform::testing::turnUntil;

/// The visible file chooser dialog, or null.
GtkWidget* visibleFileChooser() {
  // The list is the caller's to free, the widgets in it are not.
  GList* windows = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* item = windows; item != nullptr && found == nullptr; item = item->next) {
    auto* widget = GTK_WIDGET(item->data);
    // A hidden dialog is passed over, so one that is dismissed but not yet destroyed counts as
    // gone.
    if (GTK_IS_FILE_CHOOSER_DIALOG(widget) && gtk_widget_get_visible(widget)) found = widget;
  }
  g_list_free(windows);
  return found;
}

std::string currentFolder(GtkWidget* dialog) {
  // May be null, which becomes an empty text. The string copies the path before it is freed.
  gchar* folder = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(dialog));
  std::string text = folder != nullptr ? folder : "";
  g_free(folder);
  return text;
}

std::string filterRules(GtkWidget* dialog) {
  GtkFileFilter* filter = gtk_file_chooser_get_filter(GTK_FILE_CHOOSER(dialog));
  // No filter gives an empty text, which the open panel test takes to mean that files of every
  // type are shown.
  if (filter == nullptr) return "";
  GVariant* rules = gtk_file_filter_to_gvariant(filter);
  gchar* printed = g_variant_print(rules, FALSE);
  std::string text = printed;
  g_free(printed);
  g_variant_unref(rules);
  return text;
}

class GtkFilePanelsTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::gtk::installGtkDialogs(); }
  void TearDown() override {
    for (const auto& window : windows) {
      // A test may have closed its window itself, as the one about the closing parent does.
      if (window->isVisible()) window->close();
    }
    // A dialog left open would be found by the next test's visibleFileChooser in place of its own.
    EXPECT_TRUE(turnUntil([] { return visibleFileChooser() == nullptr; }));
  }

  std::shared_ptr<platform::Window> shownWindow() {
    auto window = std::make_shared<platform::Window>(
        platform::CGRect{{100, 100}, {400, 300}}, platform::WindowStyleMask::titled | platform::WindowStyleMask::closable);
    // TearDown asks a window whether it is visible even after a test has closed it, so closing
    // must not release it.
    window->setReleasedWhenClosed(false);
    window->makeKeyAndOrderFront();
    // Stored before the wait, so that TearDown closes the window even if it is not mapped in time.
    windows.push_back(window);
    // A sheet's dialog is attached to the parent's GTK window, so that window has to exist first.
    EXPECT_TRUE(turnUntil([&] {
      GtkWindow* gtkWindow = platform::gtk::gtkWindowFor(*window);
      return gtkWindow != nullptr && gtk_widget_get_mapped(GTK_WIDGET(gtkWindow));
    }));
    return window;
  }

  platform::testing::TemporaryDirectory folder;
  std::vector<std::shared_ptr<platform::Window>> windows;
};

// Checks the settings on the way into the dialog, then changes the name and accepts as a user
// would.
TEST_F(GtkFilePanelsTest, ASavePanelShowsItsSettingsAndAnswersTheUsersChoice) {
  SavePanel panel;
  panel.setTitle("Export Notes");
  panel.setPrompt("Export");
  panel.setMessage("Where should the notes go?");
  panel.setDirectoryURL(URL::fileURLWithPath(folder.path().string(), true));
  panel.setNameFieldStringValue("notes.tovel-notes");
  panel.setShowsHiddenFiles(true);
  panel.setAllowedContentTypes({*platform::UniformType::withFilenameExtensionOrDynamic("tovel-notes")});
  std::optional<ModalResponse> response;
  panel.begin([&](ModalResponse answer) { response = answer; });

  GtkWidget* dialog = nullptr;
  // The condition also stores the dialog it finds, for use below.
  ASSERT_TRUE(turnUntil([&] { return (dialog = visibleFileChooser()) != nullptr; }));
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "Export Notes");
  EXPECT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_SAVE);
  EXPECT_TRUE(gtk_file_chooser_get_do_overwrite_confirmation(chooser));
  EXPECT_TRUE(gtk_file_chooser_get_show_hidden(chooser));
  GtkWidget* accept = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  ASSERT_NE(accept, nullptr);
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(accept)), "Export");
  GtkWidget* extra = gtk_file_chooser_get_extra_widget(chooser);
  ASSERT_TRUE(extra != nullptr && GTK_IS_LABEL(extra));
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(extra)), "Where should the notes go?");
  // GTK returns a copy that the caller frees.
  gchar* name = gtk_file_chooser_get_current_name(chooser);
  EXPECT_STREQ(name, "notes.tovel-notes");
  g_free(name);
  // The pattern has both cases of each letter in brackets, so a name ending in .TOVEL-NOTES
  // matches too, although the match itself minds case.
  EXPECT_NE(filterRules(dialog).find("*.[tT][oO][vV][eE][lL]-[nN][oO][tT][eE][sS]"), std::string::npos)
      << filterRules(dialog);
  // The chooser loads its folder in the background, so it may not report it yet when the dialog
  // appears.
  ASSERT_TRUE(turnUntil([&] { return currentFolder(dialog) == folder.path().string(); }));

  gtk_file_chooser_set_current_name(chooser, "typed.tovel-notes");
  // Emits the same response that a press on the accept button gives.
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  ASSERT_TRUE(turnUntil([&] { return response.has_value(); }));
  EXPECT_EQ(*response, ModalResponse::OK);
  ASSERT_TRUE(panel.url());
  // The name typed in the dialog counts, not the one the panel was given at first.
  EXPECT_EQ(panel.url()->path(), (folder.path() / "typed.tovel-notes").string());
}

// Three panels share one list of responses. Its size goes 1, 2, 3, which shows that each handler
// answered once and in turn.
TEST_F(GtkFilePanelsTest, PanelsEndedByTheirCallerAnswerTheLocationTheyWereGiven) {
  std::filesystem::create_directory(folder.path() / "moved");
  SavePanel save;
  save.setDirectoryURL(URL::fileURLWithPath(folder.path().string(), true));
  save.setNameFieldStringValue("first.txt");
  std::vector<ModalResponse> responses;
  auto window = shownWindow();
  save.beginSheetModal(window, [&](ModalResponse answer) { responses.push_back(answer); });
  ASSERT_TRUE(turnUntil([] { return visibleFileChooser() != nullptr; }));
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(visibleFileChooser())), platform::gtk::gtkWindowFor(*window));
  EXPECT_EQ(save.sheetParent(), window);

  // Changed while the dialog is up: the answer must be moved/second.txt and not first.txt in the
  // old folder.
  save.setDirectoryURL(URL::fileURLWithPath((folder.path() / "moved").string(), true));
  save.setNameFieldStringValue("second.txt");
  save.endSheet(ModalResponse::OK);
  // Also waits for the dialog to go, so that the next visibleFileChooser finds the next panel's
  // and not this one.
  ASSERT_TRUE(turnUntil([&] { return responses.size() == 1 && visibleFileChooser() == nullptr; }));
  EXPECT_EQ(responses.front(), ModalResponse::OK);
  ASSERT_TRUE(save.url());
  EXPECT_EQ(save.url()->path(), (folder.path() / "moved" / "second.txt").string());

  platform::OpenPanel open;
  open.setAllowedContentTypes({platform::UniformType::tovelPackage(), platform::UniformType::data()});
  open.begin([&](ModalResponse answer) { responses.push_back(answer); });
  ASSERT_TRUE(turnUntil([] { return visibleFileChooser() != nullptr; }));
  EXPECT_EQ(filterRules(visibleFileChooser()), "");  // plain data: every file
  open.setDirectoryURL(URL::fileURLWithPath(folder.path().string(), true));
  open.setNameFieldStringValue("chosen.txt");
  open.ok();
  ASSERT_TRUE(turnUntil([&] { return responses.size() == 2 && visibleFileChooser() == nullptr; }));
  EXPECT_EQ(responses.back(), ModalResponse::OK);
  // The test does not create chosen.txt, so the answer is the location as given, whether or not a
  // file is there.
  EXPECT_EQ(open.urls(), std::vector<URL>{URL::fileURLWithPath((folder.path() / "chosen.txt").string(), false)});

  SavePanel cancelled;
  cancelled.begin([&](ModalResponse answer) { responses.push_back(answer); });
  ASSERT_TRUE(turnUntil([] { return visibleFileChooser() != nullptr; }));
  cancelled.cancel();
  ASSERT_TRUE(turnUntil([&] { return responses.size() == 3 && visibleFileChooser() == nullptr; }));
  EXPECT_EQ(responses.back(), ModalResponse::cancel);
  // A cancelled panel answers no location at all.
  EXPECT_EQ(cancelled.url(), std::nullopt);
}

TEST_F(GtkFilePanelsTest, ASaveSheetWhoseParentClosesIsCancelled) {
  auto window = shownWindow();
  SavePanel panel;
  std::vector<ModalResponse> responses;
  panel.beginSheetModal(window, [&](ModalResponse response) { responses.push_back(response); });
  ASSERT_TRUE(turnUntil([] { return visibleFileChooser() != nullptr; }));
  // Nobody answers the panel here; the parent's closing alone has to end it.
  window->close();
  ASSERT_TRUE(turnUntil([&] { return !responses.empty() && visibleFileChooser() == nullptr; }));
  // Compares the whole list, so a second answer would fail the test as well as a wrong one.
  EXPECT_EQ(responses, std::vector<ModalResponse>{ModalResponse::cancel});
}

}  // namespace TOVEL_UNITY_ID
