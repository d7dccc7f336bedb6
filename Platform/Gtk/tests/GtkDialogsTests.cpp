/*
 * Drives live GTK message dialogs and file choosers through the Alert and OpenPanel models,
 * checking both what the widgets show and what the model answers. A test configures a model, finds
 * the shown toplevel by its GTK type, acts on it as a user would and compares the ModalResponse.
 * Because runModal returns only once the dialog has ended, modal tests queue the job that answers
 * it before making the call. Sheets and begin return at once, so those tests use turnUntil to run
 * the loop until the completion arrives. Alert buttons carry GTK responses counted from 0 in the
 * order added, so response 1 comes back as alertSecondButtonReturn.
 */
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Gtk/GtkDialogs.hpp"
#include "Gtk/GtkWindows.hpp"
#include "Platform/Concurrency/DispatchQueue.hpp"
#include "Platform/Image/Image.hpp"
#include "Platform/Menus/Alert.hpp"
#include "Platform/Menus/OpenPanel.hpp"
#include "Platform/Windowing/Window.hpp"
#include "TovelTesting/GtkTesting.hpp"

namespace TOVEL_UNITY_ID {

using platform::Alert;
using platform::AlertStyle;
using platform::ControlStateValue;
using platform::DispatchQueue;
using platform::ModalResponse;
using platform::OpenPanel;
using platform::URL;
using platform::Window;
using platform::testing::turnUntil;

/// The first visible toplevel of GTK type `type`, or null.
GtkWidget* shownToplevel(GType type) {
  // GTK hands over the list but not references to the windows in it: only the list is freed below,
  // and the returned widget is borrowed, valid until its dialog is destroyed.
  GList* windows = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* item = windows; item != nullptr && found == nullptr; item = item->next) {
    auto* widget = GTK_WIDGET(item->data);
    // The type check also accepts subclasses. A dialog that is hidden but not yet destroyed does
    // not match, so tests can read null as "off the screen".
    if (G_TYPE_CHECK_INSTANCE_TYPE(widget, type) && gtk_widget_get_visible(widget)) found = widget;
  }
  g_list_free(windows);
  return found;
}

GtkWidget* shownAlert() { return shownToplevel(GTK_TYPE_MESSAGE_DIALOG); }

/// The labels of the dialog's buttons, left to right.
std::vector<std::string> buttonTitles(GtkWidget* dialog) {
  // The dialog must have a button for response 0, because the box is reached through it. The order
  // is that of the box's children, not the order in which the model's buttons were added.
  std::vector<std::string> titles;
  // The buttons' box: the parent of the first button.
  GtkWidget* area = gtk_widget_get_parent(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), 0));
  GList* children = gtk_container_get_children(GTK_CONTAINER(area));
  for (GList* child = children; child != nullptr; child = child->next) {
    if (GTK_IS_BUTTON(child->data)) titles.emplace_back(gtk_button_get_label(GTK_BUTTON(child->data)));
  }
  g_list_free(children);
  return titles;
}

/// The first descendant of `widget` of GTK type `type`, or null.
GtkWidget* descendant(GtkWidget* widget, GType type) {
  // The search is depth first and tests the widget itself before its children, so a widget that
  // already has the type is returned as its own match.
  if (G_TYPE_CHECK_INSTANCE_TYPE(widget, type)) return widget;
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  GtkWidget* found = nullptr;
  for (GList* child = children; child != nullptr && found == nullptr; child = child->next) {
    found = descendant(GTK_WIDGET(child->data), type);
  }
  g_list_free(children);
  return found;
}

