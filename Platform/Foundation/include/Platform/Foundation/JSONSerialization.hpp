#pragma once
// Reading and writing JSON texts as JSON values (`boost::json::value`), the
// way the platform's JSON serialiser does:
//
//  - reading: the top level must be an object or an array unless fragments
//    are allowed; integers, doubles and Booleans stay distinct kinds;
//    nesting deeper than `maximumNestingDepth` fails cleanly; numbers are
//    read correctly rounded.
//  - writing: compact, "/" written as "\/", numbers in their shortest text
//    that reads back as the same value (1.0 as "1", 0.1 as "0.1"); NaN and
//    infinities, invalid UTF-8 and nesting beyond the cap fail.
//
// Include <boost/json/value.hpp> where the values are used.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include <boost/json/fwd.hpp>

#include "Platform/Values/Data.hpp"

namespace platform {

/// A failed read or write, with the platform error's domain and code.
class JSONSerializationError : public std::exception {
 public:
  static constexpr std::string_view errorDomain = "NSCocoaErrorDomain";
  /// A text that is no JSON, or not allowed as one.
  static constexpr std::int64_t readCorruptErrorCode = 3840;
  /// A value that cannot be written as JSON.
  static constexpr std::int64_t writeInvalidErrorCode = 3852;

  JSONSerializationError(std::int64_t code, std::string debugDescription);

  std::int64_t code() const { return code_; }
  /// What exactly went wrong ("... around character 12.").
  const std::string& debugDescription() const { return debugDescription_; }
  /// The platform's user-facing text for the error.
  std::string localizedDescription() const;
  const char* what() const noexcept override { return debugDescription_.c_str(); }

 private:
  std::int64_t code_;
  std::string debugDescription_;
};

struct JSONReadingOptions {
  /// Accept a top level that is no object or array.
  bool fragmentsAllowed = false;
};

struct JSONWritingOptions {
  /// Accept a top-level value that is no object or array.
  bool fragmentsAllowed = false;
  /// Write object members ordered by their keys' UTF-8 bytes.
  bool sortedKeys = false;
};

class JSONSerialization {
 public:
  using ReadingOptions = JSONReadingOptions;
  using WritingOptions = JSONWritingOptions;

  /// The deepest nesting of arrays and objects read or written.
  static constexpr std::size_t maximumNestingDepth = 512;

  static boost::json::value jsonObject(std::string_view text, ReadingOptions options = {});
  static boost::json::value jsonObject(const Data& data, ReadingOptions options = {});

  static std::string string(const boost::json::value& object, WritingOptions options = {});
  static Data data(const boost::json::value& object, WritingOptions options = {});
};

}  // namespace platform
