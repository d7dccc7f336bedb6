/*
 * Turns a flat list of stored source records into the sources and calendars that callers see, and
 * converts colours between stored text and colour values. The catalog keeps the records it was
 * built with, and its queries scan that list afresh each time without changing it. A calendar is
 * built from one record: its colour text is parsed, its backend name is classified, and its parent
 * is looked up among the sources derived from the same list. Sources and calendars share the
 * backend classification but number the results differently, so the two sets of type codes must
 * not be mixed.
 */
#include "CalendarSources.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <utility>

namespace platform::eventkit {

namespace calendarsources {

// One table entry. The table must stay in ascending order of name, in lower case, because
// colorFromText finds names by binary search; a misplaced entry could make itself or others
// unfindable. The colour is packed as 0xRRGGBB.
struct NamedColor {
  std::string_view name;
  std::uint32_t rgb;
};

// The CSS colour names, which other programs store as they are.
constexpr NamedColor cssColors[] = {
    {"aliceblue", 0xf0f8ff}, {"antiquewhite", 0xfaebd7}, {"aqua", 0x00ffff}, {"aquamarine", 0x7fffd4},
    {"azure", 0xf0ffff}, {"beige", 0xf5f5dc}, {"bisque", 0xffe4c4}, {"black", 0x000000},
    {"blanchedalmond", 0xffebcd}, {"blue", 0x0000ff}, {"blueviolet", 0x8a2be2}, {"brown", 0xa52a2a},
    {"burlywood", 0xdeb887}, {"cadetblue", 0x5f9ea0}, {"chartreuse", 0x7fff00}, {"chocolate", 0xd2691e},
    {"coral", 0xff7f50}, {"cornflowerblue", 0x6495ed}, {"cornsilk", 0xfff8dc}, {"crimson", 0xdc143c},
    {"cyan", 0x00ffff}, {"darkblue", 0x00008b}, {"darkcyan", 0x008b8b}, {"darkgoldenrod", 0xb8860b},
    {"darkgray", 0xa9a9a9}, {"darkgreen", 0x006400}, {"darkgrey", 0xa9a9a9}, {"darkkhaki", 0xbdb76b},
    {"darkmagenta", 0x8b008b}, {"darkolivegreen", 0x556b2f}, {"darkorange", 0xff8c00}, {"darkorchid", 0x9932cc},
    {"darkred", 0x8b0000}, {"darksalmon", 0xe9967a}, {"darkseagreen", 0x8fbc8f}, {"darkslateblue", 0x483d8b},
    {"darkslategray", 0x2f4f4f}, {"darkslategrey", 0x2f4f4f}, {"darkturquoise", 0x00ced1}, {"darkviolet", 0x9400d3},
    {"deeppink", 0xff1493}, {"deepskyblue", 0x00bfff}, {"dimgray", 0x696969}, {"dimgrey", 0x696969},
    {"dodgerblue", 0x1e90ff}, {"firebrick", 0xb22222}, {"floralwhite", 0xfffaf0}, {"forestgreen", 0x228b22},
    {"fuchsia", 0xff00ff}, {"gainsboro", 0xdcdcdc}, {"ghostwhite", 0xf8f8ff}, {"gold", 0xffd700},
    {"goldenrod", 0xdaa520}, {"gray", 0x808080}, {"green", 0x008000}, {"greenyellow", 0xadff2f}, {"grey", 0x808080},
    {"honeydew", 0xf0fff0}, {"hotpink", 0xff69b4}, {"indianred", 0xcd5c5c}, {"indigo", 0x4b0082},
    {"ivory", 0xfffff0}, {"khaki", 0xf0e68c}, {"lavender", 0xe6e6fa}, {"lavenderblush", 0xfff0f5},
    {"lawngreen", 0x7cfc00}, {"lemonchiffon", 0xfffacd}, {"lightblue", 0xadd8e6}, {"lightcoral", 0xf08080},
    {"lightcyan", 0xe0ffff}, {"lightgoldenrodyellow", 0xfafad2}, {"lightgray", 0xd3d3d3}, {"lightgreen", 0x90ee90},
    {"lightgrey", 0xd3d3d3}, {"lightpink", 0xffb6c1}, {"lightsalmon", 0xffa07a}, {"lightseagreen", 0x20b2aa},
    {"lightskyblue", 0x87cefa}, {"lightslategray", 0x778899}, {"lightslategrey", 0x778899},
    {"lightsteelblue", 0xb0c4de}, {"lightyellow", 0xffffe0}, {"lime", 0x00ff00}, {"limegreen", 0x32cd32},
    {"linen", 0xfaf0e6}, {"magenta", 0xff00ff}, {"maroon", 0x800000}, {"mediumaquamarine", 0x66cdaa},
    {"mediumblue", 0x0000cd}, {"mediumorchid", 0xba55d3}, {"mediumpurple", 0x9370db}, {"mediumseagreen", 0x3cb371},
    {"mediumslateblue", 0x7b68ee}, {"mediumspringgreen", 0x00fa9a}, {"mediumturquoise", 0x48d1cc},
    {"mediumvioletred", 0xc71585}, {"midnightblue", 0x191970}, {"mintcream", 0xf5fffa}, {"mistyrose", 0xffe4e1},
    {"moccasin", 0xffe4b5}, {"navajowhite", 0xffdead}, {"navy", 0x000080}, {"oldlace", 0xfdf5e6},
    {"olive", 0x808000}, {"olivedrab", 0x6b8e23}, {"orange", 0xffa500}, {"orangered", 0xff4500},
    {"orchid", 0xda70d6}, {"palegoldenrod", 0xeee8aa}, {"palegreen", 0x98fb98}, {"paleturquoise", 0xafeeee},
    {"palevioletred", 0xdb7093}, {"papayawhip", 0xffefd5}, {"peachpuff", 0xffdab9}, {"peru", 0xcd853f},
    {"pink", 0xffc0cb}, {"plum", 0xdda0dd}, {"powderblue", 0xb0e0e6}, {"purple", 0x800080},
    {"rebeccapurple", 0x663399}, {"red", 0xff0000}, {"rosybrown", 0xbc8f8f}, {"royalblue", 0x4169e1},
    {"saddlebrown", 0x8b4513}, {"salmon", 0xfa8072}, {"sandybrown", 0xf4a460}, {"seagreen", 0x2e8b57},
    {"seashell", 0xfff5ee}, {"sienna", 0xa0522d}, {"silver", 0xc0c0c0}, {"skyblue", 0x87ceeb},
    {"slateblue", 0x6a5acd}, {"slategray", 0x708090}, {"slategrey", 0x708090}, {"snow", 0xfffafa},
    {"springgreen", 0x00ff7f}, {"steelblue", 0x4682b4}, {"tan", 0xd2b48c}, {"teal", 0x008080}, {"thistle", 0xd8bfd8},
    {"tomato", 0xff6347}, {"turquoise", 0x40e0d0}, {"violet", 0xee82ee}, {"wheat", 0xf5deb3}, {"white", 0xffffff},
    {"whitesmoke", 0xf5f5f5}, {"yellow", 0xffff00}, {"yellowgreen", 0x9acd32},};

// Returns -1 for anything but a digit or a lower-case letter up to f. Upper-case digits work only
// because colorFromText lowers the whole text first.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Reads the digits after "#" as equal-width channels, the width following from the length alone.
// Each channel is divided by the largest value of its width, so short and long forms agree: "f80"
// gives 15/15, 8/15 and 0, the same as "ff8800", where 0x88/255 is also 8/15.
std::optional<std::array<double, 3>> hexColor(std::string_view digits) {
  std::size_t perChannel = 0;
  switch (digits.size()) {
    case 3: case 4: perChannel = 1; break;
    // With 4 or 8 digits the last one or two are a fourth channel, which is checked but not
    // returned.
    case 6: case 8: perChannel = 2; break;
    case 9: perChannel = 3; break;
    case 12: perChannel = 4; break;
    default: return std::nullopt;
  }
  std::array<double, 3> channels{};
  for (std::size_t channel = 0; channel < 3; ++channel) {
    unsigned value = 0;
    for (std::size_t i = 0; i < perChannel; ++i) {
      const int digit = hexDigit(digits[channel * perChannel + i]);
      if (digit < 0) return std::nullopt;
      value = value * 16 + static_cast<unsigned>(digit);
    }
    // One less than 16 to the width: 15, 255, 4095 or 65535, so that all digits "f" give exactly
    // 1.
    const double maximum = std::pow(16.0, static_cast<double>(perChannel)) - 1;
    channels[channel] = value / maximum;
  }
  // Only the 4 and 8 digit forms have anything left here. A bad digit in the fourth channel
  // rejects the whole colour, although its value is dropped.
  for (std::size_t i = 3 * perChannel; i < digits.size(); ++i) {
    if (hexDigit(digits[i]) < 0) return std::nullopt;
  }
  return channels;
}

/// "rgb(255, 0, 0)", "rgba(255 0 0 / 50%)", "rgb(100%, 0%, 0%)".
std::optional<std::array<double, 3>> functionalColor(std::string_view text) {
  if (text.starts_with("rgba(")) {
    text.remove_prefix(5);
  } else if (text.starts_with("rgb(")) {
    text.remove_prefix(4);
  } else {
    return std::nullopt;
  }
  if (!text.ends_with(')')) return std::nullopt;
  text.remove_suffix(1);
  std::vector<std::string> parts;
  std::string current;
  for (char c : text) {
    // Commas, spaces and slashes all separate, and runs of them count as one because empty parts
    // are not kept. "255 0 0 / 50%" therefore splits into "255", "0", "0" and "50%".
    if (c == ',' || c == ' ' || c == '/') {
      if (!current.empty()) parts.push_back(std::exchange(current, {}));
    } else {
      current.push_back(c);
    }
  }
  if (!current.empty()) parts.push_back(current);
  // A fourth part is allowed in both the "rgb(" and "rgba(" forms, but the loop below reads only
  // three, so its text is neither parsed nor checked.
  if (parts.size() != 3 && parts.size() != 4) return std::nullopt;
  std::array<double, 3> channels{};
  for (std::size_t i = 0; i < 3; ++i) {
    std::string part = parts[i];
    const bool percent = !part.empty() && part.back() == '%';
    if (percent) part.pop_back();
    char* end = nullptr;
    const double value = std::strtod(part.c_str(), &end);
    // The number must use up the whole part, so "12px" is refused, as is a lone "%", which is
    // empty once its sign is removed. Infinities and NaN, which strtod accepts, are refused before
    // the clamp.
    if (part.empty() || end != part.c_str() + part.size() || !std::isfinite(value)) return std::nullopt;
    // A percentage is a share of 100 and a plain number a share of 255: "50%" gives 0.5 and "51"
    // gives 0.2. Values out of range are clamped, not refused, so "300" gives 1.
    channels[i] = std::clamp(percent ? value / 100 : value / 255, 0.0, 1.0);
  }
  return channels;
}

}  // namespace calendarsources


// Lowers ASCII letters and trims blanks, then picks a parser by how the text starts. Nothing is
// returned for blank or unreadable text. The result is always opaque, since the parsers drop any
// fourth channel.
std::optional<platform::Color> colorFromText(std::string_view raw) {
  std::string text;
  for (char c : raw) text.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n')) text.pop_back();
  const auto first = text.find_first_not_of(" \t\n");
  // Leaving here on blank text also guarantees that front() below has a character to read.
  if (first == std::string::npos) return std::nullopt;
  text.erase(0, first);

  std::optional<std::array<double, 3>> channels;
  if (text.front() == '#') {
    channels = calendarsources::hexColor(std::string_view(text).substr(1));
  } else if (text.starts_with("rgb")) {
    channels = calendarsources::functionalColor(text);
  } else {
    const auto* end = std::end(calendarsources::cssColors);
    // The search gives the first name not less than the text, which may be a different name or the
    // end of the table, hence the check for equality afterwards.
    const auto* found = std::lower_bound(std::begin(calendarsources::cssColors), end, text,
                                         [](const calendarsources::NamedColor& entry, const std::string& name) { return entry.name < name; });
    if (found != end && found->name == text) {
      channels = std::array<double, 3>{((found->rgb >> 16) & 0xff) / 255.0, ((found->rgb >> 8) & 0xff) / 255.0,
                                       (found->rgb & 0xff) / 255.0};
    }
  }
  if (!channels) return std::nullopt;
  return platform::Color::sRGB((*channels)[0], (*channels)[1], (*channels)[2], 1);
}

// Writes "#rrggbb", a form colorFromText reads back; opacity is lost. When the conversion to sRGB
// gives nothing, the colour's own components are used as they are, and components beyond those it
// has stay 0.
std::string colorText(const platform::Color& color) {
  std::optional<platform::Color> converted = color.usingColorSpace(platform::ColorSpace::sRGB());
  const platform::Color& srgb = converted ? *converted : color;
  const auto& components = srgb.components();
  int values[3] = {0, 0, 0};
  for (std::size_t i = 0; i < 3 && i < components.size(); ++i) {
    // Rounding, not truncating, keeps a stored colour stable through a round trip: 0x34 is read as
    // 52/255, and a product slightly below 52 still becomes 52. A component that is not finite
    // becomes 0, as converting it to int would be undefined.
    const double value = std::isfinite(components[i]) ? std::round(components[i] * 255) : 0;
    values[i] = static_cast<int>(std::clamp(value, 0.0, 255.0));
  }
  // Exactly "#", six digits and the terminating null. The clamp above keeps each value to two
  // digits, so nothing is cut off.
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "#%02x%02x%02x", values[0], values[1], values[2]);
  return buffer;
}

