#pragma once
// Windows: a frame on a screen with a title bar (when titled), a content view
// and the standard buttons, ordered among the program's other windows, with
// one key window (receiving key presses) and one main window per process.
//
// `Window` is a concrete class that runtime code subclasses. It runs its own
// flows through its virtual methods, as the platform does, so an override
// takes effect: `performClose` asks the delegate's `windowShouldClose` and
// then calls `close`; `zoom`, `center`, the autosave restore and live resizes
// change the frame through `setFrame(frame, display)`; ordering a window in
// and live moves go through `constrainFrameRect`; `makeKeyWindow` and
// `makeMainWindow` ask `canBecomeKeyWindow` / `canBecomeMainWindow`; events go
// through `sendEvent`, key equivalents through `performKeyEquivalent`, the tab
// bar's new-tab button through `newWindowForTab`.
//
// Ownership: a window must be owned by a `std::shared_ptr` (make it with
// `std::make_shared`); it lists itself in the window system while it lives
// and leaves the list when released. Flows keep the window alive while its
// delegate runs, so a delegate that drops the last owner does no harm.
//
// The delegate (held weakly) is told first, then the notification is posted
// on the default notification centre with the window (as a
// `std::shared_ptr<Window>`) as object. Names: WindowTypes.hpp.
//
// Coordinates: frames are in global screen coordinates (origin at the bottom
// left of the primary screen, y up); window coordinates have their origin at
// the bottom left of the frame. A titled window's title bar is
// `titleBarHeight` points at the top of the frame; the content rectangle is
// the frame without it (the whole frame with a full-size content view, in
// full screen, or without a title bar).
//
// Bad input: a frame with a non-finite value is ignored, a negative size is
// taken as 0; a minimum size larger than the maximum raises the maximum to
// it; closing a closed window does nothing; a second sheet is refused while
// one is attached; ordering a child whose parent has closed shows it as a
// top-level window.
//
// The window system's side (the user moving, resizing or closing a window,
// occlusion, the pointer, the window manager's focus, iconify, maximize and
// full screen) comes from the installed `WindowBackend` (WindowBackend.hpp),
// which is told each change of a state it shows (`WindowChange`); tests act
// as the user through `HeadlessWindowDriver`.
//
// Used on the main thread.

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Color/Color.hpp"
#include "Platform/Events/Appearance.hpp"
#include "Platform/Events/Event.hpp"
#include "Platform/Events/Screen.hpp"
#include "Platform/Geometry/Geometry.hpp"
#include "Platform/Menus/ModalResponse.hpp"
#include "Platform/Objects/KeyValueObject.hpp"
#include "Platform/Values/Date.hpp"
#include "Platform/Views/View.hpp"
#include "Platform/Views/ViewWindow.hpp"
#include "Platform/Windowing/Toolbar.hpp"
#include "Platform/Windowing/WindowDelegate.hpp"
#include "Platform/Windowing/WindowTypes.hpp"

namespace platform {

class ViewController;
class WindowSystem;
class HeadlessWindowDriver;
struct WindowSystemEvents;
enum class WindowChange;  // WindowBackend.hpp
enum class DefaultsWrite;  // Platform/Foundation/UserDefaults.hpp

/// `endSheet`'s response when the sheet was ended without one, and when
/// its parent closed.
inline constexpr ModalResponse NSModalResponseStop{-1000};
inline constexpr ModalResponse NSModalResponseAbort{-1001};

/// A close, miniaturize or zoom button of a window's title bar. Its frame is
/// in the title bar's coordinates (the title bar's frame is in window
/// coordinates); pressing it is the window's business (`sendEvent`).
class StandardWindowButton : public View {
 public:
  StandardWindowButton(WindowButton kind, CGRect frame) : View(frame), kind_(kind) {}
  WindowButton kind() const { return kind_; }
  bool isEnabled() const { return enabled_; }
  void setEnabled(bool enabled) { enabled_ = enabled; }

 private:
  WindowButton kind_;
  bool enabled_ = true;
};

class Window : public ViewWindow, public KeyValueObject {
 public:
  /// The height of a titled window's title bar.
  static constexpr CGFloat titleBarHeight = 28;