// Installs the GTK dialog backend before each test and closes the windows a test leaves open. A
// test that closes its own window is fine, since only visible ones are closed in TearDown.
class GtkDialogsTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::gtk::installGtkDialogs(); }
  void TearDown() override {
    for (const auto& window : windows_) {
      if (window->isVisible()) window->close();
    }
    // Nothing of a test stays on screen for the next one.
    EXPECT_TRUE(turnUntil([] { return shownAlert() == nullptr; }));
  }

  /// A model window shown on its GtkWindow.
  std::shared_ptr<Window> shownWindow() {
    auto window = std::make_shared<Window>(platform::CGRect{{100, 100}, {400, 300}},
                                           platform::WindowStyleMask::titled | platform::WindowStyleMask::closable);
    // Tests go on holding the window after closing it, and windows_ shares ownership until the
    // fixture goes away, so closing must not give the window up.
    window->setReleasedWhenClosed(false);
    window->makeKeyAndOrderFront();
    windows_.push_back(window);
    // The GtkWindow may appear only after some turns of the loop, and a sheet needs it as a
    // parent. EXPECT is used because ASSERT cannot return from a function with a result.
    EXPECT_TRUE(turnUntil([&] {
      GtkWindow* gtkWindow = platform::gtk::gtkWindowFor(*window);
      return gtkWindow != nullptr && gtk_widget_get_mapped(GTK_WIDGET(gtkWindow));
    }));
    return window;
  }

  // Shares ownership of each window from shownWindow, so TearDown can still reach it after the
  // test body's own pointer is gone.
  std::vector<std::shared_ptr<Window>> windows_;
};

// Quit, Retry and Cancel get responses 0, 1 and 2. The job clicks response 1, Retry, so runModal
// must answer alertSecondButtonReturn.
TEST_F(GtkDialogsTest, AModalAlertShowsTheModelAndAnswersTheButtonPressedWhileJobsRun) {
  Alert alert;
  alert.setAlertStyle(AlertStyle::critical);
  alert.setMessageText("Unable to Start");
  alert.setInformativeText("The runtime is missing.");
  alert.addButton("Quit");
  alert.addButton("Retry");
  alert.addButton("Cancel");
  alert.setShowsSuppressionButton(true);
  alert.setAccessoryTextField(platform::AlertTextField{.frame = {}, .stringValue = "before"});
  // The image is 3 by 2 pixels at four bytes each, hence 24 bytes. Its width of 3 is what the
  // dialog's icon is checked against.
  alert.setIcon(platform::Image(std::make_shared<const platform::CGImage>(3, 2, std::vector<std::uint8_t>(24, 0xff)),
                                platform::CGSize{3, 2}));

  // What the job sees is copied into these locals, because the dialog is gone by the time runModal
  // returns and the checks run. Capturing them by reference holds as long as the job finishes
  // before this function does.
  std::vector<std::string> shownButtons;
  GtkMessageType shownType = GTK_MESSAGE_OTHER;
  std::string shownText;
  std::string shownSecondary;
  int shownIconWidth = 0;
  bool answered = false;
  // A job posted while the alert is up runs and answers it as a user would.
  const std::function<void()> answer = [&] {
    GtkWidget* dialog = shownAlert();
    if (dialog == nullptr) {
      // The dialog is not up yet, so the job queues itself again. Being a std::function, it can
      // name itself in its own capture.
      DispatchQueue::main().async(answer);
      return;
    }
    shownButtons = buttonTitles(dialog);
    g_object_get(dialog, "message-type", &shownType, nullptr);
    gchar* text = nullptr;
    gchar* secondary = nullptr;
    // For string properties g_object_get returns new copies, which are freed below once they are
    // in std::strings; either may be null.
    g_object_get(dialog, "text", &text, "secondary-text", &secondary, nullptr);
    shownText = text != nullptr ? text : "";
    shownSecondary = secondary != nullptr ? secondary : "";
    g_free(text);
    g_free(secondary);
    // gtk_message_dialog_get_image is deprecated in GTK 3; the pair of macros silences the warning
    // for this one call.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GtkWidget* image = gtk_message_dialog_get_image(GTK_MESSAGE_DIALOG(dialog));
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (GTK_IS_IMAGE(image) && gtk_image_get_pixbuf(GTK_IMAGE(image)) != nullptr) {
      shownIconWidth = gdk_pixbuf_get_width(gtk_image_get_pixbuf(GTK_IMAGE(image)));
    }
    // The checkbox and the entry are changed before the click, since the click ends the dialog and
    // the model has to pick up their final values.
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(descendant(dialog, GTK_TYPE_CHECK_BUTTON)), TRUE);
    gtk_entry_set_text(GTK_ENTRY(descendant(dialog, GTK_TYPE_ENTRY)), "typed");
    gtk_button_clicked(GTK_BUTTON(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), 1)));
    answered = true;
  };
  // Queued before runModal, which blocks this function until something answers the alert.
  DispatchQueue::main().async(answer);

  EXPECT_EQ(alert.runModal(), ModalResponse::alertSecondButtonReturn);
  EXPECT_TRUE(answered);
  // The box lists the buttons in reverse: the first one added, Quit, sits last, at the right-hand
  // end.
  EXPECT_EQ(shownButtons, (std::vector<std::string>{"Cancel", "Retry", "Quit"}));
  EXPECT_EQ(shownType, GTK_MESSAGE_ERROR);
  EXPECT_EQ(shownText, "Unable to Start");
  EXPECT_EQ(shownSecondary, "The runtime is missing.");
  EXPECT_EQ(shownIconWidth, 3);  // the model's icon
  // The suppression state and the field's text come back from the widgets: the model started with
  // "before" and now holds what the job typed.
  EXPECT_EQ(alert.suppressionButtonState(), ControlStateValue::on);
  EXPECT_EQ(alert.accessoryTextField()->stringValue, "typed");
  EXPECT_EQ(shownAlert(), nullptr);
}

