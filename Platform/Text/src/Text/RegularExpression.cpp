/*
 * Compiles patterns and matches whole texts with ICU, converting UTF-8 to UTF-16 on each call.
 * Copies of an expression share one compiled pattern, while matchesEntirely() makes a new matcher
 * per call, because a matcher holds the changing state of a match.
 */
#include "Platform/Text/RegularExpression.hpp"

#include <unicode/regex.h>
#include <unicode/unistr.h>

namespace platform {

struct RegularExpression::Compiled {
  std::unique_ptr<icu::RegexPattern> pattern;
};

namespace {

icu::UnicodeString unicode(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

}  // namespace

std::optional<RegularExpression> RegularExpression::make(std::string_view pattern, unsigned options) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError parseError{};
  const uint32_t flags = (options & caseInsensitive) ? UREGEX_CASE_INSENSITIVE : 0;
  std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(unicode(pattern), flags, parseError, status));
  if (U_FAILURE(status) || !compiled) return std::nullopt;
  auto state = std::make_shared<Compiled>();
  state->pattern = std::move(compiled);
  return RegularExpression(std::move(state));
}

bool RegularExpression::matchesEntirely(std::string_view text) const {
  UErrorCode status = U_ZERO_ERROR;
  // Must stay a named local: the matcher refers to this string rather than copying it.
  const auto input = unicode(text);
  std::unique_ptr<icu::RegexMatcher> matcher(compiled_->pattern->matcher(input, status));
  if (U_FAILURE(status) || !matcher) return false;
  const bool matched = matcher->matches(status);
  // Matching itself can fail partway, and such a failure reads as no match.
  return U_SUCCESS(status) && matched;
}

}  // namespace platform
