/*
 * Shows alerts, open panels and save panels as GTK dialogs. Each dialog belongs to a session that
 * builds it from the model, connects its signals in `show` and ends it once in `finish`, whether a
 * button, the closing parent or the caller comes first. While shown, a session owns itself through
 * `self_`, and `finish` breaks that cycle. Modal presenters turn the main loop until the session
 * has finished and then read its result; the others return at once, and their completion gets the
 * result from a main-queue job. Panels begun that way are also listed weakly, so that `end` can
 * find their session.
 */
#include "Gtk/GtkDialogs.hpp"

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Gtk/GtkWindows.hpp"
#include "Platform/Concurrency/DispatchQueue.hpp"
#include "Platform/Concurrency/MainLoop.hpp"
#include "Platform/Image/Image.hpp"
#include "Platform/UniformTypes/UniformType.hpp"
#include "Platform/Notifications/NotificationCenter.hpp"
#include "Platform/Windowing/Window.hpp"
#include "Platform/Windowing/WindowTypes.hpp"

namespace platform::gtk {

namespace {

constexpr const char* dialogsCancelTitle = "Cancel";
constexpr const char* dialogsSaveTitle = "Save";

/// Turns the main loop until `done` holds. A user may take as long as they
/// like; only a loop that was shut down (its `runUntil` returns at once)
/// ends the wait early, answering false.
bool dialogsTurnUntil(const std::function<bool()>& done) {
  using std::chrono::steady_clock;
  // The wait is repeated in slices of an hour. False after the full hour only means that the slice
  // ran out, so another begins; false after less than half of it, say after 2 ms, cannot be a
  // timeout and is taken as a loop that was shut down.
  constexpr auto slice = std::chrono::hours(1);
  for (;;) {
    const auto started = steady_clock::now();
    if (MainLoop::current().runUntil(done, std::chrono::duration_cast<std::chrono::milliseconds>(slice))) return true;
    if (steady_clock::now() - started < slice / 2) return false;
  }
}

/// Keeps a dialog and its parent in a window group of their own while the
/// dialog is up, so that its modality blocks only that parent.
class DialogsParentGroup {
 public:
  DialogsParentGroup() = default;
  DialogsParentGroup(const DialogsParentGroup&) = delete;
  DialogsParentGroup& operator=(const DialogsParentGroup&) = delete;
  ~DialogsParentGroup() { release(); }

  // A parent that already has a group keeps it, and the dialog joins that one. Otherwise a new
  // group is made and marked as ours, so that `release` takes the parent out again only in that
  // case. The weak pointer resets `parent_` should the window be destroyed first.
  void join(GtkWindow* parent, GtkWindow* dialog) {
    parent_ = parent;
    g_object_add_weak_pointer(G_OBJECT(parent_), reinterpret_cast<gpointer*>(&parent_));
    if (gtk_window_has_group(parent)) {
      // The extra reference lets `release` unref the group the same way in both cases.
      group_ = GTK_WINDOW_GROUP(g_object_ref(gtk_window_get_group(parent)));
    } else {
      group_ = gtk_window_group_new();
      gtk_window_group_add_window(group_, parent);
      ownsParentMembership_ = true;
    }
    if (dialog != nullptr) gtk_window_group_add_window(group_, dialog);
  }

  // Can be called repeatedly, as both pointers are null after the first call; `finish` and the
  // destructors rely on that. The parent leaves the group before our reference to the group is
  // dropped.
  void release() {
    if (parent_ != nullptr) {
      if (ownsParentMembership_) gtk_window_group_remove_window(group_, parent_);
      // Without this GObject would later write null to the address of this member, even after the
      // object holding it is gone.
      g_object_remove_weak_pointer(G_OBJECT(parent_), reinterpret_cast<gpointer*>(&parent_));
      parent_ = nullptr;
    }
    if (group_ != nullptr) g_object_unref(std::exchange(group_, nullptr));
  }

 private:
  GtkWindow* parent_ = nullptr;
  GtkWindowGroup* group_ = nullptr;
  bool ownsParentMembership_ = false;
};

/// Observes the parent window's close while a sheet is up.
class DialogsParentWatch {
 public:
  DialogsParentWatch() = default;
  DialogsParentWatch(const DialogsParentWatch&) = delete;
  DialogsParentWatch& operator=(const DialogsParentWatch&) = delete;
  ~DialogsParentWatch() { stop(); }

  // The token is overwritten, so a running watch has to be stopped before another is started.
  void start(const std::shared_ptr<Window>& window, std::function<void()> closed) {
    token_ = NotificationCenter::defaultCenter()->addObserver(
        NotificationName(NSWindowWillCloseNotification), NotificationObject(window),
        [closed = std::move(closed)](const Notification&) { closed(); });
    watching_ = true;
  }

  void stop() {
    // The flag lets `stop` be called by both `finish` and the destructor, and keeps a token that
    // was never set from being passed on.
    if (watching_) NotificationCenter::defaultCenter()->removeObserver(token_);
    watching_ = false;
  }

