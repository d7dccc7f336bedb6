// Descriptor watches of the main loops. The Asio one waits with the loop's
// own reactor; the GLib one is a source of the loop's context that polls the
// descriptor with everything else the context waits for.

#include "Concurrency/MainLoopWatches.hpp"

#include <fcntl.h>
#include <glib.h>

#include <cerrno>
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

// The reactor reports a descriptor once when it becomes readable. After each
// call the watch waits again: starting a wait re-arms the descriptor with the
// reactor, which reports it at once when it is still readable, behind the
// loop's jobs queued meanwhile. Only the main thread runs the context, so
// nothing the reactor learns meanwhile is lost, and the watch needs no look of
// its own at the descriptor.
class AsioReadableWatch final : public MainLoopWatch {
 public:
  AsioReadableWatch(boost::asio::io_context& context, const std::atomic<bool>& shutDown, int descriptor,
                    std::function<void()> onReadable, MainJobRunner runJob)
      : state_(std::make_shared<State>(context, shutDown, descriptor, std::move(onReadable), runJob)) {
    wait(state_);
  }

  ~AsioReadableWatch() override {
    state_->ended = true;
    boost::system::error_code ignored;
    state_->stream.cancel(ignored);
    state_->stream.release();  // the descriptor stays the caller's
  }

 private:
  struct State {
    State(boost::asio::io_context& context, const std::atomic<bool>& loopShutDown, int watched,
          std::function<void()> call, MainJobRunner runner)
        : stream(context, watched),
          shutDown(loopShutDown),
          onReadable(std::move(call)),
          runJob(runner) {}
    boost::asio::posix::stream_descriptor stream;
    const std::atomic<bool>& shutDown;
    std::function<void()> onReadable;
    MainJobRunner runJob;
    bool ended = false;
  };

  static void wait(const std::shared_ptr<State>& state) {
    state->stream.async_wait(boost::asio::posix::descriptor_base::wait_read,
                             [state](const boost::system::error_code& error) {
                               if (error == boost::asio::error::operation_aborted) return;
                               call(state);
                             });
  }

  static void call(const std::shared_ptr<State>& state) {
    if (state->ended || state->shutDown.load(std::memory_order_acquire)) return;
    Job job([&state] { state->onReadable(); });
    state->runJob(job);
    if (state->ended) return;
    wait(state);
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

}  // namespace platform::detail
