#pragma once
// Regular expressions in ICU's syntax over UTF-8 text. A compiled
// expression is immutable and may be used from several threads at once.

#include <memory>
#include <optional>
#include <string_view>

namespace platform {

class RegularExpression {
 public:
  enum Options : unsigned {
    none = 0,
    caseInsensitive = 1,
  };

  /// The compiled `pattern`; nothing when it is not a valid expression.
  static std::optional<RegularExpression> make(std::string_view pattern, unsigned options = none);

  /// Whether the expression matches all of `text` (anchored at both ends).
  bool matchesEntirely(std::string_view text) const;

 private:
  struct Compiled;
  explicit RegularExpression(std::shared_ptr<const Compiled> compiled) : compiled_(std::move(compiled)) {}
  std::shared_ptr<const Compiled> compiled_;
};

}  // namespace platform
