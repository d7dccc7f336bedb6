/*
 * Packs window events as JSON and sends them to the backend one after another in the order they
 * were emitted. emitWindowEvent builds the method name and hands the event to a shared lane; a
 * background task there takes events off, encodes each one and awaits its sending before taking
 * the next. One mutex guards both the queue and the flag that says a task is running. The hooks at
 * the end skip the lane and call a window's delegate directly on the main actor.
 */
#include "TovelRuntimeCore/Windows/DynamicWindowEvents.hpp"

#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "TovelRuntimeCore/Backend/TovelIPC.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindow.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindowDelegate.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindowManager.hpp"

namespace tovel {
namespace {

// An event named "hide" reaches the backend as method "window:event:hide".
constexpr std::string_view windowEventPrefix = "window:event:";

// Writes four keys or none, so a reader that finds one key of a rectangle can count on the other
// three.
void putEventRect(boost::json::object& params, const std::optional<WindowEventRect>& rect, const char* x,
                  const char* y, const char* width, const char* height) {
  if (!rect) return;
  params[x] = rect->x;
  params[y] = rect->y;
  params[width] = rect->width;
  params[height] = rect->height;
}

/// One event waiting to be encoded and written.
struct QueuedWindowEvent {
  std::string method;
  DynamicWindowEventPayload payload;
};

/// The one serial lane window events leave through: emitting only appends
/// under a lock; one task at a time, off the main actor, encodes and hands
/// them to the backend connection in the order they were emitted, and ends
/// when the lane is empty.
class WindowEventLane {
 public:
  static WindowEventLane& shared() {
    static WindowEventLane* lane = new WindowEventLane();  // never destroyed: tasks may outlive statics
    return *lane;
  }

  void enqueue(QueuedWindowEvent event) {
    bool startDrain = false;
    {
      std::lock_guard lock(mutex_);
      pending_.push_back(std::move(event));
      if (!draining_) {
        // Set under the same lock as the push, so of several callers at once just one starts a
        // task. Three quick emits on an idle lane queue three events for a single drain.
        draining_ = true;
        startDrain = true;
      }
    }
    if (!startDrain) return;
    // Started after the lock is released, because takeNext() needs the same mutex.
    auto drain = platform::Task<void>::detached([this]() -> platform::Async<void> { co_await drainPending(); });
  }

  // An event being sent has already left pending_, so a running drain counts as one more: two
  // waiting and one being sent give 3. Zero means the queue is empty and no drain is running.
  std::size_t inFlight() {
    std::lock_guard lock(mutex_);
    return pending_.size() + (draining_ ? 1 : 0);
  }

 private:
  std::optional<QueuedWindowEvent> takeNext() {
    std::lock_guard lock(mutex_);
    if (pending_.empty()) {
      // Cleared under the lock that saw the empty queue. If the two steps were apart, an event
      // pushed between them would find draining_ still true and wait with no task to send it.
      draining_ = false;
      return std::nullopt;
    }
    QueuedWindowEvent next = std::move(pending_.front());
    pending_.pop_front();
    return next;
  }

  platform::Async<void> drainPending() {
    for (;;) {
      std::optional<QueuedWindowEvent> next = takeNext();
      if (!next) co_return;
      std::string params = encodeWindowEventPayload(next->payload);
      std::string method = std::move(next->method);
      try {
        auto client = TovelIPC::nodeStdio();
        // Awaiting here keeps the order, since the next event is not taken until this one is done.
        // Without a client the event is dropped and the loop goes on.
        if (client) co_await client->sendEventData(std::move(method), std::move(params));
      } catch (const std::exception&) {
        // The connection logs its own failures; the next event still goes.
      }
    }
  }

  std::mutex mutex_;
  std::deque<QueuedWindowEvent> pending_;
  bool draining_ = false;
};

}  // namespace

std::string encodeWindowEventPayload(const DynamicWindowEventPayload& payload) {
  boost::json::object params;
  params["windowId"] = payload.windowId;
  const auto& details = payload.details;
  // The three rectangles share one flat object, so each needs its own key names.
  putEventRect(params, details.frame, "x", "y", "width", "height");
  putEventRect(params, details.content, "contentX", "contentY", "contentWidth", "contentHeight");
  putEventRect(params, details.normal, "normalX", "normalY", "normalWidth", "normalHeight");
  if (details.edge) params["edge"] = *details.edge;
  if (details.isAlwaysOnTop) params["isAlwaysOnTop"] = *details.isAlwaysOnTop;
  if (details.title) params["title"] = *details.title;
  if (details.explicitSet) params["explicitSet"] = *details.explicitSet;
  if (details.direction) params["direction"] = *details.direction;
  if (details.rotation) params["rotation"] = *details.rotation;
  if (details.occluded) params["occluded"] = *details.occluded;
  return boost::json::serialize(params);
}

std::size_t windowEventsInFlight() { return WindowEventLane::shared().inFlight(); }

void emitWindowEvent(std::string_view name, const DynamicWindowHosting& window, WindowEventDetails details) {
  std::string method;
  method.reserve(windowEventPrefix.size() + name.size());
  method.append(windowEventPrefix).append(name);
  WindowEventLane::shared().enqueue(
      QueuedWindowEvent{std::move(method), DynamicWindowEventPayload{window.dynamicWindowState().windowId,
                                                                     std::move(details)}});
}

// ------------------------------------------------------------ autotest hooks

platform::CGSize DynamicWindowManager::simulateWillResize(DynamicWindowHosting& window, platform::CGSize proposed) {
  platform::MainActor::assertIsolated();
  const auto delegate = window.dynamicWindowDelegate();
  // With no delegate to object, the proposed size stands.
  if (!delegate) return proposed;
  return delegate->reportWillResize(window.hostWindow(), proposed);
}

void DynamicWindowManager::simulateWillMove(DynamicWindowHosting& window) {
  platform::MainActor::assertIsolated();
  if (const auto delegate = window.dynamicWindowDelegate()) delegate->windowWillMove(window.hostWindow());
}

void DynamicWindowManager::simulateDidMove(DynamicWindowHosting& window) {
  platform::MainActor::assertIsolated();
  if (const auto delegate = window.dynamicWindowDelegate()) delegate->windowDidMove(window.hostWindow());
}

}  // namespace tovel
