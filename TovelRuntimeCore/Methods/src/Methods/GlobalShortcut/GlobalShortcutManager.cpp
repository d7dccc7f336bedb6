/*
 * Turns accelerator text into a key code and modifier mask, registers that pair with the system as
 * a hot key, and sends an event to the stdio client when it is pressed. The hotkeys_ map is keyed
 * by the parsed pair, so different spellings of one shortcut share an entry. Each entry carries
 * the numeric id that the system hands back on a press, and a ref that is present while the key is
 * held with the system. Suspending drops the refs but keeps the entries, which lets resuming
 * register them again under their old ids.
 */
#include "TovelRuntimeCore/Methods/GlobalShortcut/GlobalShortcutManager.hpp"

#include <charconv>
#include <string>
#include <utility>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

#include "PelmoraLog/Log/Logger.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "TovelRuntimeCore/Backend/TovelIPC.hpp"
#include "TovelRuntimeCore/Backend/TovelStdioClient.hpp"
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
#include "TovelRuntimeCore/Runtime/LogDomains.hpp"

namespace tovel {
namespace {

namespace Modifier = platform::HotKeyModifiers;

constexpr std::string_view triggeredEvent = "notify:globalShortcut:triggered";

struct ShortcutWord {
  std::string_view word;
  std::uint32_t value;
};

// Words are stored in lower case because the parser lowercases its input before comparing. Several
// spellings share one bit, so repeating a modifier changes nothing. Note that "commandorcontrol"
// means command here, and that "altgr" sets the right option bit, unlike "alt".
constexpr ShortcutWord shortcutModifierWords[] = {
    {"command", Modifier::command},     {"cmd", Modifier::command},   {"meta", Modifier::command},
    {"super", Modifier::command},       {"commandorcontrol", Modifier::command},
    {"cmdorctrl", Modifier::command},   {"shift", Modifier::shift},   {"alt", Modifier::option},
    {"option", Modifier::option},       {"control", Modifier::control}, {"ctrl", Modifier::control},
    {"altgr", Modifier::rightOption},
};

struct ShortcutNamedKey {
  std::string_view word;
  int keyCode;
  bool addsShift = false;
};

// The numbers are macOS virtual key codes, which name a physical key. An entry with addsShift
// stands for a character that needs Shift on that key: "plus" is key 24, the same as '=', with
// Shift added. "delete" is the forward delete key, while "backspace" is 51.
constexpr ShortcutNamedKey shortcutNamedKeys[] = {
    {"enter", 36},     {"return", 36},     {"tab", 48},         {"space", 49},        {"backspace", 51},
    {"delete", 117},   {"forwarddelete", 117}, {"escape", 53},  {"esc", 53},          {"up", 126},
    {"arrowup", 126},  {"down", 125},      {"arrowdown", 125},  {"left", 123},        {"arrowleft", 123},
    {"right", 124},    {"arrowright", 124}, {"pageup", 116},    {"pagedown", 121},    {"home", 115},
    {"end", 119},      {"plus", 24, true}, {"minus", 27},       {"capslock", 57},     {"numlock", 71},
    {"insert", 114},   {"volumeup", 72},   {"volumedown", 73},  {"volumemute", 74},   {"num0", 82},
    {"num1", 83},      {"num2", 84},       {"num3", 85},        {"num4", 86},         {"num5", 87},
    {"num6", 88},      {"num7", 89},       {"num8", 91},        {"num9", 92},         {"numdec", 65},
    {"numadd", 69},    {"numsub", 78},     {"nummult", 67},     {"numdiv", 75},
};

// Indexed by the function key's number minus one, so f1 is 122 and f20 is 90. The range check in
// parseAccelerator depends on there being exactly 20 entries.
constexpr int shortcutFunctionKeys[] = {122, 120, 99, 118, 96, 97, 98, 100, 101, 109,
                                        103, 111, 105, 107, 113, 106, 64, 79, 80, 90};

struct ShortcutCharacter {
  char character;
  int keyCode;
  bool addsShift = false;
};

// Shifted symbols reuse the code of the key they are printed on, as '!' and '1' both use 18. There
// is no '+' because the parser splits on it; the word "plus" covers that key. Letters are listed
// in lower case, and an upper-case letter in the input does not add Shift.
constexpr ShortcutCharacter shortcutCharacters[] = {
    {'a', 0},   {'s', 1},   {'d', 2},   {'f', 3},   {'h', 4},   {'g', 5},   {'z', 6},   {'x', 7},
    {'c', 8},   {'v', 9},   {'b', 11},  {'q', 12},  {'w', 13},  {'e', 14},  {'r', 15},  {'y', 16},
    {'t', 17},  {'1', 18},  {'2', 19},  {'3', 20},  {'4', 21},  {'5', 23},  {'6', 22},  {'7', 26},
    {'8', 28},  {'9', 25},  {'0', 29},  {'=', 24},  {'-', 27},  {']', 30},  {'o', 31},  {'u', 32},
    {'[', 33},  {'i', 34},  {'p', 35},  {'l', 37},  {'j', 38},  {'\'', 39}, {'k', 40},  {';', 41},
    {'\\', 42}, {',', 43},  {'/', 44},  {'n', 45},  {'m', 46},  {'.', 47},  {'`', 50},
    {'!', 18, true}, {'@', 19, true}, {'#', 20, true}, {'$', 21, true}, {'%', 23, true}, {'^', 22, true},
    {'&', 26, true}, {'*', 28, true}, {'(', 25, true}, {')', 29, true}, {'_', 27, true}, {'{', 33, true},
    {'}', 30, true}, {'|', 42, true}, {':', 41, true}, {'"', 39, true}, {'<', 43, true}, {'>', 47, true},
    {'?', 44, true}, {'~', 50, true},
};

// Changes ASCII letters alone and ignores the locale, which is enough because the parser rejects
// other characters beforehand.
std::string shortcutLowercased(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

std::string_view shortcutTrimmed(std::string_view piece) {
  while (!piece.empty() && (piece.front() == ' ' || piece.front() == '\t')) piece.remove_prefix(1);
  while (!piece.empty() && (piece.back() == ' ' || piece.back() == '\t')) piece.remove_suffix(1);
  return piece;
}

/// The whole of `text` as a decimal integer (an optional sign, then
/// digits), or none; a number beyond 64 bits is none as well.
std::optional<std::int64_t> shortcutDecimal(std::string_view text) {
  // std::from_chars accepts a minus sign but not a plus, so the plus is removed by hand.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Requiring the parse to stop at the very end rejects text such as "5x", which would otherwise
  // read as 5.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

void logAt(pelmora::Log::Level level, std::string message,
           std::optional<std::string> accelerator = std::nullopt) {
  pelmora::logger::log(pelmora::Log::Domains::app, level, std::move(message),
                       {.submit = pelmora::Log::Submission(false), .event = [&](pelmora::Log::MessageEvent& event) {
                          if (accelerator) event.metadata["accelerator"] = *accelerator;
                        }});
}

// Returns a reference to the pointer itself, so that shared() can fill it and resetForTesting()
// can clear it.
GlobalShortcutManager*& sharedGlobalShortcutManager() {
  static GlobalShortcutManager* manager = nullptr;
  return manager;
}

}  // namespace

GlobalShortcutManager& GlobalShortcutManager::shared() {
  auto& manager = sharedGlobalShortcutManager();
  if (manager == nullptr) manager = new GlobalShortcutManager();  // lives as long as the process
  return *manager;
}

// The destructor releases the system registrations, and the next shared() call builds a fresh
// manager. References obtained from shared() before this call dangle afterwards.
void GlobalShortcutManager::resetForTesting() {
  auto& manager = sharedGlobalShortcutManager();
  delete manager;
  manager = nullptr;
}

GlobalShortcutManager::GlobalShortcutManager() : hotKeys_(platform::HotKeys::current()) { installEventHandler(); }

GlobalShortcutManager::~GlobalShortcutManager() {
  *alive_ = false;
  // Runs after the alive flag is cleared, so a press that arrives during the release is answered
  // as not handled. Entries without a ref were already released by a suspend.
  for (auto& [identity, registration] : hotkeys_) {
    if (registration.ref) hotKeys_->unregisterHotKey(*registration.ref);
  }
}

void GlobalShortcutManager::installEventHandler() {
  std::weak_ptr<bool> alive = alive_;
  // The handler holds a raw this and may outlive the manager. It therefore checks the weak flag
  // before touching any member: either an expired pointer or a false value stops it.
  const auto status = hotKeys_->installHandler([this, alive](std::uint32_t id) {
    const auto living = alive.lock();
    if (!living || !*living) return platform::HotKeyStatus::eventNotHandled;
    return handleHotKeyEvent(id);
  });
  // A failed install is logged and remembered, and construction still completes.
  eventHandlerInstalled_ = status == platform::HotKeyStatus::noErr;
  if (!eventHandlerInstalled_) {
    logAt(pelmora::Log::Level::error, "GlobalShortcut: Failed to install event handler: " + std::to_string(status));
  }
}

// Splits on '+', collects modifiers into a mask and takes the last other piece as the key.
// "Cmd+Shift+K" gives key code 40 with the command and shift bits, and "a+b" gives the key for b.
// Modifier order and letter case do not matter. Throws invalidParams for non-ASCII text, a missing
// key or an unknown key.
HotKeyIdentity GlobalShortcutManager::parseAccelerator(std::string_view accelerator) {
  for (unsigned char c : accelerator) {
    if (c > 127) {
      throw NativeMethodError::invalidParams("Accelerator can only contain ASCII characters: " +
                                             std::string(accelerator));
    }
  }
  std::uint32_t mask = 0;
  std::optional<std::string_view> key;
  std::size_t start = 0;
  // The comparison includes the end so that the last piece is handled; start then becomes size + 1
  // and the loop stops. Empty text makes one pass, yields no key and is rejected below.
  while (start <= accelerator.size()) {
    std::size_t end = accelerator.find('+', start);
    if (end == std::string_view::npos) end = accelerator.size();
    const std::string_view raw = accelerator.substr(start, end - start);
    start = end + 1;
    // Empty pieces come from leading, trailing or doubled separators. "cmd++" therefore has no key
    // and is rejected, whereas "cmd+plus" works.
    if (raw.empty()) continue;
    const std::string_view piece = shortcutTrimmed(raw);
    const std::string lower = shortcutLowercased(piece);
    bool isModifier = false;
    for (const auto& word : shortcutModifierWords) {
      if (word.word == lower) {
        mask |= word.value;
        isModifier = true;
        break;
      }
    }
    // Keeps the original case for the error message. It is a view into the caller's text, so it is
    // valid just for the length of this call.
    if (!isModifier) key = piece;
  }
  if (!key) throw NativeMethodError::invalidParams("Accelerator must include a key: " + std::string(accelerator));

  const std::string unknownKey = "Unknown key: " + std::string(*key);
  const std::string lower = shortcutLowercased(*key);
  // Tested before the tables: "f5" reads as 5 and picks index 4, code 96. A number outside 1 to
  // 20, as in "f21", throws at once. A plain "f" or "forwarddelete" has no number after the f and
  // goes on to the tables.
  if (!lower.empty() && lower.front() == 'f') {
    if (const auto number = shortcutDecimal(std::string_view(lower).substr(1))) {
      if (*number < 1 || *number > 20) throw NativeMethodError::invalidParams(unknownKey);
      return {shortcutFunctionKeys[*number - 1], mask};
    }
  }
  for (const auto& named : shortcutNamedKeys) {
    if (named.word == lower) return {named.keyCode, named.addsShift ? mask | Modifier::shift : mask};
  }
  if (lower.size() == 1) {
    for (const auto& character : shortcutCharacters) {
      if (character.character == lower.front()) {
        return {character.keyCode, character.addsShift ? mask | Modifier::shift : mask};
      }
    }
  }
  throw NativeMethodError::invalidParams(unknownKey);
}

std::optional<platform::HotKeyRef> GlobalShortcutManager::registerHotKeyRef(int keyCode, std::uint32_t modifiers,
                                                                            const std::string& accelerator,
                                                                            std::uint32_t hotkeyId) {
  const auto result = hotKeys_->registerHotKey(static_cast<std::uint16_t>(keyCode), modifiers, hotkeyId);
  // Success needs both a good status and a ref; anything else is logged and returned as none.
  if (result.status == platform::HotKeyStatus::noErr && result.ref) return result.ref;
  logAt(pelmora::Log::Level::warning,
        "GlobalShortcut: Failed to register " + accelerator + ", status: " + std::to_string(result.status));
  return std::nullopt;
}

bool GlobalShortcutManager::registerAccelerator(const std::string& accelerator) {
  // Checked before parsing, so while suspended even malformed text returns false instead of
  // throwing.
  if (suspended_) {
    logAt(pelmora::Log::Level::debug, "GlobalShortcut: registration rejected while suspended", accelerator);
    return false;
  }
  const HotKeyIdentity identity = parseAccelerator(accelerator);
  // The same key and modifiers are already held, perhaps under another spelling. The id and ref
  // stay, and later events report the newest spelling.
  if (auto found = hotkeys_.find(identity); found != hotkeys_.end()) {
    found->second.accelerator = accelerator;
    logAt(pelmora::Log::Level::debug, "GlobalShortcut: " + accelerator + " already registered");
    return true;
  }
  // The number is used up even if the system refuses the key, so a later attempt gets a different
  // id.
  const std::uint32_t id = nextHotkeyId_++;
  auto ref = registerHotKeyRef(identity.keyCode, identity.modifiers, accelerator, id);
  if (!ref) return false;
  hotkeys_[identity] = HotKeyRegistration{id, ref, accelerator};
  logAt(pelmora::Log::Level::info, "GlobalShortcut registered: " + accelerator);
  return true;
}

// Matches on the parsed pair, so "command+k" removes a shortcut registered as "Cmd+K". Text that
// does not parse cannot have been registered and is ignored.
void GlobalShortcutManager::unregisterAccelerator(const std::string& accelerator) {
  HotKeyIdentity identity;
  try {
    identity = parseAccelerator(accelerator);
  } catch (const NativeMethodError&) {
    return;
  }
  const auto found = hotkeys_.find(identity);
  if (found == hotkeys_.end()) return;
  // Moved out first because erasing destroys the entry, and the ref is still needed to release the
  // key.
  const HotKeyRegistration registration = std::move(found->second);
  hotkeys_.erase(found);
  if (registration.ref) hotKeys_->unregisterHotKey(*registration.ref);
  logAt(pelmora::Log::Level::info, "GlobalShortcut unregistered: " + accelerator);
}

void GlobalShortcutManager::unregisterAll() {
  for (const auto& [identity, registration] : hotkeys_) {
    if (registration.ref) hotKeys_->unregisterHotKey(*registration.ref);
    logAt(pelmora::Log::Level::debug, "GlobalShortcut unregistered: " + registration.accelerator);
  }
  hotkeys_.clear();
  logAt(pelmora::Log::Level::info, "GlobalShortcut: All shortcuts unregistered");
}

// Tests for an entry, not a live ref, so a shortcut still counts as registered while handling is
// suspended.
bool GlobalShortcutManager::isRegistered(const std::string& accelerator) const {
  try {
    return hotkeys_.contains(parseAccelerator(accelerator));
  } catch (const NativeMethodError&) {
    return false;
  }
}

// Asking for the current state is a no-op.
void GlobalShortcutManager::setSuspended(bool suspended) {
  if (suspended == suspended_) return;
  if (suspended) {
    for (auto& [identity, registration] : hotkeys_) {
      if (!registration.ref) continue;
      hotKeys_->unregisterHotKey(*registration.ref);
      // An empty ref marks the entry as waiting for resume, and keeps other methods from releasing
      // the same key twice.
      registration.ref.reset();
    }
    suspended_ = true;
    logAt(pelmora::Log::Level::info, "GlobalShortcut: handling suspended");
    return;
  }
  suspended_ = false;
  for (auto entry = hotkeys_.begin(); entry != hotkeys_.end();) {
    auto& [identity, registration] = *entry;
    if (registration.ref) {
      ++entry;
      continue;
    }
    // Reuses the stored id, so presses still lead to this entry.
    registration.ref =
        registerHotKeyRef(identity.keyCode, identity.modifiers, registration.accelerator, registration.id);
    // A key that can no longer be registered is dropped from the map, and isRegistered then
    // reports false for it. Since erase returns the following entry, the loop must not advance a
    // second time.
    entry = registration.ref ? std::next(entry) : hotkeys_.erase(entry);
  }
  logAt(pelmora::Log::Level::info, "GlobalShortcut: handling resumed");
}

platform::HotKeyStatusCode GlobalShortcutManager::handleHotKeyEvent(std::uint32_t id) {
  const HotKeyRegistration* pressed = nullptr;
  // The map is keyed by key and modifiers, so finding an id means scanning the entries.
  for (const auto& [identity, registration] : hotkeys_) {
    if (registration.id == id) {
      pressed = &registration;
      break;
    }
  }
  if (pressed == nullptr) return platform::HotKeyStatus::eventNotHandled;
  const std::string accelerator = pressed->accelerator;
  logAt(pelmora::Log::Level::debug, "GlobalShortcut triggered: " + accelerator);
  boost::json::object params;
  params["accelerator"] = accelerator;
  // The task owns its serialized copy of the parameters, because this method returns without
  // waiting for the send. The result says that the press was recognised, not that the event was
  // delivered.
  platform::Task<void> send(
      [data = boost::json::serialize(params)]() -> platform::Async<void> {
        std::optional<std::string> paramsData = data;
        std::string method(triggeredEvent);
        const auto client = TovelIPC::nodeStdio();
        co_await client->sendEventData(std::move(method), std::move(paramsData));
      },
      platform::TaskOptions().withIsolation(platform::MainActor::shared()));
  return platform::HotKeyStatus::noErr;
}

}  // namespace tovel
