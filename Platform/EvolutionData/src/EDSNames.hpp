#pragma once
// The service's names on the session bus.

namespace platform::eds {

/// The source registry.
inline constexpr const char* sourcesBusName = "org.gnome.evolution.dataserver.Sources5";
/// The calendar and task-list factory.
inline constexpr const char* calendarBusName = "org.gnome.evolution.dataserver.Calendar8";
/// The address-book factory.
inline constexpr const char* addressBookBusName = "org.gnome.evolution.dataserver.AddressBook10";

}  // namespace platform::eds
