/*
 * Stands in for a web view without drawing anything: it answers engine selectors, counts process
 * events and records the input it is given. A selector call first has to pass the check against
 * the view's runtime class and then picks a branch in perform. Input goes to the optional event
 * overrides together with the view's own behaviour as a callable, or straight to that behaviour
 * when there are no overrides. Blocks wait in two queues until a main-actor task or an explicit
 * call flushes them. The inspector points back to the view with a raw pointer, so the view's
 * destructor has to tell it before going.
 */
#include "Platform/WebKit/HeadlessWebView.hpp"
#include "Platform/WebKit/WebViewEventOverrides.hpp"

#include "SelectorMessages.hpp"

#include "HeadlessPage.hpp"

#include <utility>

#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/CoreFoundation/CoreFoundation.hpp"
#include "Platform/Fatal.hpp"
#include "Platform/Frameworks/RuntimeObjectValue.hpp"
#include "Platform/WebKit/HeadlessWebKit.hpp"
#include "Platform/Windowing/Window.hpp"

namespace platform {
namespace {

using namespace selector_messages;

}  // namespace

// ---------------------------------------------------------------- inspector

namespace {

/// The window a detached inspector shows in.
class HeadlessInspectorWindow final : public Window {
 public:
  // The inspected view is held weakly and locked on each read of the property, so an open
  // inspector window does not keep its view alive.
  explicit HeadlessInspectorWindow(std::weak_ptr<WebView> inspected)
      : Window(CGRect(0, 0, 800, 600), WindowStyleMask::titled | WindowStyleMask::closable |
                                           WindowStyleMask::miniaturizable | WindowStyleMask::resizable),
        inspected_(std::move(inspected)) {
    declareProperty("inspectedWebView", [this]() -> CFTypeRef { return runtimeObjectValue(inspected_.lock()); });
  }
  std::string_view className() const override { return "_WKInspectorWindow"; }

