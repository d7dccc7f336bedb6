/*
 * Tests the handler that answers `ipc:` URLs with PNG icons and thumbnails, both called directly
 * and behind a real web view load. A start either answers its task before returning, from the
 * cache or with a failure, or leaves it waiting on a job that works off the main actor. Such a
 * job's answer arrives only while the main loop runs, so tests check for silence first and then
 * wait. The icon cache outlives a single handler, so the fixture clears it around each test to
 * keep the entry counts exact.
 */
#include "TovelRuntimeCore/PageBridges/WebViewIPCSchemeHandler.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "Platform/Application/Workspace.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/WebKit/HeadlessPageDriver.hpp"
#include "Platform/WebKit/HeadlessWebKit.hpp"
#include "Platform/WebKit/Navigation.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "TovelTesting/ImageTesting.hpp"
#include "TovelTesting/LogCapture.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::testing::pixelAt;
using platform::testing::RGBA;

constexpr RGBA red{255, 0, 0, 255};
constexpr RGBA green{0, 255, 0, 255};

/// A scheme task that records what it is told.
class RecordingTask final : public platform::URLSchemeTask {
 public:
  explicit RecordingTask(platform::URLRequest request) : request_(std::move(request)) {}

  const platform::URLRequest& request() const override { return request_; }
  void didReceiveResponse(const platform::URLLoadResponse& response) override {
    // The order of calls is part of what the tests compare, so each call is noted as it comes,
    // separately from its payload.
    events.emplace_back("response");
    this->response = response;
  }
  void didReceiveData(const platform::Data& data) override {
    events.emplace_back("data");
    // Appends, so that a body delivered in several pieces would still be whole.
    body.insert(body.end(), data.bytes().begin(), data.bytes().end());
  }
  void didFinish() override { events.emplace_back("finish"); }
  void didFailWithError(const platform::Error& error) override {
    events.emplace_back("fail");
    this->error = error;
  }

  // Looks only at the last event, so a task counts as ended just while nothing follows its
  // "finish" or "fail".
  bool ended() const { return !events.empty() && (events.back() == "finish" || events.back() == "fail"); }
  /// The decoded PNG body.
  std::shared_ptr<const platform::CGImage> image() const {
    return platform::ImageRep::withData(std::span(body.data(), body.size())).cgImage();
  }

  std::vector<std::string> events;
  std::optional<platform::URLLoadResponse> response;
  std::vector<std::uint8_t> body;
  std::optional<platform::Error> error;

 private:
  platform::URLRequest request_;
};

/// Passes the web view's tasks on to `inner` behind recording stand-ins, so
/// a test sees what a load was answered.
class RecordingHandler final : public platform::URLSchemeHandler {
 public:
  explicit RecordingHandler(std::shared_ptr<platform::URLSchemeHandler> inner) : inner_(std::move(inner)) {}

  /// Forwards every answer to the engine's task and records it.
  class Task final : public platform::URLSchemeTask {
   public:
    explicit Task(std::shared_ptr<platform::URLSchemeTask> engine) : engine_(std::move(engine)), record(engine_->request()) {}
    const platform::URLRequest& request() const override { return engine_->request(); }
    void didReceiveResponse(const platform::URLLoadResponse& response) override {
      // The engine's task is told first, so an event seen in `record` has already been passed on.
      engine_->didReceiveResponse(response);
      record.didReceiveResponse(response);
    }
    void didReceiveData(const platform::Data& data) override {
      engine_->didReceiveData(data);
      record.didReceiveData(data);
    }
    void didFinish() override {
      engine_->didFinish();
      record.didFinish();
    }
    void didFailWithError(const platform::Error& error) override {
      engine_->didFailWithError(error);
      record.didFailWithError(error);
    }

   private:
    // Has to be declared before `record`: members are initialised in declaration order, and
    // `record` is built from `engine_->request()`.
    std::shared_ptr<platform::URLSchemeTask> engine_;

   public:
    RecordingTask record;
  };

