// The autotest driver a headless host arms (AutotestDriverABI.h): it waits
// for the app's road step by step on the main actor, plays the page (a
// native call posted through the real page bridge) and the user (Quit), and
// tells the host each step as plain text.
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "PelmoraLog/Log/Configuration.hpp"
#include "Platform/Application/Application.hpp"
#include "Platform/Application/Timer.hpp"
#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Concurrency/DispatchQueue.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/CoreFoundation/CFCollections.hpp"
#include "Platform/CoreFoundation/CFValues.hpp"
#include "Platform/Gtk/DesktopBackend.hpp"
#include "Platform/Logging/UnifiedLog.hpp"
#include "Platform/Notifications/NotificationCenter.hpp"
#include "Platform/WebKit/ContentWorld.hpp"
#include "Platform/WebKit/HeadlessPageDriver.hpp"
#include "Platform/WebKit/HeadlessWebView.hpp"
#include "TemplateLauncher/AutotestDriverABI.h"
#include "TovelRuntimeCore/AppHost/AppTerminationRuntime.hpp"
#include "TovelRuntimeCore/Backend/BackendNotifications.hpp"
#include "TovelRuntimeCore/WebView/WebViewController.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindowManager.hpp"
#include "TovelRuntimeCore/Windows/WindowWebHost.hpp"

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds defaultStepTimeout{20000};
constexpr std::chrono::milliseconds pollInterval{5};
constexpr std::string_view callMethod = "system.getInfo";
constexpr std::string_view callId = "tovel-autotest-native-call";
constexpr std::string_view replyHead = "  window.postMessage(";
constexpr std::string_view replyTail = ", '*');";
// The file a test watching the screen makes once it saw the page, when it
// names one: the user's Quit waits for it (within the step's limit).
constexpr const char* quitGateVariable = "TOVEL_AUTOTEST_QUIT_GATE";
// The engine's message that calls a block once the page's next frame is drawn.
constexpr std::string_view presentationUpdateSelector = "_doAfterNextPresentationUpdate:";
// Where the example's page shows the answer to its own call.
constexpr std::string_view answerScript =
    "(() => { const shown = document.getElementById('system-info'); return shown ? shown.textContent : null; })()";

const platform::Logger& driverLog() {
  static const auto* logger = new platform::Logger("app.tovel.runtime", "autotest");
  return *logger;
}

enum class Step { backendConnected, windowCreated, pageLoaded, nativeCallAnswered, quitRequested, quitHandshake, done };

const char* stepName(Step step) {
  switch (step) {
    case Step::backendConnected:
      return "backend connected";
    case Step::windowCreated:
      return "window created";
    case Step::pageLoaded:
      return "page loaded";
    case Step::nativeCallAnswered:
      return "native call answered";
    case Step::quitRequested:
      return "quit requested";
    case Step::quitHandshake:
    case Step::done:
      return "quit handshake";
  }
  return "";
}

/// The one scenario of the process; lives as long as the process (the log
/// sink and the notification observers keep reaching it).
class Scenario {
 public:
  Scenario(TovelAutotestObserver observer, void* context, std::chrono::milliseconds timeout)
      : observer_(observer), context_(context), timeout_(timeout) {}

  void arm() {
    armedAt_ = SteadyClock::now();
    stepStartedAt_ = armedAt_;
    // Installed before the runtime's start sets its delegate, so the
    // observers below hear the application's will-terminate before the
    // delegate ends the process there.
    const auto& center = platform::NotificationCenter::defaultCenter();
    center->addObserver(platform::NotificationName(tovel::BackendNotifications::nodeBackendDidConnect), {},
                        [this](const platform::Notification&) { backendConnected_ = true; });
    center->addObserver(platform::NotificationName(platform::NSApplicationWillTerminateNotification), {},
                        [this](const platform::Notification&) { applicationWillTerminate(); });
    pelmora::Log::registerSink([this](const pelmora::Log::Entry& entry) { logged(entry); });
    // The steps begin with the event loop.
    platform::DispatchQueue::main().async([this] {
      timer_ = platform::Timer::scheduledTimer(pollInterval, true, [this](platform::Timer&) { poll(); });
    });
  }

