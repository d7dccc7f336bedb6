#pragma once
// Waiting for any process to end (not only a child of this one), without
// blocking a thread and without reaping it: the wait goes through a pidfd,
// which keeps naming the same process even after its number is reused.
//
//   platform::io::FileDescriptor process = platform::io::openProcess(pid);
//   ... check that `pid` is still the process meant ...
//   co_await platform::io::waitForProcessExit(std::move(process));

#include <sys/types.h>

#include "Platform/Concurrency/Async.hpp"
#include "Platform/IO/FileDescriptor.hpp"

namespace platform::io {

/// A pidfd of the process `pid` (close-on-exec). Throws `IOError`: ESRCH
/// when no such process exists, EINVAL for a pid <= 0.
FileDescriptor openProcess(pid_t pid);

/// Whether the process of `pidfd` has ended.
bool hasProcessExited(const FileDescriptor& pidfd);

/// Waits until the process of `pidfd` has ended (at once when it has). The
/// process is not reaped. Throws `CancellationError` when the task is
/// cancelled before or while waiting, `IOError` when the descriptor cannot
/// be watched.
Async<void> waitForProcessExit(FileDescriptor pidfd);

}  // namespace platform::io