  /// A hidden window whose content rectangle is `contentRect` (global
  /// coordinates). Make it with `std::make_shared`.
  Window(CGRect contentRect, WindowStyleMask style, BackingStoreType backing = BackingStoreType::buffered,
         bool defer = false);
  ~Window() override;

  std::shared_ptr<Window> sharedWindow() { return std::dynamic_pointer_cast<Window>(Responder::shared_from_this()); }

  /// The name of the window's class as code that looks for windows of one
  /// kind compares it ("NSWindow"; kinds of their own name themselves).
  virtual std::string_view className() const { return "NSWindow"; }

  // ------------------------------------------------------------ geometry
  static CGRect frameRectForContentRect(CGRect contentRect, WindowStyleMask style);
  static CGRect contentRectForFrameRect(CGRect frameRect, WindowStyleMask style);
  CGRect frameRectForContentRect(CGRect contentRect) const { return frameRectForContentRect(contentRect, style_); }
  CGRect contentRectForFrameRect(CGRect frameRect) const { return contentRectForFrameRect(frameRect, style_); }

  CGRect frame() const { return frame_; }
  /// Moves and resizes the window (see the top for bad input); `display`:
  /// redraw at once. Posts did-move / did-resize when they changed.
  virtual void setFrame(CGRect frame, bool display);
  /// With `animate`, the change runs as an animation (applied at once here).
  virtual void setFrame(CGRect frame, bool display, bool animate);
  void setFrameOrigin(CGPoint origin);
  /// Moves the window so its top-left corner is at `point`.
  void setFrameTopLeftPoint(CGPoint point);
  /// Resizes the content keeping the top-left corner.
  void setContentSize(CGSize size);
  /// Puts the window at the centre of its screen's visible frame
  /// horizontally and somewhat above the centre vertically.
  void center();

  CGSize minSize() const { return minSize_; }
  CGSize maxSize() const { return maxSize_; }
  void setMinSize(CGSize size);
  void setMaxSize(CGSize size);
  /// The size limits of the content (the frame's without the title bar).
  CGSize contentMinSize() const;
  CGSize contentMaxSize() const;
  void setContentMinSize(CGSize size);
  void setContentMaxSize(CGSize size);
  /// The width to height ratio a live resize keeps; (0, 0) for none.
  CGSize aspectRatio() const { return aspectRatio_; }
  void setAspectRatio(CGSize ratio);
  /// The width to height ratio of the content a live resize keeps (before
  /// the frame's own ratio); (0, 0) for none. A size with a 0 side means
  /// none; one with a negative or non-finite side is ignored.
  CGSize contentAspectRatio() const { return contentAspectRatio_; }
  void setContentAspectRatio(CGSize ratio);

  /// The frame the window takes when placed on `screen` (null: none): a
  /// titled window's title bar is kept below the top of the visible frame
  /// and a window taller than it is shortened. Untouched without a screen or
  /// a title bar.
  virtual CGRect constrainFrameRect(CGRect frame, const std::shared_ptr<Screen>& screen);
  /// The screen showing most of the window; null when none shows any.
  std::shared_ptr<Screen> screen() const;
  /// The part of the frame the content can use without being covered by
  /// the title bar (window coordinates).
  CGRect contentLayoutRect() const;

  /// Makes `view` the content view, sized to the content rectangle.
  void setContentView(const std::shared_ptr<View>& view);
  std::shared_ptr<ViewController> contentViewController() const { return contentViewController_; }
  /// Makes `controller`'s view the content view and keeps the controller.
  void setContentViewController(const std::shared_ptr<ViewController>& controller);

  /// Where the pointer is now, in window coordinates.
  CGPoint mouseLocationOutsideOfEventStream() const;
  CGPoint convertPointToScreen(CGPoint point) const;
  CGPoint convertPointFromScreen(CGPoint point) const;
  CGRect convertRectToScreen(CGRect rect) const;
  CGRect convertRectFromScreen(CGRect rect) const;

