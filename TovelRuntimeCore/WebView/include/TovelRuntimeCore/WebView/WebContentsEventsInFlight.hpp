#pragma once
// How many web view controllers' event queues are handing messages to the
// backend connection at the moment (see `WebContentsEventQueue`). A queue
// sends from a task of its own, to whichever backend is connected when the
// task gets there, so a test that connects a backend of its own waits for
// this to come to zero: the events of earlier tests' controllers then went
// to the connection of their own time.

#include <cstddef>

namespace tovel {

std::size_t webContentsEventQueuesSending() noexcept;

}  // namespace tovel
