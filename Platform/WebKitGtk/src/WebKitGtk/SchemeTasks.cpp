#include "WebKitGtk/SchemeTasks.hpp"

#include <algorithm>
#include <climits>
#include <set>
#include <utility>

#include "Platform/Concurrency/DispatchQueue.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Diagnostics.hpp"
#include "Platform/Http/URLSession.hpp"
#include "Platform/WebKit/URLSchemeHandler.hpp"
#include "Platform/WebKit/URLSchemeTask.hpp"
#include "Platform/WebKit/UserContentController.hpp"
#include "Platform/WebKit/WebKit.hpp"
#include "WebKitGtk/SchemeResponseStream.hpp"
#include "WebKitGtk/ViewRegistry.hpp"

namespace platform::webkitgtk {

namespace {

/// The context's data key of the schemes registered with it.
constexpr const char* registeredSchemesKey = "tovel-registered-url-schemes";
constexpr const char* taskInconsistency = "NSInternalInconsistencyException";

/// A request's headers, a name given more than once joined with ", ".
HTTPHeaderFields schemeRequestHeaders(WebKitURISchemeRequest* request) {
  HTTPHeaderFields fields;
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  if (!headers) return fields;
  soup_message_headers_foreach(
      headers,
      [](const char* name, const char* value, gpointer data) {
        auto& into = *static_cast<HTTPHeaderFields*>(data);
        auto [found, added] = into.try_emplace(name, value);
        if (!added) found->second.append(", ").append(value);
      },
      &fields);
  return fields;
}

/// The request's body, read whole: WebKit hands it over as a stream of
/// what the page already gave, so reading it does not wait on the page.
std::optional<Data> schemeRequestBody(WebKitURISchemeRequest* request) {
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (!stream) return std::nullopt;
  Data body;
  std::uint8_t piece[16384];
  for (;;) {
    GError* error = nullptr;
    const gssize read = g_input_stream_read(stream, piece, sizeof piece, nullptr, &error);
    if (read < 0) {
      reportWarning(std::string("A scheme request's body could not be read: ") + error->message);
      g_error_free(error);
      break;
    }
    if (read == 0) break;
    body.append(std::span<const std::uint8_t>(piece, static_cast<std::size_t>(read)));
  }
  g_object_unref(stream);
  return body;
}

URLRequest schemeURLRequest(WebKitURISchemeRequest* request, WebKitWebView* view) {
  URLRequest made;
  made.url = URL::fromString(webkit_uri_scheme_request_get_uri(request));
  if (const char* method = webkit_uri_scheme_request_get_http_method(request); method && *method) {
    made.httpMethod = method;
  }
  made.allHTTPHeaderFields = schemeRequestHeaders(request);
  made.httpBody = schemeRequestBody(request);
  // WebKitGTK names no main document for a request: the view's page is it.
  if (const char* page = webkit_web_view_get_uri(view)) made.mainDocumentURL = URL::fromString(page);
  return made;
}

WebKitURISchemeResponse* schemeResponse(GInputStream* stream, const URLLoadResponse& response) {
  WebKitURISchemeResponse* made =
      webkit_uri_scheme_response_new(stream, std::max<std::int64_t>(response.expectedContentLength, -1));
  const int status = response.statusCode.value_or(200);
  webkit_uri_scheme_response_set_status(made, static_cast<guint>(std::clamp(status, 100, 999)), nullptr);
  if (response.mimeType) {
    std::string type = *response.mimeType;
    if (response.textEncodingName) type += "; charset=" + *response.textEncodingName;
    webkit_uri_scheme_response_set_content_type(made, type.c_str());
  }
  if (!response.allHeaderFields.empty()) {
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : response.allHeaderFields) {
      soup_message_headers_append(headers, name.c_str(), value.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(made, headers);  // takes them
  }
  return made;
}

class GtkSchemeTask final : public URLSchemeTask, public std::enable_shared_from_this<GtkSchemeTask> {
 public:
  GtkSchemeTask(WebKitURISchemeRequest* request, URLRequest urlRequest, std::weak_ptr<WebView> view,
                std::weak_ptr<URLSchemeHandler> handler)
      : request_(std::move(urlRequest)),
        pending_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))),
        view_(std::move(view)),
        handler_(std::move(handler)) {}

  ~GtkSchemeTask() override {
    // A task let go unanswered, or cut short after its response, must not
    // leave its load waiting: the load fails. WebKit is touched on the main
    // thread only, and the last holder may be elsewhere.
    WebKitURISchemeRequest* pending = std::exchange(pending_, nullptr);
    std::shared_ptr<SchemeResponseBody> body = state_ == State::responded ? body_ : nullptr;
    if (!pending && !body) return;
    auto abandon = [pending, body] {
      const Error error(std::string(NSURLErrorDomain), static_cast<std::int64_t>(URLErrorCode::unknown),
                        {{std::string(NSLocalizedDescriptionKey), std::string("The scheme handler gave up the request")}});
      if (pending) {
        GError* failure = gErrorForSchemeFailure(error);
        webkit_uri_scheme_request_finish_error(pending, failure);
        g_error_free(failure);
        g_object_unref(pending);
      }
      if (body) body->fail(gErrorForSchemeFailure(error));
    };
    if (MainActor::isMainThread()) {
      abandon();
    } else {
      DispatchQueue::main().async(std::move(abandon));
    }
  }

  const URLRequest& request() const override { return request_; }

