// The XML property-list format: written and read here in full, so integers
// keep their sign and range. Dates are written in whole seconds, as every
// other reader of the format expects (the binary form keeps the fraction); a
// fraction written by another writer is read. Numbers are written and read
// without the process locale.

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "PropertyList/PropertyListCodec.hpp"

namespace platform::plist_detail {

namespace {

constexpr std::string_view kHeader =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<plist version=\"1.0\">\n";
constexpr std::string_view kFooter = "</plist>\n";

// Dates further than this from the reference date (about 285 million years)
// have no exact whole-second text.
constexpr double kLargestDateSeconds = 9007199254740992.0;  // 2^53

// ------------------------------------------------------------ writing

class XMLWriter {
 public:
  std::string out;

  // Recursive: array and dictionary call back here for their children with indent + 1. The type id
  // tested in the switch is what makes each static_cast valid. A type outside the seven cases
  // fails with its position, such as root.list[2].
  void value(const CFTypeRef& object, int indent) {
    switch (CFGetTypeID(object)) {
      case CFString::kTypeID:
        line(indent, "<string>", text(static_cast<const CFString&>(*object).view()), "</string>");
        break;
      case CFBoolean::kTypeID:
        line(indent, static_cast<const CFBoolean&>(*object).value() ? "<true/>" : "<false/>");
        break;
      case CFNumber::kTypeID:
        number(static_cast<const CFNumber&>(*object), indent);
        break;
      case CFDate::kTypeID:
        line(indent, "<date>", date(static_cast<const CFDate&>(*object).absoluteTime()), "</date>");
        break;
      case CFData::kTypeID:
        line(indent, "<data>", static_cast<const CFData&>(*object).data().base64EncodedString(), "</data>");
        break;
      case CFArray::kTypeID:
        array(static_cast<const CFArray&>(*object), indent);
        break;
      case CFDictionary::kTypeID:
        dictionary(static_cast<const CFDictionary&>(*object), indent);
        break;
      default:
        path_.fail("a " + CFCopyTypeIDDescription(CFGetTypeID(object)) + " is not a property-list object");
    }
  }

 private:
  // The three pieces are joined without a gap, because white space inside a string element would
  // become part of its value. The views may point at temporaries such as the result of text(),
  // which live until the call ends.
  void line(int indent, std::string_view a, std::string_view b = {}, std::string_view c = {}) {
    out.append(static_cast<std::size_t>(indent), '\t');
    out += a;
    out += b;
    out += c;
    out += '\n';
  }

  void array(const CFArray& array, int indent) {
    if (array.empty()) return line(indent, "<array/>");
    // Paired with leave below. A throw in between skips leave, but the writer and its path are
    // then dropped as well.
    path_.enter(&array);
    line(indent, "<array>");
    for (std::size_t i = 0; i < array.count(); ++i) {
      // The index is pushed before the child is written, so a failure in the third element of the
      // root reads root[2].
      path_.pushIndex(i);
      value(array.at(i), indent + 1);
      path_.pop();
    }
    line(indent, "</array>");
    path_.leave(&array);
  }

  void dictionary(const CFDictionary& dictionary, int indent) {
    if (dictionary.empty()) return line(indent, "<dict/>");
    path_.enter(&dictionary);
    line(indent, "<dict>");
    for (const auto& entry : dictionary) {
      auto key = cfCast<CFString>(entry.key);
      // Checked before pushKey, so the message names the dictionary that holds the key. A number
      // or other object used as a key is refused, not converted to text.
      if (!key) path_.fail("a dictionary key is a " + CFCopyTypeIDDescription(CFGetTypeID(entry.key)) + ", not a string");
      path_.pushKey(key->view());
      line(indent + 1, "<key>", text(key->view()), "</key>");
      value(entry.value, indent + 1);
      path_.pop();
    }
    line(indent, "</dict>");
    path_.leave(&dictionary);
  }