 private:
  std::weak_ptr<WebView> inspected_;
};

}  // namespace

HeadlessInspector::~HeadlessInspector() = default;

bool HeadlessInspector::respondsToSelector(std::string_view selector) const { return answers(*this, selector); }

// Updates the flags under the lock, records the selector, and then lets placeWindow bring the
// window in line. placeWindow takes mutex_ itself, so it is called only after the guard's scope
// has ended.
std::any HeadlessInspector::perform(std::string_view selector, std::vector<std::any>) {
  requireAnswer(*this, selector);
  {
    std::lock_guard lock(mutex_);
    if (selector == "show") {
      shown_ = true;
    } else if (selector == "close") {
      // Closing also forgets the attachment, so a later "show" starts detached and opens a window
      // of its own.
      shown_ = false;
      attached_ = false;
    } else if (selector == "attach") {
      attached_ = true;
    } else if (selector == "detach") {
      attached_ = false;
    }
    messages_.emplace_back(selector);
  }
  placeWindow();
  return {};
}

// Derives the window from the flags instead of reacting to single messages, so repeated calls are
// harmless: a second "show" finds window_ set and changes nothing. For example, "show" opens the
// window, "attach" closes it, and "detach" opens a new one because shown_ is still true.
void HeadlessInspector::placeWindow() {
  bool detached = false;
  {
    std::lock_guard lock(mutex_);
    detached = shown_ && !attached_ && view_ != nullptr;
  }
  if (detached && !window_) {
    // The aliasing constructor shares ownership with the view's existing control block while
    // pointing at view_, so the weak pointer expires together with the view. This needs a view
    // that is owned by a shared pointer.
    std::weak_ptr<WebView> inspected = std::shared_ptr<HeadlessWebView>(view_->Responder::shared_from_this(), view_);
    window_ = std::make_shared<HeadlessInspectorWindow>(inspected);
    const auto url = view_->url();
    window_->setTitle("Web Inspector — " + (url ? url->absoluteString() : std::string()));
    window_->makeKeyAndOrderFront();
  } else if (!detached && window_) {
    // The window is moved to a local first. window_ is then already empty while close() runs, so a
    // call back into placeWindow finds nothing to close again, and the local keeps the window
    // alive until close() returns.
    auto closing = std::move(window_);
    window_.reset();
    closing->close();
  }
}

// Called from the view's destructor. Clearing view_ makes the detached condition false, so an open
// window is closed; an inspector that outlives its view still takes messages, but opens no window.
void HeadlessInspector::viewWillGo() {
  view_ = nullptr;
  placeWindow();
}

bool HeadlessInspector::isShown() const {
  std::lock_guard lock(mutex_);
  return shown_;
}

bool HeadlessInspector::isAttached() const {
  std::lock_guard lock(mutex_);
  return attached_;
}

std::vector<std::string> HeadlessInspector::messages() const {
  std::lock_guard lock(mutex_);
  return messages_;
}

// ---------------------------------------------------------------- web view

HeadlessWebView::HeadlessWebView(std::shared_ptr<RuntimeClass> type, std::shared_ptr<RuntimeClass> inspectorType,
                                 std::shared_ptr<WebViewConfiguration> configuration, CGRect frame)
    : WebView(std::move(type), frame),
      configuration_(std::move(configuration)),
      inspector_(std::make_shared<HeadlessInspector>(std::move(inspectorType), this)),
      page_(std::make_unique<Page>()) {
  // The list's class comes from the shared engine when that is a headless one and knows the class;
  // otherwise a class with an empty selector set takes its place, so the list has a class in
  // either case.
  std::shared_ptr<RuntimeClass> listClass;
  if (auto engine = std::dynamic_pointer_cast<HeadlessWebKit>(WebKitRuntime::shared())) {
    listClass = engine->classNamed("WKBackForwardList");
  }
  if (!listClass) listClass = std::make_shared<HeadlessWebKitClass>("WKBackForwardList", std::set<std::string, std::less<>>{});
  backForwardList_ = std::make_shared<HeadlessBackForwardList>(std::move(listClass));
  // The page begins with a single frame on about:blank, so the frame list is not empty before the
  // first load.
  page_->frames.push_back(PageFrame{nextFrameIdentifier(), 0, "", SecurityOrigin::forDocument("about:blank", std::nullopt)});
  {
    // The process starts down; the first load (or the first page request)
    // starts it with a fresh identifier.
    std::lock_guard lock(mutex_);
    webContentProcessRunning_ = false;
  }
  Page::relaunchIfNeeded(*this);
  declareProperty("drawsBackground", CFBoolean::get(true));
  declareProperty("windowOcclusionDetectionEnabled", CFBoolean::get(true));
  // The entries given as lambdas read the view's state when they are asked, so URL, title and the
  // like follow page_ without being declared again. The two above are given plain values.
  declareProperty("inspector", [this] { return runtimeObjectValue(inspector_); });
  declareProperty(std::string(processIdentifierSelector), [this]() -> CFTypeRef {
    return CFNumber::create(webContentProcessIdentifier());
  });
  declareProperty("URL", [this]() -> CFTypeRef {
    // A page without a URL gives a null value, not an empty string; title does the same.
    if (!page_->url) return nullptr;
    return CFString::create(page_->url->absoluteString());
  });
  declareProperty("title", [this]() -> CFTypeRef {
    if (!page_->title) return nullptr;
    return CFString::create(*page_->title);
  });
  declareProperty("fullscreenState", [this]() -> CFTypeRef {
    return CFNumber::create(static_cast<std::int64_t>(page_->fullscreen));
  });
  declareProperty("loading", [this]() -> CFTypeRef { return CFBoolean::get(isLoading()); });
  // The actions of the engine's context-menu items.
  addAction("reload:", [this](const std::any&) { reload(); });
  // Goes through perform, so choosing the menu item is recorded in the inspector's messages just
  // like a direct "show".
  addAction("_inspectElement:", [this](const std::any&) { inspector_->perform("show"); });
}

// The inspector is shared and may outlive the view, so its raw pointer has to be cleared here.
HeadlessWebView::~HeadlessWebView() { inspector_->viewWillGo(); }

// Looks up both runtime classes before building the view, with fallbacks when the headless engine
// or the class is absent: the view's fallback has no selectors, the inspector's has the four that
// its perform handles. The view must be owned by a shared pointer, as made here, because
// scrollWheel, enqueue and the inspector window all call shared_from_this.
std::shared_ptr<HeadlessWebView> HeadlessWebView::make(CGRect frame, std::shared_ptr<WebViewConfiguration> configuration) {
  std::shared_ptr<RuntimeClass> viewClass;
  std::shared_ptr<RuntimeClass> inspectorClass;
  if (auto engine = std::dynamic_pointer_cast<HeadlessWebKit>(WebKitRuntime::shared())) {
    viewClass = engine->classNamed("WKWebView");
    inspectorClass = engine->classNamed("_WKInspector");
  }
  if (!viewClass) viewClass = std::make_shared<HeadlessWebKitClass>("WKWebView", std::set<std::string, std::less<>>{});
  if (!inspectorClass) {
    inspectorClass = std::make_shared<HeadlessWebKitClass>("_WKInspector", std::set<std::string, std::less<>>{"attach", "detach", "show", "close"});
  }
  return std::make_shared<HeadlessWebView>(viewClass, inspectorClass, std::move(configuration), frame);
}

bool HeadlessWebView::respondsToSelector(std::string_view selector) const { return answers(*this, selector); }

// Sets the pattern of the handlers below: own is the view's default behaviour, and an override
// receives it as a callable and decides whether it runs. Here a configured answer wins over the
// base class's.
bool HeadlessWebView::acceptsFirstMouse(const Event* event) {
  auto own = [this, event] { return behavior_.acceptsFirstMouse.value_or(WebView::acceptsFirstMouse(event)); };
  if (behavior_.eventOverrides) return behavior_.eventOverrides->acceptsFirstMouse(*this, event, own);
  return own();
}

void HeadlessWebView::scrollWheel(const Event& event) {
  if (!behavior_.eventOverrides) {
    handledEvents_.push_back(event);
    return;
  }
  // The override may hand the event on later: the view is held weakly.
  std::weak_ptr<HeadlessWebView> weak = std::static_pointer_cast<HeadlessWebView>(Responder::shared_from_this());
  // The event is captured by value, since the caller's reference may be gone by the time the
  // override hands it on.
  behavior_.eventOverrides->scrollWheel(*this, event, [weak, event] {
    if (auto view = weak.lock()) view->handledEvents_.push_back(event);
  });
}

// Here and in the handlers below, own captures the event by reference, so an override may call it
// only before this method returns.
void HeadlessWebView::smartMagnifyWithEvent(const Event& event) {
  auto own = [this, &event] { handledEvents_.push_back(event); };
  if (behavior_.eventOverrides) return behavior_.eventOverrides->smartMagnifyWithEvent(*this, event, own);
  own();
}

void HeadlessWebView::swipeWithEvent(const Event& event) {
  auto own = [this, &event] { handledEvents_.push_back(event); };
  if (behavior_.eventOverrides) return behavior_.eventOverrides->swipeWithEvent(*this, event, own);
  own();
}

void HeadlessWebView::rotateWithEvent(const Event& event) {
  auto own = [this, &event] { handledEvents_.push_back(event); };
  if (behavior_.eventOverrides) return behavior_.eventOverrides->rotateWithEvent(*this, event, own);
  own();
}

// The event is recorded before the base class is asked, so it shows up among the handled events
// even when the answer is false.
bool HeadlessWebView::performKeyEquivalent(const Event& event) {
  auto own = [this, &event] {
    handledEvents_.push_back(event);
    return WebView::performKeyEquivalent(event);
  };
  if (behavior_.eventOverrides) return behavior_.eventOverrides->performKeyEquivalent(*this, event, own);
  return own();
}

void HeadlessWebView::willOpenMenu(Menu& menu, const Event& event) {
  auto own = [this, &menu, &event] { WebView::willOpenMenu(menu, event); };
  if (behavior_.eventOverrides) return behavior_.eventOverrides->willOpenMenu(*this, menu, event, own);
  own();
}

DragOperation HeadlessWebView::draggingEntered(const DraggingInfo& info) {
  auto own = [this, &info] {
    handledDragCallbacks_.emplace_back("draggingEntered");
    const auto& pasteboard = info.draggingPasteboard();
    const auto items = pasteboard ? pasteboard->pasteboardItems() : std::nullopt;
    // A drop is refused when the view takes none, or when the pasteboard is absent or has no
    // items.
    if (!acceptsDrops_ || !items || items->empty()) return DragOperation::none;
    // Only the copy bit of the source's mask survives: a source that allows copy and move gets
    // copy, one that allows only move gets no operation.
    return info.draggingSourceOperationMask() & DragOperation::copy;
  };
  if (behavior_.eventOverrides) return behavior_.eventOverrides->draggingEntered(*this, info, own);
  return own();
}

bool HeadlessWebView::prepareForDragOperation(const DraggingInfo& info) {
  auto own = [this] {
    handledDragCallbacks_.emplace_back("prepareForDragOperation");
    // Agrees whatever acceptsDrops_ says; that flag decides in draggingEntered and
    // performDragOperation.
    return true;
  };
  if (behavior_.eventOverrides) return behavior_.eventOverrides->prepareForDragOperation(*this, info, own);
  return own();
}

bool HeadlessWebView::performDragOperation(const DraggingInfo& info) {
  auto own = [this] {
    handledDragCallbacks_.emplace_back("performDragOperation");
    return acceptsDrops_;
  };
  if (behavior_.eventOverrides) return behavior_.eventOverrides->performDragOperation(*this, info, own);
  return own();
}

void HeadlessWebView::draggingExited(const DraggingInfo* info) {
  auto own = [this] { handledDragCallbacks_.emplace_back("draggingExited"); };
  if (behavior_.eventOverrides) return behavior_.eventOverrides->draggingExited(*this, info, own);
  own();
}

// Asks the overrides, then the editing actions, then the base class. performAction goes through
// the same order, so whoever claims an action is also the one to carry it out; keep the two in
// step.
bool HeadlessWebView::respondsToAction(std::string_view action) const {
  if (behavior_.eventOverrides && behavior_.eventOverrides->respondsToAction(action)) return true;
  if (isEditingAction(action)) return true;
  return WebView::respondsToAction(action);
}

void HeadlessWebView::performAction(std::string_view action, const std::any& sender) {
  if (behavior_.eventOverrides && behavior_.eventOverrides->respondsToAction(action)) {
    // The overrides may let go of the view: keep it for the call.
    auto self = Responder::shared_from_this();
    behavior_.eventOverrides->performAction(*this, action, sender);
    return;
  }
  if (isEditingAction(action)) {
    // An editing action is only recorded by name; no page content changes.
    performedEditingActions_.emplace_back(action);
    return;
  }
  WebView::performAction(action, sender);
}

// ------------------------------------------------------------ editing actions

bool HeadlessWebView::isEditingAction(std::string_view action) {
  // Names are compared whole, with their trailing colon: "copy:" is an editing action, "copy" is
  // not.
  static constexpr std::string_view actions[] = {"undo:",  "redo:",             "cut:",    "copy:",
                                                 "paste:", "pasteAsPlainText:", "delete:", "selectAll:"};
  for (const auto known : actions) {
    if (known == action) return true;
  }
  return false;
}

bool HeadlessWebView::acceptsFirstResponder() const {
  return behavior_.acceptsFirstResponder.value_or(WebView::acceptsFirstResponder());
}

CFTypeRef HeadlessWebView::valueForKey(std::string_view key) const {
  // The private properties exist only while the engine has their getters.
  if (key == "inspector" && !answers(*this, inspectorSelector)) return valueForUndefinedKey(key);
  if (key == processIdentifierSelector && !answers(*this, processIdentifierSelector)) return valueForUndefinedKey(key);
  return WebView::valueForKey(key);
}

// Runs the check against the runtime class first, so even a selector with a branch below has to be
// answered by that class. One that passes the check but has no branch ends in unrecognized.
std::any HeadlessWebView::perform(std::string_view selector, std::vector<std::any> arguments) {
  requireAnswer(*this, selector);
  if (selector == presentationSelector || selector == activityStateSelector) {
    auto block = argument<std::function<void()>>(arguments, 0, selector);
    enqueue(selector == presentationSelector ? Queue::presentation : Queue::activityState, std::move(block));
    return {};
  }
  // std::any_cast matches the exact stored type, so the inspector is put in as a pointer to its
  // base type and callers have to ask for that type.
  if (selector == inspectorSelector) return std::static_pointer_cast<RuntimeObject>(inspector_);
  if (selector == processIdentifierSelector) return webContentProcessIdentifier();
  if (selector == killSelector || selector == terminateSelector || selector == privateTerminateSelector ||
      selector == privateKillSelector) {
    // All four kill and terminate selectors take this one path, the same as a crash of the page.
    Page::crash(*this);
    return {};
  }
  if (selector == suspendSelector) {
    auto completion = argument<std::function<void()>>(arguments, 0, selector);
    {
      std::lock_guard lock(mutex_);
      ++suspensions_;
    }
    // The completion runs after the lock is released, so it can read the counters, which lock
    // mutex_ themselves.
    if (completion) completion();
    return {};
  }
  if (selector == resumeSelector) {
    std::lock_guard lock(mutex_);
    ++resumptions_;
    return {};
  }
  if (selector == snapshotSelector) {
    CGRect rect = argument<CGRect>(arguments, 0, selector);
    (void)argument<std::uint32_t>(arguments, 1, selector);
    std::lock_guard lock(mutex_);
    // Without a rendered image the result is an empty std::any, so callers have to test for a
    // value before casting.
    if (!renderedImage_) return {};
    // Nothing is cropped: the whole rendered image is paired with the size asked for, and the
    // rectangle's origin is not used. A rectangle at (20, 20) of 100 by 50 passes on just 100 by
    // 50.
    return std::make_shared<Image>(renderedImage_, rect.size);
  }
  unrecognized(selector);
}

// Schedules a flush only for the block that makes an empty queue non-empty. Three blocks queued
// before the main actor gets its turn give sizes 1, 2 and 3, hence one task, and that flush runs
// all three. With automatic updates off, they wait for presentUpdate or updateActivityState.
void HeadlessWebView::enqueue(Queue queue, Block block) {
  bool schedule = false;
  {
    std::lock_guard lock(mutex_);
    auto& blocks = queue == Queue::presentation ? presentationBlocks_ : activityStateBlocks_;
    blocks.push_back(std::move(block));
    schedule = automatic_ && blocks.size() == 1;
  }
  if (!schedule) return;
  // The task holds the view weakly, so a waiting flush does not prolong its life; if the view goes
  // first, its blocks are dropped without running.
  std::weak_ptr<HeadlessWebView> weak = std::dynamic_pointer_cast<HeadlessWebView>(Responder::shared_from_this());
  Task<void>(
      [weak, queue]() -> Async<void> {
        if (auto view = weak.lock()) view->flush(queue);
        co_return;
      },
      TaskOptions().withIsolation(MainActor::shared()));
}

// Takes the whole queue out under the lock and runs the blocks without it, so a block may enqueue
// another. That one lands in the emptied queue and waits for the next flush instead of lengthening
// this loop. The count returned includes empty blocks, which are skipped.
std::size_t HeadlessWebView::flush(Queue queue) {
  std::vector<Block> blocks;
  {
    std::lock_guard lock(mutex_);
    blocks.swap(queue == Queue::presentation ? presentationBlocks_ : activityStateBlocks_);
  }
  for (auto& block : blocks) {
    if (block) block();
  }
  return blocks.size();
}

// enqueue reads the flag as a block comes in; blocks already waiting are not run by this call.
void HeadlessWebView::setUpdatesAutomatically(bool automatic) {
  std::lock_guard lock(mutex_);
  automatic_ = automatic;
}

// Flushes by hand, on the caller's thread, and returns the number of blocks taken from the queue.
std::size_t HeadlessWebView::presentUpdate() { return flush(Queue::presentation); }
std::size_t HeadlessWebView::updateActivityState() { return flush(Queue::activityState); }

std::size_t HeadlessWebView::pendingPresentationUpdates() const {
  std::lock_guard lock(mutex_);
  return presentationBlocks_.size();
}

std::size_t HeadlessWebView::pendingActivityStateUpdates() const {
  std::lock_guard lock(mutex_);
  return activityStateBlocks_.size();
}

bool HeadlessWebView::isWebContentProcessRunning() const {
  std::lock_guard lock(mutex_);
  return webContentProcessRunning_;
}

int HeadlessWebView::webContentProcessTerminations() const {
  std::lock_guard lock(mutex_);
  return terminations_;
}

int HeadlessWebView::webContentProcessSuspensions() const {
  std::lock_guard lock(mutex_);
  return suspensions_;
}

int HeadlessWebView::webContentProcessResumptions() const {
  std::lock_guard lock(mutex_);
  return resumptions_;
}

// Sets what the snapshot selector answers with; null makes it answer with an empty value again.
void HeadlessWebView::setRenderedImage(std::shared_ptr<const CGImage> image) {
  std::lock_guard lock(mutex_);
  renderedImage_ = std::move(image);
}

}  // namespace platform
