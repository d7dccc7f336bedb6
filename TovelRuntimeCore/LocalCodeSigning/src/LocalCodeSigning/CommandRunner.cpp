#include "LocalCodeSigning/CommandRunner.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <source_location>
#include <utility>

#include "PelmoraFoundation/Text/StringHelpers.hpp"
#include "PelmoraLog/Error/PelmoraError.hpp"
#include "PelmoraMacOSUtils/Process/Process.hpp"
#include "Platform/Concurrency/DispatchQueue.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Unicode/UTF8.hpp"
#include "Platform/Values/URL.hpp"
#include "TovelRuntimeCore/Runtime/LogDomains.hpp"

namespace tovel::LocalCodeSigning {
namespace commandrunner {

namespace Log = pelmora::Log;
namespace NSTask = pelmora::NSTask;
using namespace std::chrono_literals;

constexpr std::string_view sourceFile = "TovelRuntimeCore/LocalCodeSigning";
constexpr std::string_view runFunction = "runCommand(executablePath:arguments:context:allowFailure:timeoutSeconds:)";

/// The longest limit taken: far beyond any tool run, and whole seconds that
/// still fit every integer on the way.
constexpr double longestLimitSeconds = 1e9;

[[noreturn]] void fail(std::string message, std::source_location where = std::source_location::current()) {
  throw pelmora::CommonError(Log::Domains::app, Log::Message(std::move(message)), {},
                             Log::SourceCodeLocation(sourceFile, runFunction, where.line(), where.column()));
}

/// The bytes as text, or "" when they are not UTF-8.
std::string textOf(const platform::Data& bytes) {
  const std::string_view text = bytes.asStringView();
  return platform::utf8::isValid(text) ? std::string(text) : std::string();
}

/// Runs the tool to its end with the streams' waits after it: 5 s after
/// the end, then the reading ends are closed and they get 1 s more; the same
/// after a stop at the limit.
NSTask::Outcome runBlocking(const std::string& executablePath, const std::vector<std::string>& arguments,
                            platform::Duration limit) {
  const NSTask::TimeLimit timeLimit(limit, NSTask::ReaderWait::upToThenClosing(5s, 1s),
                                    NSTask::ReaderWait::upToThenClosing(5s, 1s));
  return NSTask::runBlocking(platform::URL::fileURLWithPath(executablePath), arguments,
                             "tovel.local-code-signing.command", timeLimit);
}

}  // namespace commandrunner

CommandResult runCommand(const std::string& executablePath, const std::vector<std::string>& arguments,
                         std::string_view context, bool allowFailure, double timeoutSeconds) {
  using namespace commandrunner;
  if (!std::isfinite(timeoutSeconds) || timeoutSeconds < 0 || timeoutSeconds > longestLimitSeconds) {
    fail(std::string(context) + " has no usable time limit");
  }
  const auto limit =
      std::chrono::duration_cast<platform::Duration>(std::chrono::duration<double>(timeoutSeconds));

  std::optional<NSTask::Error> failure;
  try {
    NSTask::Outcome outcome = runBlocking(executablePath, arguments, limit);
    return CommandResult{textOf(outcome.stdoutData), textOf(outcome.stderrData), 0};
  } catch (const NSTask::Error& error) {
    failure.emplace(error);
  }

  using Kind = NSTask::Error::Stage::Kind;
  switch (failure->stage().kind()) {
    case Kind::nonZeroTermination: {
      CommandResult result{textOf(failure->stdout()), textOf(failure->stderr()), failure->stage().status()};
      if (allowFailure) return result;
      const std::string detail =
          pelmora::trimmingWhitespacesAndNewlines(result.stderr.empty() ? result.stdout : result.stderr);
      fail(std::string(context) + " failed (exit code: " + std::to_string(result.terminationStatus) + "). " +
           detail);
    }
    case Kind::unableToStart:
      // The start's own error, as the platform reported it.
      if (failure->underlyingError()) failure->underlyingError()->raise();
      throw *failure;
    case Kind::timedOut:
      fail(std::string(context) + " timed out after " +
           std::to_string(static_cast<long long>(std::trunc(timeoutSeconds))) + " seconds");
    case Kind::outputUnfinished:
    case Kind::standardOutputFailed:
    case Kind::standardErrorFailed:
      fail(std::string(context) + " could not finish reading command output");
  }
  throw *failure;
}

std::string toolPath(std::string_view name) {
  const char* variable = std::getenv("PATH");
  if (variable != nullptr && !name.empty()) {
    const std::string_view searchPath = variable;
    std::size_t start = 0;
    for (;;) {
      const std::size_t end = searchPath.find(':', start);
      const std::string_view folder = searchPath.substr(start, end == std::string_view::npos ? end : end - start);
      // An empty or relative entry names a folder by the working folder,
      // which whoever starts us may choose: a tool is never taken from there.
      const std::filesystem::path candidate = std::filesystem::path(folder) / name;
      struct stat info {};
      if (folder.starts_with('/') && ::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
          ::access(candidate.c_str(), X_OK) == 0) {
        return candidate.string();
      }
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
  }
  return "/usr/bin/" + std::string(name);
}

}  // namespace tovel::LocalCodeSigning
