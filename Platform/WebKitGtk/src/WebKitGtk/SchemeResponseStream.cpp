/*
 * Hands bytes from a producer to a GInputStream reader through one mutex-guarded state. The
 * producer's calls (append, finish, fail) change that state, then wake whoever waits: a parked
 * asynchronous read through an idle source on its own main context, a blocked synchronous one
 * through the condition variable. Both kinds of read get their result from takeLocked, so they
 * agree on what comes first: failure, bytes, end, closed. User code (the reader's callback,
 * onDropped) runs with the mutex released, because it may call straight back in.
 */
#include "WebKitGtk/SchemeResponseStream.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

#include "Platform/Concurrency/MainActor.hpp"

namespace platform::webkitgtk {

struct SchemeResponseBody::State {
  std::function<void()> onDropped;

  // Guards every field below. `onDropped` stands outside it: it is set during construction and
  // called without the lock.
  mutable std::mutex mutex;
  /// Wakes synchronous readers off the main thread.
  std::condition_variable changed;
  /// What the reader has not read yet: `bytes` from `offset` on.
  std::string bytes;
  // Stays below `bytes.size()` while something is unread; both go back to zero once all is read.
  std::size_t offset = 0;
  bool ended = false;
  // Owned here and set at most once; readers get copies.
  GError* failure = nullptr;
  bool dropped = false;

  // The asynchronous read waiting for data, and the sources that end it:
  // `wake` once something arrived, `cancelWatch` when its cancellable fires.
  // Both run on the read's main context.
  GTask* pending = nullptr;
  // The reader's own memory, which must stay valid until the pending task completes.
  void* pendingBuffer = nullptr;
  gsize pendingCount = 0;
  // Not null while a wake is scheduled, which keeps a second one from being added. Both sources
  // are references held here, and finishPending destroys and releases them.
  GSource* wake = nullptr;
  GSource* cancelWatch = nullptr;
};

}  // namespace platform::webkitgtk

namespace {

struct TovelSchemeResponseStream {
  GInputStream parent;
  // A pointer, because GObject allocates the instance as raw memory and runs no C++ constructor or
  // destructor on it; finalize deletes it.
  std::shared_ptr<platform::webkitgtk::SchemeResponseBody>* body;
};

struct TovelSchemeResponseStreamClass {
  GInputStreamClass parent;
};

G_DEFINE_TYPE(TovelSchemeResponseStream, tovel_scheme_response_stream, G_TYPE_INPUT_STREAM)

}  // namespace

namespace platform::webkitgtk {

struct SchemeResponseBody::Access {
  using State = SchemeResponseBody::State;

  /// What one read takes from the body.
  enum class Taken { bytes, end, failure, nothing };

  static State& stateOf(GInputStream* stream) {
    return *(*reinterpret_cast<TovelSchemeResponseStream*>(stream)->body)->state_;
  }

  /// Takes what a read of `count` bytes into `buffer` gets now. Called with
  /// the lock held.
  static Taken takeLocked(State& state, void* buffer, gsize count, gssize& read, GError** error) {
    // The failure is copied because g_propagate_error gives its argument away, and a later read
    // must be able to fail with it again.
    if (state.failure) {
      g_propagate_error(error, g_error_copy(state.failure));
      return Taken::failure;
    }
    if (state.offset < state.bytes.size()) {
      const std::size_t n = std::min<std::size_t>(count, state.bytes.size() - state.offset);
      std::memcpy(buffer, state.bytes.data() + state.offset, n);
      state.offset += n;
      if (state.offset == state.bytes.size()) {
        state.bytes.clear();
        state.offset = 0;
      } else if (state.offset >= 65536 && state.offset * 2 >= state.bytes.size()) {
        // Erasing moves the unread rest to the front, so it waits until 64 KiB and at least half
        // of the buffer are read; no more is moved than is thrown away. With 200000 bytes held,
        // offset 65536 leaves them in place (131072 < 200000), while offset 100000 erases and
        // moves the other 100000.
        state.bytes.erase(0, state.offset);
        state.offset = 0;
      }
      read = static_cast<gssize>(n);
      return Taken::bytes;
    }
    if (state.ended) {
      // Zero is how a GInputStream read says end of stream, so an empty moment must be told apart
      // as `nothing`.
      read = 0;
      return Taken::end;
    }
    if (state.dropped) {
      g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_CLOSED, "The stream was closed");
      return Taken::failure;
    }
    return Taken::nothing;
  }

