/*
 * Decodes values from JSON text, a parsed value or a bare object. All three entry points pass the
 * root as a `JSONHandle` to `TreeDecoder`, which reaches the JSON through the static functions of
 * `JSONDecoderModel`. Handles are bare pointers, so the tree must outlive the decode: the text
 * form passes its shared root along as the owner, while the other two pass null and rely on the
 * caller. A value of the wrong kind or a number that does not fit ends the decode with an
 * exception.
 */
#include "Platform/Foundation/JSONDecoder.hpp"

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <utility>

#include <boost/json/value.hpp>

#include "Foundation/JSONText.hpp"
#include "Platform/Coding/TreeDecoder.hpp"
#include "Platform/Foundation/JSONSerialization.hpp"
#include "Platform/Values/URL.hpp"

namespace platform {
namespace {

namespace json = boost::json;
using tree::DecodingSite;

// Only for numbers: what is neither int64 nor uint64 is read as a double without a check.
std::string numberText(const json::value& v) {
  std::string out;
  if (v.is_int64()) jsontext::appendInteger(out, v.get_int64());
  else if (v.is_uint64()) jsontext::appendInteger(out, v.get_uint64());
  else jsontext::appendDouble(out, v.get_double());
  return out;
}

/// One value of the JSON tree: a JSON value, or an object given alone (the
/// top level of a native method's parameters), which is no `json::value`.
struct JSONHandle {
  // Exactly one of the two pointers is set. `operator->` reads `value` alone, so `value` must be
  // tested before `->` is used.
  const json::value* value = nullptr;
  const json::object* object = nullptr;

  JSONHandle(const json::value* v) : value(v) {}  // NOLINT: every member handle is a value
  explicit JSONHandle(const json::object* o) : object(o) {}
  const json::value* operator->() const { return value; }
};

/// The JSON tree. Handles point into it; the decode owns it or the caller
/// keeps it alive.
struct JSONDecoderModel {
  using Handle = JSONHandle;
  using Object = json::object;
  using Array = json::array;

  static bool isNull(Handle v) { return v.value && v->is_null(); }
  static const Object* asObject(Handle v) { return v.value ? v->if_object() : v.object; }
  static const Array* asArray(Handle v) { return v.value ? v->if_array() : nullptr; }
  static std::vector<std::string> keys(const Object& object) {
    std::vector<std::string> out;
    out.reserve(object.size());
    for (const auto& member : object) out.emplace_back(member.key());
    return out;
  }
  static std::optional<Handle> find(const Object& object, const std::string& key) {
    if (const json::value* v = object.if_contains(key)) return v;
    return std::nullopt;
  }
  static std::size_t size(const Array& array) { return array.size(); }
  static Handle at(const Array& array, std::size_t i) { return &array[i]; }
  static Handle nullHandle() {
    // Static, so that the handle stays valid after the return.
    static const json::value null;
    return &null;
  }
  static std::string kindDescription(Handle v) {
    // A bare object has no `json::value` to ask for its kind.
    if (!v.value) return "a dictionary";
    switch (v->kind()) {
      case json::kind::null: return "null";
      case json::kind::bool_: return "a bool";
      case json::kind::int64:
      case json::kind::uint64:
      case json::kind::double_: return "a number";
      case json::kind::string: return "a string";
      case json::kind::array: return "an array";
      case json::kind::object: return "a dictionary";
    }
    return "a value";
  }

  template <class T>
  [[noreturn]] static void mismatch(Handle v, const DecodingSite& site) {
    tree::mismatch<JSONDecoderModel>(TypeDescriptor::of<T>(), v, site);
  }
  template <class T>
  [[noreturn]] static void doesNotFit(Handle v, const DecodingSite& site) {
    throw DecodingError::dataCorrupted(
        {site.errorPath(), "Parsed JSON number <" + numberText(*v.value) + "> does not fit in " + typeName<T>() + "."});
  }

