#include "PelmoraLog/Log/SensitiveDataRedactor.hpp"

#include <unicode/locid.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "Platform/Text/Ascii.hpp"
#include "PelmoraBase/Extensions/Text.hpp"
#include "Platform/Foundation/Host.hpp"

namespace pelmora {

namespace {

constexpr std::size_t minimumKeyLength = 3;
constexpr std::string_view localSuffix = ".local";
constexpr std::string_view usernameLabel = "username";
constexpr std::string_view hostnameLabel = "hostname";
constexpr std::string_view unknownReplacement = "<redacted>";

std::atomic<std::uint64_t> nextSerial{1};

std::string placeholder(std::string_view label) { return "<redacted_" + std::string(label) + ">"; }

std::string lowercased(std::string_view text) {
  icu::UnicodeString unicode =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  unicode.toLower(icu::Locale::getRoot());
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

/// `key` as a literal in a pattern: every ASCII character other than a
/// letter, digit or "_" is escaped with a backslash. Unlike a quoted run,
/// this holds for keys that contain the quote terminator themselves.
std::string escapedPattern(std::string_view key) {
  std::string out;
  out.reserve(key.size() * 2);
  for (char c : key) {
    auto u = static_cast<unsigned char>(c);
    bool plain = u >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!plain) out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

struct SensitiveDataRedactor::Compiled {
  std::unique_ptr<icu::RegexPattern> pattern;
};

const SensitiveDataRedactor& SensitiveDataRedactor::shared() {
  // Never destroyed: texts may be redacted until the process ends.
  static const SensitiveDataRedactor* instance = [] {
    std::string host = platform::Host::localHostName();
    auto computer = platform::Host::computerName();
    std::optional<std::string_view> localized;
    if (computer && !computer->empty()) localized = *computer;
    return new SensitiveDataRedactor(makeSystemLabels(platform::Host::accountName(), host, localized));
  }();
  return *instance;
}

SensitiveDataRedactor::Labels SensitiveDataRedactor::makeSystemLabels(std::string_view username,
                                                                      std::string_view hostName,
                                                                      std::optional<std::string_view> localizedHostName) {
  Labels labels;
  labels[std::string(hostName)] = hostnameLabel;
  if (localizedHostName) labels[std::string(*localizedHostName)] = hostnameLabel;
  if (hostName.size() >= localSuffix.size() && hostName.substr(hostName.size() - localSuffix.size()) == localSuffix) {
    labels[std::string(hostName.substr(0, hostName.size() - localSuffix.size()))] = hostnameLabel;
  } else if (!hostName.empty()) {
    labels[std::string(hostName) + std::string(localSuffix)] = hostnameLabel;
  }
  labels[std::string(username)] = usernameLabel;
  return labels;
}

SensitiveDataRedactor::SensitiveDataRedactor(const Labels& labels) : serial_(nextSerial.fetch_add(1)) {
  std::vector<std::pair<std::string, std::size_t>> keys;  // key, length in characters
  for (const auto& [key, label] : labels) {
    std::size_t length = characterCount(key);
    if (length < minimumKeyLength) continue;
    labelsByKey_.emplace(key, label);
    keys.emplace_back(key, length);
  }
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  for (const auto& [key, length] : keys) {
    replacementsByLowercasedKey_.emplace(lowercased(key), placeholder(labelsByKey_.at(key)));
  }
  if (keys.empty()) return;
  bool allASCII = true;
  for (const auto& [key, length] : keys) {
    for (char c : key) allASCII = allASCII && static_cast<unsigned char>(c) < 0x80;
  }
  if (allASCII) {
    for (const auto& [key, length] : keys) asciiKeys_.push_back(lowercased(key));
  }
  std::string pattern = "\\b(?:";
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i > 0) pattern += '|';
    pattern += escapedPattern(keys[i].first);
  }
  pattern += ")\\b";
  UErrorCode status = U_ZERO_ERROR;
  UParseError parseError{};
  std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(
      icu::UnicodeString::fromUTF8(pattern), UREGEX_CASE_INSENSITIVE, parseError, status));
  if (U_FAILURE(status) || !compiled) return;  // no pattern: every text passes unchanged
  auto holder = std::make_unique<Compiled>();
  holder->pattern = std::move(compiled);
  pattern_ = std::move(holder);
}

SensitiveDataRedactor::~SensitiveDataRedactor() = default;

SensitiveDataRedactor::Labels SensitiveDataRedactor::patterns() const {
  Labels result;
  for (const auto& [key, label] : labelsByKey_) result.emplace(key, placeholder(label));
  return result;
}

namespace {

/// Whether `text` (ASCII only) holds one of the lower-case ASCII `keys` in
/// any letter case. Letters are folded without the process locale, which
/// could otherwise keep a key from being seen (under a Turkish locale "I"
/// does not lower to "i").
bool mayHoldAnyKey(std::string_view text, const std::vector<std::string>& keys) {
  for (const auto& key : keys) {
    if (key.empty() || key.size() > text.size()) continue;
    const char first = key.front();
    const std::size_t last = text.size() - key.size();
    for (std::size_t i = 0; i <= last; ++i) {
      if (platform::asciiLower(text[i]) != first) continue;
      std::size_t j = 1;
      while (j < key.size() && platform::asciiLower(text[i + j]) == key[j]) ++j;
      if (j == key.size()) return true;
    }
  }
  return false;
}

bool isASCII(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace

std::string SensitiveDataRedactor::redact(std::string text) const {
  if (text.empty() || !pattern_) return text;
  // Case-insensitive matching folds some non-ASCII letters into ASCII ones,
  // so only an ASCII text may skip the pattern on the quick test.
  if (!asciiKeys_.empty() && isASCII(text) && !mayHoldAnyKey(text, asciiKeys_)) return text;
  // One matcher per thread and redactor: a pattern is shared, a matcher is not.
  struct CachedMatcher {
    std::uint64_t serial = 0;
    std::unique_ptr<icu::RegexMatcher> matcher;
  };
  thread_local CachedMatcher cached;
  UErrorCode status = U_ZERO_ERROR;
  if (cached.serial != serial_ || !cached.matcher) {
    cached.matcher.reset(pattern_->pattern->matcher(status));
    if (U_FAILURE(status) || !cached.matcher) {
      cached.serial = 0;
      return text;
    }
    cached.serial = serial_;
  }
  UText* input = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
  if (U_FAILURE(status)) return text;
  icu::RegexMatcher& matcher = *cached.matcher;
  matcher.reset(input);
  std::string result;
  std::size_t copied = 0;
  while (matcher.find(status) && U_SUCCESS(status)) {
    // Positions of a UTF-8 text are byte offsets.
    auto start = static_cast<std::size_t>(matcher.start64(status));
    auto end = static_cast<std::size_t>(matcher.end64(status));
    if (result.capacity() == 0) result.reserve(text.size() + 16);
    result.append(text, copied, start - copied);
    auto found = replacementsByLowercasedKey_.find(lowercased(std::string_view(text).substr(start, end - start)));
    result += found != replacementsByLowercasedKey_.end() ? found->second : std::string(unknownReplacement);
    copied = end;
  }
  matcher.reset(icu::UnicodeString());
  utext_close(input);
  if (copied == 0 && result.empty()) return text;
  result.append(text, copied, std::string::npos);
  return result;
}

}  // namespace pelmora