  void number(const CFNumber& number, int indent) {
    char buffer[64];
    std::to_chars_result result{};
    switch (number.type()) {
      case CFNumberType::float32:
      case CFNumberType::float64: {
        double d = number.doubleValue();
        if (std::isnan(d)) return line(indent, "<real>nan</real>");
        if (std::isinf(d)) return line(indent, d > 0 ? "<real>+infinity</real>" : "<real>-infinity</real>");
        // Gives the shortest digits that read back as the same double: 0.1 is written as 0.1, and
        // a float32 of 0.1, widened first, as 0.10000000149011612. The longest such text has 24
        // characters, so it fits the buffer and result.ec needs no test.
        result = std::to_chars(buffer, buffer + sizeof buffer, d);
        return line(indent, "<real>", std::string_view(buffer, static_cast<std::size_t>(result.ptr - buffer)),
                    "</real>");
      }
      // Unsigned types need their own getter: 18446744073709551615 has no signed 64-bit value.
      // integerNumber makes the matching split on reading.
      case CFNumberType::uInt8:
      case CFNumberType::uInt16:
      case CFNumberType::uInt32:
      case CFNumberType::uInt64:
        result = std::to_chars(buffer, buffer + sizeof buffer, number.unsignedLongLongValue());
        break;
      default:
        result = std::to_chars(buffer, buffer + sizeof buffer, number.longLongValue());
    }
    line(indent, "<integer>", std::string_view(buffer, static_cast<std::size_t>(result.ptr - buffer)),
         "</integer>");
  }

  std::string date(double seconds) {
    // Refuses NaN and the infinities too. The bound keeps the cast to int64 in range and whole
    // seconds exact in a double.
    if (!std::isfinite(seconds) || std::fabs(seconds) >= kLargestDateSeconds) {
      path_.fail("a date so far from 2001 has no text form");
    }
    // The second the date falls in, before 2001 too (-0.5 is written as 2000-12-31T23:59:59Z).
    const double whole = std::floor(seconds);
    auto total = static_cast<std::int64_t>(whole) + 978307200;  // seconds since 1970
    std::int64_t days = total / 86400;
    std::int64_t rest = total % 86400;
    // Division truncates toward zero, so times before 1970 leave a negative rest: a total of -1
    // gives days 0 and rest -1, corrected to day -1 and 86399, which is 1969-12-31T23:59:59Z.
    if (rest < 0) {
      rest += 86400;
      --days;
    }
    std::int64_t year = 0;
    unsigned month = 0;
    unsigned day = 0;
    civilFromDays(days, year, month, day);
    char buffer[96];
    // The sign is printed apart from the padded digits, since %04lld counts a minus in its width:
    // year -5 would come out as -005 and is written as -0005. The reader wants at least four
    // digits.
    std::snprintf(buffer, sizeof buffer, "%s%04lld-%02u-%02uT%02lld:%02lld:%02lld", year < 0 ? "-" : "",
                  static_cast<long long>(year < 0 ? -year : year), month, day, static_cast<long long>(rest / 3600),
                  static_cast<long long>(rest / 60 % 60), static_cast<long long>(rest % 60));
    return std::string(buffer) + "Z";
  }

  // Escaped element text; refuses what XML cannot hold.
  std::string text(std::string_view value) {
    std::string escaped;
    escaped.reserve(value.size());
    std::size_t i = 0;
    while (i < value.size()) {
      auto byte = static_cast<unsigned char>(value[i]);
      if (byte >= 0x80) {
        std::size_t start = i;
        char32_t scalar = 0;
        if (!utf8::decodeOne(value, i, scalar)) path_.fail("a string is not valid UTF-8");
        if (scalar == 0xFFFE || scalar == 0xFFFF) path_.fail("a string holds a character XML cannot hold");
        escaped.append(value.substr(start, i - start));
        continue;
      }
      ++i;
      switch (byte) {
        case '&': escaped += "&amp;"; break;
        case '<': escaped += "&lt;"; break;
        case '>': escaped += "&gt;"; break;
        // A raw carriage return would be read back as a newline by appendNormalised; the reference
        // goes through entity(), which keeps it.
        case '\r': escaped += "&#13;"; break;
        case '\t':
        case '\n': escaped += static_cast<char>(byte); break;
        default:
          if (byte < 0x20) {
            char name[16];
            std::snprintf(name, sizeof name, "U+%04X", byte);
            path_.fail(std::string("a string holds the control character ") + name + ", which XML cannot hold");
          }
          escaped += static_cast<char>(byte);
      }
    }
    return escaped;
  }

  WritePath path_;
};

// ------------------------------------------------------------ reading

class XMLReader {
 public:
  explicit XMLReader(std::string_view in) : in_(in) {}