  static void unbox(Handle v, bool& out, const DecodingSite& site) {
    // There is no conversion from numbers or strings: 1 and "true" are both mismatches.
    if (!v.value || !v->is_bool()) mismatch<bool>(v, site);
    out = v->get_bool();
  }
  static void unbox(Handle v, std::string& out, const DecodingSite& site) {
    if (!v.value || !v->is_string()) mismatch<std::string>(v, site);
    out.assign(v->get_string().data(), v->get_string().size());
  }
  static void unbox(Handle v, double& out, const DecodingSite& site) {
    if (!v.value) mismatch<double>(v, site);
    // Integers beyond 2^53 may round: 9007199254740993 becomes 9007199254740992.
    if (v->is_int64()) out = static_cast<double>(v->get_int64());
    else if (v->is_uint64()) out = static_cast<double>(v->get_uint64());
    else if (v->is_double()) out = v->get_double();
    else mismatch<double>(v, site);
  }
  static void unbox(Handle v, float& out, const DecodingSite& site) {
    if (!v.value || !v->is_number()) mismatch<float>(v, site);
    double d = 0;
    unbox(v, d, site);
    // Compared as a double, since narrowing a value out of range is undefined; 1e39 is refused,
    // while 0.1 merely loses digits.
    if (std::fabs(d) > static_cast<double>(std::numeric_limits<float>::max())) doesNotFit<float>(v, site);
    out = static_cast<float>(d);
  }
  template <class I>
    requires std::is_integral_v<I>
  static void unbox(Handle v, I& out, const DecodingSite& site) {
    if (!v.value) mismatch<I>(v, site);
    if (v->is_int64()) {
      // 300 for an 8-bit type or -1 for an unsigned one is refused here instead of wrapping.
      if (!std::in_range<I>(v->get_int64())) doesNotFit<I>(v, site);
      out = static_cast<I>(v->get_int64());
    } else if (v->is_uint64()) {
      if (!std::in_range<I>(v->get_uint64())) doesNotFit<I>(v, site);
      out = static_cast<I>(v->get_uint64());
    } else if (v->is_double()) {
      // Exactly integral and inside the range (whose bounds 2^63 and 2^64 a
      // double holds exactly).
      double d = v->get_double();
      // The first value past the range. For int64 the maximum 2^63 - 1 would round up to 2^63 as a
      // double, so the negated minimum gives the bound exactly; for uint8 it is 255 + 1 = 256.
      // With `d >= upper` refused, 255.0 passes and 256.0 does not.
      constexpr double upper = std::is_signed_v<I> ? -static_cast<double>(std::numeric_limits<I>::min())
                                                   : static_cast<double>(std::numeric_limits<I>::max()) + 1.0;
      constexpr double lower = static_cast<double>(std::numeric_limits<I>::min());
      // 3.0 is accepted as 3 and 3.5 refused. The range is settled before the cast, which is
      // undefined for a double outside it.
      if (std::trunc(d) != d || d < lower || d >= upper) doesNotFit<I>(v, site);
      out = static_cast<I>(d);
    } else {
      mismatch<I>(v, site);
    }
  }

  /// Data from base64 text, URLs from their text; dates decode themselves.
  static bool decodeSpecial(Handle v, DecodeTarget& target, const DecodingSite& site) {
    switch (target.special()) {
      case SpecialCodingKind::data: {
        if (!v.value || !v->is_string()) tree::mismatch<JSONDecoderModel>(target.type(), v, site);
        Data data;
        if (!Data::fromBase64(std::string_view(v->get_string()), data)) {
          throw DecodingError::dataCorrupted({site.errorPath(), "Encountered Data is not valid Base64."});
        }
        target.set(std::move(data));
        return true;
      }
      case SpecialCodingKind::url: {
        if (!v.value || !v->is_string()) tree::mismatch<JSONDecoderModel>(target.type(), v, site);
        auto url = URL::fromString(std::string_view(v->get_string()));
        if (!url) throw DecodingError::dataCorrupted({site.errorPath(), "Invalid URL string."});
        target.set(std::move(*url));
        return true;
      }
      // False means that `target` was left untouched.
      default: return false;
    }
  }
};

}  // namespace

void JSONDecoder::decodeValue(DecodeTarget& target, std::string_view text) const {
  // Shared, because `decodeTopLevel` takes the root both as the handle to read and as the owner
  // that keeps it alive.
  auto root = std::make_shared<json::value>();
  try {
    *root = jsontext::parse(text, /*fragmentsAllowed=*/true);
  } catch (const JSONSerializationError&) {
    // Carries the parser's exception along as the cause. The path is empty, as no value has been
    // reached.
    throw DecodingError::dataCorrupted({{}, "The given data was not valid JSON.", std::current_exception()});
  }
  tree::TreeDecoder<JSONDecoderModel>::decodeTopLevel(root.get(), root, userInfo_, target);
}

void JSONDecoder::decodeValue(DecodeTarget& target, const json::value& json) const {
  tree::TreeDecoder<JSONDecoderModel>::decodeTopLevel(&json, nullptr, userInfo_, target);
}

// The explicit constructor sets only `object`, which spares wrapping the object in a
// `json::value`.
void JSONDecoder::decodeValue(DecodeTarget& target, const json::object& json) const {
  tree::TreeDecoder<JSONDecoderModel>::decodeTopLevel(JSONHandle(&json), nullptr, userInfo_, target);
}

}  // namespace platform
