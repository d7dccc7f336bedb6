// What a page asks of the browser around a WebKitGTK view, answered by its
// UI delegate: new windows, script dialogs, file choosers, camera and
// microphone, closing its window. WebKitGTK's own dialogs never show.
//
// Each request WebKit hands over is kept (a reference) and given to the
// delegate on a later main-actor turn; the delegate's handler answers it
// once (a second call raises), later or at once. A handler dropped
// unanswered, a delegate or a view gone first: answered as without a
// delegate (alert closed, confirm false, prompt none, no files, denied).
//
// Dialogs and permissions name the main frame: WebKitGTK does not say which
// frame asks. The file chooser picks files only (no folders); multiple
// selection as the page's input allows. A permission the delegate leaves to
// the prompt is denied (there is no prompt of WebKit's here); every
// permission other than camera and microphone is denied. A before-unload
// confirmation has no delegate call: the page may always be left.
//
// New windows: WebKitGTK gives a window's features (WebKitWindowProperties)
// only to the view made for it, after `create`. So `create` makes that view
// at once (related to this one, with a copy of this view's configuration),
// and its decisions wait; when it is ready to show, the delegate's
// `createWebView` gets the action and the features. A view the delegate
// makes with the configuration given is that view, so the page's handle of
// the window (`window.opener`, writing into it) reaches it; its decisions
// then go to its own delegate. No view, or another one (which loads the
// action's request itself), lets the made view go: the page's handle is a
// closed window. The features are what WebKitWindowProperties tells (see
// `featuresOf`); the request has no body.
#include <libsoup/soup.h>

#include "Platform/Concurrency/DispatchQueue.hpp"
#include "Platform/Logging/UnifiedLog.hpp"
#include "Platform/WebKit/UserContentController.hpp"
#include "WebKitGtk/GtkWebView.hpp"
#include "WebKitGtk/OnceHandler.hpp"

namespace platform::webkitgtk {

struct GtkWebView::UIRequestSignals {
  static const Logger& log() {
    static const auto* logger = new Logger("tovel.platform.webkitgtk", "ui-requests");
    return *logger;
  }

  /// Runs `ask` with the view's UI delegate on a later main-actor turn;
  /// without a view or delegate, `fallback` instead.
  static void askLater(GtkWebView* view, std::function<void(UIDelegate&, WebView&)> ask,
                       std::function<void()> fallback) {
    std::weak_ptr<WebView> weak = view->sharedSelf<WebView>();
    DispatchQueue::main().async([weak, ask = std::move(ask), fallback = std::move(fallback)] {
      auto owner = weak.lock();
      auto delegate = owner ? owner->uiDelegate() : nullptr;
      if (!delegate) {
        fallback();
        return;
      }
      ask(*delegate, *owner);
    });
  }

  /// The main frame as the frame that asks.
  static FrameInfo mainFrame(GtkWebView* view) { return view->mainFrameInfo(); }

  // ------------------------------------------------------------ dialogs

