#pragma once
// The windows the backend created, by the text of their identifier, with the
// state they share and every operation the window methods call on them.
// Operations take an identifier; an identifier that names no managed window
// changes nothing and answers a neutral value (a few log a warning, a few
// throw; each says so).
//
//   auto& manager = DynamicWindowManager::shared();
//   manager.showWindow("settings");
//   const auto [width, height] = manager.windowSize("settings");
//
// Main actor only; nothing here locks.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Color/Color.hpp"
#include "Platform/Concurrency/Async.hpp"
#include "Platform/Windowing/Window.hpp"
#include "TovelRuntimeCore/WebView/WebViewControllerLoadOptions.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindowState.hpp"

namespace boost::json {
class object;
}  // namespace boost::json

namespace platform {
class Bundle;
}  // namespace platform

namespace tovel {

class DynamicWindowHosting;
class WebHost;
struct DynamicWindowCreateOptions;

/// A whole-point size.
struct WindowIntegerSize {
  std::int64_t width = 0;
  std::int64_t height = 0;
  friend bool operator==(const WindowIntegerSize&, const WindowIntegerSize&) = default;
};

class DynamicWindowManager {
 public:
  static DynamicWindowManager& shared();

  // ------------------------------------------------ registry (DynamicWindowManager.cpp)

  /// The managed windows by identifier; each value is a platform window
  /// that adopts `DynamicWindowHosting`. The table keeps them alive.
  std::map<std::string, std::shared_ptr<platform::Window>> windows;
  /// The blocking sheet of each disabled window.
  std::map<std::string, std::shared_ptr<platform::Window>> disabledSheets;
  /// The window whose file shows in the preview panel.
  std::optional<std::string> activeFilePreviewWindowId;
  FullscreenActivationPolicyLeaseCoordinator fullscreenActivationPolicyLease;
  std::shared_ptr<pelmora::CancellableReference> fullscreenAccessoryPolicyOverrideToken;
  bool suppressActivationOnPresent = false;
  bool resetSuppressActivationAfterNextPresent = false;

  /// Windows in simple full screen by identifier; only the simple
  /// full-screen operations add and remove entries.
  static std::map<std::string, SimpleFullscreenState> simpleFullscreenStates;
  static bool isSimpleFullScreen(const std::string& windowId);

  /// The managed window `id` and its hosting side, or nulls.
  std::shared_ptr<platform::Window> window(const std::string& id) const;
  DynamicWindowHosting* hosting(const std::string& id) const;
  /// The web host of the window `windowId`, or null.
  WebHost* webHost(const std::string& windowId) const;

  /// Drops `id` and what hangs on it when its window closes; `window` is
  /// the closing window (a replaced window's late close leaves the newer
  /// entry alone).
  void removeWindow(const std::string& id, const platform::Window* window);
  /// Whether the table holds exactly `window` under its own identifier.
  bool isManaged(const platform::Window& window) const;

  void setModalConfigured(bool modal, DynamicWindowHosting& window);
  void setVisualEffectState(platform::VisualEffectView::State state, DynamicWindowHosting& window);
  void markShowOnFirstLoad(DynamicWindowHosting& window);
  void setFocusableOverride(bool focusable, DynamicWindowHosting& window);
  bool isFocusableOverride(const DynamicWindowHosting& window) const;
  bool usesContentSizeLayout(const DynamicWindowHosting& window) const;
  void setSheetOffsetX(double offset, DynamicWindowHosting& window);
  void setSheetOffsetY(double offset, DynamicWindowHosting& window);
  void setRequestedMovable(bool movable, DynamicWindowHosting& window);
  void setAutoHideCursor(bool autoHide, DynamicWindowHosting& window);

  void acquireActivationTokenIfNeeded(DynamicWindowHosting& window);
  void releaseActivationToken(DynamicWindowHosting& window);
  /// "LSUIElement" of `bundle`'s information: true, a true number, or
  /// "1"/"true"/"yes" in any case between white space.
  static bool isAgentApplication(const platform::Bundle& bundle);
  void updateFullscreenActivationLease(DynamicWindowHosting& window, bool wants);

  /// Asks every top-level window to close, forces what stays after 2
  /// seconds, and answers whether every window went.
  platform::Async<bool> closeAllWindowsForTermination();

  /// Tests only: a fresh manager (windows dropped unclosed, tables and
  /// flags back to their start).
  static void resetForTesting();

  // ------------------------------------------------ loading, showing, closing, state (DynamicWindowOperations.cpp)

