#pragma once
// Turns the backend's own output into events of the app log.
//
// The backend's standard output mixes wire messages with text; its standard
// error carries only text. The readers of the backend process hand every
// text line (without its terminator) to `NodeLogger::shared()->log(line,
// stream)`, one line at a time and in arrival order per stream. A line is
// either part of a framed record
//
//   "\x1ELOG:" level "|" first line ... last line "ENDLOG\x1E"
//
// which may span lines of one stream and becomes one event at the level it
// names, or a plain line, which becomes one event of its own at the level of
// its bracketed tag ("[timestamp] [level] ...") or a level chosen by the
// stream. Each stream has its own open record.
//
// When a reader reaches the end of its stream (the backend exited or closed
// it) it calls `streamEnded(stream)`: a record still waiting for its end
// marker is logged then, instead of swallowing the next backend's output.
//
// Each backend the process starts is a source of its own (`newSource()`)
// with its own two open records: the output of a backend that is gone (read
// late, or ended while a helper of it held the pipe open) never continues,
// closes or flushes the record its replacement has open.

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "PelmoraLog/Log/EventValues.hpp"
#include "Platform/Concurrency/Actor.hpp"
#include "Platform/Concurrency/Async.hpp"

namespace tovel {

class NodeLogger : public platform::Actor {
 public:
  /// Where a line came from.
  enum class Stream { stdout, stderr };

  /// The open record of one stream.
  struct Buffer {
    /// What a line does to the record.
    class Mode {
     public:
      enum class Kind { start, append, end };

      /// Opens a record at `level`; `complete` when the start line also
      /// carried the end marker.
      static Mode start(pelmora::Log::Level level, bool complete) { return Mode(Kind::start, level, complete); }
      static Mode append() { return Mode(Kind::append, pelmora::Log::Level::debug, false); }
      /// Adds the last line and closes the record.
      static Mode end() { return Mode(Kind::end, pelmora::Log::Level::debug, false); }

      Kind kind() const noexcept { return kind_; }
      pelmora::Log::Level level() const noexcept { return level_; }
      bool isComplete() const noexcept { return complete_; }

     private:
      Mode(Kind kind, pelmora::Log::Level level, bool complete) : kind_(kind), level_(level), complete_(complete) {}
      Kind kind_;
      pelmora::Log::Level level_;
      bool complete_;
    };

    /// The text lines of the open record; empty when no record is open.
    std::vector<std::string> lines;
    /// The level of the open (or last) record.
    pelmora::Log::Level logLevel = pelmora::Log::Level::debug;

    void append(std::string_view line, Mode mode);
    /// Logs the open record and empties the buffer (the level stays).
    void flush();
  };

  /// Names the backend that wrote a line; 0 is the source of the calls that
  /// name none.
  using Source = std::uint64_t;

  /// The process's logger, created on first use.
  static const std::shared_ptr<NodeLogger>& shared();

  /// A source not handed out before (for one start of a backend).
  static Source newSource();

  NodeLogger() = default;

  /// Takes one line of backend output (without its line terminator).
  platform::Async<void> log(std::string line, Stream stream);
  /// The same for a line of `source`'s stream.
  platform::Async<void> log(std::string line, Stream stream, Source source);
  /// Takes lines of `source`'s stream, in order.
  platform::Async<void> log(std::vector<std::string> lines, Stream stream, Source source);

  /// The stream's reader has reached its end: logs a record that is still
  /// open on it.
  platform::Async<void> streamEnded(Stream stream);
  /// The same for `source`'s stream; once both streams of a source other
  /// than 0 have ended, its records are forgotten.
  platform::Async<void> streamEnded(Stream stream, Source source);

  /// The level a record or a tag names ("verbose", "debug", "trace", "info",
  /// "warning", "warn", "error" in any letter case), or none.
  static std::optional<pelmora::Log::Level> logLevel(std::string_view name);
  /// The level of a plain line's second bracketed tag, or none.
  static std::optional<pelmora::Log::Level> bracketedLevel(std::string_view line);

 private:
  /// The open records of one source.
  struct Records {
    Buffer stderrBuffer;
    Buffer stdoutBuffer;
    bool stdoutEnded = false;
    bool stderrEnded = false;
    Buffer& buffer(Stream stream) { return stream == Stream::stdout ? stdoutBuffer : stderrBuffer; }
  };

  void logLine(std::string_view text, Buffer& open, Stream stream);
  void structuredLogStart(std::string_view line, Buffer& open, Stream stream);
  static void logUnstructured(std::string_view line, Stream stream);

  std::unordered_map<Source, Records> sources_;
};

}  // namespace tovel