  void startURLSchemeTask(platform::WebView& view, std::shared_ptr<platform::URLSchemeTask> task) override {
    auto recorded = std::make_shared<Task>(task);
    // The raw pointer is a usable key because the stored wrapper owns the engine's task. Entries
    // are never removed, so the address cannot be reused by another task while this handler
    // exists.
    tasks[task.get()] = recorded;
    started.push_back(recorded);
    inner_->startURLSchemeTask(view, recorded);
  }
  void stopURLSchemeTask(platform::WebView& view, std::shared_ptr<platform::URLSchemeTask> task) override {
    ++stops;
    // The inner handler only ever saw the wrapper, so it must be stopped with that same object.
    // `at` throws if the task was never started here.
    inner_->stopURLSchemeTask(view, tasks.at(task.get()));
  }

  std::vector<std::shared_ptr<Task>> started;
  int stops = 0;

 private:
  std::shared_ptr<platform::URLSchemeHandler> inner_;
  std::map<platform::URLSchemeTask*, std::shared_ptr<Task>> tasks;
};

/// Records how loads end and the responses the engine decided on.
class LoadDelegate final : public platform::NavigationDelegate {
 public:
  void decidePolicyForNavigationResponse(platform::WebView&, const platform::NavigationResponse& response,
                                         ResponseDecisionHandler decisionHandler) override {
    responses.push_back(response);
    // The load waits for this decision, so without the call it would not go on to finish.
    decisionHandler(platform::NavigationResponsePolicy::allow);
  }
  void didFinishNavigation(platform::WebView&, const std::shared_ptr<platform::Navigation>&) override { ++ended; }
  void didFailProvisionalNavigation(platform::WebView&, const std::shared_ptr<platform::Navigation>&,
                                    const platform::Error& error) override {
    ++ended;
    errors.push_back(error);
  }
  void didFailNavigation(platform::WebView&, const std::shared_ptr<platform::Navigation>&,
                         const platform::Error& error) override {
    ++ended;
    errors.push_back(error);
  }

  std::vector<platform::NavigationResponse> responses;
  std::vector<platform::Error> errors;
  // Counts successes and failures alike, so a test running several loads on one page can wait for
  // the second by waiting for 2.
  int ended = 0;
};

/// An icon theme with a red PDF icon and a green generic one, a PDF and a
/// picture, and a handler with a web view to call it with.
class WebViewIPCSchemeHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folders are redirected before anything looks up an icon, so lookups find this small
    // theme and type table rather than the machine's own.
    environment.setDesktopFolders(dir.path());
    // Each line gives a weight, a type and a file pattern. "report.pdf" thus becomes
    // application/pdf, whose icon name is "application-pdf". PNG files get a type as well, but the
    // theme has no icon for it, which leaves them the generic green one.
    platform::testing::writeBytes(dir / "data/mime/globs2", "50:application/pdf:*.pdf\n50:image/png:*.png\n");
    platform::testing::writeBytes(dir / "data/icons/hicolor/index.theme",
                                  "[Icon Theme]\nDirectories=48x48/mimetypes\n\n[48x48/mimetypes]\nSize=48\n");
    platform::testing::writeBytes(dir / "data/icons/hicolor/48x48/mimetypes/application-pdf.png",
                                  platform::testing::solidPNG(48, 48, red));
    platform::testing::writeBytes(dir / "data/icons/hicolor/48x48/mimetypes/text-x-generic.png",
                                  platform::testing::solidPNG(48, 48, green));
    platform::testing::writeBytes(pdf, "%PDF-1.4");
    platform::testing::writeBytes(photo, platform::testing::solidPNG(300, 200, green));
    iconCache().removeAllObjects();
  }
  void TearDown() override {
    // Productions still running read the environment, those of pipelines a
    // test released included; the next test's set-up changes it.
    platform::MainRunLoop::runUntil([&] { return !handler || handler->pipelineCount() == 0; }, 10s);
    platform::MainRunLoop::runUntil([] { return WebViewIPCSchemeHandler::productionsRunning() == 0; }, 10s);
    iconCache().removeAllObjects();
  }

  // The returned task may already hold its whole answer, if the request failed at once or was
  // cached. The text must parse as a URL, since the result is dereferenced unchecked.
  std::shared_ptr<RecordingTask> start(const std::string& url) {
    auto task = std::make_shared<RecordingTask>(platform::URLRequest(*platform::URL::fromString(url)));
    handler->startURLSchemeTask(*view, task);
    return task;
  }
  // Returns false if any task is still open after 10 seconds, so callers assert on it before
  // reading a response or an image.
  static bool runUntilEnded(const std::vector<std::shared_ptr<RecordingTask>>& tasks) {
    return platform::MainRunLoop::runUntil(
        [&] { return std::all_of(tasks.begin(), tasks.end(), [](const auto& task) { return task->ended(); }); }, 10s);
  }
  /// Lets the main loop run what was queued, for what should not arrive.
  static void settle() { platform::testing::drainMainActor(2); }

  // Declared first because `pdf` and `photo` are built from it. Members are destroyed in reverse
  // order, so the folder also outlasts the environment, the handler and the view.
  platform::testing::TemporaryDirectory dir;
  platform::testing::ScopedEnvironment environment;
  std::string pdf = (dir / "files/report.pdf").string();
  std::string photo = (dir / "files/photo.png").string();
  std::shared_ptr<WebViewIPCSchemeHandler> handler = WebViewIPCSchemeHandler::make();
  std::shared_ptr<platform::HeadlessWebView> view =
      platform::HeadlessWebView::make(platform::CGRect(0, 0, 400, 300), platform::WebViewConfiguration::make());
};

}  // namespace TOVEL_UNITY_ID
using namespace TOVEL_UNITY_ID;

