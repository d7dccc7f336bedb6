// The navigation decisions of a WebKitGTK view: WebKitGTK's policy
// decisions go to the navigation delegate, each asked on a later main-actor
// turn and answered on the turn after the delegate's answer; the decision
// is held until then and answered exactly once, as a view without the
// delegate would when the delegate drops it or the view is gone first.
//
// Which frame a navigation is for. WebKitGTK's navigation actions name no
// frame. The view knows its own loads (each asked-for load is waiting in
// `expected_` when WebKit asks about it) and the redirects of the main-frame
// load in progress. What a page starts is told by the web-process extension:
// a link's click and a form's submission, unless the page cancelled them,
// are sent as a user message at the end of the page's own event, before
// WebKit's handling of it starts the navigation, and WebKit's message asking
// the view to decide follows it on the same connection, so the report is
// here when the decision is. An action
// neither side places (a script's `location` change, an iframe's first
// document) is given as a subframe's, marked `targetFrameUnknown`: it goes
// ahead without being reloaded into the main frame.
//
// Downloads never happen: a download decision cancels, and the contexts
// cancel every download the moment it starts.
#include <libsoup/soup.h>

#include <deque>

#include "../../extension/ExtensionProtocol.hpp"
#include "Platform/Concurrency/DispatchQueue.hpp"
#include "Platform/Http/URLSession.hpp"
#include "Platform/Logging/UnifiedLog.hpp"
#include "WebKitGtk/GtkWebView.hpp"
#include "WebKitGtk/OnceHandler.hpp"

namespace platform::webkitgtk {
namespace {

namespace protocol = tovel::webextension;

const Logger& navigationDecisionLog() {
  static const auto* logger = new Logger("tovel.platform.webkitgtk", "navigation");
  return *logger;
}

/// A decision WebKit waits for, referenced until it is answered. Answered
/// once; one never answered is answered as a view without a delegate
/// would, on a later turn, when the last holder lets go.
class HeldPolicyDecision {
 public:
  HeldPolicyDecision(WebKitPolicyDecision* decision, bool fallback)
      : decision_(WEBKIT_POLICY_DECISION(g_object_ref(decision))), fallback_(fallback) {}
  ~HeldPolicyDecision() {
    if (!answered_) {
      auto* decision = decision_;
      const bool use = fallback_;
      DispatchQueue::main().async([decision, use] {
        answerPolicy(decision, use);
        g_object_unref(decision);
      });
      return;
    }
    g_object_unref(decision_);
  }
  HeldPolicyDecision(const HeldPolicyDecision&) = delete;
  HeldPolicyDecision& operator=(const HeldPolicyDecision&) = delete;

  void answer(bool use) {
    if (answered_) return;
    answered_ = true;
    answerPolicy(decision_, use);
  }
  void answerAsFallback() { answer(fallback_); }

 private:
  static void answerPolicy(WebKitPolicyDecision* decision, bool use) {
    if (use) {
      webkit_policy_decision_use(decision);
    } else {
      webkit_policy_decision_ignore(decision);
    }
  }

