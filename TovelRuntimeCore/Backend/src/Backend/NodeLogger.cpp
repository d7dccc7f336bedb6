/*
 * Turns the text lines a backend writes to stdout and stderr into log events of the node domain.
 * Markers sort each line: a framed record, which may span several lines, gathers in a buffer kept
 * per source and stream, while a line outside a record is logged at once. Lines must arrive in
 * order, since an open record claims the unmarked lines that follow it. The end-of-stream calls
 * flush a record whose end marker never came, so they belong after the last line.
 */
#include "TovelRuntimeCore/Backend/NodeLogger.hpp"

#include <atomic>
#include <string>
#include <utility>

#include "PelmoraLog/Log/Logger.hpp"
#include "Platform/Text/Ascii.hpp"
#include "TovelRuntimeCore/Runtime/LogDomains.hpp"

namespace tovel {

namespace {

using pelmora::Log::Level;
namespace Domains = pelmora::Log::Domains;

// A whole record on one line reads 0x1E, "LOG:info|readyENDLOG", 0x1E. The hex escape ends before
// "L" only because "L" is no hex digit; a letter from A to F there would become part of it.
constexpr std::string_view startMarker = "\x1ELOG:";
constexpr std::string_view endMarker = "ENDLOG\x1E";

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool endsWith(std::string_view text, std::string_view suffix) {
  // The size check must come first: for a shorter text the subtraction would wrap around and
  // `compare` would throw.
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

/// One event of the backend's output: error events keep the default
/// submission, every other level is never submitted on its own.
void logNodeEvent(Level level, std::string_view text, bool submitErrors) {
  pelmora::logger::Options options;
  if (!(level == Level::error && submitErrors)) options.submit = pelmora::Log::Submission(false);
  pelmora::logger::log(Domains::node, level, pelmora::Log::Message(text), std::move(options));
}

}  // namespace

const std::shared_ptr<NodeLogger>& NodeLogger::shared() {
  static const std::shared_ptr<NodeLogger> instance = std::make_shared<NodeLogger>();
  return instance;
}

NodeLogger::Source NodeLogger::newSource() {
  static std::atomic<Source> last{0};
  // `fetch_add` returns the old value, so the first source is 1 and 0 stays free for the overloads
  // that name no source. Relaxed order is enough because only uniqueness matters.
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

platform::Async<void> NodeLogger::log(std::string line, Stream stream) {
  logLine(line, sources_[0].buffer(stream), stream);
  co_return;
}

platform::Async<void> NodeLogger::log(std::string line, Stream stream, Source source) {
  logLine(line, sources_[source].buffer(stream), stream);
  co_return;
}

platform::Async<void> NodeLogger::log(std::vector<std::string> lines, Stream stream, Source source) {
  Buffer& open = sources_[source].buffer(stream);
  for (const std::string& line : lines) logLine(line, open, stream);
  co_return;
}

void NodeLogger::logLine(std::string_view text, Buffer& open, Stream stream) {
  // The start marker is tested first because a one-line record also ends with the end marker and
  // would otherwise be taken for the end of an earlier one.
  if (startsWith(text, startMarker)) {
    structuredLogStart(text, open, stream);
  } else if (endsWith(text, endMarker)) {
    // Text before the marker becomes the record's last line; a marker alone adds an empty line, so
    // the message then ends in a newline.
    open.append(text.substr(0, text.size() - endMarker.size()), Buffer::Mode::end());
  } else if (!open.lines.empty()) {
    open.append(text, Buffer::Mode::append());
  } else {
    logUnstructured(text, stream);
  }
}

platform::Async<void> NodeLogger::streamEnded(Stream stream) {
  sources_[0].buffer(stream).flush();
  co_return;
}

platform::Async<void> NodeLogger::streamEnded(Stream stream, Source source) {
  Records& records = sources_[source];
  records.buffer(stream).flush();
  (stream == Stream::stdout ? records.stdoutEnded : records.stderrEnded) = true;
  // The entry goes only when both streams have ended, as the other may still hold an open record.
  // Source 0 is shared and stays. `records` refers into the entry and must not be used after the
  // erase.
  if (source != 0 && records.stdoutEnded && records.stderrEnded) sources_.erase(source);
  co_return;
}

void NodeLogger::structuredLogStart(std::string_view line, Buffer& open, Stream stream) {
  std::string_view rest = line.substr(startMarker.size());
  bool complete = false;
  if (endsWith(rest, endMarker)) {
    rest.remove_suffix(endMarker.size());
    complete = true;
  }
  // Only the first bar separates: "info|a|b" gives level info and the text "a|b".
  const auto separator = rest.find('|');
  if (separator == std::string_view::npos) {
    const std::string whole(line);
    pelmora::logger::error(Domains::app, "Unexpected log format from node",
                           {.event = [&](pelmora::Log::MessageEvent& event) { event.metadata["Line"] = whole; }});
    logUnstructured(line, stream);
    return;
  }
  // An unknown level name does not lose the record: "fatal|x" becomes an error on stderr and a
  // debug event on stdout.
  const Level fallback = stream == Stream::stderr ? Level::error : Level::debug;
  const Level level = logLevel(rest.substr(0, separator)).value_or(fallback);
  open.append(rest.substr(separator + 1), Buffer::Mode::start(level, complete));
}

void NodeLogger::logUnstructured(std::string_view line, Stream stream) {
  // A level written in the line wins over the stream, so "[12:00] [warn] slow" on stderr is a
  // warning and not an error.
  if (const auto level = bracketedLevel(line)) {
    logNodeEvent(*level, line, /*submitErrors=*/true);
  } else if (stream == Stream::stderr) {
    logNodeEvent(Level::error, line, /*submitErrors=*/true);
  } else {
    logNodeEvent(Level::debug, line, /*submitErrors=*/false);
  }
}

// A record is open exactly while `lines` is not empty; the three modes open, extend and close it.
void NodeLogger::Buffer::append(std::string_view line, Mode mode) {
  switch (mode.kind()) {
    case Mode::Kind::start:
      if (!lines.empty()) {
        pelmora::logger::error(Domains::app, "Starting a log buffer while one is still open.");
        // The older record goes out first, while `logLevel` still holds its own level.
        flush();
      }
      lines.assign(1, std::string(line));
      logLevel = mode.level();
      if (mode.isComplete()) flush();
      break;
    case Mode::Kind::append:
      if (lines.empty()) pelmora::logger::error(Domains::app, "Appending to an empty log buffer.");
      lines.emplace_back(line);
      break;
    case Mode::Kind::end:
      if (lines.empty()) pelmora::logger::error(Domains::app, "Ending an empty log buffer.");
      lines.emplace_back(line);
      flush();
      break;
  }
}

void NodeLogger::Buffer::flush() {
  // Lets the end of a stream call this without knowing whether a record is open.
  if (lines.empty()) return;
  std::string message = lines.front();
  for (std::size_t i = 1; i < lines.size(); ++i) {
    message += '\n';
    message += lines[i];
  }
  // Framed records are never submitted on their own, even at error level, unlike unstructured
  // error lines.
  logNodeEvent(logLevel, message, /*submitErrors=*/false);
  lines.clear();
}

std::optional<Level> NodeLogger::logLevel(std::string_view name) {
  const std::string lower = platform::asciiLowercased(name);
  if (lower == "verbose" || lower == "debug" || lower == "trace") return Level::debug;
  if (lower == "info") return Level::info;
  if (lower == "warning" || lower == "warn") return Level::warning;
  if (lower == "error") return Level::error;
  return std::nullopt;
}

std::optional<Level> NodeLogger::bracketedLevel(std::string_view line) {
  if (line.empty() || line.front() != '[') return std::nullopt;
  const auto firstClose = line.find(']');
  if (firstClose == std::string_view::npos) return std::nullopt;
  std::size_t position = firstClose + 1;
  while (position < line.size() && line[position] == ' ') ++position;
  if (position >= line.size() || line[position] != '[') return std::nullopt;
  const auto close = line.find(']', position + 1);
  if (close == std::string_view::npos) return std::nullopt;
  // For "[12:00] [warn] slow" the second bracket is at 8 and its close at 13, so four characters
  // from 9 give "warn". Only spaces may stand between the two brackets.
  return logLevel(line.substr(position + 1, close - position - 1));
}

}  // namespace tovel