  // ------------------------------------------------------------ style
  WindowStyleMask styleMask() const { return style_; }
  virtual void setStyleMask(WindowStyleMask style);
  WindowLevel level() const { return level_; }
  virtual void setLevel(WindowLevel level);
  WindowCollectionBehavior collectionBehavior() const { return collectionBehavior_; }
  void setCollectionBehavior(WindowCollectionBehavior behavior);
  bool isMovable() const { return movable_; }
  void setMovable(bool movable);
  bool isMovableByWindowBackground() const { return movableByBackground_; }
  void setMovableByWindowBackground(bool movable);
  bool isOpaque() const { return opaque_; }
  void setOpaque(bool opaque);
  const Color& backgroundColor() const { return backgroundColor_; }
  void setBackgroundColor(Color color);
  /// Clamped to 0...1 (a non-finite value is ignored).
  CGFloat alphaValue() const { return alpha_; }
  void setAlphaValue(CGFloat alpha);
  bool hasShadow() const { return hasShadow_; }
  void setHasShadow(bool shadow) { hasShadow_ = shadow; }
  /// Asks for the shadow to be worked out again from the window's shape; no
  /// shadow is drawn here, so the requests are only counted.
  void invalidateShadow() { ++shadowInvalidations_; }
  std::uint64_t shadowInvalidationCount() const { return shadowInvalidations_; }
  bool ignoresMouseEvents() const { return ignoresMouseEvents_; }
  void setIgnoresMouseEvents(bool ignores);
  WindowSharingType sharingType() const { return sharingType_; }
  void setSharingType(WindowSharingType type) { sharingType_ = type; }
  bool acceptsMouseMovedEvents() const { return acceptsMouseMoved_; }
  void setAcceptsMouseMovedEvents(bool accepts) { acceptsMouseMoved_ = accepts; }
  const std::string& title() const { return title_; }
  void setTitle(std::string title);
  /// The path of the file the window stands for ("" for none).
  const std::string& representedFilename() const { return representedFilename_; }
  void setRepresentedFilename(std::string path) { representedFilename_ = std::move(path); }
  /// Whether the window's document has unsaved changes.
  bool isDocumentEdited() const { return documentEdited_; }
  void setDocumentEdited(bool edited) { documentEdited_ = edited; }
  WindowTitleVisibility titleVisibility() const { return titleVisibility_; }
  void setTitleVisibility(WindowTitleVisibility visibility);
  bool titlebarAppearsTransparent() const { return titlebarTransparent_; }
  void setTitlebarAppearsTransparent(bool transparent) { titlebarTransparent_ = transparent; }
  WindowTabbingMode tabbingMode() const { return tabbingMode_; }
  void setTabbingMode(WindowTabbingMode mode) { tabbingMode_ = mode; }
  const std::string& tabbingIdentifier() const { return tabbingIdentifier_; }
  void setTabbingIdentifier(std::string identifier) { tabbingIdentifier_ = std::move(identifier); }
  /// The window's own appearance; null follows the application's.
  std::shared_ptr<const Appearance> appearance() const { return appearance_; }
  void setAppearance(std::shared_ptr<const Appearance> appearance) { appearance_ = std::move(appearance); }
  bool isReleasedWhenClosed() const { return releasedWhenClosed_; }
  /// Kept as a setting: the window is owned by its shared pointers either way.
  void setReleasedWhenClosed(bool released) { releasedWhenClosed_ = released; }
  WindowAnimationBehavior animationBehavior() const { return animationBehavior_; }
  void setAnimationBehavior(WindowAnimationBehavior behavior) { animationBehavior_ = behavior; }
  /// Whether the window is ordered out while the application is inactive
  /// (and back in when it becomes active).
  bool hidesOnDeactivate() const { return hidesOnDeactivate_; }
  void setHidesOnDeactivate(bool hides) { hidesOnDeactivate_ = hides; }
  /// A panel that floats above documents; false for windows.
  virtual bool isFloatingPanel() const { return false; }
  bool isExcludedFromWindowsMenu() const { return excludedFromWindowsMenu_; }
  void setExcludedFromWindowsMenu(bool excluded) { excludedFromWindowsMenu_ = excluded; }
  /// A number no other window of the process has had.
  std::int64_t windowNumber() const { return windowNumber_; }
  /// The title unless one was set for accessibility.
  std::string accessibilityTitle() const { return accessibilityTitle_.value_or(title_); }
  /// The title set for accessibility; none when none was set or it was cleared.
  const std::optional<std::string>& explicitAccessibilityTitle() const { return accessibilityTitle_; }
  void setAccessibilityTitle(std::optional<std::string> title) { accessibilityTitle_ = std::move(title); }

