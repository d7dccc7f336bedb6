#pragma once
// The window server's Spaces, synthesized events and symbolic hot keys.
//
// Spaces: the managed displays, each with its current Space and its list of
// Spaces, the active Space, a Space's type and the Spaces a window is on,
// answered as the window server answers them (property-list objects of the
// shapes below). Events: an event is a type, modifier flags and fields set
// by number (integer or double); it serializes to bytes and is rebuilt from
// them; posting hands it to the window server. Symbolic hot keys: the
// system's numbered shortcuts, read, enabled and disabled by number.
//
// Everything goes through the installed `SpacesServer`, by default a
// `HeadlessSpacesServer`: one display ("Main") with one user Space, no
// symbolic hot keys (reading one fails, as where none are configured),
// and a record of every posted event. Tests install one they have filled.
//
// Shapes of the answers:
//   managed display spaces: array of {"Display Identifier": text,
//     "Current Space": {"id64": integer, "type": integer},
//     "Spaces": [{"id64", "type"}, ...]}
//   spaces for windows: array of Space identifiers (integers)
//   managed display for a Space: the display identifier text
//
// Serialized events are a sequence of field records, each an unsigned
// 16-bit big-endian payload length, an unsigned 16-bit big-endian tag (14
// bits) and the payload. Records of tags this layer does not read are kept,
// byte for byte, and written again after the event's own records.
//
// Thread-safe.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Platform/CoreFoundation/CoreFoundation.hpp"

namespace platform {

using CGSConnectionID = std::int32_t;
using CGSSpaceID = std::int64_t;
using CGSSymbolicHotKey = std::uint32_t;
using CGError = std::int32_t;
using CGEventFlags = std::uint64_t;
using CGEventField = std::uint32_t;
using CGKeyCode = std::uint16_t;

inline constexpr CGError kCGErrorSuccess = 0;
inline constexpr CGError kCGErrorFailure = 1000;

enum class CGEventTapLocation : std::uint32_t { hid = 0, session = 1, annotatedSession = 2 };

/// Event types this layer makes.
inline constexpr std::uint32_t kCGEventNull = 0;
inline constexpr std::uint32_t kCGEventKeyDown = 10;
inline constexpr std::uint32_t kCGEventKeyUp = 11;
/// The integer field holding a keyboard event's key code.
inline constexpr CGEventField kCGKeyboardEventKeycode = 9;

/// One record of a serialized event.
struct CGEventFieldRecord {
  std::uint16_t tag = 0;
  std::vector<std::uint8_t> payload;

  friend bool operator==(const CGEventFieldRecord&, const CGEventFieldRecord&) = default;
};

class CGEvent {
 public:
  std::uint32_t type = kCGEventNull;
  CGEventFlags flags = 0;
  std::map<CGEventField, std::int64_t> integerFields;
  std::map<CGEventField, double> doubleFields;
  /// Records the event was rebuilt with whose tags carry no field of its own.
  std::vector<CGEventFieldRecord> otherRecords;

  /// The field's value; 0 when it was not set.
  std::int64_t integerValueField(CGEventField field) const;
  double doubleValueField(CGEventField field) const;

  friend bool operator==(const CGEvent&, const CGEvent&) = default;
};
using CGEventRef = std::shared_ptr<CGEvent>;

/// An empty event (no event source); null when the window server makes none.
CGEventRef CGEventCreate();
/// A key-down (`keyDown`) or key-up event for `keyCode`; null as above.
CGEventRef CGEventCreateKeyboardEvent(CGKeyCode keyCode, bool keyDown);
void CGEventSetIntegerValueField(const CGEventRef& event, CGEventField field, std::int64_t value);
void CGEventSetDoubleValueField(const CGEventRef& event, CGEventField field, double value);
void CGEventSetFlags(const CGEventRef& event, CGEventFlags flags);
/// The event's bytes.
std::vector<std::uint8_t> CGEventCreateData(const CGEventRef& event);
/// The event `data` describes; null when the bytes are not a whole sequence
/// of records or a record of the event's own has the wrong size.
CGEventRef CGEventCreateFromData(std::span<const std::uint8_t> data);
/// Posts `event` at `tap`.
void CGEventPost(CGEventTapLocation tap, const CGEventRef& event);
/// A monotonic tick count (nanoseconds) for event timestamps.
std::uint64_t machAbsoluteTime();

CGSConnectionID CGSMainConnectionID();
CGSSpaceID CGSGetActiveSpace(CGSConnectionID connection);
std::uint32_t CGSSpaceGetType(CGSConnectionID connection, CGSSpaceID space);
/// The Spaces (selected by `mask`) that the windows numbered in `windows` are on.
CFTypeRef CGSCopySpacesForWindows(CGSConnectionID connection, int mask, const CFArrayRef& windows);
CFTypeRef CGSCopyManagedDisplaySpaces(CGSConnectionID connection);
CFTypeRef CGSCopyManagedDisplayForSpace(CGSConnectionID connection, CGSSpaceID space);

/// The hot key's key equivalent, key code and modifier mask (event-flag
/// layout); non-zero when they cannot be read.
CGError CGSGetSymbolicHotKeyValue(CGSSymbolicHotKey hotKey, std::uint16_t* keyEquivalent, std::uint16_t* keyCode,
                                  std::uint32_t* modifiers);
bool CGSIsSymbolicHotKeyEnabled(CGSSymbolicHotKey hotKey);
CGError CGSSetSymbolicHotKeyEnabled(CGSSymbolicHotKey hotKey, bool enabled);

class SpacesServer {
 public:
  virtual ~SpacesServer() = default;