 private:
  NotificationObserverToken token_;
  bool watching_ = false;
};

/// The width of an alert's empty accessory view, in whole points a window
/// can have.
gint dialogsAccessoryWidth(CGFloat width) {
  constexpr CGFloat widest = 16384;
  // Written so that NaN fails the test along with zero and negative widths. The cap comes before
  // the cast, because converting a value too large for an int is undefined. 250.7 gives 250, and
  // 1e12 gives 16384.
  if (!(width > 0)) return 0;
  return static_cast<gint>(width < widest ? width : widest);
}

GtkMessageType dialogsMessageType(AlertStyle style) {
  switch (style) {
    case AlertStyle::informational:
      return GTK_MESSAGE_INFO;
    case AlertStyle::critical:
      return GTK_MESSAGE_ERROR;
    // Warning leaves the switch and shares its result with values outside the enumeration.
    case AlertStyle::warning:
      break;
  }
  return GTK_MESSAGE_WARNING;
}

// MARK: - Alerts

/// One alert on screen, from its showing until a button (or its parent's
/// close) ends it.
class GtkAlertSession : public std::enable_shared_from_this<GtkAlertSession> {
 public:
  // Builds the whole dialog but leaves it hidden and its signals unconnected until `show`. The
  // alert is read only here and not kept, so a later change to it does not reach the dialog by
  // itself. `parent` may be null, which gives a dialog centred on the screen.
  GtkAlertSession(const Alert& alert, GtkWindow* parent, bool sheet) : buttonCount_(alert.buttons().size()) {
    // The texts go in through "%s", since a percent sign in them would otherwise be read as a
    // format.
    dialog_ = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, dialogsMessageType(alert.alertStyle()),
                                     GTK_BUTTONS_NONE, "%s", alert.messageText().c_str());
    // GTK holds its own reference to a toplevel window. This further one keeps `dialog_` valid
    // through `gtk_widget_destroy` until the session drops it.
    g_object_ref_sink(dialog_);
    if (!alert.informativeText().empty()) {
      gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog_), "%s", alert.informativeText().c_str());
    }
    if (const auto& icon = alert.icon()) {
      if (GdkPixbuf* pixbuf = newPixbufFromImage(*icon)) {
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        gtk_message_dialog_set_image(GTK_MESSAGE_DIALOG(dialog_), gtk_image_new_from_pixbuf(pixbuf));
        G_GNUC_END_IGNORE_DEPRECATIONS
        g_object_unref(pixbuf);
        // An image makes the dialog's type "other": the style stays its kind.
        g_object_set(dialog_, "message-type", dialogsMessageType(alert.alertStyle()), nullptr);
      }
    }
    GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog_));
    if (const auto& field = alert.accessoryTextField()) {
      entry_ = gtk_entry_new();
      gtk_entry_set_text(GTK_ENTRY(entry_), field->stringValue.c_str());
      // Lets Return in the text field press the default button chosen below.
      gtk_entry_set_activates_default(GTK_ENTRY(entry_), TRUE);
      gtk_box_pack_start(GTK_BOX(area), entry_, FALSE, FALSE, 0);
      gtk_widget_show(entry_);
    }
    if (const auto& spacer = alert.accessoryView()) {
      // An empty view only widens the text column to its width.
      GtkWidget* view = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
      gtk_widget_set_size_request(view, dialogsAccessoryWidth(spacer->frame.size.width), 0);
      gtk_box_pack_start(GTK_BOX(area), view, FALSE, FALSE, 0);
      gtk_widget_show(view);
    }
    if (alert.showsSuppressionButton()) {
      checkbox_ = gtk_check_button_new_with_label(alert.suppressionButtonTitle().c_str());
      gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(checkbox_),
                                   alert.suppressionButtonState() == ControlStateValue::on);
      gtk_box_pack_start(GTK_BOX(area), checkbox_, FALSE, FALSE, 0);
      gtk_widget_show(checkbox_);
    }
    // The first button sits at the right end. Return presses the first
    // button whose key equivalent is Return, Escape the first whose key
    // equivalent is Escape; a highlighted button is drawn as the suggested
    // action.
    std::optional<std::size_t> defaultIndex;
    // For each key only the first matching button counts. The cancel index is kept for
    // `onResponse`; the default one is needed only while the dialog is set up.
    for (std::size_t index = 0; index < alert.buttons().size(); ++index) {
      const AlertButton& button = alert.button(index);
      if (button.keyEquivalent == alertReturnKeyEquivalent && !defaultIndex) defaultIndex = index;
      if (button.keyEquivalent == alertEscapeKeyEquivalent && !cancelIndex_) cancelIndex_ = index;
    }
    // The widgets are added from last to first, yet each carries its index in the alert as
    // response id. Three buttons are added as 2, 1, 0, and the alert's first button still answers
    // 0.
    for (std::size_t index = alert.buttons().size(); index-- > 0;) {
      const AlertButton& button = alert.button(index);
      GtkWidget* widget = gtk_dialog_add_button(GTK_DIALOG(dialog_), button.title.c_str(), static_cast<gint>(index));
      if (button.highlighted) gtk_style_context_add_class(gtk_widget_get_style_context(widget), "suggested-action");
    }
    if (defaultIndex) gtk_dialog_set_default_response(GTK_DIALOG(dialog_), static_cast<gint>(*defaultIndex));
    if (parent != nullptr) gtk_window_set_transient_for(GTK_WINDOW(dialog_), parent);
    // Only a sheet joins a group. An application-modal alert stays out, so that its modality is
    // not narrowed to one parent.
    if (sheet && parent != nullptr) group_.join(parent, GTK_WINDOW(dialog_));
    gtk_window_set_position(GTK_WINDOW(dialog_), parent != nullptr ? GTK_WIN_POS_CENTER_ON_PARENT
                                                                   : GTK_WIN_POS_CENTER);
    // Without a checkbox `finish` has nothing to read, so the alert's own state is what the result
    // reports.
    result_.suppressionButtonState = alert.suppressionButtonState();
    if (alert.accessoryTextField()) result_.accessoryText = alert.accessoryTextField()->stringValue;
  }

  GtkAlertSession(const GtkAlertSession&) = delete;
  GtkAlertSession& operator=(const GtkAlertSession&) = delete;

  // A shown session is kept alive by `self_` until `finish` has taken the dialog down, so the
  // cleanup of the dialog here is for a session that was never shown.
  ~GtkAlertSession() {
    parentWatch_.stop();
    group_.release();
    if (dialog_ != nullptr) {
      g_signal_handlers_disconnect_by_data(dialog_, this);
      gtk_widget_destroy(dialog_);
      g_object_unref(dialog_);
    }
  }

  // The session must already be owned by a shared_ptr, as `shared_from_this` is used. `ended` may
  // be empty, in which case the caller reads `result` after the end. `parentWindow` is the window
  // whose closing ends the alert, and may be null.
  void show(std::function<void(AlertResult)> ended, const std::shared_ptr<Window>& parentWindow,
            AlertWindow& alertWindow) {
    ended_ = std::move(ended);
    // These callbacks are handed to the alert's window and may outlast the dialog. They hold the
    // session weakly, so they neither keep it alive nor touch it after its end.
    alertWindow.setPresentation(AlertWindow::Presentation{
        .end =
            [weak = weak_from_this()](ModalResponse response) {
              if (auto session = weak.lock()) session->finish(response);
            },
        .showSuppressionButtonState =
            [weak = weak_from_this()](ControlStateValue state) {
              auto session = weak.lock();
              if (session && session->checkbox_ != nullptr) {
                gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(session->checkbox_), state == ControlStateValue::on);
              }
            },
    });
    // GTK gets a bare pointer to the session. It stays valid because `self_` holds the session
    // while the dialog is up, and `finish` disconnects the handlers before it lets go.
    g_signal_connect(dialog_, "response", G_CALLBACK(&GtkAlertSession::onResponse), this);
    g_signal_connect(dialog_, "destroy", G_CALLBACK(&GtkAlertSession::onDestroy), this);
    // The session lives while its dialog does, unless it ended before.
    self_ = shared_from_this();
    if (parentWindow) {
      // The parent's closing is reported as an abort, not as a press of the cancel button.
      parentWatch_.start(parentWindow, [weak = weak_from_this()] {
        if (auto session = weak.lock()) session->finish(NSModalResponseAbort);
      });
    }
    gtk_widget_show(dialog_);
    gtk_window_present(GTK_WINDOW(dialog_));
  }

  bool finished() const { return finished_; }
  const AlertResult& result() const { return result_; }
  GtkWidget* dialog() const { return dialog_; }

  /// Ends the alert with `response`: reads the checkbox and text field,
  /// takes the dialog down and hands the result on.
  void finish(ModalResponse response) {
    // The first ending wins. A button, the parent's close, the alert window's `end` and a loop
    // that was shut down can all lead here, and a later call changes nothing.
    if (finished_) return;
    finished_ = true;
    result_.response = response;
    // The controls are read now because destroying the dialog destroys them with it.
    if (checkbox_ != nullptr) {
      result_.suppressionButtonState = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(checkbox_)) != 0
                                           ? ControlStateValue::on
                                           : ControlStateValue::off;
    }
    if (entry_ != nullptr) result_.accessoryText = gtk_entry_get_text(GTK_ENTRY(entry_));
    parentWatch_.stop();
    group_.release();
    // Clearing the member leaves the destructor nothing to take down. The handlers are
    // disconnected before the destroy call, which would otherwise run `onDestroy` for a dialog
    // that we are taking down ourselves.
    GtkWidget* dialog = std::exchange(dialog_, nullptr);
    g_signal_handlers_disconnect_by_data(dialog, this);
    gtk_widget_destroy(dialog);
    g_object_unref(dialog);
    auto self = std::move(self_);  // may be the last owner: keep it to the end
    if (ended_) {
      // GTK may have emitted the response inside one of our own calls: the
      // completion runs on a later turn of the main actor.
      DispatchQueue::main().async([ended = std::move(ended_), result = result_] { ended(result); });
    }
  }

 private:
  static void onResponse(GtkDialog*, gint response, gpointer data) {
    auto* session = static_cast<GtkAlertSession*>(data);
    // Buttons answer with their index from 0, while GTK's own responses are negative. With two
    // buttons, 0 and 1 are presses, and GTK_RESPONSE_DELETE_EVENT goes to the branch below. When
    // no button has the Escape key equivalent, such a response finishes nothing here.
    if (response >= 0 && static_cast<std::size_t>(response) < session->buttonCount_) {
      session->finish(ModalResponse::alertButtonReturn(static_cast<std::size_t>(response)));
    } else if (session->cancelIndex_) {
      // Escape or the close button: the "Cancel" button, if any.
      session->finish(ModalResponse::alertButtonReturn(*session->cancelIndex_));
    }
  }

  static void onDestroy(GtkWidget*, gpointer data) {
    // Taken down by someone else (the parent's destruction): ended.
    static_cast<GtkAlertSession*>(data)->finish(NSModalResponseAbort);
  }

  GtkWidget* dialog_ = nullptr;
  GtkWidget* checkbox_ = nullptr;
  GtkWidget* entry_ = nullptr;
  std::size_t buttonCount_;
  // The button that also stands for Escape and for closing the dialog; empty when none has that
  // key equivalent.
  std::optional<std::size_t> cancelIndex_;
  DialogsParentGroup group_;
  DialogsParentWatch parentWatch_;
  AlertResult result_{.response = ModalResponse::alertFirstButtonReturn, .suppressionButtonState = ControlStateValue::off, .accessoryText = std::nullopt};
  std::function<void(AlertResult)> ended_;
  // Set from `show` to `finish`. After a sheet has begun this is the only strong reference to the
  // session, as the callbacks hold it weakly or by bare pointer.
  std::shared_ptr<GtkAlertSession> self_;
  bool finished_ = false;
};

