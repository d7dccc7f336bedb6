/*
 * Passes the space, hot key and event posting calls on to the installed spaces server, and defines
 * the headless server that answers them from values its setters store. Events are plain objects
 * the caller fills in; they turn into bytes and back as a run of tagged records, and posting one
 * to the headless server adds it to a log. The headless methods here share one mutex, so a query
 * sees a whole update and not half of one. Setting the displays also resets the active space, so
 * an active space chosen by hand has to be set afterwards.
 */
#include "Platform/WindowServer/Spaces.hpp"

#include <bit>
#include <ctime>
#include <utility>

#include "Platform/InstalledBackend.hpp"

namespace platform {

namespace {

// Tags of the records that carry an event's own parts.
constexpr std::uint16_t typeTag = 1;
// The tag numbers are part of the byte format: CGEventCreateData writes them and
// CGEventCreateFromData switches on them, so the two must change together.
constexpr std::uint16_t flagsTag = 2;
constexpr std::uint16_t integerFieldTag = 3;
constexpr std::uint16_t doubleFieldTag = 4;
// Keeps the low 14 bits of a tag, both when writing and when reading: 0xD06D becomes 0x106D, which
// is 4205.
constexpr std::uint16_t tagMask = 0x3FFF;

// Low byte first: 0x40001 in 8 bytes gives 01 00 04 00 and four zeros. Bytes of the value beyond
// the given size are dropped.
void appendLittleEndian(std::vector<std::uint8_t>& bytes, std::uint64_t value, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// The span sets the width and may hold at most 8 bytes, since shifting a 64-bit value by 64 is
// undefined. Each byte is widened before the shift because an int could not hold the upper ones.
std::uint64_t readLittleEndian(std::span<const std::uint8_t> bytes) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) value |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
  return value;
}

// The header is four bytes, length then tag, high byte first, although the numbers inside the
// payloads are low byte first. The length counts the payload alone: a 12-byte field payload makes
// a 16-byte record.
void appendRecord(std::vector<std::uint8_t>& bytes, std::uint16_t tag, const std::vector<std::uint8_t>& payload) {
  const auto length = static_cast<std::uint16_t>(payload.size());
  bytes.push_back(static_cast<std::uint8_t>(length >> 8));
  bytes.push_back(static_cast<std::uint8_t>(length & 0xFF));
  const std::uint16_t masked = tag & tagMask;
  bytes.push_back(static_cast<std::uint8_t>(masked >> 8));
  bytes.push_back(static_cast<std::uint8_t>(masked & 0xFF));
  bytes.insert(bytes.end(), payload.begin(), payload.end());
}

CFTypeRef spaceDictionary(const HeadlessSpacesServer::Space& space) {
  return CFDictionary::create(
      {{"id64", CFNumber::create(space.id)}, {"type", CFNumber::create(static_cast<std::int64_t>(space.type))}});
}

}  // namespace

// A field that was not set reads as 0, so the result does not tell it from one set to 0. Looking
// it up adds no entry, which would otherwise appear in the serialized bytes.
std::int64_t CGEvent::integerValueField(CGEventField field) const {
  auto found = integerFields.find(field);
  return found == integerFields.end() ? 0 : found->second;
}

double CGEvent::doubleValueField(CGEventField field) const {
  auto found = doubleFields.find(field);
  return found == doubleFields.end() ? 0 : found->second;
}

// Null when the installed server makes no events, so callers have to check the result.
CGEventRef CGEventCreate() {
  if (!SpacesServer::current()->makesEvents()) return nullptr;
  return std::make_shared<CGEvent>();
}

CGEventRef CGEventCreateKeyboardEvent(CGKeyCode keyCode, bool keyDown) {
  auto event = CGEventCreate();
  if (!event) return nullptr;
  event->type = keyDown ? kCGEventKeyDown : kCGEventKeyUp;
  event->integerFields[kCGKeyboardEventKeycode] = keyCode;
  return event;
}

// The setters ignore a null event, so the result of a failed creation can be passed straight in.
void CGEventSetIntegerValueField(const CGEventRef& event, CGEventField field, std::int64_t value) {
  if (event) event->integerFields[field] = value;
}

void CGEventSetDoubleValueField(const CGEventRef& event, CGEventField field, double value) {
  if (event) event->doubleFields[field] = value;
}

void CGEventSetFlags(const CGEventRef& event, CGEventFlags flags) {
  if (event) event->flags = flags;
}

