#pragma once
// A small hook through which the platform layer reports warnings and errors.
// Until something installs a handler (logging does, at start-up), messages go
// to standard error.

#include <functional>
#include <string_view>

namespace platform {

enum class DiagnosticLevel { warning, error };

using DiagnosticHandler = std::function<void(DiagnosticLevel, std::string_view message)>;

/// Installs `handler` (or restores the standard-error writer when empty).
/// Thread-safe; the handler may be called from any thread.
void setDiagnosticHandler(DiagnosticHandler handler);

void reportWarning(std::string_view message);
void reportError(std::string_view message);

}  // namespace platform