// MARK: - File panels

/// A file-name glob matching `extension` in any letter case ("*.[pP][nN][gG]").
std::string dialogsCaselessGlob(const std::string& extension) {
  std::string glob = "*.";
  for (const char c : extension) {
    // The ASCII functions ignore the locale and return other bytes unchanged, so digits and
    // non-ASCII letters match only themselves: "mp3" gives "*.[mM][pP]3".
    const auto lower = static_cast<char>(g_ascii_tolower(c));
    const auto upper = static_cast<char>(g_ascii_toupper(c));
    if (lower != upper) {
      glob += std::string("[") + lower + upper + "]";
    } else if (c == '*' || c == '?' || c == '[' || c == ']') {
      glob += std::string("[") + c + "]";  // the character itself
    } else {
      glob += c;
    }
  }
  return glob;
}

/// A new floating filter of the files `types` allow: MIME types by type,
/// types known by their extension alone by that extension. Null when every
/// file is allowed (no types, or plain data among them) or none of the types
/// says how to match files.
GtkFileFilter* dialogsFileFilter(const std::vector<UniformType>& types) {
  // The rules are gathered before a filter is made, so the early returns leave no floating object
  // behind.
  std::vector<std::pair<std::string, bool>> rules;  // pattern, whether a MIME type
  for (const auto& type : types) {
    if (type == UniformType::data()) return nullptr;
    // The MIME type is preferred, and the extension is used only where there is none. A type with
    // neither adds no rule, so beside other types its files are not matched.
    if (auto mimeType = type.preferredMIMEType()) {
      rules.emplace_back(*mimeType, true);
    } else if (const auto& extension = type.preferredFilenameExtension()) {
      rules.emplace_back(dialogsCaselessGlob(*extension), false);
    }
  }
  if (rules.empty()) return nullptr;
  GtkFileFilter* filter = gtk_file_filter_new();
  std::string name;
  for (const auto& [pattern, isMIMEType] : rules) {
    if (isMIMEType) {
      gtk_file_filter_add_mime_type(filter, pattern.c_str());
    } else {
      gtk_file_filter_add_pattern(filter, pattern.c_str());
    }
    // The filter is named after its patterns, for example "image/png, *.[lL][oO][gG]".
    name += (name.empty() ? "" : ", ") + pattern;
  }
  gtk_file_filter_set_name(filter, name.c_str());
  return filter;
}

