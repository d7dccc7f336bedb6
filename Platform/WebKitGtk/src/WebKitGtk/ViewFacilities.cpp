// What a WebKitGTK view does besides loading pages: an element's full
// screen inside the view, the inspector, find, the editing actions and the
// context menu's signal. Printing stays with the view (no print dialog).
#include <optional>

#include "Platform/Concurrency/DispatchQueue.hpp"
#include "Platform/Frameworks/RuntimeObjectValue.hpp"
#include "Platform/WebKit/HeadlessWebKit.hpp"
#include "Platform/WebKit/WebViewEventOverrides.hpp"
#include "WebKitGtk/GtkWebView.hpp"

namespace platform::webkitgtk {
namespace {

// The editing actions of the responder chain and WebKit's commands for them
// ("Delete", the editor's own command, has no constant of its own).
struct FacilityEditingAction {
  std::string_view action;
  const char* command;
};
constexpr FacilityEditingAction facilityEditingActions[] = {
    {"cut:", WEBKIT_EDITING_COMMAND_CUT},         {"copy:", WEBKIT_EDITING_COMMAND_COPY},
    {"paste:", WEBKIT_EDITING_COMMAND_PASTE},     {"selectAll:", WEBKIT_EDITING_COMMAND_SELECT_ALL},
    {"undo:", WEBKIT_EDITING_COMMAND_UNDO},       {"redo:", WEBKIT_EDITING_COMMAND_REDO},
    {"pasteAsPlainText:", WEBKIT_EDITING_COMMAND_PASTE_AS_PLAIN_TEXT},
    {"delete:", "Delete"},
};

const FacilityEditingAction* facilityEditingAction(std::string_view action) {
  for (const auto& known : facilityEditingActions) {
    if (known.action == action) return &known;
  }
  return nullptr;
}

// The inspector's messages: the four that act, and the reads of what is on
// screen ("isVisible" and "isFront" answer bools, "_windowTitle" the title
// of its window, "" while it has none; "_setWindowTitle:" takes a string).
constexpr std::string_view inspectorMessages[] = {"attach",    "detach",       "show",           "close",
                                                  "isVisible", "isFront",      "_windowTitle",   "_setWindowTitle:"};

/// The inspector of a view: WebKit's own, always in WebKit's own window.
/// WebKit's request to attach it into the inspected view's window is
/// declined: the inspector never lives among our widgets, whose lifetimes
/// follow the model's views, not WebKit's.
///
/// What it reads follows WebKit's inspector: it is open from WebKit's
/// opening of its window ("open-window") until "closed", and visible while
/// its page is mapped on the screen; in front while its window has the
/// focus. Showing turns the view's developer extras on (the inspector needs
/// them); once the inspector closes, by our message or in its window, they
/// are as they were before, or as the view's preferences ask when those
/// want them on.
class GtkInspector final : public WebKitObject {
 public:
  GtkInspector(std::shared_ptr<RuntimeClass> type, WebKitWebView* view, std::shared_ptr<WebPreferences> preferences)
      : WebKitObject(std::move(type)), view_(view), preferences_(std::move(preferences)) {
    g_object_add_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(view_);
    g_signal_connect(inspector, "closed", G_CALLBACK(+[](WebKitWebInspector*, gpointer self) {
                       static_cast<GtkInspector*>(self)->closed();
                     }),
                     this);
    g_signal_connect_after(inspector, "open-window", G_CALLBACK(+[](WebKitWebInspector*, gpointer self) -> gboolean {
                             auto* inspector = static_cast<GtkInspector*>(self);
                             inspector->open_ = true;
                             // WebKit makes its window once this signal
                             // is through.
                             inspector->applyTitleSoon();
                             return FALSE;
                           }),
                           this);
    g_signal_connect(inspector, "attach", G_CALLBACK(declineAttaching), this);
    // Detached, the inspector goes into a window WebKit makes anew.
    g_signal_connect_after(inspector, "detach", G_CALLBACK(+[](WebKitWebInspector*, gpointer self) -> gboolean {
                             static_cast<GtkInspector*>(self)->applyTitleSoon();
                             return FALSE;
                           }),
                           this);
  }
  ~GtkInspector() override {
    if (view_ == nullptr) return;
    g_signal_handlers_disconnect_by_data(webkit_web_view_get_inspector(view_), this);
    g_object_remove_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
  }