  /// Marks the body dropped by its reader; the first time, says so.
  static void drop(State& state) {
    bool first = false;
    {
      std::lock_guard lock(state.mutex);
      first = !state.dropped;
      state.dropped = true;
    }
    // A synchronous reader blocked in another thread looks again and finds the stream closed.
    state.changed.notify_all();
    // Called after the lock is released, so the callback may use the body, for example isDropped,
    // without deadlock.
    if (first && state.onDropped) state.onDropped();
  }

  /// Has the pending read end on a later turn of its context. Called with
  /// the lock held.
  static void wakeLocked(State& state) {
    // One wake serves any number of pieces: three appends before the context turns schedule one
    // source, and finishPending then takes as much of all three as the buffer holds.
    if (!state.pending || state.wake) return;
    GSource* wake = g_idle_source_new();
    g_source_set_priority(wake, g_task_get_priority(state.pending));
    g_source_set_callback(
        wake,
        [](gpointer stream) -> gboolean {
          finishPending(G_INPUT_STREAM(stream));
          return G_SOURCE_REMOVE;
        },
        g_object_ref(g_task_get_source_object(state.pending)), g_object_unref);
    g_source_attach(wake, g_task_get_context(state.pending));
    state.wake = wake;
  }

  static void finishPending(GInputStream* stream) {
    // The stream stays until this returns, whatever the reader's callback
    // lets go of.
    g_object_ref(stream);
    State& state = stateOf(stream);
    GTask* task = nullptr;
    GSource* wake = nullptr;
    GSource* cancelWatch = nullptr;
    Taken taken = Taken::nothing;
    gssize read = 0;
    GError* error = nullptr;
    bool cancelled = false;
    {
      std::lock_guard lock(state.mutex);
      if (state.pending) {
        GCancellable* cancellable = g_task_get_cancellable(state.pending);
        cancelled = cancellable && g_cancellable_is_cancelled(cancellable);
        // A cancelled read takes no bytes, so none are consumed that the reader would never see.
        if (!cancelled) taken = takeLocked(state, state.pendingBuffer, state.pendingCount, read, &error);
        if (cancelled || taken != Taken::nothing) {
          task = std::exchange(state.pending, nullptr);
          cancelWatch = std::exchange(state.cancelWatch, nullptr);
        }
        // Cleared even when the read stays pending, or wakeLocked would never schedule another
        // wake for it.
        wake = std::exchange(state.wake, nullptr);
      }
    }
    // Done outside the lock: destroying a source releases the stream reference it carries.
    // Whichever source fired, the other goes too, so it cannot fire for a later read.
    for (GSource* source : {wake, cancelWatch}) {
      if (!source) continue;
      g_source_destroy(source);
      g_source_unref(source);
    }
    if (task) {
      if (cancelled) {
        drop(state);
        g_task_return_error_if_cancelled(task);
      } else {
        complete(task, taken, read, error);
      }
      g_object_unref(task);
    }
    g_object_unref(stream);
  }

  // Must run without the lock: returning a task can call the reader's callback at once, and that
  // callback may start the next read, which locks again. `error` passes to the task.
  static void complete(GTask* task, Taken taken, gssize read, GError* error) {
    if (taken == Taken::failure) {
      g_task_return_error(task, error);
    } else {
      g_task_return_int(task, read);
    }
  }