TEST_F(WebViewIPCSchemeHandlerTest, IdenticalRequestsShareOneJobAndTheCacheAnswersTheNextAtOnce) {
  const std::string url = "ipc://file-icon?path=" + pdf + "&height=48&scale=2";
  auto first = start(url);
  auto second = start(url);
  // The second request joined the first one's job; two separate jobs would make this 2.
  EXPECT_EQ(handler->pipelineCount(), 1u);
  EXPECT_TRUE(first->events.empty());  // made off the main actor, answered later
  ASSERT_TRUE(runUntilEnded({first, second}));
  for (const auto& task : {first, second}) {
    EXPECT_EQ(task->events, (std::vector<std::string>{"response", "data", "finish"}));
    EXPECT_EQ(task->response->mimeType, "image/png");
    EXPECT_EQ(task->response->expectedContentLength, static_cast<std::int64_t>(task->body.size()));
    EXPECT_EQ(task->response->textEncodingName, std::nullopt);
    EXPECT_FALSE(task->response->isHTTP());
    EXPECT_EQ(task->response->url.absoluteString(), url);
  }
  EXPECT_EQ(first->body, second->body);
  const auto image = first->image();
  // A height of 48 points at scale 2 gives 96 pixels, and the missing width follows the height.
  EXPECT_EQ(image->width(), 96u);  // one side given: a square
  EXPECT_EQ(image->height(), 96u);
  EXPECT_EQ(pixelAt(*image, 48, 48), red);
  EXPECT_EQ(handler->pipelineCount(), 0u);
  EXPECT_EQ(iconCache().count(), 1u);

  // Cached: answered inside the start, by any handler, whatever the order
  // of the later parameters and whatever else they hold.
  auto other = WebViewIPCSchemeHandler::make();
  auto cached = std::make_shared<RecordingTask>(
      platform::URLRequest(*platform::URL::fromString("ipc://file-icon?path=" + pdf + "&scale=2&unused=1&height=48")));
  other->startURLSchemeTask(*view, cached);
  // There is no turn of the main loop between the start and this check, so the events must have
  // been delivered within the call.
  EXPECT_EQ(cached->events, (std::vector<std::string>{"response", "data", "finish"}));
  EXPECT_EQ(cached->body, first->body);
  EXPECT_EQ(cached->response->url, cached->request().url);

  // "image" makes the same picture under its own key.
  auto legacy = start("ipc://image?path=" + pdf + "&height=48&scale=2");
  EXPECT_TRUE(legacy->events.empty());
  ASSERT_TRUE(runUntilEnded({legacy}));
  EXPECT_EQ(legacy->body, first->body);
  EXPECT_EQ(iconCache().count(), 2u);

  // Without sides: the icon's own 32 points.
  auto ownSize = start("ipc://file-icon?path=" + pdf + "&scale=2");
  ASSERT_TRUE(runUntilEnded({ownSize}));
  // 32 points at scale 2 make 64 pixels. The size differs from the 96 pixel picture, hence a third
  // cache entry.
  EXPECT_EQ(ownSize->image()->width(), 64u);
  EXPECT_EQ(ownSize->image()->height(), 64u);
  EXPECT_EQ(iconCache().count(), 3u);

  // A changed file is a new request.
  fs::last_write_time(pdf, fs::last_write_time(pdf) + 10s);
  auto changed = start(url);
  EXPECT_TRUE(changed->events.empty());
  ASSERT_TRUE(runUntilEnded({changed}));
  EXPECT_EQ(iconCache().count(), 4u);
}

