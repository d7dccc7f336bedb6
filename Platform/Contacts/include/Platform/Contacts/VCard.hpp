#pragma once
// vCard text: a plain model of cards and their properties, a reader of the
// three versions in use (2.1, 3.0 and 4.0) and a writer of version 3.0.
//
// The model keeps every property and parameter it reads, known or not; what
// a property means is the business of the contact mapping above it. A
// property's text value stays as its card writes it (escapes included, for
// the card's version), only unfolded and with its transfer encoding
// (quoted-printable, a character set) undone; `unescapeText` and
// `splitValue` read it. Base64 values and data: URIs also carry their bytes.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace platform::contacts {

enum class VCardVersion { v21, v30, v40 };

/// One parameter with all its values, in the order written. The name is
/// upper-cased; values keep their case. A bare 2.1 parameter ("TEL;HOME:")
/// is read as a value of TYPE (or of ENCODING or VALUE for their words).
struct VCardParameter {
  std::string name;
  std::vector<std::string> values;

  friend bool operator==(const VCardParameter&, const VCardParameter&) = default;
};

struct VCardProperty {
  /// The group before the name ("item1" of "item1.TEL"), as written; empty
  /// when there is none. Groups compare without regard to case.
  std::string group;
  /// Upper-cased.
  std::string name;
  /// Each parameter name once, in the order first written.
  std::vector<VCardParameter> parameters;
  /// The value as its card writes it: escapes kept, quoted-printable decoded
  /// and converted to UTF-8. For a binary value, its base64 text or data: URI.
  std::string value;
  /// The bytes of a base64 value or a data: URI.
  std::optional<std::vector<std::uint8_t>> binary;
  /// The media type of a data: URI ("image/jpeg"); empty otherwise.
  std::string mediaType;

  /// The values of parameter `name` (upper-case), or nullptr.
  const std::vector<std::string>* parameter(std::string_view name) const;
  /// Adds `value` to parameter `name` (upper-case), creating it when absent.
  void addParameter(std::string_view name, std::string value);
  /// Whether parameter `name` has `value`, compared without regard to case.
  bool hasParameterValue(std::string_view name, std::string_view value) const;

  friend bool operator==(const VCardProperty&, const VCardProperty&) = default;
};

struct VCard {
  /// The card's VERSION; 3.0 when it names none or one we do not know.
  VCardVersion version = VCardVersion::v30;
  /// Every property but BEGIN, END and VERSION, in the order written.
  std::vector<VCardProperty> properties;

  /// The first property named `name` (upper-case), or nullptr.
  const VCardProperty* first(std::string_view name) const;

  friend bool operator==(const VCard&, const VCard&) = default;
};

/// A text that is no vCard: a line outside a card, a BEGIN:VCARD or an
/// END:VCARD without its partner, a line without a colon. `what()` names the
/// line; `line()` is its number, counted from 1.
class VCardError : public std::runtime_error {
 public:
  VCardError(std::size_t line, const std::string& description);
  std::size_t line() const noexcept { return line_; }

 private:
  std::size_t line_;
};

/// Reads every card of `text` (UTF-8, an optional byte-order mark; lines
/// ending in CRLF, LF or CR; folded by a space or a tab). A property whose
/// value cannot be decoded (broken quoted-printable or base64, a CHARSET
/// that ICU cannot convert, bytes that are no text in their CHARSET, text
/// holding a NUL) is left out; every other fault of the text's structure
/// throws `VCardError`. No text, or blank lines only, is no card.
std::vector<VCard> parseVCards(std::string_view text);

/// Writes `cards` as vCard 3.0: UTF-8, CRLF, lines folded at 75 octets
/// between characters. Each card's values are re-escaped from its version's
/// rules to 3.0's; binary values are written inline as base64 with
/// ENCODING=b and TYPE (from a data: URI's media type when the property has
/// no TYPE). CHARSET parameters are left out, as is a text's ENCODING; a
/// VERSION property gives way to the card's own. A group, property or
/// parameter name that is no vCard name, or a property named BEGIN or END,
/// throws `std::invalid_argument`.
std::string writeVCards(std::span<const VCard> cards);
std::string writeVCard(const VCard& card);

/// A text value of a card of `version` without its escapes: "\n" (or "\N")
/// is a line feed, "\\", "\,", "\;" their character (2.1 knows only "\;").
std::string unescapeText(std::string_view value, VCardVersion version);

/// The parts of a value split at every unescaped `separator` (';' between
/// the components of N or ADR, ',' between list items), each unescaped.
std::vector<std::string> splitValue(std::string_view value, char separator, VCardVersion version);

/// `text` escaped for a 3.0 text value: backslash, comma, semicolon and
/// line breaks.
std::string escapeText(std::string_view text);

/// `parts` escaped and joined by `separator`: a structured value (';') or a
/// list (',') for a 3.0 card.
std::string joinValue(std::span<const std::string> parts, char separator);

}  // namespace platform::contacts
