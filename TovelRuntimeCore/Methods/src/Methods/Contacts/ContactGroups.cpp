// Containers (address books), their groups (contact lists) and the
// membership of contacts in them.

#include <algorithm>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "PelmoraFoundation/Text/StringHelpers.hpp"
#include "Platform/Contacts/ContactStore.hpp"
#include "Platform/Text/LocalizedCompare.hpp"
#include "Platform/Values/Error.hpp"
#include "TovelRuntimeCore/Methods/Contacts/ContactsStoreService.hpp"
#include "TovelRuntimeCore/Methods/PersonalData/PersonalDataErrors.hpp"

namespace tovel {

namespace contactgroups {
namespace {

namespace pc = platform::contacts;

/// Sorts by name, names the collator takes for equal keeping their order.
template <class Record>
void sortByName(std::vector<Record>& records) {
  std::stable_sort(records.begin(), records.end(), [](const Record& left, const Record& right) {
    return platform::localizedCaseInsensitiveCompare(left.name, right.name) < 0;
  });
}

/// VALIDATION_FAILED unless something other than white space and line
/// breaks is left of `name`; the name itself is saved as given.
void requireGroupName(std::string_view name) {
  if (pelmora::trimmingWhitespacesAndNewlines(name).empty()) {
    throw personalDataError("VALIDATION_FAILED", "Group name cannot be empty.");
  }
}

ContactGroupDTO groupRecord(const pc::Group& group, std::optional<std::string> containerId) {
  return {group.identifier, group.name, std::move(containerId)};
}

/// Runs a save request; a failure is SAVE_FAILED with its description.
void executeGroupSave(pc::ContactStore& store, pc::SaveRequest& request) {
  try {
    store.execute(request);
  } catch (...) {
    throw personalDataSaveFailure(std::current_exception());
  }
}

}  // namespace
}  // namespace contactgroups

platform::Async<std::vector<ContactContainerDTO>> ContactsStoreService::containers() {
  requireContactsAuthorized();
  platform::contacts::ContactStore& store = contactStore();
  const std::string defaultIdentifier = store.defaultContainerIdentifier();
  const std::vector<platform::contacts::Container> containers = store.containers(std::nullopt);
  std::vector<ContactContainerDTO> records;
  records.reserve(containers.size());
  for (const platform::contacts::Container& container : containers) {
    records.push_back({container.identifier, container.name, contactContainerTypeName(container.type),
                       container.identifier == defaultIdentifier});
  }
  contactgroups::sortByName(records);
  co_return records;
}

platform::Async<std::vector<ContactGroupDTO>> ContactsStoreService::groups(std::optional<std::string> containerId) {
  namespace pc = platform::contacts;
  requireContactsAuthorized();
  pc::ContactStore& store = contactStore();
  std::vector<ContactGroupDTO> records;
  if (containerId) {
    // The caller's identifier as given, not the one the store would report.
    for (const pc::Group& group : store.groups(pc::GroupPredicate::inContainer(*containerId))) {
      records.push_back(contactgroups::groupRecord(group, *containerId));
    }
  } else {
    for (const pc::Container& container : store.containers(std::nullopt)) {
      for (const pc::Group& group : store.groups(pc::GroupPredicate::inContainer(container.identifier))) {
        records.push_back(contactgroups::groupRecord(group, container.identifier));
      }
    }
  }
  contactgroups::sortByName(records);
  co_return records;
}

platform::Async<ContactGroupDTO> ContactsStoreService::createGroup(const ContactGroupCreateInput& input) {
  namespace pc = platform::contacts;
  requireContactsAuthorized();
  contactgroups::requireGroupName(input.name);
  pc::ContactStore& store = contactStore();
  pc::Group group;
  group.name = input.name;
  const std::string target = input.containerId ? *input.containerId : store.defaultContainerIdentifier();

  pc::SaveRequest request;
  request.addGroup(group, target);
  contactgroups::executeGroupSave(store, request);
  const auto& identifiers = request.addedGroupIdentifiers();
  group.identifier = identifiers.empty() ? std::string() : identifiers.front();
  co_return contactgroups::groupRecord(group, target);
}

platform::Async<ContactGroupDTO> ContactsStoreService::updateGroup(const ContactGroupUpdateInput& input) {
  namespace pc = platform::contacts;
  requireContactsAuthorized();
  contactgroups::requireGroupName(input.name);
  const pc::Group stored = group(input.id);
  std::optional<pc::Group> copy = contactStore().mutableCopy(stored);
  if (!copy) throw personalDataError("SAVE_FAILED", "The group cannot be modified.");
  copy->name = input.name;

  pc::SaveRequest request;
  request.updateGroup(*copy);
  std::optional<std::string> container;
  try {
    contactStore().execute(request);
    container = containerId(*copy);
  } catch (...) {
    throw personalDataSaveFailure(std::current_exception());
  }
  co_return contactgroups::groupRecord(*copy, std::move(container));
}

platform::Async<void> ContactsStoreService::deleteGroup(std::string id) {
  namespace pc = platform::contacts;
  requireContactsAuthorized();
  const pc::Group stored = group(id);
  std::optional<pc::Group> copy = contactStore().mutableCopy(stored);
  if (!copy) throw personalDataError("SAVE_FAILED", "The group cannot be removed.");

  pc::SaveRequest request;
  request.deleteGroup(std::move(*copy));
  contactgroups::executeGroupSave(contactStore(), request);
  co_return;
}

platform::Async<void> ContactsStoreService::changeMembership(const ContactMembershipInput& input, bool add) {
  namespace pc = platform::contacts;
  requireContactsAuthorized();
  const pc::Group target = group(input.groupId);
  pc::Contact member = memberContact(input.contactId, target);

  pc::SaveRequest request;
  if (add) {
    request.addMember(std::move(member), target);
  } else {
    request.removeMember(std::move(member), target);
  }
  contactgroups::executeGroupSave(contactStore(), request);
  co_return;
}

platform::contacts::Group ContactsStoreService::group(std::string_view id) {
  namespace pc = platform::contacts;
  std::vector<pc::Group> found = contactStore().groups(pc::GroupPredicate::withIdentifiers({std::string(id)}));
  if (found.empty()) throw personalDataError("NOT_FOUND", "The group no longer exists.");
  return std::move(found.front());
}

std::optional<std::string> ContactsStoreService::containerId(const platform::contacts::Group& group) {
  namespace pc = platform::contacts;
  std::vector<pc::Container> found = contactStore().containers(pc::ContainerPredicate::ofGroup(group.identifier));
  if (found.empty()) return std::nullopt;
  return std::move(found.front().identifier);
}

platform::contacts::Contact ContactsStoreService::memberContact(std::string_view id,
                                                                const platform::contacts::Group& group) {
  namespace pc = platform::contacts;
  const std::optional<std::string> groupContainer = containerId(group);
  if (!groupContainer) throw personalDataError("NOT_FOUND", "The group's container no longer exists.");

  pc::ContactStore& store = contactStore();
  pc::ContactFetchRequest request;
  request.keysToFetch = {pc::ContactKey::identifier};
  request.predicate = pc::ContactPredicate::withIdentifiers({std::string(id)});
  request.unifyResults = false;
  std::vector<pc::Contact> cards;
  store.enumerateContacts(request, 0, [&cards](pc::Contact&& card) {
    cards.push_back(std::move(card));
    return true;
  });

  for (pc::Contact& card : cards) {
    const std::vector<pc::Container> holders = store.containers(pc::ContainerPredicate::ofContact(card.identifier));
    const bool inGroupContainer = std::any_of(holders.begin(), holders.end(), [&](const pc::Container& holder) {
      return holder.identifier == *groupContainer;
    });
    if (inGroupContainer) return std::move(card);
  }
  throw personalDataError("NOT_FOUND", "The contact does not belong to the group's container.");
}

}  // namespace tovel
