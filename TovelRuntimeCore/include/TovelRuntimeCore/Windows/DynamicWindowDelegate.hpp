#pragma once
// The delegate of every managed window: reports focus, miniaturizing,
// resizing, moving, full screen, sheets and closing to the backend, decides
// whether a close may go ahead, and lets the page's full screen follow the
// window's.
//
// Main actor only.

#include <memory>

#include "Platform/Windowing/WindowDelegate.hpp"

namespace tovel {

class DynamicWindowHosting;

class DynamicWindowDelegate : public platform::WindowDelegate {
 public:
  /// The delegate of `window`, which it holds weakly.
  explicit DynamicWindowDelegate(std::weak_ptr<platform::Window> window);

  bool windowShouldClose(platform::Window& window) override;
  void windowWillClose(platform::Window& window) override;
  void windowWillEnterFullScreen(platform::Window& window) override;
  void windowDidEnterFullScreen(platform::Window& window) override;
  void windowWillExitFullScreen(platform::Window& window) override;
  void windowDidExitFullScreen(platform::Window& window) override;

 private:
  std::weak_ptr<platform::Window> window_;
};

}  // namespace tovel
