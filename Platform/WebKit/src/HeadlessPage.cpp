/*
 * Simulates page loading, scripts and snapshots for a web view that has no engine behind it. A
 * load moves through the phases deciding, provisional, committed and done: begin queues the
 * delegate's decision, startProvisional follows an allowed one, and fetch turns the request into
 * response, body, finish, redirect or failure events. wake queues a turn of the main actor and
 * step takes one event in it, which keeps the delegate's callbacks in order. The queued steps of a
 * load first check that page_->load is still that load, because a newer load may have taken its
 * place. The process state, the rendered image and the held snapshots are read and changed under
 * mutex_.
 */
#include "HeadlessPage.hpp"

#include "Platform/Text/Ascii.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>

#include <unistd.h>

#include "ExceptionNames.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/CoreFoundation/CoreFoundation.hpp"
#include "Platform/Diagnostics.hpp"
#include "Platform/Fatal.hpp"
#include "Platform/Http/URLSession.hpp"
#include "Platform/WebKit/URLSchemeHandler.hpp"
#include "Platform/WebKit/WebViewEventOverrides.hpp"

namespace platform {

namespace {


/// A handler that must be called once: a second call raises `WebKitError`.
template <class... Args, class F>
std::function<void(Args...)> once(std::string name, F body) {
  // The flag lives on the heap because std::function can be copied: all copies of one handler
  // share it, so calling two different copies still counts as calling twice. It is set before the
  // body runs, so a handler that calls itself again from the body is caught as well.
  auto called = std::make_shared<bool>(false);
  return [called, name = std::move(name), body = std::move(body)](Args... arguments) {
    if (*called) throw WebKitError(webKitInternalInconsistency, "Completion handler passed to " + name +
                                                                           " was called more than once");
    *called = true;
    body(std::forward<Args>(arguments)...);
  };
}

std::string mimeTypeForPath(const std::string& path) {
  static const std::map<std::string, std::string, std::less<>> types{
      {"html", "text/html"},       {"htm", "text/html"},          {"xhtml", "application/xhtml+xml"},
      {"css", "text/css"},         {"js", "text/javascript"},     {"mjs", "text/javascript"},
      {"json", "application/json"}, {"txt", "text/plain"},        {"xml", "application/xml"},
      {"svg", "image/svg+xml"},    {"png", "image/png"},          {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},      {"gif", "image/gif"},          {"webp", "image/webp"},
      {"ico", "image/x-icon"},     {"wasm", "application/wasm"},  {"pdf", "application/pdf"},
      {"mp4", "video/mp4"},        {"mp3", "audio/mpeg"},         {"woff", "font/woff"},
      {"woff2", "font/woff2"}};
  // The extension counts only when its dot comes after the last slash. "/site/PAGE.HTML" gives
  // "html" and so text/html, while in "/v1.2/readme" the dot belongs to a directory and the result
  // is application/octet-stream.
  const std::size_t dot = path.rfind('.');
  const std::size_t slash = path.rfind('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "application/octet-stream";
  auto found = types.find(asciiLowercased(path.substr(dot + 1)));
  return found == types.end() ? "application/octet-stream" : found->second;
}

bool canShowMIMEType(const std::optional<std::string>& mimeType) {
  if (!mimeType) return true;  // the engine sniffs the content
  const std::string type = asciiLowercased(*mimeType);
  for (std::string_view prefix : {"text/", "image/", "video/", "audio/"}) {
    // rfind with position 0 can match only at the start, so this is a prefix test that does not
    // scan the rest of the string.
    if (type.rfind(prefix, 0) == 0) return true;
  }
  return type == "application/json" || type == "application/javascript" || type == "application/xhtml+xml" ||
         type == "application/xml" || type == "application/pdf" || type == "application/wasm";
}

// Maps a character to its six-bit value, taking both the standard alphabet and the URL-safe one,
// where '-' and '_' stand in for '+' and '/'. Gives -1 for anything else, '=' included, which the
// caller has to handle first.
int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+' || c == '-') return 62;
  if (c == '/' || c == '_') return 63;
  return -1;
}

// Collects six bits per character and emits a byte whenever eight are there. For "TWE=" the bit
// count goes 6, then 12 (a byte, 4 left), then 10 (a byte, 2 left), which gives the two bytes of
// "Ma". White space is skipped, and the number of '=' signs is not checked.
std::optional<std::vector<std::uint8_t>> base64Decoded(std::string_view text) {
  std::vector<std::uint8_t> bytes;
  std::uint32_t buffer = 0;
  int bits = 0;
  bool padding = false;
  for (char c : text) {
    if (c == '=') {
      padding = true;
      continue;
    }
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    const int value = base64Value(c);
    // Once a '=' has been seen, only more '=' or white space may follow; data after the padding
    // makes the whole text malformed.
    if (value < 0 || padding) return std::nullopt;
    // Old bits fall off the top of the 32-bit buffer. That does no harm, since fewer than eight
    // unread bits are left after each round and only the low bits are read.
    buffer = (buffer << 6) | static_cast<std::uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<std::uint8_t>((buffer >> bits) & 0xFF));
    }
  }
  if (bits >= 6) return std::nullopt;  // a lone character cannot end a group
  return bytes;
}

// Turns each "%XX" into one byte and copies the other characters as they are, so "a%20b" becomes
// the three bytes of "a b" and '+' stays '+'. A '%' without two hex digits after it, as in "50%"
// or "%4", fails the whole text.
std::optional<std::vector<std::uint8_t>> percentDecoded(std::string_view text) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      bytes.push_back(static_cast<std::uint8_t>(text[i]));
      continue;
    }
    if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
        !std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      return std::nullopt;
    }
    // stoi cannot throw here: the check above has made sure that both characters are hex digits.
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16)));
    i += 2;
  }
  return bytes;
}

/// A `data:` URL's MIME type, encoding and bytes; none when it is malformed.
struct DataURL {
  std::string mimeType;
  // Set from a charset parameter, or to US-ASCII when the URL names no type; otherwise none, and
  // the response then carries no encoding.
  std::optional<std::string> encoding;
  Data bytes;
};

