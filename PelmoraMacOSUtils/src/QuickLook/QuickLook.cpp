/*
 * Shows files in the shared Quick Look panel and closes it again when the user moves on. A call to
 * show activates the application, turns the items into preview items and queues showQuickLook on
 * the main actor, which hands them to the controller and brings the panel up. The controller
 * serves as data source and delegate; it is attached through the window control that the QuickLook
 * constructor installs, so the shared instance has to exist before a panel looks for its
 * controller. Each showing also starts a watcher that waits for a window to become main or an
 * application to be activated.
 */
#include "PelmoraMacOSUtils/QuickLook/QuickLook.hpp"

#include <chrono>
#include <mutex>
#include <variant>

#include "PelmoraFoundation/Notifications/NotificationCenterStreams.hpp"
#include "PelmoraMacOSUtils/Application/NSApplicationActivationPolicy.hpp"
#include "Platform/Application/Application.hpp"
#include "Platform/Concurrency/AsyncStream.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Concurrency/TaskGroup.hpp"
#include "Platform/QuickLook/PreviewPanel.hpp"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsubobject-linkage"

namespace pelmora {
namespace {

/// Above modal panels.
constexpr int panelLevel = platform::NSModalPanelWindowLevel + 1;

/// The file name of `url` without its extension.
std::string defaultTitle(const platform::URL& url) {
  std::string name = url.lastPathComponent();
  const std::string extension = url.pathExtension();
  // The extra one removes the dot: "photo.png" has nine characters, so erasing from 9 - 3 - 1 = 5
  // leaves "photo". Without an extension there is no dot to drop, hence the test.
  if (!extension.empty()) name.erase(name.size() - extension.size() - 1);
  return name;
}

/// One element per notification named `name` of `center`, from now until
/// the stream ends.
platform::AsyncStream<std::monostate> notifications(const std::shared_ptr<platform::NotificationCenter>& center,
                                                    std::string_view name) {
  return platform::AsyncStream<std::monostate>(
      [center, name](platform::AsyncStream<std::monostate>::Continuation continuation) {
        auto subscription = subscribe(center, {platform::NotificationName(name)}, {},
                                      [continuation](const platform::Notification&) { continuation.yield(); });
        // The termination handler holds the subscription and cancels it, so that a finished stream
        // is no longer fed.
        continuation.setOnTermination([subscription](auto) { subscription->cancel(); });
      });
}

/// Waits for the first element of `stream` (or its end).
platform::Async<void> first(platform::AsyncStream<std::monostate> stream) {
  auto iterator = stream.makeAsyncIterator();
  std::optional<std::monostate> element = co_await iterator.next();
  (void)element;
}

/// Closes the panel `watched` (and a floating-panel parent) after the first
/// of the two notifications; a panel made since is left alone.
platform::Async<void> closeWhenLeft(platform::AsyncStream<std::monostate> windowBecameMain,
                                    platform::AsyncStream<std::monostate> applicationActivated,
                                    std::weak_ptr<platform::PreviewPanel> watched,
                                    std::shared_ptr<platform::Window> parent) {
  auto race = [&](platform::TaskGroup<void>& group) -> platform::Async<void> {
    group.addTask([windowBecameMain] { return first(windowBecameMain); });
    group.addTask([applicationActivated] { return first(applicationActivated); });
    std::optional<std::monostate> finished = co_await group.next();
    (void)finished;
    // One finished wait decides the race. Without the cancel, the other could hold the group open
    // until its own notification came.
    group.cancelAll();
  };
  auto call = platform::withTaskGroup<void>(std::move(race));
  co_await call;
  const auto panel = watched.lock();
  // The existence test comes first, since asking for the shared panel could create one. Comparing
  // with the watched panel stops a late watcher from closing a successor.
  if (!panel || !platform::PreviewPanel::sharedPreviewPanelExists() ||
      platform::PreviewPanel::sharedPreviewPanel() != panel) {
    co_return;
  }
  if (panel->isVisible()) panel->close();
  if (parent && parent->isFloatingPanel()) parent->close();
}

}  // namespace

class QuickLook::PreviewItem final : public platform::PreviewItem {
 public:
  PreviewItem(platform::URL url, std::optional<std::string> title, platform::CGRect referenceRect)
      : url_(std::move(url)), title_(std::move(title)), referenceRect_(referenceRect) {}

