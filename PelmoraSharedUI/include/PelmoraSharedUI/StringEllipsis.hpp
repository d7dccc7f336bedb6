#pragma once
// The ellipsis that shortened texts end with.

#include <string>
#include <string_view>

namespace pelmora {

/// "…" (U+2026), one character.
inline constexpr std::string_view ellipse = "\u2026";

/// `text` ending with "…": unchanged when empty or already ending with it;
/// a trailing "..." (three full stops) is replaced by it; anything else gets
/// it appended.
std::string ellipsed(std::string_view text);

}  // namespace pelmora