// Expects text that starts with "data:", which fetch has made sure of through the scheme. For
// "data:text/html;charset=UTF-8;base64,PGI+" the suffix ";base64" is cut from the header first,
// then the type is text/html, the encoding UTF-8 and the bytes are "<b>".
std::optional<DataURL> decodeDataURL(std::string_view text) {
  text.remove_prefix(5);  // "data:"
  // The first comma ends the header; later ones belong to the payload.
  const std::size_t comma = text.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  std::string_view header = text.substr(0, comma);
  const std::string_view payload = text.substr(comma + 1);
  bool base64 = false;
  if (header.size() >= 7 && asciiLowercased(header.substr(header.size() - 7)) == ";base64") {
    base64 = true;
    header.remove_suffix(7);
  }
  DataURL result;
  const std::size_t semicolon = header.find(';');
  result.mimeType = asciiLowercased(header.substr(0, semicolon));
  // A header without a type, as in "data:,hi", means plain US-ASCII text. This stands before the
  // charset test so that "data:;charset=utf-8,hi" can still replace the encoding.
  if (result.mimeType.empty()) {
    result.mimeType = "text/plain";
    result.encoding = "US-ASCII";
  }
  if (semicolon != std::string_view::npos) {
    const std::string parameters = asciiLowercased(header.substr(semicolon + 1));
    // The test uses the lowercased copy, but the value is cut from the original header and keeps
    // its case. The 9 skips the semicolon and the eight characters of "charset=".
    if (parameters.rfind("charset=", 0) == 0) result.encoding = std::string(header.substr(semicolon + 9));
  }
  // Percent decoding must come before base64 decoding, because a base64 payload may itself hold
  // escapes such as "%2B" for '+' or "%3D" for '='.
  auto decodedPayload = percentDecoded(payload);
  if (!decodedPayload) return std::nullopt;
  if (base64) {
    decodedPayload = base64Decoded(std::string_view(reinterpret_cast<const char*>(decodedPayload->data()),
                                                    decodedPayload->size()));
    if (!decodedPayload) return std::nullopt;
  }
  result.bytes = Data(std::move(*decodedPayload));
  return result;
}

std::string originKey(const URL& url) {
  std::string key = asciiLowercased(url.scheme()) + "://" + asciiLowercased(url.host().value_or(""));
  if (auto port = url.port()) key += ":" + std::to_string(*port);
  return key;
}

/// The text a function body's last statement returns, when it is a string
/// literal (`return 'ok';`).
std::optional<std::string> returnedLiteral(std::string_view body) {
  // Drops trailing semicolons and white space, so that the last character has to be the closing
  // quote.
  while (!body.empty() && (std::isspace(static_cast<unsigned char>(body.back())) || body.back() == ';')) {
    body.remove_suffix(1);
  }
  if (body.size() < 2) return std::nullopt;
  const char quote = body.back();
  if (quote != '\'' && quote != '"') return std::nullopt;
  // Searches backwards from just before the closing quote. In "return 'ok'" the closing quote is
  // at 10 and the opening one at 7, so the literal is the two characters from 8 on.
  const std::size_t open = body.rfind(quote, body.size() - 2);
  if (open == std::string_view::npos) return std::nullopt;
  const std::string_view literal = body.substr(open + 1, body.size() - open - 2);
  // Escapes are not interpreted, so a literal holding a backslash is treated as no literal at all
  // rather than returned with the wrong text.
  if (literal.find('\\') != std::string_view::npos) return std::nullopt;
  std::string_view before = body.substr(0, open);
  while (!before.empty() && std::isspace(static_cast<unsigned char>(before.back()))) before.remove_suffix(1);
  constexpr std::string_view keyword = "return";
  // What stands right before the opening quote must be the keyword. For "return 'a' + 'b'" the
  // text before the last literal ends in '+', so the expression is not mistaken for the literal
  // 'b'.
  if (before.size() < keyword.size() || before.substr(before.size() - keyword.size()) != keyword) return std::nullopt;
  before.remove_suffix(keyword.size());
  // The keyword must stand alone: in "myreturn 'x'" a letter comes before it, and the text is
  // refused.
  if (!before.empty() && !std::isspace(static_cast<unsigned char>(before.back())) && before.back() != ';' &&
      before.back() != '}' && before.back() != '{') {
    return std::nullopt;
  }
  return std::string(literal);
}

// Hands out made-up identifiers that rise from 41000, a different one for each launch. The number
// of the running process is stepped over, so that the simulated content process can be told apart
// from it.
std::int32_t newProcessIdentifier() {
  static std::atomic<std::int32_t> next{41000};
  std::int32_t identifier = next.fetch_add(1);
  if (identifier == static_cast<std::int32_t>(::getpid())) identifier = next.fetch_add(1);
  return identifier;
}

Error scriptError(WKErrorCode code, const std::string& description) {
  return loadError(WKErrorDomain, static_cast<std::int64_t>(code), description);
}

}  // namespace

// Counting starts at 1, which leaves 0 free: info takes a parent of 0 as the mark of the main
// frame, and begin takes a source frame of 0 as not set.
std::uint64_t nextFrameIdentifier() {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1);
}

// Callbacks go through here so that they run after the current call has returned. Callers see the
// same order whether an answer was ready at once or not, and a delegate is not entered again from
// inside its own call.
void onNextMainTurn(std::function<void()> job) {
  // A plain job of the main actor: the page's callbacks need no task of
  // their own. A callback that throws is reported, as the error of a task
  // that nobody awaits would be, and the page goes on.
  MainActor::shared().executor()->enqueue(Job([job = std::move(job)] {
    try {
      job();
    } catch (...) {
      reportError("A headless page callback threw: " + detail::describeError(std::current_exception()));
    }
  }));
}

// ---------------------------------------------------------------- scheme tasks

void HeadlessSchemeTask::require(bool condition, const char* reason) const {
  if (!condition) throw WebKitError(webKitInternalInconsistency, reason);
}

// Appends the event to the load's queue and asks for a pump. The task does not keep its load
// alive, so events for a load that is gone are dropped without an error.
void HeadlessSchemeTask::post(PageLoad::Event event) {
  if (auto load = load_.lock()) {
    load->events.push_back(std::move(event));
    if (wake_) wake_();
  }
}

// The three checks run from the final states to the expected one, so that the exception names the
// most fitting reason. The state changes before the event is posted, and a second response is
// refused from then on.
void HeadlessSchemeTask::didReceiveResponse(const URLLoadResponse& response) {
  require(state_ != State::stopped, "This task has already been stopped");
  require(state_ != State::finished, "This task has already been finished");
  require(state_ != State::responded, "A response has already been sent for this task");
  state_ = State::responded;
  post(PageLoad::Response{response});
}

// May be called many times between the response and the end; each call adds a separate body event,
// and step appends them in order.
void HeadlessSchemeTask::didReceiveData(const Data& data) {
  require(state_ != State::stopped, "This task has already been stopped");
  require(state_ != State::finished, "This task has already been finished");
  require(state_ == State::responded, "No response has been sent for this task");
  post(PageLoad::Body{data});
}

void HeadlessSchemeTask::didFinish() {
  require(state_ != State::stopped, "This task has already been stopped");
  require(state_ != State::finished, "This task has already been finished");
  require(state_ == State::responded, "No response has been sent for this task");
  state_ = State::finished;
  post(PageLoad::Finish{});
}

// Unlike didFinish this needs no response first, as a handler may fail before it has anything to
// answer.
void HeadlessSchemeTask::didFailWithError(const Error& error) {
  require(state_ != State::stopped, "This task has already been stopped");
  require(state_ != State::finished, "This task has already been finished");
  state_ = State::finished;
  post(PageLoad::Failure{error});
}

// ---------------------------------------------------------------- the engine's steps

