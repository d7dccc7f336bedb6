#pragma once
// What the window manager keeps for each window the backend created, and the
// value such a window is built from.
//
// Main actor only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "Platform/Application/Application.hpp"
#include "Platform/Geometry/Geometry.hpp"
#include "Platform/Views/VisualEffectView.hpp"
#include "Platform/Windowing/WindowTypes.hpp"
#include "TovelRuntimeCore/AppModel/TovelAppConfig.hpp"
#include "TovelRuntimeCore/PageBridges/WebViewPreferences.hpp"

namespace pelmora {
class CancellableReference;
}  // namespace pelmora

namespace tovel {

/// What kind of window the backend asked for.
enum class DynamicWindowType : std::uint8_t { normal = 0, desktop = 1, panel = 2 };

/// How the title bar looks.
enum class DynamicWindowTitleBarStyle : std::uint8_t {
  legacy = 0,
  standard = 1,
  hidden = 2,
  hiddenInset = 3,
  customButtonsOnHover = 4,
};

/// The state of one managed window; the window owns it, everyone else reads
/// and writes it through `DynamicWindowHosting::dynamicWindowState()`.
class DynamicWindowState {
 public:
  explicit DynamicWindowState(std::string windowId);

  std::string windowId;
  bool shouldShowOnFirstLoad = false;
  bool hasQueuedShowWhileLoading = false;
  std::optional<platform::CGPoint> windowButtonPositionOverride;
  std::optional<std::string> pendingZoomEventName;
  /// The zoom event ("maximize", "unmaximize", "restore") told once the
  /// window system holds the window in the state asked for.
  std::optional<std::string> zoomEventAwaitingSystem;
  bool isMaximizedState = false;
  std::optional<std::string> parentWindowId;
  std::set<std::string> childWindowIds;
  bool isModalConfigured = false;
  bool isPresentedAsSheet = false;
  bool isAttachedAsChildWindow = false;
  bool requestedIsMovable = true;
  double sheetOffsetX = 0;
  double sheetOffsetY = 0;
  bool autoHideCursor = true;
  bool usesContentSizeLayout = false;
  bool enableLargerThanScreen = false;
  platform::VisualEffectView::State visualEffectState = platform::VisualEffectView::State::followsWindowActiveState;
  DynamicWindowType windowType = DynamicWindowType::normal;
  DynamicWindowTitleBarStyle titleBarStyle = DynamicWindowTitleBarStyle::legacy;
  bool emitsReadyToShow = true;
  bool zoomToPageWidth = false;
  std::shared_ptr<pelmora::CancellableReference> activationToken;
  std::optional<platform::CGRect> normalFrame;
  std::optional<platform::CGRect> pageWidthZoomRestoreFrame;
  std::optional<platform::WindowLevel> levelToRestoreAfterMiniaturize;
  bool isFocusableOverride = true;
  bool allowNextClose = false;
  bool isDestroyingWithoutCloseHandlers = false;
  bool suppressCloseEvent = false;
  bool isFullscreenableRequested = true;
  bool isVisibleOnFullScreenRequested = false;
  bool holdsFullscreenActivationPolicyLease = false;
  /// A new random UUID text per window.
  std::string fullscreenActivationPolicyLeaseId;
};

/// The frame and level a window had before simple full screen.
struct SimpleFullscreenState {
  platform::CGRect frame;
  platform::WindowLevel level = platform::NSNormalWindowLevel;
};

/// Keeps the application in the accessory activation policy while at least
/// one window floats over other applications' full-screen spaces, and puts
/// the earlier policy back when the last one stops.
class FullscreenActivationPolicyLeaseCoordinator {
 public:
  /// Reads and sets the shared application's policy.
  FullscreenActivationPolicyLeaseCoordinator();

  /// Whether `holderId` became the first holder.
  bool acquire(const std::string& holderId);
  /// The recorded policy when the last holder left, else none.
  std::optional<platform::ActivationPolicy> release(
      const std::string& holderId,
      const std::function<bool(platform::ActivationPolicy)>& shouldRestore = nullptr);

  std::function<platform::ActivationPolicy()> getPolicy;
  std::function<void(platform::ActivationPolicy)> setPolicy;
  std::set<std::string> holders;
  std::optional<platform::ActivationPolicy> originalPolicy;
};

/// Everything a dynamic window is built from; "window.create" fills every
/// field.
struct DynamicWindowConfiguration {
  std::string id;
  /// Global screen coordinates (bottom-left origin).
  platform::CGRect frame;
  std::string title;
  platform::WindowStyleMask styleMask = platform::WindowStyleMask::borderless;
  bool movable = true;
  bool alwaysOnTop = false;
  std::optional<platform::CGSize> minSize;
  std::optional<platform::CGSize> maxSize;
  bool enableLargerThanScreen = false;
  bool hasFrame = true;
  bool usesRoundedFramelessStyle = false;
  bool isTransparent = false;
  ToolbarStyle toolbarStyle = ToolbarStyle::none;
  platform::WindowAnimationBehavior animationBehavior = platform::WindowAnimationBehavior::defaultBehavior;
  WebViewPreferences webPreferences;
  bool acceptsFirstMouse = false;
  bool usesContentSizeLayout = false;
  std::optional<platform::CGSize> requestedContentSize;
  std::optional<std::string> tabbingIdentifier;
  bool rendersTransparentBackground = false;
  DynamicWindowType windowType = DynamicWindowType::normal;
  DynamicWindowTitleBarStyle titleBarStyle = DynamicWindowTitleBarStyle::legacy;
  bool emitsReadyToShow = true;
  bool zoomToPageWidth = false;
};

/// "desktop" and "panel"; anything else (or nothing) is a normal window.
DynamicWindowType windowType(const std::optional<std::string>& name);
/// "default" standard, "hidden", "hiddenInset", "customButtonsOnHover";
/// anything else (or nothing) legacy.
DynamicWindowTitleBarStyle titleBarStyle(const std::optional<std::string>& name);
/// "none", "documentWindow", "utilityWindow", "alertPanel"; anything else
/// the platform default.
platform::WindowAnimationBehavior animationBehavior(const std::optional<std::string>& name);

}  // namespace tovel
