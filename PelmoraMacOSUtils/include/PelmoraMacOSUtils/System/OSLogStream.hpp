#pragma once
// The unified log read live, as entries are written, through the private
// logging framework (loaded by path when a stream is made):
//
//   OSLogStream stream(platform::Predicate{"subsystem = %@", {"com.example"}}, OSLogStream::Level::fault,
//                      platform::StreamBufferingPolicy::bufferingNewest(1));
//   auto events = stream.makeAsyncIterator();
//   std::optional<OSLogStream::Event> event = co_await events.next();
//
// The stream is live once the constructor returns and delivers one event
// per matching entry until its sequence ends (the consumer's task is
// cancelled, or the stream and its iterator are dropped); the framework's
// live stream is then invalidated once. Copies share one sequence, read by
// one consumer at a time. Where the framework is missing, construction
// throws `frameworkNotFound`.

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Concurrency/AsyncStream.hpp"
#include "Platform/Frameworks/FrameworkBundle.hpp"

namespace pelmora {

class OSLogStream {
 public:
  /// The kinds of entries the stream delivers, handed to the framework as
  /// its "flags" value.
  struct Level {
    std::uint64_t rawValue = 0;

    static const Level info;
    static const Level debug;
    static const Level loss;
    static const Level signpost;
    static const Level activity;
    static const Level trace;
    static const Level fault;
    static const Level all;

    constexpr bool contains(Level other) const { return (rawValue & other.rawValue) == other.rawValue; }
    friend constexpr Level operator|(Level a, Level b) { return Level{a.rawValue | b.rawValue}; }
    friend constexpr bool operator==(Level, Level) = default;
  };

  /// One matching entry.
  struct Event {
    /// The entry's composed message; absent when it has none.
    std::optional<std::string> message;
    friend bool operator==(const Event&, const Event&) = default;
  };

  /// Why a stream could not be made.
  class Error : public std::exception {
   public:
    enum Case : std::uint8_t {
      frameworkNotFound,
      frameworkLoadFailed,
      classNotFound,
      selectorNotSupported,
      allocationFailed,
      initializationFailed,
      castFailed,
    };

    static Error frameworkNotFoundAt(std::string path) { return Error(frameworkNotFound, std::move(path), {}); }
    static Error loadFailed() { return Error(frameworkLoadFailed, {}, {}); }
    static Error classNotFoundNamed(std::string className) { return Error(classNotFound, std::move(className), {}); }
    static Error selectorNotSupportedBy(std::string className, std::string selector) {
      return Error(selectorNotSupported, std::move(className), std::move(selector));
    }
    static Error allocationFailedFor(std::string className) { return Error(allocationFailed, std::move(className), {}); }
    static Error initializationFailedFor(std::string className) {
      return Error(initializationFailed, std::move(className), {});
    }
    static Error castFailedTo(std::string className) { return Error(castFailed, std::move(className), {}); }

    Case value() const { return case_; }
    /// The path (`frameworkNotFound`) or the class name (the class cases).
    const std::string& subject() const { return subject_; }
    /// The selector (`selectorNotSupported`).
    const std::string& selector() const { return selector_; }
    /// The readable text of the case.
    const std::string& errorDescription() const { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

    friend bool operator==(const Error& a, const Error& b) {
      return a.case_ == b.case_ && a.subject_ == b.subject_ && a.selector_ == b.selector_;
    }

   private:
    Error(Case value, std::string subject, std::string selector);
    Case case_;
    std::string subject_;
    std::string selector_;
    std::string description_;
  };

  using Stream = platform::AsyncStream<Event>;

  static constexpr std::string_view frameworkPath = "/System/Library/PrivateFrameworks/LoggingSupport.framework";

  /// Opens a live stream of the entries that match `predicate` (all when
  /// absent) and `level`; throws `Error` only.
  OSLogStream(std::optional<platform::Predicate> predicate, Level level,
              platform::StreamBufferingPolicy bufferingPolicy = platform::StreamBufferingPolicy::unbounded());

  Level level() const { return level_; }
  const Stream& underlyingStream() const { return underlyingStream_; }
  Stream::Iterator makeAsyncIterator() const { return underlyingStream_.makeAsyncIterator(); }

 private:
  Level level_;
  Stream underlyingStream_;
};

inline constexpr OSLogStream::Level OSLogStream::Level::info{0x1};
inline constexpr OSLogStream::Level OSLogStream::Level::debug{0x2};
inline constexpr OSLogStream::Level OSLogStream::Level::loss{0x10};
inline constexpr OSLogStream::Level OSLogStream::Level::signpost{0x20};
inline constexpr OSLogStream::Level OSLogStream::Level::activity{0x40};
inline constexpr OSLogStream::Level OSLogStream::Level::trace{0x80};
inline constexpr OSLogStream::Level OSLogStream::Level::fault{0x100};
inline constexpr OSLogStream::Level OSLogStream::Level::all{0x1F3};

}  // namespace pelmora