  WebKitPolicyDecision* decision_;
  bool fallback_;
  bool answered_ = false;
};

HTTPHeaderFields headersOf(SoupMessageHeaders* headers) {
  HTTPHeaderFields fields;
  if (headers == nullptr) return fields;
  SoupMessageHeadersIter iterator;
  soup_message_headers_iter_init(&iterator, headers);
  const char* name = nullptr;
  const char* value = nullptr;
  while (soup_message_headers_iter_next(&iterator, &name, &value)) {
    auto [found, added] = fields.emplace(name, value);
    if (!added) found->second += ", " + std::string(value);
  }
  return fields;
}

/// The request as far as WebKitGTK tells it: URL, method, headers.
URLRequest requestOf(WebKitURIRequest* given) {
  URLRequest request;
  if (const char* uri = webkit_uri_request_get_uri(given)) request.url = URL::fromString(uri);
  if (const char* method = webkit_uri_request_get_http_method(given)) request.httpMethod = method;
  request.allHTTPHeaderFields = headersOf(webkit_uri_request_get_http_headers(given));
  return request;
}

URLLoadResponse responseOf(WebKitURIResponse* given) {
  const char* uri = webkit_uri_response_get_uri(given);
  auto url = URL::fromString(uri != nullptr ? uri : "").value_or(URL::fileURLWithPath("/"));
  const guint status = webkit_uri_response_get_status_code(given);
  if (status != 0 && (url.scheme() == "http" || url.scheme() == "https")) {
    return URLLoadResponse::http(std::move(url), static_cast<int>(status),
                                 headersOf(webkit_uri_response_get_http_headers(given)));
  }
  const char* mimeType = webkit_uri_response_get_mime_type(given);
  const guint64 length = webkit_uri_response_get_content_length(given);
  return URLLoadResponse::make(std::move(url), mimeType != nullptr ? std::optional<std::string>(mimeType) : std::nullopt,
                               length > 0 ? static_cast<std::int64_t>(length) : -1);
}

std::string cutAt(const std::string& text, const char* stops) { return text.substr(0, text.find_first_of(stops)); }

/// What a view's frames are known by: a frame no side could place.
FrameInfo unknownFrame(const std::weak_ptr<WebView>& view) {
  FrameInfo frame;
  frame.isMainFrame = false;
  frame.securityOrigin = SecurityOrigin::makeOpaque();
  frame.webView = view;
  return frame;
}

}  // namespace

NavigationType navigationTypeOf(WebKitNavigationType type) {
  switch (type) {
    case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED:
      return NavigationType::linkActivated;
    case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED:
      return NavigationType::formSubmitted;
    case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD:
      return NavigationType::backForward;
    case WEBKIT_NAVIGATION_TYPE_RELOAD:
      return NavigationType::reload;
    case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED:
      return NavigationType::formResubmitted;
    case WEBKIT_NAVIGATION_TYPE_OTHER:
      break;
  }
  return NavigationType::other;
}

/// The extension's reports of the navigations its frames are about to
/// start, oldest first, and the main frame's identity.
struct GtkWebView::NavigationReports {
  struct Report {
    std::string url;
    bool queryIsTheForms = false;
    FrameInfo source;
    std::optional<FrameInfo> target;
    bool download = false;
  };
  /// A page that starts navigations nobody takes (its own handler cancels
  /// the click) leaves reports behind; only the newest are kept.
  static constexpr std::size_t kept = 32;
  std::deque<Report> reports;
  std::uint64_t mainFrameId = 0;

  std::optional<Report> take(const std::string& url) {
    const std::string plain = cutAt(url, "#");
    const std::string path = cutAt(url, "?#");
    for (auto it = reports.begin(); it != reports.end(); ++it) {
      if (it->url == url || it->url == plain || (it->queryIsTheForms && it->url == path)) {
        Report found = std::move(*it);
        reports.erase(it);
        return found;
      }
    }
    return std::nullopt;
  }
};

struct GtkWebView::NavigationSignals {
  static FrameInfo mainFrame(GtkWebView& view) { return view.mainFrameInfo(); }

  static gboolean messageReceived(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
    auto& view = *static_cast<GtkWebView*>(data);
    const char* name = webkit_user_message_get_name(message);
    GVariant* parameters = webkit_user_message_get_parameters(message);
    const auto is = [&](const char* wanted, const char* type) {
      return g_strcmp0(name, wanted) == 0 && parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE(type));
    };
    if (is(protocol::frameMessage, protocol::frameType)) {
      guint64 frameId = 0;
      gboolean isMain = FALSE;
      g_variant_get(parameters, protocol::frameType, &frameId, &isMain);
      if (isMain) view.reports_->mainFrameId = frameId;
      return FALSE;  // the page's scripts want it too
    }
    if (!is(protocol::navigationMessage, protocol::navigationType)) return FALSE;
    guint64 sourceId = 0;
    gboolean sourceIsMain = FALSE;
    const char* sourceURL = nullptr;
    const char* target = nullptr;
    guint64 targetId = 0;
    gboolean targetIsMain = FALSE;
    gboolean download = FALSE;
    gboolean formQuery = FALSE;
    g_variant_get(parameters, "(tb&s&stbbb)", &sourceId, &sourceIsMain, &sourceURL, &target, &targetId, &targetIsMain,
                  &download, &formQuery);
    const std::weak_ptr<WebView> owner = std::static_pointer_cast<WebView>(view.sharedSelf<WebView>());
    NavigationReports::Report report;
    report.url = target;
    report.queryIsTheForms = formQuery != FALSE;
    report.source = FrameInfo{sourceId, sourceIsMain != FALSE, sourceURL,
                              SecurityOrigin::forDocument(sourceURL, std::nullopt), owner};
    if (targetId != 0) {
      if (targetIsMain) {
        report.target = mainFrame(view);
        report.target->frameID = targetId;
      } else {
        report.target = targetId == sourceId ? report.source : FrameInfo{targetId, false, {}, {}, owner};
      }
    }
    report.download = download != FALSE;
    auto& reports = view.reports_->reports;
    reports.push_back(std::move(report));
    if (reports.size() > NavigationReports::kept) reports.pop_front();
    return TRUE;
  }