  static gssize read(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable, GError** error) {
    State& state = stateOf(stream);
    // The data comes from the main thread: a read there never waits for it.
    const bool mayWait = !MainActor::isMainThread();
    gulong cancelHandler = 0;
    if (mayWait && cancellable) {
      // Connected before the mutex is taken, since an already cancelled cancellable runs the
      // handler immediately and the handler locks the mutex.
      cancelHandler = g_cancellable_connect(
          cancellable, G_CALLBACK(+[](GCancellable*, gpointer data) {
            // Taking and releasing the lock makes the notification wait until the reader is either
            // before its cancellation check or already waiting. Without it, the wake could fall
            // between the two and be lost.
            auto* waiting = static_cast<State*>(data);
            { std::lock_guard lock(waiting->mutex); }
            waiting->changed.notify_all();
          }),
          &state, nullptr);
    }
    gssize result = -1;
    bool cancelled = false;
    {
      std::unique_lock lock(state.mutex);
      // Every wake, spurious ones included, looks at the state afresh. Data that is already there
      // wins over a cancellation.
      for (;;) {
        gssize n = 0;
        const Taken taken = takeLocked(state, buffer, count, n, error);
        if (taken == Taken::bytes || taken == Taken::end) {
          result = n;
          break;
        }
        if (taken == Taken::failure) break;
        if (g_cancellable_set_error_if_cancelled(cancellable, error)) {
          cancelled = true;
          break;
        }
        if (!mayWait) {
          g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK, "No data has arrived yet");
          break;
        }
        state.changed.wait(lock);
      }
    }
    // Disconnecting waits for a running handler, which needs the mutex, so doing this with the
    // lock held could deadlock.
    if (cancelHandler) g_cancellable_disconnect(cancellable, cancelHandler);
    if (cancelled) drop(state);
    return result;
  }

  static void readAsync(GInputStream* stream, void* buffer, gsize count, int priority, GCancellable* cancellable,
                        GAsyncReadyCallback callback, gpointer userData) {
    State& state = stateOf(stream);
    GTask* task = g_task_new(stream, cancellable, callback, userData);
    g_task_set_source_tag(task, reinterpret_cast<gpointer>(&Access::readAsync));
    g_task_set_priority(task, priority);
    if (g_task_return_error_if_cancelled(task)) {
      g_object_unref(task);
      drop(state);
      return;
    }
    gssize read = 0;
    GError* error = nullptr;
    Taken taken = Taken::nothing;
    {
      // Looking and parking happen under one lock; otherwise a piece arriving between them would
      // find no pending read to wake.
      std::lock_guard lock(state.mutex);
      taken = takeLocked(state, buffer, count, read, &error);
      if (taken == Taken::nothing) {
        // One slot is enough because GInputStream allows one outstanding operation per stream.
        state.pending = task;  // keeps the reference
        state.pendingBuffer = buffer;
        state.pendingCount = count;
        if (cancellable) {
          // A cancellation may come from any thread; as a source it is handled on the read's own
          // context, like a wake.
          GSource* watch = g_cancellable_source_new(cancellable);
          g_source_set_priority(watch, priority);
          g_source_set_callback(watch, G_SOURCE_FUNC(+[](GCancellable*, gpointer data) -> gboolean {
                                  finishPending(G_INPUT_STREAM(data));
                                  return G_SOURCE_REMOVE;
                                }),
                                g_object_ref(stream), g_object_unref);
          g_source_attach(watch, g_task_get_context(task));
          state.cancelWatch = watch;
        }
      }
    }
    // A parked task now belongs to the state and may already be finished on another thread, so it
    // is not touched again here.
    if (taken == Taken::nothing) return;
    complete(task, taken, read, error);
    g_object_unref(task);
  }

  static gssize readFinish(GInputStream*, GAsyncResult* result, GError** error) {
    return g_task_propagate_int(G_TASK(result), error);
  }

  static gboolean close(GInputStream* stream, GCancellable*, GError**) {
    drop(stateOf(stream));
    return TRUE;
  }

  static void closeAsync(GInputStream* stream, int priority, GCancellable* cancellable, GAsyncReadyCallback callback,
                         gpointer userData) {
    GTask* task = g_task_new(stream, cancellable, callback, userData);
    g_task_set_priority(task, priority);
    // Closing takes effect even when cancelled; without this the finish call would report a
    // cancellation instead of success.
    g_task_set_check_cancellable(task, FALSE);
    drop(stateOf(stream));
    g_task_return_boolean(task, TRUE);
    g_object_unref(task);
  }

  static gboolean closeFinish(GInputStream*, GAsyncResult* result, GError** error) {
    return g_task_propagate_boolean(G_TASK(result), error);
  }
};