namespace calendarsources {

// The common classification behind both type codes; sourceType and calendar each map it to their
// own numbers.
enum class BackendKind { local, caldav, exchange, subscribed, birthdays };

// An empty name counts as local and an unrecognised one as a CalDAV server. Names are compared
// exactly, case included.
BackendKind backendKind(std::string_view backend) {
  if (backend.empty() || backend == "local" || backend == "file") return BackendKind::local;
  if (backend == "ews" || backend == "exchange" || backend == "mapi" || backend == "microsoft365") {
    return BackendKind::exchange;
  }
  if (backend == "webcal" || backend == "weather" || backend == "http") return BackendKind::subscribed;
  if (backend == "contacts") return BackendKind::birthdays;
  // Google, CalDAV and the other servers of calendars.
  return BackendKind::caldav;
}

}  // namespace calendarsources

// The pointers that facts and calendarFacts hand out point into this list, so they must not
// outlive the catalog.
SourceCatalog::SourceCatalog(std::vector<SourceFacts> facts) : facts_(std::move(facts)) {}

// Null when no record has the identifier; with duplicates the first one wins.
const SourceFacts* SourceCatalog::facts(const std::string& uid) const {
  for (const auto& facts : facts_) {
    if (facts.uid == uid) return &facts;
  }
  return nullptr;
}

