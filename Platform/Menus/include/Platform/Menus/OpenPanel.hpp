#pragma once
// The open panel: lets the user choose files or folders, one or several, run
// modally, as a sheet on a window, or free-standing. It is a save panel
// (SavePanel.hpp) whose answer is the chosen items.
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
// ended, never inside the call that began it. `ok()` on a shown open panel
// chooses the item its folder and name field point at (none with an empty
// name field).
//
// Panels are used on the main thread.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Menus/ModalResponse.hpp"
#include "Platform/Menus/SavePanel.hpp"
#include "Platform/Values/URL.hpp"

namespace platform {

class Window;

class OpenPanel final : public SavePanel {
 public:
  OpenPanel();
  ~OpenPanel() override;

  /// Whether several items can be chosen (false at first).
  bool allowsMultipleSelection() const { return allowsMultipleSelection_; }
  void setAllowsMultipleSelection(bool allows) { allowsMultipleSelection_ = allows; }
  /// Whether files can be chosen (true at first).
  bool canChooseFiles() const { return canChooseFiles_; }
  void setCanChooseFiles(bool can) { canChooseFiles_ = can; }
  /// Whether folders can be chosen (false at first).
  bool canChooseDirectories() const { return canChooseDirectories_; }
  void setCanChooseDirectories(bool can) { canChooseDirectories_ = can; }
  /// Whether a chosen symbolic link answers as its target (true at first).
  bool resolvesAliases() const { return resolvesAliases_; }
  void setResolvesAliases(bool resolves) { resolvesAliases_ = resolves; }

  /// The file URLs chosen when the panel last ended with OK; none before
  /// and after a cancel.
  const std::vector<URL>& urls() const { return chosenURLs(); }

 protected:
  Ending presentModal() override;
  void present(const std::shared_ptr<Window>& window, std::function<void(Ending)> ended) override;
  void endPresented(ModalResponse response) override;

 private:
  bool allowsMultipleSelection_ = false;
  bool canChooseFiles_ = true;
  bool canChooseDirectories_ = false;
  bool resolvesAliases_ = true;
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
  /// Ends `panel`, begun here and not yet ended, as pressing OK (choosing
  /// what its folder and name field point at now) or cancel would; `ended`
  /// follows on the main actor. Nothing for a panel not shown here.
  virtual void end(const OpenPanel& panel, ModalResponse response) = 0;
};

}  // namespace platform