 private:
  double elapsed(SteadyClock::time_point at) const {
    return std::chrono::duration<double, std::milli>(at - armedAt_).count();
  }

  void report(TovelAutotestEventKind kind, const char* name, const std::string& detail, SteadyClock::time_point at) {
    observer_(context_, kind, name, detail.c_str(), elapsed(at));
  }

  void reached(const std::string& detail) {
    const auto now = SteadyClock::now();
    report(TOVEL_AUTOTEST_STEP, stepName(step_), detail, now);
    step_ = static_cast<Step>(static_cast<int>(step_) + 1);
    stepStartedAt_ = now;
    if (step_ == Step::done) stop();
  }

  void fail(const std::string& reason) {
    if (step_ == Step::done) return;
    driverLog().log(platform::OSLogType::error, std::string("Autotest step \"") + stepName(step_) + "\" failed: " + reason);
    const Step failed = step_;
    step_ = Step::done;
    stop();
    report(TOVEL_AUTOTEST_FAILURE, stepName(failed), reason, SteadyClock::now());
  }

  void stop() {
    if (timer_) timer_->invalidate();
    timer_.reset();
  }

  void logged(const pelmora::Log::Entry& entry) {
    const auto tag = entry.message.find("[COLD_START]");
    if (tag == std::string::npos) return;
    const auto at = SteadyClock::now();
    // The record's own line, from its text on: no domain before it, no
    // metadata lines after it.
    const auto lineStart = entry.message.rfind('\n', tag);
    auto text = entry.message.substr(lineStart == std::string::npos ? 0 : lineStart + 1);
    text = text.substr(0, text.find('\n'));
    if (text.starts_with('[')) {
      const auto domainEnd = text.find("] ");
      if (domainEnd != std::string::npos && domainEnd < text.find("[COLD_START]")) text.erase(0, domainEnd + 2);
    }
    if (platform::MainActor::isMainThread()) {
      report(TOVEL_AUTOTEST_MARK, "[COLD_START]", text, at);
      return;
    }
    platform::DispatchQueue::main().async(
        [this, at, text = std::move(text)] { report(TOVEL_AUTOTEST_MARK, "[COLD_START]", text, at); });
  }

  void poll() {
    if (step_ == Step::done) return;
    if (!windowShown_) noteFirstWindowShown();
    try {
      advance();
    } catch (const std::exception& error) {
      fail(std::string("the driver's step threw: ") + error.what());
      return;
    }
    if (step_ != Step::done && SteadyClock::now() - stepStartedAt_ > timeout_) {
      fail("not reached within " + std::to_string(timeout_.count()) + " ms");
    }
  }

  /// The moment the first managed window is on screen, as a mark of its own
  /// (to within one poll).
  void noteFirstWindowShown() {
    for (const auto& [id, window] : tovel::DynamicWindowManager::shared().windows) {
      if (!window || !window->isVisible()) continue;
      windowShown_ = true;
      report(TOVEL_AUTOTEST_MARK, "first window shown", id, SteadyClock::now());
      return;
    }
  }

  void advance() {
    switch (step_) {
      case Step::backendConnected:
        if (backendConnected_) reached("");
        return;
      case Step::windowCreated: {
        const auto& windows = tovel::DynamicWindowManager::shared().windows;
        if (windows.empty()) return;
        windowId_ = windows.begin()->first;
        reached(windowId_);
        return;
      }
      case Step::pageLoaded:
        checkPageLoaded();
        return;
      case Step::nativeCallAnswered:
        checkNativeCall();
        return;
      case Step::quitRequested:
        requestQuit();
        return;
      case Step::quitHandshake:
      case Step::done:
        return;  // the will-terminate observer decides
    }
  }

  std::shared_ptr<platform::WebView> windowWebView() const {
    auto* host = tovel::DynamicWindowManager::shared().webHost(windowId_);
    if (host == nullptr) return nullptr;
    const auto controller = host->webViewController();
    return controller ? controller->webView() : nullptr;
  }