TEST_F(GtkDialogsTest, AModalAlertRunFromAMainActorJobLetsTheJobsBehindItRun) {
  // A native method's handler is a main-actor job: the job queued behind it
  // must run while its alert is up, or nobody could answer it.
  std::optional<ModalResponse> response;
  // The alert lives inside this job, and response gets its value only once runModal has returned
  // there, so it also tells that the nested run is over.
  DispatchQueue::main().async([&] {
    Alert alert;
    alert.setMessageText("From a job");
    alert.addButton("OK");
    alert.addButton("Cancel");
    response = alert.runModal();
  });
  std::function<void()> answer = [&] {
    GtkWidget* dialog = shownAlert();
    if (dialog == nullptr) {
      DispatchQueue::main().async(answer);
      return;
    }
    gtk_button_clicked(GTK_BUTTON(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), 1)));
  };
  // This job is queued second, behind one that is still inside runModal when it runs. If the queue
  // waited for the first job to finish, neither could go on and turnUntil would give up.
  DispatchQueue::main().async(answer);
  ASSERT_TRUE(turnUntil([&] { return response.has_value(); }));
  EXPECT_EQ(*response, ModalResponse::alertSecondButtonReturn);
  EXPECT_EQ(shownAlert(), nullptr);
}

// GTK_RESPONSE_DELETE_EVENT is the response a GtkDialog gives for Escape. With Delete and Cancel
// it must end the alert as the second button; with OK alone the alert must stay up.
TEST_F(GtkDialogsTest, EscapePressesCancelWhenTheAlertHasOneAndNothingOtherwise) {
  struct Case {
    std::vector<std::string> buttons;
    std::optional<ModalResponse> afterEscape;  // none: the alert stays
  };
  const Case cases[] = {
      {{"Delete", "Cancel"}, ModalResponse::alertSecondButtonReturn},
      {{"OK"}, std::nullopt},
  };
  for (const auto& c : cases) {
    // Names the case by its first button in a failure message, as both cases run through the same
    // checks.
    SCOPED_TRACE(c.buttons.front());
    Alert alert;
    alert.setMessageText("Escape");
    for (const auto& title : c.buttons) alert.addButton(title);
    bool stayed = false;
    const std::function<void()> escape = [&] {
      GtkWidget* dialog = shownAlert();
      if (dialog == nullptr) {
        DispatchQueue::main().async(escape);
        return;
      }
      gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_DELETE_EVENT);
      if (c.afterEscape) return;
      // Still up: a job later it is still there; then its first button ends it.
      DispatchQueue::main().async([&, dialog] {
        GtkWidget* still = shownAlert();
        // Comparing pointers shows that the very same dialog survived, not that another was put up
        // in its place.
        stayed = still == dialog;
        if (still != nullptr) gtk_dialog_response(GTK_DIALOG(still), 0);
      });
    };
    DispatchQueue::main().async(escape);
    const ModalResponse response = alert.runModal();
    if (c.afterEscape) {
      EXPECT_EQ(response, *c.afterEscape);
    } else {
      EXPECT_TRUE(stayed);
      EXPECT_EQ(response, ModalResponse::alertFirstButtonReturn);
    }
  }
}

