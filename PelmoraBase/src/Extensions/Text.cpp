/*
 * Text helpers that work on user-perceived characters rather than bytes, using ICU's character
 * break iterator. forEachCharacter() is the base for counting, the blank test and the first-line
 * search, while slash trimming and case-insensitive search query the iterator directly. All of
 * them reach it through CharacterBreaks, which lends out one cached iterator per thread. Positions
 * are byte offsets into the UTF-8 text, so they can slice a string_view without conversion.
 */
#include "PelmoraBase/Extensions/Text.hpp"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>

#include <memory>
#include <string>

#include "Platform/Fatal.hpp"
#include "Platform/Unicode/UTF8.hpp"

namespace pelmora {

class GraphemeAccess {
 public:
  // Skips the check that fromText() makes, so `text` must already be exactly one character, as the
  // slices from forEachCharacter() are.
  static Character make(std::string_view text) { return Character(Character::Unchecked{}, std::string(text)); }
};

namespace {

std::unique_ptr<icu::BreakIterator> makeCharacterBreaks() {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> breaks(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status) || !breaks) {
    platform::fatalError(std::string("ICU character break iterator unavailable: ") + u_errorName(status));
  }
  return breaks;
}

// A character break iterator set on `text` for the life of this object. Each
// thread keeps one iterator; a nested use on the same thread (a callback that
// itself walks characters) gets a fresh one.
class CharacterBreaks {
 public:
  explicit CharacterBreaks(std::string_view text) {
    thread_local std::unique_ptr<icu::BreakIterator> cached = makeCharacterBreaks();
    thread_local bool busy = false;
    if (!busy) {
      // Remembering the flag marks this object as the borrower of the cached iterator. It must be
      // destroyed on the thread that created it, since the flag and the iterator belong to that
      // thread.
      busy_ = &busy;
      busy = true;
      iterator_ = cached.get();
    } else {
      // busy_ stays null on this path, so a nested object's destructor does not free the cached
      // iterator while the outer walk still uses it.
      own_ = makeCharacterBreaks();
      iterator_ = own_.get();
    }
    UErrorCode status = U_ZERO_ERROR;
    // The UText refers to the caller's bytes without copying them, so `text` must outlive this
    // object.
    text_ = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    iterator_->setText(text_, status);
    if (U_FAILURE(status)) platform::fatalError(std::string("ICU setText failed: ") + u_errorName(status));
  }
  ~CharacterBreaks() {
    // Static because the iterator keeps a reference to the string it is given, and the cached
    // iterator outlives this destructor call.
    static const icu::UnicodeString empty;
    iterator_->setText(empty);  // drop the reference to the caller's text
    utext_close(text_);
    // Cleared last, so the iterator is lent out again only after it has let go of the old text.
    if (busy_) *busy_ = false;
  }
  CharacterBreaks(const CharacterBreaks&) = delete;
  CharacterBreaks& operator=(const CharacterBreaks&) = delete;

  icu::BreakIterator* operator->() const { return iterator_; }

 private:
  icu::BreakIterator* iterator_ = nullptr;
  std::unique_ptr<icu::BreakIterator> own_;
  bool* busy_ = nullptr;
  UText* text_ = nullptr;
};

bool isLineBreak(char32_t c) {
  return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Uses the root locale, so the result does not depend on the user's language settings.
std::string lowercased(std::string_view text) {
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  unicode.toLower(icu::Locale::getRoot());
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

}  // namespace

// Stops early when `visit` returns false. The slices are views into `text`, and `visit` may itself
// walk characters.
void forEachCharacter(std::string_view text, const std::function<bool(std::string_view)>& visit) {
  if (text.empty()) return;
  CharacterBreaks breaks(text);
  int32_t start = breaks->first();
  // Each boundary ends one character and starts the next: "e", a two-byte combining accent and "!"
  // give the byte ranges 0 to 3 and 3 to 4.
  for (int32_t end = breaks->next(); end != icu::BreakIterator::DONE; start = end, end = breaks->next()) {
    if (!visit(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)))) return;
  }
}