std::shared_ptr<HeadlessWebView> HeadlessWebView::Page::owner(HeadlessWebView& view) {
  // Shares the ownership of the view that `view` is.
  return std::shared_ptr<HeadlessWebView>(view.Responder::shared_from_this(), &view);
}

// Describes a frame as it is now. The result is a snapshot: a later commit changes the frame's URL
// and origin but not the copies handed out before.
FrameInfo HeadlessWebView::Page::info(HeadlessWebView& view, const PageFrame& frame) {
  FrameInfo result;
  result.frameID = frame.id;
  result.isMainFrame = frame.parent == 0;
  result.url = frame.url;
  result.securityOrigin = frame.origin;
  result.webView = std::static_pointer_cast<WebView>(owner(view));
  return result;
}

// Setting the same URL again is silent. Otherwise the two notifications must enclose the
// assignment, so that observers can read the old value in the first and the new one in the second.
void HeadlessWebView::Page::setURL(HeadlessWebView& view, std::optional<URL> url) {
  Page& page = *view.page_;
  if (page.url == url) return;
  view.willChangeValue("URL");
  page.url = std::move(url);
  view.didChangeValue("URL");
}

void HeadlessWebView::Page::setTitle(HeadlessWebView& view, std::optional<std::string> title) {
  Page& page = *view.page_;
  if (page.title == title) return;
  view.willChangeValue("title");
  page.title = std::move(title);
  // The current history entry shows the page's title, so it is updated along with it and before
  // observers hear of the change.
  view.backForwardList_->setCurrentTitle(page.title);
  view.didChangeValue("title");
}

// After a crash the next load brings the process back, under a new identifier. While the process
// runs this does nothing, so begin can call it for each load.
void HeadlessWebView::Page::relaunchIfNeeded(HeadlessWebView& view) {
  std::lock_guard lock(view.mutex_);
  if (view.webContentProcessRunning_) return;
  view.webContentProcessRunning_ = true;
  view.processIdentifier_ = newProcessIdentifier();
}

// Makes `load` the page's current load and returns its navigation at once; the policy question
// follows in a later main turn. A load still under way is cancelled first, so the page has at most
// one current load.
std::shared_ptr<Navigation> HeadlessWebView::Page::begin(HeadlessWebView& view, std::shared_ptr<PageLoad> load) {
  Page& page = *view.page_;
  relaunchIfNeeded(view);
  if (page.load) {
    // The copy is needed: cancel takes its load by reference and end resets page.load on the way,
    // which would leave a reference to page.load empty.
    auto previous = page.load;
    cancel(view, previous,
           loadError(NSURLErrorDomain, static_cast<std::int64_t>(URLErrorCode::cancelled), "cancelled",
                     previous->request.url));
  }
  load->navigation = std::make_shared<Navigation>(load->request);
  // Redirects overwrite load->request, so the first URL is kept apart for the history entry that
  // commit makes.
  load->initialURL = load->request.url;
  if (load->source.frameID == 0) load->source = info(view, page.frames.front());
  page.load = load;
  // Kept for reload, which repeats this request. It holds the request as first made, not the
  // target of a redirect.
  page.lastRequest = load->request;
  // The queued job holds the view by shared ownership, so the view cannot go away before the job
  // has run.
  auto self = owner(view);
  onNextMainTurn([self, load] { decideAction(*self, load, false); });
  return load->navigation;
}

// Takes a load out of the page without telling the navigation delegate; that is left to the
// callers. For a load that is no longer the page's current one, only its own phase and queue
// change, and the newer load stays untouched.
void HeadlessWebView::Page::end(HeadlessWebView& view, const std::shared_ptr<PageLoad>& load) {
  Page& page = *view.page_;
  // Read before the phase changes below. A load still in the deciding phase was not reported as
  // loading, so its end must not raise a change of "loading" either.
  const bool wasLoading = page.load == load && load->phase != PageLoad::Phase::deciding;
  // A load that never committed leaves the page it would have replaced.
  if (page.load == load && load->phase == PageLoad::Phase::provisional) setURL(view, page.committedURL);
  if (wasLoading) view.willChangeValue("loading");
  load->phase = PageLoad::Phase::done;
  load->events.clear();
  if (page.load == load) page.load.reset();
  if (wasLoading) view.didChangeValue("loading");
}

// Ends a load from outside, for a newer load or stopLoading. In contrast to fail, the delegate
// hears of it in a later turn, so the caller can finish its own work first. A load still waiting
// for its first policy answer disappears without a callback.
void HeadlessWebView::Page::cancel(HeadlessWebView& view, const std::shared_ptr<PageLoad>& load, const Error& error) {
  // Kept because end sets the phase to done, and the phase before that decides which callback is
  // due.
  const PageLoad::Phase phase = load->phase;
  if (load->task && load->task->isActive()) {
    // The task is stopped before its handler is told, so that the handler finds it already stopped
    // when it is called.
    load->task->stop();
    if (load->handler) load->handler->stopURLSchemeTask(view, load->task);
  }
  end(view, load);
  if (phase == PageLoad::Phase::deciding || phase == PageLoad::Phase::done) return;
  auto self = owner(view);
  onNextMainTurn([self, load, phase, error] {
    auto delegate = self->navigationDelegate();
    if (!delegate) return;
    if (phase == PageLoad::Phase::provisional) {
      delegate->didFailProvisionalNavigation(*self, load->navigation, error);
    } else {
      delegate->didFailNavigation(*self, load->navigation, error);
    }
  });
}

// Ends a load because of an error of its own and tells the delegate right away, as its callers
// already run in a main turn of their own. Whether the load had committed picks the callback. A
// second failure of the same load is ignored.
void HeadlessWebView::Page::fail(HeadlessWebView& view, const std::shared_ptr<PageLoad>& load, const Error& error) {
  if (load->phase == PageLoad::Phase::done) return;
  const PageLoad::Phase phase = load->phase;
  if (load->task && load->task->isActive()) {
    load->task->stop();
    if (load->handler) load->handler->stopURLSchemeTask(view, load->task);
  }
  end(view, load);
  if (auto delegate = view.navigationDelegate()) {
    if (phase == PageLoad::Phase::committed) {
      delegate->didFailNavigation(view, load->navigation, error);
    } else if (phase == PageLoad::Phase::provisional) {
      delegate->didFailProvisionalNavigation(view, load->navigation, error);
    }
  }
}