// A null event gives no bytes, while a default one still gives its type and flags records. A fresh
// keyboard event takes 8 + 12 + 16 = 36 bytes: type, flags and the key code field.
std::vector<std::uint8_t> CGEventCreateData(const CGEventRef& event) {
  std::vector<std::uint8_t> bytes;
  if (!event) return bytes;
  std::vector<std::uint8_t> payload;
  appendLittleEndian(payload, event->type, 4);
  appendRecord(bytes, typeTag, payload);
  payload.clear();
  appendLittleEndian(payload, event->flags, 8);
  appendRecord(bytes, flagsTag, payload);
  for (const auto& [field, value] : event->integerFields) {
    payload.clear();
    appendLittleEndian(payload, field, 4);
    appendLittleEndian(payload, static_cast<std::uint64_t>(value), 8);
    appendRecord(bytes, integerFieldTag, payload);
  }
  for (const auto& [field, value] : event->doubleFields) {
    payload.clear();
    appendLittleEndian(payload, field, 4);
    // The bit pattern is stored, not a converted number, so the double comes back exactly.
    appendLittleEndian(payload, std::bit_cast<std::uint64_t>(value), 8);
    appendRecord(bytes, doubleFieldTag, payload);
  }
  // Records with other tags go last, wherever they stood in the bytes they were read from, so
  // rewriting parsed bytes can change the order of records.
  for (const auto& record : event->otherRecords) appendRecord(bytes, record.tag, record.payload);
  return bytes;
}

// Parses record by record and gives null as soon as one is cut short or has the wrong size. Empty
// data gives a default event. When a type, flags or field record is repeated, the last one wins.
// The server is not asked, so this works even while it makes no events.
CGEventRef CGEventCreateFromData(std::span<const std::uint8_t> data) {
  auto event = std::make_shared<CGEvent>();
  std::size_t offset = 0;
  while (offset < data.size()) {
    // The offset never passes the end, so this subtraction cannot wrap, and a header is read only
    // when its four bytes are there.
    if (data.size() - offset < 4) return nullptr;
    const std::size_t length = (static_cast<std::size_t>(data[offset]) << 8) | data[offset + 1];
    const auto tag = static_cast<std::uint16_t>(((data[offset + 2] << 8) | data[offset + 3]) & tagMask);
    offset += 4;
    if (data.size() - offset < length) return nullptr;
    const auto payload = data.subspan(offset, length);
    offset += length;
    switch (tag) {
      case typeTag:
        if (length != 4) return nullptr;
        event->type = static_cast<std::uint32_t>(readLittleEndian(payload));
        break;
      case flagsTag:
        if (length != 8) return nullptr;
        event->flags = readLittleEndian(payload);
        break;
      case integerFieldTag:
        if (length != 12) return nullptr;
        event->integerFields[static_cast<CGEventField>(readLittleEndian(payload.first(4)))] =
            static_cast<std::int64_t>(readLittleEndian(payload.subspan(4)));
        break;
      case doubleFieldTag:
        if (length != 12) return nullptr;
        event->doubleFields[static_cast<CGEventField>(readLittleEndian(payload.first(4)))] =
            std::bit_cast<double>(readLittleEndian(payload.subspan(4)));
        break;
      default:
        // Unknown tags are kept with their payload rather than refused, so that they survive being
        // written again.
        event->otherRecords.push_back({tag, std::vector<std::uint8_t>(payload.begin(), payload.end())});
    }
  }
  return event;
}

void CGEventPost(CGEventTapLocation tap, const CGEventRef& event) {
  if (event) SpacesServer::current()->post(tap, *event);
}

// Nanoseconds on a clock that setting the wall time does not move; only differences between two
// readings mean anything.
std::uint64_t machAbsoluteTime() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  // The seconds are widened first so the product is computed in 64 bits: 2 s and 5 ns give
  // 2000000005.
  return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000ULL + static_cast<std::uint64_t>(now.tv_nsec);
}

CGSConnectionID CGSMainConnectionID() { return SpacesServer::current()->mainConnectionID(); }

CGSSpaceID CGSGetActiveSpace(CGSConnectionID connection) { return SpacesServer::current()->activeSpace(connection); }

std::uint32_t CGSSpaceGetType(CGSConnectionID connection, CGSSpaceID space) {
  return SpacesServer::current()->spaceType(connection, space);
}

// Values that are not numbers are skipped, and a null array counts as no windows; the server is
// asked in either case.
CFTypeRef CGSCopySpacesForWindows(CGSConnectionID connection, int mask, const CFArrayRef& windows) {
  std::vector<std::int64_t> numbers;
  if (windows) {
    for (const auto& value : windows->values()) {
      if (auto number = cfCast<CFNumber>(value)) numbers.push_back(number->longLongValue());
    }
  }
  return SpacesServer::current()->spacesForWindows(connection, mask, numbers);
}