SchemeResponseBody::SchemeResponseBody(std::function<void()> onDropped) : state_(std::make_unique<State>()) {
  state_->onDropped = std::move(onDropped);
}

SchemeResponseBody::~SchemeResponseBody() {
  // A pending read holds the stream, which holds this body: none is left.
  if (state_->failure) g_error_free(state_->failure);
}

void SchemeResponseBody::append(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  {
    std::lock_guard lock(state_->mutex);
    // Late pieces are ignored without an error, so a producer may go on after the reader has left.
    if (state_->dropped || state_->ended || state_->failure) return;
    state_->bytes.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    Access::wakeLocked(*state_);
  }
  state_->changed.notify_all();
}

void SchemeResponseBody::finish() {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->ended || state_->failure) return;
    state_->ended = true;
    Access::wakeLocked(*state_);
  }
  state_->changed.notify_all();
}

// Takes `error` on both paths: a failure that comes after the end or after an earlier failure is
// freed, and the first outcome stands.
void SchemeResponseBody::fail(GError* error) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->ended || state_->failure) {
      g_error_free(error);
      return;
    }
    state_->failure = error;
    // What was not read stays unread: the body is cut where it failed.
    state_->bytes.clear();
    state_->offset = 0;
    Access::wakeLocked(*state_);
  }
  state_->changed.notify_all();
}

bool SchemeResponseBody::isDropped() const {
  std::lock_guard lock(state_->mutex);
  return state_->dropped;
}

SchemeResponseStream makeSchemeResponseStream(std::function<void()> onDropped) {
  auto body = std::make_shared<SchemeResponseBody>(std::move(onDropped));
  auto* stream = static_cast<TovelSchemeResponseStream*>(g_object_new(tovel_scheme_response_stream_get_type(), nullptr));
  // The stream's own share of the body, beside the one returned; finalizing the stream gives up
  // just this share.
  stream->body = new std::shared_ptr<SchemeResponseBody>(body);
  return {G_INPUT_STREAM(stream), std::move(body)};
}

}  // namespace platform::webkitgtk

namespace {

void tovel_scheme_response_stream_init(TovelSchemeResponseStream* stream) { stream->body = nullptr; }

// GInputStream closes an unclosed stream in dispose, which comes before finalize. Letting go of
// the stream therefore reaches `close` and reports the drop while `body` is still set.
void tovel_scheme_response_stream_finalize(GObject* object) {
  auto* stream = reinterpret_cast<TovelSchemeResponseStream*>(object);
  delete stream->body;
  stream->body = nullptr;
  G_OBJECT_CLASS(tovel_scheme_response_stream_parent_class)->finalize(object);
}

void tovel_scheme_response_stream_class_init(TovelSchemeResponseStreamClass* type) {
  using Access = platform::webkitgtk::SchemeResponseBody::Access;
  G_OBJECT_CLASS(type)->finalize = tovel_scheme_response_stream_finalize;
  GInputStreamClass* input = G_INPUT_STREAM_CLASS(type);
  // Overriding the asynchronous slots matters: GInputStream's defaults may run the blocking `read`
  // on a worker thread, where it would hold that thread until data came.
  input->read_fn = Access::read;
  input->read_async = Access::readAsync;
  input->read_finish = Access::readFinish;
  input->close_fn = Access::close;
  input->close_async = Access::closeAsync;
  input->close_finish = Access::closeFinish;
}

}  // namespace