  /// The newest load the view asked for that goes to `url`.
  static std::shared_ptr<Navigation> expectedFor(GtkWebView& view, const std::string& url) {
    for (auto it = view.expected_.rbegin(); it != view.expected_.rend(); ++it) {
      const auto& wanted = (*it)->request().url;
      if (wanted && wanted->absoluteString() == url) return *it;
    }
    return nullptr;
  }

  /// Puts `ask` to the delegate on a later turn, or, for a new window's view
  /// not yet taken by its creator, once it is.
  static void askWhenCreated(const std::weak_ptr<GtkWebView>& weak, std::function<void()> ask) {
    DispatchQueue::main().async([weak, ask = std::move(ask)]() mutable {
      if (auto view = weak.lock()) return view->whenCreated(std::move(ask));
      ask();  // answered as without the view
    });
  }

  static void decideAction(GtkWebView& view, WebKitPolicyDecision* decision) {
    auto* webAction =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    NavigationAction action;
    action.request = requestOf(webkit_navigation_action_get_request(webAction));
    action.navigationType = navigationTypeOf(webkit_navigation_action_get_navigation_type(webAction));
    const bool redirect = webkit_navigation_action_is_redirect(webAction) != FALSE;
    const std::string url = action.request.url ? action.request.url->absoluteString() : std::string();
    const std::weak_ptr<GtkWebView> weak = std::static_pointer_cast<GtkWebView>(view.sharedSelf<WebView>());

    // The load's own navigation: the view's own loads come back with the
    // request they were asked with (its cache policy, which WebKit's
    // request does not carry, included); a main-frame redirect keeps the
    // load's.
    std::shared_ptr<Navigation> own;
    bool isMain = false;
    bool formSubmission = false;
    if (view.formLoad_ && !view.formLoad_->submitted && cutAt(url, "#") == view.formLoad_->target && !redirect) {
      if (action.navigationType == NavigationType::formSubmitted && action.request.httpMethod == "POST") {
        view.formLoad_->submitted = true;
        own = view.formLoad_->navigation;
        formSubmission = true;
      } else {
        // The page made to submit the form, which nobody else sees.
        webkit_policy_decision_use(decision);
        return;
      }
    } else if (!redirect) {
      own = expectedFor(view, url);
    }
    if (own) {
      isMain = true;
      URLRequest asked = own->request();
      asked.url = action.request.url;
      for (const auto& [name, value] : action.request.allHTTPHeaderFields) asked.allHTTPHeaderFields.emplace(name, value);
      action.request = std::move(asked);
      // The form is ours: the load is the view's own, as any load it asks.
      if (formSubmission) action.navigationType = NavigationType::other;
      action.sourceFrame = mainFrame(view);
      action.targetFrame = mainFrame(view);
    } else if (redirect && view.current_ && !view.committed_ && !view.failed_) {
      isMain = true;
      action.request.cachePolicy = view.current_->request().cachePolicy;
      action.request.timeoutInterval = view.current_->request().timeoutInterval;
      action.sourceFrame = mainFrame(view);
      action.targetFrame = mainFrame(view);
    } else if (auto report = view.reports_->take(url)) {
      action.sourceFrame = report->source;
      action.shouldPerformDownload = report->download;
      if (report->target) {
        action.targetFrame = report->target;
      } else {
        action.targetFrame = unknownFrame(weak);
        action.targetFrameUnknown = true;
      }
    } else {
      action.sourceFrame = unknownFrame(weak);
      action.targetFrame = unknownFrame(weak);
      action.targetFrameUnknown = true;
    }

    auto held = std::make_shared<HeldPolicyDecision>(decision, true);
    askWhenCreated(weak, [weak, held, action = std::move(action), own, isMain, formSubmission] {
      auto view = weak.lock();
      if (!view) return held->answerAsFallback();
      auto decided = onceHandler<NavigationActionPolicy>(
          "decidePolicyForNavigationAction", [weak, held, own, isMain, formSubmission](NavigationActionPolicy policy) {
            DispatchQueue::main().async([weak, held, own, isMain, formSubmission, policy] {
              auto view = weak.lock();
              if (!view) return held->answerAsFallback();
              // The view never downloads: a download cancels too.
              const bool allow = policy == NavigationActionPolicy::allow;
              if (own) {
                if (allow) {
                  view->allowed_ = own;
                  if (formSubmission && view->formLoad_) {
                    view->formLoad_->allowed = true;
                  } else if (view->formLoad_) {
                    // A load asked for later replaces the form's.
                    view->endFormLoad(loadError(NSURLErrorDomain, static_cast<std::int64_t>(URLErrorCode::cancelled),
                                                "cancelled", view->formLoad_->navigation->request().url));
                  }
                } else {
                  std::erase(view->expected_, own);
                  // The page made for the form stays, empty, at the
                  // target's URL.
                  if (formSubmission) view->endFormLoad(std::nullopt);
                }
              } else if (isMain && !allow) {
                view->allowed_.reset();
              }
              held->answer(allow);
            });
          });
      auto delegate = view->navigationDelegate();
      if (!delegate) return decided(NavigationActionPolicy::allow);
      delegate->decidePolicyForNavigationAction(*view, action, decided);
    });
  }

