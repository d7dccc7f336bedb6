/*
 * Builds the complete message line first, then writes it to standard error and aborts, so neither
 * public function returns.
 */
#include "Platform/Fatal.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace platform {
namespace {

[[noreturn]] void writeAndAbort(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  // abort() need not flush stdio buffers, so a buffered stderr could lose the message without
  // this.
  std::fflush(stderr);
  std::abort();
}

}  // namespace

void fatalError(std::string_view message, std::source_location where) {
  std::string line = where.file_name();
  line += ':';
  line += std::to_string(where.line());
  line += ": Fatal error: ";
  line.append(message);
  line += '\n';
  writeAndAbort(line);
}

void fatalErrorWithoutLocation(std::string_view message) {
  std::string line = "Fatal error: ";
  line.append(message);
  line += '\n';
  writeAndAbort(line);
}

}  // namespace platform
