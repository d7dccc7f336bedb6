/*
 * Lets web view code reach managed windows by identifier without going to the manager itself. One
 * process-wide object is installed as the directory, and it looks the window up anew on each call
 * instead of caching it. The title and bounds setters do nothing for an unknown identifier.
 */
#include <mutex>

#include "Platform/Windowing/Window.hpp"
#include "TovelRuntimeCore/WebView/WebViewWindowDirectory.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindow.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindowEvents.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindowManager.hpp"
#include "TovelRuntimeCore/Windows/ScreenCoordinateSpace.hpp"

// The manager's table as web view controllers see it.

namespace tovel {
namespace dynamicwindowdirectory {

class ManagedWindows final : public WebViewWindowDirectory {
 public:
  std::shared_ptr<platform::Window> window(const std::string& windowId) const override {
    return DynamicWindowManager::shared().window(windowId);
  }

  bool isInSimpleFullScreen(const std::string& windowId) const override {
    return DynamicWindowManager::isSimpleFullScreen(windowId);
  }

  void setPageTitle(const std::string& windowId, const std::string& title) override {
    const auto window = DynamicWindowManager::shared().window(windowId);
    if (!window) return;
    window->setTitle(title);
    // The event takes its window identifier from the hosting state, so a window without one gets
    // the title but sends nothing.
    if (const auto* hosting = dynamicWindowHosting(window.get())) {
      emitWindowEvent("page-title-updated", *hosting, {.title = title});
    }
  }

  void setContentBounds(const std::string& windowId, std::int64_t x, std::int64_t y, std::int64_t width,
                        std::int64_t height) override {
    const auto window = DynamicWindowManager::shared().window(windowId);
    if (!window) return;
    // The page's rectangle is measured from the reference screen's top left.
    const platform::CGRect reference = referenceScreenFrame(window.get());
    const auto contentHeight = static_cast<platform::CGFloat>(height);
    // Flips the y axis, since platform rectangles are placed by their lower edge. With a reference
    // top of 900, a page y of 100 and a height of 300, the lower edge is 900 - 100 - 300 = 500.
    const platform::CGRect content(reference.minX() + static_cast<platform::CGFloat>(x),
                                   reference.maxY() - static_cast<platform::CGFloat>(y) - contentHeight,
                                   static_cast<platform::CGFloat>(width), contentHeight);
    // The page gives the size of its content, so the rectangle is converted to the outer frame
    // first.
    window->setFrame(window->frameRectForContentRect(content), true, false);
  }
};

}  // namespace dynamicwindowdirectory

void installDynamicWindowDirectory() {
  static std::once_flag once;
  // Repeated calls install nothing new. The object is static because the directory is handed a
  // bare pointer to it.
  std::call_once(once, [] {
    static dynamicwindowdirectory::ManagedWindows windows;
    WebViewWindowDirectory::install(&windows);
  });
}

}  // namespace tovel
