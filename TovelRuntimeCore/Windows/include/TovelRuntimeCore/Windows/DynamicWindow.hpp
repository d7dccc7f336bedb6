#pragma once
// The two classes of the windows the backend creates: `DynamicWindow`, a web
// view window, and `DynamicPanelWindow`, a web view panel. Each is built from
// a `DynamicWindowConfiguration`, carries its `DynamicWindowState` and its
// delegate, and offers them to the manager through `DynamicWindowHosting`.
//
//   auto window = DynamicWindow::make(configuration);   // not yet registered
//   DynamicWindowManager::shared().windows[configuration.id] = window;
//
// Main actor only.

#include <memory>

#include "TovelRuntimeCore/Windows/DynamicWindowState.hpp"
#include "TovelRuntimeCore/Windows/WebViewWindow.hpp"

namespace tovel {

class DynamicWindowDelegate;

/// What every managed window offers the manager.
class DynamicWindowHosting {
 public:
  virtual ~DynamicWindowHosting() = default;

  virtual DynamicWindowState& dynamicWindowState() = 0;
  virtual const DynamicWindowState& dynamicWindowState() const = 0;
  virtual std::shared_ptr<DynamicWindowDelegate> dynamicWindowDelegate() const = 0;
  /// Runs `action` once the window's current page load has finished.
  virtual void executeWhenFinished(WebLoadingAction action) = 0;

  /// The window itself, as a platform window and as a web host.
  virtual platform::Window& hostWindow() = 0;
  virtual const platform::Window& hostWindow() const = 0;
  virtual WebHost& webHost() = 0;
};

/// The hosting side of `window`, or null for a window the backend did not
/// create.
DynamicWindowHosting* dynamicWindowHosting(platform::Window* window);
const DynamicWindowHosting* dynamicWindowHosting(const platform::Window* window);

class DynamicWindow : public WebViewWindow, public DynamicWindowHosting {
 public:
  /// A configured window, not yet registered.
  static std::shared_ptr<DynamicWindow> make(const DynamicWindowConfiguration& configuration);

  DynamicWindowState& dynamicWindowState() override { return *dynamicWindowState_; }
  const DynamicWindowState& dynamicWindowState() const override { return *dynamicWindowState_; }
  std::shared_ptr<DynamicWindowDelegate> dynamicWindowDelegate() const override { return dynamicWindowDelegate_; }
  void setDynamicWindowDelegate(std::shared_ptr<DynamicWindowDelegate> delegate);
  void executeWhenFinished(WebLoadingAction action) override { WebViewWindow::executeWhenFinished(std::move(action)); }
  platform::Window& hostWindow() override { return *this; }
  const platform::Window& hostWindow() const override { return *this; }
  WebHost& webHost() override { return *this; }

  bool canBecomeKeyWindow() const override;
  platform::CGRect constrainFrameRect(platform::CGRect frame, const std::shared_ptr<platform::Screen>& screen) override;
  void sendEvent(const platform::Event& event) override;
  void close() override;
  void zoom(const std::any& sender = {}) override;
  void newWindowForTab(const std::any& sender) override;

  /// Made by `make` only.
  DynamicWindow(WebViewWindow::MakeKey key, const DynamicWindowConfiguration& configuration);

 private:
  std::unique_ptr<DynamicWindowState> dynamicWindowState_;
  std::shared_ptr<DynamicWindowDelegate> dynamicWindowDelegate_;
};

class DynamicPanelWindow : public WebViewPanel, public DynamicWindowHosting {
 public:
  static std::shared_ptr<DynamicPanelWindow> make(const DynamicWindowConfiguration& configuration);

  DynamicWindowState& dynamicWindowState() override { return *dynamicWindowState_; }
  const DynamicWindowState& dynamicWindowState() const override { return *dynamicWindowState_; }
  std::shared_ptr<DynamicWindowDelegate> dynamicWindowDelegate() const override { return dynamicWindowDelegate_; }
  void setDynamicWindowDelegate(std::shared_ptr<DynamicWindowDelegate> delegate);
  void executeWhenFinished(WebLoadingAction action) override { WebViewPanel::executeWhenFinished(std::move(action)); }
  platform::Window& hostWindow() override { return *this; }
  const platform::Window& hostWindow() const override { return *this; }
  WebHost& webHost() override { return *this; }

  bool canBecomeKeyWindow() const override;
  bool canBecomeMainWindow() const override;
  platform::CGRect constrainFrameRect(platform::CGRect frame, const std::shared_ptr<platform::Screen>& screen) override;
  void sendEvent(const platform::Event& event) override;
  void close() override;
  void zoom(const std::any& sender = {}) override;
  void newWindowForTab(const std::any& sender) override;

  /// Made by `make` only.
  DynamicPanelWindow(WebViewPanel::MakeKey key, const DynamicWindowConfiguration& configuration);

 private:
  std::unique_ptr<DynamicWindowState> dynamicWindowState_;
  std::shared_ptr<DynamicWindowDelegate> dynamicWindowDelegate_;
};

/// Applies the title bar, background, tabbing, frame with its autosave and
/// restore, movability, level, size limits and toolbar of `configuration`
/// to `window`, and installs its delegate.
void configureDynamicWindow(DynamicWindowHosting& window, const DynamicWindowConfiguration& configuration);

}  // namespace tovel
