#pragma once
// The source registry and the session bus as the process has them: one of
// each, shared by every connection.
//
// The client library hands every caller in the process the same registry,
// bound to the main context of the thread that made it first: its signals
// arrive there, and nowhere once that thread has ended. GIO's session bus
// reports its closing the same way. A handler of one connection's own on
// either would run on another connection's thread (while that connection
// ends, or after), so no connection connects to them. Both are made here,
// on a thread of their own that runs for the rest of the process, and their
// signals are handed on to the connections that subscribed.

#include <gio/gio.h>
#include <libedataserver/libedataserver.h>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace platform::eds {

enum class ProcessRegistryEvent {
  /// A source was added, removed, changed, enabled or disabled.
  sourcesChanged,
  /// The session bus closed: whatever was reached through it is gone.
  busClosed,
};

class ProcessRegistry {
 public:
  /// The process's one; never destroyed (its thread serves until the process ends).
  static ProcessRegistry& shared();

  ProcessRegistry(const ProcessRegistry&) = delete;
  ProcessRegistry& operator=(const ProcessRegistry&) = delete;

  /// A reference to the session bus (the caller releases it), or null with `error` set. A closed bus is
  /// replaced by a fresh one.
  GDBusConnection* bus(GCancellable* cancellable, GError** error);

  /// A reference to the source registry (the caller releases it, at the latest when its task ends), or
  /// null with `error` set; `generation` tells which registry it is. Made on the first call, and again
  /// when the bus closed or a caller found `goneGeneration` gone (its service vanished) while it was
  /// the current one. The library keeps one registry while anyone holds it: a fresh one is made once
  /// the callers still using the old one have let go, and until then they get the old one.
  ESourceRegistry* registry(GCancellable* cancellable, GError** error, std::uint64_t& generation,
                            std::uint64_t goneGeneration = 0);

  /// `subscriber` hears every event from now until `unsubscribe` returns; it runs on whichever thread the
  /// library reports on, and only hands the event on (it may not subscribe or unsubscribe).
  using Subscriber = std::function<void(ProcessRegistryEvent)>;
  int subscribe(Subscriber subscriber);
  /// Once this returns, the subscriber neither runs nor will.
  void unsubscribe(int token);

 private:
  ProcessRegistry();

  /// Runs `work` on the registry's thread and waits for it.
  void runOnThread(const std::function<void()>& work);
  /// On the registry's thread: the bus, a fresh one when it closed (which also drops the registry).
  GDBusConnection* currentBus(GCancellable* cancellable, GError** error);
  void dropRegistry();
  void publish(ProcessRegistryEvent event);

  static void onSourceSignal(ESourceRegistry*, ESource*, gpointer data);
  static void onBusClosed(GDBusConnection*, gboolean, GError*, gpointer data);

  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;

  // The registry's thread only.
  GDBusConnection* bus_ = nullptr;
  gulong closedHandler_ = 0;
  /// The registry last dropped, while it lives.
  GWeakRef dropped_;

  // Written on the registry's thread, under the lock; read under it anywhere.
  std::mutex stateMutex_;
  ESourceRegistry* registry_ = nullptr;
  std::uint64_t generation_ = 0;
  /// The registry is known gone but could not be replaced yet.
  bool stale_ = false;

  std::mutex subscribersMutex_;
  std::map<int, Subscriber> subscribers_;
  int nextToken_ = 1;
};

}  // namespace platform::eds
