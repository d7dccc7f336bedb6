#pragma once
// The delegate of every managed window: reports focus, miniaturizing,
// resizing, moving, occlusion, full screen, sheets and closing to the backend
// as window events, keeps the window's level and normal frame right around
// miniaturizing and full screen, lets the page's full screen follow the
// window's, decides whether a close may go ahead (a managed window's close
// button only asks the backend), drops a closing window from the manager,
// places sheets at the window's sheet offset and gives the window an empty
// toolbar.
//
//   auto delegate = std::make_shared<DynamicWindowDelegate>(window);   // held weakly
//   window->setDynamicWindowDelegate(delegate);
//
// Once its window is gone, or has closed (the will-close call is the last it
// handles), every method does nothing (a close is then allowed and a sheet
// keeps its proposed place). Main actor only.

#include <memory>
#include <vector>

#include "Platform/Windowing/Toolbar.hpp"
#include "Platform/Windowing/WindowDelegate.hpp"

namespace tovel {

class DynamicWindowHosting;

class DynamicWindowDelegate : public platform::WindowDelegate, public platform::ToolbarDelegate {
 public:
  /// The delegate of `window`, which it holds weakly.
  explicit DynamicWindowDelegate(std::weak_ptr<platform::Window> window);

  bool windowShouldClose(platform::Window& window) override;
  void windowWillClose(platform::Window& window) override;

  void windowDidBecomeKey(platform::Window& window) override;
  void windowDidResignKey(platform::Window& window) override;
  void windowDidBecomeMain(platform::Window& window) override;

  void windowWillMiniaturize(platform::Window& window) override;
  void windowDidMiniaturize(platform::Window& window) override;
  void windowDidDeminiaturize(platform::Window& window) override;

  /// Reports "will-resize" only while the user resizes the window; the
  /// proposed size always stands.
  platform::CGSize windowWillResize(platform::Window& window, platform::CGSize frameSize) override;
  void windowDidResize(platform::Window& window) override;
  void windowWillMove(platform::Window& window) override;
  void windowDidMove(platform::Window& window) override;
  void windowDidChangeOcclusionState(platform::Window& window) override;
  /// Reports the zoom event that waited for the window system.
  void windowDidChangeSystemZoom(platform::Window& window) override;

  void windowWillEnterFullScreen(platform::Window& window) override;
  void windowDidEnterFullScreen(platform::Window& window) override;
  void windowWillExitFullScreen(platform::Window& window) override;
  void windowDidExitFullScreen(platform::Window& window) override;

  void windowWillBeginSheet(platform::Window& window) override;
  void windowDidEndSheet(platform::Window& window) override;
  /// x: the sheet offset's x; y: the content height less the offset's y.
  platform::CGRect windowWillPositionSheet(platform::Window& window, platform::Window& sheet,
                                           platform::CGRect rect) override;

  /// The window's toolbar has no items and offers none.
  std::vector<platform::ToolbarItemIdentifier> toolbarDefaultItemIdentifiers(platform::Toolbar& toolbar) override;
  std::vector<platform::ToolbarItemIdentifier> toolbarAllowedItemIdentifiers(platform::Toolbar& toolbar) override;
  std::shared_ptr<platform::ToolbarItem> itemForItemIdentifier(platform::Toolbar& toolbar,
                                                               const platform::ToolbarItemIdentifier& identifier,
                                                               bool willBeInsertedIntoToolbar) override;

  /// Reports "will-resize" for `proposed` whether or not a live resize is
  /// under way (the autotest hooks), and answers `proposed`.
  platform::CGSize reportWillResize(platform::Window& window, platform::CGSize proposed);

 private:
  /// The served window and its hosting side while it lives, else nulls.
  struct Served {
    std::shared_ptr<platform::Window> window;
    DynamicWindowHosting* hosting = nullptr;
    explicit operator bool() const { return hosting != nullptr; }
  };
  Served served() const;

  std::weak_ptr<platform::Window> window_;
  bool windowClosed_ = false;
};

}  // namespace tovel