  std::optional<platform::URL> previewItemURL() const override { return url_; }
  std::optional<std::string> previewItemTitle() const override { return title_; }
  platform::CGRect referenceRect() const { return referenceRect_; }

 private:
  platform::URL url_;
  std::optional<std::string> title_;
  platform::CGRect referenceRect_;
};

/// The panel's data source and delegate: the items shown and the window
/// they were shown for.
class QuickLook::Controller final : public platform::PreviewPanelDataSource, public platform::PreviewPanelDelegate {
 public:
  std::vector<std::shared_ptr<QuickLook::PreviewItem>> items;
  std::weak_ptr<platform::Window> parentWindow;

  std::int64_t numberOfPreviewItems(platform::PreviewPanel&) override {
    return static_cast<std::int64_t>(items.size());
  }

  std::shared_ptr<platform::PreviewItem> previewItemAtIndex(platform::PreviewPanel&, std::int64_t index) override {
    if (index < 0 || index >= static_cast<std::int64_t>(items.size())) return nullptr;
    return items[static_cast<std::size_t>(index)];
  }

  bool handleEvent(platform::PreviewPanel&, const platform::Event& event) override {
    if (event.type != platform::EventType::keyDown) return false;
    // Every key press is the parent window's to handle; without one it is
    // swallowed.
    if (auto parent = parentWindow.lock()) parent->keyDown(event);
    return true;
  }

  platform::CGRect sourceFrameOnScreenForPreviewItem(platform::PreviewPanel&,
                                                     const platform::PreviewItem& item) override {
    if (const auto* own = dynamic_cast<const QuickLook::PreviewItem*>(&item)) return own->referenceRect();
    return platform::CGRect::zero();
  }

  // Centres the panel on the parent's screen when it came up on another one. With a parent screen
  // starting at x = 1440 and 1920 wide, an 800-wide panel gets x = 1440 + 960 - 400 = 2000. If the
  // parent or either screen is missing, the panel stays put.
  void windowDidBecomeKey(platform::PreviewPanel& panel) override {
    auto panelScreen = panel.screen();
    auto parent = parentWindow.lock();
    if (!panelScreen || !parent) return;
    auto parentScreen = parent->screen();
    if (!parentScreen || parentScreen == panelScreen) return;
    const platform::CGRect screen = parentScreen->frame();
    const platform::CGRect frame = panel.frame();
    const platform::CGPoint origin{screen.minX() + screen.width() / 2 - frame.width() / 2,
                                   screen.minY() + screen.height() / 2 - frame.height() / 2};
    panel.setFrame(platform::CGRect(origin, platform::CGSize{frame.width(), frame.height()}), false);
  }
};

namespace {

/// What every window does when the panel looks for its controller.
class WindowPanelControl final : public platform::PreviewPanelWindowController {
 public:
  explicit WindowPanelControl(std::shared_ptr<QuickLook::Controller> controller)
      : controller_(std::move(controller)) {}

  bool acceptsPreviewPanelControl(platform::Window&, platform::PreviewPanel&) override { return true; }
  void beginPreviewPanelControl(platform::Window&, platform::PreviewPanel& panel) override {
    panel.setDelegate(controller_);
    panel.setDataSource(controller_);
    panel.setLevel(panelLevel);
  }
  // Detaches the controller, so a panel whose control has ended no longer calls into it. The level
  // is left as it was.
  void endPreviewPanelControl(platform::Window&, platform::PreviewPanel& panel) override {
    panel.setDelegate(nullptr);
    panel.setDataSource(nullptr);
  }

