/*
 * Reads routing fields and member positions straight from the text of a JSON object, without
 * building a tree, and provides the escaping and id splitting that go with it. One forward pass
 * moves a shared position: the object reader hands each key to a callback, which must consume
 * exactly that key's value before the reader looks for a comma or brace. Values are skipped by
 * their strings and brackets alone, so acceptance doesn't prove valid JSON. Routing fields are
 * views into the caller's text, which must outlive them.
 */
#include "TovelRuntimeCore/IPC/TovelIPCWebViewBridgeText.hpp"

#include <algorithm>
#include <array>
#include <cstring>

namespace tovel::ipctext {
namespace {

constexpr bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

/// The characters that matter inside a nested value: strings and brackets.
constexpr std::array<bool, 256> structuralCharacters = [] {
  std::array<bool, 256> table{};
  for (unsigned char c : {'"', '{', '}', '[', ']'}) table[c] = true;
  return table;
}();

using Range = std::pair<std::size_t, std::size_t>;

// Good for one pass over one text: the position and the seen flags are never reset, so both entry
// points below build a new scanner for each call.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  std::optional<BackendMessageFields> scan() {
    skipSpace();
    if (!at('{')) return std::nullopt;
    bool metaSeen = false;
    const bool closed = members([&](std::string_view key) {
      // Only the first "meta" is searched for targets; a repeated one falls through to the plain
      // skip at the end.
      if (key == "meta" && !metaSeen) {
        metaSeen = true;
        if (!at('{')) return skipValue();
        return members([&](std::string_view metaKey) {
          if (metaKey == "targetClientId") return routingString(targetClientIdSeen_, fields_.targetClientId, true);
          if (metaKey == "targetWindowId") return routingString(targetWindowIdSeen_, fields_.targetWindowId, true);
          return skipValue();
        });
      }
      if (key == "id") {
        const bool wasSeen = idSeen_;
        if (!routingString(idSeen_, fields_.id, true)) return false;
        // The range belongs to the first id only. In {"id":"a","method":"m","id":"b"} the second
        // id is skipped while lastString_ still holds the range of "m", so without wasSeen the
        // id's range would point at the method.
        if (!wasSeen && fields_.id) fields_.idRange = Range(lastString_.first, lastString_.second);
        return true;
      }
      if (key == "method") return routingString(methodSeen_, fields_.method, false);
      if (key == "type") return routingString(typeSeen_, fields_.type, true);
      return skipValue();
    });
    if (!closed) return std::nullopt;
    skipSpace();
    // Anything but blanks after the closing brace rejects the whole text, so "{} x" gives no
    // fields.
    if (position_ != text_.size()) return std::nullopt;
    return fields_;
  }

  std::optional<std::vector<MemberText>> topLevelMembers() {
    skipSpace();
    if (!at('{')) return std::nullopt;
    std::vector<MemberText> result;
    result.reserve(8);
    const bool closed = members([&](std::string_view key) {
      const std::size_t start = position_;
      if (!skipValue()) return false;
      // The length covers the value as written, quotes included: in {"a": "b"} the value starts at
      // offset 6 and is 3 long.
      result.push_back(MemberText{key, start, position_ - start});
      return true;
    });
    if (!closed) return std::nullopt;
    skipSpace();
    if (position_ != text_.size()) return std::nullopt;
    return result;
  }

 private:
  bool at(char c) const { return position_ < text_.size() && text_[position_] == c; }

  void skipSpace() {
    while (position_ < text_.size() && isSpace(text_[position_])) ++position_;
  }

  /// At an opening quote: moves past the closing one and answers the range
  /// between them.
  std::optional<Range> string() {
    const std::size_t start = ++position_;
    for (;;) {
      const void* quote = std::memchr(text_.data() + position_, '"', text_.size() - position_);
      if (quote == nullptr) return std::nullopt;
      const std::size_t end = static_cast<std::size_t>(static_cast<const char*>(quote) - text_.data());
      // A quote closes the string only after an even run of backslashes: \" has one and goes on,
      // \\" has two and ends. The run is counted back no further than the string's start.
      std::size_t backslashes = 0;
      while (end - backslashes > start && text_[end - 1 - backslashes] == '\\') ++backslashes;
      position_ = end + 1;
      if (backslashes % 2 == 0) return Range(start, end - start);
    }
  }

