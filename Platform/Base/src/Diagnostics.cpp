/*
 * Sends each warning or error to the one process-wide handler, or to standard error while none is
 * installed. A report copies the shared pointer under the mutex and calls the handler after
 * unlocking, so a handler replaced meanwhile stays alive until that call returns.
 */
#include "Platform/Diagnostics.hpp"

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

namespace platform {
namespace {

struct HandlerSlot {
  std::mutex mutex;
  std::shared_ptr<const DiagnosticHandler> handler;
};

HandlerSlot& slot() {
  static auto* s = new HandlerSlot;  // never destroyed: reports may come during exit
  return *s;
}

void writeToStandardError(DiagnosticLevel level, std::string_view message) {
  std::string line = level == DiagnosticLevel::error ? "error: " : "warning: ";
  line.append(message);
  line.push_back('\n');
  // One fwrite locks the stream for the whole line, so reports from several threads do not mix
  // within a line.
  std::fwrite(line.data(), 1, line.size(), stderr);
}

void report(DiagnosticLevel level, std::string_view message) {
  std::shared_ptr<const DiagnosticHandler> handler;
  {
    std::lock_guard lock(slot().mutex);
    handler = slot().handler;
  }
  // Called outside the lock so a handler may itself report or reinstall.
  if (handler && *handler) {
    (*handler)(level, message);
  } else {
    writeToStandardError(level, message);
  }
}

}  // namespace

void setDiagnosticHandler(DiagnosticHandler handler) {
  // An empty function becomes a null pointer, which brings the standard-error writer back.
  auto next = handler ? std::make_shared<const DiagnosticHandler>(std::move(handler)) : nullptr;
  std::lock_guard lock(slot().mutex);
  slot().handler = std::move(next);
}

void reportWarning(std::string_view message) { report(DiagnosticLevel::warning, message); }
void reportError(std::string_view message) { report(DiagnosticLevel::error, message); }

}  // namespace platform
