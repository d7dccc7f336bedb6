/*
 * Runs ICU transforms over UTF-8 text by way of UTF-16. applyingTransform() takes its own clone of
 * a cached transform, checks that the input is well formed, then rewrites the text in place.
 */
#include "Platform/Text/Transliteration.hpp"

#include <unicode/translit.h>
#include <unicode/unistr.h>

#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace platform {
namespace {

// Building a transform from its rules is costly; each identifier is built
// once and cloned for every use (a transform object is not shared between
// threads).
std::unique_ptr<icu::Transliterator> transformFor(std::string_view identifier, bool reverse) {
  static std::mutex mutex;
  // Allocated and never deleted, so the cache is not destroyed at exit while other code may still
  // use it.
  static auto* cache = new std::map<std::pair<std::string, bool>, std::unique_ptr<icu::Transliterator>>;
  std::lock_guard lock(mutex);
  auto key = std::make_pair(std::string(identifier), reverse);
  auto found = cache->find(key);
  if (found == cache->end()) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Transliterator> made(icu::Transliterator::createInstance(
        icu::UnicodeString::fromUTF8(identifier), reverse ? UTRANS_REVERSE : UTRANS_FORWARD, status));
    // A failed build is cached as null, so an unknown identifier is tried once and later calls
    // return nothing straight away.
    if (U_FAILURE(status)) made.reset();
    found = cache->emplace(std::move(key), std::move(made)).first;
  }
  return found->second ? std::unique_ptr<icu::Transliterator>(found->second->clone()) : nullptr;
}

// Ill-formed bytes decode to U+FFFD, so they come back different: the single byte FF returns as
// the three bytes EF BF BD.
bool isUTF8(const icu::UnicodeString& decoded, std::string_view original) {
  std::string back;
  decoded.toUTF8String(back);
  return back == original;
}

}  // namespace

std::optional<std::string> applyingTransform(std::string_view text, std::string_view transform, bool reverse) {
  auto transliterator = transformFor(transform, reverse);
  if (!transliterator) return std::nullopt;
  auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  if (!isUTF8(unicode, text)) return std::nullopt;
  transliterator->transliterate(unicode);
  std::string result;
  unicode.toUTF8String(result);
  return result;
}

}  // namespace platform