TEST_F(WebViewIPCSchemeHandlerTest, StoppedTasksAreNeverAnswered) {
  const std::string url = "ipc://file-icon?path=" + pdf + "&width=16&scale=1";
  auto leaving = start(url);
  auto staying = start(url);
  handler->stopURLSchemeTask(*view, leaving);
  // Stopping one of two waiting tasks must not end the job, as the other still needs its picture.
  EXPECT_EQ(handler->pipelineCount(), 1u);
  ASSERT_TRUE(runUntilEnded({staying}));
  EXPECT_EQ(staying->events, (std::vector<std::string>{"response", "data", "finish"}));
  EXPECT_TRUE(leaving->events.empty());

  // The only waiting task stopped: the job ends without answer or cache.
  iconCache().removeAllObjects();
  auto alone = start("ipc://file-thumbnail?path=" + photo + "&width=100&scale=1");
  handler->stopURLSchemeTask(*view, alone);
  EXPECT_EQ(handler->pipelineCount(), 0u);
  settle();
  EXPECT_TRUE(alone->events.empty());
  EXPECT_EQ(iconCache().count(), 0u);

  // A stop for a task the handler does not know is only logged.
  pelmora::testing::LogCapture log;
  // The earlier stop already made the handler forget this task, so a repeated stop takes the
  // unknown-task path.
  handler->stopURLSchemeTask(*view, alone);
  EXPECT_EQ(log.count(platform::OSLogType::info, "IPC stop requested for unknown task"), 1u);
  EXPECT_TRUE(alone->events.empty());
}

TEST_F(WebViewIPCSchemeHandlerTest, ThumbnailsFallBackToTheIconOnlyWhenAllowed) {
  auto scaled = start("ipc://file-thumbnail?path=" + photo + "&width=100&scale=1");
  // The PDF holds nothing but a header line, so no thumbnail can be made from it and the icon is
  // used instead.
  auto icon = start("ipc://file-thumbnail?path=" + pdf + "&scale=1");
  auto none = start("ipc://file-thumbnail?path=" + pdf + "&scale=1&fallback=none");
  // A header that claims too many pixels is never decoded.
  platform::testing::writeBytes(dir / "files/huge.png", platform::testing::pngHeaderOnly(20000, 20000));
  auto huge = start("ipc://file-thumbnail?path=" + (dir / "files/huge.png").string() + "&width=64&scale=1");
  auto hugeNone = start("ipc://file-thumbnail?path=" + (dir / "files/huge.png").string() + "&fallback=none");
  ASSERT_TRUE(runUntilEnded({scaled, icon, none, huge, hugeNone}));

  EXPECT_EQ(scaled->image()->width(), 100u);
  // The 300 by 200 photo scaled to a width of 100 would be 66.67 high, which is rounded to 67.
  EXPECT_EQ(scaled->image()->height(), 67u);
  EXPECT_EQ(icon->image()->width(), 128u);  // no side given: 128 points
  EXPECT_EQ(pixelAt(*icon->image(), 64, 64), red);
  EXPECT_EQ(huge->image()->width(), 64u);
  EXPECT_EQ(pixelAt(*huge->image(), 32, 32), green);  // the generic icon
  for (const auto& failed : {none, hugeNone}) {
    // A failure is the only event: no response may come before it.
    EXPECT_EQ(failed->events, std::vector<std::string>{"fail"});
    EXPECT_EQ(failed->error->domain(), platform::WorkspaceThumbnailErrorDomain);
  }
  // The three entries are the scaled photo and the two icons used as fallbacks.
  EXPECT_EQ(iconCache().count(), 3u);  // failures are not kept
}

