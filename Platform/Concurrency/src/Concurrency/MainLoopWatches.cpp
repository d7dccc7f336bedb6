// Descriptor watches and stream readers of the main loops. The Asio ones
// wait with the loop's own reactor; the GLib ones are sources of the loop's
// context that poll the descriptor with everything else the context waits for.

#include "Concurrency/MainLoopWatches.hpp"

#include <fcntl.h>
#include <glib.h>

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <memory>
#include <string_view>
#include <system_error>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

namespace platform::detail {

void makeNonBlocking(int descriptor) {
  const int flags = ::fcntl(descriptor, F_GETFL);
  if (flags < 0 || ((flags & O_NONBLOCK) == 0 && ::fcntl(descriptor, F_SETFL, flags | O_NONBLOCK) != 0)) {
    throw std::system_error(errno, std::generic_category(), "fcntl");
  }
}

namespace {

/// The most one read of a stream reader takes: a full pipe.
constexpr std::size_t streamReadSize = 64 * 1024;

/// What both Asio watches keep of their loop and descriptor. Ending it
/// cancels what waits on the descriptor and gives the descriptor back: it
/// stays the caller's.
struct AsioDescriptor {
  AsioDescriptor(boost::asio::io_context& context, const std::atomic<bool>& loopShutDown, int watched,
                 MainJobRunner runner)
      : stream(context, watched), shutDown(loopShutDown), runJob(runner) {}

  void end() {
    ended = true;
    boost::system::error_code ignored;
    stream.cancel(ignored);
    stream.release();
  }
  /// The watch is gone, or so is its loop.
  bool stopped() const { return ended || shutDown.load(std::memory_order_acquire); }

  boost::asio::posix::stream_descriptor stream;
  const std::atomic<bool>& shutDown;
  MainJobRunner runJob;
  bool ended = false;
};

// The reactor reports a descriptor once when it becomes readable. After each
// call the watch waits again: starting a wait re-arms the descriptor with the
// reactor, which reports it at once when it is still readable, behind the
// loop's jobs queued meanwhile. Only the main thread runs the context, so
// nothing the reactor learns meanwhile is lost, and the watch needs no look of
// its own at the descriptor. Each new wait changes the descriptor's
// registration with the reactor (a system call per call): a stream the caller
// reads itself is cheaper with AsioStreamReader.
class AsioReadableWatch final : public MainLoopWatch {
 public:
  AsioReadableWatch(boost::asio::io_context& context, const std::atomic<bool>& shutDown, int descriptor,
                    std::function<void()> onReadable, MainJobRunner runJob)
      : state_(std::make_shared<State>(context, shutDown, descriptor, std::move(onReadable), runJob)) {
    wait(state_);
  }

  ~AsioReadableWatch() override { state_->end(); }

 private:
  struct State : AsioDescriptor {
    State(boost::asio::io_context& context, const std::atomic<bool>& loopShutDown, int watched,
          std::function<void()> call, MainJobRunner runner)
        : AsioDescriptor(context, loopShutDown, watched, runner), onReadable(std::move(call)) {}
    std::function<void()> onReadable;
  };

  static void wait(const std::shared_ptr<State>& state) {
    state->stream.async_wait(boost::asio::posix::descriptor_base::wait_read,
                             [state](const boost::system::error_code& error) {
                               if (error == boost::asio::error::operation_aborted) return;
                               call(state);
                             });
  }

  static void call(const std::shared_ptr<State>& state) {
    if (state->stopped()) return;
    Job job([&state] { state->onReadable(); });
    state->runJob(job);
    if (state->ended) return;
    wait(state);
  }

  std::shared_ptr<State> state_;
};

// The reactor registers the descriptor once, edge-triggered, and keeps it so
// until the reader is gone. A read first tries the descriptor at once, and
// only when it has nothing waits for the reactor's next report, which needs
// no change to the registration: a busy stream is read without waiting, and a
// quiet one costs one wake and one read per batch. (A readiness wait would
// re-arm the registration with a system call every time.) Nothing is lost
// while a call runs: bytes arriving then are found by the next read, or
// reported to it.
class AsioStreamReader final : public MainLoopReader {
 public:
  AsioStreamReader(boost::asio::io_context& context, const std::atomic<bool>& shutDown, int descriptor,
                   std::function<void(std::string_view)> onBytes, MainJobRunner runJob)
      : state_(std::make_shared<State>(context, shutDown, descriptor, std::move(onBytes), runJob)) {
    read(state_);
  }

  ~AsioStreamReader() override { state_->end(); }

  AsioStreamReader(const AsioStreamReader&) = delete;
  AsioStreamReader& operator=(const AsioStreamReader&) = delete;

  void pause() override { state_->paused = true; }

  void resume() override {
    State& state = *state_;
    if (!state.paused) return;
    state.paused = false;
    // Inside the call, the read starts once the call has returned: the
    // buffer holds the bytes the call is looking at.
    if (state.calling) return;
    if (state.pending) {
      if (state.handOverQueued) return;
      state.handOverQueued = true;
      boost::asio::post(state.stream.get_executor(), [state = state_] {
        state->handOverQueued = false;
        handOver(state);
      });
    } else if (!state.reading && !state.finished) {
      read(state_);
    }
  }

