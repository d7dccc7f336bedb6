#pragma once
// JSON parsing into memory of the caller's choosing, for code that reads a
// message once and lets it go: a monotonic resource over a buffer of its own
// spares an allocation per member, and freeing the value costs nothing.
//
//   unsigned char buffer[2048];
//   boost::json::monotonic_resource scratch(buffer, sizeof buffer);
//   boost::json::value message = platform::jsonObjectIn(text, {}, &scratch);
//
// Whatever is kept beyond the resource's life is copied out first (building
// a value with another storage from it copies).

#include <string_view>

#include <boost/json/storage_ptr.hpp>

#include "Platform/Foundation/JSONSerialization.hpp"

namespace platform {

/// `JSONSerialization::jsonObject(text, options)` with the value's memory
/// from `storage`; throws as it does.
boost::json::value jsonObjectIn(std::string_view text, JSONReadingOptions options, boost::json::storage_ptr storage);

}  // namespace platform
