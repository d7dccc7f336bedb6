#pragma once
// What the runtime's backend reader does, for the benchmarks that run a real
// node backend: each line the backend writes to its standard output goes to
// the stdio client until the pipe ends or fails. The lines are read by a
// thread that waits on the pipe itself (ThreadedLineReader), and the loop
// runs on the client's actor (on that thread while the actor is idle), so
// handing a line over is a call, not a hop.

#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Concurrency/Task.hpp"
#include "Platform/IO/ThreadedLineReader.hpp"
#include "TovelRuntimeCore/Backend/TovelStdioClient.hpp"

namespace bench {

inline platform::Task<void> pumpBackendOutput(std::shared_ptr<tovel::TovelStdioClient> client,
                                              platform::io::FileDescriptor descriptor, std::size_t maximumLine) {
  return platform::Task<void>([client, descriptor = std::move(descriptor), maximumLine]() mutable
                              -> platform::Async<void> {
    platform::io::ThreadedLineReader reader(std::move(descriptor), maximumLine);
    // Lines that are there already are taken without suspending: now and
    // then the loop lets the actor's other work go first.
    constexpr int linesBetweenYields = 256;
    int linesSinceYield = 0;
    for (;;) {
      std::optional<std::string> line;
      try {
        line = co_await reader.nextLine();
      } catch (const std::exception&) {
        line.reset();
      }
      if (!line) break;
      co_await client->handleLineData(std::move(*line));
      if (++linesSinceYield == linesBetweenYields) {
        linesSinceYield = 0;
        co_await platform::yield();
      }
    }
  }, platform::TaskOptions().withIsolation(client).withName("backend output pump"));
}

}  // namespace bench
