#pragma once
// The access requests of the event store, apart from any store object.

#include "Platform/EventKit/EventStore.hpp"

namespace platform::eventkit {

/// What an access request asks for.
enum class EventStoreAccessRequest { fullAccessToEvents, writeOnlyAccessToEvents, fullAccessToReminders };

/// Asks the installed permission provider for `request` and hands its
/// answer (or its error) to `completion`. While the calendar service cannot
/// answer, `completion` runs at once, refused, and nobody is asked.
void requestEventStoreAccess(EventStoreAccessRequest request, EventStore::AccessCompletion completion);

}  // namespace platform::eventkit
