#pragma once
// A coding key made from a property-list string.

#include <source_location>

#include "PelmoraBase/Values/CodingIndex.hpp"
#include "Platform/CoreFoundation/CFValues.hpp"

namespace pelmora {

/// The `string` key holding the text of `string`; a null string is a
/// programming error.
CodingIndex codingIndex(const platform::CFStringRef& string,
                        std::source_location where = std::source_location::current());

}  // namespace pelmora