  static gboolean scriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self) {
    auto* view = static_cast<GtkWebView*>(self);
    const auto type = webkit_script_dialog_get_dialog_type(dialog);
    if (type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
      webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
      return TRUE;
    }
    // Kept until answered; closing it lets the page's script go on.
    std::shared_ptr<WebKitScriptDialog> kept(webkit_script_dialog_ref(dialog), [](WebKitScriptDialog* held) {
      webkit_script_dialog_close(held);
      webkit_script_dialog_unref(held);
    });
    const std::string message = webkit_script_dialog_get_message(dialog);
    const auto frame = mainFrame(view);
    if (type == WEBKIT_SCRIPT_DIALOG_ALERT) {
      askLater(
          view,
          [kept, message, frame](UIDelegate& delegate, WebView& on) {
            delegate.runJavaScriptAlertPanel(on, message, frame,
                                             onceHandler<>("runJavaScriptAlertPanel", std::function<void()>([kept] {}), {}));
          },
          [] {});
    } else if (type == WEBKIT_SCRIPT_DIALOG_CONFIRM) {
      askLater(
          view,
          [kept, message, frame](UIDelegate& delegate, WebView& on) {
            delegate.runJavaScriptConfirmPanel(
                on, message, frame,
                onceHandler<bool>("runJavaScriptConfirmPanel", std::function<void(bool)>([kept](bool confirmed) {
                             webkit_script_dialog_confirm_set_confirmed(kept.get(), confirmed);
                           }),
                           [kept] { webkit_script_dialog_confirm_set_confirmed(kept.get(), FALSE); }));
          },
          [kept] { webkit_script_dialog_confirm_set_confirmed(kept.get(), FALSE); });
    } else if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
      std::optional<std::string> defaultText;
      if (const char* given = webkit_script_dialog_prompt_get_default_text(dialog)) defaultText = given;
      askLater(
          view,
          [kept, message, defaultText, frame](UIDelegate& delegate, WebView& on) {
            using Text = std::optional<std::string>;
            delegate.runJavaScriptTextInputPanel(
                on, message, defaultText, frame,
                onceHandler<Text>("runJavaScriptTextInputPanel", std::function<void(Text)>([kept](Text text) {
                             // No text: the dialog closes unanswered, and
                             // the page's prompt gives null.
                             if (text) webkit_script_dialog_prompt_set_text(kept.get(), text->c_str());
                           }),
                           {}));
          },
          [] {});
    } else {
      return TRUE;  // a kind we do not know: closed as it is
    }
    return TRUE;
  }

  // ------------------------------------------------------------ files

  static gboolean fileChooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer self) {
    auto* view = static_cast<GtkWebView*>(self);
    auto* held = WEBKIT_FILE_CHOOSER_REQUEST(g_object_ref(request));
    std::shared_ptr<WebKitFileChooserRequest> kept(held, [](WebKitFileChooserRequest* r) { g_object_unref(r); });
    const auto cancel = [kept] { webkit_file_chooser_request_cancel(kept.get()); };
    OpenPanelParameters parameters;
    parameters.allowsMultipleSelection = webkit_file_chooser_request_get_select_multiple(request) != FALSE;
    parameters.allowsDirectories = false;
    const auto frame = mainFrame(view);
    askLater(
        view,
        [kept, cancel, parameters, frame](UIDelegate& delegate, WebView& on) {
          using Files = std::optional<std::vector<URL>>;
          delegate.runOpenPanel(on, parameters, frame,
                                onceHandler<Files>("runOpenPanel", std::function<void(Files)>([kept, cancel, parameters](Files files) {
                                              std::vector<std::string> paths;
                                              for (const auto& url : files.value_or(std::vector<URL>{})) {
                                                if (url.isFileURL()) paths.push_back(url.path());
                                                if (!parameters.allowsMultipleSelection && !paths.empty()) break;
                                              }
                                              if (paths.empty()) return cancel();
                                              std::vector<const gchar*> list;
                                              for (const auto& path : paths) list.push_back(path.c_str());
                                              list.push_back(nullptr);
                                              webkit_file_chooser_request_select_files(kept.get(), list.data());
                                            }),
                                            cancel));
        },
        cancel);
    return TRUE;
  }

  // ------------------------------------------------------------ permissions

  static gboolean permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer self) {
    auto* view = static_cast<GtkWebView*>(self);
    if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
      webkit_permission_request_deny(request);
      return TRUE;
    }
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    const bool audio = webkit_user_media_permission_is_for_audio_device(media) != FALSE;
    const bool video = webkit_user_media_permission_is_for_video_device(media) != FALSE;
    if (webkit_user_media_permission_is_for_display_device(media) != FALSE || (!audio && !video)) {
      webkit_permission_request_deny(request);
      return TRUE;
    }
    const auto type = audio && video ? MediaCaptureType::cameraAndMicrophone
                      : video        ? MediaCaptureType::camera
                                     : MediaCaptureType::microphone;
    std::shared_ptr<WebKitPermissionRequest> kept(WEBKIT_PERMISSION_REQUEST(g_object_ref(request)),
                                                  [](WebKitPermissionRequest* r) { g_object_unref(r); });
    const auto deny = [kept] { webkit_permission_request_deny(kept.get()); };
    const auto frame = mainFrame(view);
    askLater(
        view,
        [kept, deny, type, frame](UIDelegate& delegate, WebView& on) {
          delegate.requestMediaCapturePermission(
              on, frame.securityOrigin, frame, type,
              onceHandler<PermissionDecision>("requestMediaCapturePermission",
                                       std::function<void(PermissionDecision)>([kept](PermissionDecision decision) {
                                         if (decision == PermissionDecision::grant) {
                                           webkit_permission_request_allow(kept.get());
                                         } else {
                                           webkit_permission_request_deny(kept.get());
                                         }
                                       }),
                                       deny));
        },
        deny);
    return TRUE;
  }

  // ------------------------------------------------------------ windows

  /// The features of the window WebKit made `properties` for. Whether the
  /// page set each is not told, so: a position other than 0; a size above
  /// 100 (WebKit's least, and what it gives when the page sets none);
  /// resizing, the menu bar and the status bar when switched off. The
  /// toolbar value does not follow the page's own toolbar feature: never
  /// given.
  static WindowFeatures featuresOf(WebKitWindowProperties* properties) {
    constexpr int leastSize = 100;
    WindowFeatures features;
    GdkRectangle geometry{};
    webkit_window_properties_get_geometry(properties, &geometry);
    if (geometry.x != 0) features.x = geometry.x;
    if (geometry.y != 0) features.y = geometry.y;
    if (geometry.width > leastSize) features.width = geometry.width;
    if (geometry.height > leastSize) features.height = geometry.height;
    if (webkit_window_properties_get_resizable(properties) == FALSE) features.allowsResizing = false;
    if (webkit_window_properties_get_menubar_visible(properties) == FALSE) features.menuBarVisibility = false;
    if (webkit_window_properties_get_statusbar_visible(properties) == FALSE) features.statusBarVisibility = false;
    return features;
  }

  /// A window the page opened, until the view WebKit made for it is ready
  /// to show.
  struct PendingWindow {
    std::weak_ptr<WebView> opener;
    std::shared_ptr<GtkWebView> made;
    NavigationAction action;
    bool asked = false;

    ~PendingWindow() { g_signal_handlers_disconnect_by_data(made->view_, this); }
  };

  static void forget(PendingWindow* pending) {
    // Not inside the made view's own signal: on a later turn.
    std::shared_ptr<PendingWindow> owned(pending);
    DispatchQueue::main().async([owned] {});
  }

  static void madeViewReady(WebKitWebView* webView, gpointer data) {
    auto* pending = static_cast<PendingWindow*>(data);
    if (pending->asked) return;
    pending->asked = true;
    // The features are told: the view may take its size now.
    pending->made->sizedAfterReadyToShow_ = false;
    auto opener = pending->opener.lock();
    auto delegate = opener ? opener->uiDelegate() : nullptr;
    auto& made = pending->made;
    std::shared_ptr<WebView> created;
    if (delegate) {
      const auto features = featuresOf(webkit_web_view_get_window_properties(webView));
      auto* related = static_cast<GtkWebView*>(opener.get())->view_;
      const auto configuration = made->configuration_;
      try {
        relatedViewForNext(configuration.get(), related);
        pendingCreation = made;
        created = delegate->createWebView(*opener, configuration, pending->action, features);
        if (created && created->configuration() != configuration) {
          created.reset();
          throw WebKitError("NSInternalInconsistencyException",
                            "Returned WKWebView was not created with the given configuration.");
        }
      } catch (const std::exception& error) {
        log().log(OSLogType::error, std::string("A new window's view is refused: ") + error.what());
      }
      relatedViewForNext(nullptr, nullptr);
      pendingCreation.reset();
    }
    if (created == made) {
      // The page's own window: WebKit loads it; its first load is the view's.
      if (pending->action.request.url && pending->action.request.url->absoluteString() != "about:blank") {
        made->expect(std::make_shared<Navigation>(pending->action.request));
      }
      made->awaitingCreator_ = false;
      made->sizeWhileUnplaced();
      for (auto& step : std::exchange(made->parked_, {})) DispatchQueue::main().async(std::move(step));
    } else if (created) {
      created->loadRequest(pending->action.request);
    }
    forget(pending);
  }

  static GtkWidget* create(WebKitWebView*, WebKitNavigationAction* navigation, gpointer self) {
    auto* view = static_cast<GtkWebView*>(self);
    if (!view->uiDelegate()) return nullptr;
    NavigationAction action;
    WebKitURIRequest* request = webkit_navigation_action_get_request(navigation);
    const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
    auto url = URL::fromString(uri != nullptr && *uri != '\0' ? uri : "about:blank");
    if (!url) return nullptr;
    action.request = URLRequest(*url);
    if (const char* method = webkit_uri_request_get_http_method(request)) action.request.httpMethod = method;
    if (SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request)) {
      SoupMessageHeadersIter iterator;
      soup_message_headers_iter_init(&iterator, headers);
      const char* name = nullptr;
      const char* value = nullptr;
      while (soup_message_headers_iter_next(&iterator, &name, &value)) action.request.allHTTPHeaderFields[name] = value;
    }
    // WebKitGTK gives no request body: a window opened by a form's POST
    // comes without it.
    action.navigationType = navigationTypeOf(webkit_navigation_action_get_navigation_type(navigation));
    action.sourceFrame = mainFrame(view);

    auto* pending = new PendingWindow;
    pending->opener = view->sharedSelf<WebView>();
    pending->action = std::move(action);
    // A configuration of its own, a copy of the opener's, as the headless
    // engine gives; the view in the opener's context, related to it.
    pending->made = GtkWebView::make(view->frame(), view->configuration_->copy(), WebViewBehavior{}, view->runtimeClass(),
                                     webkit_web_view_get_context(view->view_), view->view_);
    pending->made->awaitingCreator_ = true;
    g_signal_connect(pending->made->view_, "ready-to-show", G_CALLBACK(madeViewReady), pending);
    g_signal_connect(pending->made->view_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                       auto* closed = static_cast<PendingWindow*>(data);
                       if (closed->asked) return;
                       closed->asked = true;
                       forget(closed);
                     }),
                     pending);
    return GTK_WIDGET(pending->made->view_);
  }

  /// The view being offered to a UI delegate's `createWebView`.
  static std::shared_ptr<GtkWebView> pendingCreation;

  static void close(WebKitWebView*, gpointer self) {
    auto* view = static_cast<GtkWebView*>(self);
    askLater(
        view, [](UIDelegate& delegate, WebView& on) { delegate.webViewDidClose(on); }, [] {});
  }
};

