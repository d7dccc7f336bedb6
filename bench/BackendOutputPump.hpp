#pragma once
// What the runtime's backend reader does, for the benchmarks that run a real
// node backend: each line the backend writes to its standard output goes to
// the stdio client until the pipe ends or fails. The lines are read by a
// thread that waits on the pipe itself (ThreadedLineReader).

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
    for (;;) {
      std::optional<std::string> line;
      try {
        line = co_await reader.nextLine();
      } catch (const std::exception&) {
        line.reset();
      }
      if (!line) break;
      co_await client->handleLineData(std::move(*line));
    }
  });
}

}  // namespace bench
