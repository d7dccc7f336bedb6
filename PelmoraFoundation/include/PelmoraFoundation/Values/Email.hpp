#pragma once
// E-mail addresses: a validity test and sample addresses.

#include <string>
#include <string_view>

namespace pelmora::Email {

/// Whether all of `text` is an address: "[A-Z0-9a-z._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,64}".
bool isValid(std::string_view text);

/// One of nine sample addresses, drawn uniformly from the system's random source.
std::string random();

}  // namespace pelmora::Email
