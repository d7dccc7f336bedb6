#include "Platform/WebKit/HeadlessPageDriver.hpp"

#include <algorithm>

#include "ExceptionNames.hpp"
#include "HeadlessPage.hpp"
#include "Platform/Events/Event.hpp"
#include "Platform/Objects/ObjectBridging.hpp"

namespace platform {

namespace {


/// A handler that fills `answer` once; a second call raises `WebKitError`.
template <class... Args, class T, class F>
std::function<void(Args...)> answering(std::shared_ptr<PageAnswer<T>> answer, std::string name, F convert) {
  return [answer, name = std::move(name), convert = std::move(convert)](Args... arguments) {
    if (answer->answered) {
      throw WebKitError(webKitInternalInconsistency,
                        "Completion handler passed to " + name + " was called more than once");
    }
    answer->value = convert(std::forward<Args>(arguments)...);
    answer->answered = true;
  };
}

}  // namespace

HeadlessPageDriver::HeadlessPageDriver(std::shared_ptr<HeadlessWebView> webView) : webView_(std::move(webView)) {
  if (!webView_) throw WebKitError(webKitInvalidArgument, "A page driver needs a web view");
}

FrameInfo HeadlessPageDriver::mainFrame() const {
  return HeadlessWebView::Page::info(*webView_, webView_->page_->frames.front());
}

std::optional<FrameInfo> HeadlessPageDriver::frame(std::uint64_t frameID) const {
  const PageFrame* found = webView_->page_->findFrame(frameID);
  if (!found) return std::nullopt;
  return HeadlessWebView::Page::info(*webView_, *found);
}

std::vector<FrameInfo> HeadlessPageDriver::frames() const {
  std::vector<FrameInfo> result;
  for (const PageFrame& frame : webView_->page_->frames) result.push_back(HeadlessWebView::Page::info(*webView_, frame));
  return result;
}

FrameInfo HeadlessPageDriver::requireFrame(std::uint64_t frameID) const {
  auto found = frame(frameID);
  if (!found) throw WebKitError(webKitInvalidArgument, "No frame " + std::to_string(frameID) + " in this page");
  return *found;
}

FrameInfo HeadlessPageDriver::addSubframe(std::uint64_t parentFrameID, const std::string& url, bool sandboxed) {
  const FrameInfo parent = requireFrame(parentFrameID);
  PageFrame frame;
  frame.id = nextFrameIdentifier();
  frame.parent = parentFrameID;
  frame.url = url;
  frame.origin = SecurityOrigin::forDocument(url, parent.securityOrigin, sandboxed);
  webView_->page_->frames.push_back(frame);
  return HeadlessWebView::Page::info(*webView_, frame);
}

bool HeadlessPageDriver::removeSubframe(std::uint64_t frameID) {
  auto& frames = webView_->page_->frames;
  const PageFrame* found = webView_->page_->findFrame(frameID);
  if (!found || found->parent == 0) return false;
  // The frame and everything below it.
  std::vector<std::uint64_t> gone{frameID};
  for (std::size_t i = 0; i < gone.size(); ++i) {
    for (const PageFrame& frame : frames) {
      if (frame.parent == gone[i]) gone.push_back(frame.id);
    }
  }
  std::erase_if(frames, [&](const PageFrame& frame) {
    return std::find(gone.begin(), gone.end(), frame.id) != gone.end();
  });
  return true;
}

std::shared_ptr<Navigation> HeadlessPageDriver::navigate(std::uint64_t frameID, const std::string& url,
                                                         NavigationType type, bool shouldPerformDownload) {
  auto source = frame(frameID);
  auto target = URL::fromString(url);
  if (!source || !target || target->scheme().empty()) return nullptr;
  if (source->isMainFrame) {
    auto load = std::make_shared<PageLoad>();
    load->request = URLRequest(*target);
    load->type = type;
    load->source = *source;
    load->shouldPerformDownload = shouldPerformDownload;
    return HeadlessWebView::Page::begin(*webView_, load);
  }
  // A subframe asks the delegate and then shows the URL; it reads nothing.
  auto navigation = std::make_shared<Navigation>(URLRequest(*target));
  NavigationAction action;
  action.request = navigation->request();
  action.navigationType = type;
  action.sourceFrame = *source;
  action.targetFrame = *source;
  action.shouldPerformDownload = shouldPerformDownload;
  std::weak_ptr<HeadlessWebView> weak = webView_;
  auto answer = std::make_shared<PageAnswer<NavigationActionPolicy>>();
  auto decided = answering<NavigationActionPolicy>(
      answer, "decidePolicyForNavigationAction", [](NavigationActionPolicy policy) { return policy; });
  auto apply = [weak, frameID, url, decided](NavigationActionPolicy policy) {
    decided(policy);
    auto view = weak.lock();
    if (!view || policy != NavigationActionPolicy::allow) return;
    PageFrame* frame = view->page_->findFrame(frameID);
    if (!frame) return;
    const PageFrame* parent = view->page_->findFrame(frame->parent);
    frame->url = url;
    frame->origin = SecurityOrigin::forDocument(url, parent ? std::optional(parent->origin) : std::nullopt);
  };
  auto view = webView_;
  onNextMainTurn([view, action, apply] {
    if (auto delegate = view->navigationDelegate()) {
      delegate->decidePolicyForNavigationAction(*view, action, apply);
    } else {
      apply(NavigationActionPolicy::allow);
    }
  });
  return navigation;
}

void HeadlessPageDriver::setTitle(std::optional<std::string> title) {
  HeadlessWebView::Page::setTitle(*webView_, std::move(title));
}

void HeadlessPageDriver::setURL(const std::string& url) {
  auto parsed = URL::fromString(url);
  if (!parsed || parsed->scheme().empty()) throw WebKitError(webKitInvalidArgument, "Not a URL: " + url);
  webView_->page_->frames.front().url = parsed->absoluteString();
  webView_->page_->committedURL = parsed;
  HeadlessWebView::Page::setURL(*webView_, parsed);
}

void HeadlessPageDriver::setFullscreenState(FullscreenState state) {
  if (webView_->page_->fullscreen == state) return;
  webView_->willChangeValue("fullscreenState");
  webView_->page_->fullscreen = state;
  webView_->didChangeValue("fullscreenState");
}

void HeadlessPageDriver::setHTTPResponder(const std::string& origin, HTTPResponder responder) {
  std::string key = origin;
  for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (responder) {
    webView_->page_->responders[key] = std::move(responder);
  } else {
    webView_->page_->responders.erase(key);
  }
}

void HeadlessPageDriver::holdLoads(bool hold) { webView_->page_->holdLoads = hold; }

void HeadlessPageDriver::holdRedirects(bool hold) { webView_->page_->holdRedirects = hold; }

bool HeadlessPageDriver::finishNavigation() {
  auto load = webView_->page_->load;
  if (!load || !load->held) return false;
  load->held = false;
  load->events.push_back(PageLoad::Response{URLLoadResponse::make(*load->request.url, "text/html", 0, "utf-8")});
  load->events.push_back(PageLoad::Finish{});
  HeadlessWebView::Page::wake(*webView_, load);
  return true;
}

bool HeadlessPageDriver::failNavigation(const Error& error) {
  auto load = webView_->page_->load;
  if (!load || load->phase == PageLoad::Phase::deciding) return false;
  load->held = false;
  HeadlessWebView::Page::fail(*webView_, load, error);
  return true;
}

void HeadlessPageDriver::crashContentProcess() { HeadlessWebView::Page::crash(*webView_); }

bool HeadlessPageDriver::postMessage(std::uint64_t frameID, const std::shared_ptr<ContentWorld>& world,
                                     const std::string& name, CFTypeRef body) {
  auto from = frame(frameID);
  if (!from || !webView_->isWebContentProcessRunning()) return false;
  auto configuration = webView_->configuration();
  auto controller = configuration ? configuration->userContentController() : nullptr;
  if (!controller) return false;
  ScriptMessage message{name, std::move(body), *from, world ? world : ContentWorld::page(), from->webView};
  controller->deliver(message);
  return true;
}

std::shared_ptr<PageAnswer<ScriptReply>> HeadlessPageDriver::postMessageWithReply(
    std::uint64_t frameID, const std::shared_ptr<ContentWorld>& world, const std::string& name, CFTypeRef body) {
  auto from = frame(frameID);
  if (!from || !webView_->isWebContentProcessRunning()) return nullptr;
  auto configuration = webView_->configuration();
  auto controller = configuration ? configuration->userContentController() : nullptr;
  if (!controller) return nullptr;
  auto answer = std::make_shared<PageAnswer<ScriptReply>>();
  ScriptMessage message{name, std::move(body), *from, world ? world : ContentWorld::page(), from->webView};
  controller->deliver(message, [answer](CFTypeRef value, std::optional<std::string> error) {
    answer->value = ScriptReply{std::move(value), std::move(error)};
    answer->answered = true;
  });
  return answer;
}

std::vector<EvaluationRecord> HeadlessPageDriver::evaluations() const {
  const auto& records = webView_->page_->evaluations;
  return std::vector<EvaluationRecord>(records.begin(), records.end());
}

std::size_t HeadlessPageDriver::evaluationCount() const { return webView_->page_->evaluationCount; }

void HeadlessPageDriver::setEvaluationAnswer(const std::string& script, CFTypeRef value) {
  webView_->page_->answers.insert_or_assign(script, std::variant<CFTypeRef, std::string>(std::move(value)));
}

void HeadlessPageDriver::setEvaluationFailure(const std::string& script, const std::string& message) {
  webView_->page_->answers.insert_or_assign(script, std::variant<CFTypeRef, std::string>(message));
}

void HeadlessPageDriver::holdEvaluations(bool hold) { webView_->page_->holdEvaluations = hold; }

void HeadlessPageDriver::completeEvaluation(std::size_t index, CFTypeRef value) {
  if (!webView_->page_->pendingEvaluations.contains(index)) {
    throw WebKitError(webKitInvalidArgument, "No pending script call " + std::to_string(index));
  }
  HeadlessWebView::Page::settle(*webView_, index, std::move(value), std::nullopt);
}

void HeadlessPageDriver::failEvaluation(std::size_t index, const std::string& message) {
  if (!webView_->page_->pendingEvaluations.contains(index)) {
    throw WebKitError(webKitInvalidArgument, "No pending script call " + std::to_string(index));
  }
  HeadlessWebView::Page::settle(
      *webView_, index, nullptr,
      loadError(WKErrorDomain, static_cast<std::int64_t>(WKErrorCode::javaScriptExceptionOccurred), message));
}

std::shared_ptr<Menu> HeadlessPageDriver::openContextMenu(CGPoint point) {
  auto menu = std::make_shared<Menu>();
  auto target = std::static_pointer_cast<Responder>(webView_);
  auto reload = std::make_shared<MenuItem>("Reload", "reload:");
  reload->setIdentifier(std::string(WKMenuItemIdentifierReload));
  reload->setTarget(target);
  menu->addItem(reload);
  bool developerExtras = false;
  if (auto configuration = webView_->configuration()) {
    if (auto preferences = configuration->preferences()) {
      developerExtras = bridgedValue<bool>(preferences->valueForKey("developerExtrasEnabled")).value_or(false);
    }
  }
  if (webView_->isInspectable() || developerExtras) {
    auto inspect = std::make_shared<MenuItem>("Inspect Element", "_inspectElement:");
    inspect->setIdentifier(std::string(WKMenuItemIdentifierInspectElement));
    inspect->setTarget(target);
    menu->addItem(inspect);
  }
  Event event;
  event.type = EventType::rightMouseDown;
  event.locationInWindow = webView_->convertPointTo(point, nullptr);
  event.clickCount = 1;
  webView_->willOpenMenu(*menu, event);
  return menu;
}

std::shared_ptr<WebView> HeadlessPageDriver::requestWindowOpen(std::uint64_t frameID, const std::string& url,
                                                               const WindowFeatures& features) {
  const FrameInfo source = requireFrame(frameID);
  auto target = URL::fromString(url.empty() ? "about:blank" : url);
  if (!target || target->scheme().empty()) throw WebKitError(webKitInvalidArgument, "Not a URL: " + url);
  auto delegate = webView_->uiDelegate();
  if (!delegate) return nullptr;
  NavigationAction action;
  action.request = URLRequest(*target);
  action.navigationType = NavigationType::other;
  action.sourceFrame = source;
  // The new view gets a configuration of its own, a copy of the opener's,
  // so what the delegate changes in it leaves the opener alone.
  auto configuration = webView_->configuration()->copy();
  auto created = delegate->createWebView(*webView_, configuration, action, features);
  if (!created) return nullptr;
  if (created->configuration() != configuration) {
    throw WebKitError(webKitInternalInconsistency,
                      "Returned WKWebView was not created with the given configuration.");
  }
  created->loadRequest(action.request);
  return created;
}

std::shared_ptr<PageAnswer<bool>> HeadlessPageDriver::runAlert(std::uint64_t frameID, const std::string& message) {
  const FrameInfo from = requireFrame(frameID);
  auto answer = std::make_shared<PageAnswer<bool>>();
  auto handler = answering<>(answer, "runJavaScriptAlertPanel", [] { return true; });
  if (auto delegate = webView_->uiDelegate()) {
    delegate->runJavaScriptAlertPanel(*webView_, message, from, handler);
  } else {
    handler();
  }
  return answer;
}

std::shared_ptr<PageAnswer<bool>> HeadlessPageDriver::runConfirm(std::uint64_t frameID, const std::string& message) {
  const FrameInfo from = requireFrame(frameID);
  auto answer = std::make_shared<PageAnswer<bool>>();
  auto handler = answering<bool>(answer, "runJavaScriptConfirmPanel", [](bool ok) { return ok; });
  if (auto delegate = webView_->uiDelegate()) {
    delegate->runJavaScriptConfirmPanel(*webView_, message, from, handler);
  } else {
    handler(false);
  }
  return answer;
}

std::shared_ptr<PageAnswer<std::optional<std::string>>> HeadlessPageDriver::runPrompt(
    std::uint64_t frameID, const std::string& prompt, std::optional<std::string> defaultText) {
  const FrameInfo from = requireFrame(frameID);
  using Text = std::optional<std::string>;
  auto answer = std::make_shared<PageAnswer<Text>>();
  auto handler = answering<Text>(answer, "runJavaScriptTextInputPanel", [](Text text) { return text; });
  if (auto delegate = webView_->uiDelegate()) {
    delegate->runJavaScriptTextInputPanel(*webView_, prompt, defaultText, from, handler);
  } else {
    handler(std::nullopt);
  }
  return answer;
}

std::shared_ptr<PageAnswer<std::optional<std::vector<URL>>>> HeadlessPageDriver::runOpenPanel(
    std::uint64_t frameID, const OpenPanelParameters& parameters) {
  const FrameInfo from = requireFrame(frameID);
  using Files = std::optional<std::vector<URL>>;
  auto answer = std::make_shared<PageAnswer<Files>>();
  auto handler = answering<Files>(answer, "runOpenPanel", [](Files files) { return files; });
  if (auto delegate = webView_->uiDelegate()) {
    delegate->runOpenPanel(*webView_, parameters, from, handler);
  } else {
    handler(std::nullopt);
  }
  return answer;
}

std::shared_ptr<PageAnswer<PermissionDecision>> HeadlessPageDriver::requestMediaCapture(std::uint64_t frameID,
                                                                                        MediaCaptureType type) {
  const FrameInfo from = requireFrame(frameID);
  auto answer = std::make_shared<PageAnswer<PermissionDecision>>();
  auto handler = answering<PermissionDecision>(
      answer, "requestMediaCapturePermission", [](PermissionDecision decision) { return decision; });
  if (auto delegate = webView_->uiDelegate()) {
    delegate->requestMediaCapturePermission(*webView_, from.securityOrigin, from, type, handler);
  } else {
    handler(PermissionDecision::prompt);
  }
  return answer;
}

std::shared_ptr<PageAnswer<ChallengeAnswer>> HeadlessPageDriver::requestAuthentication(
    const AuthenticationChallenge& challenge) {
  auto answer = std::make_shared<PageAnswer<ChallengeAnswer>>();
  auto handler = answering<AuthChallengeDisposition, std::optional<Credential>>(
      answer, "didReceiveAuthenticationChallenge",
      [](AuthChallengeDisposition disposition, std::optional<Credential> credential) {
        return ChallengeAnswer{disposition, std::move(credential)};
      });
  if (auto delegate = webView_->navigationDelegate()) {
    delegate->didReceiveAuthenticationChallenge(*webView_, challenge, handler);
  } else {
    handler(AuthChallengeDisposition::performDefaultHandling, std::nullopt);
  }
  return answer;
}

void HeadlessPageDriver::closeWindow() {
  if (auto delegate = webView_->uiDelegate()) delegate->webViewDidClose(*webView_);
}

}  // namespace platform
