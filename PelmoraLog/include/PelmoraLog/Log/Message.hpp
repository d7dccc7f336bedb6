#pragma once
// The text of log events, error reasons and traces: an ordered list of
// fragments, each a piece of text and, for a value the call site marked as
// sensitive, a mask. The same message renders in the clear or masked; the
// choice is made only when a sink formats it.
//
// Writing a message (the parts are joined in order; a text part is written
// as it is, any other value in the fixed log style of its kind):
//
//     Log::Message m = "Opened the window";
//     Log::Message m{"Opened ", path, " in ", elapsedMs, " ms"};
//     Log::Message m{"User ", Log::masked(name, Log::Message::Mask::hash()), " signed in"};
//     Log::Message m{"Peer: ", Log::orDefault(peerName, "none", Log::Message::Mask::hash())};
//
// Embedded values: texts, Booleans, integers ("1 234 567"), floating point
// ("3.141 593", at most six fraction digits), points, sizes, rectangles and
// edge insets ("{1024, 768.5}"), dates (time of day, "09:05:03.250"),
// notification names, URLs, UUIDs, index paths, ranges, and lists and sets of
// these (elements joined by ", "). A kind of one's own takes part by
// specialising `Log::MessageInterpolation<T>`.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "PelmoraBase/Wrappers/BoundedRange.hpp"
#include "Platform/Values/Date.hpp"
#include "Platform/Values/URL.hpp"
#include "Platform/Values/UUID.hpp"
#include "Platform/Geometry/Geometry.hpp"
#include "Platform/Geometry/Range.hpp"
#include "Platform/Notifications/Notification.hpp"

namespace pelmora::Log {

class Message {
 public:
  /// Replaces a masked value in the redacted rendering: `count` times "#",
  /// "-" or "_", whatever the value's length. A negative count counts as 0.
  class Mask {
   public:
    enum class Kind : std::uint8_t { hash, dash, underline };
    static constexpr Mask hash(std::ptrdiff_t count = 4) { return Mask(Kind::hash, count); }
    static constexpr Mask dash(std::ptrdiff_t count = 4) { return Mask(Kind::dash, count); }
    static constexpr Mask underline(std::ptrdiff_t count = 4) { return Mask(Kind::underline, count); }

    constexpr Kind kind() const { return kind_; }
    constexpr std::ptrdiff_t count() const { return count_; }
    constexpr char character() const { return kind_ == Kind::hash ? '#' : kind_ == Kind::dash ? '-' : '_'; }
    std::string description() const { return std::string(static_cast<std::size_t>(count_), character()); }
    friend constexpr bool operator==(const Mask&, const Mask&) = default;

   private:
    constexpr Mask(Kind kind, std::ptrdiff_t count) : kind_(kind), count_(count < 0 ? 0 : count) {}
    Kind kind_;
    std::ptrdiff_t count_;
  };

  struct Fragment {
    std::string value;
    std::optional<Mask> mask;

    /// No fragment for empty text.
    static std::optional<Fragment> make(std::string_view text, std::optional<Mask> mask = std::nullopt) {
      if (text.empty()) return std::nullopt;
      return Fragment{std::string(text), mask};
    }
    friend bool operator==(const Fragment&, const Fragment&) = default;
  };
  /// Room for the fragments of a typical message inside the message itself,
  /// so that making one takes no allocation of its own: log calls hand their
  /// events to the sink thread, which would otherwise free what the caller
  /// allocated, and the two then contend for the allocator.
  using Fragments = boost::container::small_vector<Fragment, 6>;

  class Interpolator;

  Fragments fragments;

  Message() = default;
  /// One unmasked fragment with the text; none for empty text.
  Message(const char* literal);  // NOLINT: messages are written as literals
  Message(std::string_view text);  // NOLINT
  Message(const std::string& text) : Message(std::string_view(text)) {}  // NOLINT
  Message(std::string&& text);  // NOLINT
  explicit Message(Fragments parts) : fragments(std::move(parts)) {}
  /// A template of two or more parts (see the top of this file).
  template <class First, class Second, class... Rest>
  Message(const First& first, const Second& second, const Rest&... rest);  // NOLINT

  /// The message of one embedded value with an optional mask.
  template <class T>
  static Message from(const T& value, std::optional<Mask> mask = std::nullopt);
  /// No message for an absent value.
  template <class T>
  static std::optional<Message> from(const std::optional<T>& value, std::optional<Mask> mask = std::nullopt);

  bool isEmpty() const { return fragments.empty(); }
  /// The fragments' texts joined; masks are ignored.
  std::string unredacted() const;
  /// The fragments joined, each masked one as its mask.
  std::string redacted() const;
  /// With `redact`: the redacted text passed through the shared
  /// sensitive-data redactor. Without: the unredacted text.
  std::string formatted(bool redact) const;

