// The read path of the contacts store: search, paged listing with its
// cursor, one contact and the user's own card.

#include <algorithm>
#include <compare>
#include <cstddef>
#include <map>
#include <utility>

#include "Platform/Contacts/ContactStore.hpp"
#include "Platform/Text/LocalizedCompare.hpp"
#include "TovelRuntimeCore/Methods/Contacts/ContactsStoreService.hpp"
#include "TovelRuntimeCore/Methods/PersonalData/PersonalDataErrors.hpp"

namespace tovel {

namespace contactqueries {
namespace {

namespace cn = platform::contacts;

constexpr std::int64_t contactQueryLimitMax = 500;

bool contactQueryLimitInRange(std::int64_t limit) { return limit >= 1 && limit <= contactQueryLimitMax; }

/// The predicate a search entry ("name", "email", "phone") stands for;
/// VALIDATION_FAILED for any other.
cn::ContactPredicate searchPredicateFor(const std::string& by, const std::string& query) {
  if (by == "name") return cn::ContactPredicate::matchingName(query);
  if (by == "email") return cn::ContactPredicate::matchingEmailAddress(query);
  if (by == "phone") return cn::ContactPredicate::matchingPhoneNumber(query);
  throw personalDataError("VALIDATION_FAILED", "Unknown contact search field.");
}

/// The sort order a list's "sort" names; VALIDATION_FAILED for any other.
cn::ContactSortOrder listSortOrderFor(const std::string& sort) {
  if (sort == "user-default") return cn::ContactSortOrder::userDefault;
  if (sort == "given-name") return cn::ContactSortOrder::givenName;
  if (sort == "family-name") return cn::ContactSortOrder::familyName;
  throw personalDataError("VALIDATION_FAILED", "Unknown contact sort order.");
}

/// The query shape a cursor is bound to: container, group and sort, each
/// apart by U+001F.
std::string listCursorScope(const ContactListInput& input) {
  std::string scope = input.containerId.value_or("");
  scope += '\x1f';
  scope += input.groupId.value_or("");
  scope += '\x1f';
  scope += input.sort;
  return scope;
}

/// By display name in the user's locale, ignoring case; ties by identifier
/// in code points (byte order of UTF-8).
void sortContactRecordsByDisplayName(std::vector<ContactDTO>& records) {
  std::stable_sort(records.begin(), records.end(), [](const ContactDTO& a, const ContactDTO& b) {
    const std::weak_ordering order = platform::localizedCaseInsensitiveCompare(a.displayName, b.displayName);
    if (order != std::weak_ordering::equivalent) return order == std::weak_ordering::less;
    return a.id < b.id;
  });
}

}  // namespace
}  // namespace contactqueries

namespace cn = platform::contacts;

platform::Async<ContactSearchPage> ContactsStoreService::searchContacts(const ContactSearchInput& input) {
  requireContactsAuthorized();
  if (input.query.empty() || input.by.empty() || !contactqueries::contactQueryLimitInRange(input.limit)) {
    throw personalDataError("VALIDATION_FAILED", "Invalid contact search options.");
  }
  const std::set<std::string, std::less<>> fields = requireSupportedFields(input.fields);
  const std::vector<cn::ContactKey> keys = fetchKeys(fields);

  // A contact matched by several entries is kept once, as last fetched.
  std::map<std::string, cn::Contact> found;
  for (const std::string& by : input.by) {
    const cn::ContactPredicate predicate = contactqueries::searchPredicateFor(by, input.query);
    std::vector<cn::Contact> matches = store_->unifiedContacts(predicate, keys);
    for (cn::Contact& contact : matches) {
      std::string identifier = contact.identifier;
      found.insert_or_assign(std::move(identifier), std::move(contact));
    }
  }

  std::vector<ContactDTO> records;
  records.reserve(found.size());
  for (const auto& entry : found) records.push_back(makeContactDTO(entry.second, fields));
  contactqueries::sortContactRecordsByDisplayName(records);

  ContactSearchPage page;
  const auto limit = static_cast<std::size_t>(input.limit);
  page.truncated = records.size() > limit;
  if (page.truncated) records.resize(limit);
  page.contacts = std::move(records);
  co_return page;
}

platform::Async<ContactListPage> ContactsStoreService::listContacts(const ContactListInput& input) {
  requireContactsAuthorized();
  if (!contactqueries::contactQueryLimitInRange(input.limit) || (input.containerId && input.groupId)) {
    throw personalDataError("VALIDATION_FAILED", "Invalid contact list options.");
  }
  const std::set<std::string, std::less<>> fields = requireSupportedFields(input.fields);

  cn::ContactFetchRequest request;
  request.keysToFetch = fetchKeys(fields);
  request.unifyResults = true;
  request.sortOrder = contactqueries::listSortOrderFor(input.sort);
  // The identifiers go to the store as they are: one that names nothing
  // lists nothing.
  if (input.containerId) {
    request.predicate = cn::ContactPredicate::inContainer(*input.containerId);
  } else if (input.groupId) {
    request.predicate = cn::ContactPredicate::inGroup(*input.groupId);
  }

  const std::string scope = contactqueries::listCursorScope(input);
  const std::int64_t offset = cursorOffset(input.cursor, cursorSession_, revision_, scope);

  // One record past the page tells whether another page follows.
  const auto limit = static_cast<std::size_t>(input.limit);
  std::vector<ContactDTO> records;
  store_->enumerateContacts(request, static_cast<std::size_t>(offset), [&](cn::Contact&& contact) {
    records.push_back(makeContactDTO(contact, fields));
    return records.size() <= limit;
  });

  ContactListPage page;
  if (records.size() > limit) {
    records.resize(limit);
    ContactCursor next;
    next.version = 1;
    next.offset = offset + input.limit;
    next.session = cursorSession_;
    next.revision = revision_;
    next.scope = scope;
    page.nextCursor = cursorText(next);
  }
  page.contacts = std::move(records);
  co_return page;
}

platform::Async<ContactDTO> ContactsStoreService::getContact(std::string id, std::vector<std::string> fields) {
  requireContactsAuthorized();
  const std::set<std::string, std::less<>> fieldSet = requireSupportedFields(fields);
  const std::vector<cn::ContactKey> keys = fetchKeys(fieldSet);
  const cn::Contact found = contact(id, keys);
  co_return makeContactDTO(found, fieldSet);
}

platform::Async<ContactDTO> ContactsStoreService::meContact(std::vector<std::string> fields) {
  requireContactsAuthorized();
  const std::set<std::string, std::less<>> fieldSet = requireSupportedFields(fields);
  const std::vector<cn::ContactKey> keys = fetchKeys(fieldSet);
  std::optional<cn::Contact> me;
  try {
    me = store_->unifiedMeContact(keys);
  } catch (const std::exception&) {
    me.reset();
  }
  if (!me) throw personalDataError("NOT_FOUND", "No Me contact is available.");
  co_return makeContactDTO(*me, fieldSet);
}

cn::Contact ContactsStoreService::contact(std::string_view id, std::span<const cn::ContactKey> keys) {
  assertIsolated();
  if (id.empty()) throw personalDataError("VALIDATION_FAILED", "Contact id is required.");
  try {
    return store_->unifiedContact(id, keys);
  } catch (const std::exception&) {
    throw personalDataError("NOT_FOUND", "The contact no longer exists.");
  }
}

}  // namespace tovel