 private:
  std::shared_ptr<QuickLook::Controller> controller_;
};

}  // namespace

QuickLook::QuickLook() : controller_(std::make_shared<Controller>()) {
  platform::PreviewPanel::installWindowController(std::make_shared<WindowPanelControl>(controller_));
}

QuickLook& QuickLook::shared() {
  static QuickLook* instance = new QuickLook;  // alive for the whole process
  return *instance;
}

// Must be called on the main actor. It completes once the showing has been queued, so the panel
// may not be up yet when the caller resumes.
platform::Async<void> QuickLook::show(std::vector<Item> items) {
  platform::MainActor::assertIsolated();
  auto activation = NSApplication::activate(std::chrono::seconds(1), std::chrono::milliseconds(100));
  co_await std::move(activation);
  std::vector<std::shared_ptr<PreviewItem>> previewItems;
  for (Item& item : items) {
    // The title is worked out before item.url is moved into the preview item; the other order
    // would read a moved-from URL.
    std::string title = item.title ? std::move(*item.title) : defaultTitle(item.url);
    previewItems.push_back(std::make_shared<PreviewItem>(std::move(item.url), std::move(title),
                                                         item.referenceRect.value_or(platform::CGRect::zero())));
  }
  // Shown on a later turn of the main loop.
  platform::Task<void>(
      [previewItems = std::move(previewItems)]() -> platform::Async<void> {
        QuickLook::shared().showQuickLook(previewItems);
        co_return;
      },
      platform::TaskOptions().withIsolation(platform::MainActor::shared()));
}

// Closes only a panel that can be seen: one that is open but fully covered fails isVisible, so
// toggling shows the new items instead of closing it.
platform::Async<void> QuickLook::toggle(std::vector<Item> items) {
  platform::MainActor::assertIsolated();
  if (isVisible()) {
    close();
    co_return;
  }
  auto call = show(std::move(items));
  co_await std::move(call);
}

void QuickLook::close() {
  if (!platform::PreviewPanel::sharedPreviewPanelExists()) return;
  platform::PreviewPanel::sharedPreviewPanel()->close();
}

// True for an open panel even when other windows cover it, unlike isVisible. The existence test
// keeps a mere query from creating the panel.
bool QuickLook::isActive() const {
  return platform::PreviewPanel::sharedPreviewPanelExists() && platform::PreviewPanel::sharedPreviewPanel()->isVisible();
}

bool QuickLook::isVisible() const {
  return platform::PreviewPanel::sharedPreviewPanelExists() &&
         (platform::PreviewPanel::sharedPreviewPanel()->occlusionState() & platform::NSWindowOcclusionStateVisible) != 0;
}

void QuickLook::showQuickLook(std::vector<std::shared_ptr<PreviewItem>> items) {
  platform::MainActor::assertIsolated();
  // Read before the next call, which can create the panel and would make the answer true every
  // time.
  const bool existed = platform::PreviewPanel::sharedPreviewPanelExists();
  auto panel = platform::PreviewPanel::sharedPreviewPanel();
  panel->setHidesOnDeactivate(true);
  controller_->items = std::move(items);

  std::shared_ptr<platform::Window> parent = controller_->parentWindow.lock();
  // An open panel keeps its parent, as the key window may by now be the panel itself. A first
  // showing, a hidden panel or a parent that has gone takes the current key window.
  if (!(existed && panel->isVisible() && parent)) parent = platform::WindowSystem::shared().keyWindow();
  // Set before the panel is ordered front, because windowDidBecomeKey looks up this window's
  // screen.
  controller_->parentWindow = parent;

  if (panel->isVisible()) {
    panel->setCurrentPreviewItemIndex(0);
  } else {
    panel->makeKeyAndOrderFront();
  }

  // Subscribed only after the panel has been brought up, yet before the task starts, so that a
  // notification posted ahead of the task's first run still counts.
  auto windowBecameMain =
      notifications(platform::NotificationCenter::defaultCenter(), platform::NSWindowDidBecomeMainNotification);
  auto applicationActivated = notifications(platform::Workspace::shared().notificationCenter(),
                                            platform::NSWorkspaceDidActivateApplicationNotification);
  // The panel is watched weakly so that waiting does not keep it alive, whereas the parent is held
  // until the watcher ends.
  std::weak_ptr<platform::PreviewPanel> watched = panel;
  platform::Task<void>(
      [windowBecameMain, applicationActivated, watched, parent]() {
        return closeWhenLeft(windowBecameMain, applicationActivated, watched, parent);
      },
      platform::TaskOptions().withIsolation(platform::MainActor::shared()));
}

}  // namespace pelmora

#pragma GCC diagnostic pop
