/*
 * Turns an errno number into its glibc description, or "error N" when unknown.
 */
#include "Platform/Text/ErrorNumberText.hpp"

#include <string.h>

namespace platform {

std::string errorNumberText(int error) {
  const char* text = strerrordesc_np(error);
  return text != nullptr ? std::string(text) : "error " + std::to_string(error);
}

}  // namespace platform
