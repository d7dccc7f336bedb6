#pragma once
// Windows as the runtime's window code sees them: their frame and screen,
// visibility and level, key presses sent to them, and which window of the
// program is key (receives key presses) and which is main.
//
// `WindowSystem::shared()` tracks the key and main windows and posts on the
// default notification centre "NSWindowDidBecomeKeyNotification" and
// "NSWindowDidBecomeMainNotification" (object: the window) when they change,
// on the thread that made the change. Windows and the window system are
// used on the main thread.
//
// `HeadlessWindow` is the window where no desktop backend runs; a backend
// provides its own windows behind the same interface.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Events/Event.hpp"
#include "Platform/Events/Responder.hpp"
#include "Platform/Events/Screen.hpp"
#include "Platform/Geometry/Geometry.hpp"

namespace platform {

inline constexpr std::string_view NSWindowDidBecomeKeyNotification = "NSWindowDidBecomeKeyNotification";
inline constexpr std::string_view NSWindowDidBecomeMainNotification = "NSWindowDidBecomeMainNotification";

/// Window levels: panels above documents, modal panels above those.
inline constexpr int NSNormalWindowLevel = 0;
inline constexpr int NSFloatingWindowLevel = 3;
inline constexpr int NSModalPanelWindowLevel = 8;

class Window : public std::enable_shared_from_this<Window> {
 public:
  virtual ~Window() = default;

  virtual CGRect frame() const = 0;
  /// Moves and resizes the window; `display`: redraw at once.
  virtual void setFrame(CGRect frame, bool display) = 0;
  /// The screen showing most of the window, or null when none does.
  virtual std::shared_ptr<Screen> screen() const = 0;

  virtual bool isVisible() const = 0;
  virtual int level() const = 0;
  virtual void setLevel(int level) = 0;
  /// A utility panel that floats above documents.
  virtual bool isFloatingPanel() const = 0;

  /// Shows the window in front and makes it the key window.
  virtual void makeKeyAndOrderFront() = 0;
  /// Hides the window and gives up key and main status.
  virtual void close() = 0;

  /// A key press the window handles.
  virtual void keyDown(const Event& event) = 0;

  /// The responder that receives key presses and actions first (the start
  /// of the window's responder chain); none here.
  virtual std::shared_ptr<Responder> firstResponder() const { return nullptr; }
  /// Makes `responder` the first responder (null: none); false, with the
  /// first responder unchanged, when the current one refuses to resign or
  /// `responder` refuses to become it. False here: the window keeps none.
  virtual bool makeFirstResponder(const std::shared_ptr<Responder>& /*responder*/) { return false; }
};

class WindowSystem {
 public:
  static WindowSystem& shared();

  std::shared_ptr<Window> keyWindow() const;
  std::shared_ptr<Window> mainWindow() const;
  /// Makes `window` the key window (null: none); posts when it changes.
  void setKeyWindow(const std::shared_ptr<Window>& window);
  /// Makes `window` the main window (null: none); posts when it changes.
  void setMainWindow(const std::shared_ptr<Window>& window);
  /// Gives up key and main status of `window`, when it has them.
  void resign(const Window& window);

 private:
  WindowSystem() = default;
  mutable std::mutex mutex_;
  std::weak_ptr<Window> key_;
  std::weak_ptr<Window> main_;
};

/// A window in memory: it keeps its frame, visibility and level and records
/// the key presses it is sent. Showing a window that can become main makes
/// it main too.
class HeadlessWindow : public Window {
 public:
  explicit HeadlessWindow(CGRect frame, bool floatingPanel = false, bool canBecomeMain = true)
      : frame_(frame), floatingPanel_(floatingPanel), canBecomeMain_(canBecomeMain) {}

  CGRect frame() const override;
  void setFrame(CGRect frame, bool display) override;
  std::shared_ptr<Screen> screen() const override;
  bool isVisible() const override;
  int level() const override;
  void setLevel(int level) override;
  bool isFloatingPanel() const override { return floatingPanel_; }
  void makeKeyAndOrderFront() override;
  void close() override;
  void keyDown(const Event& event) override;
  std::shared_ptr<Responder> firstResponder() const override;
  bool makeFirstResponder(const std::shared_ptr<Responder>& responder) override;

  /// The key presses sent so far.
  std::vector<Event> receivedKeyEvents() const;
  /// How often it was closed.
  int closeCount() const;

 protected:
  /// Changes the visibility alone (for subclasses that hide without closing).
  void setVisible(bool visible);

 private:
  mutable std::mutex mutex_;
  CGRect frame_;
  bool floatingPanel_;
  bool canBecomeMain_;
  bool visible_ = false;
  int level_ = NSNormalWindowLevel;
  int closes_ = 0;
  std::vector<Event> keyEvents_;
  std::weak_ptr<Responder> firstResponder_;
};

}  // namespace platform
