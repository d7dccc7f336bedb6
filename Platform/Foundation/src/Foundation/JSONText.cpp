/*
 * Holds the text-level JSON rules: string escaping with a UTF-8 check, number formatting, and a
 * parser built on Boost.JSON's basic_parser. The parser reports events to Handler, which pushes
 * values on a stack; closing a container folds its contents into one value, until a single value
 * is left for parse to release. Handler also flags numbers that are too large, so that parse can
 * name that cause. The append functions extend the caller's string and return false where they can
 * fail, while parse throws.
 */
#include "JSONText.hpp"

#include <charconv>
#include <cmath>
#include <string>
#include <vector>

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/value_stack.hpp>

#include "Platform/Foundation/JSONSerialization.hpp"
#include "Platform/Unicode/UTF8.hpp"

namespace platform::jsontext {
namespace {

constexpr char kHex[] = "0123456789abcdef";

/// Builds the value tree from the parser's events. Numbers are read again
/// from their text with `std::from_chars`, which rounds correctly.
class Handler {
 public:
  // basic_parser requires these four limits of its handler; the largest size_t in effect lifts
  // them.
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);

  /// `scratch`: room for the parser's own stack, used before any allocation.
  Handler(unsigned char* scratch, std::size_t size) : stack(boost::json::storage_ptr(), scratch, size) {}

  // Starts out in the caller's scratch buffer, so that buffer must outlive the handler.
  boost::json::value_stack stack;
  std::string pending;       // a number or string split over calls
  bool numberOutOfRange = false;

  bool on_document_begin(boost::json::error_code&) { return true; }
  bool on_document_end(boost::json::error_code&) { return true; }
  bool on_array_begin(boost::json::error_code&) { return true; }
  // Replaces the top n values with one array: [1,2] pushes 1 and 2, then folds them with n = 2.
  bool on_array_end(std::size_t n, boost::json::error_code&) {
    stack.push_array(n);
    return true;
  }
  bool on_object_begin(boost::json::error_code&) { return true; }
  // Here n counts key and value pairs, so twice as many stack entries are folded.
  bool on_object_end(std::size_t n, boost::json::error_code&) {
    stack.push_object(n);
    return true;
  }
  // Pieces of a split string gather on the stack until on_string adds the last piece and completes
  // the value; keys work the same way with on_key.
  bool on_string_part(boost::json::string_view s, std::size_t, boost::json::error_code&) {
    stack.push_chars(s);
    return true;
  }
  bool on_string(boost::json::string_view s, std::size_t, boost::json::error_code&) {
    stack.push_string(s);
    return true;
  }
  bool on_key_part(boost::json::string_view s, std::size_t, boost::json::error_code&) {
    stack.push_chars(s);
    return true;
  }
  bool on_key(boost::json::string_view s, std::size_t, boost::json::error_code&) {
    stack.push_key(s);
    return true;
  }
  bool on_number_part(boost::json::string_view s, boost::json::error_code&) {
    pending.append(s.data(), s.size());
    return true;
  }
  // Integers are exact as the parser delivers them, so the text is not read again. Pending pieces
  // must still be dropped, or they would be put in front of the next double's text.
  bool on_int64(std::int64_t i, boost::json::string_view, boost::json::error_code&) {
    pending.clear();
    stack.push_int64(i);
    return true;
  }
  bool on_uint64(std::uint64_t u, boost::json::string_view, boost::json::error_code&) {
    pending.clear();
    stack.push_uint64(u);
    return true;
  }
  // Joins the last piece to any pending ones and reads the whole number again; `d`, the parser's
  // own reading, serves as a fallback and to judge numbers that are out of range.
  bool on_double(double d, boost::json::string_view s, boost::json::error_code& ec) {
    pending.append(s.data(), s.size());
    double value = 0;
    auto [end, err] = std::from_chars(pending.data(), pending.data() + pending.size(), value);
    // from_chars gives this same error for numbers too large and too small, so the size of `d`
    // decides: 1e400 is rejected, while 1e-400 becomes zero with the sign of `d`.
    if (err == std::errc::result_out_of_range) {
      // Too small to represent reads as zero; too large is no number we keep.
      if (!std::isfinite(d) || std::fabs(d) > 1) {
        numberOutOfRange = true;
        ec = boost::json::error::exponent_overflow;
        // Returning false stops the parser, and Boost.JSON expects the error code to be set by
        // then.
        return false;
      }
      value = std::signbit(d) ? -0.0 : 0.0;
    } else if (err != std::errc() || end != pending.data() + pending.size()) {
      // When from_chars cannot read the text, or stops before its end, the parser's value is kept.
      value = d;
    }
    pending.clear();
    stack.push_double(value);
    return true;
  }
  bool on_bool(bool b, boost::json::error_code&) {
    stack.push_bool(b);
    return true;
  }
  bool on_null(boost::json::error_code&) {
    stack.push_null();
    return true;
  }
  // Comments are off in the default parse options, but basic_parser still needs these two members
  // to compile.
  bool on_comment_part(boost::json::string_view, boost::json::error_code&) { return true; }
  bool on_comment(boost::json::string_view, boost::json::error_code&) { return true; }
};

boost::json::parse_options parseOptions() {
  boost::json::parse_options options;
  // Reading uses the same nesting limit that Writer applies when writing.
  options.max_depth = JSONSerialization::maximumNestingDepth;
  return options;
}

std::string aroundCharacter(std::size_t offset) { return " around character " + std::to_string(offset) + "."; }

}  // namespace

