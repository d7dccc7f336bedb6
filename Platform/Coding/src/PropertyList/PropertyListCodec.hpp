#pragma once
// The two property-list formats, behind PropertyListSerialization.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/CoreFoundation/CoreFoundation.hpp"
#include "Platform/PropertyList/PropertyListSerialization.hpp"
#include "Platform/Unicode/UTF8.hpp"

namespace platform::plist_detail {

std::string writeXML(const CFTypeRef& object);
CFTypeRef readXML(std::string_view text);

std::vector<std::uint8_t> writeBinary(const CFTypeRef& object);
CFTypeRef readBinary(std::span<const std::uint8_t> bytes);

// ------------------------------------------------------------ shared helpers

[[noreturn]] void throwCorrupt(const std::string& message);

/// Where the writer is in the tree ("root", "root.name", "root.list[2]"),
/// for the messages of objects that cannot be written; also refuses a
/// container that holds itself and nesting beyond the maximum depth.
class WritePath {
 public:
  [[noreturn]] void fail(const std::string& what) const;
  void enter(const CFType* container);
  void leave(const CFType* container);
  void pushKey(std::string_view key) { parts_.push_back("." + std::string(key)); }
  void pushIndex(std::size_t index) { parts_.push_back("[" + std::to_string(index) + "]"); }
  void pop() { parts_.pop_back(); }

 private:
  std::vector<std::string> parts_;
  std::vector<const CFType*> open_;
};



/// Days since 1970-01-01 of a proleptic Gregorian date, and back.
std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day);
void civilFromDays(std::int64_t days, std::int64_t& year, unsigned& month, unsigned& day);

/// The number kind of an integer read from a file: signed 64-bit, or
/// unsigned 64-bit above the signed range.
CFNumberRef integerNumber(bool negative, std::uint64_t magnitude);

}  // namespace platform::plist_detail