  // Accepts an optional byte order mark, the prolog and one root value, either inside plist or
  // bare. After it only white space, comments, processing instructions or a document type may
  // follow.
  CFTypeRef document() {
    if (in_.size() >= 2 && ((in_[0] == '\xFE' && in_[1] == '\xFF') || (in_[0] == '\xFF' && in_[1] == '\xFE'))) {
      throwCorrupt("only UTF-8 text is supported");
    }
    if (in_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
    skipMisc();
    auto tag = startTag();
    CFTypeRef root;
    if (tag.name == "plist") {
      if (tag.selfClosing) throwCorrupt("the plist element is empty");
      skipSpace();
      if (lookingAt("</")) throwCorrupt("the plist element is empty");
      root = value(startTag(), 1);
      skipSpace();
      // Asking for the end tag directly after the first value is what refuses a second one in
      // plist.
      endTag("plist");
    } else {
      root = value(tag, 1);
    }
    skipMisc();
    if (pos_ != in_.size()) throwCorrupt("unexpected content after the property list");
    return root;
  }

 private:
  struct Tag {
    // Points into the input, so a Tag is usable only while the text given to the reader lives.
    std::string_view name;
    bool selfClosing = false;
  };

  // At the end of input substr gives an empty view and the answer is false. pos_ must not pass
  // in_.size(), where substr throws std::out_of_range instead.
  bool lookingAt(std::string_view s) const { return in_.substr(pos_, s.size()) == s; }
  bool atEnd() const { return pos_ >= in_.size(); }

  static bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

  void skipPast(std::string_view terminator, const char* what) {
    auto found = in_.find(terminator, pos_);
    if (found == std::string_view::npos) throwCorrupt(std::string("unterminated ") + what);
    pos_ = found + terminator.size();
  }

  // Whitespace and comments (allowed between elements).
  void skipSpace() {
    for (;;) {
      while (!atEnd() && isSpace(in_[pos_])) ++pos_;
      if (lookingAt("<!--")) {
        skipPast("-->", "comment");
      } else {
        return;
      }
    }
  }

  // Whitespace, comments, processing instructions and the document type.
  void skipMisc() {
    for (;;) {
      skipSpace();
      if (lookingAt("<?")) {
        skipPast("?>", "processing instruction");
      } else if (lookingAt("<!DOCTYPE")) {
        // A bracketed internal subset has '>' characters of its own, so only one outside the
        // brackets ends the declaration. The contents are skipped without being interpreted, so
        // entities declared there stay unknown to entity().
        int brackets = 0;
        for (pos_ += 9;; ++pos_) {
          if (atEnd()) throwCorrupt("unterminated document type");
          char c = in_[pos_];
          if (c == '[') ++brackets;
          if (c == ']') --brackets;
          if (c == '>' && brackets <= 0) {
            ++pos_;
            break;
          }
        }
      } else {
        return;
      }
    }
  }

  std::string_view name() {
    std::size_t start = pos_;
    while (!atEnd()) {
      char c = in_[pos_];
      bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' ||
                (pos_ > start && ((c >= '0' && c <= '9') || c == '-' || c == '.'));
      if (!ok) break;
      ++pos_;
    }
    if (pos_ == start) throwCorrupt("an element has no name");
    return in_.substr(start, pos_ - start);
  }

  // Reads one opening tag and leaves pos_ just after it; the caller must then consume the content
  // and the end tag, unless selfClosing is set.
  Tag startTag() {
    if (atEnd() || in_[pos_] != '<' || lookingAt("</")) throwCorrupt("an element was expected");
    ++pos_;
    Tag tag{name()};
    for (;;) {
      while (!atEnd() && isSpace(in_[pos_])) ++pos_;
      if (atEnd()) throwCorrupt("unterminated element <" + std::string(tag.name) + ">");
      if (lookingAt("/>")) {
        pos_ += 2;
        tag.selfClosing = true;
        return tag;
      }
      if (in_[pos_] == '>') {
        ++pos_;
        return tag;
      }
      // Attributes are checked for form and dropped, so the version on plist has no effect.
      name();  // an attribute: name = "value"
      while (!atEnd() && isSpace(in_[pos_])) ++pos_;
      if (atEnd() || in_[pos_] != '=') throwCorrupt("malformed attribute");
      ++pos_;
      while (!atEnd() && isSpace(in_[pos_])) ++pos_;
      if (atEnd() || (in_[pos_] != '"' && in_[pos_] != '\'')) throwCorrupt("malformed attribute");
      char quote = in_[pos_++];
      // Only the quote that opened the value closes it, so the other quote or a '>' may stand
      // inside.
      auto end = in_.find(quote, pos_);
      if (end == std::string_view::npos) throwCorrupt("unterminated attribute");
      pos_ = end + 1;
    }
  }

  void endTag(std::string_view expected) {
    if (!lookingAt("</")) throwCorrupt("</" + std::string(expected) + "> was expected");
    pos_ += 2;
    if (name() != expected) throwCorrupt("</" + std::string(expected) + "> was expected");
    while (!atEnd() && isSpace(in_[pos_])) ++pos_;
    if (atEnd() || in_[pos_] != '>') throwCorrupt("malformed end tag");
    ++pos_;
  }

  // Character data up to the end tag of `element`, with entities and
  // CDATA sections resolved and line ends normalised.
  std::string text(const Tag& tag) {
    std::string out;
    if (tag.selfClosing) return out;
    for (;;) {
      if (atEnd()) throwCorrupt("unterminated <" + std::string(tag.name) + ">");
      char c = in_[pos_];
      if (c == '<') {
        if (lookingAt("</")) {
          endTag(tag.name);
          if (!utf8::isValid(out)) throwCorrupt("text that is not valid UTF-8");
          return out;
        }
        if (lookingAt("<![CDATA[")) {
          pos_ += 9;
          auto end = in_.find("]]>", pos_);
          if (end == std::string_view::npos) throwCorrupt("unterminated CDATA section");
          // Inside CDATA an ampersand or '<' is literal, so entity() is not applied, but line ends
          // are still normalised.
          appendNormalised(out, in_.substr(pos_, end - pos_));
          pos_ = end + 3;
        } else if (lookingAt("<!--")) {
          skipPast("-->", "comment");
        } else {
          throwCorrupt("an element inside <" + std::string(tag.name) + ">");
        }
      } else if (c == '&') {
        entity(out);
      } else {
        // c is neither '<' nor '&' here, so the run has at least one character and the loop
        // advances.
        auto next = in_.find_first_of("<&", pos_);
        if (next == std::string_view::npos) next = in_.size();
        appendNormalised(out, in_.substr(pos_, next - pos_));
        pos_ = next;
      }
    }
  }

  static void appendNormalised(std::string& out, std::string_view chunk) {
    for (std::size_t i = 0; i < chunk.size(); ++i) {
      // CR LF and a lone CR each become one newline: a, CR LF, b, CR, c gives three lines.
      if (chunk[i] == '\r') {
        out += '\n';
        if (i + 1 < chunk.size() && chunk[i + 1] == '\n') ++i;
      } else {
        out += chunk[i];
      }
    }
  }

  void entity(std::string& out) {
    auto end = in_.find(';', pos_);
    // pos_ is on the ampersand, so the limit leaves at most 11 characters of body. The largest
    // references without padding, #x10FFFF and #1114111, need 8; a bare ampersand with a distant
    // semicolon is refused.
    if (end == std::string_view::npos || end - pos_ > 12) throwCorrupt("malformed entity");
    auto body = in_.substr(pos_ + 1, end - pos_ - 1);
    pos_ = end + 1;
    if (body == "lt") return out.push_back('<');
    if (body == "gt") return out.push_back('>');
    if (body == "amp") return out.push_back('&');
    if (body == "quot") return out.push_back('"');
    if (body == "apos") return out.push_back('\'');
    if (body.size() >= 2 && body[0] == '#') {
      bool hex = body[1] == 'x';
      auto digits = body.substr(hex ? 2 : 1);
      std::uint32_t code = 0;
      auto [ptr, error] = std::from_chars(digits.data(), digits.data() + digits.size(), code, hex ? 16 : 10);
      // from_chars must use up all the digits, which refuses trailing characters, and its error
      // covers an empty or overflowing number. Zero, the surrogates and values above 0x10FFFF are
      // not XML characters. For example, #x41 gives the digits 41, code 65 and the letter A.
      if (error == std::errc() && ptr == digits.data() + digits.size() && !digits.empty() && code != 0 &&
          code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF)) {
        return utf8::append(out, code);
      }
    }
    throwCorrupt("unknown entity &" + std::string(body) + ";");
  }

