#pragma once
// The contacts family: the user's contacts, groups and address books through
// the contacts store (ContactsStoreService.hpp).
//
//   "contacts.status"          -> "not-determined" | "restricted" | "denied" | "authorized" | "unknown"
//   "contacts.requestAccess"   -> the status after the request
//   "contacts.search"          {query, by, fields, limit} -> {contacts, truncated}
//   "contacts.list"            {fields, limit, cursor?, containerId?, groupId?, sort} -> {contacts, nextCursor}
//   "contacts.get"             {id, fields} -> contact
//   "contacts.getMe"           {fields} -> contact
//   "contacts.create"          {contact, containerId?, fields} -> contact
//   "contacts.update"          {id, patch, fields} -> contact
//   "contacts.delete"          {id} -> null
//   "contacts.getPhoto"        {id, variant} -> {base64, contentType}
//   "contacts.getContainers"   -> [container]
//   "contacts.getGroups"       {containerId?} -> [group]
//   "contacts.createGroup"     {name, containerId?} -> group
//   "contacts.updateGroup"     {id, name} -> group
//   "contacts.deleteGroup"     {id} -> null
//   "contacts.addToGroup"      {contactId, groupId} -> null
//   "contacts.removeFromGroup" {contactId, groupId} -> null
//   "contacts.exportVCard"     {ids} -> {vCard}
//   "contacts.importVCard"     {vCard, containerId?, fields} -> [contact]
//
// Each method first passes the app's "contacts" declaration: the operation
// it needs ("read" or "write"; "contacts.status" only needs the capability;
// "contacts.requestAccess" checks "read" when the app declares it, else
// "write"), then the capability. Then its parameters are read or decoded as
// their input record (ContactInputs.hpp), and the store does the one
// operation on its actor; its errors reach the caller as they are. Every
// failure made here is `executionFailed` with a bracketed capability or
// personal-data message. The calling window is not used.

#include <boost/json/value.hpp>

#include "Platform/Concurrency/Async.hpp"
#include "TovelRuntimeCore/Methods/App/AppMethodFrame.hpp"

namespace tovel {

#define TOVEL_CONTACTS_METHOD(Type)                                                        \
  class Type final : public AppMethod {                                                    \
   public:                                                                                 \
    using AppMethod::AppMethod;                                                            \
                                                                                           \
   protected:                                                                              \
    platform::Async<boost::json::value> perform(const boost::json::object* params) override; \
  };

TOVEL_CONTACTS_METHOD(ContactsStatusMethod)
TOVEL_CONTACTS_METHOD(ContactsRequestAccessMethod)
TOVEL_CONTACTS_METHOD(ContactsSearchMethod)
TOVEL_CONTACTS_METHOD(ContactsListMethod)
TOVEL_CONTACTS_METHOD(ContactsGetMethod)
TOVEL_CONTACTS_METHOD(ContactsGetMeMethod)
TOVEL_CONTACTS_METHOD(ContactsCreateMethod)
TOVEL_CONTACTS_METHOD(ContactsUpdateMethod)
TOVEL_CONTACTS_METHOD(ContactsDeleteMethod)
TOVEL_CONTACTS_METHOD(ContactsGetPhotoMethod)
TOVEL_CONTACTS_METHOD(ContactsGetContainersMethod)
TOVEL_CONTACTS_METHOD(ContactsGetGroupsMethod)
TOVEL_CONTACTS_METHOD(ContactsCreateGroupMethod)
TOVEL_CONTACTS_METHOD(ContactsUpdateGroupMethod)
TOVEL_CONTACTS_METHOD(ContactsDeleteGroupMethod)
TOVEL_CONTACTS_METHOD(ContactsAddToGroupMethod)
TOVEL_CONTACTS_METHOD(ContactsRemoveFromGroupMethod)
TOVEL_CONTACTS_METHOD(ContactsExportVCardMethod)
TOVEL_CONTACTS_METHOD(ContactsImportVCardMethod)

#undef TOVEL_CONTACTS_METHOD

/// Registers the nineteen "contacts." methods, in the order above.
void registerContactsMethods(NativeMethodRegistry& registry);

}  // namespace tovel
