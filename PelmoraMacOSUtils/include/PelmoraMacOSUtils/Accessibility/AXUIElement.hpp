#pragma once
// The working surface of an accessibility element (`platform::AXUIElementRef`):
// typed and raw attribute reads and writes, parameterized reads, several
// attributes in one request, actions, the owning process, application and
// window, hit-testing, a subtree search and the messaging timeout.
//
//   auto app = AXUIElement::application(pid);
//   auto window = AXUIElement::attribute(app, AXUIElement::Attributes::focusedWindow);
//   auto [title, frame] = AXUIElement::attributes(*window, false, Attributes::title, Attributes::position);
//
// Failures are `AXUIElement::Error` (statuses mapped by `Error::fromStatus`);
// `windowID` may also throw the window list's `CommonError`. The platform's
// "no value" status reads as absent in the typed and raw single reads and in
// `elementAt`, and as an empty list in `actions` (for "action unsupported").
// Nothing is cached: every call asks the element's application.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "PelmoraMacOSUtils/Accessibility/AXUIElementAttribute.hpp"
#include "PelmoraMacOSUtils/Accessibility/AXUIElementCoding.hpp"
#include "PelmoraMacOSUtils/Accessibility/AXUIElementError.hpp"
#include "Platform/Accessibility/Accessibility.hpp"
#include "Platform/Application/Application.hpp"

namespace pelmora {

/// The window-server number of the window `element` belongs to, through
/// the system's private lookup; "not implemented" (-25208) without touching
/// `window` when the system does not offer it.
platform::AXError AXUIElementGetWindow(const platform::AXUIElementRef& element, std::uint32_t* window);

}  // namespace pelmora

namespace pelmora::AXUIElement {

using Element = platform::AXUIElementRef;
using ProcessID = platform::AXProcessID;

/// A parameterized attribute: takes a `P`, answers a `V`.
template <class P, class V>
struct ParameterizedAttribute {
  using Parameter = P;
  using Value = V;
  std::string name;
  friend bool operator==(const ParameterizedAttribute& a, const ParameterizedAttribute& b) { return a.name == b.name; }
};

namespace ParameterizedAttributes {
inline const ParameterizedAttribute<platform::CFRange, platform::CFAttributedStringRef> attributedStringForRange{
    "AXAttributedStringForRange"};
inline const ParameterizedAttribute<platform::CFRange, platform::CGRect> boundsForRange{"AXBoundsForRange"};
inline const ParameterizedAttribute<std::vector<std::int64_t>, platform::AXUIElementRef> cellForColumnAndRow{
    "AXCellForColumnAndRow"};
inline const ParameterizedAttribute<std::int64_t, std::int64_t> lineForIndex{"AXLineForIndex"};
inline const ParameterizedAttribute<std::int64_t, platform::CFRange> rangeForIndex{"AXRangeForIndex"};
inline const ParameterizedAttribute<std::int64_t, platform::CFRange> rangeForLine{"AXRangeForLine"};
inline const ParameterizedAttribute<platform::CGPoint, platform::CFRange> rangeForPosition{"AXRangeForPosition"};
inline const ParameterizedAttribute<platform::CFRange, platform::Data> rtff{"AXRTFForRange"};
inline const ParameterizedAttribute<std::int64_t, platform::CFRange> styleRangeForIndex{"AXStyleRangeForIndex"};
inline const ParameterizedAttribute<platform::CFRange, std::string> stringForRange{"AXStringForRange"};
inline const ParameterizedAttribute<platform::CGPoint, platform::CGPoint> layoutPointForScreenPoint{
    "AXLayoutPointForScreenPoint"};
inline const ParameterizedAttribute<platform::CGPoint, platform::CGPoint> screenPointForLayoutPoint{
    "AXScreenPointForLayoutPoint"};
inline const ParameterizedAttribute<platform::CGSize, platform::CGSize> layoutSizeForScreenSize{
    "AXLayoutSizeForScreenSize"};
inline const ParameterizedAttribute<platform::CGSize, platform::CGSize> screenSizeForLayoutSize{
    "AXScreenSizeForLayoutSize"};
}  // namespace ParameterizedAttributes

// ---------------------------------------------------------------- makers and trust

/// The system-wide element.
Element system();
/// The application element of a process.
Element application(ProcessID process);
Element application(const platform::RunningApplication& application);
/// Whether this process may use the interface (no prompt).
bool isProcessTrusted();
/// As `isProcessTrusted`, showing the system's prompt when it may not.
bool isProcessTrustedWithPrompt();
/// Whether "APP_SANDBOX_CONTAINER_ID" is in the environment.
bool isSandboxingEnabled();

// ---------------------------------------------------------------- raw attributes

std::vector<std::string> attributeNames(const Element& element);
std::vector<std::string> parameterizedAttributeNames(const Element& element);
/// The value as the platform gives it (possibly the null object); absent for no value.
platform::CFTypeRef attribute(const Element& element, std::string_view name);
/// Several values in one request; see the top of the file for `ignoreErrors`.
std::vector<platform::CFTypeRef> attributes(const Element& element, const std::vector<std::string>& names,
                                            bool ignoreErrors);
/// Every error fails, "no value" included.
platform::CFTypeRef attribute(const Element& element, std::string_view name, const platform::CFTypeRef& parameter);
bool isWritable(const Element& element, std::string_view name);
void setAttribute(const Element& element, std::string_view name, const platform::CFTypeRef& value);

namespace detail {
platform::CFTypeRef copyValue(const Element& element, std::string_view name);
platform::CFTypeRef copyParameterizedValue(const Element& element, std::string_view name,
                                           const platform::CFTypeRef& parameter);
platform::CFArrayRef copyMultiple(const Element& element, const std::vector<std::string>& names, bool ignoreErrors);

template <class V>
std::optional<V> decodeOrThrow(const platform::CFTypeRef& value) {
  if (!value || platform::CFGetTypeID(value) == platform::CFNullGetTypeID()) return std::nullopt;
  try {
    return deserializeForAX<V>(value);
  } catch (const platform::DecodingError& error) {
    throw Error::decodingError(error);
  }
}

template <class V>
platform::CFTypeRef encodeOrThrow(const std::optional<V>& value) {
  if (!value) return platform::kCFNull();
  try {
    return serializeForAX<V>(*value);
  } catch (const platform::EncodingError& error) {
    throw Error::encodingError(error);
  }
}

template <class V>
std::optional<V> decodeOrAbsent(const platform::CFTypeRef& value) {
  if (!value || platform::CFGetTypeID(value) == platform::CFNullGetTypeID()) return std::nullopt;
  try {
    return deserializeForAX<V>(value);
  } catch (const platform::DecodingError&) {
    return std::nullopt;
  }
}
}  // namespace detail

// ---------------------------------------------------------------- typed attributes

/// The attribute's value; absent for no value or the null object.
template <class V>
  requires Decodable<V> && Encodable<V>
std::optional<V> attribute(const Element& element, const Attribute<V>& attribute) {
  return detail::decodeOrThrow<V>(detail::copyValue(element, attribute.name));
}

/// The parameterized attribute's value for `parameter` (absent: sent as the null object).
template <class P, class V>
  requires Decodable<P> && Encodable<P> && Decodable<V> && Encodable<V>
std::optional<V> attribute(const Element& element, const ParameterizedAttribute<P, V>& attribute,
                           const std::optional<P>& parameter) {
  platform::CFTypeRef encoded = detail::encodeOrThrow(parameter);
  try {
    return detail::decodeOrThrow<V>(detail::copyParameterizedValue(element, attribute.name, encoded));
  } catch (const Error& error) {
    if (error.kind() == Error::Kind::noValue) return std::nullopt;
    throw;
  }
}

/// Two or more attributes in one request, one optional value each, in
/// order. A value that does not decode is absent.
template <class... V>
  requires(sizeof...(V) >= 2 && ((Decodable<V> && Encodable<V>) && ...))
std::tuple<std::optional<V>...> attributes(const Element& element, bool ignoreErrors, const Attribute<V>&... list) {
  platform::CFArrayRef values = detail::copyMultiple(element, {list.name...}, ignoreErrors);
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    return std::tuple<std::optional<V>...>{detail::decodeOrAbsent<V>(values->at(I))...};
  }(std::index_sequence_for<V...>{});
}

