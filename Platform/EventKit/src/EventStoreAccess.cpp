// Access to the event store: the permission provider says what the user
// allowed, and the calendar service must be there to be reached at all.
// Without it (no session bus, or a bus on which its registry neither runs
// nor can be started) the store is restricted and requests are refused
// without asking the user about data nobody could reach. A store a test
// installed in its place is always there.

#include "EventStoreAccess.hpp"

#include <utility>

#include "ComponentStore.hpp"
#include "Platform/EvolutionData/EDSConnection.hpp"
#include "Platform/Permissions/PermissionProvider.hpp"

namespace platform::eventkit {
namespace {

EventEntityType providerEntityOf(EntityType entity) {
  return entity == EntityType::event ? EventEntityType::event : EventEntityType::reminder;
}

/// Whether the store can answer: an installed store always can; the
/// calendar service is asked of the bus alone, not started for this.
bool eventStoreReachable() { return componentStoreInstalled() || eds::Connection::serviceAvailable(); }

}  // namespace

AuthorizationStatus EventStore::authorizationStatus(EntityType entity) {
  if (!eventStoreReachable()) return AuthorizationStatus::restricted;
  // The provider's code is passed on as it is, known or not.
  return static_cast<AuthorizationStatus>(
      PermissionProvider::shared()->eventStoreAuthorizationStatus(providerEntityOf(entity)));
}

void requestEventStoreAccess(EventStoreAccessRequest request, EventStore::AccessCompletion completion) {
  if (!eventStoreReachable()) {
    completion(false, nullptr);
    return;
  }
  const auto provider = PermissionProvider::shared();
  switch (request) {
    case EventStoreAccessRequest::fullAccessToEvents:
      provider->requestFullAccess(EventEntityType::event, std::move(completion));
      return;
    case EventStoreAccessRequest::writeOnlyAccessToEvents:
      provider->requestWriteOnlyAccessToEvents(std::move(completion));
      return;
    case EventStoreAccessRequest::fullAccessToReminders:
      provider->requestFullAccess(EventEntityType::reminder, std::move(completion));
      return;
  }
}

void EventStore::requestFullAccessToEvents(AccessCompletion completion) {
  requestEventStoreAccess(EventStoreAccessRequest::fullAccessToEvents, std::move(completion));
}

void EventStore::requestWriteOnlyAccessToEvents(AccessCompletion completion) {
  requestEventStoreAccess(EventStoreAccessRequest::writeOnlyAccessToEvents, std::move(completion));
}

void EventStore::requestFullAccessToReminders(AccessCompletion completion) {
  requestEventStoreAccess(EventStoreAccessRequest::fullAccessToReminders, std::move(completion));
}

}  // namespace platform::eventkit
