#pragma once
// The windows and panels that show a web view controller's page. Each has
// the identifier of its web view, a load monitor made with the window and
// started once the platform window exists, and lets its controller let go
// of the page (`prepareForClose`) before it closes.
//
// Main actor only.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/WebKit/UserContentController.hpp"
#include "Platform/Windowing/Panel.hpp"
#include "Platform/Windowing/Window.hpp"
#include "TovelRuntimeCore/Windows/WindowDragRegions.hpp"
#include "TovelRuntimeCore/WebView/WebViewPreferences.hpp"
#include "TovelRuntimeCore/Windows/WindowWebHost.hpp"

namespace tovel {

/// What a web view window is built with besides its identifier.
struct WebViewWindowOptions {
  platform::WindowStyleMask style =
      platform::WindowStyleMask::titled | platform::WindowStyleMask::closable | platform::WindowStyleMask::resizable;
  /// Handed to the web view controller unchanged.
  std::optional<std::string> query;
  std::vector<platform::UserScript> userScripts;
  WebViewPreferences webPreferences;
  bool acceptsFirstMouse = false;
  /// False: the content shows no translucent background of its own.
  bool usesContainerBackground = true;
  bool rendersTransparentBackground = false;
};

class WebViewWindow : public platform::Window, public WebHost, public WindowDragRegionHosting {
 public:
  /// A titled, closable, resizable window showing `controller`'s view.
  static std::shared_ptr<WebViewWindow> make(WebViewIdentifier id, std::shared_ptr<WebViewController> controller,
                                             platform::CGRect contentRect = platform::CGRect(0, 0, 800, 600));
  /// A window that builds its own content: the container and, inside it, a
  /// new web view controller made from `options`. Its frame, title and
  /// visibility are the caller's.
  static std::shared_ptr<WebViewWindow> make(WebViewIdentifier id, WebViewWindowOptions options);

  const WebViewIdentifier& id() const override { return id_; }
  WebViewLoadStatus webViewStatus() const override { return webLoading_->status(); }
  std::shared_ptr<WebViewController> webViewController() const override { return controller_; }
  const std::shared_ptr<WebLoading>& webLoading() const { return webLoading_; }

  /// Runs `action` once the page is ready or failed (see `WebLoading`).
  void executeWhenFinished(WebLoadingAction action) { webLoading_->executeWhenFinished(std::move(action)); }
  bool restartWebViewLoadingAfterFailure() { return webLoading_->restartMonitoringAfterFailure(); }

  /// The controller lets go of the page first.
  void close() override;

  /// Offers a key equivalent to the annotation popover's shortcuts; whether
  /// it took it. The popover has no shortcuts of its own yet: false.
  virtual bool handleAnnotationKeyEquivalent(const platform::Event& event);

  WebViewWindow(platform::CGRect contentRect, WebViewIdentifier id, std::shared_ptr<WebLoading> webLoading,
                std::shared_ptr<WebViewController> controller);

  /// Only the classes of this area make windows through the constructor
  /// below; everyone else calls `make`.
  struct MakeKey {
    explicit MakeKey() = default;
  };
  /// The platform window with a zero frame and `style`, configured and with
  /// its load monitor, but no content yet (`buildContent` adds it once a
  /// shared pointer owns the window).
  WebViewWindow(MakeKey, WebViewIdentifier id, platform::WindowStyleMask style);

 protected:
  /// Starts the load monitor and builds the container and web view
  /// controller from `options`.
  void buildContent(const WebViewWindowOptions& options);

 private:
  WebViewIdentifier id_;
  std::shared_ptr<WebLoading> webLoading_;
  std::shared_ptr<WebViewController> controller_;
};

class WebViewPanel : public platform::Panel, public WebHost, public WindowDragRegionHosting {
 public:
  static std::shared_ptr<WebViewPanel> make(WebViewIdentifier id, std::shared_ptr<WebViewController> controller,
                                            platform::CGRect contentRect = platform::CGRect(0, 0, 400, 300));

  const WebViewIdentifier& id() const override { return id_; }
  WebViewLoadStatus webViewStatus() const override { return webLoading_->status(); }
  std::shared_ptr<WebViewController> webViewController() const override { return controller_; }
  const std::shared_ptr<WebLoading>& webLoading() const { return webLoading_; }
  void executeWhenFinished(WebLoadingAction action) { webLoading_->executeWhenFinished(std::move(action)); }

  void close() override;

  WebViewPanel(platform::CGRect contentRect, WebViewIdentifier id, std::shared_ptr<WebLoading> webLoading,
               std::shared_ptr<WebViewController> controller);

  struct MakeKey {
    explicit MakeKey() = default;
  };
  /// The panel's own fields (identifier, a new unstarted load monitor, no
  /// controller) and the platform panel with a zero frame and `style`;
  /// subclasses build the rest.
  WebViewPanel(MakeKey, WebViewIdentifier id, platform::WindowStyleMask style);

 protected:
  void setWebViewController(std::shared_ptr<WebViewController> controller) { controller_ = std::move(controller); }

 private:
  WebViewIdentifier id_;
  std::shared_ptr<WebLoading> webLoading_;
  std::shared_ptr<WebViewController> controller_;
};

}  // namespace tovel