  /// Hands the URL to the window's web view; false when no window has `id`
  /// or the text is no usable URL (both logged).
  bool loadURL(const std::string& id, const std::string& url, std::optional<std::int64_t> requestId,
               std::optional<WebViewLoadURLOptions> options);
  void showWindow(const std::string& id);
  void presentWindow(DynamicWindowHosting& window);
  void hideWindow(const std::string& id);
  void showWindowInactive(const std::string& id);
  void reloadWindow(const std::string& id);
  void requestCloseWindow(const std::string& id);
  void confirmCloseWindow(const std::string& id);
  void destroyWindow(const std::string& id, bool suppressCloseEvent);
  void minimizeWindow(const std::string& id);
  void maximizeWindow(const std::string& id);
  void restoreWindow(const std::string& id);
  void unmaximizeWindow(const std::string& id);
  void captureNormalFrame(DynamicWindowHosting& window);
  /// Global coordinates.
  platform::CGRect normalBounds(DynamicWindowHosting& window) const;
  bool isInNormalState(DynamicWindowHosting& window) const;
  void focusWindow(const std::string& id);
  void blurWindow(const std::string& id);
  std::optional<std::string> focusedWindowId() const;
  void focusWebView(const std::string& id);
  void blurWebView(const std::string& id);
  void focusAndPresent(DynamicWindowHosting& window, const platform::Window* sender);
  boost::json::object getWindowState(const std::string& id) const;
  WindowIntegerSize windowSize(const std::string& id) const;
  WindowIntegerSize contentSize(const std::string& id) const;
  WindowIntegerSize minimumSize(const std::string& id) const;
  WindowIntegerSize maximumSize(const std::string& id) const;
  /// {"x", "y", "width", "height"} in page coordinates; zeros when missing.
  boost::json::object windowBounds(const std::string& id) const;
  boost::json::object contentBounds(const std::string& id) const;
  boost::json::object normalBounds(const std::string& id) const;
  void setAccessibleTitle(const std::string& id, const std::string& title);
  std::optional<std::string> accessibleTitle(const std::string& id) const;
  void setResizable(const std::string& id, bool resizable);
  bool isResizable(const std::string& id) const;
  void setMinimizable(const std::string& id, bool minimizable);
  bool isMinimizable(const std::string& id) const;
  void setClosable(const std::string& id, bool closable);
  bool isClosable(const std::string& id) const;
  void setMaximizable(const std::string& id, bool maximizable);
  bool isMaximizable(const std::string& id) const;
  platform::Async<void> previewFile(std::string id, std::string path, std::optional<std::string> displayName);
  void closeFilePreview(const std::string& id);

  // ------------------------------------------------ creation (DynamicWindowCreation.cpp)

  /// Builds, registers and configures the window `options` describe,
  /// replacing a window of the same identifier (closed without its close
  /// handlers or event). Throws `NativeMethodError::executionFailed` "No
  /// screen available for window creation", leaving everything as it was,
  /// when there is no main screen.
  void createWindow(const DynamicWindowCreateOptions& options);

  // ------------------------------------------------ parents, children, sheets, tabs (DynamicWindowRelations.cpp)

  /// Throws `NativeMethodError::executionFailed` for an unknown window,
  /// itself, an unknown parent or a cycle.
  void setParentWindow(const std::string& id, const std::optional<std::string>& parentId);
  std::shared_ptr<platform::Window> validateParent(const std::string& id, const std::string& parentId) const;
  std::optional<std::string> parentWindowId(const DynamicWindowHosting& window) const;
  std::vector<std::string> childWindowIds(const std::string& id) const;
  bool isModal(const std::string& id) const;
  /// Attaches `window` to the presentation of its registered parent (shown
  /// first when hidden): as its sheet when modal (a parent showing another
  /// sheet keeps it and a warning is logged), else as a child window above
  /// it. Does nothing when already attached or without a registered parent.
  void attachWindowPresentationIfNeeded(DynamicWindowHosting& window);
  void detachPresentation(DynamicWindowHosting& window);
  void detachFromParent(DynamicWindowHosting& window);
  void releaseChildWindows(DynamicWindowHosting& window);
  void applyMovability(DynamicWindowHosting& window);
  /// Throws `NativeMethodError::invalidParams` when both name one window.
  void addTabbedWindow(const std::string& id, const std::string& otherId);
  /// Orders the window above the window-server window of "window:<n>:..."
  /// (n within 32 bits); throws `invalidParams` for other texts and
  /// `executionFailed` for an unknown window on either side.
  void moveAbove(const std::string& id, const std::string& mediaSourceId);
  /// Disabled: a half-transparent sheet covers the window and takes its input.
  void setEnabled(const std::string& id, bool enabled);

  // ------------------------------------------------ appearance (DynamicWindowAppearance.cpp)

