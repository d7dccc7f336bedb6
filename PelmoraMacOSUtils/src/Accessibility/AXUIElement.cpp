/*
 * Asks the platform's accessibility calls about elements, changes them, and turns failing status
 * codes into `Error` exceptions through `Error::throwIfFailed`. A "no value" status is answered as
 * null or nothing by `detail::copyValue` and `elementAt` instead of being thrown. The readers
 * further down build on these calls: the selected text is tried from three sources in turn, and a
 * window number is first asked for directly, then found by comparing window frames. Nothing is
 * cached between calls, so a repeated question goes to the platform again.
 */
#include "PelmoraMacOSUtils/Accessibility/AXUIElement.hpp"

#include <unordered_set>
#include <utility>

#include "PelmoraMacOSUtils/WindowServer/CGWindow.hpp"
#include "Platform/Foundation/ProcessInfo.hpp"

namespace pelmora {

// The lookup can come back empty, and the caller then gets `kAXErrorNotImplemented` as a plain
// status, with `window` left as it was. `directWindowID` relies on that to answer nothing rather
// than throw.
platform::AXError AXUIElementGetWindow(const platform::AXUIElementRef& element, std::uint32_t* window) {
  if (auto lookup = platform::privateAXUIElementGetWindow()) return lookup(element, window);
  return platform::kAXErrorNotImplemented;
}

}  // namespace pelmora