  bool respondsToSelector(std::string_view selector) const override {
    return static_cast<const WebKitClass&>(*runtimeClass()).instancesRespondToSelector(selector);
  }

  std::any perform(std::string_view selector, std::vector<std::any> arguments) override {
    if (!respondsToSelector(selector)) {
      throw WebKitError("NSInvalidArgumentException",
                        "unrecognized selector sent to an inspector: " + std::string(selector));
    }
    if (selector == "isVisible") return isVisible();
    if (selector == "isFront") return isFront();
    if (selector == "_windowTitle") return windowTitle();
    if (view_ == nullptr) return {};  // its view is gone: nothing to inspect
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(view_);
    if (selector == "show") {
      auto* settings = webkit_web_view_get_settings(view_);
      if (!extrasBefore_) extrasBefore_ = webkit_settings_get_enable_developer_extras(settings) != FALSE;
      webkit_settings_set_enable_developer_extras(settings, TRUE);
      webkit_web_inspector_show(inspector);
    } else if (selector == "attach") {
      webkit_web_inspector_attach(inspector);
    } else if (selector == "detach") {
      webkit_web_inspector_detach(inspector);
    } else if (selector == "close") {
      webkit_web_inspector_close(inspector);
    } else if (selector == "_setWindowTitle:") {
      const auto* title = arguments.empty() ? nullptr : std::any_cast<std::string>(&arguments.front());
      if (title == nullptr) throw WebKitError("NSInvalidArgumentException", "an inspector's title is a string");
      // Kept for a window WebKit has yet to open (it may take a while to
      // load the inspector's page), and given to it then.
      title_ = *title;
      applyTitle();
    }
    return {};
  }

 private:
  /// Declines WebKit's attaching: back into WebKit's window on the next
  /// turn. Answering "handled" tells WebKit its page was placed, and WebKit
  /// lets go of the page as it returns (a page it had shown in its window is
  /// out of it by then): the page is held until it is back in a window.
  static gboolean declineAttaching(WebKitWebInspector* inspector, gpointer) {
    struct Declined {
      WebKitWebInspector* inspector;
      WebKitWebViewBase* page;
    };
    WebKitWebViewBase* page = webkit_web_inspector_get_web_view(inspector);
    auto* declined = new Declined{WEBKIT_WEB_INSPECTOR(g_object_ref(inspector)),
                                  page != nullptr ? WEBKIT_WEB_VIEW_BASE(g_object_ref(page)) : nullptr};
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        +[](gpointer data) -> gboolean {
          webkit_web_inspector_detach(static_cast<Declined*>(data)->inspector);
          return G_SOURCE_REMOVE;
        },
        declined,
        +[](gpointer data) {
          auto* done = static_cast<Declined*>(data);
          if (done->page != nullptr) g_object_unref(done->page);
          g_object_unref(done->inspector);
          delete done;
        });
    return TRUE;
  }

  /// The inspector's page, while WebKit has one.
  GtkWidget* inspectorPage() const {
    if (view_ == nullptr || !open_) return nullptr;
    auto* page = webkit_web_inspector_get_web_view(webkit_web_view_get_inspector(view_));
    return page != nullptr ? GTK_WIDGET(page) : nullptr;
  }

  /// WebKit's window around the inspector's page, while there is one.
  GtkWindow* inspectorWindow() const {
    GtkWidget* page = inspectorPage();
    if (page == nullptr) return nullptr;
    GtkWidget* toplevel = gtk_widget_get_toplevel(page);
    return GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr;
  }

  bool isVisible() const {
    GtkWidget* page = inspectorPage();
    return page != nullptr && gtk_widget_get_mapped(page);
  }

  bool isFront() const {
    GtkWindow* window = inspectorWindow();
    return window != nullptr && isVisible() && gtk_window_is_active(window);
  }

  std::string windowTitle() const {
    GtkWindow* window = inspectorWindow();
    const char* title = window != nullptr ? gtk_window_get_title(window) : nullptr;
    return title != nullptr ? title : "";
  }