template <class V>
bool isWritable(const Element& element, const Attribute<V>& attribute) {
  return isWritable(element, attribute.name);
}

/// Writes `value` (absent: the null object).
template <class V>
  requires Decodable<V> && Encodable<V>
void setAttribute(const Element& element, const Attribute<V>& attribute, const std::optional<V>& value) {
  setAttribute(element, attribute.name, detail::encodeOrThrow(value));
}

/// The subscript: a read with every failure as absent, a write with every failure ignored.
template <class V>
  requires Decodable<V> && Encodable<V>
std::optional<V> read(const Element& element, const Attribute<V>& attribute) {
  try {
    return AXUIElement::attribute(element, attribute);
  } catch (const Error&) {
    return std::nullopt;
  }
}
template <class V>
  requires Decodable<V> && Encodable<V>
void write(const Element& element, const Attribute<V>& attribute, const std::optional<V>& value) {
  try {
    setAttribute(element, attribute, value);
  } catch (const Error&) {
  }
}

// ---------------------------------------------------------------- actions

std::vector<Action> actions(const Element& element);
void action(const Element& element, const Action& action);
/// The empty text when the element describes the action with nothing.
std::string actionDescription(const Element& element, const Action& action);

// ---------------------------------------------------------------- readers

/// "AXPosition" and "AXSize" together; absent unless both read.
std::optional<platform::CGRect> windowFrame(const Element& element);
/// The selected text: "AXSelectedText", else the text of the selected range.
std::optional<std::string> selectionText(const Element& element);

// ---------------------------------------------------------------- process, application and window

ProcessID applicationProcessId(const Element& element);
Element application(const Element& element);
/// Throws `illegalArgument` when no running application has the element's process.
std::shared_ptr<platform::RunningApplication> runningApplication(const Element& element);
/// The window number from the private lookup; absent when it fails or gives 0.
std::optional<std::uint32_t> directWindowID(const Element& element);
/// `directWindowID`, else the first listed window of the element's process
/// whose bounds equal its frame (the zero rectangle without one).
std::optional<std::uint32_t> windowID(const Element& element);

// ---------------------------------------------------------------- other

/// The element at a screen point, asked of the system-wide or an application element.
std::optional<Element> elementAt(const Element& element, platform::CGPoint point);
/// The first element, depth first from `element` itself, that `predicate`
/// accepts; each element is tested once, also in a tree with cycles.
std::optional<Element> firstDescendent(const Element& element, const std::function<bool(const Element&)>& predicate);
/// The messaging timeout in seconds; absent or not above 0: the default.
void setTimeout(const Element& element, std::optional<double> seconds);

}  // namespace pelmora::AXUIElement