  /// The close, miniaturize or zoom button of a titled window (null without
  /// a title bar). A button is enabled when the style offers its action.
  std::shared_ptr<StandardWindowButton> standardWindowButton(WindowButton button) const;

  std::shared_ptr<Toolbar> toolbar() const { return toolbar_; }
  /// Attaches `toolbar` (null: none); its items are built from its delegate
  /// now, or as soon as it has one.
  void setToolbar(std::shared_ptr<Toolbar> toolbar);
  WindowToolbarStyle toolbarStyle() const { return toolbarStyle_; }
  void setToolbarStyle(WindowToolbarStyle style) { toolbarStyle_ = style; }
  /// Whether the attached toolbar shows (false without one).
  bool isToolbarVisible() const;
  void setToolbarVisible(bool visible);
  /// Shows or hides the toolbar.
  void toggleToolbarShown(const std::any& sender = {});

  // ------------------------------------------------------------ delegate
  std::shared_ptr<WindowDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(const std::shared_ptr<WindowDelegate>& delegate) { delegate_ = delegate; }

  // ------------------------------------------------------------ ordering, key and main
  bool isVisible() const { return visible_; }
  /// Shows the window in front of the others of its level.
  virtual void orderFront(const std::any& sender = {});
  /// Shows the window behind the others of its level.
  void orderBack(const std::any& sender = {});
  /// Shows the window in front even while the application is inactive.
  void orderFrontRegardless();
  /// Hides the window; it gives up key and main status.
  virtual void orderOut(const std::any& sender = {});
  /// Orders the window `mode` (above, below, out) relative to the window
  /// numbered `relativeTo` (0: all windows of its level).
  void orderWindow(WindowOrderingMode mode, std::int64_t relativeTo);
  void makeKeyAndOrderFront(const std::any& sender = {});

  bool isKeyWindow() const;
  bool isMainWindow() const;
  /// Whether the window may become key: titled or resizable windows may.
  virtual bool canBecomeKeyWindow() const;
  /// Whether the window may become main: titled or resizable windows may.
  virtual bool canBecomeMainWindow() const;
  /// Makes the window key (nothing when it cannot become key).
  void makeKeyWindow();
  /// Makes the window main (nothing when it cannot become main).
  void makeMainWindow();
  /// Gives up key status: no window of the process is key afterwards
  /// (nothing when this window is not key).
  void resignKey();
  /// Told when the window became or stopped being key or main.
  virtual void becomeKeyWindow() {}
  virtual void resignKeyWindow() {}
  virtual void becomeMainWindow() {}
  virtual void resignMainWindow() {}

  // ------------------------------------------------------------ closing
  /// Closes the window when it has a close button and the delegate agrees;
  /// does nothing otherwise (the platform beeps).
  virtual void performClose(const std::any& sender = {});
  /// Closes the window at once: will-close (delegate, then notification),
  /// its attached sheet ends (abort response), it leaves its parent and is
  /// ordered out with its children. A closed window closes again only after
  /// it was shown again.
  virtual void close();

  // ------------------------------------------------------------ states
  bool isMiniaturized() const { return miniaturized_; }
  virtual void miniaturize(const std::any& sender = {});
  virtual void deminiaturize(const std::any& sender = {});
  /// Miniaturizes when the window has a miniaturize button.
  void performMiniaturize(const std::any& sender = {});
  /// Toggles between the screen's visible frame (within the maximum size)
  /// and the frame before; through `setFrame`. Where the window system
  /// maximizes windows itself (`WindowBackend::maximizesWindows`), the
  /// window is marked maximized and the system told (`WindowChange::zoomed`):
  /// its frame is then the one the system reports; leaving it puts back
  /// the frame before.
  virtual void zoom(const std::any& sender = {});
  /// Zooms when the window is resizable.
  void performZoom(const std::any& sender = {});
  /// Whether the frame is the zoomed frame, or the window system holds the
  /// window maximized.
  bool isZoomed() const;
  /// Enters or leaves full screen (refused for `fullScreenNone`).
  virtual void toggleFullScreen(const std::any& sender = {});
  bool isInFullScreen() const { return contains(style_, WindowStyleMask::fullScreen); }
  std::uint64_t occlusionState() const { return occlusionState_; }
  bool inLiveResize() const { return inLiveResize_; }