std::size_t characterCount(std::string_view text) {
  std::size_t count = 0;
  forEachCharacter(text, [&](std::string_view) {
    ++count;
    return true;
  });
  return count;
}

bool isBlank(std::string_view text) {
  bool blank = true;
  forEachCharacter(text, [&](std::string_view character) {
    // Only the first scalar of each character decides, and the walk ends at the first non-blank
    // one. Empty text is never visited and counts as blank.
    blank = u_isUWhiteSpace(static_cast<UChar32>(platform::utf8::firstScalar(character)));
    return blank;
  });
  return blank;
}

std::optional<std::string_view> firstLine(std::string_view text,
                                          const std::function<bool(const Character&)>& isPrefix) {
  std::optional<std::size_t> lineStart;
  std::size_t lineEnd = text.size();
  std::size_t offset = 0;
  forEachCharacter(text, [&](std::string_view character) {
    const std::size_t at = offset;
    offset += character.size();
    if (!lineStart) {
      // Leading characters are skipped while isPrefix accepts them; after the line has started it
      // is not asked again. For "  ab\ncd" with spaces as prefix, the line starts at 2, ends at 4
      // and reads "ab".
      if (!isPrefix(GraphemeAccess::make(character))) lineStart = at;
      return true;
    }
    // A "\r\n" pair is one character whose first scalar is "\r", so testing that scalar covers it
    // too.
    if (isLineBreak(platform::utf8::firstScalar(character))) {
      lineEnd = at;
      return false;
    }
    return true;
  });
  // Absent means the text was empty or made up of prefix characters alone.
  if (!lineStart) return std::nullopt;
  return text.substr(*lineStart, lineEnd - *lineStart);
}

std::string_view trimmingTrailingSlash(std::string_view text) {
  // A cheap byte test that settles most input without ICU; the size check keeps a lone "/" whole.
  // At most one slash is removed, so "a//" becomes "a/".
  if (text.size() < 2 || text.back() != '/') return text;
  CharacterBreaks breaks(text);
  const int32_t end = breaks->last();
  const int32_t lastStart = breaks->previous();
  // At least two characters, and the last one is a lone "/".
  if (lastStart > 0 && end - lastStart == 1) return text.substr(0, text.size() - 1);
  return text;
}

void appendPath(std::string& text, std::initializer_list<std::string_view> components) {
  for (std::string_view component : components) {
    const bool endsWithSlash = !text.empty() && text.back() == '/';
    const bool startsWithSlash = !component.empty() && component.front() == '/';
    // Exactly one slash is kept at the seam: "a/" with "/b" and "a" with "b" both give "a/b".
    // Empty text counts as having no trailing slash, so adding "b" to it gives "/b".
    if (endsWithSlash && startsWithSlash) {
      text.pop_back();
    } else if (!endsWithSlash && !startsWithSlash) {
      text += '/';
    }
    text.append(component);
  }
}

bool containsCaseInsensitive(std::string_view text, std::string_view other) {
  if (other.empty()) return true;
  // Lowercasing can change byte lengths, so the offsets and boundaries below refer to `haystack`,
  // not to `text`.
  const std::string haystack = lowercased(text);
  const std::string needle = lowercased(other);
  std::size_t at = haystack.find(needle);
  if (at == std::string::npos) return false;
  // The match must start and end on character boundaries: 'e' is not found
  // in an 'e' with a combining accent.
  CharacterBreaks breaks(haystack);
  // Moving on by one byte, not by the needle's length, keeps a rejected match from hiding an
  // overlapping one. Searching "e" in an accented "e" (three bytes) followed by a plain one fails
  // at 0, as 1 is no boundary, and succeeds at 3.
  for (; at != std::string::npos; at = haystack.find(needle, at + 1)) {
    if (breaks->isBoundary(static_cast<int32_t>(at)) &&
        breaks->isBoundary(static_cast<int32_t>(at + needle.size()))) {
      return true;
    }
  }
  return false;
}

}  // namespace pelmora
