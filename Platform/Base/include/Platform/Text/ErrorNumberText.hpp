#pragma once
// The text of an operating-system error number, as shown in our messages.

#include <string>

namespace platform {

/// The C library's English description of `error` ("No such file or
/// directory"), the same whatever the process locale (unlike strerror);
/// "error <number>" for a number it does not know.
std::string errorNumberText(int error);

}  // namespace platform
