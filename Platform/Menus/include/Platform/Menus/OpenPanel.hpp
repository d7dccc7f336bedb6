#pragma once
// The open panel: lets the user choose files or folders, one or several, run
// modally, as a sheet on a window, or free-standing.
//
//   OpenPanel panel;
//   panel.setAllowsMultipleSelection(true);
//   if (panel.runModal() == ModalResponse::OK) use(panel.urls());
//
// It answers `ModalResponse::OK` with the chosen file URLs, or
// `ModalResponse::cancel` with none. The installed `OpenPanelPresenter` shows
// it: a desktop backend installs its own; until then the headless one
// (HeadlessDialogs.hpp) answers from a test's script. The completion of a
// sheet or free-standing panel runs on the main actor after the panel has
// ended, never inside the call that began it.
//
// Panels are used on the main thread.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Menus/ModalResponse.hpp"
#include "Platform/Values/URL.hpp"

namespace platform {

class Window;

class OpenPanel {
 public:
  OpenPanel();
  OpenPanel(const OpenPanel&) = delete;
  OpenPanel& operator=(const OpenPanel&) = delete;
  ~OpenPanel();

  /// Whether several items can be chosen (false at first).
  bool allowsMultipleSelection() const;
  void setAllowsMultipleSelection(bool allows);
  /// Whether files can be chosen (true at first).
  bool canChooseFiles() const;
  void setCanChooseFiles(bool can);
  /// Whether folders can be chosen (false at first).
  bool canChooseDirectories() const;
  void setCanChooseDirectories(bool can);

  /// The panel's title ("" at first: the system's own).
  const std::string& title() const;
  void setTitle(std::string title);
  /// The title of the button that chooses ("" at first: the system's own).
  const std::string& prompt() const;
  void setPrompt(std::string prompt);
  /// The folder the panel shows first (none at first: the system's choice).
  const std::optional<URL>& directoryURL() const;
  void setDirectoryURL(std::optional<URL> url);
  /// The types of the files that can be chosen, by identifier (MIME types,
  /// or "public.data" for any file); empty at first: every file.
  const std::vector<std::string>& allowedContentTypes() const;
  void setAllowedContentTypes(std::vector<std::string> types);

  /// The file URLs chosen when the panel last ended with OK; none before
  /// and after a cancel.
  const std::vector<URL>& urls() const;
  /// The first of `urls()`, if any.
  std::optional<URL> url() const;

  /// Shows the panel until the user ends it: OK or cancel.
  ModalResponse runModal();
  /// Shows the panel as a sheet on `window` and returns at once; `completion`
  /// (may be empty) gets the response on the main actor. A null window
  /// throws `std::invalid_argument`.
  void beginSheetModal(const std::shared_ptr<Window>& window, std::function<void(ModalResponse)> completion);
  /// Shows the panel free-standing and returns at once; `completion` (may be
  /// empty) gets the response on the main actor.
  void begin(std::function<void(ModalResponse)> completion);

 private:
  struct State;
  void start(const std::shared_ptr<Window>& window, std::function<void(ModalResponse)> completion);
  std::shared_ptr<State> state_;  // shared with a sheet until it ends
};

/// How a panel ended: OK with the chosen URLs, or cancel with none.
struct OpenPanelResult {
  ModalResponse response;
  std::vector<URL> urls;
};

/// Shows open panels; one is installed per process.
class OpenPanelPresenter {
 public:
  virtual ~OpenPanelPresenter() = default;

  /// The installed presenter (a headless one until another is installed).
  static std::shared_ptr<OpenPanelPresenter> current();
  /// Installs `presenter`; null brings a fresh headless one back.
  static void install(std::shared_ptr<OpenPanelPresenter> presenter);

  /// Shows `panel` until the user ends it.
  virtual OpenPanelResult runModal(const OpenPanel& panel) = 0;
  /// Shows `panel` as a sheet on `window`, or free-standing when `window` is
  /// null, and returns at once; calls `ended` once on the main actor. The
  /// panel's settings are read before this returns.
  virtual void begin(const OpenPanel& panel, const std::shared_ptr<Window>& window,
                     std::function<void(OpenPanelResult)> ended) = 0;
};

}  // namespace platform