// Asks the delegate whether the load may go on, first for the request itself and again for each
// redirect target. The answer may come at once or much later; either way it takes effect in a
// fresh turn, and only if the load is still current. Without a delegate the answer is allow.
void HeadlessWebView::Page::decideAction(HeadlessWebView& view, const std::shared_ptr<PageLoad>& load, bool redirect) {
  if (view.page_->load != load) return;
  NavigationAction action;
  action.request = load->request;
  action.navigationType = load->type;
  action.sourceFrame = load->source;
  action.targetFrame = info(view, view.page_->frames.front());
  action.shouldPerformDownload = load->shouldPerformDownload;
  auto self = owner(view);
  auto decided = once<NavigationActionPolicy>(
      "decidePolicyForNavigationAction", [self, load, redirect](NavigationActionPolicy policy) {
        onNextMainTurn([self, load, redirect, policy] {
          if (self->page_->load != load) return;
          if (policy != NavigationActionPolicy::allow) {
            // The web view never downloads: a download ends the load too.
            if (redirect) {
              fail(*self, load,
                   loadError(WebKitErrorDomain, WebKitErrorFrameLoadInterruptedByPolicyChange,
                             "Frame load interrupted", load->request.url));
            } else {
              // Nothing has started yet at this point, so a refused first request ends quietly. A
              // refused redirect has a provisional navigation behind it and is reported as a
              // failure instead.
              end(*self, load);
            }
            return;
          }
          if (redirect) {
            setURL(*self, load->request.url);
            if (auto delegate = self->navigationDelegate()) {
              delegate->didReceiveServerRedirectForProvisionalNavigation(*self, load->navigation);
            }
            // The fetch waits one more turn, so that the delegate's redirect callback can still
            // stop the load or replace it before the target is asked.
            onNextMainTurn([self, load] {
              if (self->page_->load != load) return;
              if (self->page_->holdRedirects && !load->substitute) {
                // Parks the load before the redirect target is fetched; it stays provisional until
                // something outside this method takes it further. Substitute data needs no fetch
                // and is not held.
                load->held = true;
                return;
              }
              fetch(*self, load);
            });
          } else {
            startProvisional(*self, load);
          }
        });
      });
  if (auto delegate = view.navigationDelegate()) {
    delegate->decidePolicyForNavigationAction(view, action, decided);
  } else {
    decided(NavigationActionPolicy::allow);
  }
}

// The load becomes visible here: "loading" turns true, the URL shows the requested address, and
// the delegate hears of the start. The phase has to change between the two notifications, because
// isLoading is derived from it.
void HeadlessWebView::Page::startProvisional(HeadlessWebView& view, const std::shared_ptr<PageLoad>& load) {
  view.willChangeValue("loading");
  load->phase = PageLoad::Phase::provisional;
  view.didChangeValue("loading");
  setURL(view, load->request.url);
  if (auto delegate = view.navigationDelegate()) delegate->didStartProvisionalNavigation(view, load->navigation);
  auto self = owner(view);
  onNextMainTurn([self, load] {
    if (self->page_->load != load) return;
    if (self->page_->holdLoads && !load->substitute) {
      load->held = true;
      return;
    }
    fetch(*self, load);
  });
}

// Queues one step, unless one is queued already, the delegate still has to decide on the response,
// or nothing is left to do. It is cheap to call after each new event: three events posted together
// cause one turn, and step wakes the load again for the next.
void HeadlessWebView::Page::wake(HeadlessWebView& view, const std::shared_ptr<PageLoad>& load) {
  if (load->pumping || load->waiting || load->events.empty() || load->phase == PageLoad::Phase::done) return;
  load->pumping = true;
  auto self = owner(view);
  onNextMainTurn([self, load] {
    // Cleared before the step, which would otherwise be unable to queue its successor.
    load->pumping = false;
    step(*self, load);
  });
}

// Finds out where the content comes from and posts the matching events. The order of the tests
// matters: substitute data wins over everything, and a scheme handler registered by the embedder
// wins over the built-in schemes. The URL is dereferenced without a test, so a load must not get
// here without one.
void HeadlessWebView::Page::fetch(HeadlessWebView& view, const std::shared_ptr<PageLoad>& load) {
  if (view.page_->load != load) return;
  const URL& url = *load->request.url;
  // Events are only queued here and handled by step in a later turn, so `url`, which refers into
  // load->request, stays valid to the end of this method.
  auto post = [&](std::vector<PageLoad::Event> events) {
    for (auto& event : events) load->events.push_back(std::move(event));
    wake(view, load);
  };
  auto failWith = [&](URLErrorCode code, const std::string& description) {
    post({PageLoad::Failure{loadError(NSURLErrorDomain, static_cast<std::int64_t>(code), description, url)}});
  };
  if (load->substitute) {
    const auto& [data, type] = *load->substitute;
    const auto& [mimeType, encoding] = type;
    post({PageLoad::Response{URLLoadResponse::make(url, mimeType, static_cast<std::int64_t>(data.size()),
                                                   encoding.empty() ? std::nullopt : std::optional(encoding))},
          PageLoad::Body{data}, PageLoad::Finish{}});
    return;
  }
  const std::string scheme = asciiLowercased(url.scheme());
  if (auto handler = view.schemeHandlerFor(scheme)) {
    URLRequest request = load->request;
    request.mainDocumentURL = url;
    // Both references are weak because the load owns the task and the task owns this callback. A
    // strong reference to the load would close a cycle, and one to the view would keep it alive
    // for as long as a handler holds on to the task.
    std::weak_ptr<HeadlessWebView> weak = owner(view);
    load->handler = handler;
    std::weak_ptr<PageLoad> weakLoad = load;
    load->task = std::make_shared<HeadlessSchemeTask>(std::move(request), load, [weak, weakLoad] {
      auto self = weak.lock();
      auto current = weakLoad.lock();
      if (self && current) wake(*self, current);
    });
    try {
      handler->startURLSchemeTask(view, load->task);
    } catch (...) {
      // A handler that throws fails its load rather than leaving it hanging.
      if (load->task->isActive()) {
        load->task->stop();
        post({PageLoad::Failure{Error::fromCurrentException()}});
      }
    }
    return;
  }
  if (scheme == "about") {
    // "about:blank" with any query or fragment is the blank page too.
    const std::string& text = url.absoluteString();
    if (text.substr(0, text.find_first_of("?#")) == "about:blank") {
      // A lone finish event, with no response, skips the response policy question; step commits
      // such a load when it reaches the event.
      post({PageLoad::Finish{}});
    } else {
      failWith(URLErrorCode::unsupportedURL, "unsupported URL");
    }
    return;
  }
  if (scheme == "data") {
    auto decoded = decodeDataURL(url.absoluteString());
    if (!decoded) return failWith(URLErrorCode::badURL, "bad URL");
    const auto length = static_cast<std::int64_t>(decoded->bytes.size());
    post({PageLoad::Response{URLLoadResponse::make(url, decoded->mimeType, length, decoded->encoding)},
          PageLoad::Body{decoded->bytes}, PageLoad::Finish{}});
    return;
  }
  if (scheme == "file") {
    const std::string path = url.decodedPath();
    std::error_code error;
    // Tested before opening, because on some platforms a stream opens a directory without an error
    // and fails only when it is read.
    if (std::filesystem::is_directory(path, error)) {
      return failWith(URLErrorCode::unknown, "The file is a directory.");
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) return post({PageLoad::Failure{loadError(NSURLErrorDomain, -1100,
                                                        "The requested URL was not found on this server.", url)}});
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const auto length = static_cast<std::int64_t>(bytes.size());
    post({PageLoad::Response{URLLoadResponse::make(url, mimeTypeForPath(path), length)},
          PageLoad::Body{Data(std::move(bytes))}, PageLoad::Finish{}});
    return;
  }
  if (scheme == "http" || scheme == "https") {
    // No network is used: a function registered for the URL's origin plays the server. An origin
    // without one behaves like a host that refuses the connection.
    auto responder = view.page_->responders.find(originKey(url));
    if (responder == view.page_->responders.end()) {
      return failWith(URLErrorCode::cannotConnectToHost, "Could not connect to the server.");
    }
    HTTPAnswer answer;
    try {
      answer = responder->second(load->request);
    } catch (...) {
      return failWith(URLErrorCode::badServerResponse, Error::fromCurrentException().localizedDescription());
    }
    auto location = answer.headers.find("Location");
    // A 3xx answer without a Location header is not a redirect and is passed on below as an
    // ordinary response.
    if (answer.statusCode >= 300 && answer.statusCode < 400 && location != answer.headers.end()) {
      auto target = URL::fromString(location->second);
      if (!target || target->scheme().empty()) return failWith(URLErrorCode::badServerResponse, "bad server response");
      URLRequest next = load->request;
      next.url = *target;
      // After a 303 the target is fetched with GET and without the body. With the other redirect
      // statuses the method and the body go along to the target.
      if (answer.statusCode == 303) {
        next.httpMethod = "GET";
        next.httpBody.reset();
        next.httpBodyStream.reset();
      }
      return post({PageLoad::Redirect{std::move(next)}});
    }
    const Data body = answer.body;
    post({PageLoad::Response{URLLoadResponse::http(url, answer.statusCode, std::move(answer.headers))},
          PageLoad::Body{body}, PageLoad::Finish{}});
    return;
  }
  failWith(URLErrorCode::unsupportedURL, "unsupported URL");
}