  Message& operator+=(const Message& other);
  Message& operator+=(std::string_view text);
  Message& operator+=(const char* text) { return *this += std::string_view(text); }
  Message& operator+=(const std::string& text) { return *this += std::string_view(text); }
  friend Message operator+(Message a, const Message& b) { return a += b; }
  friend Message operator+(Message a, std::string_view text) { return a += text; }
  friend Message operator+(Message a, const char* text) { return a += std::string_view(text); }
  friend Message operator+(Message a, const std::string& text) { return a += std::string_view(text); }

  friend bool operator==(const Message&, const Message&) = default;
};

/// How a kind of value becomes fragments: specialise with
/// `static void append(Message::Fragments&, const T&, std::optional<Message::Mask>)`,
/// appending nothing for a value whose text is empty. It may throw; the
/// message being built is then abandoned.
template <class T, class Enable = void>
struct MessageInterpolation;

template <class T>
concept Interpolable = requires(Message::Fragments& out, const T& value, std::optional<Message::Mask> mask) {
  MessageInterpolation<std::remove_cvref_t<T>>::append(out, value, mask);
};

/// A value embedded with a mask.
template <class T>
struct Masked {
  const T& value;
  std::optional<Message::Mask> mask;
};
template <class T>
Masked<T> masked(const T& value, std::optional<Message::Mask> mask) {
  return {value, mask};
}

/// An optional value embedded with a default text for when it is absent
/// (the default is never masked).
template <class T>
struct Defaulted {
  const std::optional<T>& value;
  std::string_view defaultText;
  std::optional<Message::Mask> mask;
};
template <class T>
Defaulted<T> orDefault(const std::optional<T>& value, std::string_view defaultText,
                       std::optional<Message::Mask> mask = std::nullopt) {
  return {value, defaultText, mask};
}

/// Builds a message part by part, as a template is read.
class Message::Interpolator {
 public:
  /// Room for `interpolationCount` fragments (none for a negative count).
  Interpolator(std::ptrdiff_t literalCapacity, std::ptrdiff_t interpolationCount);
  Interpolator() = default;

  Fragments fragments;

  void appendLiteral(std::string_view text) {
    if (!text.empty()) fragments.push_back(Fragment{std::string(text), std::nullopt});
  }
  template <Interpolable T>
  void appendInterpolation(const T& value, std::optional<Mask> mask = std::nullopt) {
    std::size_t before = fragments.size();
    try {
      MessageInterpolation<std::remove_cvref_t<T>>::append(fragments, value, mask);
    } catch (...) {
      fragments.resize(before);
      throw;
    }
  }
  template <Interpolable T>
  void appendInterpolation(const std::optional<T>& value, std::string_view defaultText,
                           std::optional<Mask> mask = std::nullopt) {
    if (value) {
      appendInterpolation(*value, mask);
    } else {
      appendLiteral(defaultText);
    }
  }

  template <class Part>
  void appendPart(const Part& part);
};

// ---------------------------------------------------------------- serialisation helpers

namespace detail {
/// Appends one fragment unless `text` is empty.
inline void appendText(Message::Fragments& out, std::string text, std::optional<Message::Mask> mask) {
  if (!text.empty()) out.push_back(Message::Fragment{std::move(text), mask});
}
std::string repairedLiteral(const char* text);
std::string interpolatedInteger(std::int64_t value);
std::string interpolatedUnsigned(std::uint64_t value);
std::string interpolatedFloating(double value);
std::string interpolatedGeometry(std::initializer_list<double> values);
std::string interpolatedDate(platform::Date date);
std::string interpolatedURL(const platform::URL& url);
std::string shortestDecimalText(double value);

/// A bound's plain text in a range: numbers without digit groups.
template <class T>
std::string plainText(const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    return value ? "true" : "false";
  } else if constexpr (std::is_floating_point_v<T>) {
    return shortestDecimalText(static_cast<double>(value));
  } else if constexpr (std::is_integral_v<T>) {
    return std::to_string(value);
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return std::string(std::string_view(value));
  } else if constexpr (requires { value.description(); }) {
    return std::string(value.description());
  } else {
    Message::Fragments parts;
    MessageInterpolation<T>::append(parts, value, std::nullopt);
    std::string text;
    for (const auto& part : parts) text += part.value;
    return text;
  }
}

template <class Sequence>
void appendJoined(Message::Fragments& out, const Sequence& elements, std::optional<Message::Mask> mask) {
  using Element = std::remove_cvref_t<decltype(*std::begin(elements))>;
  Message::Fragments joined;
  bool any = false;
  for (const auto& element : elements) {
    Message::Fragments parts;
    MessageInterpolation<Element>::append(parts, element, mask);
    if (parts.empty()) continue;
    if (any) joined.push_back(Message::Fragment{", ", std::nullopt});
    any = true;
    for (auto& part : parts) joined.push_back(std::move(part));
  }
  for (auto& part : joined) out.push_back(std::move(part));
}
}  // namespace detail