  void checkPageLoaded() {
    auto* host = tovel::DynamicWindowManager::shared().webHost(windowId_);
    if (host == nullptr) return fail("the window \"" + windowId_ + "\" is gone");
    const auto status = host->webViewStatus();
    if (status.isFailed()) {
      return fail("the page failed to load: " +
                  (status.error() ? status.error()->localizedDescription() : std::string("no error given")));
    }
    const auto view = windowWebView();
    if (!view || view->isLoading()) return;
    const auto url = view->url();
    if (!url) return;
    if (!url->isFileURL()) return fail("the window shows " + url->absoluteString() + ", no file from disk");
    std::error_code error;
    if (!std::filesystem::is_regular_file(url->path(), error)) {
      return fail("the page's file does not exist: " + url->path());
    }
    // The headless engine runs no script: the driver posts the page's call.
    // A real engine runs the page's own, whose answer the driver reads.
    if (auto headless = std::dynamic_pointer_cast<platform::HeadlessWebView>(view)) {
      page_ = std::make_unique<platform::HeadlessPageDriver>(headless);
    } else {
      realPage_ = view;
      // The first frame the engine draws after the load, as a mark.
      afterNextFrame(*view, [this] { report(TOVEL_AUTOTEST_MARK, "page first paint", "", SteadyClock::now()); });
    }
    reached(url->absoluteString());
  }

  void checkNativeCall() {
    if (realPage_) return readPageAnswer();
    if (!page_) return fail("no page to post from");
    if (!posted_) {
      evaluationsBefore_ = page_->evaluationCount();
      auto body = platform::CFDictionary::create();
      body->set("id", platform::CFString::create(callId));
      body->set("method", platform::CFString::create(callMethod));
      body->set("params", platform::CFDictionary::create());
      posted_ = true;
      if (!page_->postMessage(page_->mainFrame().frameID, platform::ContentWorld::page(), "pelmora", body)) {
        return fail("the page's main frame could not post");
      }
      return;
    }
    const auto records = page_->evaluations();
    const std::string idText = "\"id\":\"" + std::string(callId) + "\"";
    for (const auto& record : records) {
      if (record.index < evaluationsBefore_) continue;
      if (record.kind != platform::EvaluationRecord::Kind::evaluateJavaScript) continue;
      if (!record.script.starts_with(replyHead) || record.script.find(idText) == std::string::npos) continue;
      if (record.script.find("\"result\":") == std::string::npos) {
        return fail(std::string(callMethod) + " was answered with an error: " + record.script);
      }
      std::string reply = record.script.substr(replyHead.size());
      if (reply.ends_with(replyTail)) reply.resize(reply.size() - replyTail.size());
      reached(std::string(callMethod) + " -> " + reply);
      return;
    }
  }

  /// Reads what the page shows of its own call's answer, one reading at a
  /// time, until it shows the answer (JSON) or a refusal.
  void readPageAnswer() {
    if (reading_) return;
    reading_ = true;
    realPage_->evaluateJavaScript(std::string(answerScript), [this](platform::CFTypeRef result, std::optional<platform::Error> error) {
      reading_ = false;
      if (step_ != Step::nativeCallAnswered) return;
      if (error) return fail("the page's answer could not be read: " + error->localizedDescription());
      const auto text = platform::cfCast<platform::CFString>(result);
      if (!text) return fail("the page shows no answer element");
      const auto& shown = text->string();
      if (shown.starts_with("{")) return answerShown(shown);
      if (shown.starts_with("The runtime refused") || shown.starts_with("Not running inside")) {
        return fail("the page's call was not answered: " + shown);
      }
    });
  }

  /// The page shows the answer (as indented JSON, told on one line); the
  /// step is reached once the frame showing it was drawn.
  void answerShown(const std::string& shown) {
    std::string line;
    for (std::size_t i = 0; i < shown.size(); ++i) {
      if (shown[i] != '\n') {
        line += shown[i];
        continue;
      }
      while (i + 1 < shown.size() && shown[i + 1] == ' ') ++i;
    }
    const std::string detail = std::string(callMethod) + " -> " + line;
    reading_ = true;  // no further reading
    afterNextFrame(*realPage_, [this, detail] {
      if (step_ == Step::nativeCallAnswered) reached(detail);
    });
  }

