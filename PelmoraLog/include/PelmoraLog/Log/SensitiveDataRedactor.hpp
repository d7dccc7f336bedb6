#pragma once
// Replaces the words that identify the user and the machine (the account
// name and the host names) in outgoing text by placeholders that say what
// was removed: "<redacted_username>", "<redacted_hostname>".
//
// All keys are compiled once into one case-insensitive ICU pattern, an
// alternation of the keys (longest first, each character escaped, so a name
// holding any pattern syntax is matched literally) between word boundaries.
// A redactor never changes after it is made and may be used from any thread.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelmora {

class SensitiveDataRedactor {
 public:
  /// key -> label ("username", "hostname").
  using Labels = std::map<std::string, std::string>;

  /// The process-wide redactor, built on first use from the account name, the
  /// local host name and the computer name, read only that once.
  static const SensitiveDataRedactor& shared();

  /// Keys shorter than three characters are dropped.
  explicit SensitiveDataRedactor(const Labels& labels);
  ~SensitiveDataRedactor();
  SensitiveDataRedactor(const SensitiveDataRedactor&) = delete;
  SensitiveDataRedactor& operator=(const SensitiveDataRedactor&) = delete;

  /// The labels for an account name, a host name and a computer name.
  static Labels makeSystemLabels(std::string_view username, std::string_view hostName,
                                 std::optional<std::string_view> localizedHostName);

  /// The kept keys with their labels.
  const Labels& labels() const { return labelsByKey_; }
  /// Each kept key, in its own case, with its placeholder.
  Labels patterns() const;
  /// Whether the redactor has anything to replace.
  bool hasPattern() const { return pattern_ != nullptr; }

  /// `text` with every occurrence of a key replaced by its placeholder; the
  /// text itself (moved, not copied) when nothing matches.
  std::string redact(std::string text) const;

 private:
  Labels labelsByKey_;
  std::map<std::string, std::string> replacementsByLowercasedKey_;
  struct Compiled;  // the ICU pattern
  std::unique_ptr<const Compiled> pattern_;
  /// The keys in lower case when every key is ASCII: a text of ASCII only
  /// that holds none of them cannot match, and skips the pattern.
  std::vector<std::string> asciiKeys_;
  std::uint64_t serial_;
};

}  // namespace pelmora
