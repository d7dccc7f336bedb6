/*
 * Finds a text by folding both sides to a comparable form and comparing whole grapheme clusters.
 * rangeOf() decodes both texts to UTF-16, folds the search text as one piece and the searched text
 * cluster by cluster, then looks for a run of clusters that joins up to the target. Folding may
 * change lengths, so results are never measured on folded text: cluster bounds go back through the
 * byte offsets recorded by decode().
 */
#include "Platform/Text/StringSearch.hpp"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <memory>
#include <string>
#include <vector>

#include "Platform/Text/Transliteration.hpp"
#include "Platform/Unicode/UTF8.hpp"

namespace platform {
namespace {

/// UTF-8 text as UTF-16 with the byte offset of every UTF-16 unit (and one
/// past the end); ill-formed bytes read as U+FFFD.
struct Decoded {
  icu::UnicodeString text;
  std::vector<std::size_t> byteOffsets;
};

Decoded decode(std::string_view text) {
  Decoded decoded;
  utf8::forEachScalar(text, [&](char32_t scalar, std::size_t begin, std::size_t) {
    decoded.text.append(static_cast<UChar32>(scalar));
    decoded.byteOffsets.push_back(begin);
    // A scalar above U+FFFF takes two UTF-16 units, so its offset is stored twice to keep the
    // indexes aligned. "a😀b" gives 0, 1, 1, 5, 6, the last being the end.
    if (scalar > 0xFFFF) decoded.byteOffsets.push_back(begin);
    return true;
  });
  decoded.byteOffsets.push_back(text.size());
  return decoded;
}

icu::UnicodeString folded(icu::UnicodeString text, StringCompareOptions options) {
  UErrorCode status = U_ZERO_ERROR;
  if (options.contains(StringCompareOptions::widthInsensitive)) {
    std::string utf8;
    text.toUTF8String(utf8);
    if (auto narrow = applyingTransform(utf8, "Fullwidth-Halfwidth")) text = icu::UnicodeString::fromUTF8(*narrow);
  }
  const bool diacritics = options.contains(StringCompareOptions::diacriticInsensitive);
  // Dropping accents needs the decomposed form even with `literal`, since a precomposed "é" has no
  // separate mark to remove.
  if (!options.contains(StringCompareOptions::literal) || diacritics) {
    const auto* nfd = icu::Normalizer2::getNFDInstance(status);
    if (U_SUCCESS(status)) text = nfd->normalize(text, status);
  }
  if (diacritics) {
    icu::UnicodeString kept;
    for (int32_t i = 0; i < text.length();) {
      const UChar32 c = text.char32At(i);
      if (u_charType(c) != U_NON_SPACING_MARK) kept.append(c);
      i += U16_LENGTH(c);
    }
    text = kept;
  }
  // Folding case can lengthen the text: "ß" becomes "ss".
  if (options.contains(StringCompareOptions::caseInsensitive)) text.foldCase();
  return text;
}

struct Cluster {
  int32_t begin;  // UTF-16 offsets into the decoded text
  int32_t end;
  icu::UnicodeString folded;
};

std::vector<Cluster> clusters(const icu::UnicodeString& text, StringCompareOptions options) {
  std::vector<Cluster> result;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> breaks(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status) || !breaks) return result;
  breaks->setText(text);
  int32_t begin = breaks->first();
  for (int32_t end = breaks->next(); end != icu::BreakIterator::DONE; begin = end, end = breaks->next()) {
    result.push_back({begin, end, folded(text.tempSubStringBetween(begin, end), options)});
  }
  return result;
}

/// Whether clusters [first, last] folded together equal `target`.
bool matchesAt(const std::vector<Cluster>& all, std::size_t first, std::size_t last, const icu::UnicodeString& target) {
  icu::UnicodeString joined;
  for (std::size_t i = first; i <= last; ++i) joined.append(all[i].folded);
  return joined == target;
}

}  // namespace

std::optional<TextRange> rangeOf(std::string_view text, std::string_view search, StringCompareOptions options) {
  if (search.empty() || text.empty()) return std::nullopt;
  const auto target = folded(decode(search).text, options);
  // A search text made only of combining marks folds to nothing under diacriticInsensitive, and
  // counts as not found.
  if (target.isEmpty()) return std::nullopt;
  const auto decoded = decode(text);
  const auto parts = clusters(decoded.text, options);
  const std::size_t count = parts.size();

  auto found = [&](std::size_t first, std::size_t last) {
    const auto begin = decoded.byteOffsets[static_cast<std::size_t>(parts[first].begin)];
    const auto end = decoded.byteOffsets[static_cast<std::size_t>(parts[last].end)];
    return TextRange{begin, end - begin};
  };
  // The runs of clusters starting at `first` whose folded length reaches the target's.
  auto matchFrom = [&](std::size_t first) -> std::optional<std::size_t> {
    int32_t length = 0;
    for (std::size_t last = first; last < count; ++last) {
      length += parts[last].folded.length();
      // Lengths are summed first, so strings are joined only when they could be equal. For
      // "STRASSE" in "Straße", ignoring case, the clusters add 1, 1, 1, 1, 2, 1 and reach 7 at the
      // last one. For "STRAS" the sum jumps from 4 to 6, past 5, because the match would end
      // inside "ß".
      if (length == target.length()) return matchesAt(parts, first, last, target) ? std::optional(last) : std::nullopt;
      if (length > target.length()) return std::nullopt;
    }
    return std::nullopt;
  };

  const bool anchored = options.contains(StringCompareOptions::anchored);
  if (!options.contains(StringCompareOptions::backwards)) {
    for (std::size_t first = 0; first < count; ++first) {
      if (auto last = matchFrom(first)) return found(first, *last);
      if (anchored) break;
    }
    return std::nullopt;
  }
  // The test decrements after comparing, so the unsigned index runs from count - 1 down to 0 and
  // the loop is skipped when there are no clusters.
  for (std::size_t first = count; first-- > 0;) {
    if (anchored) {
      int32_t length = 0;
      // The run must reach the end of the text, so everything from `first` on is measured. For
      // "bc" in "abcabc", index 5 gives length 1 and goes on; index 4 gives 2 and matches at byte
      // 4. Once the length passes the target's, earlier starts can only be longer.
      for (std::size_t i = first; i < count; ++i) length += parts[i].folded.length();
      if (length == target.length() && matchesAt(parts, first, count - 1, target)) return found(first, count - 1);
      if (length > target.length()) return std::nullopt;
      continue;
    }
    if (auto last = matchFrom(first)) return found(first, *last);
  }
  return std::nullopt;
}

}  // namespace platform