// MARK: - Open panels

class GtkOpenPanelSession : public std::enable_shared_from_this<GtkOpenPanelSession> {
 public:
  // Sets the chooser up without showing it. One GTK chooser picks either files or folders, so
  // folder mode is used only when files are ruled out; a panel that allows both opens as a file
  // chooser. An empty title or prompt is passed as null, which leaves the text to GTK.
  GtkOpenPanelSession(const OpenPanel& panel, GtkWindow* parent, bool modal) : panel_(&panel) {
    const bool foldersOnly = panel.canChooseDirectories() && !panel.canChooseFiles();
    const char* accept = panel.prompt().empty() ? nullptr : panel.prompt().c_str();
    chooser_ = gtk_file_chooser_native_new(panel.title().empty() ? nullptr : panel.title().c_str(), parent,
                                           foldersOnly ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                       : GTK_FILE_CHOOSER_ACTION_OPEN,
                                           accept, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser_), modal ? TRUE : FALSE);
    GtkFileChooser* files = GTK_FILE_CHOOSER(chooser_);
    gtk_file_chooser_set_select_multiple(files, panel.allowsMultipleSelection() ? TRUE : FALSE);
    // The answers are turned from paths into file URLs, so only files with a local path are of
    // use.
    gtk_file_chooser_set_local_only(files, TRUE);
    if (const auto& directory = panel.directoryURL(); directory && directory->isFileURL()) {
      gtk_file_chooser_set_current_folder(files, directory->path().c_str());
    }
    gtk_file_chooser_set_show_hidden(files, panel.showsHiddenFiles() ? TRUE : FALSE);
    gtk_file_chooser_set_create_folders(files, panel.canCreateDirectories() ? TRUE : FALSE);
    // The filter describes files, so a chooser for folders gets none.
    if (!foldersOnly) {
      if (GtkFileFilter* filter = dialogsFileFilter(panel.allowedContentTypes())) {
        gtk_file_chooser_set_filter(files, filter);  // the chooser takes the floating reference
      }
    }
  }

  GtkOpenPanelSession(const GtkOpenPanelSession&) = delete;
  GtkOpenPanelSession& operator=(const GtkOpenPanelSession&) = delete;

  ~GtkOpenPanelSession() {
    parentWatch_.stop();
    if (chooser_ != nullptr) {
      g_signal_handlers_disconnect_by_data(chooser_, this);
      // Destroying a native dialog does not drop our reference to the object, so the unref below
      // is needed as well.
      gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(chooser_));
      g_object_unref(chooser_);
    }
  }

  // The native chooser is no widget and has no "destroy" signal to listen to, so the parent's end
  // is learnt from the watch. It counts as a cancel here, where an alert reports an abort.
  void show(std::function<void(OpenPanelResult)> ended, const std::shared_ptr<Window>& parentWindow) {
    ended_ = std::move(ended);
    g_signal_connect(chooser_, "response", G_CALLBACK(&GtkOpenPanelSession::onResponse), this);
    self_ = shared_from_this();
    if (parentWindow) {
      parentWatch_.start(parentWindow, [weak = weak_from_this()] {
        if (auto session = weak.lock()) session->finish(OpenPanelResult{.response = ModalResponse::cancel, .urls = {}});
      });
    }
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser_));
  }

  bool finished() const { return finished_; }
  const OpenPanelResult& result() const { return result_; }
  /// The panel shown (compared, never read after the show).
  const OpenPanel* panel() const { return panel_; }

  // Called by the chooser's response, the parent watch, the presenter's `end` or a modal run whose
  // loop was shut down; only the first call has an effect. The completion gets a copy of the
  // result in a later main-queue job, while `result_` stays for a modal caller to read.
  void finish(OpenPanelResult result) {
    if (finished_) return;
    finished_ = true;
    result_ = std::move(result);
    parentWatch_.stop();
    GtkFileChooserNative* chooser = std::exchange(chooser_, nullptr);
    g_signal_handlers_disconnect_by_data(chooser, this);
    gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(chooser));
    g_object_unref(chooser);
    // Ends the ownership of itself, yet keeps the session alive until this call returns.
    auto self = std::move(self_);
    if (ended_) DispatchQueue::main().async([ended = std::move(ended_), result = result_] { ended(result); });
  }

 private:
  static void onResponse(GtkNativeDialog* chooser, gint response, gpointer data) {
    auto* session = static_cast<GtkOpenPanelSession*>(data);
    OpenPanelResult result{.response = ModalResponse::cancel, .urls = {}};
    // OK needs at least one path: an accepted dialog that names no file is reported as cancelled.
    // The list and its strings belong to the caller, so both are freed here.
    if (response == GTK_RESPONSE_ACCEPT) {
      GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(chooser));
      for (GSList* name = names; name != nullptr; name = name->next) {
        result.urls.push_back(URL::fileURLWithPath(static_cast<const char*>(name->data)));
      }
      g_slist_free_full(names, g_free);
      if (!result.urls.empty()) result.response = ModalResponse::OK;
    }
    session->finish(std::move(result));
  }

  const OpenPanel* panel_;
  GtkFileChooserNative* chooser_ = nullptr;
  DialogsParentWatch parentWatch_;
  OpenPanelResult result_{.response = ModalResponse::cancel, .urls = {}};
  std::function<void(OpenPanelResult)> ended_;
  std::shared_ptr<GtkOpenPanelSession> self_;
  bool finished_ = false;
};

