#include "Platform/Text/LocalizedCompare.hpp"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/stringpiece.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "Platform/Values/Locale.hpp"

namespace platform {

namespace {

/// One collator per locale identifier, made on first use and kept; ICU
/// collators compare from many threads at once once set up.
const icu::Collator* secondaryCollator(const std::string& identifier) {
  static std::mutex mutex;
  static std::map<std::string, std::unique_ptr<icu::Collator>> collators;
  const std::lock_guard lock(mutex);
  auto found = collators.find(identifier);
  if (found != collators.end()) return found->second.get();
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale locale = icu::Locale::forLanguageTag(Locale(identifier).bcp47Identifier(), status);
  // The POSIX locale's collation orders every capital before every small
  // letter, which no case-insensitive comparison can undo: it reads as the
  // root collation, as the C locale names no language of its own.
  if (U_FAILURE(status) || locale.isBogus() || std::string_view(locale.getVariant()) == "POSIX") {
    locale = icu::Locale::getRoot();
  }
  status = U_ZERO_ERROR;
  std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(locale, status));
  if (U_FAILURE(status) || !collator) {
    status = U_ZERO_ERROR;
    collator.reset(icu::Collator::createInstance(icu::Locale::getRoot(), status));
  }
  if (collator) collator->setStrength(icu::Collator::SECONDARY);
  return collators.emplace(identifier, std::move(collator)).first->second.get();
}

}  // namespace

std::weak_ordering localizedCaseInsensitiveCompare(std::string_view left, std::string_view right) {
  const icu::Collator* collator = secondaryCollator(Locale::current().identifier());
  UErrorCode status = U_ZERO_ERROR;
  UCollationResult result = UCOL_EQUAL;
  if (collator) {
    result = collator->compareUTF8(icu::StringPiece(left.data(), static_cast<int32_t>(left.size())),
                                   icu::StringPiece(right.data(), static_cast<int32_t>(right.size())), status);
  }
  if (!collator || U_FAILURE(status)) {
    // No collation data: code-point order still sorts consistently.
    const int byBytes = left.compare(right);
    return byBytes < 0 ? std::weak_ordering::less : byBytes > 0 ? std::weak_ordering::greater : std::weak_ordering::equivalent;
  }
  return result == UCOL_LESS ? std::weak_ordering::less
         : result == UCOL_GREATER ? std::weak_ordering::greater
                                  : std::weak_ordering::equivalent;
}

}  // namespace platform
