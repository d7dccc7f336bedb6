#pragma once
// The shared file preview panel. It shows the items its data source gives,
// lets its delegate handle its events and place it, and is controlled by a
// window: when it is shown, the key window (or, without one, the panel
// itself) is asked through the installed window controller whether it takes
// control, and if so it begins control (typically setting the panel's
// delegate and data source); when it is closed, control ends. The window
// controller stands for behaviour every window of the program shares, so it
// is installed once per process.
//
//   auto panel = platform::PreviewPanel::sharedPreviewPanel();
//   panel->makeKeyAndOrderFront();
//
// Used on the main thread. `sharedPreviewPanel()` makes the panel of the
// installed factory (a headless one by default) on first use.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Values/URL.hpp"
#include "Platform/Image/Image.hpp"
#include "Platform/Windowing/Panel.hpp"

namespace platform {

class PreviewPanel;

/// Something the panel previews.
class PreviewItem {
 public:
  virtual ~PreviewItem() = default;
  virtual std::optional<URL> previewItemURL() const = 0;
  virtual std::optional<std::string> previewItemTitle() const = 0;
};

class PreviewPanelDataSource {
 public:
  virtual ~PreviewPanelDataSource() = default;
  virtual std::int64_t numberOfPreviewItems(PreviewPanel& panel) = 0;
  virtual std::shared_ptr<PreviewItem> previewItemAtIndex(PreviewPanel& panel, std::int64_t index) = 0;
};

class PreviewPanelDelegate {
 public:
  virtual ~PreviewPanelDelegate() = default;
  /// True when the delegate handled `event`; the panel handles it otherwise.
  virtual bool handleEvent(PreviewPanel& panel, const Event& event) = 0;
  /// The on-screen rectangle the panel zooms `item` from and to; the zero
  /// rectangle for none.
  virtual CGRect sourceFrameOnScreenForPreviewItem(PreviewPanel& panel, const PreviewItem& item) = 0;
  /// The panel became the key window.
  virtual void windowDidBecomeKey(PreviewPanel& panel) = 0;
};

/// What every window answers when the panel looks for its controller.
class PreviewPanelWindowController {
 public:
  virtual ~PreviewPanelWindowController() = default;
  virtual bool acceptsPreviewPanelControl(Window& window, PreviewPanel& panel) = 0;
  virtual void beginPreviewPanelControl(Window& window, PreviewPanel& panel) = 0;
  virtual void endPreviewPanelControl(Window& window, PreviewPanel& panel) = 0;
};

/// The panel is a floating utility panel; it hides while the application is
/// inactive when told to (`setHidesOnDeactivate`).
class PreviewPanel : public Panel {
 public:
  /// The shared panel, made on first use.
  static std::shared_ptr<PreviewPanel> sharedPreviewPanel();
  /// Whether the shared panel has been made (without making it).
  static bool sharedPreviewPanelExists();
  /// Installs what makes the shared panel (before it is first made); null
  /// restores the headless one. For a desktop backend, and for tests, which
  /// also drop a panel made before.
  static void installFactory(std::function<std::shared_ptr<PreviewPanel>()> factory);

  /// Installs the behaviour every window shares (see the top of this file).
  static void installWindowController(std::shared_ptr<PreviewPanelWindowController> controller);
  static std::shared_ptr<PreviewPanelWindowController> windowController();

  /// The delegate and data source are held weakly; null removes them.
  virtual void setDelegate(const std::shared_ptr<PreviewPanelDelegate>& delegate) = 0;
  virtual void setDataSource(const std::shared_ptr<PreviewPanelDataSource>& dataSource) = 0;
  virtual std::shared_ptr<PreviewPanelDelegate> delegate() const = 0;
  virtual std::shared_ptr<PreviewPanelDataSource> dataSource() const = 0;
  /// Shows the item at `index`, asking the data source again.
  virtual void setCurrentPreviewItemIndex(std::int64_t index) = 0;

 protected:
  /// A hidden panel whose frame is `frame`.
  explicit PreviewPanel(CGRect frame);
};

}  // namespace platform