// Turns the provisional load into the page's content. The history entry is made before the title
// is cleared, because setTitle writes to the current entry and would otherwise blank the title of
// the page being left.
void HeadlessWebView::Page::commit(HeadlessWebView& view, const std::shared_ptr<PageLoad>& load) {
  Page& page = *view.page_;
  load->phase = PageLoad::Phase::committed;
  // The new document replaces the old one: its subframes go, the main frame
  // stays and takes the document's origin.
  PageFrame& main = page.frames.front();
  // Removing the elements after the first leaves `main` valid, as it refers to the first one.
  page.frames.erase(page.frames.begin() + 1, page.frames.end());
  main.url = load->request.url->absoluteString();
  main.origin = SecurityOrigin::forDocument(main.url, std::nullopt);
  // From here on reload and reloadFromOrigin have something to load again.
  page.hasPage = true;
  page.documentText.clear();
  // The address that end goes back to when a later load fails before it commits.
  page.committedURL = load->request.url;
  // The history gets both the final URL and the one first asked for. The type and the history item
  // let it tell a new visit from a reload or a move within the list.
  view.backForwardList_->didCommit(*load->request.url, load->initialURL.value_or(*load->request.url), load->type,
                                   load->historyItem);
  setURL(view, load->request.url);
  setTitle(view, std::string());
  if (auto delegate = view.navigationDelegate()) delegate->didCommitNavigation(view, load->navigation);
}