namespace pelmora::AXUIElement {
namespace {

constexpr std::string_view kSandboxVariable = "APP_SANDBOX_CONTAINER_ID";

bool isNoValue(platform::AXError status) { return status == platform::kAXErrorNoValue; }

// A null list gives an empty result. Entries that are not strings are skipped, so the result can
// be shorter than the list and its positions need not match.
std::vector<std::string> names(const platform::CFArrayRef& list) {
  std::vector<std::string> result;
  if (!list) return result;
  for (const auto& entry : *list) {
    if (auto text = platform::cfCast<platform::CFString>(entry)) result.push_back(text->string());
  }
  return result;
}

// The prompt option is passed in both cases, as true or as false, so whether the user sees a
// dialog is decided here and not by a default. The answer is the state at the time of the call; it
// does not wait for the user to react to the dialog.
bool trusted(bool prompt) {
  auto options = platform::CFDictionary::create(
      {{platform::kAXTrustedCheckOptionPrompt, prompt ? platform::kCFBooleanTrue() : platform::kCFBooleanFalse()}});
  return platform::AXIsProcessTrustedWithOptions(options);
}

/// Every failing read counts as absent.
template <class V>
std::optional<V> readQuietly(const Element& element, const Attribute<V>& attribute) {
  return read(element, attribute);
}

/// Counts UTF-16 code units up to each UTF-8 offset, and cuts `text`
/// between two UTF-16 offsets; nothing when an offset splits a character.
std::optional<std::string> utf16Slice(const std::string& text, std::int64_t from, std::int64_t to,
                                      std::int64_t* totalUnits) {
  // Example: "a", a character of four UTF-8 bytes, then "b". Characters start at units 0, 1 and 3
  // and at bytes 0, 1 and 5; the text ends at unit 4, byte 6. A slice from 1 to 3 is bytes 1 to 5.
  // A slice from 2 finds no start, since the count steps from 1 to 3, and the result is nothing.
  std::int64_t units = 0;
  std::optional<std::size_t> start, end;
  std::size_t i = 0;
  while (true) {
    // Both offsets are compared before the end-of-text test, so that an offset equal to the full
    // length still gets a position. For "ab" and `to` 2, the match happens at byte 2, just before
    // the loop ends.
    if (units == from && !start) start = i;
    if (units == to && !end) end = i;
    if (i >= text.size()) break;
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // Characters of four UTF-8 bytes lie above U+FFFF and take a surrogate pair in UTF-16; shorter
    // ones take a single unit.
    units += length == 4 ? 2 : 1;
    i += length;
  }
  // The loop walks the whole text even after both offsets are found, and the total is stored
  // before the slice can fail. `utf16Length` depends on this: it asks for the slice 0 to 0 only to
  // get the total.
  if (totalUnits) *totalUnits = units;
  if (!start || !end) return std::nullopt;
  return text.substr(*start, *end - *start);
}

std::int64_t utf16Length(const std::string& text) {
  std::int64_t units = 0;
  (void)utf16Slice(text, 0, 0, &units);
  return units;
}

}  // namespace

// ---------------------------------------------------------------- makers and trust

Element system() { return platform::AXUIElementCreateSystemWide(); }

Element application(ProcessID process) { return platform::AXUIElementCreateApplication(process); }

Element application(const platform::RunningApplication& application) {
  return platform::AXUIElementCreateApplication(application.processIdentifier());
}

bool isProcessTrusted() { return trusted(false); }

bool isProcessTrustedWithPrompt() { return trusted(true); }

// The presence of the variable decides, not its content. The system sets it for processes that run
// in an app sandbox.
bool isSandboxingEnabled() {
  return platform::ProcessInfo::environment().contains(std::string(kSandboxVariable));
}

// ---------------------------------------------------------------- raw attributes

namespace detail {

platform::CFTypeRef copyValue(const Element& element, std::string_view name) {
  platform::CFTypeRef value;
  const platform::AXError status = platform::AXUIElementCopyAttributeValue(element, name, &value);
  // This test has to come before `throwIfFailed`, which would turn the same status into an `Error`
  // of kind `noValue`. Callers can thus tell an attribute without a value (null) from a failed
  // read (exception).
  if (isNoValue(status)) return nullptr;
  Error::throwIfFailed(status);
  return value;
}

// Unlike `copyValue`, this makes no exception for "no value": that status is thrown like the other
// failures.
platform::CFTypeRef copyParameterizedValue(const Element& element, std::string_view name,
                                           const platform::CFTypeRef& parameter) {
  platform::CFTypeRef value;
  Error::throwIfFailed(platform::AXUIElementCopyParameterizedAttributeValue(element, name, parameter, &value));
  return value;
}

// The request list keeps the order of `names`, and callers pair values with names by position.
// With `ignoreErrors` false the platform stops at the first attribute that fails and the call
// throws; with true, a failing attribute leaves an error value in its slot and the others are
// still read.
platform::CFArrayRef copyMultiple(const Element& element, const std::vector<std::string>& names, bool ignoreErrors) {
  auto list = platform::CFArray::create();
  for (const auto& name : names) list->append(platform::CFString::create(name));
  platform::CFArrayRef values;
  Error::throwIfFailed(platform::AXUIElementCopyMultipleAttributeValues(
      element, list, ignoreErrors ? 0 : platform::kAXCopyMultipleAttributeOptionStopOnError, &values));
  if (!values) throw Error(Error::Kind::noValue);
  // A list of another length could no longer be paired with the names, so it is reported as
  // corrupt data instead of being handed on.
  if (values->count() != names.size()) {
    throw Error::decodingError(platform::DecodingError::dataCorrupted({{}, "Resulted array has unexpected length"}));
  }
  return values;
}

}  // namespace detail

std::vector<std::string> attributeNames(const Element& element) {
  platform::CFArrayRef list;
  Error::throwIfFailed(platform::AXUIElementCopyAttributeNames(element, &list));
  return names(list);
}

std::vector<std::string> parameterizedAttributeNames(const Element& element) {
  platform::CFArrayRef list;
  Error::throwIfFailed(platform::AXUIElementCopyParameterizedAttributeNames(element, &list));
  return names(list);
}

platform::CFTypeRef attribute(const Element& element, std::string_view name) {
  return detail::copyValue(element, name);
}

// The untyped counterpart of `detail::copyMultiple`: a null result becomes an empty list instead
// of an exception, and the count is not compared with the names. An empty request returns without
// asking the platform.
std::vector<platform::CFTypeRef> attributes(const Element& element, const std::vector<std::string>& names,
                                            bool ignoreErrors) {
  if (names.empty()) return {};
  auto list = platform::CFArray::create();
  for (const auto& name : names) list->append(platform::CFString::create(name));
  platform::CFArrayRef values;
  Error::throwIfFailed(platform::AXUIElementCopyMultipleAttributeValues(
      element, list, ignoreErrors ? 0 : platform::kAXCopyMultipleAttributeOptionStopOnError, &values));
  if (!values) return {};
  return values->values();
}

platform::CFTypeRef attribute(const Element& element, std::string_view name, const platform::CFTypeRef& parameter) {
  return detail::copyParameterizedValue(element, name, parameter);
}

bool isWritable(const Element& element, std::string_view name) {
  bool settable = false;
  Error::throwIfFailed(platform::AXUIElementIsAttributeSettable(element, name, &settable));
  return settable;
}

void setAttribute(const Element& element, std::string_view name, const platform::CFTypeRef& value) {
  Error::throwIfFailed(platform::AXUIElementSetAttributeValue(element, name, value));
}

// ---------------------------------------------------------------- actions

std::vector<Action> actions(const Element& element) {
  platform::CFArrayRef list;
  const platform::AXError status = platform::AXUIElementCopyActionNames(element, &list);
  // An element that does not support actions simply has none, so this status gives an empty list
  // and does not reach `throwIfFailed`.
  if (status == platform::kAXErrorActionUnsupported) return {};
  Error::throwIfFailed(status);
  std::vector<Action> result;
  for (auto& name : names(list)) result.push_back(Action{std::move(name)});
  return result;
}

void action(const Element& element, const Action& action) {
  Error::throwIfFailed(platform::AXUIElementPerformAction(element, action.name));
}

std::string actionDescription(const Element& element, const Action& action) {
  platform::CFStringRef description;
  Error::throwIfFailed(platform::AXUIElementCopyActionDescription(element, action.name, &description));
  return description ? description->string() : std::string();
}

// ---------------------------------------------------------------- readers

std::optional<platform::CGRect> windowFrame(const Element& element) {
  auto position = readQuietly(element, Attributes::position);
  auto size = readQuietly(element, Attributes::size);
  if (!position || !size) return std::nullopt;
  return platform::CGRect(*position, *size);
}

std::optional<std::string> selectionText(const Element& element) {
  // An empty string is not taken as the answer, because the element may still report a selected
  // range; the search goes on with that.
  if (auto selected = readQuietly(element, Attributes::selectedText); selected && !selected->empty()) {
    return selected;
  }
  auto range = readQuietly(element, Attributes::selectedTextRange);
  // A range of length 0 is a caret without a selection.
  if (!range || range->length <= 0) return std::nullopt;
  std::optional<std::string> forRange;
  // This read is just one of several ways to the text, so its failure is swallowed and the text is
  // cut from the whole value below.
  try {
    forRange = attribute(element, ParameterizedAttributes::stringForRange, std::optional<platform::CFRange>(*range));
  } catch (const Error&) {
  }
  if (forRange && !forRange->empty()) return forRange;
  // The last source is the complete value. The bounds test subtracts the length from the total
  // instead of adding it to the location, so a huge location cannot overflow. With a value of 5
  // units, location 3 and length 3, the test is 3 > 2 and the result is nothing.
  auto value = readQuietly(element, Attributes::value<std::string>());
  if (!value) return std::nullopt;
  // Both ends must lie inside the value (in UTF-16 units, as ranges count).
  if (range->location < 0 || range->location > utf16Length(*value) - range->length) return std::nullopt;
  auto piece = utf16Slice(*value, range->location, range->location + range->length, nullptr);
  if (!piece || piece->empty()) return std::nullopt;
  return piece;
}

// ---------------------------------------------------------------- process, application and window

ProcessID applicationProcessId(const Element& element) {
  ProcessID process = 0;
  Error::throwIfFailed(platform::AXUIElementGetPid(element, &process));
  return process;
}

Element application(const Element& element) { return application(applicationProcessId(element)); }

// An element can name a process that is not found among the running applications, for example
// because it has quit since; that is thrown as `illegalArgument`, so the returned pointer is not
// null.
std::shared_ptr<platform::RunningApplication> runningApplication(const Element& element) {
  auto running = platform::runningApplicationWithProcessIdentifier(applicationProcessId(element));
  if (!running) throw Error(Error::Kind::illegalArgument);
  return running;
}

std::optional<std::uint32_t> directWindowID(const Element& element) {
  std::uint32_t window = 0;
  // A window number of 0 counts as no window even when the call reports success.
  if (AXUIElementGetWindow(element, &window) != platform::kAXErrorSuccess || window == 0) return std::nullopt;
  return window;
}

std::optional<std::uint32_t> windowID(const Element& element) {
  if (auto direct = directWindowID(element)) return direct;
  const ProcessID process = applicationProcessId(element);
  const platform::CGRect frame = windowFrame(element).value_or(platform::CGRect::zero());
  // The fallback looks for a window of the same process whose origin and size equal the element's
  // frame exactly. The first match in list order wins, so of two windows with equal frames the
  // earlier one is returned.
  for (const CGWindow& window : CGWindow::allWindows()) {
    if (window.processIdentifier() != process) continue;
    auto bounds = window.bounds();
    if (bounds && bounds->origin == frame.origin && bounds->size == frame.size) return window.id;
  }
  return std::nullopt;
}

// ---------------------------------------------------------------- other

std::optional<Element> elementAt(const Element& element, platform::CGPoint point) {
  Element found;
  const platform::AXError status = platform::AXUIElementCopyElementAtPosition(
      element, static_cast<float>(point.x), static_cast<float>(point.y), &found);
  // Finding nothing at the point is an ordinary answer here, whether it arrives as this status or
  // as success with a null element. Other failures throw.
  if (isNoValue(status)) return std::nullopt;
  Error::throwIfFailed(status);
  if (!found) return std::nullopt;
  return found;
}

// Searches depth first with its own stack instead of recursion, so a deep tree does not use up the
// call stack. `element` itself is tested first. Children are pushed in order and taken from the
// back, so the last child and its subtree come before its earlier siblings.
std::optional<Element> firstDescendent(const Element& element,
                                       const std::function<bool(const Element&)>& predicate) {
  std::vector<Element> stack{element};
  std::unordered_set<platform::CFTypeRef, platform::CFHasher, platform::CFEqualTo> visited;
  while (!stack.empty()) {
    Element current = std::move(stack.back());
    stack.pop_back();
    // An element reached a second time is skipped. Without this, a cycle among the children would
    // keep the loop running forever.
    if (!visited.insert(current).second) continue;
    if (predicate(current)) return current;
    for (auto& child : read(current, Attributes::childElements).value_or(std::vector<Element>{})) {
      stack.push_back(std::move(child));
    }
  }
  return std::nullopt;
}

void setTimeout(const Element& element, std::optional<double> seconds) {
  float timeout = 0;
  if (seconds) {
    timeout = static_cast<float>(*seconds);
    // Written as a negated comparison so that NaN is caught along with zero and negative values.
    // All of them, and a missing `seconds`, become 0, which tells the platform to go back to its
    // default timeout.
    if (!(timeout > 0)) timeout = 0;
  }
  Error::throwIfFailed(platform::AXUIElementSetMessagingTimeout(element, timeout));
}

}  // namespace pelmora::AXUIElement