  void didReceiveResponse(const URLLoadResponse& response) override {
    require(state_ != State::stopped, "This task has already been stopped");
    require(state_ != State::finished, "This task has already been finished");
    require(state_ != State::responded, "A response has already been sent for this task");
    state_ = State::responded;
    // The reader lets go of the body from inside WebKit's own calls: the
    // stop reaches the handler on a later turn.
    std::weak_ptr<GtkSchemeTask> weak = weak_from_this();
    auto made = makeSchemeResponseStream([weak] {
      DispatchQueue::main().async([weak] {
        if (auto self = weak.lock()) self->readerDropped();
      });
    });
    body_ = std::move(made.body);
    WebKitURISchemeResponse* answer = schemeResponse(made.stream, response);
    WebKitURISchemeRequest* pending = std::exchange(pending_, nullptr);
    webkit_uri_scheme_request_finish_with_response(pending, answer);
    g_object_unref(answer);
    g_object_unref(made.stream);
    g_object_unref(pending);
  }

  void didReceiveData(const Data& data) override {
    require(state_ != State::stopped, "This task has already been stopped");
    require(state_ != State::finished, "This task has already been finished");
    require(state_ == State::responded, "No response has been sent for this task");
    body_->append(data.bytes());
  }

  void didFinish() override {
    require(state_ != State::stopped, "This task has already been stopped");
    require(state_ != State::finished, "This task has already been finished");
    require(state_ == State::responded, "No response has been sent for this task");
    state_ = State::finished;
    body_->finish();
  }

  void didFailWithError(const Error& error) override {
    require(state_ != State::stopped, "This task has already been stopped");
    require(state_ != State::finished, "This task has already been finished");
    const bool responded = state_ == State::responded;
    state_ = State::finished;
    GError* failure = gErrorForSchemeFailure(error);
    if (responded) {
      body_->fail(failure);
      return;
    }
    WebKitURISchemeRequest* pending = std::exchange(pending_, nullptr);
    webkit_uri_scheme_request_finish_error(pending, failure);
    g_error_free(failure);
    g_object_unref(pending);
  }

  bool isUnanswered() const { return state_ == State::started; }

 private:
  enum class State { started, responded, finished, stopped };

  void require(bool condition, const char* reason) const {
    if (!condition) throw WebKitError(taskInconsistency, reason);
  }

  /// The page let go of the answer while it was still coming: the handler is
  /// told once. Without its view or handler there is no one to tell, and
  /// what still comes goes nowhere.
  void readerDropped() {
    if (state_ != State::responded) return;
    auto view = view_.lock();
    auto handler = handler_.lock();
    if (!view || !handler) return;
    state_ = State::stopped;
    handler->stopURLSchemeTask(*view, shared_from_this());
  }

  URLRequest request_;
  /// WebKit's request until the task answers it.
  WebKitURISchemeRequest* pending_;
  std::shared_ptr<SchemeResponseBody> body_;
  std::weak_ptr<WebView> view_;
  std::weak_ptr<URLSchemeHandler> handler_;
  State state_ = State::started;
};

void failSchemeRequest(WebKitURISchemeRequest* request, URLErrorCode code, const std::string& description) {
  const Error error(std::string(NSURLErrorDomain), static_cast<std::int64_t>(code),
                    {{std::string(NSLocalizedDescriptionKey), description}});
  GError* failure = gErrorForSchemeFailure(error);
  webkit_uri_scheme_request_finish_error(request, failure);
  g_error_free(failure);
}

void startSchemeRequest(WebKitURISchemeRequest* request) {
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  std::shared_ptr<WebView> owner = view ? webViewFor(view) : nullptr;
  std::shared_ptr<WebViewConfiguration> configuration = owner ? owner->configuration() : nullptr;
  const std::string scheme = webkit_uri_scheme_request_get_scheme(request);
  std::shared_ptr<URLSchemeHandler> handler =
      configuration ? configuration->urlSchemeHandlerForURLScheme(scheme) : nullptr;
  if (!handler) {
    failSchemeRequest(request, URLErrorCode::unsupportedURL, "No handler loads URLs of the scheme " + scheme);
    return;
  }
  auto task = std::make_shared<GtkSchemeTask>(request, schemeURLRequest(request, view), owner, handler);
  try {
    handler->startURLSchemeTask(*owner, task);
  } catch (...) {
    // A handler that throws fails its load rather than leaving it waiting.
    if (task->isUnanswered()) task->didFailWithError(Error::fromCurrentException());
  }
}

void onSchemeRequest(WebKitURISchemeRequest* request, gpointer) {
  // The handler starts on a turn of its own, never inside a call of ours
  // that made WebKit ask.
  g_object_ref(request);
  DispatchQueue::main().async([request] {
    startSchemeRequest(request);
    g_object_unref(request);
  });
}

}  // namespace

GError* gErrorForSchemeFailure(const Error& error) {
  const std::string& description = error.localizedDescription();
  if (error.domain() == NSURLErrorDomain && error.code() == static_cast<std::int64_t>(URLErrorCode::cancelled)) {
    return g_error_new_literal(WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED, description.c_str());
  }
  const auto code = static_cast<gint>(std::clamp<std::int64_t>(error.code(), INT_MIN, INT_MAX));
  return g_error_new_literal(g_quark_from_string(error.domain().c_str()), code, description.c_str());
}

void registerScheme(WebKitWebContext* context, const std::string& scheme) {
  using Schemes = std::set<std::string>;
  auto* schemes = static_cast<Schemes*>(g_object_get_data(G_OBJECT(context), registeredSchemesKey));
  if (!schemes) {
    schemes = new Schemes();
    g_object_set_data_full(G_OBJECT(context), registeredSchemesKey, schemes,
                           [](gpointer data) { delete static_cast<Schemes*>(data); });
  }
  if (!schemes->insert(scheme).second) return;
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), onSchemeRequest, nullptr, nullptr);
  // Secure, so its pages are secure contexts, and open to CORS requests.
  // WebKitGTK has no switch for letting the scheme bypass a page's content
  // security policy or for service workers on it: neither is set.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace platform::webkitgtk