// MARK: - Save panels

/// One save panel on screen, from its showing until a button (or its
/// parent's close) ends it.
class GtkSavePanelSession : public std::enable_shared_from_this<GtkSavePanelSession> {
 public:
  // The folder and name are copied as they are now, so that `press` can tell later whether the
  // caller has changed them on the panel.
  GtkSavePanelSession(const SavePanel& panel, GtkWindow* parent, bool modal)
      : panel_(&panel), shownDirectory_(panel.directoryURL()), shownName_(panel.nameFieldStringValue()) {
    dialog_ = gtk_file_chooser_dialog_new(panel.title().empty() ? nullptr : panel.title().c_str(), parent,
                                          GTK_FILE_CHOOSER_ACTION_SAVE, dialogsCancelTitle, GTK_RESPONSE_CANCEL,
                                          panel.prompt().empty() ? dialogsSaveTitle : panel.prompt().c_str(),
                                          GTK_RESPONSE_ACCEPT, nullptr);
    // Our own reference, for the same reason as with an alert's dialog.
    g_object_ref_sink(dialog_);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog_), GTK_RESPONSE_ACCEPT);
    gtk_window_set_modal(GTK_WINDOW(dialog_), modal ? TRUE : FALSE);
    if (modal && parent != nullptr) group_.join(parent, GTK_WINDOW(dialog_));
    GtkFileChooser* files = GTK_FILE_CHOOSER(dialog_);
    gtk_file_chooser_set_local_only(files, TRUE);
    // The chooser asks about an existing file before it emits the accept response, so `onResponse`
    // gets that response only after the user agreed to overwrite.
    gtk_file_chooser_set_do_overwrite_confirmation(files, TRUE);
    gtk_file_chooser_set_show_hidden(files, panel.showsHiddenFiles() ? TRUE : FALSE);
    gtk_file_chooser_set_create_folders(files, panel.canCreateDirectories() ? TRUE : FALSE);
    applyLocation(panel.directoryURL(), panel.nameFieldStringValue());
    if (GtkFileFilter* filter = dialogsFileFilter(panel.allowedContentTypes())) {
      gtk_file_chooser_set_filter(files, filter);  // the chooser takes the floating reference
    }
    if (!panel.message().empty()) {
      GtkWidget* message = gtk_label_new(panel.message().c_str());
      gtk_label_set_line_wrap(GTK_LABEL(message), TRUE);
      gtk_file_chooser_set_extra_widget(files, message);
    }
  }

  GtkSavePanelSession(const GtkSavePanelSession&) = delete;
  GtkSavePanelSession& operator=(const GtkSavePanelSession&) = delete;

  ~GtkSavePanelSession() {
    parentWatch_.stop();
    group_.release();
    if (dialog_ != nullptr) {
      g_signal_handlers_disconnect_by_data(dialog_, this);
      gtk_widget_destroy(dialog_);
      g_object_unref(dialog_);
    }
  }

  // The signal is connected and `self_` set before the dialog appears, so that no response can go
  // unheard or find the session gone. The parent's close cancels the panel.
  void show(std::function<void(SavePanelResult)> ended, const std::shared_ptr<Window>& parentWindow) {
    ended_ = std::move(ended);
    g_signal_connect(dialog_, "response", G_CALLBACK(&GtkSavePanelSession::onResponse), this);
    self_ = shared_from_this();
    if (parentWindow) {
      parentWatch_.start(parentWindow, [weak = weak_from_this()] {
        if (auto session = weak.lock()) session->finish(SavePanelResult{.response = ModalResponse::cancel, .url = {}});
      });
    }
    gtk_widget_show(dialog_);
    gtk_window_present(GTK_WINDOW(dialog_));
  }

  bool finished() const { return finished_; }
  const SavePanelResult& result() const { return result_; }
  const SavePanel* panel() const { return panel_; }

  /// Ends the panel for the caller, without the chooser's own checks: OK
  /// answers the folder and name the panel was given since it was shown,
  /// else what the chooser shows.
  void press(const SavePanel& panel, ModalResponse response) {
    if (finished_) return;
    SavePanelResult result{.response = ModalResponse::cancel, .url = {}};
    if (response == ModalResponse::OK) {
      result.response = ModalResponse::OK;
      // The panel's present folder and name are compared with the copies taken in the constructor.
      // If it was shown with "a.txt" and now says "b.txt", the panel's own item is the answer. If
      // nothing changed there, the user may have picked something in the dialog, so the chooser is
      // asked.
      if (panel.directoryURL() != shownDirectory_ || panel.nameFieldStringValue() != shownName_) {
        result.url = panel.pointedAtItem();
      } else if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog_))) {
        result.url = URL::fileURLWithPath(name, false);
        g_free(name);
      }
    }
    finish(std::move(result));
  }

  // The chooser is destroyed here, so whoever calls this must have read the file name from it
  // before.
  void finish(SavePanelResult result) {
    if (finished_) return;
    finished_ = true;
    result_ = std::move(result);
    parentWatch_.stop();
    group_.release();
    GtkWidget* dialog = std::exchange(dialog_, nullptr);
    g_signal_handlers_disconnect_by_data(dialog, this);
    gtk_widget_destroy(dialog);
    g_object_unref(dialog);
    auto self = std::move(self_);
    if (ended_) DispatchQueue::main().async([ended = std::move(ended_), result = result_] { ended(result); });
  }

 private:
  void applyLocation(const std::optional<URL>& directory, const std::string& name) {
    GtkFileChooser* files = GTK_FILE_CHOOSER(dialog_);
    // A folder that is not a file URL is skipped, which leaves the chooser where it would open by
    // itself; the name is set in either case.
    if (directory && directory->isFileURL()) gtk_file_chooser_set_current_folder(files, directory->path().c_str());
    gtk_file_chooser_set_current_name(files, name.c_str());
  }

  static void onResponse(GtkDialog* dialog, gint response, gpointer data) {
    auto* session = static_cast<GtkSavePanelSession*>(data);
    SavePanelResult result{.response = ModalResponse::cancel, .url = {}};
    // Accepting without a local file name leaves the result at cancel, as does any other response.
    // GTK allocates the name, and it is freed once the URL has been made from it.
    if (response == GTK_RESPONSE_ACCEPT) {
      if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
        result = SavePanelResult{.response = ModalResponse::OK, .url = URL::fileURLWithPath(name, false)};
        g_free(name);
      }
    }
    session->finish(std::move(result));
  }

  const SavePanel* panel_;
  // What the panel held when the session was built; `press` compares against both.
  std::optional<URL> shownDirectory_;
  std::string shownName_;
  GtkWidget* dialog_ = nullptr;
  DialogsParentGroup group_;
  DialogsParentWatch parentWatch_;
  SavePanelResult result_{.response = ModalResponse::cancel, .url = {}};
  std::function<void(SavePanelResult)> ended_;
  std::shared_ptr<GtkSavePanelSession> self_;
  bool finished_ = false;
};

