#pragma once
// The descriptor watches and stream readers of the two main loops
// (MainLoop::watchReadable, MainLoop::readStream).

#include <atomic>
#include <functional>
#include <memory>
#include <string_view>

#include "Platform/Concurrency/MainLoop.hpp"

namespace boost::asio {
class io_context;
}  // namespace boost::asio

using GMainContext = struct _GMainContext;

namespace platform::detail {

/// Runs a job as a job of the main actor (the loops' `MainLoop::runJob`).
using MainJobRunner = void (*)(Job&);

/// A watch run by `context`, which only the main thread runs; silent once
/// `shutDown` is set.
std::unique_ptr<MainLoopWatch> watchReadableWithAsio(boost::asio::io_context& context,
                                                     const std::atomic<bool>& shutDown, int descriptor,
                                                     std::function<void()> onReadable, MainJobRunner runJob);

/// A watch as a source of `context`, whoever iterates it; silent once
/// `shutDown` is set.
std::unique_ptr<MainLoopWatch> watchReadableWithGLib(GMainContext* context, const std::atomic<bool>& shutDown,
                                                     int descriptor, std::function<void()> onReadable,
                                                     MainJobRunner runJob);

/// A reader run by `context`, which only the main thread runs; silent once
/// `shutDown` is set.
std::unique_ptr<MainLoopReader> readStreamWithAsio(boost::asio::io_context& context, const std::atomic<bool>& shutDown,
                                                   int descriptor, std::function<void(std::string_view)> onBytes,
                                                   MainJobRunner runJob);

/// A reader as a source of `context`, whoever iterates it; silent once
/// `shutDown` is set.
std::unique_ptr<MainLoopReader> readStreamWithGLib(GMainContext* context, const std::atomic<bool>& shutDown,
                                                   int descriptor, std::function<void(std::string_view)> onBytes,
                                                   MainJobRunner runJob);

/// Sets `descriptor` non-blocking; throws `std::system_error` when it cannot.
void makeNonBlocking(int descriptor);

}  // namespace platform::detail