// "local-stub" counts even when the list has no record of it. Other parents need the backend
// "local" and must not be collections.
bool SourceCatalog::isLocalParent(const std::string& uid) const {
  if (uid == "local-stub") return true;
  const SourceFacts* parent = facts(uid);
  return parent && !parent->isCollection && parent->backendName == "local";
}

// Finds a backend name in three steps: the source's own, then that of its first calendar or task
// list that has one, then the identifier without "-stub". An empty "webcal-stub" with no children
// thus becomes "webcal" and gives 4. If all three fail, the source counts as local.
std::int64_t SourceCatalog::sourceType(const SourceFacts& source) const {
  std::string backend = source.backendName;
  if (backend.empty()) {
    // A parent without a backend of its own ("webcal-stub") is what its
    // calendars are.
    for (const auto& child : facts_) {
      if (child.parentUid == source.uid && (child.isCalendar || child.isTaskList) && !child.backendName.empty()) {
        backend = child.backendName;
        break;
      }
    }
  }
  // The 5 is the length of "-stub".
  if (backend.empty() && source.uid.ends_with("-stub")) backend = source.uid.substr(0, source.uid.size() - 5);
  switch (calendarsources::backendKind(backend)) {
    case calendarsources::BackendKind::local: return 0;
    case calendarsources::BackendKind::exchange: return 1;
    case calendarsources::BackendKind::caldav: return 2;
    case calendarsources::BackendKind::subscribed: return 4;
    case calendarsources::BackendKind::birthdays: return 5;
  }
  return 0;
}