/// The shown sheets and free-standing panels, to end them for the caller.
template <class Session>
std::vector<std::weak_ptr<Session>>& dialogsShownPanels() {
  // One list for each session type, allocated on first use and never freed, so that it stays
  // usable while static objects are being destroyed.
  static auto* shown = new std::vector<std::weak_ptr<Session>>;
  return *shown;
}

template <class Session>
void dialogsKeepShown(const std::shared_ptr<Session>& session) {
  auto& shown = dialogsShownPanels<Session>();
  // Adding a session also drops those that ended or were destroyed, so the list does not grow with
  // every panel ever shown.
  std::erase_if(shown, [](const std::weak_ptr<Session>& weak) {
    auto live = weak.lock();
    return !live || live->finished();
  });
  shown.push_back(session);
}

template <class Session, class Panel>
std::shared_ptr<Session> dialogsShownSession(const Panel& panel) {
  for (const auto& weak : dialogsShownPanels<Session>()) {
    // A panel is recognised by its address, so the caller has to pass the same object it began
    // with. The stored pointer is compared and not followed.
    if (auto session = weak.lock(); session && !session->finished() && session->panel() == &panel) return session;
  }
  return nullptr;
}

/// The GtkWindow a sheet attaches to: the parent's, when it is on screen.
GtkWindow* dialogsSheetParent(const std::shared_ptr<Window>& window) {
  // Null is a normal answer: an alert then has no parent to stay above, and `begin` shows its
  // panel without modality.
  if (!window || !window->isVisible()) return nullptr;
  return gtkWindowFor(*window);
}

