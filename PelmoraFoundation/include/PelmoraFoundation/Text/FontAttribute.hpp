#pragma once
// An attributed-string attribute that carries a font in a box that may cross
// concurrency domains. It shares the name and the coding of the toolkit's
// own font attribute. Nothing guards the font inside the box: its users keep
// to one thread at a time for the font itself.

#include <string_view>

#include "PelmoraBase/Observers/UnsafeSendable.hpp"
#include "Platform/Foundation/Font.hpp"

namespace pelmora {

struct UnsafeFontAttribute : platform::AttributedStringKeyDefaults {
  using FontAttribute = platform::AttributeScopes::AppKitAttributes::FontAttribute;

  static constexpr std::string_view name = FontAttribute::name;
  /// Compares and hashes by the font's own equality and hash.
  using Value = UnsafeSendable<platform::Font>;

  /// The font attribute's own coding; its failures pass through unchanged.
  static void encode(const Value& value, platform::Encoder& encoder) { FontAttribute::encode(value.value, encoder); }
  static Value decode(platform::Decoder& decoder) { return Value(FontAttribute::decode(decoder)); }
};

/// The toolkit's attribute scope, with the font box reachable as `unsafeFont`.
struct AppKitAttributes {
  static constexpr UnsafeFontAttribute unsafeFont{};
};

}  // namespace pelmora