  /// Runs `block` once the page's next frame was drawn; at once when the
  /// engine cannot tell.
  static void afterNextFrame(platform::WebView& view, std::function<void()> block) {
    if (!view.respondsToSelector(presentationUpdateSelector)) return block();
    view.perform(presentationUpdateSelector, {std::any(std::move(block))});
  }

  void requestQuit() {
    // The user quits once the window is on screen, and with a real engine
    // once the page was drawn in it.
    if (!windowShown_) return;
    // A test watching the screen may hold the quit until it has seen the
    // page: it names a file it makes then.
    if (const char* gate = std::getenv(quitGateVariable); gate != nullptr && *gate != '\0') {
      std::error_code error;
      if (!std::filesystem::exists(gate, error)) return;
    }
    if (realPage_ && !drawnWhileShown_) {
      if (awaitingDraw_) return;
      awaitingDraw_ = true;
      afterNextFrame(*realPage_, [this] { drawnWhileShown_ = true; });
      return;
    }
    generationAtQuit_ = tovel::AppTerminationRuntime::fallbackGeneration();
    quitting_ = true;
    const auto application = platform::Application::shared();
    // What the "Quit" menu item's "terminate:" action does.
    application->terminate();
    if (step_ == Step::done) return;  // the will-terminate observer already judged it
    if (!tovel::AppTerminationRuntime::isAwaitingBackendApproval()) {
      return fail("the application neither terminated nor waits for the backend's approval");
    }
    reached("waiting for the backend");
  }

  void applicationWillTerminate() {
    if (step_ == Step::done) return;
    if (!quitting_) return fail("the application terminated before the user's Quit");
    // The quit arms the acknowledge fallback; the backend's acknowledgement
    // re-arms it and its approval ends it: three generations. A fallback
    // that ran out moves none.
    const auto generations = tovel::AppTerminationRuntime::fallbackGeneration() - generationAtQuit_;
    if (step_ != Step::quitHandshake || generations < 3) {
      return fail("the application terminated without the backend's acknowledgement and approval");
    }
    reached("acknowledged and approved by the backend");
  }

  TovelAutotestObserver observer_;
  void* context_;
  std::chrono::milliseconds timeout_;
  SteadyClock::time_point armedAt_;
  SteadyClock::time_point stepStartedAt_;
  Step step_ = Step::backendConnected;
  bool backendConnected_ = false;
  bool posted_ = false;
  bool windowShown_ = false;
  bool quitting_ = false;
  std::string windowId_;
  std::unique_ptr<platform::HeadlessPageDriver> page_;
  std::shared_ptr<platform::WebView> realPage_;
  bool reading_ = false;
  bool awaitingDraw_ = false;
  bool drawnWhileShown_ = false;
  std::size_t evaluationsBefore_ = 0;
  std::int64_t generationAtQuit_ = 0;
  std::shared_ptr<platform::Timer> timer_;
};

Scenario* armedScenario = nullptr;

int armScenario(TovelAutotestObserver observer, void* context, uint32_t stepTimeoutMilliseconds) {
  if (observer == nullptr || armedScenario != nullptr) return -1;
  if (!platform::MainActor::isMainThread()) return -1;
  const auto timeout =
      stepTimeoutMilliseconds == 0 ? defaultStepTimeout : std::chrono::milliseconds(stepTimeoutMilliseconds);
  try {
    // Before the scenario posts its first job: see `startWithAppBundle`.
    platform::gtk::chooseDesktopBackend();
    armedScenario = new Scenario(observer, context, timeout);  // never destroyed: see `Scenario`
    armedScenario->arm();
  } catch (const std::exception& error) {
    driverLog().log(platform::OSLogType::error, std::string("The autotest driver could not arm: ") + error.what());
    return -1;
  }
  return 0;
}

const TovelAutotestDriver driver = {TOVEL_AUTOTEST_DRIVER_ABI, armScenario};

}  // namespace

extern "C" __attribute__((visibility("default"))) const TovelAutotestDriver* TovelAutotestDriverEntry(void) {
  if (std::getenv(TOVEL_AUTOTEST_DRIVER_VARIABLE) == nullptr) {
    driverLog().log(platform::OSLogType::error, "Refused the autotest driver: " TOVEL_AUTOTEST_DRIVER_VARIABLE
                                                " is not set");
    return nullptr;
  }
  return &driver;
}
