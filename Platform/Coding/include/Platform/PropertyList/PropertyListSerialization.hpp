#pragma once
// Property-list files and data, in the XML and the binary ("bplist00")
// format, to and from the object model.
//
// A property list is a tree of strings, numbers, booleans, dates, data,
// arrays and dictionaries whose keys are strings. Everything else (null,
// sets, URLs and the other extended kinds, non-string keys, a container that
// holds itself) cannot be written and fails with `invalidObject`. Nothing is
// dropped or changed on the way, but for the seconds of an XML date:
// - integers keep their full range: signed 64-bit values and unsigned values
//   up to 2^64-1 come back with their value and signedness;
// - the binary format keeps every bit of a date's seconds; XML writes whole
//   seconds (the second the date falls in), as other readers of XML
//   property lists expect, and reads a fraction when one is written; both
//   take any year;
// - numbers and dates are written and read the same whatever the process
//   locale;
// - the binary format keeps float and double apart; XML has one real kind,
//   so a float comes back as the double of the same value;
// - text that XML cannot hold (control characters other than tab, line feed
//   and carriage return, U+FFFE, U+FFFF) fails to write as XML instead of
//   being dropped; text that is not valid UTF-8 fails in both formats;
//   a carriage return is written as "&#13;" so readers keep it.
// Reading checks everything it reads: bytes that are not a property list
// fail with `corruptData`, never with a partly read tree.

#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>

#include "Platform/CoreFoundation/CFType.hpp"
#include "Platform/Values/Data.hpp"

namespace platform {

enum class PropertyListFormat { xml, binary };

class PropertyListError : public std::runtime_error {
 public:
  enum class Kind {
    /// The object (or something inside it) cannot be written.
    invalidObject,
    /// The bytes are not a property list of a known format.
    corruptData,
    /// The file does not exist.
    fileNotFound,
    /// Reading or writing the file failed; `errorNumber()` says why.
    fileError,
  };

  PropertyListError(Kind kind, const std::string& message, int errorNumber = 0)
      : std::runtime_error(message), kind_(kind), errorNumber_(errorNumber) {}

  Kind kind() const { return kind_; }
  /// The system error number of a `fileError` (or `fileNotFound`), else 0.
  int errorNumber() const { return errorNumber_; }

 private:
  Kind kind_;
  int errorNumber_;
};

class PropertyListSerialization {
 public:
  /// Nesting deeper than this fails to read and to write (so neither can
  /// exhaust the stack).
  static constexpr int kMaximumDepth = 512;

  /// The bytes of `object` in `format`. Throws `PropertyListError`
  /// (`invalidObject`).
  static Data dataFromPropertyList(const CFTypeRef& object, PropertyListFormat format);

  /// The property list in `bytes`, which may be either format (binary data
  /// begins with "bplist00"). Containers come back mutable; integers come
  /// back as signed 64-bit numbers, or unsigned 64-bit ones above the signed
  /// range. Throws `PropertyListError` (`corruptData`).
  static CFTypeRef propertyListFromData(std::span<const std::uint8_t> bytes,
                                        PropertyListFormat* format = nullptr);
  static CFTypeRef propertyListFromData(const Data& data, PropertyListFormat* format = nullptr) {
    return propertyListFromData(data.bytes(), format);
  }

  /// True when `object` can be written in `format`.
  static bool isValid(const CFTypeRef& object, PropertyListFormat format);

  /// Reads the property-list file at `path`. Throws `PropertyListError`:
  /// `fileNotFound`, `fileError`, or `corruptData` for a file that is not a
  /// property list.
  static CFTypeRef readFile(const std::filesystem::path& path, PropertyListFormat* format = nullptr);

  /// Writes `object` to `path` atomically: the bytes go to a new file in the
  /// same folder, which is flushed and then renamed over `path`, so readers
  /// see the old or the new file, never a part. A new file gets the mode
  /// 0666 less the umask. Throws `PropertyListError` (`invalidObject` before
  /// anything is written, or `fileError`).
  static void writeFile(const CFTypeRef& object, const std::filesystem::path& path,
                        PropertyListFormat format = PropertyListFormat::xml);
};

}  // namespace platform
