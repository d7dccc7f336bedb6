// The contacts methods' declaration checks and parameter rules. There is no
// address-book service here, so the store reports contacts access as
// restricted: a call that passes both checks shows it got through by the
// store's access error (or, for the two access methods, "restricted").

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <boost/json.hpp>

#include "AppModel/AppModelFixtures.hpp"
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
#include "TovelRuntimeCore/Composition/NativeMethodRegistryFamilies.hpp"
#include "TovelRuntimeCore/Methods/Contacts/ContactsMethods.hpp"
#include "Methods/NativeMethodCalls.hpp"
#include "Methods/PersonalData/PersonalDataTesting.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace json = boost::json;
using personaldatatesting::MethodCall;
using personaldatatesting::Service;

const std::string contactsGateFailed = personaldatatesting::callFailed;
const std::string contactsStoreRestricted =
    contactsGateFailed + "[TOVEL_PERSONAL_DATA_ERROR:PERMISSION_DENIED] Contacts access is denied or restricted.";
const std::string contactsValidation = contactsGateFailed + "[TOVEL_PERSONAL_DATA_ERROR:VALIDATION_FAILED] ";
const std::string contactsInputMissing =
    contactsValidation + "Contact input is invalid: The data couldn\u2019t be read because it is missing.";
const std::string contactsInputMistyped =
    contactsValidation + "Contact input is invalid: The data couldn\u2019t be read because it isn\u2019t in the "
                         "correct format.";

/// Each method, in the registry's order, with parameters its own checks
/// accept, and whether it reads (else it writes; the two access methods
/// are neither).
const std::vector<MethodCall> contactsWellFormedCalls = {
    {"contacts.status", "null"},
    {"contacts.requestAccess", "null"},
    {"contacts.search", R"({"query": "Ada", "by": ["name"], "fields": [], "limit": 10})", true},
    {"contacts.list", R"({"fields": [], "limit": 10, "sort": "none"})", true},
    {"contacts.get", R"({"id": "book/ada", "fields": []})", true},
    {"contacts.getMe", R"({"fields": []})", true},
    {"contacts.create", R"({"contact": {"name": {"given": "Ada"}}, "fields": []})"},
    {"contacts.update", R"({"id": "book/ada", "patch": {}, "fields": []})"},
    {"contacts.delete", R"({"id": "book/ada"})"},
    {"contacts.getPhoto", R"({"id": "book/ada", "variant": "full"})", true},
    {"contacts.getContainers", "null", true},
    {"contacts.getGroups", "null", true},
    {"contacts.createGroup", R"({"name": "Friends"})"},
    {"contacts.updateGroup", R"({"id": "book/friends", "name": "Family"})"},
    {"contacts.deleteGroup", R"({"id": "book/friends"})"},
    {"contacts.addToGroup", R"({"contactId": "book/ada", "groupId": "book/friends"})"},
    {"contacts.removeFromGroup", R"({"contactId": "book/ada", "groupId": "book/friends"})"},
    {"contacts.exportVCard", R"({"ids": ["book/ada"]})", true},
    {"contacts.importVCard", R"({"vCard": "BEGIN:VCARD\r\nEND:VCARD\r\n", "fields": []})"},
};

bool isContactsAccessMethod(const std::string& method) {
  return method == "contacts.status" || method == "contacts.requestAccess";
}

/// A store app whose contacts declaration the test writes.
class ContactsMethodsGateTest : public personaldatatesting::MethodsGateTest {
 protected:
  ContactsMethodsGateTest() : MethodsGateTest("contacts", registerContactsMethods, Service::contacts, 3) {}

  /// The answer of a call the checks let through.
  static json::value reachedStore(const std::string& method) {
    if (isContactsAccessMethod(method)) return json::value("restricted");
    return json::value(contactsStoreRestricted);
  }
};

}  // namespace TOVEL_UNITY_ID

using namespace TOVEL_UNITY_ID;