// Keeps the order of the records. Besides "local-stub" and collections, a record is a source only
// if some calendar or task list names it as parent; disabled children count too, as their enabled
// flag is not looked at.
std::vector<Source> SourceCatalog::sources() const {
  std::vector<Source> result;
  for (const auto& facts : facts_) {
    bool isParent = false;
    for (const auto& child : facts_) {
      if (child.parentUid == facts.uid && (child.isCalendar || child.isTaskList)) {
        isParent = true;
        break;
      }
    }
    if (facts.uid == "local-stub" || facts.isCollection || isParent) {
      Source source;
      source.sourceIdentifier = facts.uid;
      source.title = facts.displayName;
      source.sourceType = sourceType(facts);
      result.push_back(std::move(source));
    }
  }
  return result;
}

// Searches the derived sources, not the raw records, so a record that is no parent of calendars
// gives nothing. Each call rebuilds the whole list.
std::optional<Source> SourceCatalog::source(const std::string& uid) const {
  for (auto& source : sources()) {
    if (source.sourceIdentifier == uid) return source;
  }
  return std::nullopt;
}

// Disabled records are left out. A record flagged as both calendar and task list appears for
// either entity.
std::vector<const SourceFacts*> SourceCatalog::calendarFacts(EntityType entity) const {
  std::vector<const SourceFacts*> result;
  for (const auto& facts : facts_) {
    const bool matches = entity == EntityType::event ? facts.isCalendar : facts.isTaskList;
    if (matches && facts.enabled) result.push_back(&facts);
  }
  return result;
}

