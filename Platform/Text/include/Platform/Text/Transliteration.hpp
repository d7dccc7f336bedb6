#pragma once
// Text transforms by ICU transform identifier ("Any-Latin; Latin-ASCII",
// "Any-Lower", "Fullwidth-Halfwidth").

#include <optional>
#include <string>
#include <string_view>

namespace platform {

/// `text` transformed by `transform` (run in reverse when asked); nothing
/// when the identifier names no transform or `text` is not UTF-8.
std::optional<std::string> applyingTransform(std::string_view text, std::string_view transform, bool reverse = false);

}  // namespace platform
