/*
 * Writes Boost.JSON values as compact JSON text and reads text back through jsontext::parse.
 * Writing collects everything in one string held by a Writer, which recurses through containers
 * with a depth count and leaves string escaping and number formatting to jsontext. Failures in
 * either direction surface as JSONSerializationError, whose code tells reading from writing. The
 * Data forms only wrap the text forms.
 */
#include "Platform/Foundation/JSONSerialization.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include <boost/json/value.hpp>

#include "Foundation/JSONText.hpp"
#include "Platform/Foundation/JSONSerializationStorage.hpp"

namespace platform {
namespace {

// Never returns, so callers need no path after a failed append; the partly written text is
// destroyed with the Writer as the exception unwinds.
[[noreturn]] void writeFailure(std::string description) {
  throw JSONSerializationError(JSONSerializationError::writeInvalidErrorCode, std::move(description));
}

class Writer {
 public:
  explicit Writer(JSONSerialization::WritingOptions options) : options_(options) {}

  // `depth` is the number of containers around `value`: 0 at the top level, and one more for each
  // element or member value.
  void write(const boost::json::value& value, std::size_t depth) {
    switch (value.kind()) {
      case boost::json::kind::null: out += "null"; break;
      case boost::json::kind::bool_: out += value.get_bool() ? "true" : "false"; break;
      case boost::json::kind::int64: jsontext::appendInteger(out, value.get_int64()); break;
      case boost::json::kind::uint64: jsontext::appendInteger(out, value.get_uint64()); break;
      case boost::json::kind::double_:
        // appendDouble refuses only NaN and the infinities, so the isnan test merely picks the
        // message.
        if (!jsontext::appendDouble(out, value.get_double())) {
          writeFailure(std::isnan(value.get_double()) ? "Invalid number value (NaN) in JSON write"
                                                      : "Invalid number value (infinite) in JSON write");
        }
        break;
      case boost::json::kind::string: writeString(value.get_string()); break;
      case boost::json::kind::array: {
        enter(depth);
        out += '[';
        bool first = true;
        for (const auto& element : value.get_array()) {
          if (!first) out += ',';
          first = false;
          write(element, depth + 1);
        }
        out += ']';
        break;
      }
      case boost::json::kind::object: {
        enter(depth);
        const auto& object = value.get_object();
        out += '{';
        if (options_.sortedKeys) {
          // Sorting pointers leaves the const object untouched and avoids copying whole values.
          // Keys compare by bytes, so "Z" (0x5A) comes before "a" (0x61).
          std::vector<const boost::json::key_value_pair*> members;
          members.reserve(object.size());
          for (const auto& member : object) members.push_back(&member);
          std::sort(members.begin(), members.end(),
                    [](auto* a, auto* b) { return a->key() < b->key(); });
          for (std::size_t i = 0; i < members.size(); ++i) writeMember(*members[i], i == 0, depth);
        } else {
          // Without sorting, members come out in the object's own iteration order.
          bool first = true;
          for (const auto& member : object) {
            writeMember(member, first, depth);
            first = false;
          }
        }
        out += '}';
        break;
      }
    }
  }

  std::string out;

 private:
  // Called before a container's opening bracket is written. With a limit of N, depths 0 to N-1
  // pass, so N nested containers are accepted and the next one throws.
  void enter(std::size_t depth) {
    if (depth >= JSONSerialization::maximumNestingDepth) writeFailure("Too many nested arrays or dictionaries in JSON write");
  }
  void writeString(std::string_view s) {
    if (!jsontext::appendString(out, s)) writeFailure("Invalid UTF-8 string in JSON write");
  }
  void writeMember(const boost::json::key_value_pair& member, bool first, std::size_t depth) {
    if (!first) out += ',';
    // Keys get the same escaping and UTF-8 check as string values, so one bad key fails the whole
    // write.
    writeString(member.key());
    out += ':';
    write(member.value(), depth + 1);
  }

  JSONSerialization::WritingOptions options_;
};

}  // namespace

JSONSerializationError::JSONSerializationError(std::int64_t code, std::string debugDescription)
    : code_(code), debugDescription_(std::move(debugDescription)) {}

std::string JSONSerializationError::localizedDescription() const {
  // Any code other than the read one gets the writing message.
  return code_ == readCorruptErrorCode
             ? "The data couldn\u2019t be read because it isn\u2019t in the correct format."
             : "The data couldn\u2019t be written because it isn\u2019t in the correct format.";
}

boost::json::value JSONSerialization::jsonObject(std::string_view text, ReadingOptions options) {
  return jsontext::parse(text, options.fragmentsAllowed);
}

// Same rules as jsonObject, but the tree takes its memory from `storage`.
boost::json::value jsonObjectIn(std::string_view text, JSONReadingOptions options, boost::json::storage_ptr storage) {
  return jsontext::parse(text, options.fragmentsAllowed, std::move(storage));
}

boost::json::value JSONSerialization::jsonObject(const Data& data, ReadingOptions options) {
  return jsontext::parse(data.asStringView(), options.fragmentsAllowed);
}

std::string JSONSerialization::string(const boost::json::value& object, WritingOptions options) {
  // Only the outermost value is tested: with fragments off, 5 throws while [5] is written.
  if (!options.fragmentsAllowed && !object.is_object() && !object.is_array()) {
    writeFailure("Invalid top-level type in JSON write");
  }
  Writer writer(options);
  writer.write(object, 0);
  // The explicit move is needed because a member of a local object is not moved implicitly on
  // return.
  return std::move(writer.out);
}

Data JSONSerialization::data(const boost::json::value& object, WritingOptions options) {
  auto text = string(object, options);
  return Data(text.data(), text.size());
}

}  // namespace platform