CFTypeRef CGSCopyManagedDisplaySpaces(CGSConnectionID connection) {
  return SpacesServer::current()->managedDisplaySpaces(connection);
}

CFTypeRef CGSCopyManagedDisplayForSpace(CGSConnectionID connection, CGSSpaceID space) {
  return SpacesServer::current()->managedDisplayForSpace(connection, space);
}

CGError CGSGetSymbolicHotKeyValue(CGSSymbolicHotKey hotKey, std::uint16_t* keyEquivalent, std::uint16_t* keyCode,
                                  std::uint32_t* modifiers) {
  return SpacesServer::current()->symbolicHotKeyValue(hotKey, keyEquivalent, keyCode, modifiers);
}

bool CGSIsSymbolicHotKeyEnabled(CGSSymbolicHotKey hotKey) {
  return SpacesServer::current()->isSymbolicHotKeyEnabled(hotKey);
}

CGError CGSSetSymbolicHotKeyEnabled(CGSSymbolicHotKey hotKey, bool enabled) {
  return SpacesServer::current()->setSymbolicHotKeyEnabled(hotKey, enabled);
}

std::shared_ptr<SpacesServer> SpacesServer::current() {
  return InstalledBackend<SpacesServer, HeadlessSpacesServer>::current();
}

void SpacesServer::install(std::shared_ptr<SpacesServer> server) {
  InstalledBackend<SpacesServer, HeadlessSpacesServer>::install(std::move(server));
}

// ------------------------------------------------------------ HeadlessSpacesServer

HeadlessSpacesServer::HeadlessSpacesServer() : displays_{ManagedDisplay{"Main", 1, {Space{1, 0}}}} {}

// Replaces all displays and makes the first one's current space active, or 0 when there are none.
void HeadlessSpacesServer::setDisplays(std::vector<ManagedDisplay> displays) {
  std::lock_guard lock(mutex_);
  displays_ = std::move(displays);
  activeSpace_ = displays_.empty() ? 0 : displays_.front().currentSpace;
}

// The space is not looked up in the displays, and their current spaces stay as they are, so
// managedDisplaySpaces still reports the old ones.
void HeadlessSpacesServer::setActiveSpace(CGSSpaceID space) {
  std::lock_guard lock(mutex_);
  activeSpace_ = space;
}

void HeadlessSpacesServer::setSpacesOfWindow(std::int64_t window, std::vector<CGSSpaceID> spaces) {
  std::lock_guard lock(mutex_);
  windowSpaces_[window] = std::move(spaces);
}

// Three cases: no value goes back to the answer built from the displays, a value holding null
// makes the query return null, and any other value is returned as it is.
void HeadlessSpacesServer::setManagedDisplaySpacesAnswer(std::optional<CFTypeRef> answer) {
  std::lock_guard lock(mutex_);
  displaySpacesAnswer_ = std::move(answer);
}

void HeadlessSpacesServer::setMakesEvents(bool makes) {
  std::lock_guard lock(mutex_);
  makesEvents_ = makes;
}

std::vector<HeadlessSpacesServer::PostedEvent> HeadlessSpacesServer::postedEvents() const {
  std::lock_guard lock(mutex_);
  return posted_;
}

void HeadlessSpacesServer::clearPostedEvents() {
  std::lock_guard lock(mutex_);
  posted_.clear();
}

// Replaces the whole entry, its enabled flag included, without logging a change; no value makes
// the hot key unknown again.
void HeadlessSpacesServer::setSymbolicHotKey(CGSSymbolicHotKey hotKey, std::optional<SymbolicHotKeyValue> value) {
  std::lock_guard lock(mutex_);
  if (value) {
    hotKeys_[hotKey] = *value;
  } else {
    hotKeys_.erase(hotKey);
  }
}

void HeadlessSpacesServer::setEnablingFails(bool fails) {
  std::lock_guard lock(mutex_);
  enablingFails_ = fails;
}

std::vector<std::pair<CGSSymbolicHotKey, bool>> HeadlessSpacesServer::enabledChanges() const {
  std::lock_guard lock(mutex_);
  return enabledChanges_;
}

CGSSpaceID HeadlessSpacesServer::activeSpace(CGSConnectionID) {
  std::lock_guard lock(mutex_);
  return activeSpace_;
}