  /// The value of a routing key: its first occurrence counts, and only a
  /// string gives it a value.
  bool routingString(bool& seen, std::optional<std::string_view>& value, bool routes) {
    // A first occurrence that is no string still uses up the key: {"id":5,"id":"x"} leaves the id
    // without a value.
    if (seen || !at('"')) {
      seen = true;
      return skipValue();
    }
    seen = true;
    const std::optional<Range> range = string();
    if (!range) return false;
    lastString_ = *range;
    value = text_.substr(range->first, range->second);
    // The view holds the text as written, so a backslash means that it differs from the decoded
    // value; the flag tells the caller not to compare it directly.
    if (routes && value->find('\\') != std::string_view::npos) fields_.hasEscapedRoutingValue = true;
    return true;
  }

  bool skipValue() {
    if (position_ >= text_.size()) return false;
    const char c = text_[position_];
    if (c == '"') return string().has_value();
    if (c == '{' || c == '[') return skipContainer();
    const std::size_t start = position_;
    // A bare token is only delimited, not checked, so a misspelt literal such as tru passes as a
    // value.
    while (position_ < text_.size()) {
      const char d = text_[position_];
      if (d == ',' || d == '}' || d == ']' || isSpace(d)) break;
      if (d == '"' || d == '{' || d == '[' || d == ':') return false;
      ++position_;
    }
    // An empty token fails, as in {"a":}, where the position has not moved.
    return position_ > start;
  }

  /// At "{" or "[": moves past the bracket that closes it.
  bool skipContainer() {
    // Holds the closing brackets still expected, innermost last. An explicit stack keeps deeply
    // nested input from using up the call stack.
    closers_.clear();
    for (;;) {
      while (position_ < text_.size() && !structuralCharacters[static_cast<unsigned char>(text_[position_])]) {
        ++position_;
      }
      if (position_ >= text_.size()) return false;
      const char c = text_[position_];
      if (c == '"') {
        // Jumping over whole strings keeps brackets inside them from being counted.
        if (!string()) return false;
        continue;
      }
      if (c == '{') {
        closers_.push_back('}');
      } else if (c == '[') {
        closers_.push_back(']');
      } else {
        // The bracket must match the innermost open one: "[{]" fails because "}" is expected
        // first.
        if (closers_.empty() || closers_.back() != c) return false;
        closers_.pop_back();
        if (closers_.empty()) {
          ++position_;
          return true;
        }
      }
      ++position_;
    }
  }

  /// At "{": reads the members up to the closing brace; `member` takes each
  /// key (as written) with the position at its value and reads the value.
  template <class Member>
  bool members(Member&& member) {
    ++position_;
    skipSpace();
    if (at('}')) {
      ++position_;
      return true;
    }
    for (;;) {
      skipSpace();
      if (!at('"')) return false;
      const std::optional<Range> key = string();
      if (!key) return false;
      skipSpace();
      if (!at(':')) return false;
      ++position_;
      skipSpace();
      if (!member(text_.substr(key->first, key->second))) return false;
      skipSpace();
      // After a comma the loop insists on another key, so a trailing comma as in {"a":1,} is
      // refused.
      if (at(',')) {
        ++position_;
        continue;
      }
      if (!at('}')) return false;
      ++position_;
      return true;
    }
  }

  std::string_view text_;
  std::size_t position_ = 0;
  std::string closers_;
  Range lastString_{0, 0};
  BackendMessageFields fields_;
  bool idSeen_ = false;
  bool methodSeen_ = false;
  bool typeSeen_ = false;
  bool targetClientIdSeen_ = false;
  bool targetWindowIdSeen_ = false;
};

}  // namespace

std::optional<BackendMessageFields> scanBackendMessage(std::string_view text) { return Scanner(text).scan(); }

std::optional<std::vector<MemberText>> scanObjectMembers(std::string_view text) {
  return Scanner(text).topLevelMembers();
}

std::string jsonEscaped(std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  // Most ids need no escape: their text is copied at once.
  const auto needsEscape = [](char ch) { return static_cast<unsigned char>(ch) < 0x20 || ch == '"' || ch == '\\'; };
  if (std::none_of(text.begin(), text.end(), needsEscape)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 8);
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 0xF];
        } else {
          out += ch;
        }
    }
  }
  return out;
}

std::optional<std::pair<std::string_view, std::string_view>> splitBridgeId(std::string_view bridgeId) {
  const std::size_t colon = bridgeId.find(':');
  // The first colon splits, so "c1:a:b" gives "c1" and "a:b". Without a colon, or with an empty
  // side as in ":7" or "c1:", there is no result.
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == bridgeId.size()) return std::nullopt;
  return std::pair(bridgeId.substr(0, colon), bridgeId.substr(colon + 1));
}

}  // namespace tovel::ipctext