TEST_F(GtkDialogsTest, ASheetIsTransientForItsParentAndCompletesOnALaterTurn) {
  auto window = shownWindow();
  GtkWindow* parent = platform::gtk::gtkWindowFor(*window);
  Alert alert;
  alert.setMessageText("Save changes?");
  alert.addButton("Save");
  alert.addButton("Don't Save");
  std::vector<ModalResponse> responses;
  // The sheet is shown before this call returns, so the dialog can be looked up without turning
  // the loop. The completion writes to a local vector, which also shows how often it was called.
  alert.beginSheetModal(window, [&](ModalResponse response) { responses.push_back(response); });

  GtkWidget* dialog = shownAlert();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), parent);
  // Modal within a group of the two: only the parent is blocked.
  EXPECT_EQ(gtk_window_get_group(GTK_WINDOW(dialog)), gtk_window_get_group(parent));
  EXPECT_TRUE(gtk_window_has_group(parent));
  gtk_dialog_response(GTK_DIALOG(dialog), 1);
  EXPECT_TRUE(responses.empty());  // never inside GTK's signal
  // The response above only starts the ending; the completion is delivered once the loop turns.
  ASSERT_TRUE(turnUntil([&] { return !responses.empty(); }));
  EXPECT_EQ(responses, std::vector<ModalResponse>{ModalResponse::alertSecondButtonReturn});
  EXPECT_FALSE(gtk_window_has_group(parent));  // back in the default group
  EXPECT_EQ(shownAlert(), nullptr);
}

TEST_F(GtkDialogsTest, ASheetWhoseParentClosesEndsOnceWithAbort) {
  auto window = shownWindow();
  Alert alert;
  alert.setMessageText("Closing under a sheet");
  std::vector<ModalResponse> responses;
  alert.beginSheetModal(window, [&](ModalResponse response) { responses.push_back(response); });
  ASSERT_NE(shownAlert(), nullptr);
  // Closing the parent takes the dialog off the screen within the call, while the completion still
  // waits for a later turn.
  window->close();
  EXPECT_EQ(shownAlert(), nullptr);
  ASSERT_TRUE(turnUntil([&] { return !responses.empty(); }));
  // Another turn brings no second completion.
  bool turned = false;
  // This job is queued after the first completion has arrived, so a second one already waiting
  // would run before it and show up in responses.
  DispatchQueue::main().async([&] { turned = true; });
  ASSERT_TRUE(turnUntil([&] { return turned; }));
  EXPECT_EQ(responses, std::vector<ModalResponse>{platform::NSModalResponseAbort});
}