  static void decideResponse(GtkWebView& view, WebKitPolicyDecision* decision) {
    auto* responseDecision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    NavigationResponse response;
    response.response = responseOf(webkit_response_policy_decision_get_response(responseDecision));
    response.isForMainFrame = webkit_response_policy_decision_is_main_frame_main_resource(responseDecision) != FALSE;
    response.canShowMIMEType = webkit_response_policy_decision_is_mime_type_supported(responseDecision) != FALSE;
    if (view.formLoad_ && !view.formLoad_->submitted && response.isForMainFrame) {
      // The page made to submit a form, which nobody else sees.
      webkit_policy_decision_use(decision);
      return;
    }
    const std::weak_ptr<GtkWebView> weak = std::static_pointer_cast<GtkWebView>(view.sharedSelf<WebView>());
    // Without a delegate, what WebKit cannot show is not loaded (nothing
    // downloads).
    auto held = std::make_shared<HeldPolicyDecision>(decision, response.canShowMIMEType);
    askWhenCreated(weak, [weak, held, response = std::move(response)] {
      auto view = weak.lock();
      if (!view) return held->answerAsFallback();
      auto decided =
          onceHandler<NavigationResponsePolicy>("decidePolicyForNavigationResponse", [weak, held](NavigationResponsePolicy policy) {
            DispatchQueue::main().async([weak, held, policy] {
              if (!weak.lock()) return held->answerAsFallback();
              held->answer(policy == NavigationResponsePolicy::allow);
            });
          });
      auto delegate = view->navigationDelegate();
      if (!delegate) return decided(response.canShowMIMEType ? NavigationResponsePolicy::allow
                                                             : NavigationResponsePolicy::cancel);
      delegate->decidePolicyForNavigationResponse(*view, response, decided);
    });
  }

  static gboolean decidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                               gpointer data) {
    auto& view = *static_cast<GtkWebView*>(data);
    switch (type) {
      case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
        decideAction(view, decision);
        break;
      case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        webkit_policy_decision_ignore(decision);
        break;
      case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
        decideResponse(view, decision);
        break;
    }
    return TRUE;
  }
};

void GtkWebView::connectNavigationDecisions() {
  reports_ = std::make_shared<NavigationReports>();
  g_signal_connect(view_, "decide-policy", G_CALLBACK(NavigationSignals::decidePolicy), this);
  g_signal_connect(view_, "user-message-received", G_CALLBACK(NavigationSignals::messageReceived), this);
}

FrameInfo GtkWebView::mainFrameInfo() {
  FrameInfo frame;
  // The extension's identifier of the main frame, once it has told it.
  frame.frameID = reports_->mainFrameId;
  frame.isMainFrame = true;
  if (const char* uri = webkit_web_view_get_uri(view_)) frame.url = uri;
  frame.securityOrigin = SecurityOrigin::forDocument(frame.url.empty() ? "about:blank" : frame.url, std::nullopt);
  frame.webView = sharedSelf<WebView>();
  return frame;
}

void refuseDownloads(WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer) {
                     const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
                     navigationDecisionLog().log(OSLogType::info,
                                                 std::string("A download is refused: ") + (uri != nullptr ? uri : ""));
                     webkit_download_cancel(download);
                   }),
                   nullptr);
}

}  // namespace platform::webkitgtk