TEST_F(WebViewIPCSchemeHandlerTest, BadRequestsFailAtOnceAndAReleasedHandlerCancelsItsWaitingTasks) {
  // One fault in each: a path that is not absolute, a width out of range, a width that is not a
  // number, a path with an encoded percent sign at its end, and an unknown kind of request.
  const std::vector<std::string> bad{
      "ipc://file-icon?path=relative/report.pdf",
      "ipc://file-icon?path=" + pdf + "&width=99999",
      "ipc://file-icon?path=" + pdf + "&width=big",
      "ipc://file-icon?path=" + pdf + "%25",
      "ipc://nothing?path=" + pdf,
  };
  for (const auto& url : bad) {
    auto task = start(url);
    // Checked without running the main loop, so the failure has to come from within the start.
    EXPECT_EQ(task->events, std::vector<std::string>{"fail"}) << url;
    EXPECT_EQ(task->error->domain(), IconRequest::Error::errorDomainName) << url;
  }
  EXPECT_EQ(handler->pipelineCount(), 0u);

  auto waiting = start("ipc://file-icon?path=" + pdf);
  // This drops the last reference while the job is unfinished. The handler must fail its waiting
  // tasks as it goes, because nothing would answer them later.
  handler.reset();
  EXPECT_EQ(waiting->events, std::vector<std::string>{"fail"});
  EXPECT_EQ(waiting->error->domain(), "NSURLErrorDomain");
  // -999 is the URL loading system's code for a cancelled load.
  EXPECT_EQ(waiting->error->code(), -999);
  settle();
  // Still a single event after the main loop has run, so a picture finished late must not reach
  // the task.
  EXPECT_EQ(waiting->events, std::vector<std::string>{"fail"});
}

TEST_F(WebViewIPCSchemeHandlerTest, AWebViewLoadIsServedThePNG) {
  auto recording = std::make_shared<RecordingHandler>(handler);
  auto configuration = platform::WebViewConfiguration::make();
  // The recorder sits between the page and the fixture's handler, so the test sees the answer the
  // page was given.
  configuration->setURLSchemeHandler(recording, "ipc");
  auto page = platform::HeadlessWebView::make(platform::CGRect(0, 0, 400, 300), configuration);

  auto delegate = std::make_shared<LoadDelegate>();
  page->setNavigationDelegate(delegate);

  const std::string url = "ipc://file-icon?path=" + pdf + "&width=32&height=32&scale=2";
  page->loadRequest(platform::URLRequest(*platform::URL::fromString(url)));
  ASSERT_TRUE(platform::MainRunLoop::runUntil([&] { return delegate->ended == 1; }, 10s));
  EXPECT_TRUE(delegate->errors.empty());
  ASSERT_EQ(delegate->responses.size(), 1u);
  const platform::URLLoadResponse& response = delegate->responses[0].response;
  EXPECT_EQ(response.statusCode, std::nullopt);  // a plain response: no status, no headers
  EXPECT_TRUE(response.allHeaderFields.empty());
  EXPECT_EQ(response.mimeType, "image/png");
  ASSERT_EQ(recording->started.size(), 1u);
  const RecordingTask& served = recording->started[0]->record;
  EXPECT_EQ(served.events, (std::vector<std::string>{"response", "data", "finish"}));
  EXPECT_EQ(response.expectedContentLength, static_cast<std::int64_t>(served.body.size()));
  // 32 points at scale 2 make 64 pixels on each side.
  EXPECT_EQ(served.image()->width(), 64u);
  EXPECT_EQ(served.image()->height(), 64u);
  EXPECT_EQ(page->url()->absoluteString(), url);

  // A bad request fails the load with the request's error.
  page->loadRequest(platform::URLRequest(*platform::URL::fromString("ipc://file-icon?path=" + pdf + "&width=0")));
  // `ended` counts over all of the page's loads, so 2 means that this second one is over.
  ASSERT_TRUE(platform::MainRunLoop::runUntil([&] { return delegate->ended == 2; }, 10s));
  ASSERT_EQ(delegate->errors.size(), 1u);
  EXPECT_EQ(delegate->errors[0].domain(), IconRequest::Error::errorDomainName);

  // A load stopped while its image is made gets nothing more.
  iconCache().removeAllObjects();
  page->loadRequest(platform::URLRequest(*platform::URL::fromString(url)));
  // The failed load was started as well, so this is the third task, at index 2. Waiting for it
  // makes sure that the stop meets a running request.
  ASSERT_TRUE(platform::MainRunLoop::runUntil([&] { return recording->started.size() == 3; }, 10s));
  page->stopLoading();
  EXPECT_EQ(recording->stops, 1);
  settle();
  EXPECT_TRUE(recording->started[2]->record.events.empty());
  // The stopped task was the only one waiting, so its job is dropped at once.
  EXPECT_EQ(handler->pipelineCount(), 0u);
}

}  // namespace tovel