 private:
  struct State : AsioDescriptor {
    State(boost::asio::io_context& context, const std::atomic<bool>& loopShutDown, int watched,
          std::function<void(std::string_view)> call, MainJobRunner runner)
        : AsioDescriptor(context, loopShutDown, watched, runner),
          onBytes(std::move(call)),
          buffer(std::make_unique<char[]>(streamReadSize)) {}
    std::function<void(std::string_view)> onBytes;
    std::unique_ptr<char[]> buffer;
    std::size_t count = 0;        // what the last read brought; none at the end
    bool reading = false;         // a read is under way
    bool pending = false;         // the last read's bytes (or the end) wait to be handed over
    bool handOverQueued = false;  // resume() has queued their hand-over
    bool calling = false;         // onBytes runs
    bool paused = false;
    bool finished = false;        // the end has been handed over
  };

  static void read(const std::shared_ptr<State>& state) {
    state->reading = true;
    state->stream.async_read_some(boost::asio::buffer(state->buffer.get(), streamReadSize),
                                  [state](const boost::system::error_code& error, std::size_t count) {
                                    state->reading = false;
                                    if (error == boost::asio::error::operation_aborted || state->ended) return;
                                    // The end and a failed read bring nothing.
                                    state->count = error ? 0 : count;
                                    state->pending = true;
                                    handOver(state);
                                  });
  }

  static void handOver(const std::shared_ptr<State>& state) {
    if (state->stopped() || state->paused || !state->pending) return;
    state->pending = false;
    if (state->count == 0) state->finished = true;
    state->calling = true;
    Job job([&state] { state->onBytes(std::string_view(state->buffer.get(), state->count)); });
    state->runJob(job);
    state->calling = false;
    if (state->ended || state->paused || state->finished) return;
    read(state);
  }

  std::shared_ptr<State> state_;
};

// GLib polls the descriptor with the context's other sources and dispatches
// the source for as long as the descriptor is readable.
class GLibReadableWatch final : public MainLoopWatch {
 public:
  GLibReadableWatch(GMainContext* context, const std::atomic<bool>& shutDown, int descriptor,
                    std::function<void()> onReadable, MainJobRunner runJob) {
    static GSourceFuncs functions{
        .prepare = nullptr,
        .check = nullptr,
        .dispatch = &GLibReadableWatch::dispatch,
        .finalize = &GLibReadableWatch::finalize,
        .closure_callback = nullptr,
        .closure_marshal = nullptr,
    };
    source_ = g_source_new(&functions, sizeof(WatchSource));
    auto* watch = reinterpret_cast<WatchSource*>(source_);
    watch->shutDown = &shutDown;
    watch->onReadable = new std::function<void()>(std::move(onReadable));
    watch->runJob = runJob;
    watch->tag = g_source_add_unix_fd(source_, descriptor, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR));
    g_source_set_name(source_, "main loop descriptor watch");
    g_source_attach(source_, context);
  }

  ~GLibReadableWatch() override {
    g_source_destroy(source_);
    g_source_unref(source_);
  }

  GLibReadableWatch(const GLibReadableWatch&) = delete;
  GLibReadableWatch& operator=(const GLibReadableWatch&) = delete;

 private:
  struct WatchSource {
    GSource source;
    const std::atomic<bool>* shutDown;
    std::function<void()>* onReadable;
    MainJobRunner runJob;
    gpointer tag;
  };

  static gboolean dispatch(GSource* source, GSourceFunc, gpointer) noexcept {
    auto* watch = reinterpret_cast<WatchSource*>(source);
    if (watch->shutDown->load(std::memory_order_acquire)) return G_SOURCE_REMOVE;
    if (g_source_query_unix_fd(source, watch->tag) == 0) return G_SOURCE_CONTINUE;
    // The context holds the source while it dispatches: the call may destroy
    // the watch, and the callable lives until the source is finalized.
    Job job([watch] { (*watch->onReadable)(); });
    watch->runJob(job);
    return G_SOURCE_CONTINUE;
  }

  static void finalize(GSource* source) noexcept {
    auto* watch = reinterpret_cast<WatchSource*>(source);
    delete std::exchange(watch->onReadable, nullptr);
  }

  GSource* source_ = nullptr;
};

// GLib polls the descriptor with the context's other sources for as long as
// the source lives; nothing is registered anew between reads. Each dispatch
// reads once and hands the bytes over at once; what is left keeps the
// descriptor readable, so the source is dispatched again on the next turn.
// Paused or at its end, the source asks for no condition of the descriptor.
class GLibStreamReader final : public MainLoopReader {
 public:
  GLibStreamReader(GMainContext* context, const std::atomic<bool>& shutDown, int descriptor,
                   std::function<void(std::string_view)> onBytes, MainJobRunner runJob) {
    static GSourceFuncs functions{
        .prepare = nullptr,
        .check = nullptr,
        .dispatch = &GLibStreamReader::dispatch,
        .finalize = &GLibStreamReader::finalize,
        .closure_callback = nullptr,
        .closure_marshal = nullptr,
    };
    source_ = g_source_new(&functions, sizeof(ReaderSource));
    auto* reader = reinterpret_cast<ReaderSource*>(source_);
    reader->shutDown = &shutDown;
    reader->onBytes = new std::function<void(std::string_view)>(std::move(onBytes));
    reader->runJob = runJob;
    reader->buffer = new char[streamReadSize];
    reader->descriptor = descriptor;
    reader->paused = false;
    reader->finished = false;
    reader->tag = g_source_add_unix_fd(source_, descriptor, readable);
    g_source_set_name(source_, "main loop stream reader");
    g_source_attach(source_, context);
  }