TEST_F(GtkDialogsTest, KeyEquivalentsPickTheDefaultAndCancelButtonsAndTheAccessoryWidensTheTexts) {
  Alert alert;
  alert.setMessageText("Keys");
  for (const char* title : {"Keep", "Discard", "Later"}) alert.addButton(title);
  alert.setButtonKeyEquivalent(0, "");
  // Return goes to Later, the third button, and Escape to Discard, the second. So the default
  // widget must be that of response 2, and Escape must answer alertSecondButtonReturn although no
  // button is titled Cancel.
  alert.setButtonKeyEquivalent(2, platform::alertReturnKeyEquivalent);
  alert.setButtonKeyEquivalent(1, platform::alertEscapeKeyEquivalent);
  alert.setButtonHighlighted(1, true);
  // The accessory's frame is 720 wide and has no height, so it is its width alone that the message
  // area must grow to.
  alert.setAccessoryView(platform::AlertAccessoryView{platform::CGRect{{0, 0}, {720, 0}}});
  // Each field starts with a value that fails its check below: false where true is expected, true
  // where false is, and width 0 against 720. A job that recorded nothing would therefore not pass
  // unnoticed.
  struct Seen {
    bool defaultIsLater = false;
    bool discardSuggested = false;
    bool keepSuggested = true;
    int messageAreaWidth = 0;
  } seen;
  const std::function<void()> look = [&] {
    GtkWidget* dialog = shownAlert();
    // Being visible is not enough here: the width is read from the widget's allocation, so the job
    // waits until the dialog is mapped.
    if (dialog == nullptr || !gtk_widget_get_mapped(dialog)) {
      DispatchQueue::main().async(look);
      return;
    }
    auto suggested = [&](gint response) {
      return gtk_style_context_has_class(
                 gtk_widget_get_style_context(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), response)),
                 "suggested-action") != 0;
    };
    seen.defaultIsLater =
        gtk_window_get_default_widget(GTK_WINDOW(dialog)) == gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), 2);
    seen.discardSuggested = suggested(1);
    seen.keepSuggested = suggested(0);
    seen.messageAreaWidth =
        gtk_widget_get_allocated_width(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog)));
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_DELETE_EVENT);  // Escape
  };
  DispatchQueue::main().async(look);
  EXPECT_EQ(alert.runModal(), ModalResponse::alertSecondButtonReturn);
  EXPECT_TRUE(seen.defaultIsLater);
  EXPECT_TRUE(seen.discardSuggested);
  EXPECT_FALSE(seen.keepSuggested);
  EXPECT_GE(seen.messageAreaWidth, 720);
}

// The sheet is ended through alert.window(), with no button pressed. The response given, 1006,
// must arrive unchanged although the alert has just two buttons.
TEST_F(GtkDialogsTest, TheAlertsWindowEndsAShownSheetWithTheResponseAndCheckboxGiven) {
  auto window = shownWindow();
  Alert alert;
  alert.setMessageText("Ended from outside");
  alert.addButton("OK");
  alert.addButton("Cancel");
  alert.setShowsSuppressionButton(true);
  std::vector<ModalResponse> responses;
  alert.beginSheetModal(window, [&](ModalResponse response) { responses.push_back(response); });
  GtkWidget* dialog = shownAlert();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(alert.window()->sheetParent(), window);
  // Set while the sheet is already up, so the change has to reach the live check button and not
  // just the model.
  alert.setSuppressionButtonState(ControlStateValue::on);
  GtkWidget* checkbox = descendant(dialog, GTK_TYPE_CHECK_BUTTON);
  ASSERT_NE(checkbox, nullptr);
  EXPECT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(checkbox)));
  alert.window()->endSheet(ModalResponse{1006});
  EXPECT_EQ(shownAlert(), nullptr);
  // The sheet ended with 1006 in the call before, so this 1000 must neither replace that response
  // nor add a second completion; the extra turn below gives a stray one time to arrive.
  alert.window()->close(ModalResponse{1000});  // ended already
  ASSERT_TRUE(turnUntil([&] { return !responses.empty(); }));
  bool turned = false;
  DispatchQueue::main().async([&] { turned = true; });
  ASSERT_TRUE(turnUntil([&] { return turned; }));
  EXPECT_EQ(responses, std::vector<ModalResponse>{ModalResponse{1006}});
  EXPECT_EQ(alert.suppressionButtonState(), ControlStateValue::on);
  EXPECT_EQ(alert.window()->sheetParent(), nullptr);
}

