#pragma once
// The service's names on the session bus.

namespace platform::eds {

/// The source registry.
inline constexpr const char* sourcesBusName = "org.gnome.evolution.dataserver.Sources5";
/// A source on the registry's bus: its data (the key file as the registry
/// holds it) and the method that replaces that data.
inline constexpr const char* sourceInterfaceName = "org.gnome.evolution.dataserver.Source";
inline constexpr const char* sourceDataProperty = "Data";
inline constexpr const char* writableSourceInterfaceName = "org.gnome.evolution.dataserver.Source.Writable";
inline constexpr const char* writeSourceMethod = "Write";
/// The calendar and task-list factory.
inline constexpr const char* calendarBusName = "org.gnome.evolution.dataserver.Calendar8";
/// The address-book factory.
inline constexpr const char* addressBookBusName = "org.gnome.evolution.dataserver.AddressBook10";

}  // namespace platform::eds