  ~GLibStreamReader() override {
    g_source_destroy(source_);
    g_source_unref(source_);
  }

  GLibStreamReader(const GLibStreamReader&) = delete;
  GLibStreamReader& operator=(const GLibStreamReader&) = delete;

  void pause() override {
    auto* reader = reinterpret_cast<ReaderSource*>(source_);
    if (reader->paused) return;
    reader->paused = true;
    if (!reader->finished) g_source_modify_unix_fd(source_, reader->tag, static_cast<GIOCondition>(0));
  }

  void resume() override {
    auto* reader = reinterpret_cast<ReaderSource*>(source_);
    if (!reader->paused) return;
    reader->paused = false;
    if (!reader->finished) g_source_modify_unix_fd(source_, reader->tag, readable);
  }

 private:
  static constexpr auto readable = static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR);

  struct ReaderSource {
    GSource source;
    const std::atomic<bool>* shutDown;
    std::function<void(std::string_view)>* onBytes;
    MainJobRunner runJob;
    char* buffer;
    int descriptor;
    bool paused;
    bool finished;
    gpointer tag;
  };

  static gboolean dispatch(GSource* source, GSourceFunc, gpointer) noexcept {
    auto* reader = reinterpret_cast<ReaderSource*>(source);
    if (reader->shutDown->load(std::memory_order_acquire)) return G_SOURCE_REMOVE;
    // Paused by a source dispatched before this one in the same turn.
    if (reader->paused || reader->finished || g_source_query_unix_fd(source, reader->tag) == 0) {
      return G_SOURCE_CONTINUE;
    }
    ssize_t count = 0;
    do {
      count = ::read(reader->descriptor, reader->buffer, streamReadSize);
    } while (count < 0 && errno == EINTR);
    if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return G_SOURCE_CONTINUE;
    // The end and a failed read bring nothing, and end the reading.
    const std::size_t got = count > 0 ? static_cast<std::size_t>(count) : 0;
    if (got == 0) {
      reader->finished = true;
      g_source_modify_unix_fd(source, reader->tag, static_cast<GIOCondition>(0));
    }
    // The context holds the source while it dispatches: the call may destroy
    // the reader, and the callable and the buffer live until the source is
    // finalized.
    Job job([reader, got] { (*reader->onBytes)(std::string_view(reader->buffer, got)); });
    reader->runJob(job);
    return G_SOURCE_CONTINUE;
  }

  static void finalize(GSource* source) noexcept {
    auto* reader = reinterpret_cast<ReaderSource*>(source);
    delete std::exchange(reader->onBytes, nullptr);
    delete[] std::exchange(reader->buffer, nullptr);
  }

  GSource* source_ = nullptr;
};

}  // namespace

std::unique_ptr<MainLoopWatch> watchReadableWithAsio(boost::asio::io_context& context,
                                                     const std::atomic<bool>& shutDown, int descriptor,
                                                     std::function<void()> onReadable, MainJobRunner runJob) {
  makeNonBlocking(descriptor);
  return std::make_unique<AsioReadableWatch>(context, shutDown, descriptor, std::move(onReadable), runJob);
}

std::unique_ptr<MainLoopWatch> watchReadableWithGLib(GMainContext* context, const std::atomic<bool>& shutDown,
                                                     int descriptor, std::function<void()> onReadable,
                                                     MainJobRunner runJob) {
  makeNonBlocking(descriptor);
  return std::make_unique<GLibReadableWatch>(context, shutDown, descriptor, std::move(onReadable), runJob);
}

std::unique_ptr<MainLoopReader> readStreamWithAsio(boost::asio::io_context& context, const std::atomic<bool>& shutDown,
                                                   int descriptor, std::function<void(std::string_view)> onBytes,
                                                   MainJobRunner runJob) {
  makeNonBlocking(descriptor);
  return std::make_unique<AsioStreamReader>(context, shutDown, descriptor, std::move(onBytes), runJob);
}

std::unique_ptr<MainLoopReader> readStreamWithGLib(GMainContext* context, const std::atomic<bool>& shutDown,
                                                   int descriptor, std::function<void(std::string_view)> onBytes,
                                                   MainJobRunner runJob) {
  makeNonBlocking(descriptor);
  return std::make_unique<GLibStreamReader>(context, shutDown, descriptor, std::move(onBytes), runJob);
}

}  // namespace platform::detail