// An unknown space gives 0, which is also the type of the space the server starts with.
std::uint32_t HeadlessSpacesServer::spaceType(CGSConnectionID, CGSSpaceID space) {
  std::lock_guard lock(mutex_);
  for (const auto& display : displays_) {
    for (const auto& candidate : display.spaces) {
      if (candidate.id == space) return candidate.type;
    }
  }
  return 0;
}

// Joins the space lists in the order of the windows asked for. Duplicates stay: two windows that
// are both in space 3 give 3 twice. Windows without an entry add nothing.
CFTypeRef HeadlessSpacesServer::spacesForWindows(CGSConnectionID, int mask, const std::vector<std::int64_t>& windows) {
  std::lock_guard lock(mutex_);
  std::vector<CFTypeRef> spaces;
  // The mask only decides between everything and nothing: one of its low three bits is enough to
  // get all the spaces.
  if ((mask & 7) == 0) return CFArray::create(std::move(spaces));
  for (const auto window : windows) {
    auto found = windowSpaces_.find(window);
    if (found == windowSpaces_.end()) continue;
    for (const auto space : found->second) spaces.push_back(CFNumber::create(space));
  }
  return CFArray::create(std::move(spaces));
}

CFTypeRef HeadlessSpacesServer::managedDisplaySpaces(CGSConnectionID) {
  std::lock_guard lock(mutex_);
  if (displaySpacesAnswer_) return *displaySpacesAnswer_;
  std::vector<CFTypeRef> displays;
  for (const auto& display : displays_) {
    std::vector<CFTypeRef> spaces;
    // Stands in when the display's current space is not in its own list, so the entry still has a
    // Current Space, with type 0.
    Space current{display.currentSpace, 0};
    for (const auto& space : display.spaces) {
      spaces.push_back(spaceDictionary(space));
      if (space.id == display.currentSpace) current = space;
    }
    displays.push_back(CFDictionary::create({{"Display Identifier", CFString::create(display.identifier)},
                                             {"Current Space", spaceDictionary(current)},
                                             {"Spaces", CFArray::create(std::move(spaces))}}));
  }
  return CFArray::create(std::move(displays));
}

CFTypeRef HeadlessSpacesServer::managedDisplayForSpace(CGSConnectionID, CGSSpaceID space) {
  std::lock_guard lock(mutex_);
  for (const auto& display : displays_) {
    for (const auto& candidate : display.spaces) {
      if (candidate.id == space) return CFString::create(display.identifier);
    }
  }
  return nullptr;
}

bool HeadlessSpacesServer::makesEvents() {
  std::lock_guard lock(mutex_);
  return makesEvents_;
}

void HeadlessSpacesServer::post(CGEventTapLocation tap, const CGEvent& event) {
  std::lock_guard lock(mutex_);
  posted_.push_back({tap, event});
}

// An unknown hot key fails and leaves the outputs untouched; a disabled one still succeeds. Each
// output pointer may be null.
CGError HeadlessSpacesServer::symbolicHotKeyValue(CGSSymbolicHotKey hotKey, std::uint16_t* keyEquivalent,
                                                  std::uint16_t* keyCode, std::uint32_t* modifiers) {
  std::lock_guard lock(mutex_);
  auto found = hotKeys_.find(hotKey);
  if (found == hotKeys_.end()) return kCGErrorFailure;
  // Not taken from the stored entry: every known hot key reports this same value.
  if (keyEquivalent != nullptr) *keyEquivalent = 0xFFFF;
  if (keyCode != nullptr) *keyCode = found->second.keyCode;
  if (modifiers != nullptr) *modifiers = found->second.modifiers;
  return kCGErrorSuccess;
}

// False for an unknown hot key as well as a disabled one; symbolicHotKeyValue tells the two apart.
bool HeadlessSpacesServer::isSymbolicHotKeyEnabled(CGSSymbolicHotKey hotKey) {
  std::lock_guard lock(mutex_);
  auto found = hotKeys_.find(hotKey);
  return found != hotKeys_.end() && found->second.enabled;
}

CGError HeadlessSpacesServer::setSymbolicHotKeyEnabled(CGSSymbolicHotKey hotKey, bool enabled) {
  std::lock_guard lock(mutex_);
  auto found = hotKeys_.find(hotKey);
  // Checked before anything is written, so a failed call changes neither the flag nor the log.
  if (enablingFails_ || found == hotKeys_.end()) return kCGErrorFailure;
  found->second.enabled = enabled;
  // Logs each successful call, even one that sets the flag to the value it already had.
  enabledChanges_.emplace_back(hotKey, enabled);
  return kCGErrorSuccess;
}

}  // namespace platform