// Texts.
template <>
struct MessageInterpolation<std::string> {
  static void append(Message::Fragments& out, const std::string& v, std::optional<Message::Mask> m) {
    detail::appendText(out, v, m);
  }
};
template <>
struct MessageInterpolation<std::string_view> {
  static void append(Message::Fragments& out, std::string_view v, std::optional<Message::Mask> m) {
    detail::appendText(out, std::string(v), m);
  }
};
template <>
struct MessageInterpolation<const char*> {
  static void append(Message::Fragments& out, const char* v, std::optional<Message::Mask> m) {
    detail::appendText(out, detail::repairedLiteral(v), m);
  }
};
template <std::size_t N>
struct MessageInterpolation<char[N]> {
  static void append(Message::Fragments& out, const char (&v)[N], std::optional<Message::Mask> m) {
    detail::appendText(out, detail::repairedLiteral(v), m);
  }
};
template <>
struct MessageInterpolation<char> {
  static void append(Message::Fragments& out, char v, std::optional<Message::Mask> m) {
    detail::appendText(out, std::string(1, v), m);
  }
};
template <>
struct MessageInterpolation<bool> {
  static void append(Message::Fragments& out, bool v, std::optional<Message::Mask> m) {
    detail::appendText(out, v ? "true" : "false", m);
  }
};
// Integers of every width, signed and unsigned (char is a character, above).
template <class T>
struct MessageInterpolation<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> &&
                                                !std::is_same_v<T, char>>> {
  static void append(Message::Fragments& out, T v, std::optional<Message::Mask> m) {
    if constexpr (std::is_signed_v<T>) {
      detail::appendText(out, detail::interpolatedInteger(static_cast<std::int64_t>(v)), m);
    } else {
      detail::appendText(out, detail::interpolatedUnsigned(static_cast<std::uint64_t>(v)), m);
    }
  }
};
template <class T>
struct MessageInterpolation<T, std::enable_if_t<std::is_floating_point_v<T>>> {
  static void append(Message::Fragments& out, T v, std::optional<Message::Mask> m) {
    detail::appendText(out, detail::interpolatedFloating(static_cast<double>(v)), m);
  }
};
// Geometry.
template <>
struct MessageInterpolation<platform::CGPoint> {
  static void append(Message::Fragments& out, const platform::CGPoint& v, std::optional<Message::Mask> m) {
    detail::appendText(out, detail::interpolatedGeometry({v.x, v.y}), m);
  }
};
template <>
struct MessageInterpolation<platform::CGSize> {
  static void append(Message::Fragments& out, const platform::CGSize& v, std::optional<Message::Mask> m) {
    detail::appendText(out, detail::interpolatedGeometry({v.width, v.height}), m);
  }
};
template <>
struct MessageInterpolation<platform::CGRect> {
  static void append(Message::Fragments& out, const platform::CGRect& v, std::optional<Message::Mask> m) {
    detail::appendText(out, detail::interpolatedGeometry({v.origin.x, v.origin.y, v.size.width, v.size.height}), m);
  }
};
template <>
struct MessageInterpolation<platform::NSEdgeInsets> {
  static void append(Message::Fragments& out, const platform::NSEdgeInsets& v, std::optional<Message::Mask> m) {
    detail::appendText(out, detail::interpolatedGeometry({v.top, v.left, v.bottom, v.right}), m);
  }
};
// Foundation values.
template <>
struct MessageInterpolation<platform::Date> {
  static void append(Message::Fragments& out, platform::Date v, std::optional<Message::Mask> m) {
    detail::appendText(out, detail::interpolatedDate(v), m);
  }
};
template <>
struct MessageInterpolation<platform::NotificationName> {
  static void append(Message::Fragments& out, const platform::NotificationName& v, std::optional<Message::Mask> m) {
    detail::appendText(out, v.rawValue, m);
  }
};
template <>
struct MessageInterpolation<platform::URL> {
  static void append(Message::Fragments& out, const platform::URL& v, std::optional<Message::Mask> m) {
    detail::appendText(out, detail::interpolatedURL(v), m);
  }
};
template <>
struct MessageInterpolation<platform::UUID> {
  static void append(Message::Fragments& out, const platform::UUID& v, std::optional<Message::Mask> m) {
    detail::appendText(out, v.uuidString(), m);
  }
};
template <>
struct MessageInterpolation<platform::IndexPath> {
  static void append(Message::Fragments& out, const platform::IndexPath& v, std::optional<Message::Mask> m) {
    detail::appendText(out, v.description(), m);
  }
};
// Ranges: "lower..<upper" and "lower...upper".
template <class B>
struct MessageInterpolation<platform::Range<B>> {
  static void append(Message::Fragments& out, const platform::Range<B>& v, std::optional<Message::Mask> m) {
    detail::appendText(out, detail::plainText(v.lowerBound) + "..<" + detail::plainText(v.upperBound), m);
  }
};
template <class B>
struct MessageInterpolation<platform::ClosedRange<B>> {
  static void append(Message::Fragments& out, const platform::ClosedRange<B>& v, std::optional<Message::Mask> m) {
    detail::appendText(out, detail::plainText(v.lowerBound) + "..." + detail::plainText(v.upperBound), m);
  }
};
template <class B>
struct MessageInterpolation<pelmora::ClosedRange<B>> {
  static void append(Message::Fragments& out, const pelmora::ClosedRange<B>& v, std::optional<Message::Mask> m) {
    detail::appendText(out, detail::plainText(v.lowerBound) + "..." + detail::plainText(v.upperBound), m);
  }
};
// Lists and sets: the elements joined by ", ", each with the mask.
template <Interpolable E, class A>
struct MessageInterpolation<std::vector<E, A>> {
  static void append(Message::Fragments& out, const std::vector<E, A>& v, std::optional<Message::Mask> m) {
    detail::appendJoined(out, v, m);
  }
};
template <Interpolable E, class C, class A>
struct MessageInterpolation<std::set<E, C, A>> {
  static void append(Message::Fragments& out, const std::set<E, C, A>& v, std::optional<Message::Mask> m) {
    detail::appendJoined(out, v, m);
  }
};
template <Interpolable E, class H, class Q, class A>
struct MessageInterpolation<std::unordered_set<E, H, Q, A>> {
  static void append(Message::Fragments& out, const std::unordered_set<E, H, Q, A>& v,
                     std::optional<Message::Mask> m) {
    detail::appendJoined(out, v, m);
  }
};

