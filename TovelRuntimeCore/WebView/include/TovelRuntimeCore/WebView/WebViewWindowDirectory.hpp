#pragma once
// The windows the backend created, as a web view controller reaches them by
// the text of their identifier: the window of a custom web view shows its
// page's title, follows the page into full screen and takes the content
// bounds the page asks for. The window manager (the Windows room) answers;
// the runtime's assembly installs it once per process (`assembleRuntimeCore`),
// and tests install their own.
//
//   class Windows final : public WebViewWindowDirectory { ... };
//   static Windows windows;
//   WebViewWindowDirectory::install(&windows);
//   WebViewWindowDirectory::installed().setPageTitle("w1", "Docs");
//
// Main actor only, except `install`.

#include <cstdint>
#include <memory>
#include <string>

namespace platform {
class Window;
}  // namespace platform

namespace tovel {

class WebViewWindowDirectory {
 public:
  virtual ~WebViewWindowDirectory() = default;

  /// The window the backend created under `windowId`, or null.
  virtual std::shared_ptr<platform::Window> window(const std::string& windowId) const = 0;
  /// Whether the window `windowId` is in simple full screen (false for an
  /// unknown identifier).
  virtual bool isInSimpleFullScreen(const std::string& windowId) const = 0;
  /// Shows the page's `title` as the title of the window `windowId` and
  /// reports "page-title-updated" with it to the backend; nothing for an
  /// unknown identifier.
  virtual void setPageTitle(const std::string& windowId, const std::string& title) = 0;
  /// Moves and sizes the window `windowId` so that its content covers the
  /// rectangle the page asked for, in page coordinates (points from the top
  /// left of the reference screen, y growing downward); nothing for an
  /// unknown identifier.
  virtual void setContentBounds(const std::string& windowId, std::int64_t x, std::int64_t y, std::int64_t width,
                                std::int64_t height) = 0;

  /// Makes `directory` the one of the process (not owned; null removes it)
  /// and answers the one before. Safe from any thread.
  static WebViewWindowDirectory* install(WebViewWindowDirectory* directory);
  /// The installed directory; a process without one ends with a fatal error.
  static WebViewWindowDirectory& installed();
};

}  // namespace tovel