// Handles one event per turn, so that delegate callbacks and other main-actor work can run between
// two events. Response and body events lead on to the next one; a finish or failure ends the load,
// and a redirect starts over with the policy question.
void HeadlessWebView::Page::step(HeadlessWebView& view, const std::shared_ptr<PageLoad>& load) {
  if (view.page_->load != load || load->waiting || load->events.empty()) return;
  PageLoad::Event event = std::move(load->events.front());
  load->events.pop_front();
  auto self = owner(view);
  if (auto* response = std::get_if<PageLoad::Response>(&event)) {
    NavigationResponse navigationResponse;
    navigationResponse.response = response->response;
    navigationResponse.isForMainFrame = true;
    navigationResponse.canShowMIMEType = canShowMIMEType(response->response.mimeType);
    // Stops the pump until the answer arrives. Body events may keep coming in the meantime and
    // wait in the queue, so none is taken before the page has committed.
    load->waiting = true;
    auto decided = once<NavigationResponsePolicy>(
        "decidePolicyForNavigationResponse", [self, load](NavigationResponsePolicy policy) {
          onNextMainTurn([self, load, policy] {
            if (self->page_->load != load) return;
            load->waiting = false;
            if (policy != NavigationResponsePolicy::allow) {
              fail(*self, load,
                   loadError(WebKitErrorDomain, WebKitErrorFrameLoadInterruptedByPolicyChange,
                             "Frame load interrupted", load->request.url));
              return;
            }
            commit(*self, load);
            // Events that arrived while the load was waiting did not queue a step, so the pump has
            // to be started again here.
            wake(*self, load);
          });
        });
    if (auto delegate = view.navigationDelegate()) {
      delegate->decidePolicyForNavigationResponse(view, navigationResponse, decided);
    } else {
      decided(NavigationResponsePolicy::allow);
    }
    return;
  }
  if (const auto* body = std::get_if<PageLoad::Body>(&event)) {
    // The model runs no page; only a search reads its bytes.
    if (load->phase == PageLoad::Phase::committed) {
      const auto bytes = body->data.bytes();
      view.page_->documentText.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
  } else if (std::holds_alternative<PageLoad::Finish>(event)) {
    // This is the load that came without a response. Committing first gives the delegate its
    // commit callback before the finish callback.
    if (load->phase == PageLoad::Phase::provisional) commit(view, load);  // "about:blank"
    // The load ends before the delegate is called, so isLoading is already false in
    // didFinishNavigation unless an observer has started another load.
    end(view, load);
    if (auto delegate = view.navigationDelegate()) delegate->didFinishNavigation(view, load->navigation);
    return;
  } else if (auto* failure = std::get_if<PageLoad::Failure>(&event)) {
    fail(view, load, failure->error);
    return;
  } else if (auto* redirect = std::get_if<PageLoad::Redirect>(&event)) {
    // Twenty redirects are followed and the twenty-first fails the load, which ends loops between
    // two addresses that send to each other.
    if (++load->redirects > 20) {
      fail(view, load,
           loadError(NSURLErrorDomain, static_cast<std::int64_t>(URLErrorCode::httpTooManyRedirects),
                     "too many HTTP redirects", load->request.url));
      return;
    }
    load->request = redirect->request;
    decideAction(view, load, true);
    // The pump is not woken here: the events of the redirect target come from the fetch that
    // follows an allowed answer.
    return;
  }
  wake(view, load);
}

// Simulates the death of the content process. The state changes at once, while the delegate's
// callback and the failures come in a later turn. A second call before a relaunch does nothing.
void HeadlessWebView::Page::crash(HeadlessWebView& view) {
  std::int32_t ended = 0;
  {
    std::lock_guard lock(view.mutex_);
    if (!view.webContentProcessRunning_) return;
    view.webContentProcessRunning_ = false;
    ended = std::exchange(view.processIdentifier_, 0);
    ++view.terminations_;
  }
  Page& page = *view.page_;
  page.frames.erase(page.frames.begin() + 1, page.frames.end());
  auto self = owner(view);
  auto load = page.load;
  // The indices are collected now because the delegate may relaunch the page and evaluate new
  // scripts before the loop below runs. Those belong to the new process and must not fail with the
  // old one.
  std::vector<std::size_t> pending;
  pending.reserve(page.pendingEvaluations.size());
  for (const auto& entry : page.pendingEvaluations) pending.push_back(entry.first);
  onNextMainTurn([self, load, pending, ended] {
    if (auto delegate = self->navigationDelegate()) {
      // The delegate reads which process ended.
      self->setEndedProcessIdentifier(ended);
      delegate->webContentProcessDidTerminate(*self);
      self->setEndedProcessIdentifier(std::nullopt);
    }
    const Error error = scriptError(WKErrorCode::webContentProcessTerminated, "The web content process terminated");
    // A delegate that answers the crash with a reload has already replaced this load, in which
    // case the load was cancelled and must not fail as well.
    if (load && self->page_->load == load) fail(*self, load, error);
    for (std::size_t index : pending) settle(*self, index, nullptr, error);
  });
}

// Notes an evaluation and settles its answer in a later turn; no script is run. A dead process and
// an unknown frame are tested first, so these fail even while evaluations are held. Then a
// prepared answer for the exact script text counts, and last the literal that an async body
// returns. With none of these the script succeeds with an empty value.
void HeadlessWebView::Page::record(HeadlessWebView& view, EvaluationRecord record,
                                   JavaScriptCompletionHandler completion) {
  Page& page = *view.page_;
  record.index = page.evaluationCount;
  const std::size_t index = record.index;
  std::optional<Error> failure;
  CFTypeRef value;
  bool answer = true;
  if (!view.isWebContentProcessRunning()) {
    failure = scriptError(WKErrorCode::webContentProcessTerminated, "The web content process terminated");
  } else if (record.frame && !page.findFrame(record.frame->frameID)) {
    failure = scriptError(WKErrorCode::javaScriptInvalidFrameTarget, "JavaScript execution targeted a frame that could not be found");
  } else if (page.holdEvaluations) {
    // A held evaluation keeps its completion in pendingEvaluations until settle is called for its
    // index, for instance by a crash.
    answer = false;
  } else if (auto set = page.answers.find(record.script); set != page.answers.end()) {
    if (const auto* given = std::get_if<CFTypeRef>(&set->second)) {
      value = *given;
    } else {
      failure = scriptError(WKErrorCode::javaScriptExceptionOccurred, std::get<std::string>(set->second));
    }
  } else if (record.kind == EvaluationRecord::Kind::callAsyncJavaScript) {
    if (auto literal = returnedLiteral(record.script)) value = CFString::create(*literal);
  }
  // Only the latest records are kept: a page that lives long evaluates
  // without end, and no one reads old records.
  if (page.evaluations.size() >= HeadlessPageDriver::evaluationHistoryLimit) page.evaluations.pop_front();
  // The record is moved from here, which is why the index was copied out and the script compared
  // earlier.
  page.evaluations.push_back(std::move(record));
  ++page.evaluationCount;
  // Indices only grow, so a new entry belongs at the end and the hint spares the search.
  page.pendingEvaluations.emplace_hint(page.pendingEvaluations.end(), index, std::move(completion));
  if (!answer) return;
  auto self = owner(view);
  onNextMainTurn([self, index, value, failure] { settle(*self, index, value, failure); });
}

// Answers one evaluation by its index. Whoever settles first wins: a later call finds no entry and
// returns, so a crash and a normal answer cannot both reach the same completion.
void HeadlessWebView::Page::settle(HeadlessWebView& view, std::size_t index, CFTypeRef value,
                                   std::optional<Error> error) {
  Page& page = *view.page_;
  const auto pending = page.pendingEvaluations.find(index);
  if (pending == page.pendingEvaluations.end()) return;
  // The completion leaves the map before it is called, because it may evaluate another script and
  // so change the map.
  auto completion = std::move(pending->second);
  page.pendingEvaluations.erase(pending);
  // The record may already have been dropped from the limited history. The completion is still
  // called then; only the state has nowhere to go.
  if (EvaluationRecord* record = page.findEvaluation(index)) {
    record->state = error ? EvaluationRecord::State::failed : EvaluationRecord::State::completed;
  }
  if (completion) completion(error ? nullptr : value, std::move(error));
}

// ---------------------------------------------------------------- the web view's page interface

std::shared_ptr<URLSchemeHandler> HeadlessWebView::schemeHandlerFor(const std::string& scheme) const {
  return configuration_ ? configuration_->urlSchemeHandlerForURLScheme(scheme) : nullptr;
}

// Returns null for a request without a URL or scheme, and then leaves the current load alone. The
// rest of the code relies on this when it dereferences the URL.
std::shared_ptr<Navigation> HeadlessWebView::loadRequest(const URLRequest& request) {
  if (!request.url || request.url->scheme().empty()) return nullptr;
  auto load = std::make_shared<PageLoad>();
  load->request = request;
  return Page::begin(*this, load);
}

std::shared_ptr<Navigation> HeadlessWebView::loadData(const Data& data, const std::string& mimeType,
                                                      const std::string& characterEncodingName, const URL& baseURL) {
  if (baseURL.scheme().empty()) return nullptr;
  auto load = std::make_shared<PageLoad>();
  load->request = URLRequest(baseURL);
  // fetch answers from this pair and does not look at the scheme of the base URL, which serves
  // only as the page's address.
  load->substitute = std::make_pair(data, std::make_pair(mimeType, characterEncodingName));
  return Page::begin(*this, load);
}

std::shared_ptr<Navigation> HeadlessWebView::reload() {
  if (!page_->hasPage || !page_->lastRequest.url) return nullptr;
  auto load = std::make_shared<PageLoad>();
  load->request = page_->lastRequest;
  // The method, headers and body come from the last request, but the address is the one the page
  // shows now, which redirects may have changed. Data given to loadData is not part of the
  // request, so reloading such a page fetches its base URL.
  load->request.url = page_->url.value_or(*page_->lastRequest.url);
  load->type = NavigationType::reload;
  return Page::begin(*this, load);
}

std::shared_ptr<Navigation> HeadlessWebView::reloadFromOrigin() {
  if (!page_->hasPage || !page_->lastRequest.url) return nullptr;
  auto load = std::make_shared<PageLoad>();
  load->request = page_->lastRequest;
  load->request.url = page_->url.value_or(*page_->lastRequest.url);
  load->request.cachePolicy = URLRequestCachePolicy::reloadIgnoringLocalAndRemoteCacheData;
  load->type = NavigationType::reload;
  return Page::begin(*this, load);
}

std::shared_ptr<Navigation> HeadlessWebView::goToBackForwardListItem(const std::shared_ptr<BackForwardListItem>& item) {
  // An item that the view's own list does not hold is refused. The item travels with the load, and
  // the list hears of the move only when the load commits.
  if (!backForwardList_->position(item)) return nullptr;
  auto load = std::make_shared<PageLoad>();
  load->request = URLRequest(item->url());
  load->type = NavigationType::backForward;
  load->historyItem = item;
  return Page::begin(*this, load);
}

void HeadlessWebView::stopLoading() {
  // The local copy keeps the load alive and the reference valid while cancel clears page_->load.
  if (auto load = page_->load) {
    Page::cancel(*this, load,
                 loadError(NSURLErrorDomain, static_cast<std::int64_t>(URLErrorCode::cancelled), "cancelled",
                           load->request.url));
  }
}

bool HeadlessWebView::isLoading() const {
  // A load that waits for its first policy answer does not count yet. This must agree with the
  // places that announce changes of "loading", namely startProvisional and end.
  return page_->load && page_->load->phase != PageLoad::Phase::deciding && page_->load->phase != PageLoad::Phase::done;
}

std::optional<URL> HeadlessWebView::url() const { return page_->url; }
std::optional<std::string> HeadlessWebView::title() const { return page_->title; }
FullscreenState HeadlessWebView::fullscreenState() const { return page_->fullscreen; }
// Searches the bytes received for the committed document, markup included, since no text is
// extracted from them. An empty string is never found. The search runs at once, but the result is
// delivered by a task on the main actor.
void HeadlessWebView::findString(const std::string& string, const FindConfiguration& configuration,
                                  FindCompletionHandler completionHandler) {
  const std::string& text = page_->documentText;
  bool found = false;
  if (!string.empty()) {
    const auto same = [&](char a, char b) {
      if (configuration.caseSensitive) return a == b;
      // The cast is needed because tolower is undefined for negative values, which a plain char
      // above 127 may have. Bytes are compared one by one, so characters of several bytes are not
      // folded as a whole.
      return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    };
    found = std::search(text.begin(), text.end(), string.begin(), string.end(), same) != text.end();
  }
  Task<void>(
      [completionHandler = std::move(completionHandler), found]() -> Async<void> {
        if (completionHandler) completionHandler(FindResult{found});
        co_return;
      },
      TaskOptions().withIsolation(MainActor::shared()));
}

std::optional<std::string> HeadlessWebView::customUserAgent() const { return page_->userAgent; }
void HeadlessWebView::setCustomUserAgent(std::optional<std::string> userAgent) { page_->userAgent = std::move(userAgent); }

CGFloat HeadlessWebView::pageZoom() const { return page_->pageZoom; }

void HeadlessWebView::setPageZoom(CGFloat zoom) {
  // Zero, negative and non-finite values are ignored and the old zoom stays.
  if (std::isfinite(zoom) && zoom > 0) page_->pageZoom = zoom;
}

CGFloat HeadlessWebView::magnification() const { return page_->magnification; }

void HeadlessWebView::setMagnification(CGFloat magnification, CGPoint) {
  // The stand-in draws nothing, so the centre point moves nothing.
  if (std::isfinite(magnification) && magnification > 0) page_->magnification = magnification;
}

bool HeadlessWebView::allowsMagnification() const { return page_->allowsMagnification; }
void HeadlessWebView::setAllowsMagnification(bool allows) { page_->allowsMagnification = allows; }

void HeadlessWebView::magnifyWithEvent(const Event& event) {
  // The view's own handling, wrapped up so that an override can run it or leave it out. If the
  // override leaves it out, the event is not recorded in handledEvents_ either.
  auto own = [this, &event] {
    handledEvents_.push_back(event);
    if (!page_->allowsMagnification) return;
    const CGRect box = bounds();
    // The event carries a relative change: at magnification 2 an event of 0.25 gives 2.5. An event
    // of -1 or less gives zero or a negative value, which setMagnification ignores.
    setMagnification(page_->magnification * (1 + event.magnification),
                     CGPoint{box.origin.x + box.size.width / 2, box.origin.y + box.size.height / 2});
  };
  if (behavior_.eventOverrides) return behavior_.eventOverrides->magnifyWithEvent(*this, event, own);
  own();
}

bool HeadlessWebView::allowsBackForwardNavigationGestures() const { return page_->backForwardGestures; }
void HeadlessWebView::setAllowsBackForwardNavigationGestures(bool allows) { page_->backForwardGestures = allows; }
bool HeadlessWebView::allowsLinkPreview() const { return page_->linkPreview; }
void HeadlessWebView::setAllowsLinkPreview(bool allows) { page_->linkPreview = allows; }

bool HeadlessWebView::isInspectable() const { return page_->inspectable; }
void HeadlessWebView::setInspectable(bool inspectable) { page_->inspectable = inspectable; }
std::optional<Color> HeadlessWebView::underPageBackgroundColor() const { return page_->underPageBackground; }
void HeadlessWebView::setUnderPageBackgroundColor(std::optional<Color> color) {
  page_->underPageBackground = std::move(color);
}

void HeadlessWebView::evaluateJavaScript(const std::string& script, JavaScriptCompletionHandler completionHandler) {
  EvaluationRecord record;
  record.kind = EvaluationRecord::Kind::evaluateJavaScript;
  record.script = script;
  // Plain evaluations run in the page's own world; callAsyncJavaScript falls back to the same
  // world when it is given none.
  record.world = ContentWorld::page();
  Page::record(*this, std::move(record), std::move(completionHandler));
}

void HeadlessWebView::callAsyncJavaScript(const std::string& functionBody, const JavaScriptArguments& arguments,
                                          const std::optional<FrameInfo>& frame,
                                          const std::shared_ptr<ContentWorld>& world,
                                          JavaScriptCompletionHandler completionHandler) {
  EvaluationRecord record;
  record.kind = EvaluationRecord::Kind::callAsyncJavaScript;
  record.script = functionBody;
  record.arguments = arguments;
  record.frame = frame;
  record.world = world ? world : ContentWorld::page();
  Page::record(*this, std::move(record), std::move(completionHandler));
}

namespace {

/// Snapshots larger than this many pixels are refused rather than drawn.
constexpr double largestSnapshotPixels = 1 << 28;

/// The part of `rect` inside `view`; none when that holds no area (an empty
/// rectangle, one beside the view, or one whose numbers are not numbers).
/// An edge at an infinite distance is the view's edge.
std::optional<CGRect> snapshotArea(CGRect rect, CGRect view) {
  // The sizes are tested as "not greater than zero" because a comparison with NaN is false, so
  // this form refuses NaN sizes as well.
  if (std::isnan(rect.origin.x) || std::isnan(rect.origin.y) || !(rect.size.width > 0) || !(rect.size.height > 0)) {
    return std::nullopt;
  }
  // A NaN sum (an infinite origin and an infinite size) is taken as open.
  const auto lower = [](CGFloat edge, CGFloat limit) { return std::max(limit, edge); };
  const auto upper = [](CGFloat edge, CGFloat limit) { return std::isnan(edge) ? limit : std::min(limit, edge); };
  // With a view of 800 by 600 at the origin, a rectangle at 700, 500 of size 200 by 200 is cut to
  // the right and bottom edges, and 100 by 100 remain.
  const CGFloat left = lower(rect.origin.x, view.origin.x);
  const CGFloat top = lower(rect.origin.y, view.origin.y);
  const CGFloat right = upper(rect.origin.x + rect.size.width, view.origin.x + view.size.width);
  const CGFloat bottom = upper(rect.origin.y + rect.size.height, view.origin.y + view.size.height);
  // A rectangle beside the view ends up with its right edge at or before its left one and is
  // refused here.
  if (!(right > left) || !(bottom > top) || !std::isfinite(right - left) || !std::isfinite(bottom - top)) {
    return std::nullopt;
  }
  return CGRect(left, top, right - left, bottom - top);
}

/// The pixels of `image` (taken to cover `view`) under `area`, at least one.
std::shared_ptr<const CGImage> cutSnapshot(const std::shared_ptr<const CGImage>& image, CGRect view, CGRect area) {
  // Turns a stretch of the view into a range of pixels, rounding outwards so that partly covered
  // pixels are included. With 1600 pixels for a view of 800, the stretch from 10.3 of length 20
  // covers 20.6 to 60.6 and gives pixels 20 up to, but not including, 61.
  const auto span = [](CGFloat from, CGFloat length, CGFloat viewFrom, CGFloat viewLength, std::size_t pixels) {
    const double scale = static_cast<double>(pixels) / viewLength;
    const double first = std::clamp(std::floor((from - viewFrom) * scale), 0.0, static_cast<double>(pixels - 1));
    // The lower bound of first + 1 guarantees one pixel. It cannot pass the upper bound, because
    // first is at most pixels - 1.
    const double last = std::clamp(std::ceil((from + length - viewFrom) * scale), first + 1, static_cast<double>(pixels));
    return std::pair{static_cast<std::size_t>(first), static_cast<std::size_t>(last)};
  };
  // Must come before the spans: with no pixels, the unsigned pixels - 1 would wrap around to a
  // huge number.
  if (image->width() == 0 || image->height() == 0) return image;
  const auto [left, right] = span(area.origin.x, area.size.width, view.origin.x, view.size.width, image->width());
  const auto [top, bottom] = span(area.origin.y, area.size.height, view.origin.y, view.size.height, image->height());
  // When the area covers the whole image, the image is shared instead of copied.
  if (left == 0 && top == 0 && right == image->width() && bottom == image->height()) return image;
  std::vector<std::uint8_t> rgba;
  rgba.reserve((right - left) * (bottom - top) * 4);
  for (std::size_t y = top; y < bottom; ++y) {
    // Rows lie one after another with four bytes per pixel. In an image 100 pixels wide, row 2
    // from column 10 starts at byte (2 * 100 + 10) * 4 = 840.
    const auto row = image->rgba().begin() + static_cast<std::ptrdiff_t>((y * image->width() + left) * 4);
    rgba.insert(rgba.end(), row, row + static_cast<std::ptrdiff_t>((right - left) * 4));
  }
  return std::make_shared<CGImage>(right - left, bottom - top, std::move(rgba));
}

}  // namespace

// While snapshots are held the request is stored and nothing is answered. The lock is given up
// before answerSnapshot is called, because that method takes mutex_ itself.
void HeadlessWebView::takeSnapshot(const SnapshotConfiguration& configuration,
                                   SnapshotCompletionHandler completionHandler) {
  {
    std::lock_guard lock(mutex_);
    if (holdingSnapshots_) {
      heldSnapshots_.emplace_back(configuration, std::move(completionHandler));
      return;
    }
  }
  answerSnapshot(configuration, std::move(completionHandler));
}

// Checks and draws at once but delivers in a later main turn. A held request sees the bounds, the
// process and the image as they are when it is released, not when it was made.
void HeadlessWebView::answerSnapshot(const SnapshotConfiguration& configuration,
                                     SnapshotCompletionHandler completionHandler) {
  const CGRect view = bounds();
  const auto area = snapshotArea(configuration.rect.value_or(view), view);
  std::optional<Error> error;
  std::optional<Image> image;
  if (!isWebContentProcessRunning()) {
    error = scriptError(WKErrorCode::webContentProcessTerminated, "The web content process terminated");
  } else if (!area) {
    // The size is judged in view units rounded up, so 100.5 counts as 101. This happens before any
    // pixels are allocated.
    error = scriptError(WKErrorCode::unknown, "The snapshot rectangle holds no part of the view");
  } else if (std::ceil(area->size.width) * std::ceil(area->size.height) > largestSnapshotPixels) {
    error = scriptError(WKErrorCode::unknown, "The snapshot rectangle is too large");
  } else {
    std::shared_ptr<const CGImage> rendered;
    {
      std::lock_guard lock(mutex_);
      rendered = renderedImage_;
    }
    if (rendered) {
      // The rendered image is taken to cover the whole view, whatever its own pixel size, so the
      // area is scaled to its pixels.
      rendered = cutSnapshot(rendered, view, *area);
    } else {
      const auto width = static_cast<std::size_t>(std::ceil(area->size.width));
      const auto height = static_cast<std::size_t>(std::ceil(area->size.height));
      // With nothing rendered the snapshot is opaque white, one pixel per view unit: each of the
      // four channels is 0xFF.
      rendered = std::make_shared<CGImage>(width, height, std::vector<std::uint8_t>(width * height * 4, 0xFF));
    }
    // The image keeps the size of the area in view units, while its pixel count may be higher or
    // lower.
    image = Image(rendered, area->size);
  }
  onNextMainTurn([completionHandler = std::move(completionHandler), image = std::move(image),
                  error = std::move(error)] {
    if (completionHandler) completionHandler(image, error);
  });
}

void HeadlessWebView::holdSnapshots(bool hold) {
  std::vector<std::pair<SnapshotConfiguration, SnapshotCompletionHandler>> released;
  {
    std::lock_guard lock(mutex_);
    holdingSnapshots_ = hold;
    // The waiting requests are swapped out under the lock and answered after it is released, in
    // the order they came in. Requests made from then on are answered directly.
    if (!hold) released.swap(heldSnapshots_);
  }
  for (auto& [configuration, completionHandler] : released) answerSnapshot(configuration, std::move(completionHandler));
}

std::size_t HeadlessWebView::pendingSnapshots() const {
  std::lock_guard lock(mutex_);
  return heldSnapshots_.size();
}

std::int32_t HeadlessWebView::webContentProcessIdentifier() const {
  std::lock_guard lock(mutex_);
  // During the termination callback this is the process that ended; otherwise it is the running
  // one, or 0 between a crash and the next load.
  return endedProcessIdentifier_.value_or(processIdentifier_);
}

}  // namespace platform
