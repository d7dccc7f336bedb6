#pragma once
// The page model of a headless web view (private to the engine's sources).

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "Platform/WebKit/HeadlessPageDriver.hpp"
#include "Platform/WebKit/URLSchemeTask.hpp"

namespace platform {

/// A new frame identifier, unique in the process.
std::uint64_t nextFrameIdentifier();
/// Runs `job` on a later turn of the main actor.
void onNextMainTurn(std::function<void()> job);

struct PageFrame {
  std::uint64_t id = 0;
  std::uint64_t parent = 0;  // 0 for the main frame
  std::string url;
  SecurityOrigin origin;
};

class HeadlessSchemeTask;

struct PageLoad {
  struct Response {
    URLLoadResponse response;
  };
  struct Body {
    Data data;
  };
  struct Finish {};
  struct Failure {
    Error error;
  };
  struct Redirect {
    URLRequest request;
  };
  using Event = std::variant<Response, Body, Finish, Failure, Redirect>;
  enum class Phase { deciding, provisional, committed, done };

  std::shared_ptr<Navigation> navigation;
  URLRequest request;
  NavigationType type = NavigationType::other;
  FrameInfo source;
  bool shouldPerformDownload = false;
  /// The URL asked for, before any redirect.
  std::optional<URL> initialURL;
  /// The history item a back-forward load was started from.
  std::shared_ptr<BackForwardListItem> historyItem;
  Phase phase = Phase::deciding;
  /// What `loadData` shows instead of reading the request's URL: the bytes,
  /// their MIME type and text encoding.
  std::optional<std::pair<Data, std::pair<std::string, std::string>>> substitute;
  std::shared_ptr<HeadlessSchemeTask> task;
  std::shared_ptr<URLSchemeHandler> handler;
  std::deque<Event> events;
  bool waiting = false;    // for a decision
  bool pumping = false;    // a turn is scheduled
  bool held = false;       // kept by the driver before reading
  int redirects = 0;
};

struct HeadlessWebView::Page {
  std::vector<PageFrame> frames;  // the main frame first
  std::optional<URL> url;
  std::optional<URL> committedURL;  // of the page shown
  std::optional<std::string> title;
  // The bytes of the document shown, as they came (what `findString`
  // searches: the model lays out no text).
  std::string documentText;
  FullscreenState fullscreen = FullscreenState::notInFullscreen;
  std::optional<std::string> userAgent;
  CGFloat pageZoom = 1;
  CGFloat magnification = 1;
  bool allowsMagnification = false;
  bool inspectable = false;
  bool backForwardGestures = false;
  bool linkPreview = true;
  std::optional<Color> underPageBackground;
  std::shared_ptr<PageLoad> load;
  URLRequest lastRequest;
  bool hasPage = false;
  bool holdLoads = false;
  bool holdRedirects = false;

  std::map<std::string, HTTPResponder> responders;

  // The latest script calls (at most `HeadlessPageDriver::evaluationHistoryLimit`),
  // oldest first; every call made so far counts in `evaluationCount`, the
  // next call's index. A pending call keeps its completion in
  // `pendingEvaluations` even once its record left the history.
  std::deque<EvaluationRecord> evaluations;
  std::size_t evaluationCount = 0;
  std::map<std::size_t, JavaScriptCompletionHandler> pendingEvaluations;
  std::map<std::string, std::variant<CFTypeRef, std::string>> answers;  // value or failure message
  bool holdEvaluations = false;

  // The engine's steps; each takes the view it runs for.
  static std::shared_ptr<HeadlessWebView> owner(HeadlessWebView& view);
  static FrameInfo info(HeadlessWebView& view, const PageFrame& frame);
  static std::shared_ptr<Navigation> begin(HeadlessWebView& view, std::shared_ptr<PageLoad> load);
  static void cancel(HeadlessWebView& view, const std::shared_ptr<PageLoad>& load, const Error& error);
  static void decideAction(HeadlessWebView& view, const std::shared_ptr<PageLoad>& load, bool redirect);
  static void startProvisional(HeadlessWebView& view, const std::shared_ptr<PageLoad>& load);
  static void fetch(HeadlessWebView& view, const std::shared_ptr<PageLoad>& load);
  static void wake(HeadlessWebView& view, const std::shared_ptr<PageLoad>& load);
  static void step(HeadlessWebView& view, const std::shared_ptr<PageLoad>& load);
  static void commit(HeadlessWebView& view, const std::shared_ptr<PageLoad>& load);
  static void fail(HeadlessWebView& view, const std::shared_ptr<PageLoad>& load, const Error& error);
  static void end(HeadlessWebView& view, const std::shared_ptr<PageLoad>& load);
  static void setURL(HeadlessWebView& view, std::optional<URL> url);
  static void setTitle(HeadlessWebView& view, std::optional<std::string> title);
  static void relaunchIfNeeded(HeadlessWebView& view);
  static void crash(HeadlessWebView& view);
  static void record(HeadlessWebView& view, EvaluationRecord record, JavaScriptCompletionHandler completion);
  static void settle(HeadlessWebView& view, std::size_t index, CFTypeRef value, std::optional<Error> error);

  /// The kept record of call `index`, or null.
  EvaluationRecord* findEvaluation(std::size_t index) {
    const std::size_t first = evaluationCount - evaluations.size();
    return index >= first && index < evaluationCount ? &evaluations[index - first] : nullptr;
  }

  PageFrame* findFrame(std::uint64_t id) {
    for (auto& frame : frames) {
      if (frame.id == id) return &frame;
    }
    return nullptr;
  }
};

class HeadlessSchemeTask final : public URLSchemeTask, public std::enable_shared_from_this<HeadlessSchemeTask> {
 public:
  HeadlessSchemeTask(URLRequest request, std::weak_ptr<PageLoad> load, std::function<void()> wake)
      : request_(std::move(request)), load_(std::move(load)), wake_(std::move(wake)) {}

  const URLRequest& request() const override { return request_; }
  void didReceiveResponse(const URLLoadResponse& response) override;
  void didReceiveData(const Data& data) override;
  void didFinish() override;
  void didFailWithError(const Error& error) override;

  /// The web view stopped it; later calls are refused.
  void stop() { state_ = State::stopped; }
  bool isActive() const { return state_ == State::started || state_ == State::responded; }

 private:
  enum class State { started, responded, finished, stopped };
  void require(bool condition, const char* reason) const;
  void post(PageLoad::Event event);

  URLRequest request_;
  std::weak_ptr<PageLoad> load_;
  std::function<void()> wake_;
  State state_ = State::started;
};

}  // namespace platform