  void setVibrancy(const std::string& id, const std::optional<std::string>& type);
  void setBackgroundMaterial(const std::string& id, const std::string& material);
  void setBackgroundColor(const std::string& id, const std::string& color);
  /// "#RGB", "#ARGB", "#RRGGBB", "#AARRGGBB" (every "#" dropped, white
  /// space trimmed); none for anything else.
  static std::optional<platform::Color> color(const std::string& hex);
  /// "#RRGGBB" in upper case, components held within 0...1; "#FFFFFF" when
  /// not convertible to sRGB.
  static std::string hexString(const platform::Color& color);
  void setOpacity(const std::string& id, double opacity);
  void setTrafficLightPosition(const std::string& id, double x, double y);
  std::optional<platform::CGPoint> trafficLightPosition(const std::string& id) const;
  void applyWindowButtonPosition(DynamicWindowHosting& window);
  void setWindowButtonVisibility(const std::string& id, bool visible);
  void setRepresentedFilename(const std::string& id, const std::string& filename);
  void setDocumentEdited(const std::string& id, bool edited);
  std::string animationBehaviorName(const std::string& id) const;
  void applyWindowType(const std::string& id, DynamicWindowType type);

  // ------------------------------------------------ levels, full screen, Spaces (DynamicWindowLevels.cpp)

  /// The named level plus `relativeLevel`, held within the levels a window
  /// can take; reports "always-on-top-changed" when crossing the normal level.
  void setAlwaysOnTop(const std::string& id, bool flag, const std::optional<std::string>& level,
                      std::int64_t relativeLevel);
  void applyAlwaysOnTopLevel(std::int64_t level, bool enabled, DynamicWindowHosting& window);
  void setFullScreen(const std::string& id, bool fullscreen);
  bool isFullScreen(const std::string& id) const;
  void setFullScreenable(const std::string& id, bool fullscreenable);
  void setSimpleFullScreen(const std::string& id, bool enabled);
  void setKiosk(const std::string& id, bool enabled);
  bool isKiosk(const std::string& id) const;
  void setVisibleOnAllWorkspaces(const std::string& id, bool visible, bool visibleOnFullScreen,
                                 bool skipTransformProcessType);
  bool isVisibleOnAllWorkspaces(const std::string& id) const;
  void setHiddenInMissionControl(const std::string& id, bool hidden);
  bool isHiddenInMissionControl(const std::string& id) const;
  void setSkipTaskbar(const std::string& id, bool skip);

  // ------------------------------------------------ events and presentation (DynamicWindowEvents.cpp, DynamicWindowPresentation.cpp)

  /// The size the window's delegate answers for a proposed live resize
  /// (reporting "will-resize"); the proposed size without a delegate.
  platform::CGSize simulateWillResize(DynamicWindowHosting& window, platform::CGSize proposed);
  void simulateWillMove(DynamicWindowHosting& window);
  void simulateDidMove(DynamicWindowHosting& window);
  /// Shows `window`: attaches it to its parent (a sheet when modal, a child
  /// window otherwise), orders it front or focuses it (not activating while
  /// `suppressActivationOnPresent`), and reports "show" when it was not on
  /// screen before.
  void revealWindow(DynamicWindowHosting& window);
  /// Gives the page one chance per web view controller to prepare its focus
  /// ("window.__tovelPrepareInitialRevealFocus?.();"), then reveals the
  /// window, maybe later; a window gone by then is left alone.
  void prepareInitialRevealFocus(DynamicWindowHosting& window);
  /// Whether `window` may close now. A managed window asks the backend with
  /// "close-requested" and stays open until a confirmed or forced close;
  /// a window the manager no longer holds closes without a "closed" event.
  bool windowShouldClose(DynamicWindowHosting& window);
  /// Reports "ready-to-show" once the window's current page load has ended
  /// (after logging a failed load); nothing when the window is gone by then.
  void registerReadyToShowAction(DynamicWindowHosting& window);

  // ------------------------------------------------ zoom, title and gestures (WindowTitleAndGestures.cpp)

  /// Sets the title of the window `id`; with `emitEvent`, reports
  /// "page-title-updated" with the title and "explicitSet" true. Nothing
  /// for an unknown identifier.
  void setTitle(const std::string& id, const std::string& title, bool emitEvent);
};

/// What the application host asks of the window manager.
namespace DynamicWindowRuntime {
bool hasManagedWindows();
platform::Async<bool> requestApplicationTermination();
void setSuppressActivationOnPresent(bool suppress);
void suppressActivationOnNextPresent();
}  // namespace DynamicWindowRuntime

/// Makes the manager's table the directory in which web view controllers
/// find the backend's windows (`WebViewWindowDirectory`); later calls do
/// nothing. The runtime's assembly calls it, and so do the test programs
/// that host web views in managed windows without the whole core.
void installDynamicWindowDirectory();

}  // namespace tovel
