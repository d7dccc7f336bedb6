#include "EDSProcessRegistry.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

namespace platform::eds {

ProcessRegistry& ProcessRegistry::shared() {
  // Never destroyed: connections may still use it while the process's static
  // objects go, and its thread waits in its main loop until the process ends.
  static ProcessRegistry* registry = new ProcessRegistry;
  return *registry;
}

ProcessRegistry::ProcessRegistry() : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
  g_weak_ref_init(&dropped_, nullptr);
  std::thread([context = context_, loop = loop_] {
    g_main_context_push_thread_default(context);
    g_main_loop_run(loop);
  }).detach();
}

void ProcessRegistry::runOnThread(const std::function<void()>& work) {
  // GLib passes the source to the thread under a lock of its own, which the
  // thread sanitizer does not see: the request is handed over under this
  // lock too, which lives longer than any request, so that the tool sees the
  // thread read what this one wrote, the request's own mutex included.
  static std::mutex handOver;
  struct Pending {
    const std::function<void()>* work = nullptr;
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
  } pending;
  {
    std::lock_guard lock(handOver);
    pending.work = &work;
  }
  GSource* source = g_idle_source_new();
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        auto* waiting = static_cast<Pending*>(data);
        const std::function<void()>* work = nullptr;
        {
          std::lock_guard lock(handOver);
          work = waiting->work;
        }
        (*work)();
        std::lock_guard lock(waiting->mutex);
        waiting->done = true;
        waiting->finished.notify_all();
        return G_SOURCE_REMOVE;
      },
      &pending, nullptr);
  g_source_attach(source, context_);
  g_source_unref(source);
  std::unique_lock lock(pending.mutex);
  pending.finished.wait(lock, [&] { return pending.done; });
}

GDBusConnection* ProcessRegistry::currentBus(GCancellable* cancellable, GError** error) {
  if (bus_ != nullptr && !g_dbus_connection_is_closed(bus_)) return bus_;
  if (bus_ != nullptr) {
    // The registry spoke over the closed bus.
    dropRegistry();
    g_signal_handler_disconnect(bus_, closedHandler_);
    g_object_unref(std::exchange(bus_, nullptr));
  }
  bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, cancellable, error);
  if (bus_ == nullptr) return nullptr;
  // The process outlives its session bus: without this the bus closing
  // would end it.
  g_dbus_connection_set_exit_on_close(bus_, FALSE);
  closedHandler_ = g_signal_connect(bus_, "closed", G_CALLBACK(&ProcessRegistry::onBusClosed), this);
  return bus_;
}

GDBusConnection* ProcessRegistry::bus(GCancellable* cancellable, GError** error) {
  GDBusConnection* result = nullptr;
  runOnThread([&] {
    if (GDBusConnection* current = currentBus(cancellable, error)) result = G_DBUS_CONNECTION(g_object_ref(current));
  });
  return result;
}

ESourceRegistry* ProcessRegistry::registry(GCancellable* cancellable, GError** error, std::uint64_t& generation,
                                           std::uint64_t goneGeneration) {
  // A registry whose bus closed is dropped when the next caller reaches this
  // thread (the connections hear of the closing and report it gone).
  auto usable = [&] { return registry_ != nullptr && !stale_ && (goneGeneration == 0 || goneGeneration != generation_); };
  {
    std::lock_guard lock(stateMutex_);
    if (usable()) {
      generation = generation_;
      return E_SOURCE_REGISTRY(g_object_ref(registry_));
    }
  }
  ESourceRegistry* result = nullptr;
  runOnThread([&] {
    if (currentBus(cancellable, error) == nullptr) return;
    {
      std::lock_guard lock(stateMutex_);
      if (usable()) {
        generation = generation_;
        result = E_SOURCE_REGISTRY(g_object_ref(registry_));
        return;
      }
    }
    dropRegistry();
    // A registry dropped as gone that lives on (a caller still uses it) is
    // what the library hands out again.
    auto* stillAlive = static_cast<ESourceRegistry*>(g_weak_ref_get(&dropped_));
    ESourceRegistry* made = e_source_registry_new_sync(cancellable, error);
    const bool stale = made != nullptr && made == stillAlive;
    if (stillAlive != nullptr) g_object_unref(stillAlive);
    if (made == nullptr) return;
    for (const char* signal : {"source-added", "source-removed", "source-changed", "source-enabled", "source-disabled"}) {
      g_signal_connect(made, signal, G_CALLBACK(&ProcessRegistry::onSourceSignal), this);
    }
    std::lock_guard lock(stateMutex_);
    registry_ = made;
    stale_ = stale;
    generation = ++generation_;
    result = E_SOURCE_REGISTRY(g_object_ref(registry_));
  });
  return result;
}

void ProcessRegistry::dropRegistry() {
  ESourceRegistry* dropped = nullptr;
  {
    std::lock_guard lock(stateMutex_);
    dropped = std::exchange(registry_, nullptr);
  }
  if (dropped == nullptr) return;
  g_weak_ref_set(&dropped_, dropped);
  g_signal_handlers_disconnect_by_data(dropped, this);
  g_object_unref(dropped);
}

int ProcessRegistry::subscribe(Subscriber subscriber) {
  std::lock_guard lock(subscribersMutex_);
  const int token = nextToken_++;
  subscribers_.emplace(token, std::move(subscriber));
  return token;
}

void ProcessRegistry::unsubscribe(int token) {
  // Events are handed on under the same lock: one being handed on now has
  // finished when the lock is ours.
  std::lock_guard lock(subscribersMutex_);
  subscribers_.erase(token);
}

void ProcessRegistry::publish(ProcessRegistryEvent event) {
  std::lock_guard lock(subscribersMutex_);
  for (const auto& [token, subscriber] : subscribers_) subscriber(event);
}

void ProcessRegistry::onSourceSignal(ESourceRegistry*, ESource*, gpointer data) {
  static_cast<ProcessRegistry*>(data)->publish(ProcessRegistryEvent::sourcesChanged);
}

void ProcessRegistry::onBusClosed(GDBusConnection*, gboolean, GError*, gpointer data) {
  static_cast<ProcessRegistry*>(data)->publish(ProcessRegistryEvent::busClosed);
}

}  // namespace platform::eds
