#pragma once
// Comparing names as people sort them: by the current locale's collation,
// ignoring case but not accents ("apple" equals "Apple"; "é" sorts after
// "e" and before "f" in English).

#include <compare>
#include <string_view>

namespace platform {

/// `left` against `right` (UTF-8) by the collator of the current locale at
/// secondary strength: letters and accents count, case does not. Safe from
/// any thread.
std::weak_ordering localizedCaseInsensitiveCompare(std::string_view left, std::string_view right);

}  // namespace platform