  // ------------------------------------------------------------ child windows and sheets
  /// Attaches `child` above (or below) this window: it moves with it and is
  /// ordered with it. Nothing for a null child, this window, or an ancestor.
  void addChildWindow(const std::shared_ptr<Window>& child, WindowOrderingMode place);
  void removeChildWindow(const std::shared_ptr<Window>& child);
  std::vector<std::shared_ptr<Window>> childWindows() const;
  std::shared_ptr<Window> parentWindow() const { return parent_.lock(); }

  /// Attaches `sheet` to this window; `completion` receives the response
  /// `endSheet` gives. False, changing nothing, when a sheet is attached
  /// already, `sheet` is null, this window, or a sheet elsewhere.
  bool beginSheet(const std::shared_ptr<Window>& sheet, std::function<void(ModalResponse)> completion = {});
  /// Detaches `sheet` (nothing when it is not the attached sheet) and
  /// hands `response` to its completion.
  void endSheet(const std::shared_ptr<Window>& sheet, ModalResponse response = NSModalResponseStop);
  std::shared_ptr<Window> attachedSheet() const { return attachedSheet_; }
  std::shared_ptr<Window> sheetParent() const { return sheetParent_.lock(); }
  bool isSheet() const { return !sheetParent_.expired(); }

  /// Adds `window` as a tab of this window's tab group.
  void addTabbedWindow(const std::shared_ptr<Window>& window, WindowOrderingMode place);
  /// The windows of this window's tab group (this one among them), or
  /// empty when it has no tabs.
  std::vector<std::shared_ptr<Window>> tabbedWindows() const;
  /// Asked when the user presses the tab bar's new-tab button; nothing here.
  virtual void newWindowForTab(const std::any& sender);

  // The tab actions of the Window menu. Each is recorded under its action
  // name ("selectNextTab:" ...) in `performedTabActions`, whether or not it
  // had anything to act on.
  /// Selects (makes key and front) the tab after, or before, this window's
  /// in its tab group, wrapping round; nothing without tabs.
  void selectNextTab(const std::any& sender = {});
  void selectPreviousTab(const std::any& sender = {});
  /// Shows or hides the overview of the tab group's tabs.
  void toggleTabOverview(const std::any& sender = {});
  bool isTabOverviewVisible() const { return tabOverviewVisible_; }
  /// Gathers every other visible top-level window of the process that allows
  /// tabbing (no sheet, no child window) into this window's tab group, in
  /// the order they were made.
  void mergeAllWindows(const std::any& sender = {});
  /// Takes this window out of its tab group into a window of its own,
  /// ordered front; nothing without tabs.
  void moveTabToNewWindow(const std::any& sender = {});
  /// Shows or hides the tab bar; it shows by itself while the window has tabs.
  void toggleTabBar(const std::any& sender = {});
  bool isTabBarVisible() const { return !tabbedWindows().empty() != tabBarToggled_; }
  const std::vector<std::string>& performedTabActions() const { return performedTabActions_; }

