/*
 * Keeps one process-wide preview panel, the factory that makes it and the window controller it
 * consults under a single mutex, and implements a headless panel that records presentations and
 * events in memory. Showing the headless panel asks the controller whether a window accepts
 * control, then tells it that control begins; closing the panel ends that control. Each panel
 * guards its own state with a second mutex. Controller, delegate and data source are called with
 * neither mutex held, so they can call back into the panel.
 */
#include "Platform/QuickLook/PreviewPanel.hpp"

#include <mutex>

#include "Platform/Application/Application.hpp"
#include "Platform/QuickLook/HeadlessPreviewPanel.hpp"

namespace platform {
namespace {

constexpr WindowStyleMask previewStyle = WindowStyleMask::titled | WindowStyleMask::closable |
                                         WindowStyleMask::resizable | WindowStyleMask::utilityWindow;

struct Shared {
  std::mutex mutex;
  std::function<std::shared_ptr<PreviewPanel>()> factory;
  std::shared_ptr<PreviewPanel> panel;
  std::shared_ptr<PreviewPanelWindowController> windowController;
};

Shared& shared() {
  static Shared* state = new Shared;  // alive for the whole process
  return *state;
}

}  // namespace

// ---------------------------------------------------------------- shared panel

std::shared_ptr<PreviewPanel> PreviewPanel::sharedPreviewPanel() {
  Shared& state = shared();
  std::unique_lock lock(state.mutex);
  if (state.panel) return state.panel;
  auto factory = state.factory;
  // The factory runs unlocked because it may call PreviewPanel's static functions, which take this
  // same non-recursive mutex and would deadlock.
  lock.unlock();
  auto made = factory ? factory() : HeadlessPreviewPanel::make();
  lock.lock();
  // Two threads can both arrive here with a new panel. The first one stored wins; the other caller
  // returns that one and its own is released.
  if (!state.panel) state.panel = std::move(made);
  return state.panel;
}

bool PreviewPanel::sharedPreviewPanelExists() {
  Shared& state = shared();
  std::lock_guard lock(state.mutex);
  return state.panel != nullptr;
}

void PreviewPanel::installFactory(std::function<std::shared_ptr<PreviewPanel>()> factory) {
  // Declared before the lock so that it is destroyed after the lock is released: the old panel's
  // destructor then never runs while the shared mutex is held.
  std::shared_ptr<PreviewPanel> dropped;
  Shared& state = shared();
  std::lock_guard lock(state.mutex);
  state.factory = std::move(factory);
  dropped = std::move(state.panel);
  state.panel.reset();
}

void PreviewPanel::installWindowController(std::shared_ptr<PreviewPanelWindowController> controller) {
  Shared& state = shared();
  std::lock_guard lock(state.mutex);
  state.windowController = std::move(controller);
}

std::shared_ptr<PreviewPanelWindowController> PreviewPanel::windowController() {
  Shared& state = shared();
  std::lock_guard lock(state.mutex);
  return state.windowController;
}

// The frame is the outer rectangle but the base takes a content rectangle, so the conversion must
// use the same style mask as the window itself.
PreviewPanel::PreviewPanel(CGRect frame)
    : Panel(contentRectForFrameRect(frame, previewStyle), previewStyle) {
  setFloatingPanel(true);
  setHidesOnDeactivate(false);
}

// ---------------------------------------------------------------- headless panel

std::shared_ptr<HeadlessPreviewPanel> HeadlessPreviewPanel::make(CGRect frame) {
  return std::shared_ptr<HeadlessPreviewPanel>(new HeadlessPreviewPanel(frame));
}

void HeadlessPreviewPanel::takeControl() {
  auto controller = windowController();
  if (!controller) return;
  {
    std::lock_guard lock(mutex_);
    if (controlled_) return;
  }
  // The key window's controller, or the panel's own as a window.
  std::shared_ptr<Window> candidate = WindowSystem::shared().keyWindow();
  // With no key window, or with this panel already key, the panel offers itself as the candidate.
  if (!candidate || candidate.get() == this) candidate = sharedWindow();
  if (!controller->acceptsPreviewPanelControl(*candidate, *this)) return;
  {
    std::lock_guard lock(mutex_);
    // Recorded before the controller hears of it, so controllingWindow() already answers inside
    // beginPreviewPanelControl. The lock has to end first, since a controller that calls
    // setDataSource there takes mutex_ again.
    controlled_ = true;
    controller_ = candidate;
  }
  controller->beginPreviewPanelControl(*candidate, *this);
}

void HeadlessPreviewPanel::endControl() {
  std::shared_ptr<Window> window;
  {
    std::lock_guard lock(mutex_);
    if (!controlled_) return;
    controlled_ = false;
    // The window is held weakly; if it is gone by now, control still ends here but the controller
    // gets no end call.
    window = controller_.lock();
    controller_.reset();
  }
  auto controller = windowController();
  if (controller && window) controller->endPreviewPanelControl(*window, *this);
}

void HeadlessPreviewPanel::orderFront(const std::any& sender) {
  {
    std::lock_guard lock(mutex_);
    currentIndex_ = 0;
    ++presentations_;
  }
  // Control is settled before the base class orders the panel front, so the controller is
  // consulted about the window that is key at this point.
  takeControl();
  PreviewPanel::orderFront(sender);
}

void HeadlessPreviewPanel::becomeKeyWindow() {
  if (auto held = delegate()) held->windowDidBecomeKey(*this);
}

void HeadlessPreviewPanel::close() {
  PreviewPanel::close();
  endControl();
}

void HeadlessPreviewPanel::keyDown(const Event& event) {
  std::lock_guard lock(mutex_);
  panelEvents_.push_back(event);
}

void HeadlessPreviewPanel::setDelegate(const std::shared_ptr<PreviewPanelDelegate>& delegate) {
  std::lock_guard lock(mutex_);
  delegate_ = delegate;
}

void HeadlessPreviewPanel::setDataSource(const std::shared_ptr<PreviewPanelDataSource>& dataSource) {
  std::lock_guard lock(mutex_);
  dataSource_ = dataSource;
}

std::shared_ptr<PreviewPanelDelegate> HeadlessPreviewPanel::delegate() const {
  std::lock_guard lock(mutex_);
  return delegate_.lock();
}

std::shared_ptr<PreviewPanelDataSource> HeadlessPreviewPanel::dataSource() const {
  std::lock_guard lock(mutex_);
  return dataSource_.lock();
}

void HeadlessPreviewPanel::setCurrentPreviewItemIndex(std::int64_t index) {
  std::lock_guard lock(mutex_);
  // Stored without a range check; sourceFrameOfCurrentItem compares it with the data source's
  // count when it needs the item.
  currentIndex_ = index;
}

std::vector<std::shared_ptr<PreviewItem>> HeadlessPreviewPanel::items() {
  std::vector<std::shared_ptr<PreviewItem>> result;
  auto source = dataSource();
  if (!source) return result;
  const std::int64_t count = source->numberOfPreviewItems(*this);
  for (std::int64_t index = 0; index < count; ++index) result.push_back(source->previewItemAtIndex(*this, index));
  return result;
}

std::int64_t HeadlessPreviewPanel::currentPreviewItemIndex() const {
  std::lock_guard lock(mutex_);
  return currentIndex_;
}

int HeadlessPreviewPanel::presentations() const {
  std::lock_guard lock(mutex_);
  return presentations_;
}

void HeadlessPreviewPanel::send(const Event& event) {
  auto held = delegate();
  if (held && held->handleEvent(*this, event)) return;
  keyDown(event);
}

std::vector<Event> HeadlessPreviewPanel::eventsHandledByPanel() const {
  std::lock_guard lock(mutex_);
  return panelEvents_;
}

std::optional<CGRect> HeadlessPreviewPanel::sourceFrameOfCurrentItem() {
  auto source = dataSource();
  auto held = delegate();
  if (!source || !held) return std::nullopt;
  const std::int64_t index = currentPreviewItemIndex();
  // The count is asked for afresh: with three items, indexes 0 to 2 pass, while -1 and 3 give no
  // frame.
  if (index < 0 || index >= source->numberOfPreviewItems(*this)) return std::nullopt;
  auto item = source->previewItemAtIndex(*this, index);
  if (!item) return std::nullopt;
  return held->sourceFrameOnScreenForPreviewItem(*this, *item);
}

std::shared_ptr<Window> HeadlessPreviewPanel::controllingWindow() const {
  std::lock_guard lock(mutex_);
  return controller_.lock();
}

}  // namespace platform