/// The fragments of a dictionary (which cannot be embedded itself): each
/// entry as key ": " value, entries joined by "," (no blank); keys are never
/// masked; an entry whose key or value gives no text is skipped.
template <class Map>
  requires Interpolable<typename Map::key_type> && Interpolable<typename Map::mapped_type>
Message::Fragments serializeForLogMessage(const Map& dictionary, std::optional<Message::Mask> mask) {
  Message::Fragments out;
  bool any = false;
  for (const auto& [key, value] : dictionary) {
    Message::Fragments keyParts;
    Message::Fragments valueParts;
    MessageInterpolation<typename Map::key_type>::append(keyParts, key, std::nullopt);
    MessageInterpolation<typename Map::mapped_type>::append(valueParts, value, mask);
    if (keyParts.empty() || valueParts.empty()) continue;
    if (any) out.push_back(Message::Fragment{",", std::nullopt});
    any = true;
    for (auto& part : keyParts) out.push_back(std::move(part));
    out.push_back(Message::Fragment{": ", std::nullopt});
    for (auto& part : valueParts) out.push_back(std::move(part));
  }
  return out;
}

/// The fragments of one value.
template <Interpolable T>
Message::Fragments serializeForLogMessage(const T& value, std::optional<Message::Mask> mask) {
  Message::Fragments out;
  MessageInterpolation<std::remove_cvref_t<T>>::append(out, value, mask);
  return out;
}

// ---------------------------------------------------------------- template parts

template <class Part>
void Message::Interpolator::appendPart(const Part& part) {
  if constexpr (requires { part.defaultText; }) {
    appendInterpolation(part.value, part.defaultText, part.mask);
  } else if constexpr (requires { part.mask; part.value; }) {
    appendInterpolation(part.value, part.mask);
  } else if constexpr (std::is_convertible_v<const Part&, std::string_view> && !std::is_array_v<Part>) {
    appendLiteral(std::string_view(part));
  } else if constexpr (std::is_array_v<Part>) {
    appendLiteral(std::string_view(part));
  } else {
    static_assert(Interpolable<Part>, "this kind of value cannot be embedded in a log message");
    appendInterpolation(part);
  }
}

template <class First, class Second, class... Rest>
Message::Message(const First& first, const Second& second, const Rest&... rest) {
  Interpolator builder(0, static_cast<std::ptrdiff_t>(2 + sizeof...(Rest)));
  builder.appendPart(first);
  builder.appendPart(second);
  (builder.appendPart(rest), ...);
  fragments = std::move(builder.fragments);
}

template <class T>
Message Message::from(const T& value, std::optional<Mask> mask) {
  return Message(serializeForLogMessage(value, mask));
}

template <class T>
std::optional<Message> Message::from(const std::optional<T>& value, std::optional<Mask> mask) {
  if (!value) return std::nullopt;
  return Message(serializeForLogMessage(*value, mask));
}

}  // namespace pelmora::Log