bool isValidUTF8(std::string_view text) { return utf8::isValid(text); }

bool appendString(std::string& out, std::string_view text) {
  // Room for the text and its two quotes; escapes can still make the string grow.
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  // One pass checks the UTF-8 and finds what needs an escape; the
  // characters in between are copied in runs.
  std::size_t runStart = 0;
  // Bytes from runStart up to index have been checked and need no escape, but are not copied yet.
  std::size_t index = 0;
  char32_t scalar = 0;
  while (index < text.size()) {
    const auto c = static_cast<unsigned char>(text[index]);
    if (c >= 0x80) {
      // decodeOne has to move index past the whole sequence, since the loop continues without a
      // step of its own.
      if (!utf8::decodeOne(text, index, scalar)) return false;
      continue;
    }
    if (c >= 0x20 && c != '"' && c != '\\' && c != '/') {
      ++index;
      continue;
    }
    // The run before the special character is copied first, then the next run starts just after
    // it, so the character appears only in escaped form. For a/b this copies "a", adds "\/", and
    // the append after the loop copies "b".
    out.append(text.data() + runStart, index - runStart);
    ++index;
    runStart = index;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '/': out += "\\/"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  out.append(text.data() + runStart, text.size() - runStart);
  out += '"';
  return true;
}

bool appendDouble(std::string& out, double value) {
  if (!std::isfinite(value)) return false;
  // The longest shortest-form double, such as -1.7976931348623157e+308, takes 24 characters, so
  // the conversion cannot run out of room and its error is not checked.
  char buffer[32];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
  return true;
}

void appendInteger(std::string& out, std::int64_t value) {
  // The longest case, -9223372036854775808, takes 20 characters.
  char buffer[24];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

void appendInteger(std::string& out, std::uint64_t value) {
  char buffer[24];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

double widenFloat(float value) {
  // NaN and the infinities skip the trip through text and are simply converted.
  if (!std::isfinite(value)) return value;
  char buffer[32];
  auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
  double wide = value;
  // For 0.1f the buffer holds "0.1", which reads as the double nearest to 0.1 and not as the
  // float's exact value.
  std::from_chars(buffer, written.ptr, wide);
  return wide;
}

boost::json::value parse(std::string_view text, bool fragmentsAllowed, boost::json::storage_ptr storage) {
  // Declared before the parser so that it is destroyed after it; small documents can be parsed
  // without the parser's stack allocating.
  unsigned char scratch[2048];
  boost::json::basic_parser<Handler> parser(parseOptions(), scratch, sizeof scratch);
  // Must come before any parsing, because values are built in the stack's storage from the first
  // event on.
  parser.handler().stack.reset(std::move(storage));
  boost::json::error_code ec;
  // The false says that no more input follows, so a text that is cut short ends in an error
  // instead of waiting for the rest.
  std::size_t consumed = parser.write_some(false, text.data(), text.size(), ec);
  // The parser stops after one complete value without an error; leftover bytes, as in "[1] x", are
  // turned into one here.
  if (!ec && consumed < text.size()) ec = boost::json::error::extra_data;
  if (ec) {
    const auto offset = consumed;
    // The specific causes are tested first, so that the general messages further down do not hide
    // them.
    if (ec == boost::json::error::too_deep) {
      throw JSONSerializationError(JSONSerializationError::readCorruptErrorCode,
                                   "Too many nested arrays or dictionaries" + aroundCharacter(offset));
    }
    if (parser.handler().numberOutOfRange) {
      throw JSONSerializationError(JSONSerializationError::readCorruptErrorCode,
                                   "Number wouldn't fit in a double" + aroundCharacter(offset));
    }
    // Empty or blank text counts as an unexpected end whichever code the parser gave.
    if (ec == boost::json::error::incomplete || (text.find_first_not_of(" \t\r\n") == std::string_view::npos)) {
      throw JSONSerializationError(JSONSerializationError::readCorruptErrorCode,
                                   "Unexpected end of file" + aroundCharacter(offset));
    }
    if (ec == boost::json::error::extra_data) {
      throw JSONSerializationError(JSONSerializationError::readCorruptErrorCode,
                                   "Garbage at end" + aroundCharacter(offset));
    }
    throw JSONSerializationError(JSONSerializationError::readCorruptErrorCode,
                                 "Invalid JSON text (" + ec.message() + ")" + aroundCharacter(offset));
  }
  // Release needs a finished document on the stack, so it has to follow the error checks.
  boost::json::value value = parser.handler().stack.release();
  // Tested after parsing, so a malformed fragment reports its syntax error and not this one.
  if (!fragmentsAllowed && !value.is_object() && !value.is_array()) {
    throw JSONSerializationError(
        JSONSerializationError::readCorruptErrorCode,
        "JSON text did not start with array or object and option to allow fragments not set.");
  }
  return value;
}

}  // namespace platform::jsontext
