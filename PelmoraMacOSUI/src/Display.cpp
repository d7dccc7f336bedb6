/*
 * Reads displays and their spaces from the window server and switches spaces by a relative number
 * of steps. Lookups parse the server's untyped dictionaries into `Display` and `Space` values,
 * dropping what does not fit. An animated switch performs the left or right hot key once per step.
 * A switch without animation posts synthesized swipe events instead, in one of two shapes chosen
 * by the system version, and falls back to the hot key for a step whose events cannot be made.
 */
#include "PelmoraMacOSUI/Display.hpp"

#include <bit>
#include <cmath>
#include <limits>

#include "PelmoraFoundation/Defaults/Defaults.hpp"
#include "PelmoraLog/Log/Logger.hpp"
#include "PelmoraMacOSUI/Screen.hpp"
#include "PelmoraMacOSUtils/Keyboard/SymbolicHotkey.hpp"
#include "PelmoraMacOSUtils/Log/DesktopUtilsLogDomain.hpp"
#include "Platform/Foundation/ProcessInfo.hpp"

namespace pelmora {

namespace {

// Event fields of the synthesized swipe gesture, by number.
namespace gesturefield {
constexpr platform::CGEventField type = 55;
constexpr platform::CGEventField subtype = 110;
constexpr platform::CGEventField flags115 = 115;
constexpr platform::CGEventField value119 = 119;
constexpr platform::CGEventField motion123 = 123;
constexpr platform::CGEventField progress124 = 124;
constexpr platform::CGEventField value125 = 125;
constexpr platform::CGEventField value126 = 126;
constexpr platform::CGEventField velocity129 = 129;
constexpr platform::CGEventField value130 = 130;
constexpr platform::CGEventField phase132 = 132;
constexpr platform::CGEventField phase134 = 134;
constexpr platform::CGEventField direction135 = 135;
constexpr platform::CGEventField value138 = 138;
constexpr platform::CGEventField smallest139 = 139;
constexpr platform::CGEventField timestamp169 = 169;
}  // namespace gesturefield

constexpr std::uint32_t gesturePhases[] = {1, 2, 4};
constexpr std::uint32_t endedPhase = 4;
constexpr platform::OperatingSystemVersion recordGestureLevel{27, 0, 0};
constexpr std::string_view naturalScrollingKey = "com.apple.swipescrolldirection";
constexpr platform::CGEventTapLocation gestureTap = platform::CGEventTapLocation::session;
constexpr std::string_view sourceFile = "PelmoraMacOSUI/Display.cpp";

platform::CGSConnectionID connection() { return platform::CGSMainConnectionID(); }

// Strict parse: a missing field, a floating-point number or an unknown type gives no space, so
// callers never see a half-filled one.
std::optional<Display::Space> spaceFromDictionary(const platform::CFTypeRef& object) {
  auto dictionary = platform::cfCast<platform::CFDictionary>(object);
  if (!dictionary) return std::nullopt;
  auto id = platform::cfCast<platform::CFNumber>(dictionary->get("id64"));
  auto type = platform::cfCast<platform::CFNumber>(dictionary->get("type"));
  if (!id || id->isFloatType() || !type || type->isFloatType()) return std::nullopt;
  // The range is checked before the cast to 32 bits, which would otherwise wrap: 4294967298 would
  // become 2 and pass as a system space.
  if (type->longLongValue() < 0 || type->longLongValue() > std::numeric_limits<std::uint32_t>::max()) {
    return std::nullopt;
  }
  auto spaceType = Display::spaceTypeFromRaw(static_cast<std::uint32_t>(type->longLongValue()));
  if (!spaceType) return std::nullopt;
  return Display::Space{id->longLongValue(), *spaceType};
}

std::optional<Display> displayFromDictionary(const platform::CFTypeRef& object) {
  auto dictionary = platform::cfCast<platform::CFDictionary>(object);
  if (!dictionary) return std::nullopt;
  auto identifier = platform::cfCast<platform::CFString>(dictionary->get("Display Identifier"));
  if (!identifier) return std::nullopt;
  // The current space is required, so a display whose current space has an unknown type is dropped
  // whole.
  auto current = spaceFromDictionary(dictionary->get("Current Space"));
  if (!current) return std::nullopt;
  auto list = platform::cfCast<platform::CFArray>(dictionary->get("Spaces"));
  if (!list) return std::nullopt;
  Display display{identifier->string(), *current, {}};
  for (const auto& entry : list->values()) {
    // A wrong element type fails the whole display, while a dictionary that merely does not parse
    // as a space is skipped on the next line.
    if (!platform::cfCast<platform::CFDictionary>(entry)) return std::nullopt;  // not a list of dictionaries
    if (auto space = spaceFromDictionary(entry)) display.spaces.push_back(*space);
  }
  return display;
}

/// The display identifier of `space`, as the window server gives it.
std::optional<std::string> displayIdentifier(std::int64_t space) {
  auto text = platform::cfCast<platform::CFString>(platform::CGSCopyManagedDisplayForSpace(connection(), space));
  if (!text) return std::nullopt;
  return text->string();
}

void logMoveFailure(std::string_view message, std::string_view function, std::size_t line) {
  // The error is not a parameter but is taken from `AnyError::current()`, so this has to be called
  // from inside a catch handler.
  logger::error(Log::Domains::desktopUtils, Log::Message(std::string(message)),
                {.underlying = AnyError::current()}, Log::SourceCodeLocation(sourceFile, function, line, 0));
}

/// Performs the left (negative `step`) or right hot key once, logging a failure.
void performHotkey(std::int64_t step, std::string_view failure, std::string_view function, std::size_t line) {
  try {
    (step < 0 ? SymbolicHotkey::spaceLeft : SymbolicHotkey::spaceRight).perform();
  } catch (...) {
    // The exception stops here, so a loop of several steps goes on to its next step after a
    // failure.
    logMoveFailure(failure, function, line);
  }
}

/// The pairs of events of one move (second event first) for systems that
/// take the older gesture; empty when an event cannot be made.
std::vector<platform::CGEventRef> pairGestureEvents(std::int64_t step, double velocity) {
  std::vector<platform::CGEventRef> events;
  for (const std::uint32_t phase : gesturePhases) {
    auto first = platform::CGEventCreate();
    auto second = platform::CGEventCreate();
    // One failure discards the phases already built. The caller then sees an empty list and uses
    // the hot key, rather than posting a gesture that starts and never ends.
    if (!first || !second) return {};
    platform::CGEventSetIntegerValueField(first, gesturefield::type, 29);
    platform::CGEventSetIntegerValueField(second, gesturefield::type, 30);
    platform::CGEventSetIntegerValueField(second, gesturefield::subtype, 23);
    platform::CGEventSetIntegerValueField(second, gesturefield::phase132, phase);
    // Only the sign of `step` matters here. Zero would count as left, but the caller returns
    // before building events for it.
    platform::CGEventSetIntegerValueField(second, gesturefield::direction135, step > 0 ? 1 : -2147483647);
    platform::CGEventSetIntegerValueField(second, gesturefield::motion123, 1);
    platform::CGEventSetDoubleValueField(second, gesturefield::value119, 0);
    platform::CGEventSetDoubleValueField(second, gesturefield::velocity129, velocity);
    platform::CGEventSetDoubleValueField(second, gesturefield::value130, 0);
    platform::CGEventSetDoubleValueField(second, gesturefield::smallest139,
                                         static_cast<double>(std::numeric_limits<float>::denorm_min()));
    // The caller posts in list order, so this order is also the posting order: three phases give
    // six events.
    events.push_back(second);
    events.push_back(first);
  }
  return events;
}

/// The one event of each phase of one move for systems that take the
/// gesture record; empty when an event cannot be made.
std::vector<platform::CGEventRef> recordGestureEvents(std::int64_t step) {
  // A missing setting counts as natural scrolling being off.
  const bool natural = Defaults().value(Defaults::Key<bool>(std::string(naturalScrollingKey))).value_or(false);
  double s = natural ? -1 : 1;
  // Natural scrolling and a left step each flip the sign, so both together cancel out: a step of
  // -1 gives 1 with natural scrolling on and -1 with it off.
  if (step < 0) s = -s;
  const double v = s * 0.000016;
  std::vector<platform::CGEventRef> events;
  for (const std::uint32_t phase : gesturePhases) {
    // Only the middle phase carries the full distance of 1 or -1. The first and last carry a tiny
    // value that still has the right sign.
    const double progress = phase == 2 ? s : v;
    auto event = platform::CGEventCreate();
    if (!event) return {};
    platform::CGEventSetIntegerValueField(event, gesturefield::type, 30);
    platform::CGEventSetIntegerValueField(event, gesturefield::subtype, 23);
    platform::CGEventSetIntegerValueField(event, gesturefield::phase132, phase);
    platform::CGEventSetIntegerValueField(event, gesturefield::phase134, phase);
    // The integer field receives the bits of the progress as a 32-bit float, not its rounded
    // value: 1.0 is stored as 0x3F800000, or 1065353216. The same progress is also set as a double
    // below.
    platform::CGEventSetIntegerValueField(event, gesturefield::direction135,
                                          std::bit_cast<std::uint32_t>(static_cast<float>(progress)));
    platform::CGEventSetIntegerValueField(event, gesturefield::motion123, 1);
    platform::CGEventSetIntegerValueField(event, gesturefield::flags115, 0);
    platform::CGEventSetDoubleValueField(event, gesturefield::progress124, progress);
    platform::CGEventSetDoubleValueField(event, gesturefield::value125, 0.1);
    platform::CGEventSetDoubleValueField(event, gesturefield::value126, 0);
    platform::CGEventSetDoubleValueField(event, gesturefield::value130, 0);
    platform::CGEventSetDoubleValueField(event, gesturefield::value138, 3.0);
    // Only the last phase has a velocity, 500 or -500, matching the extra block that
    // `gestureRecord` adds for that phase.
    if (phase == endedPhase) platform::CGEventSetDoubleValueField(event, gesturefield::velocity129, s * 500);
    platform::CGEventSetDoubleValueField(event, gesturefield::timestamp169,
                                         static_cast<double>(platform::machAbsoluteTime()));

    // Serialized only after all the fields are set, because the posted event is rebuilt from these
    // bytes and a later change to `event` would be lost.
    std::vector<std::uint8_t> bytes = platform::CGEventCreateData(event);
    const std::vector<std::uint8_t> record = Display::gestureRecord(phase, progress, s, platform::machAbsoluteTime());
    // The length has to fit the two-byte header below. `gestureRecord` gives 68 or 96 bytes, so
    // this guards against a future, longer record.
    if (record.size() > 0xFFFF) return {};
    const auto length = static_cast<std::uint16_t>(record.size());
    const std::uint16_t tag = Display::gestureRecordTag & 0x3FFF;
    // The header is written high byte first, unlike the little-endian record after it: a length of
    // 96 becomes 0x00, 0x60. The mask above keeps the top two bits of the tag clear.
    bytes.push_back(static_cast<std::uint8_t>(length >> 8));
    bytes.push_back(static_cast<std::uint8_t>(length & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(tag >> 8));
    bytes.push_back(static_cast<std::uint8_t>(tag & 0xFF));
    bytes.insert(bytes.end(), record.begin(), record.end());
    auto rebuilt = platform::CGEventCreateFromData(bytes);
    // As above, one failed phase drops the whole move, so the caller never posts part of a
    // gesture.
    if (!rebuilt) return {};
    events.push_back(rebuilt);
  }
  return events;
}

// Writes the lowest `size` bytes, least significant first, and drops the rest: 0x02000000 in four
// bytes becomes 00 00 00 02. `size` must be at most 8, since a shift by 64 is undefined.
void appendLittleEndian(std::vector<std::uint8_t>& bytes, std::uint64_t value, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

}  // namespace

// The strict mapping, used for dictionaries, where an entry with an unknown type can be left out.
std::optional<Display::SpaceType> Display::spaceTypeFromRaw(std::uint32_t raw) {
  switch (raw) {
    case 0:
      return SpaceType::user;
    case 2:
      return SpaceType::system;
    case 4:
      return SpaceType::fullscreen;
    default:
      return std::nullopt;
  }
}

// Unlike `spaceTypeFromRaw`, this has an answer for any number, because `withIdentifier` must
// return a space: a raw 1 is a user space here and nothing there.
Display::SpaceType Display::lenientSpaceType(std::uint32_t raw) {
  if (raw == 4) return SpaceType::fullscreen;
  if (raw == 2) return SpaceType::system;
  return SpaceType::user;
}

Display::Space Display::Space::active() { return withIdentifier(platform::CGSGetActiveSpace(connection())); }

std::optional<Display::Space> Display::Space::forWindow(std::uint32_t windowNumber) {
  auto windows = platform::CFArray::create({platform::CFNumber::create(static_cast<std::int64_t>(windowNumber))});
  auto answer = platform::cfCast<platform::CFArray>(platform::CGSCopySpacesForWindows(connection(), 7, windows));
  // A window reported on no space or on several has no single answer, so both give nothing.
  if (!answer || answer->count() != 1) return std::nullopt;
  auto space = platform::cfCast<platform::CFNumber>(answer->values().front());
  if (!space || space->isFloatType()) return std::nullopt;
  return withIdentifier(space->longLongValue());
}

// Makes a value for any identifier without checking that such a space is in the managed list.
Display::Space Display::Space::withIdentifier(std::int64_t id) {
  return Space{id, lenientSpaceType(platform::CGSSpaceGetType(connection(), id))};
}

bool Display::Space::isActive() const { return id == platform::CGSGetActiveSpace(connection()); }

// Joins two window server answers by the display identifier string: the one given for this space
// and those in the managed list. The result is a snapshot, not a live view.
std::optional<Display> Display::Space::display() const {
  auto identifier = displayIdentifier(id);
  if (!identifier) return std::nullopt;
  for (auto& display : Display::managed()) {
    if (display.identifier == *identifier) return display;
  }
  return std::nullopt;
}

std::shared_ptr<platform::Screen> Display::Space::screen() const {
  auto identifier = displayIdentifier(id);
  if (!identifier) return nullptr;
  for (const auto& screen : platform::Screen::screens()) {
    if (isDisplay(*screen, *identifier)) return screen;
  }
  return nullptr;
}

// Goes over the list twice. The first pass rejects the whole answer if any entry is not a
// dictionary, and the second skips single displays that do not parse, so the result can be shorter
// than the server's list.
std::vector<Display> Display::managed() {
  std::vector<Display> displays;
  auto list = platform::cfCast<platform::CFArray>(platform::CGSCopyManagedDisplaySpaces(connection()));
  if (!list) return displays;
  for (const auto& entry : list->values()) {
    if (!platform::cfCast<platform::CFDictionary>(entry)) return {};  // not a list of dictionaries
  }
  for (const auto& entry : list->values()) {
    if (auto display = displayFromDictionary(entry)) displays.push_back(std::move(*display));
  }
  return displays;
}

std::optional<Display> Display::active() {
  const Space activeSpace = Space::active();
  for (auto& display : managed()) {
    // Each display has a current space of its own, so the active display is the one whose current
    // space equals the active space.
    if (display.currentSpace == activeSpace) return display;
  }
  return std::nullopt;
}

std::vector<Display::Space> Display::userSpaces() const {
  std::vector<Space> result;
  for (const auto& space : spaces) {
    if (space.type == SpaceType::user) result.push_back(space);
  }
  return result;
}

std::uint64_t Display::moveCount(std::int64_t step) {
  if (step >= 0) return static_cast<std::uint64_t>(step);
  // Adding 1 before negating avoids overflow for the smallest 64-bit value, whose positive
  // counterpart does not fit in a signed integer. For -3 this is -(-2) + 1 = 3.
  return static_cast<std::uint64_t>(-(step + 1)) + 1;
}

// `step` is relative: negative moves left, positive moves right, and zero does nothing. It is not
// checked against the number of spaces.
void Display::setCurrentSpace(std::int64_t step, bool animated) const {
  if (!animated) {
    setCurrentSpaceWithoutAnimation(step);
    return;
  }
  const std::uint64_t moves = moveCount(step);
  for (std::uint64_t move = 0; move < moves; ++move) {
    performHotkey(step, step < 0 ? "Cannot move space to the left" : "Cannot move space to the right",
                  "setCurrentSpace(at:animated:)", __LINE__);
  }
}

void Display::setCurrentSpaceWithoutAnimation(std::int64_t step) const {
  const std::uint64_t moves = moveCount(step);
  // Leaving here for zero lets the sign tests below and in the event builders treat every step as
  // left or right.
  if (moves == 0) return;
  const double direction = step < 0 ? -1 : 1;
  // Scaled by the whole distance and then used for each single move: a step of -2 gives -1999998
  // on both. Only the pair events use it.
  const double velocity = direction * static_cast<double>(moves) * 999999;
  const bool withRecord = platform::ProcessInfo::isOperatingSystemAtLeast(recordGestureLevel);
  for (std::uint64_t move = 0; move < moves; ++move) {
    // Built afresh for each move, so the record events carry current timestamps.
    const auto events = withRecord ? recordGestureEvents(step) : pairGestureEvents(step, velocity);
    if (events.empty()) {
      performHotkey(step, "Cannot move space without animation", "setCurrentSpaceWithoutAnimation(at:)", __LINE__);
      continue;
    }
    for (const auto& event : events) platform::CGEventPost(gestureTap, event);
  }
}

std::int32_t Display::fixedPoint(double x) {
  if (std::isnan(x)) return 0;
  const double scaled = std::trunc(x * 65536);
  std::int32_t result;
  // The limits are tested on the double, since casting an out-of-range value to an integer is
  // undefined.
  if (scaled >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    result = std::numeric_limits<std::int32_t>::max();
  } else if (scaled <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
    result = std::numeric_limits<std::int32_t>::min();
  } else {
    result = static_cast<std::int32_t>(scaled);
  }
  // A value too small to represent keeps its sign instead of vanishing: 0.00001 scales to about
  // 0.66, is cut to 0 and returned as 1.
  if (result == 0 && x != 0) return x > 0 ? 1 : -1;
  return result;
}

// Builds 68 bytes, plus 28 more for the ended phase. Order and width of the writes are the format,
// so an added or resized field shifts everything after it.
std::vector<std::uint8_t> Display::gestureRecord(std::uint32_t phase, double progress, double s,
                                                 std::uint64_t timestamp) {
  const bool ended = phase == endedPhase;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(ended ? 96 : 68);
  appendLittleEndian(bytes, timestamp, 8);
  appendLittleEndian(bytes, 0, 8);
  appendLittleEndian(bytes, 0, 4);
  appendLittleEndian(bytes, 0, 4);
  appendLittleEndian(bytes, ended ? 2 : 1, 4);
  appendLittleEndian(bytes, 40, 4);
  appendLittleEndian(bytes, 23, 4);
  // The shift puts the phase in the last of the four bytes: phase 2 is written as 00 00 00 02.
  appendLittleEndian(bytes, static_cast<std::uint64_t>(phase) << 24, 4);
  appendLittleEndian(bytes, 0, 4);  // one byte 0, three bytes 0
  appendLittleEndian(bytes, 6553, 4);
  appendLittleEndian(bytes, 0, 4);
  appendLittleEndian(bytes, 0, 4);
  appendLittleEndian(bytes, 0, 4);
  appendLittleEndian(bytes, 1, 2);
  appendLittleEndian(bytes, 3, 2);
  // The cast to unsigned keeps the two's complement bits, so a progress of -1 is written as 00 00
  // FF FF.
  appendLittleEndian(bytes, static_cast<std::uint32_t>(fixedPoint(progress)), 4);
  if (ended) {
    appendLittleEndian(bytes, 28, 4);
    appendLittleEndian(bytes, 9, 4);
    appendLittleEndian(bytes, 0, 4);
    appendLittleEndian(bytes, 1, 4);  // one byte 1, three bytes 0
    appendLittleEndian(bytes, static_cast<std::uint32_t>(fixedPoint(s * 500)), 4);
    appendLittleEndian(bytes, 0, 8);
  }
  return bytes;
}

}  // namespace pelmora