// MARK: - Open panels

GtkWidget* shownChooser() { return shownToplevel(GTK_TYPE_FILE_CHOOSER_DIALOG); }

/// A folder with two text files in it, inside a private parent folder, both
/// removed at the end. A chooser showing the parent sees nothing else: other
/// tests' files coming and going in /tmp would keep it reloading.
struct ChooserFolder {
  ChooserFolder() {
    // mkdtemp replaces the X's in place and returns the same buffer, so the pattern must be a
    // writable array, and root copies the result.
    char pattern[] = "/tmp/tovel-chooser.XXXXXX";
    root = ::mkdtemp(pattern);
    path = root / "notes";
    std::filesystem::create_directory(path);
    // The temporary stream closes at the end of the statement, so the file is complete before a
    // chooser lists the folder.
    std::ofstream(path / "notes.txt") << "notes";
    std::ofstream(path / "other.txt") << "other";
  }
  ~ChooserFolder() { std::filesystem::remove_all(root); }
  std::filesystem::path root;
  std::filesystem::path path;
};

/// Selects `paths` (one, or all the files of the folder shown) in the shown
/// chooser once its folder has loaded, then
/// presses its accept button: a job that looks again on a later job until
/// the chooser is there and its folder loaded (a selection made before that
/// is lost).
void chooseInShownChooser(std::vector<std::filesystem::path> paths) {
  // Both sides are sorted before they are compared, as the chooser may report its selection in
  // another order.
  std::sort(paths.begin(), paths.end());
  if (GtkWidget* dialog = shownChooser()) {
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    // Several files: every file the folder shows, as Ctrl+A does (the
    // chooser keeps only the last file selected by name).
    if (paths.size() > 1) {
      gtk_file_chooser_select_all(chooser);
    } else {
      gtk_file_chooser_select_filename(chooser, paths.front().c_str());
    }
    // The selection is read back and accepted only if it equals the wanted paths. Before the
    // folder has loaded the two differ, and the job tries again.
    std::vector<std::filesystem::path> chosen;
    GSList* names = gtk_file_chooser_get_filenames(chooser);
    for (GSList* name = names; name != nullptr; name = name->next) chosen.emplace_back(static_cast<char*>(name->data));
    // Each name is a string of its own, so the list and its strings are freed together, after the
    // names have been copied into paths.
    g_slist_free_full(names, g_free);
    std::sort(chosen.begin(), chosen.end());
    if (chosen == paths) {
      gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
      return;
    }
  }
  // The retry selects afresh, since the earlier selection was lost. The lambda owns the paths
  // because this call's copy ends with it.
  DispatchQueue::main().asyncAfter(std::chrono::milliseconds(10),
                                   [paths = std::move(paths)] { chooseInShownChooser(paths); });
}

