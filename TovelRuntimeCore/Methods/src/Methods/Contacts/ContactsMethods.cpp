/*
 * Offers the contacts service as native methods that are called by name, such as
 * "contacts.search". Each perform first checks what the app has declared, then reads the
 * parameters it uses, awaits the shared ContactsStoreService and returns the outcome as JSON.
 * Records go through the encoders of ContactRecords, status calls return plain text, and calls
 * without a result return null. A refused gate throws before any parameter is read or the service
 * is asked. registerContactsMethods ties each class to its public name.
 */
#include "TovelRuntimeCore/Methods/Contacts/ContactsMethods.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "TovelRuntimeCore/AppModel/TovelCapabilityPermissions.hpp"
#include "TovelRuntimeCore/Methods/Contacts/ContactInputs.hpp"
#include "TovelRuntimeCore/Methods/Contacts/ContactRecords.hpp"
#include "TovelRuntimeCore/Methods/Contacts/ContactsStoreService.hpp"
#include "TovelRuntimeCore/Methods/PersonalData/PersonalDataErrors.hpp"

namespace tovel {

namespace contactsmethods {
namespace {

// These strings are compared with what the app declares, so changing one changes which
// declarations pass.
constexpr std::string_view contactsCapability = "contacts";
constexpr std::string_view readOperation = "read";
constexpr std::string_view writeOperation = "write";

// The permission checks answer with a message when something is missing and with nothing when all
// is well; this turns a message into the exception that ends the call.
void refuseContactsCallWith(std::optional<std::string> message) {
  if (message) throw NativeMethodError::executionFailed(std::move(*message));
}

/// The app must declare the capability, with a usage and `operation` when
/// it lists operations.
void passContactsGate(std::string_view operation) {
  // The operation is asked about first, so when both checks have a message, the one about the
  // operation is thrown.
  refuseContactsCallWith(TovelCapabilityPermissions::missingOperationMessage(contactsCapability, operation));
  refuseContactsCallWith(TovelCapabilityPermissions::missingCapabilityMessage(contactsCapability));
}

/// `params` decoded as `Input`; without parameters, the method's own
/// message.
template <class Input>
Input requiredContactInput(const boost::json::object* params, std::string_view requiredMessage) {
  // Only a missing params object gets the method's own message. An empty object goes on to the
  // decoder, which reports what it finds lacking.
  if (params == nullptr) throw personalDataError("VALIDATION_FAILED", requiredMessage);
  return decodeContactInput<Input>(*params);
}

}  // namespace
}  // namespace contactsmethods

using contactsmethods::passContactsGate;
using contactsmethods::readOperation;
using contactsmethods::requiredContactInput;
using contactsmethods::writeOperation;

// Checks the capability but no operation, so an app that declares only "read" or only "write" can
// ask for its status.
platform::Async<boost::json::value> ContactsStatusMethod::perform(const boost::json::object*) {
  contactsmethods::refuseContactsCallWith(
      TovelCapabilityPermissions::missingCapabilityMessage(contactsmethods::contactsCapability));
  std::string status = co_await ContactsStoreService::shared()->authorizationStatusName();
  co_return boost::json::value(status);
}

platform::Async<boost::json::value> ContactsRequestAccessMethod::perform(const boost::json::object*) {
  // An app that only writes may ask too: "read" is checked only when it is
  // declared.
  const std::optional<TovelCapabilityPermissions::Declaration> declaration =
      TovelCapabilityPermissions::declaration(contactsmethods::contactsCapability);
  // With "read" and "write" declared, or "read" alone, the gate checks "read"; with "write" alone
  // it checks "write". Without a declaration it also checks "write", and the gate decides whether
  // to refuse.
  const bool reads = declaration && declaration->operations.contains(std::string(readOperation));
  passContactsGate(reads ? readOperation : writeOperation);
  // Comes after the gate, so an app that fails it never gets as far as the service's access
  // request.
  std::string status = co_await ContactsStoreService::shared()->requestAccess();
  co_return boost::json::value(status);
}

platform::Async<boost::json::value> ContactsSearchMethod::perform(const boost::json::object* params) {
  // The gate stands before the decoding, so an app without permission gets the permission message
  // even when its parameters are wrong too.
  passContactsGate(readOperation);
  const auto input = requiredContactInput<ContactSearchInput>(params, "Contact search options are required.");
  // The input is a local of this coroutine, so it stays alive until the awaited search is done.
  ContactSearchPage page = co_await ContactsStoreService::shared()->searchContacts(input);
  // The page is the service's own type; its parts are moved into the record type that has an
  // encoder.
  ContactSearchResultDTO result;
  result.contacts = std::move(page.contacts);
  result.truncated = page.truncated;
  co_return encodeContactRecord(result);
}

platform::Async<boost::json::value> ContactsListMethod::perform(const boost::json::object* params) {
  passContactsGate(readOperation);
  const auto input = requiredContactInput<ContactListInput>(params, "Contact list options are required.");
  ContactListPage page = co_await ContactsStoreService::shared()->listContacts(input);
  ContactListResultDTO result;
  result.contacts = std::move(page.contacts);
  // The cursor is passed on unchanged, as part of the same record as the contacts.
  result.nextCursor = std::move(page.nextCursor);
  co_return encodeContactRecord(result);
}

platform::Async<boost::json::value> ContactsGetMethod::perform(const boost::json::object* params) {
  passContactsGate(readOperation);
  // Not const, unlike the input of the search, because its id and fields are moved into the call.
  auto input = requiredContactInput<ContactGetInput>(params, "Contact id is required.");
  ContactDTO contact = co_await ContactsStoreService::shared()->getContact(std::move(input.id), std::move(input.fields));
  co_return encodeContactRecord(contact);
}

platform::Async<boost::json::value> ContactsGetMeMethod::perform(const boost::json::object* params) {
  passContactsGate(readOperation);
  // No parameters read as no keys, so the missing "fields" is the decoder's
  // to report.
  const boost::json::object none;
  // Unlike requiredContactInput this has no message of its own: null parameters are decoded as an
  // empty object.
  auto input = decodeContactInput<ContactFieldsInput>(params != nullptr ? *params : none);
  ContactDTO contact = co_await ContactsStoreService::shared()->meContact(std::move(input.fields));
  co_return encodeContactRecord(contact);
}

platform::Async<boost::json::value> ContactsCreateMethod::perform(const boost::json::object* params) {
  passContactsGate(writeOperation);
  const auto input = requiredContactInput<ContactCreateInput>(params, "Contact input is required.");
  // createContact keeps a reference to this input. Holding it in a local across the co_await is
  // what keeps that reference valid.
  ContactDTO contact = co_await ContactsStoreService::shared()->createContact(input);
  co_return encodeContactRecord(contact);
}

platform::Async<boost::json::value> ContactsUpdateMethod::perform(const boost::json::object* params) {
  passContactsGate(writeOperation);
  const auto input = requiredContactInput<ContactUpdateInput>(params, "Contact update is required.");
  // Also passed by reference, so the input has to remain a local here until the update is done.
  ContactDTO contact = co_await ContactsStoreService::shared()->updateContact(input);
  co_return encodeContactRecord(contact);
}

platform::Async<boost::json::value> ContactsDeleteMethod::perform(const boost::json::object* params) {
  passContactsGate(writeOperation);
  // The id is read straight from the parameters, as the call takes nothing else and needs no input
  // type.
  std::string id = requireNonEmptyString(params, "id");
  co_await ContactsStoreService::shared()->deleteContact(std::move(id));
  // A deletion has no record to return, so success is told as JSON null; failure arrives as an
  // exception.
  co_return boost::json::value(nullptr);
}

platform::Async<boost::json::value> ContactsGetPhotoMethod::perform(const boost::json::object* params) {
  passContactsGate(readOperation);
  std::string id = requireNonEmptyString(params, "id");
  // Read after the id, so when both are missing the id is the one reported. Which variants exist
  // is not checked here.
  std::string variant = requireNonEmptyString(params, "variant");
  ContactPhotoDTO photo = co_await ContactsStoreService::shared()->photo(std::move(id), std::move(variant));
  co_return encodeContactRecord(photo);
}

platform::Async<boost::json::value> ContactsGetContainersMethod::perform(const boost::json::object*) {
  passContactsGate(readOperation);
  std::vector<ContactContainerDTO> containers = co_await ContactsStoreService::shared()->containers();
  // The plural encoder takes the whole vector, so the reply is the list itself and not a record
  // that wraps it.
  co_return encodeContactRecords(containers);
}

platform::Async<boost::json::value> ContactsGetGroupsMethod::perform(const boost::json::object* params) {
  passContactsGate(readOperation);
  // Anything but a string lists the groups of every container.
  std::optional<std::string> containerId = appparams::string(params, "containerId");
  // The optional is handed on as it is, so the choice between one container and all of them is
  // made in the service.
  std::vector<ContactGroupDTO> groups = co_await ContactsStoreService::shared()->groups(std::move(containerId));
  co_return encodeContactRecords(groups);
}

platform::Async<boost::json::value> ContactsCreateGroupMethod::perform(const boost::json::object* params) {
  passContactsGate(writeOperation);
  const auto input = requiredContactInput<ContactGroupCreateInput>(params, "Group input is required.");
  // The group returned by the service is what the caller gets, not an echo of the input.
  ContactGroupDTO group = co_await ContactsStoreService::shared()->createGroup(input);
  co_return encodeContactRecord(group);
}

platform::Async<boost::json::value> ContactsUpdateGroupMethod::perform(const boost::json::object* params) {
  passContactsGate(writeOperation);
  // A missing params object is refused here with the group's own message, before the service is
  // asked to change anything.
  const auto input = requiredContactInput<ContactGroupUpdateInput>(params, "Group update is required.");
  ContactGroupDTO group = co_await ContactsStoreService::shared()->updateGroup(input);
  co_return encodeContactRecord(group);
}

platform::Async<boost::json::value> ContactsDeleteGroupMethod::perform(const boost::json::object* params) {
  passContactsGate(writeOperation);
  std::string id = requireNonEmptyString(params, "id");
  // Awaited before the null is returned, so an exception from the deletion reaches the caller in
  // place of a success.
  co_await ContactsStoreService::shared()->deleteGroup(std::move(id));
  co_return boost::json::value(nullptr);
}

platform::Async<boost::json::value> ContactsAddToGroupMethod::perform(const boost::json::object* params) {
  passContactsGate(writeOperation);
  const auto input = requiredContactInput<ContactMembershipInput>(params, "Membership input is required.");
  // Adding and removing share one service call and one input type; the flag is what tells them
  // apart, true here and false in the method below.
  co_await ContactsStoreService::shared()->changeMembership(input, true);
  co_return boost::json::value(nullptr);
}

platform::Async<boost::json::value> ContactsRemoveFromGroupMethod::perform(const boost::json::object* params) {
  passContactsGate(writeOperation);
  const auto input = requiredContactInput<ContactMembershipInput>(params, "Membership input is required.");
  // False makes this the removal; apart from this flag the body is the same as that of adding.
  co_await ContactsStoreService::shared()->changeMembership(input, false);
  co_return boost::json::value(nullptr);
}

platform::Async<boost::json::value> ContactsExportVCardMethod::perform(const boost::json::object* params) {
  // Exporting asks for "read", while the import below asks for "write".
  passContactsGate(readOperation);
  // Only a list of strings is passed on; the store checks its length and
  // what it names.
  std::optional<std::vector<std::string>> ids = appparams::stringArray(params, "ids");
  // Throws when "ids" could not be read as a list of strings. An empty list is still a list and
  // goes on to the service.
  if (!ids) throw personalDataError("VALIDATION_FAILED", "Contact ids are required.");
  ContactVCardDTO result;
  // The text is put into a record, so the caller receives an object and not a bare string.
  result.vCard = co_await ContactsStoreService::shared()->exportVCard(std::move(*ids));
  co_return encodeContactRecord(result);
}

platform::Async<boost::json::value> ContactsImportVCardMethod::perform(const boost::json::object* params) {
  passContactsGate(writeOperation);
  const auto input = requiredContactInput<ContactImportVCardInput>(params, "vCard input is required.");
  std::vector<ContactDTO> contacts = co_await ContactsStoreService::shared()->importVCard(input);
  // One import can give several contacts, so the reply is a list, even for a single one.
  co_return encodeContactRecords(contacts);
}

// Creates one shared instance per method and hands it to the registry under the name callers use.
// A new method class in this file also needs a line here to be reachable by name, and renaming a
// string breaks the apps that call it.
void registerContactsMethods(NativeMethodRegistry& registry) {
  registry.registerMethod(std::make_shared<ContactsStatusMethod>("contacts.status"));
  registry.registerMethod(std::make_shared<ContactsRequestAccessMethod>("contacts.requestAccess"));
  registry.registerMethod(std::make_shared<ContactsSearchMethod>("contacts.search"));
  registry.registerMethod(std::make_shared<ContactsListMethod>("contacts.list"));
  registry.registerMethod(std::make_shared<ContactsGetMethod>("contacts.get"));
  registry.registerMethod(std::make_shared<ContactsGetMeMethod>("contacts.getMe"));
  registry.registerMethod(std::make_shared<ContactsCreateMethod>("contacts.create"));
  registry.registerMethod(std::make_shared<ContactsUpdateMethod>("contacts.update"));
  registry.registerMethod(std::make_shared<ContactsDeleteMethod>("contacts.delete"));
  registry.registerMethod(std::make_shared<ContactsGetPhotoMethod>("contacts.getPhoto"));
  registry.registerMethod(std::make_shared<ContactsGetContainersMethod>("contacts.getContainers"));
  registry.registerMethod(std::make_shared<ContactsGetGroupsMethod>("contacts.getGroups"));
  registry.registerMethod(std::make_shared<ContactsCreateGroupMethod>("contacts.createGroup"));
  registry.registerMethod(std::make_shared<ContactsUpdateGroupMethod>("contacts.updateGroup"));
  registry.registerMethod(std::make_shared<ContactsDeleteGroupMethod>("contacts.deleteGroup"));
  registry.registerMethod(std::make_shared<ContactsAddToGroupMethod>("contacts.addToGroup"));
  registry.registerMethod(std::make_shared<ContactsRemoveFromGroupMethod>("contacts.removeFromGroup"));
  registry.registerMethod(std::make_shared<ContactsExportVCardMethod>("contacts.exportVCard"));
  registry.registerMethod(std::make_shared<ContactsImportVCardMethod>("contacts.importVCard"));
}

}  // namespace tovel