namespace {
// The configuration of the window being made and the view it is related to.
struct UIRequestsRelation {
  const WebViewConfiguration* configuration = nullptr;
  WebKitWebView* related = nullptr;
};
UIRequestsRelation uiRequestsRelation;
}  // namespace

std::shared_ptr<GtkWebView> GtkWebView::UIRequestSignals::pendingCreation;

std::shared_ptr<GtkWebView> GtkWebView::adoptCreatedView(const WebViewConfiguration* configuration, CGRect frame,
                                                         const WebViewBehavior& behavior) {
  auto& pending = UIRequestSignals::pendingCreation;
  if (!pending || configuration == nullptr || pending->configuration_.get() != configuration) return nullptr;
  auto made = std::exchange(pending, nullptr);
  made->behavior_ = behavior;
  made->setFrame(frame);
  return made;
}

void GtkWebView::whenCreated(std::function<void()> step) {
  if (awaitingCreator_) {
    parked_.push_back(std::move(step));
  } else {
    step();
  }
}

void GtkWebView::relatedViewForNext(const WebViewConfiguration* configuration, WebKitWebView* related) {
  uiRequestsRelation = {configuration, related};
}

WebKitWebView* GtkWebView::relatedViewFor(const WebViewConfiguration* configuration) {
  return configuration != nullptr && configuration == uiRequestsRelation.configuration ? uiRequestsRelation.related
                                                                                       : nullptr;
}

void GtkWebView::connectUIRequests() {
  g_signal_connect(view_, "run-file-chooser", G_CALLBACK(UIRequestSignals::fileChooser), this);
  g_signal_connect(view_, "script-dialog", G_CALLBACK(UIRequestSignals::scriptDialog), this);
  g_signal_connect(view_, "permission-request", G_CALLBACK(UIRequestSignals::permission), this);
  g_signal_connect(view_, "create", G_CALLBACK(UIRequestSignals::create), this);
  g_signal_connect(view_, "close", G_CALLBACK(UIRequestSignals::close), this);
}

}  // namespace platform::webkitgtk