TEST_F(GtkDialogsTest, AnOpenPanelShowsItsSettingsAndAnswersTheChosenFiles) {
  ChooserFolder folder;
  OpenPanel panel;
  panel.setAllowsMultipleSelection(true);
  panel.setTitle("Import Notes");
  panel.setPrompt("Import");
  panel.setDirectoryURL(URL::fileURLWithPath(folder.path.string()));
  panel.setAllowedContentTypes({*platform::UniformType::withFilenameExtension("txt")});
  std::optional<ModalResponse> response;
  // The call returns at once and the completion writes to response later, so both panel and
  // response must live until the wait below has seen it.
  panel.begin([&](ModalResponse answer) { response = answer; });

  GtkWidget* dialog = nullptr;
  ASSERT_TRUE(turnUntil([&] { return (dialog = shownChooser()) != nullptr; }));
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "Import Notes");
  EXPECT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_OPEN);
  EXPECT_TRUE(gtk_file_chooser_get_select_multiple(chooser));
  EXPECT_NE(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT), nullptr);
  if (GtkWidget* accept = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT)) {
    EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(accept)), "Import");
  }
  GtkFileFilter* filter = gtk_file_chooser_get_filter(chooser);
  ASSERT_NE(filter, nullptr);
  // The filter's rules are checked in printed form: allowing the extension "txt" must have
  // produced a rule naming text/plain.
  GVariant* rules = gtk_file_filter_to_gvariant(filter);
  gchar* printed = g_variant_print(rules, FALSE);
  EXPECT_NE(std::string(printed).find("text/plain"), std::string::npos) << printed;
  g_free(printed);
  g_variant_unref(rules);
  // The chooser switches folders on later turns, so this waits for the folder set on the panel
  // before files in it are selected.
  ASSERT_TRUE(turnUntil([&] {
    gchar* current = gtk_file_chooser_get_current_folder(chooser);
    const bool there = current != nullptr && folder.path == current;
    g_free(current);
    return there;
  }));

  chooseInShownChooser({folder.path / "notes.txt", folder.path / "other.txt"});
  EXPECT_FALSE(response);  // on a later turn
  ASSERT_TRUE(turnUntil([&] { return response.has_value(); }));
  EXPECT_EQ(*response, ModalResponse::OK);
  std::vector<std::string> paths;
  for (const auto& url : panel.urls()) paths.push_back(url.path());
  // Sorting makes the check independent of the order in which the panel lists its URLs.
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{(folder.path / "notes.txt").string(),
                                             (folder.path / "other.txt").string()}));
  EXPECT_EQ(shownChooser(), nullptr);
}

TEST_F(GtkDialogsTest, AModalOpenPanelChoosesAFolderOrIsCancelled) {
  ChooserFolder folder;
  {
    OpenPanel panel;
    panel.setCanChooseFiles(false);
    panel.setCanChooseDirectories(true);
    // The chooser opens on the parent, so that the folder to choose is itself an item in the list.
    panel.setDirectoryURL(URL::fileURLWithPath(folder.path.parent_path().string()));
    // Starts as the action that must not be seen, so the check below passes only if the job has
    // read the real one.
    GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
    DispatchQueue::main().async([&] {
      action = gtk_file_chooser_get_action(GTK_FILE_CHOOSER(shownChooser()));
      chooseInShownChooser({folder.path});
    });
    EXPECT_EQ(panel.runModal(), ModalResponse::OK);
    EXPECT_EQ(action, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
    ASSERT_TRUE(panel.url());
    // The path has no trailing slash while the URL's string has one: a path ending in "/notes"
    // belongs to a URL ending in "/notes/".
    EXPECT_EQ(panel.url()->path(), folder.path.string());
    EXPECT_TRUE(panel.url()->absoluteString().ends_with("/"));  // a folder's URL
  }
  {
    OpenPanel panel;
    // The chooser is up before the first job runs.
    DispatchQueue::main().async([] { gtk_dialog_response(GTK_DIALOG(shownChooser()), GTK_RESPONSE_CANCEL); });
    EXPECT_EQ(panel.runModal(), ModalResponse::cancel);
    EXPECT_TRUE(panel.urls().empty());
  }
}

TEST_F(GtkDialogsTest, AnOpenPanelSheetWhoseParentClosesIsCancelled) {
  auto window = shownWindow();
  OpenPanel panel;
  std::vector<ModalResponse> responses;
  panel.beginSheetModal(window, [&](ModalResponse response) { responses.push_back(response); });
  GtkWidget* dialog = nullptr;
  ASSERT_TRUE(turnUntil([&] { return (dialog = shownChooser()) != nullptr; }));
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), platform::gtk::gtkWindowFor(*window));
  window->close();
  // Waits for both the completion and the chooser's disappearance, as they need not happen on the
  // same turn. An alert's sheet reports abort when its parent closes; a panel's reports cancel.
  ASSERT_TRUE(turnUntil([&] { return !responses.empty() && shownChooser() == nullptr; }));
  EXPECT_EQ(responses, std::vector<ModalResponse>{ModalResponse::cancel});
}

}  // namespace TOVEL_UNITY_ID