  static std::string_view trim(std::string_view s) {
    while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
    return s;
  }

  // The caller has already consumed the start tag; this consumes the rest of the element. depth is
  // 1 for the root and grows by one per container, and testing it before recursing bounds the use
  // of the call stack.
  CFTypeRef value(const Tag& tag, int depth) {
    if (depth > PropertyListSerialization::kMaximumDepth) throwCorrupt("containers are nested too deeply");
    const auto& n = tag.name;
    if (n == "dict") return dictionary(tag, depth);
    if (n == "array") return array(tag, depth);
    // A string keeps its white space, while integer, real and date trim theirs.
    if (n == "string") return CFString::create(text(tag));
    if (n == "integer") return integer(text(tag));
    if (n == "real") return real(text(tag));
    if (n == "date") return date(text(tag));
    if (n == "data") return data(text(tag));
    if (n == "true" || n == "false") {
      if (!trim(text(tag)).empty()) throwCorrupt("<" + std::string(n) + "> holds text");
      return CFBoolean::get(n == "true");
    }
    throwCorrupt("unknown element <" + std::string(n) + ">");
  }

  CFTypeRef array(const Tag& tag, int depth) {
    auto array = CFArray::create();
    if (tag.selfClosing) return array;
    for (;;) {
      skipSpace();
      if (lookingAt("</")) {
        endTag("array");
        return array;
      }
      array->append(value(startTag(), depth + 1));
    }
  }