/// The GtkWindow an application-modal dialog stays above: the key window's,
/// else the main window's, when it is on screen. A window manager keeps a
/// dialog transient for it above it and centred on it; a dialog without
/// one is just another window, which the program's own windows may cover.
GtkWindow* dialogsModalParent() {
  auto& system = WindowSystem::shared();
  auto window = system.keyWindow();
  // A key window that is hidden gives way to the main window, whose own visibility
  // `dialogsSheetParent` checks.
  if (!window || !window->isVisible()) window = system.mainWindow();
  return dialogsSheetParent(window);
}

}  // namespace

// The caller owns the pixbuf returned. It is null for an image without pixels and when GDK cannot
// allocate one.
GdkPixbuf* newPixbufFromImage(const Image& image) {
  const auto bitmap = image.cgImage();
  if (!bitmap || bitmap->width() == 0 || bitmap->height() == 0) return nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(bitmap->width()),
                                     static_cast<int>(bitmap->height()));
  if (pixbuf == nullptr) return nullptr;
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  // Copied row by row, because GDK chooses the distance between its rows, while the source has 4
  // bytes a pixel and no padding. At width 10 a row has 40 bytes, and row 2 starts at byte 80 of
  // the source.
  const std::size_t rowBytes = bitmap->width() * 4;
  for (std::size_t row = 0; row < bitmap->height(); ++row) {
    std::memcpy(pixels + row * static_cast<std::size_t>(stride), bitmap->rgba().data() + row * rowBytes, rowBytes);
  }
  return pixbuf;
}

