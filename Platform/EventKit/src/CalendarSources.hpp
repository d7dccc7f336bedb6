#pragma once
// The registry's sources as the event store's sources and calendars.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ComponentStore.hpp"
#include "Platform/EventKit/EventKitTypes.hpp"

namespace platform::eventkit {

/// The uid of the calendar that cannot be removed ("Personal").
inline constexpr std::string_view personalCalendarUid = "system-calendar";
/// The uid of the task list that cannot be removed.
inline constexpr std::string_view personalTaskListUid = "system-task-list";

/// A colour as other programs store it: "#rrggbb", "#rgb", "#rrrrggggbbbb",
/// "rgb(…)"/"rgba(…)" and the CSS colour names, read as sRGB; nothing when
/// it cannot be read.
std::optional<platform::Color> colorFromText(std::string_view text);
/// "#rrggbb" of the colour in sRGB.
std::string colorText(const platform::Color& color);

/// The registry's facts, with the answers the sources and calendars need.
class SourceCatalog {
 public:
  explicit SourceCatalog(std::vector<SourceFacts> facts);

  /// The local source, the collections and the parents of calendars and
  /// task lists, in the registry's order.
  std::vector<Source> sources() const;
  std::optional<Source> source(const std::string& uid) const;
  /// The enabled calendars (events) or task lists (reminders).
  std::vector<const SourceFacts*> calendarFacts(EntityType entity) const;
  const SourceFacts* facts(const std::string& uid) const;
  /// `readOnly`: whether the calendar's client refuses changes.
  Calendar calendar(const SourceFacts& facts, EntityType entity, bool readOnly) const;
  /// Whether a new calendar may be created under the source `uid`.
  bool acceptsNewCalendars(const std::string& uid) const;
  bool isLocalParent(const std::string& uid) const;
  /// The mail identities' addresses (lowercase).
  std::vector<std::string> identityAddresses() const;
  /// Whether the calendar is the birthdays calendar of the contacts.
  static bool isBirthdays(const SourceFacts& facts) { return facts.backendName == "contacts"; }

 private:
  std::int64_t sourceType(const SourceFacts& facts) const;
  std::vector<SourceFacts> facts_;
};

}  // namespace platform::eventkit