  static std::shared_ptr<SpacesServer> current();
  /// Installs `server`; null restores a new headless one.
  static void install(std::shared_ptr<SpacesServer> server);

  virtual CGSConnectionID mainConnectionID() = 0;
  virtual CGSSpaceID activeSpace(CGSConnectionID connection) = 0;
  virtual std::uint32_t spaceType(CGSConnectionID connection, CGSSpaceID space) = 0;
  virtual CFTypeRef spacesForWindows(CGSConnectionID connection, int mask, const std::vector<std::int64_t>& windows) = 0;
  virtual CFTypeRef managedDisplaySpaces(CGSConnectionID connection) = 0;
  virtual CFTypeRef managedDisplayForSpace(CGSConnectionID connection, CGSSpaceID space) = 0;

  /// Whether events can be made now.
  virtual bool makesEvents() = 0;
  virtual void post(CGEventTapLocation tap, const CGEvent& event) = 0;

  virtual CGError symbolicHotKeyValue(CGSSymbolicHotKey hotKey, std::uint16_t* keyEquivalent, std::uint16_t* keyCode,
                                      std::uint32_t* modifiers) = 0;
  virtual bool isSymbolicHotKeyEnabled(CGSSymbolicHotKey hotKey) = 0;
  virtual CGError setSymbolicHotKeyEnabled(CGSSymbolicHotKey hotKey, bool enabled) = 0;
};

class HeadlessSpacesServer final : public SpacesServer {
 public:
  struct Space {
    CGSSpaceID id = 0;
    std::uint32_t type = 0;  // 0 user, 2 system, 4 full screen; others kept as given
  };
  struct ManagedDisplay {
    std::string identifier;
    CGSSpaceID currentSpace = 0;
    std::vector<Space> spaces;
  };
  struct SymbolicHotKeyValue {
    std::uint16_t keyCode = 0;
    std::uint32_t modifiers = 0;
    bool enabled = true;
  };
  struct PostedEvent {
    CGEventTapLocation tap;
    CGEvent event;
  };

  /// One display "Main" with the user Space 1, current and active.
  HeadlessSpacesServer();

  /// Replaces the displays; the active Space becomes the first display's current one.
  void setDisplays(std::vector<ManagedDisplay> displays);
  void setActiveSpace(CGSSpaceID space);
  /// The Spaces the window numbered `window` is on (none: no entry).
  void setSpacesOfWindow(std::int64_t window, std::vector<CGSSpaceID> spaces);
  /// Answers `answer` for the managed display spaces instead of the displays
  /// (null: the displays again), for answers of other shapes.
  void setManagedDisplaySpacesAnswer(std::optional<CFTypeRef> answer);

  void setMakesEvents(bool makes);
  std::vector<PostedEvent> postedEvents() const;
  void clearPostedEvents();

  void setSymbolicHotKey(CGSSymbolicHotKey hotKey, std::optional<SymbolicHotKeyValue> value);
  /// Makes enabling or disabling any hot key fail.
  void setEnablingFails(bool fails);
  /// The enabled state of each configured hot key, in the order of changes.
  std::vector<std::pair<CGSSymbolicHotKey, bool>> enabledChanges() const;

  CGSConnectionID mainConnectionID() override { return 1; }
  CGSSpaceID activeSpace(CGSConnectionID connection) override;
  std::uint32_t spaceType(CGSConnectionID connection, CGSSpaceID space) override;
  CFTypeRef spacesForWindows(CGSConnectionID connection, int mask, const std::vector<std::int64_t>& windows) override;
  CFTypeRef managedDisplaySpaces(CGSConnectionID connection) override;
  CFTypeRef managedDisplayForSpace(CGSConnectionID connection, CGSSpaceID space) override;
  bool makesEvents() override;
  void post(CGEventTapLocation tap, const CGEvent& event) override;
  CGError symbolicHotKeyValue(CGSSymbolicHotKey hotKey, std::uint16_t* keyEquivalent, std::uint16_t* keyCode,
                              std::uint32_t* modifiers) override;
  bool isSymbolicHotKeyEnabled(CGSSymbolicHotKey hotKey) override;
  CGError setSymbolicHotKeyEnabled(CGSSymbolicHotKey hotKey, bool enabled) override;

 private:
  mutable std::mutex mutex_;
  std::vector<ManagedDisplay> displays_;
  CGSSpaceID activeSpace_ = 1;
  std::map<std::int64_t, std::vector<CGSSpaceID>> windowSpaces_;
  std::optional<CFTypeRef> displaySpacesAnswer_;
  bool makesEvents_ = true;
  std::vector<PostedEvent> posted_;
  std::map<CGSSymbolicHotKey, SymbolicHotKeyValue> hotKeys_;
  bool enablingFails_ = false;
  std::vector<std::pair<CGSSymbolicHotKey, bool>> enabledChanges_;
};

}  // namespace platform