  // ------------------------------------------------------------ events
  /// Delivers `event` to the window's views: mouse-downs to the view under
  /// the pointer (a click in an inactive window makes it key first; a view
  /// that accepts it becomes first responder), drags and mouse-ups to the
  /// view the press went to, mouse movements (when accepted) to the view
  /// under the pointer, keys and scrolling to the first responder. A key
  /// press with Command or Control is first offered to
  /// `performKeyEquivalent`. Nothing while the window ignores mouse events
  /// (for mouse events); mouse-downs and key presses do nothing while a
  /// sheet is attached (the sheet takes the input).
  virtual void sendEvent(const Event& event);
  /// `sendEvent` for an event whose key press was offered as a key
  /// equivalent already (the application offers a press to the key window
  /// and the main menu before it hands it to the window): the press is not
  /// offered to `performKeyEquivalent` again.
  void sendEventAfterKeyEquivalents(const Event& event);
  /// Offers the key press to the content view's tree.
  bool performKeyEquivalent(const Event& event) override;
  /// The next event for the application's queue (EventQueue.hpp).
  std::optional<Event> nextEvent(EventMask mask, Date until, std::string_view mode, bool dequeue);
  /// Starts a move of the window by the user following the pointer from
  /// `event` (the window server moves it).
  void performWindowDrag(const Event& event);

  // ------------------------------------------------------------ frame autosave
  /// Saves the frame under `name` from now on, at every move and resize
  /// (in the defaults at once; the defaults file is written within half a
  /// second, and when the window closes). False when another window uses
  /// the name. Empty: saves no more.
  bool setFrameAutosaveName(std::string name);
  const std::string& frameAutosaveName() const { return autosaveName_; }
  /// Takes the frame saved under `name`, moved onto a screen; false when
  /// none is saved or it cannot be read. Without `force` a window that is
  /// not resizable keeps its size.
  bool setFrameUsingName(std::string_view name, bool force = false);
  /// Saves the frame under `name` now.
  void saveFrameUsingName(std::string_view name) const;
  /// Forgets the frame saved under `name`.
  static void removeFrameUsingName(std::string_view name);
  /// The user-defaults key a frame is saved under.
  static std::string frameDefaultsKey(std::string_view name);

 protected:
  /// Where the window hands a change that it animates; applied at once.
  void applyAnimated(std::function<void()> change);
  /// Posts `name` about this window.
  void post(std::string_view name);
  /// Calls `method` on the delegate, when there is one.
  void tellDelegate(void (WindowDelegate::*method)(Window&));

 private:
  friend class WindowSystem;
  friend class HeadlessWindowDriver;
  friend struct WindowSystemEvents;

  void applyFrame(CGRect frame);
  /// Tells the window backend that `change` happened.
  void realize(WindowChange change);
  void layoutFrameViews();
  void makeStandardButtons();
  /// Shows the window (when hidden) and orders it in front of (`front`) or
  /// behind `relativeTo`, or of all windows without one.
  void showOrdered(bool front, Window* relativeTo = nullptr);
  void hideOrdered();
  void endSheetWithoutOwner(ModalResponse response);
  void saveAutosavedFrame() const;
  /// Writes the defaults file when a saved frame waits for its write.
  void writeAutosavedFrame() const;
  void saveFrame(std::string_view name, DefaultsWrite write) const;
  void setOcclusionState(std::uint64_t state);
  void enterFullScreen();
  void exitFullScreen();
  CGRect zoomedFrame() const;
  CGRect clampedToLimits(CGRect frame) const;

  CGRect frame_;
  WindowStyleMask style_;
  WindowLevel level_ = NSNormalWindowLevel;
  WindowCollectionBehavior collectionBehavior_ = WindowCollectionBehavior::defaultBehavior;
  CGSize minSize_{0, 0};
  CGSize maxSize_;
  CGSize aspectRatio_{0, 0};
  CGSize contentAspectRatio_{0, 0};
  bool movable_ = true;
  bool movableByBackground_ = false;
  bool opaque_ = true;
  Color backgroundColor_;
  CGFloat alpha_ = 1;
  bool hasShadow_ = true;
  std::uint64_t shadowInvalidations_ = 0;
  bool ignoresMouseEvents_ = false;
  const Event* keyEquivalentsOffered_ = nullptr;  // during sendEventAfterKeyEquivalents
  WindowSharingType sharingType_ = WindowSharingType::readOnly;
  bool acceptsMouseMoved_ = false;
  std::string title_;
  std::string representedFilename_;
  bool documentEdited_ = false;
  WindowTitleVisibility titleVisibility_ = WindowTitleVisibility::visible;
  bool titlebarTransparent_ = false;
  WindowTabbingMode tabbingMode_ = WindowTabbingMode::automatic;
  std::string tabbingIdentifier_;
  std::shared_ptr<const Appearance> appearance_;
  bool releasedWhenClosed_ = true;
  WindowAnimationBehavior animationBehavior_ = WindowAnimationBehavior::defaultBehavior;
  bool hidesOnDeactivate_ = false;
  bool hiddenByDeactivation_ = false;
  bool excludedFromWindowsMenu_ = false;
  std::int64_t windowNumber_;
  std::optional<std::string> accessibilityTitle_;
  std::shared_ptr<View> titlebarView_;
  std::shared_ptr<StandardWindowButton> buttons_[3];
  std::shared_ptr<Toolbar> toolbar_;
  WindowToolbarStyle toolbarStyle_ = WindowToolbarStyle::automatic;
  std::shared_ptr<ViewController> contentViewController_;
  std::weak_ptr<WindowDelegate> delegate_;