TEST(ContactsMethodsRegistration, TheContactsRowRegistersTheNineteenMethods) {
  NativeMethodRegistry registry;
  registerBuiltInMethods(registry);
  for (const auto& each : contactsWellFormedCalls) {
    ASSERT_TRUE(registry.methods.contains(each.method)) << each.method;
    EXPECT_EQ(registry.methods.at(each.method)->name(), each.method);
  }
}

TEST_F(ContactsMethodsGateTest, AnAppWithoutTheCapabilityIsRefusedByEveryMethod) {
  declare(R"({"calendar": {"usage": "Plans", "operations": ["read", "write"], "permission": "full"}})");
  for (const auto& each : contactsWellFormedCalls) EXPECT_EQ(call(each), json::value(notDeclared())) << each.method;
  EXPECT_EQ(provider->requests(Service::contacts), 0);
}

TEST_F(ContactsMethodsGateTest, ADeclarationWithoutOperationsLetsOnlyTheStatusThrough) {
  // The app model asks for a usage first and then for the operation itself:
  // a declaration that lists no operations allows none.
  declare(R"({"contacts": {"usage": "Your friends"}})");
  for (const auto& each : contactsWellFormedCalls) {
    json::value expected = json::value(operationMissing(each.reads ? "read" : "write"));
    if (each.method == "contacts.status") expected = reachedStore(each.method);
    EXPECT_EQ(call(each), expected) << each.method;
  }
  EXPECT_EQ(provider->requests(Service::contacts), 0);
}

TEST_F(ContactsMethodsGateTest, WithOperationsButNoUsageOnlyTheStatusAnswers) {
  declare(R"({"contacts": {"usage": "  ", "operations": ["read", "write"]}})");
  for (const auto& each : contactsWellFormedCalls) {
    const json::value expected = each.method == "contacts.status" ? reachedStore(each.method) : json::value(noUsage());
    EXPECT_EQ(call(each), expected) << each.method;
  }
}

TEST_F(ContactsMethodsGateTest, TheDeclaredOperationsDecideWhichMethodsAnAppMayCall) {
  // Writing only: the status, asking for access (which then checks "write")
  // and every change get through; reading does not.
  declare(R"({"contacts": {"usage": "Your friends", "operations": ["write"]}})");
  for (const auto& each : contactsWellFormedCalls) {
    const json::value expected = each.reads ? json::value(operationMissing("read")) : reachedStore(each.method);
    EXPECT_EQ(call(each), expected) << each.method;
  }

  // Reading only (as written, trimmed and lower-cased by the app model).
  declare(R"({"contacts": {"usage": "Your friends", "operations": [" READ "]}})");
  for (const auto& each : contactsWellFormedCalls) {
    const bool writes = !each.reads && !isContactsAccessMethod(each.method);
    const json::value expected = writes ? json::value(operationMissing("write")) : reachedStore(each.method);
    EXPECT_EQ(call(each), expected) << each.method;
  }

  // Neither: asking for access checks "write" and fails on it.
  declare(R"({"contacts": {"usage": "Your friends", "operations": ["share"]}})");
  EXPECT_EQ(call({"contacts.requestAccess", "null"}), json::value(operationMissing("write")));
  EXPECT_EQ(call({"contacts.status", "null"}), json::value("restricted"));
  EXPECT_EQ(provider->requests(Service::contacts), 0);
}

TEST_F(ContactsMethodsGateTest, TheMainApplicationPassesEveryCheck) {
  testing::ScopedMainBundle mainBundle{folder.path() / "main", "app.tovel.macos.main"};
  for (const auto& each : contactsWellFormedCalls) EXPECT_EQ(call(each), reachedStore(each.method)) << each.method;
}