  CFTypeRef dictionary(const Tag& tag, int depth) {
    auto dictionary = CFDictionary::create();
    if (tag.selfClosing) return dictionary;
    for (;;) {
      skipSpace();
      if (lookingAt("</")) {
        endTag("dict");
        return dictionary;
      }
      auto keyTag = startTag();
      if (keyTag.name != "key") throwCorrupt("<key> was expected in <dict>");
      auto key = text(keyTag);
      skipSpace();
      // Tested here for a message that names the key; startTag would only say that an element was
      // expected.
      if (lookingAt("</")) throwCorrupt("the key \"" + key + "\" has no value");
      dictionary->set(key, value(startTag(), depth + 1));
    }
  }

  static CFTypeRef integer(std::string_view text) {
    auto s = trim(text);
    bool negative = false;
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
      negative = s.front() == '-';
      s.remove_prefix(1);
    }
    int base = 10;
    // The sign has been taken off first, so -0x10 is read as -16. A lone 0x is too short for this
    // branch and fails below, where decimal parsing stops at the x.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
      base = 16;
      s.remove_prefix(2);
    }
    std::uint64_t magnitude = 0;
    auto [ptr, error] = std::from_chars(s.data(), s.data() + s.size(), magnitude, base);
    // On overflow from_chars still moves ptr past all the digits, so malformed text is reported
    // here and a well-formed number that is too large is reported below. A second sign is refused
    // too, as an unsigned parse accepts none.
    if (s.empty() || ptr != s.data() + s.size()) throwCorrupt("\"" + std::string(text) + "\" is not an integer");
    // The negative range reaches one further than the positive: -9223372036854775808 is accepted
    // and one less is refused, a limit integerNumber relies on.
    constexpr std::uint64_t smallest = std::uint64_t{1} << 63;
    if (error == std::errc::result_out_of_range || (negative && magnitude > smallest)) {
      throwCorrupt("the integer " + std::string(trim(text)) + " is out of the 64-bit range");
    }
    return integerNumber(negative, magnitude);
  }

  static CFTypeRef real(std::string_view text) {
    auto s = trim(text);
    std::string lower;
    for (char c : s) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (lower == "nan") return CFNumber::create(std::numeric_limits<double>::quiet_NaN());
    if (lower == "+infinity" || lower == "infinity" || lower == "inf" || lower == "+inf") {
      return CFNumber::create(std::numeric_limits<double>::infinity());
    }
    if (lower == "-infinity" || lower == "-inf") return CFNumber::create(-std::numeric_limits<double>::infinity());
    // from_chars does not accept a leading plus.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    double value = 0;
    auto [ptr, error] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (s.empty() || ptr != s.data() + s.size()) throwCorrupt("\"" + std::string(text) + "\" is not a real number");
    if (error == std::errc::result_out_of_range) {
      // Beyond the double range: infinity, or zero (keeping the sign).
      auto exponent = s.find_first_of("eE");
      bool tiny = exponent != std::string_view::npos && exponent + 1 < s.size() && s[exponent + 1] == '-';
      bool negative = s.front() == '-';
      double limit = tiny ? 0.0 : std::numeric_limits<double>::infinity();
      return CFNumber::create(negative ? -limit : limit);
    }
    return CFNumber::create(value);
  }