// The entity is passed in because a record may serve both kinds, while the result allows only the
// one asked for.
Calendar SourceCatalog::calendar(const SourceFacts& facts, EntityType entity, bool readOnly) const {
  Calendar calendar;
  calendar.calendarIdentifier = facts.uid;
  calendar.title = facts.displayName;
  calendar.color = colorFromText(facts.color);
  switch (calendarsources::backendKind(facts.backendName)) {
    case calendarsources::BackendKind::local: calendar.type = 0; break;
    case calendarsources::BackendKind::caldav: calendar.type = 1; break;
    case calendarsources::BackendKind::exchange: calendar.type = 2; break;
    case calendarsources::BackendKind::subscribed: calendar.type = 3; break;
    case calendarsources::BackendKind::birthdays: calendar.type = 4; break;
  }
  // The identifier is kept even when the lookup below finds no parent, so the calendar still tells
  // where it belonged.
  calendar.sourceIdentifier = facts.parentUid;
  if (!facts.parentUid.empty()) calendar.source = source(facts.parentUid);
  calendar.allowedEntityTypes = entity == EntityType::event ? entityMaskEvent : entityMaskReminder;
  // Two separate permissions: readOnly governs the calendar's contents, while the record's
  // writable flag governs the calendar itself. Either can be refused while the other is allowed.
  calendar.allowsContentModifications = !readOnly;
  calendar.isSubscribed = calendar.type == 3;
  calendar.isImmutable = !facts.writable;
  // Types 3 and 4 are subscriptions and birthdays; they and task lists keep the mask at 0.
  if (entity == EntityType::event && calendar.type != 3 && calendar.type != 4) {
    calendar.supportedEventAvailabilities =
        availabilityMaskBusy | availabilityMaskFree | availabilityMaskTentative | availabilityMaskUnavailable;
  }
  return calendar;
}

// Local parents are accepted without looking at remoteCreatable; others must be collections that
// have it set. An unknown identifier is refused.
bool SourceCatalog::acceptsNewCalendars(const std::string& uid) const {
  if (isLocalParent(uid)) return true;
  const SourceFacts* parent = facts(uid);
  return parent && parent->isCollection && parent->remoteCreatable;
}

// Lowers ASCII letters in the whole address, so a caller comparing against these must lower its
// own side too. Duplicates are kept.
std::vector<std::string> SourceCatalog::identityAddresses() const {
  std::vector<std::string> result;
  for (const auto& facts : facts_) {
    if (!facts.isMailIdentity || facts.mailIdentityAddress.empty()) continue;
    std::string address = facts.mailIdentityAddress;
    for (char& c : address) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    result.push_back(std::move(address));
  }
  return result;
}

}  // namespace platform::eventkit
