#pragma once
// What the runtime's backend reader does, for the benchmarks that run a real
// node backend: each line the backend writes to its standard output goes to
// the stdio client, in a task of its own, until the pipe ends or fails.

#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Concurrency/Task.hpp"
#include "Platform/IO/AsyncFileDescriptor.hpp"
#include "Platform/IO/LineReader.hpp"
#include "TovelRuntimeCore/Backend/TovelStdioClient.hpp"

namespace bench {

inline platform::Task<void> pumpBackendOutput(std::shared_ptr<tovel::TovelStdioClient> client,
                                              platform::io::FileDescriptor descriptor, std::size_t maximumLine) {
  return platform::Task<void>([client, descriptor = std::move(descriptor), maximumLine]() mutable
                              -> platform::Async<void> {
    platform::io::LineReader reader(platform::io::AsyncFileDescriptor(std::move(descriptor)), maximumLine);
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