  bool visible_ = false;
  bool closed_ = false;
  bool miniaturized_ = false;
  bool inLiveResize_ = false;
  std::uint64_t occlusionState_ = 0;
  std::optional<CGRect> userFrame_;
  /// Maximized by the window system (see `zoom`).
  bool systemZoomed_ = false;
  std::optional<CGRect> frameBeforeFullScreen_;

  std::weak_ptr<Window> parent_;
  std::vector<std::weak_ptr<Window>> children_;
  std::shared_ptr<Window> attachedSheet_;
  std::weak_ptr<Window> sheetParent_;
  std::function<void(ModalResponse)> sheetCompletion_;
  std::shared_ptr<std::vector<std::weak_ptr<Window>>> tabGroup_;
  bool tabOverviewVisible_ = false;
  bool tabBarToggled_ = false;
  std::vector<std::string> performedTabActions_;

  std::weak_ptr<View> mouseDownView_;
  std::string autosaveName_;
};

/// The process's window list, with the key and the main window. Windows list
/// themselves when made; the application object reads it.
class WindowSystem {
 public:
  static WindowSystem& shared();

  std::shared_ptr<Window> keyWindow() const;
  std::shared_ptr<Window> mainWindow() const;
  /// The listed windows in the order they were made (or listed again).
  std::vector<std::shared_ptr<Window>> windows() const;
  /// The visible windows, front to back: higher levels first, then the
  /// most recently ordered front.
  std::vector<std::shared_ptr<Window>> orderedWindows() const;
  /// The window numbered `number`, when it is alive.
  std::shared_ptr<Window> windowWithNumber(std::int64_t number) const;

  /// Lists `window` again after `removeWindow` (nothing when listed).
  void addWindow(Window& window);
  /// Stops listing `window` (it stays usable).
  void removeWindow(const Window& window);

 private:
  friend class Window;
  WindowSystem();
  void registerWindow(Window& window);
  void unregisterWindow(Window& window);
  void bringToFront(Window& window) { place(window, true, nullptr); }
  void sendToBack(Window& window) { place(window, false, nullptr); }
  /// Orders `window` in front of (`above`) or behind `relativeTo`, or of
  /// all windows without one; the backend hears of a change of its place.
  void place(Window& window, bool above, Window* relativeTo);
  /// Makes `window` key (null: none), telling both windows, their
  /// delegates and observers.
  void changeKey(Window* window);
  void changeMain(Window* window);
  void applicationActiveChanged(bool active);

  std::vector<Window*> windows_;  // made order
  std::vector<Window*> order_;    // front to back
  Window* key_ = nullptr;
  Window* main_ = nullptr;
};

/// Changes a window's alpha and frame through the current animation group
/// (Platform/Views/Animation.hpp): the new value lands when the group's
/// duration has passed; outside a group, at once. Holds the window weakly.
class WindowAnimator {
 public:
  explicit WindowAnimator(const std::shared_ptr<Window>& window) : window_(window) {}
  void setAlphaValue(CGFloat alpha) const;
  void setFrame(CGRect frame, bool display = true) const;

 private:
  std::weak_ptr<Window> window_;
};

inline WindowAnimator animator(const std::shared_ptr<Window>& window) { return WindowAnimator(window); }

}  // namespace platform
