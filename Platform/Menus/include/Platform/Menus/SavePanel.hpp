#pragma once
// The save panel: asks the user where to save, as a folder and a file name,
// run modally, as a sheet on a window, or free-standing. The open panel
// (OpenPanel.hpp) is a kind of save panel: every setting here applies to it.
//
//   SavePanel panel;
//   panel.setNameFieldStringValue("Untitled.txt");
//   panel.begin([&panel](ModalResponse response) {
//     if (response == ModalResponse::OK) save(*panel.url());
//   });
//
// It answers `ModalResponse::OK` with the chosen file URL, or
// `ModalResponse::cancel` with none. The installed `SavePanelPresenter`
// shows it: a desktop backend installs its own; until then the headless one
// (HeadlessDialogs.hpp) answers from a test's script. The completion of a
// sheet or free-standing panel runs on the main actor after the panel has
// ended, never inside the call that began it.
//
// While a sheet or free-standing panel is shown, `ok()` and `cancel()` end
// it as its buttons would, with the folder and name field set here since it
// was shown, and `endSheet` ends a sheet
// with a response of the caller's choice. Panels are used on the main
// thread.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Menus/ModalResponse.hpp"
#include "Platform/UniformTypes/UniformType.hpp"
#include "Platform/Values/URL.hpp"

namespace platform {

class Window;

class SavePanel {
 public:
  SavePanel();
  SavePanel(const SavePanel&) = delete;
  SavePanel& operator=(const SavePanel&) = delete;
  virtual ~SavePanel();

  /// The panel's title ("" at first: the system's own).
  const std::string& title() const;
  void setTitle(std::string title);
  /// The title of the default button ("" at first: the system's own).
  const std::string& prompt() const;
  void setPrompt(std::string prompt);
  /// A text shown above the files ("" at first: none).
  const std::string& message() const;
  void setMessage(std::string message);
  /// The label in front of the name field ("" at first: the system's own).
  const std::string& nameFieldLabel() const;
  void setNameFieldLabel(std::string label);
  /// The text of the name field ("" at first).
  const std::string& nameFieldStringValue() const;
  void setNameFieldStringValue(std::string name);
  /// The folder the panel shows (none at first: the system's choice).
  const std::optional<URL>& directoryURL() const;
  void setDirectoryURL(std::optional<URL> url);
  /// The item the folder and the name field point at, when the folder is a
  /// file URL and the name field is not empty: what an end from outside
  /// (`ok()`, `endSheet`) answers, since no user chose.
  std::optional<URL> pointedAtItem() const;
  /// The types of the files that can be chosen or saved; empty at first:
  /// every file.
  const std::vector<UniformType>& allowedContentTypes() const;
  void setAllowedContentTypes(std::vector<UniformType> types);
  /// Whether the panel offers to make a folder (true at first).
  bool canCreateDirectories() const;
  void setCanCreateDirectories(bool can);
  /// Whether hidden files are shown (false at first).
  bool showsHiddenFiles() const;
  void setShowsHiddenFiles(bool shows);
  /// Whether a field for the file's tags is shown (false at first; no
  /// Linux desktop saves tags, so it is only recorded).
  bool showsTagField() const;
  void setShowsTagField(bool shows);
  /// Whether packages can be opened as folders (false at first).
  bool treatsFilePackagesAsDirectories() const;
  void setTreatsFilePackagesAsDirectories(bool treats);
  /// Whether a presenter with no user to ask (headless) keeps the panel open
  /// until `ok()`, `cancel()` or `endSheet` ends it, instead of cancelling
  /// it at once (false at first).
  bool awaitsAnswer() const;
  void setAwaitsAnswer(bool awaits);

  /// The chosen file URL when the panel last ended with OK; none before and
  /// after a cancel. For an open panel, the first of the chosen URLs.
  std::optional<URL> url() const;

  /// The window the panel is a sheet on while shown as one; null otherwise.
  std::shared_ptr<Window> sheetParent() const;
  /// Whether the panel is shown (begun and not yet ended).
  bool isShown() const;

  /// Shows the panel until the user ends it: OK or cancel.
  ModalResponse runModal();
  /// Shows the panel as a sheet on `window` and returns at once; `completion`
  /// (may be empty) gets the response on the main actor. A null window
  /// throws `std::invalid_argument`.
  void beginSheetModal(const std::shared_ptr<Window>& window, std::function<void(ModalResponse)> completion);
  /// Shows the panel free-standing and returns at once; `completion` (may be
  /// empty) gets the response on the main actor.
  void begin(std::function<void(ModalResponse)> completion);

  /// Ends the shown panel as its default button would; nothing when the
  /// panel is not shown.
  void ok();
  /// Ends the shown panel as its cancel button would; nothing when the panel
  /// is not shown.
  void cancel();
  /// Ends the panel shown as a sheet with `response`; nothing when it is not
  /// shown as a sheet.
  void endSheet(ModalResponse response);

 protected:
  /// How a presenter ended the panel: OK with the chosen URLs, or cancel.
  struct Ending {
    ModalResponse response;
    std::vector<URL> urls;
  };
  virtual Ending presentModal();
  virtual void present(const std::shared_ptr<Window>& window, std::function<void(Ending)> ended);
  virtual void endPresented(ModalResponse response);
  /// The URLs the panel chose when it last ended with OK.
  const std::vector<URL>& chosenURLs() const;

 private:
  struct State;
  void start(const std::shared_ptr<Window>& window, std::function<void(ModalResponse)> completion);
  std::shared_ptr<State> state_;  // shared with a shown panel until it ends
};

/// How a save panel ended: OK with the chosen destination, or cancel with
/// none.
struct SavePanelResult {
  ModalResponse response;
  std::optional<URL> url;
};

/// Shows save panels; one is installed per process.
class SavePanelPresenter {
 public:
  virtual ~SavePanelPresenter() = default;

  /// The installed presenter (a headless one until another is installed).
  static std::shared_ptr<SavePanelPresenter> current();
  /// Installs `presenter`; null brings a fresh headless one back.
  static void install(std::shared_ptr<SavePanelPresenter> presenter);

  /// Shows `panel` until the user ends it.
  virtual SavePanelResult runModal(const SavePanel& panel) = 0;
  /// Shows `panel` as a sheet on `window`, or free-standing when `window` is
  /// null, and returns at once; calls `ended` once on the main actor. The
  /// panel's settings are read before this returns.
  virtual void begin(const SavePanel& panel, const std::shared_ptr<Window>& window,
                     std::function<void(SavePanelResult)> ended) = 0;
  /// Ends `panel`, begun here and not yet ended, as pressing OK (with the
  /// folder and name the panel holds now) or cancel would; `ended` follows
  /// on the main actor. Nothing for a panel not shown here.
  virtual void end(const SavePanel& panel, ModalResponse response) = 0;
};

}  // namespace platform
