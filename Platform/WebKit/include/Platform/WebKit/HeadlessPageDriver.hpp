#pragma once
// The page of a headless web view, driven from outside: tests (and the
// example's headless mode) act as the page, the network and the system
// would, and read what the runtime asked of the page.
//
//   configuration->setURLSchemeHandler(handler, "tovel");   // before the view is made
//   HeadlessPageDriver page(webView);
//   webView->loadRequest(URLRequest(*URL::fromString("tovel://app/index.html")));
//   MainRunLoop::runUntil([&] { return !webView->isLoading(); }, 10s);
//   page.postMessage(page.mainFrame().frameID, ContentWorld::page(), "pelmora", body);
//
// Frames keep their identifier (`FrameInfo::frameID`) for their life and
// identifiers are never reused in the process; every call hands out a new
// `FrameInfo` object. A frame that is gone (removed, or its page replaced)
// posts nothing: `postMessage` answers false.
//
// Scripts: every `evaluateJavaScript` and `callAsyncJavaScript` is recorded
// (`evaluations`, the latest `evaluationHistoryLimit` calls; older records
// are dropped, so a page that lives long does not grow) and completes on a
// later main-actor turn: with the answer
// or failure set for its script, else for a function body whose last
// statement returns a string literal (`return 'ok';`) with that text, else
// with no value. `holdEvaluations(true)` keeps new calls pending until
// `completeEvaluation` or `failEvaluation`.
//
// Page requests that take an answer (dialogs, panels, permissions,
// challenges, replies) give a `PageAnswer` that is filled in when the
// runtime answers.
//
// Cookies and site data: the driver sets them as a page's scripts would
// (`setDocumentCookie`, `storeSiteData`), in the view's website data store.
//
// Not modelled: running page scripts or user scripts, parsing documents
// (titles, subframes and messages come only from the driver), subframe
// resource loads (a subframe navigation asks the delegate and takes the
// URL), back-forward history, caches, cookies sent or set by loads, downloads,
// authentication challenges raised by loads (only `requestAuthentication`
// asks), redirects of scheme tasks, certificates, drawing (snapshots are
// blank unless `setRenderedImage` gave a picture) and time limits of
// requests.
//
// Used on the main thread.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Menus/Menu.hpp"
#include "Platform/WebKit/HeadlessWebView.hpp"
#include "Platform/WebKit/URLSchemeHandler.hpp"
#include "Platform/WebKit/UserContentController.hpp"

namespace platform {

/// What a test's HTTP responder answers; 3xx with "Location" redirects.
struct HTTPAnswer {
  int statusCode = 200;
  HTTPHeaderFields headers;
  Data body;
};
using HTTPResponder = std::function<HTTPAnswer(const URLRequest& request)>;

struct EvaluationRecord {
  enum class Kind { evaluateJavaScript, callAsyncJavaScript };
  enum class State { pending, completed, failed };

  std::size_t index = 0;
  Kind kind = Kind::evaluateJavaScript;
  std::string script;
  JavaScriptArguments arguments;
  /// The frame given to `callAsyncJavaScript`; none for the main frame.
  std::optional<FrameInfo> frame;
  std::shared_ptr<ContentWorld> world;
  State state = State::pending;
};

/// An answer the runtime gives the page later.
template <class T>
struct PageAnswer {
  bool answered = false;
  T value{};
};

struct ScriptReply {
  CFTypeRef value;
  std::optional<std::string> errorMessage;
};

struct ChallengeAnswer {
  AuthChallengeDisposition disposition = AuthChallengeDisposition::performDefaultHandling;
  std::optional<Credential> credential;
};

class HeadlessPageDriver {
 public:
  explicit HeadlessPageDriver(std::shared_ptr<HeadlessWebView> webView);

  const std::shared_ptr<HeadlessWebView>& webView() const { return webView_; }

  // Frames.
  FrameInfo mainFrame() const;
  /// The live frame `frameID`, or none.
  std::optional<FrameInfo> frame(std::uint64_t frameID) const;
  /// The live frames, the main frame first, then in the order added.
  std::vector<FrameInfo> frames() const;
  /// A new subframe of the live frame `parentFrameID` showing `url`; its
  /// origin follows `SecurityOrigin::forDocument` with the parent as
  /// creator. An unknown parent raises `WebKitError`
  /// ("NSInvalidArgumentException").
  FrameInfo addSubframe(std::uint64_t parentFrameID, const std::string& url, bool sandboxed = false);
  /// Removes the subframe and its own subframes; false when it is not a live
  /// subframe (the main frame cannot be removed).
  bool removeSubframe(std::uint64_t frameID);

  // The page's own navigations.
  /// The page in frame `frameID` navigates to `url`: the navigation delegate
  /// decides; the main frame then loads as `loadRequest` does, a subframe
  /// takes the URL. Null for an unknown frame or a URL that does not parse.
  std::shared_ptr<Navigation> navigate(std::uint64_t frameID, const std::string& url,
                                       NavigationType type = NavigationType::linkActivated,
                                       bool shouldPerformDownload = false);
  /// Sets the title, or changes the main frame's URL in the same document
  /// (`history.pushState`), or the full-screen state; observers are told.
  void setTitle(std::optional<std::string> title);
  void setURL(const std::string& url);
  void setFullscreenState(FullscreenState state);