TEST_F(ContactsMethodsGateTest, EachMethodReadsItsParametersByItsOwnRule) {
  declare(R"({"contacts": {"usage": "Your friends", "operations": ["read", "write"]}})");
  const std::string id = contactsValidation + "id must be a non-empty string.";
  const std::string variant = contactsValidation + "variant must be a non-empty string.";
  const std::string ids = contactsValidation + "Contact ids are required.";
  const std::vector<testing::NativeMethodStep> steps = {
      // Without parameters, each input record's own message.
      {"contacts.search", "null", contactsValidation + "Contact search options are required."},
      {"contacts.list", "null", contactsValidation + "Contact list options are required."},
      {"contacts.get", "null", contactsValidation + "Contact id is required."},
      {"contacts.create", "null", contactsValidation + "Contact input is required."},
      {"contacts.update", "null", contactsValidation + "Contact update is required."},
      {"contacts.createGroup", "null", contactsValidation + "Group input is required."},
      {"contacts.updateGroup", "null", contactsValidation + "Group update is required."},
      {"contacts.addToGroup", "null", contactsValidation + "Membership input is required."},
      {"contacts.removeFromGroup", "null", contactsValidation + "Membership input is required."},
      {"contacts.importVCard", "null", contactsValidation + "vCard input is required."},

      // Present but undecodable: the one decoding message, whatever the record.
      {"contacts.search", "{}", contactsInputMissing},
      {"contacts.createGroup", R"({"containerId": "book"})", contactsInputMissing},
      {"contacts.addToGroup", R"({"contactId": "book/ada", "groupId": 7})", contactsInputMistyped},
      {"contacts.list", R"({"fields": [], "limit": "10", "sort": "none"})", contactsInputMistyped},
      {"contacts.importVCard", R"({"vCard": "", "fields": [null]})", contactsInputMissing},
      // Null counts as absent for an optional key; unknown keys are ignored.
      {"contacts.createGroup", R"({"name": "Friends", "containerId": null, "colour": "red"})",
       contactsStoreRestricted},

      // "contacts.getMe" reads no parameters as an empty dictionary, so its
      // required "fields" is missing.
      {"contacts.getMe", "null", contactsInputMissing},
      {"contacts.getMe", "{}", contactsInputMissing},

      // The single strings: missing, empty (not trimmed) or mistyped.
      {"contacts.delete", "null", id},
      {"contacts.delete", "{}", id},
      {"contacts.delete", R"({"id": ""})", id},
      {"contacts.delete", R"({"id": 3})", id},
      {"contacts.delete", R"({"id": " "})", contactsStoreRestricted},
      {"contacts.deleteGroup", R"({"id": null})", id},
      {"contacts.getPhoto", R"({"variant": "full"})", id},
      {"contacts.getPhoto", R"({"id": "book/ada"})", variant},
      {"contacts.getPhoto", R"({"id": "book/ada", "variant": ""})", variant},
      // The variant's value is the store's to judge.
      {"contacts.getPhoto", R"({"id": "book/ada", "variant": "Thumbnail"})", contactsStoreRestricted},

      // The groups never fail on their parameters: anything but a string
      // lists every container's groups.
      {"contacts.getGroups", "{}", contactsStoreRestricted},
      {"contacts.getGroups", R"({"containerId": 3})", contactsStoreRestricted},
      {"contacts.getGroups", R"({"containerId": "book"})", contactsStoreRestricted},

      // The export takes a list of strings only; its length is the store's.
      {"contacts.exportVCard", "null", ids},
      {"contacts.exportVCard", "{}", ids},
      {"contacts.exportVCard", R"({"ids": "book/ada"})", ids},
      {"contacts.exportVCard", R"({"ids": ["book/ada", 3]})", ids},
      {"contacts.exportVCard", R"({"ids": ["book/ada", null]})", ids},
      {"contacts.exportVCard", R"({"ids": []})", contactsStoreRestricted},

      // Parameters the access methods and the containers do not read change
      // nothing.
      {"contacts.status", R"({"ids": 3})", R"("restricted")"},
      {"contacts.requestAccess", R"({"level": "full"})", R"("restricted")"},
      {"contacts.getContainers", R"({"containerId": 3})", contactsStoreRestricted},
  };
  testing::runNativeMethodSteps(registry, steps);
  // Restricted: nobody was asked, and nothing was logged.
  EXPECT_EQ(provider->requests(Service::contacts), 0);
  EXPECT_TRUE(logs.texts().empty());
}

}  // namespace tovel
