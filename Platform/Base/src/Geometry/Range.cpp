/*
 * Formats ranges and index paths as text.
 */
#include "Platform/Geometry/Range.hpp"

namespace platform {

std::string NSRange::description() const {
  return "{" + std::to_string(location) + ", " + std::to_string(length) + "}";
}

std::string IndexPath::description() const {
  std::string text = "[";
  for (std::size_t i = 0; i < indexes_.size(); ++i) {
    // Written before every index but the first, so an empty path gives "[]".
    if (i > 0) text += ", ";
    text += std::to_string(indexes_[i]);
  }
  text += "]";
  return text;
}

}  // namespace platform
