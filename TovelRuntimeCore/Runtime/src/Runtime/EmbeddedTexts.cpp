/*
 * Turns a failed `embeddedText` lookup into a fatal error that carries the requested path, so
 * callers need no check.
 */
#include "TovelRuntimeCore/Runtime/EmbeddedTexts.hpp"

#include <string>

#include "Platform/Fatal.hpp"

namespace tovel::resources {

std::string_view requiredText(std::string_view path) {
  const auto text = embeddedText(path);
  if (!text) platform::fatalError("embedded text missing: " + std::string(path));
  return *text;
}

}  // namespace tovel::resources
