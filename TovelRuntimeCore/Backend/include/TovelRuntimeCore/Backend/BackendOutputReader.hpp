#pragma once
// Reads a backend's standard output on the main loop itself: the loop wakes
// when the backend has written, and the lines are handed to the backend
// client right there, on the main thread, where the client, its native calls
// and the web-view bridge live. A native call therefore costs the host one
// wake of one thread, and its answer is written in the same turn when the
// method finishes at once.
//
//   co_await BackendOutputReader::read(TovelIPC::nodeStdio(), std::move(output), stdinHandle,
//                                      [](std::vector<std::string> lines) { ... });

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Concurrency/Async.hpp"
#include "Platform/IO/FileDescriptor.hpp"
#include "Platform/Process/FileHandle.hpp"
#include "TovelRuntimeCore/Backend/TovelStdioClient.hpp"

namespace tovel {

class BackendOutputReader {
 public:
  BackendOutputReader() = delete;

  /// Takes the lines that are the backend's own output, in the order they
  /// came; reading waits until it returns, so a slow log holds the backend
  /// back instead of piling up its output here.
  using LogLines = std::function<platform::Async<void>(std::vector<std::string> lines)>;

  /// Reads `output` until its end, a failed read or the cancellation of the
  /// calling task. Each line (cut at a line feed, one carriage return that
  /// ends it removed, empty lines skipped, a last line without a feed taken
  /// at the end) is offered to `client` as a line of the backend whose
  /// standard input is `backend`; the lines it does not take as messages
  /// and that are UTF-8 go to `log`. Lines are not limited in length here:
  /// the client judges what a line holds. Returns once every line read has
  /// been handled and logged.
  static platform::Async<void> read(std::shared_ptr<TovelStdioClient> client, platform::io::FileDescriptor output,
                                    std::shared_ptr<platform::FileHandle> backend, LogLines log);
};

}  // namespace tovel