  /// Gives the inspector's window the title asked for on the next turn.
  void applyTitleSoon() {
    auto* later = new std::pair<std::weak_ptr<bool>, GtkInspector*>(alive_, this);
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        +[](gpointer data) -> gboolean {
          const auto& [alive, inspector] = *static_cast<std::pair<std::weak_ptr<bool>, GtkInspector*>*>(data);
          if (!alive.expired()) inspector->applyTitle();
          return G_SOURCE_REMOVE;
        },
        later, +[](gpointer data) { delete static_cast<std::pair<std::weak_ptr<bool>, GtkInspector*>*>(data); });
  }

  /// Gives the inspector's window the title asked for, once it has one.
  void applyTitle() const {
    GtkWindow* window = inspectorWindow();
    if (window != nullptr && title_) gtk_window_set_title(window, title_->c_str());
  }

  void closed() {
    open_ = false;
    title_.reset();
    if (view_ == nullptr || !extrasBefore_) return;
    const bool wanted = *extrasBefore_ || (preferences_ && preferences_->developerExtrasEnabled());
    extrasBefore_.reset();
    webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(view_), wanted);
  }

  WebKitWebView* view_;
  std::shared_ptr<WebPreferences> preferences_;
  // The developer extras before the inspector showed, while it is shown.
  std::optional<bool> extrasBefore_;
  // WebKit opened the inspector's window and has not closed it since.
  bool open_ = false;
  // The title asked for the inspector's window: given to it once there is
  // one, forgotten when the inspector closes.
  std::optional<std::string> title_;
  // Lives as long as this object, for the jobs that reach it later.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

const std::shared_ptr<RuntimeClass>& facilityInspectorClass() {
  static const std::shared_ptr<RuntimeClass> type = std::make_shared<HeadlessWebKitClass>(
      "_WKInspector", std::set<std::string, std::less<>>(std::begin(inspectorMessages), std::end(inspectorMessages)));
  return type;
}

}  // namespace

// The widget's signals of this family, connected with the view as data.
struct GtkWebView::FacilitySignals {
  static gboolean print(WebKitWebView*, WebKitPrintOperation*, gpointer) { return TRUE; }
  // Handled: the element fills the view and the toplevel stays as it is.
  static gboolean enterFullscreen(WebKitWebView*, gpointer self) {
    static_cast<GtkWebView*>(self)->queueFullscreenStates(
        {FullscreenState::enteringFullscreen, FullscreenState::inFullscreen});
    return TRUE;
  }
  static gboolean leaveFullscreen(WebKitWebView*, gpointer self) {
    static_cast<GtkWebView*>(self)->queueFullscreenStates(
        {FullscreenState::exitingFullscreen, FullscreenState::notInFullscreen});
    return TRUE;
  }
  static gboolean contextMenu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent* event, WebKitHitTestResult*,
                              gpointer self) {
    static_cast<GtkWebView*>(self)->openContextMenu(menu, event);
    return TRUE;  // never WebKit's own menu
  }
  static void foundText(WebKitFindController*, guint, gpointer self) {
    static_cast<GtkWebView*>(self)->answerFind(true);
  }
  static void failedToFindText(WebKitFindController*, gpointer self) {
    static_cast<GtkWebView*>(self)->answerFind(false);
  }
};

void GtkWebView::connectFacilities() {
  g_signal_connect(view_, "print", G_CALLBACK(FacilitySignals::print), this);
  g_signal_connect(view_, "enter-fullscreen", G_CALLBACK(FacilitySignals::enterFullscreen), this);
  g_signal_connect(view_, "leave-fullscreen", G_CALLBACK(FacilitySignals::leaveFullscreen), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(FacilitySignals::contextMenu), this);
  auto* finder = webkit_web_view_get_find_controller(view_);
  g_signal_connect(finder, "found-text", G_CALLBACK(FacilitySignals::foundText), this);
  g_signal_connect(finder, "failed-to-find-text", G_CALLBACK(FacilitySignals::failedToFindText), this);
  // The engine's own context-menu items.
  addAction("_inspectElement:", [this](const std::any&) { inspectorObject()->perform("show"); });
  connectContextMenu();
  connectDrops();
}

