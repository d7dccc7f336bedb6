#include "Platform/IO/IOError.hpp"

#include <cstring>

#include "Platform/Text/ErrorNumberText.hpp"

namespace platform::io {

namespace {

// The untranslated description and the symbolic name, so that the message
// reads the same whatever the process locale.
std::string describeErrno(int value) {
  const char* name = ::strerrorname_np(value);
  std::string text = errorNumberText(value);
  if (name != nullptr) {
    text += " (";
    text += name;
    text += ')';
  }
  return text;
}

}  // namespace

IOError::IOError(int errnoValue, const std::string& context)
    : std::system_error(errnoValue, std::generic_category()),
      message_(context + ": " + describeErrno(errnoValue)) {}

}  // namespace platform::io