  // [-]YYYY-MM-DDTHH:MM:SS[.fraction]Z
  static CFTypeRef date(std::string_view text) {
    auto s = trim(text);
    std::string original(s);
    auto fail = [&]() -> CFTypeRef { throwCorrupt("\"" + original + "\" is not a date"); };
    bool negative = !s.empty() && s.front() == '-';
    if (negative) s.remove_prefix(1);
    // Takes the whole run of digits and then checks its length, so 2001-1-01 fails on the
    // one-digit month. The longest run allowed is nine digits, for the year, so out and the later
    // arithmetic in seconds stay within 64 bits.
    auto number = [&](std::size_t minDigits, std::size_t maxDigits, std::int64_t& out) {
      std::size_t count = 0;
      while (count < s.size() && s[count] >= '0' && s[count] <= '9') ++count;
      if (count < minDigits || count > maxDigits) return false;
      out = 0;
      for (std::size_t i = 0; i < count; ++i) out = out * 10 + (s[i] - '0');
      s.remove_prefix(count);
      return true;
    };
    auto expect = [&](char c) {
      if (s.empty() || s.front() != c) return false;
      s.remove_prefix(1);
      return true;
    };
    std::int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!number(4, 9, year) || !expect('-') || !number(2, 2, month) || !expect('-') || !number(2, 2, day) ||
        !expect('T') || !number(2, 2, hour) || !expect(':') || !number(2, 2, minute) || !expect(':') ||
        !number(2, 2, second)) {
      return fail();
    }
    if (negative) year = -year;
    double fraction = 0;
    if (!s.empty() && s.front() == '.') {
      std::size_t count = 1;
      while (count < s.size() && s[count] >= '0' && s[count] <= '9') ++count;
      if (count == 1) return fail();
      const std::string digits = "0" + std::string(s.substr(0, count));
      // Digits only, so this cannot fail; a fraction too small for a double stays 0.
      std::from_chars(digits.data(), digits.data() + digits.size(), fraction);
      s.remove_prefix(count);
    }
    // Only UTC is accepted: an offset such as +01:00 fails here.
    if (s != "Z") return fail();
    static constexpr unsigned monthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // February passes with 29 days here and the leap test below settles it: 2001-02-29 fails
    // there, 2000-02-29 passes. The month must be tested before it indexes monthDays.
    if (month < 1 || month > 12 || day < 1 || day > monthDays[month - 1] || hour > 23 || minute > 59 || second > 59) {
      return fail();
    }
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (month == 2 && day == 29 && !leap) return fail();
    std::int64_t days = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    // Seconds since 1970, moved to the 2001 reference date: 2001-01-01T00:00:00Z is day 11323, and
    // 11323 * 86400 = 978307200, so the result is 0.
    std::int64_t whole = days * 86400 + hour * 3600 + minute * 60 + second - 978307200;
    if (whole <= -static_cast<std::int64_t>(kLargestDateSeconds) ||
        whole >= static_cast<std::int64_t>(kLargestDateSeconds)) {
      return fail();
    }
    // The fraction counts forward in time before 2001 too: 2000-12-31T23:59:59.5Z gives -1 + 0.5 =
    // -0.5. This matches the floor taken by the writer.
    return CFDate::create(Date(static_cast<double>(whole) + fraction));
  }

  static CFTypeRef data(std::string_view text) {
    std::string compact;
    compact.reserve(text.size());
    for (char c : text) {
      // White space may break the base64 text into lines; it is removed before decoding.
      if (!isSpace(c)) compact += c;
    }
    Data bytes;
    if (!Data::fromBase64(compact, bytes)) throwCorrupt("<data> does not hold base64 text");
    return CFData::create(std::move(bytes));
  }

  std::string_view in_;
  // Next unread character. The parsing methods share it and move it only forward, so the order in
  // which they are called is the grammar.
  std::size_t pos_ = 0;
};

}  // namespace

std::string writeXML(const CFTypeRef& object) {
  XMLWriter writer;
  writer.out = kHeader;
  writer.value(object, 0);
  writer.out += kFooter;
  // out is a member, so without std::move it would be copied.
  return std::move(writer.out);
}

CFTypeRef readXML(std::string_view text) { return XMLReader(text).document(); }

}  // namespace platform::plist_detail