// ---------------------------------------------------------------- full screen

void GtkWebView::setFullscreenState(FullscreenState state) {
  if (state == fullscreen_) return;
  willChangeValue("fullscreenState");
  fullscreen_ = state;
  didChangeValue("fullscreenState");
}

void GtkWebView::queueFullscreenStates(std::vector<FullscreenState> states) {
  // One state a turn, after WebKit's signal, in the order of the signals:
  // observers see each step, and a page toggling in a loop ends in the
  // state of its last signal.
  const bool idle = fullscreenSteps_.empty();
  fullscreenSteps_.insert(fullscreenSteps_.end(), states.begin(), states.end());
  if (idle) nextFullscreenStep();
}

void GtkWebView::nextFullscreenStep() {
  std::weak_ptr<GtkWebView> weak = std::static_pointer_cast<GtkWebView>(sharedSelf<WebView>());
  DispatchQueue::main().async([weak] {
    auto view = weak.lock();
    if (!view || view->fullscreenSteps_.empty()) return;
    const auto state = view->fullscreenSteps_.front();
    view->fullscreenSteps_.pop_front();
    view->setFullscreenState(state);
    if (!view->fullscreenSteps_.empty()) view->nextFullscreenStep();
  });
}

// ---------------------------------------------------------------- inspector

std::shared_ptr<WebKitObject> GtkWebView::inspectorObject() {
  if (!inspector_) {
    inspector_ = std::make_shared<GtkInspector>(facilityInspectorClass(), view_, configuration_->preferences());
  }
  return inspector_;
}

// ---------------------------------------------------------------- find

void GtkWebView::findString(const std::string& string, const FindConfiguration& configuration,
                            FindCompletionHandler completionHandler) {
  if (string.empty()) {
    DispatchQueue::main().async([completionHandler = std::move(completionHandler)] {
      if (completionHandler) completionHandler(FindResult{false});
    });
    return;
  }
  guint32 options = WEBKIT_FIND_OPTIONS_NONE;
  if (!configuration.caseSensitive) options |= WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE;
  if (configuration.backwards) options |= WEBKIT_FIND_OPTIONS_BACKWARDS;
  if (configuration.wraps) options |= WEBKIT_FIND_OPTIONS_WRAP_AROUND;
  pendingFinds_.push_back(std::move(completionHandler));
  webkit_find_controller_search(webkit_web_view_get_find_controller(view_), string.c_str(), options, G_MAXUINT);
}

void GtkWebView::answerFind(bool found) {
  if (pendingFinds_.empty()) return;
  auto completion = std::move(pendingFinds_.front());
  pendingFinds_.pop_front();
  DispatchQueue::main().async([completion = std::move(completion), found] {
    if (completion) completion(FindResult{found});
  });
}

void GtkWebView::endFacilities() {
  g_signal_handlers_disconnect_by_data(webkit_web_view_get_find_controller(view_), this);
  // Finds still asked end unanswered by WebKit: not found.
  while (!pendingFinds_.empty()) answerFind(false);
}

// ---------------------------------------------------------------- actions

bool GtkWebView::respondsToAction(std::string_view action) const {
  if (behavior_.eventOverrides && behavior_.eventOverrides->respondsToAction(action)) return true;
  if (facilityEditingAction(action) != nullptr) return true;
  return WebView::respondsToAction(action);
}

void GtkWebView::performAction(std::string_view action, const std::any& sender) {
  if (behavior_.eventOverrides && behavior_.eventOverrides->respondsToAction(action)) {
    // The overrides may let go of the view: keep it for the call.
    auto self = Responder::shared_from_this();
    behavior_.eventOverrides->performAction(*this, action, sender);
    return;
  }
  if (const auto* editing = facilityEditingAction(action)) {
    webkit_web_view_execute_editing_command(view_, editing->command);
    return;
  }
  WebView::performAction(action, sender);
}

void GtkWebView::willOpenMenu(Menu& menu, const Event& event) {
  auto own = [this, &menu, &event] { WebView::willOpenMenu(menu, event); };
  if (behavior_.eventOverrides) return behavior_.eventOverrides->willOpenMenu(*this, menu, event, own);
  own();
}

}  // namespace platform::webkitgtk