  // Loads.
  /// Answers `http:`/`https:` loads of `origin` ("https://host[:port]").
  void setHTTPResponder(const std::string& origin, HTTPResponder responder);
  /// Keeps main-frame loads after their start, before any resource is read,
  /// until `finishNavigation` or `failNavigation`.
  void holdLoads(bool hold);
  /// Keeps main-frame loads after a server redirect was let through (the
  /// delegate told), before the new URL is read, the same way.
  void holdRedirects(bool hold);
  /// The held load gets an empty HTML page (response, commit, finish); false
  /// when no load is held.
  bool finishNavigation();
  /// The load in progress fails with `error`; false when there is none.
  bool failNavigation(const Error& error);

  /// The web-content process crashes: the delegate is told, the load in
  /// progress and every pending script fail, subframes go; the next load
  /// starts a new process.
  void crashContentProcess();

  // Website data the page keeps.
  /// `document.cookie = line` in frame `frameID`: the line ("name=value",
  /// then the attributes "Domain", "Path", "Expires", "Max-Age", "Secure" and
  /// "SameSite", letter case ignored) makes a cookie for the frame's URL,
  /// which is set in the view's website data store (so its refusal rule
  /// holds). Without "Domain" it is a cookie of the frame's host only;
  /// without "Path" its path is the URL's folder; "Max-Age" wins over
  /// "Expires", and an expiry in the past deletes the cookie. False, and
  /// nothing set, as a page's line is ignored: a frame gone or without a
  /// host, a line the store refuses, a domain the host is not in, "Secure"
  /// from a page that is not https, or "HttpOnly".
  bool setDocumentCookie(std::uint64_t frameID, const std::string& line);
  /// The page in frame `frameID` keeps data of `type` (local storage,
  /// IndexedDB, ...): its site (the frame's host in lower case) holds data
  /// of that kind in the view's headless store, changed now. False for a
  /// frame gone or without a host, or a store of another engine.
  bool storeSiteData(std::uint64_t frameID, std::string_view type);

  // Script messages.
  /// Posts `body` to the handler `name` of `world` from frame `frameID`, as
  /// `window.webkit.messageHandlers.<name>.postMessage(body)` would. False
  /// when the frame is gone or the process is down; a missing handler
  /// raises `WebKitError` ("TypeError").
  bool postMessage(std::uint64_t frameID, const std::shared_ptr<ContentWorld>& world, const std::string& name,
                   CFTypeRef body);
  /// The same, with the reply the handler gives (null when nothing was posted).
  std::shared_ptr<PageAnswer<ScriptReply>> postMessageWithReply(std::uint64_t frameID,
                                                                const std::shared_ptr<ContentWorld>& world,
                                                                const std::string& name, CFTypeRef body);

  // Scripts the runtime ran.
  static constexpr std::size_t evaluationHistoryLimit = 1024;
  /// The latest calls' records, oldest first; a record's `index` counts
  /// every call the page had, so it may exceed its position here.
  std::vector<EvaluationRecord> evaluations() const;
  /// How many calls the page had: the index the next call gets.
  std::size_t evaluationCount() const;
  void setEvaluationAnswer(const std::string& script, CFTypeRef value);
  /// Calls of `script` fail with `javaScriptExceptionOccurred` and `message`.
  void setEvaluationFailure(const std::string& script, const std::string& message);
  void holdEvaluations(bool hold);
  /// Completes or fails the pending call `index` (pending calls stay
  /// pending past the history's limit); a call that is not pending raises
  /// `WebKitError` ("NSInvalidArgumentException").
  void completeEvaluation(std::size_t index, CFTypeRef value);
  void failEvaluation(std::size_t index, const std::string& message);

  // The user and the page asking for browser interface.
  /// The engine's context menu at `point` (view coordinates), offered to
  /// the view's `willOpenMenu` before it shows; the menu as shown.
  std::shared_ptr<Menu> openContextMenu(CGPoint point);
  /// `window.open(url)` from frame `frameID`: the UI delegate may make a web
  /// view with the configuration it is given (a copy of the opener's), which
  /// then loads `url`. The new view, or null.
  std::shared_ptr<WebView> requestWindowOpen(std::uint64_t frameID, const std::string& url,
                                             const WindowFeatures& features = {});
  std::shared_ptr<PageAnswer<bool>> runAlert(std::uint64_t frameID, const std::string& message);
  std::shared_ptr<PageAnswer<bool>> runConfirm(std::uint64_t frameID, const std::string& message);
  std::shared_ptr<PageAnswer<std::optional<std::string>>> runPrompt(std::uint64_t frameID, const std::string& prompt,
                                                                    std::optional<std::string> defaultText);
  std::shared_ptr<PageAnswer<std::optional<std::vector<URL>>>> runOpenPanel(std::uint64_t frameID,
                                                                           const OpenPanelParameters& parameters);
  std::shared_ptr<PageAnswer<PermissionDecision>> requestMediaCapture(std::uint64_t frameID, MediaCaptureType type);
  std::shared_ptr<PageAnswer<ChallengeAnswer>> requestAuthentication(const AuthenticationChallenge& challenge);
  /// `window.close()`.
  void closeWindow();

 private:
  FrameInfo requireFrame(std::uint64_t frameID) const;

  std::shared_ptr<HeadlessWebView> webView_;
};

}  // namespace platform