// Blocks the caller while the main loop goes on handling events. No completion is passed, as the
// result is read from the session. If the loop is shut down first, the alert is taken down as
// aborted, so that no dialog stays behind and there is a result to return.
AlertResult GtkAlertPresenter::runModal(const Alert& alert) {
  auto session = std::make_shared<GtkAlertSession>(alert, dialogsModalParent(), false);
  session->show({}, nullptr, *alert.window());
  if (!dialogsTurnUntil([&] { return session->finished(); })) session->finish(NSModalResponseAbort);
  return session->result();
}

// Returns at once, and the session lives on through `self_`. A hidden window does not become the
// GTK parent, but its closing still ends the alert.
void GtkAlertPresenter::beginSheet(const Alert& alert, const std::shared_ptr<Window>& window,
                                   std::function<void(AlertResult)> ended) {
  auto session = std::make_shared<GtkAlertSession>(alert, dialogsSheetParent(window), true);
  session->show(std::move(ended), window, *alert.window());
}

OpenPanelResult GtkOpenPanelPresenter::runModal(const OpenPanel& panel) {
  auto session = std::make_shared<GtkOpenPanelSession>(panel, dialogsModalParent(), true);
  session->show({}, nullptr);
  // A loop that was shut down counts as a cancelled panel.
  if (!dialogsTurnUntil([&] { return session->finished(); })) {
    session->finish(OpenPanelResult{.response = ModalResponse::cancel, .urls = {}});
  }
  return session->result();
}

void GtkOpenPanelPresenter::begin(const OpenPanel& panel, const std::shared_ptr<Window>& window,
                                  std::function<void(OpenPanelResult)> ended) {
  GtkWindow* parent = dialogsSheetParent(window);
  // With no parent on screen the panel stands free and is not modal. It is listed once shown, so
  // that `end` can find its session through the same `panel` object.
  auto session = std::make_shared<GtkOpenPanelSession>(panel, parent, parent != nullptr);
  session->show(std::move(ended), window);
  dialogsKeepShown(session);
}

void GtkOpenPanelPresenter::end(const OpenPanel& panel, ModalResponse response) {
  // Ending a panel that is not listed, or whose session has already finished, does nothing.
  auto session = dialogsShownSession<GtkOpenPanelSession>(panel);
  if (!session) return;
  // The chooser is the desktop's own and answers only its user: the answer
  // is what the panel's folder and name field point at.
  OpenPanelResult result{.response = ModalResponse::cancel, .urls = {}};
  if (response == ModalResponse::OK) {
    result.response = ModalResponse::OK;
    if (auto item = panel.pointedAtItem()) result.urls.push_back(std::move(*item));
  }
  session->finish(std::move(result));
}

SavePanelResult GtkSavePanelPresenter::runModal(const SavePanel& panel) {
  auto session = std::make_shared<GtkSavePanelSession>(panel, dialogsModalParent(), true);
  session->show({}, nullptr);
  // As in the other modal runs, finishing here takes the dialog down before the session goes out
  // of scope.
  if (!dialogsTurnUntil([&] { return session->finished(); })) {
    session->finish(SavePanelResult{.response = ModalResponse::cancel, .url = {}});
  }
  return session->result();
}

void GtkSavePanelPresenter::begin(const SavePanel& panel, const std::shared_ptr<Window>& window,
                                  std::function<void(SavePanelResult)> ended) {
  GtkWindow* parent = dialogsSheetParent(window);
  // The parent decides on modality as it does for an open panel, and `window` is watched for its
  // close even while hidden.
  auto session = std::make_shared<GtkSavePanelSession>(panel, parent, parent != nullptr);
  session->show(std::move(ended), window);
  dialogsKeepShown(session);
}

void GtkSavePanelPresenter::end(const SavePanel& panel, ModalResponse response) {
  // Goes through `press` instead of straight to `finish`, because the answer may have to be read
  // from the chooser while it still exists.
  if (auto session = dialogsShownSession<GtkSavePanelSession>(panel)) session->press(panel, response);
}

// Alerts and panels reach the sessions above only through these presenters, so this has to run
// before the first of them is shown.
void installGtkDialogs() {
  AlertPresenter::install(std::make_shared<GtkAlertPresenter>());
  OpenPanelPresenter::install(std::make_shared<GtkOpenPanelPresenter>());
  SavePanelPresenter::install(std::make_shared<GtkSavePanelPresenter>());
}

}  // namespace platform::gtk
