// A real node backend keeps contacts in a private address-book service
// through its "native:contacts." calls: it asks for access, creates people
// in a book of its own, pages through them across a change, searches them,
// gathers them in a contact list, reads a photo, exports two of them and
// imports them into another book, and reads the user's own card without
// writing anything. Another program's changes reach it as coalesced
// "notify:contacts:changed" events. Without the service, contacts access
// is restricted and nobody is asked.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <exception>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/json.hpp>

#include "AppModel/AppModelFixtures.hpp"
#include "Methods/PersonalData/PersonalDataTesting.hpp"
#include "PersonalDataBackend.hpp"
#include "Platform/EvolutionData/EDSConnection.hpp"
#include "Platform/Permissions/PermissionProvider.hpp"
#include "Platform/Values/Data.hpp"
#include "TovelTesting/CalendarServiceBus.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "TovelTesting/LogCapture.hpp"

namespace tovel {
namespace {  // anonymous on purpose: this program is not built in units

namespace json = boost::json;
namespace eds = platform::eds;
using Answer = platform::HeadlessPermissionProvider::Answer;
using Service = platform::HeadlessPermissionProvider::Service;

const std::string contactsFailed = "Execution failed: [TOVEL_PERSONAL_DATA_ERROR:";
const std::string builtInAddressBook = "system-address-book";

// A 1x1 PNG.
const std::string onePixelPNG =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";

/// An address book of the test's own, made and removed by another client of
/// the service.
struct EndToEndAddressBook {
  eds::Connection& client;
  std::string uid;
  EndToEndAddressBook(eds::Connection& client, const std::string& name)
      : client(client), uid(client.createSource(eds::ClientKind::addressBook, "local-stub", name, "")) {}
  ~EndToEndAddressBook() {
    try {
      client.removeSource(uid);
    } catch (...) {
      // Already gone.
    }
  }
  EndToEndAddressBook(const EndToEndAddressBook&) = delete;
  EndToEndAddressBook& operator=(const EndToEndAddressBook&) = delete;
};

/// The address-book settings' self-contact key, set for the test and
/// cleared after.
struct EndToEndSelfContact {
  GSettings* settings = g_settings_new("org.gnome.evolution-data-server.addressbook");
  EndToEndSelfContact() = default;
  ~EndToEndSelfContact() {
    set("");
    g_object_unref(settings);
  }
  EndToEndSelfContact(const EndToEndSelfContact&) = delete;
  EndToEndSelfContact& operator=(const EndToEndSelfContact&) = delete;
  void set(const std::string& uid) {
    g_settings_set_string(settings, "self-contact-uid", uid.c_str());
    g_settings_sync();
  }
};

std::string personCard(const std::string& given, const std::string& family) {
  return "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:" + given + " " + family + "\r\nN:" + family + ";" + given +
         ";;;\r\nEND:VCARD\r\n";
}

std::vector<std::string> displayNamesOf(const json::value& contacts) {
  std::vector<std::string> names;
  for (const auto& contact : contacts.as_array()) names.emplace_back(contact.at("displayName").as_string());
  return names;
}

std::string idOf(const json::value& record) { return std::string(record.at("id").as_string()); }

/// The parameters of a listing of `book` in `sort`, `limit` at a time.
std::string listParams(const std::string& book, const std::string& sort, int limit,
                       const json::value& cursor = nullptr) {
  json::object params{{"fields", json::array{}}, {"limit", limit}, {"containerId", book}, {"sort", sort}};
  if (!cursor.is_null()) params["cursor"] = cursor;
  return json::serialize(params);
}

/// The store app the contacts tests run as: it reads and writes contacts,
/// and the provider grants them when asked.
class ContactsApp : public personaldatatesting::StoreApp {
 public:
  ContactsApp() : StoreApp("app.tovel.macos.store.friends") {
    declare(R"({"contacts": {"usage": "Keeps your friends.", "operations": ["read", "write"]}})");
    provider->setAnswer(Service::contacts, Answer::grant());
  }
};

}  // namespace

TEST(ContactsEndToEnd, ABackendKeepsContactsGroupsPhotosAndVCardsAndHearsAnotherProgram) {
  ContactsApp app;

  eds::Connection other;
  EndToEndAddressBook people(other, "End-to-end people");
  EndToEndAddressBook archive(other, "End-to-end archive");

  testing::PersonalDataBackend backend("notify:contacts:changed");
  EXPECT_EQ(backend.call("contacts.status", "{}"), "not-determined");
  EXPECT_EQ(backend.failure("contacts.list", listParams(people.uid, "given-name", 10)),
            contactsFailed + "PERMISSION_NOT_DETERMINED] Contacts access has not been requested.");
  EXPECT_EQ(backend.call("contacts.requestAccess", "{}"), "authorized");
  EXPECT_EQ(app.provider->requests(Service::contacts), 1);

  // Both books are containers, named and typed as the service keeps them.
  const json::value containers = backend.call("contacts.getContainers", "{}");
  int found = 0;
  for (const auto& container : containers.as_array()) {
    if (container.at("id") == json::value(people.uid)) {
      EXPECT_EQ(container, json::parse(R"({"id": ")" + people.uid +
                                       R"(", "name": "End-to-end people", "type": "local", "isDefault": false})"));
      ++found;
    }
    if (container.at("id") == json::value(archive.uid)) ++found;
  }
  EXPECT_EQ(found, 2) << json::serialize(containers);

  // Four people in our book; each save is heard once.
  const json::value ada = backend.call(
      "contacts.create",
      json::serialize(json::object{
          {"contact", json::parse(R"({"name": {"given": "Ada", "family": "Lovelace"},
                                     "emails": [{"label": "home", "value": "ada@example.org"}],
                                     "phones": [{"label": "cell", "value": "+44 20 7946 0000"}]})")},
          {"containerId", people.uid},
          {"fields", json::array{"emails"}}}));
  EXPECT_TRUE(idOf(ada).starts_with(people.uid + "/")) << idOf(ada);
  EXPECT_EQ(ada.at("displayName"), "Ada Lovelace");
  EXPECT_EQ(ada.at("emails"), json::parse(R"([{"label": "home", "localizedLabel": "Home",
                                              "value": "ada@example.org"}])"));
  EXPECT_FALSE(ada.as_object().contains("phones"));
  backend.waitForChanges(1);
  std::size_t heard = backend.changes();
  auto createPerson = [&](const std::string& given, const std::string& family, const std::string& more) {
    const json::value contact = json::parse(R"({"name": {"given": ")" + given + R"(", "family": ")" + family +
                                            R"("})" + more + "}");
    const json::value created = backend.call(
        "contacts.create",
        json::serialize(json::object{{"contact", contact}, {"containerId", people.uid}, {"fields", json::array{}}}));
    backend.waitForChanges(++heard);
    return created;
  };
  const json::value grace = createPerson("Grace", "Hopper", R"(, "imageBase64": ")" + onePixelPNG + R"(")");
  const json::value alan = createPerson("Alan", "Turing", "");
  const json::value barbara = createPerson("Barbara", "Liskov", "");

  EXPECT_EQ(backend.call("contacts.get", R"({"id": ")" + idOf(ada) + R"(", "fields": ["phones"]})"),
            json::parse(R"({"id": ")" + idOf(ada) + R"(", "displayName": "Ada Lovelace", "phones": [{"label": "cell",
                            "localizedLabel": "Mobile", "value": "+44 20 7946 0000"}]})"));

  // Paging in both name orders; a change ends the cursors issued before it.
  const json::value first = backend.call("contacts.list", listParams(people.uid, "given-name", 2));
  EXPECT_EQ(displayNamesOf(first.at("contacts")), (std::vector<std::string>{"Ada Lovelace", "Alan Turing"}));
  ASSERT_TRUE(first.at("nextCursor").is_string());
  const json::value second = backend.call("contacts.list", listParams(people.uid, "given-name", 2, first.at("nextCursor")));
  EXPECT_EQ(displayNamesOf(second.at("contacts")), (std::vector<std::string>{"Barbara Liskov", "Grace Hopper"}));
  EXPECT_TRUE(second.at("nextCursor").is_null());
  const json::value byFamily = backend.call("contacts.list", listParams(people.uid, "family-name", 3));
  EXPECT_EQ(displayNamesOf(byFamily.at("contacts")),
            (std::vector<std::string>{"Grace Hopper", "Barbara Liskov", "Ada Lovelace"}));
  // Another query shape does not take the cursor.
  EXPECT_EQ(backend.failure("contacts.list", listParams(people.uid, "given-name", 2, byFamily.at("nextCursor"))),
            contactsFailed + "INVALID_CURSOR] The contact cursor is invalid.");

  const json::value renamed = backend.call(
      "contacts.update", R"({"id": ")" + idOf(alan) + R"(", "patch": {"nickname": "Prof"}, "fields": ["nickname"]})");
  EXPECT_EQ(renamed.at("nickname"), "Prof");
  backend.waitForChanges(++heard);
  EXPECT_EQ(backend.failure("contacts.list", listParams(people.uid, "given-name", 2, first.at("nextCursor"))),
            contactsFailed + "INVALID_CURSOR] The contact cursor is invalid.");
  const json::value again = backend.call("contacts.list", listParams(people.uid, "given-name", 2));
  EXPECT_EQ(displayNamesOf(backend.call("contacts.list", listParams(people.uid, "given-name", 2,
                                                                     again.at("nextCursor")))
                               .at("contacts")),
            (std::vector<std::string>{"Barbara Liskov", "Grace Hopper"}));

  // Search by name and by e-mail address, ordered by display name.
  const json::value byName =
      backend.call("contacts.search", R"({"query": "OV", "by": ["name"], "fields": [], "limit": 50})");
  std::vector<std::string> ours;
  for (const auto& contact : byName.at("contacts").as_array()) {
    if (idOf(contact).starts_with(people.uid + "/")) ours.emplace_back(contact.at("displayName").as_string());
  }
  EXPECT_EQ(ours, (std::vector<std::string>{"Ada Lovelace", "Barbara Liskov"}));
  const json::value byEmail =
      backend.call("contacts.search", R"({"query": "ada@example", "by": ["email", "name"], "fields": [], "limit": 1})");
  EXPECT_EQ(byEmail, json::parse(R"({"contacts": [{"id": ")" + idOf(ada) +
                                 R"(", "displayName": "Ada Lovelace"}], "truncated": false})"));

  // A contact list of the book, its members listed like a book's contacts;
  // it is never one of the book's contacts itself.
  const json::value group = backend.call(
      "contacts.createGroup", json::serialize(json::object{{"name", "Pioneers"}, {"containerId", people.uid}}));
  EXPECT_EQ(group.at("name"), "Pioneers");
  EXPECT_EQ(group.at("containerId"), json::value(people.uid));
  const std::string groupId = idOf(group);
  backend.waitForChanges(++heard);
  for (const json::value* member : {&ada, &grace}) {
    EXPECT_EQ(backend.call("contacts.addToGroup", json::serialize(json::object{{"contactId", idOf(*member)},
                                                                               {"groupId", groupId}})),
              nullptr);
    backend.waitForChanges(++heard);
  }
  const std::string groupListing =
      json::serialize(json::object{{"fields", json::array{}}, {"limit", 10}, {"groupId", groupId}, {"sort", "given-name"}});
  EXPECT_EQ(displayNamesOf(backend.call("contacts.list", groupListing).at("contacts")),
            (std::vector<std::string>{"Ada Lovelace", "Grace Hopper"}));
  EXPECT_EQ(backend.call("contacts.getGroups", R"({"containerId": ")" + people.uid + R"("})"), json::array{group});
  bool listedEverywhere = false;
  const json::value everyGroup = backend.call("contacts.getGroups", R"({"containerId": 3})");
  for (const auto& each : everyGroup.as_array()) {
    listedEverywhere = listedEverywhere || each == group;
  }
  EXPECT_TRUE(listedEverywhere);
  EXPECT_EQ(displayNamesOf(backend.call("contacts.list", listParams(people.uid, "given-name", 10)).at("contacts")),
            (std::vector<std::string>{"Ada Lovelace", "Alan Turing", "Barbara Liskov", "Grace Hopper"}));
  EXPECT_EQ(backend.call("contacts.removeFromGroup", json::serialize(json::object{{"contactId", idOf(grace)},
                                                                                 {"groupId", groupId}})),
            nullptr);
  backend.waitForChanges(++heard);
  EXPECT_EQ(displayNamesOf(backend.call("contacts.list", groupListing).at("contacts")),
            std::vector<std::string>{"Ada Lovelace"});
  EXPECT_EQ(backend.call("contacts.updateGroup", json::serialize(json::object{{"id", groupId}, {"name", "Trailblazers"}}))
                .at("name"),
            "Trailblazers");
  backend.waitForChanges(++heard);
  EXPECT_EQ(backend.call("contacts.deleteGroup", R"({"id": ")" + groupId + R"("})"), nullptr);
  backend.waitForChanges(++heard);
  EXPECT_EQ(backend.call("contacts.getGroups", R"({"containerId": ")" + people.uid + R"("})"), json::array{});

  // The photo was stored as a JPEG; the thumbnail is the same full photo.
  const json::value full = backend.call("contacts.getPhoto", R"({"id": ")" + idOf(grace) + R"(", "variant": "full"})");
  EXPECT_EQ(full.at("contentType"), "image/jpeg");
  platform::Data jpeg;
  ASSERT_TRUE(platform::Data::fromBase64(std::string(full.at("base64").as_string()), jpeg));
  ASSERT_GT(jpeg.size(), 2u);
  EXPECT_EQ(jpeg.bytes()[0], 0xFF);
  EXPECT_EQ(jpeg.bytes()[1], 0xD8);
  EXPECT_EQ(backend.call("contacts.getPhoto", R"({"id": ")" + idOf(grace) + R"(", "variant": "thumbnail"})"), full);
  EXPECT_EQ(backend.failure("contacts.getPhoto", R"({"id": ")" + idOf(ada) + R"(", "variant": "full"})"),
            contactsFailed + "NOT_FOUND] The contact has no photo.");

  // Two people out as vCard text (the photo inline) and into the archive.
  const json::value exported = backend.call(
      "contacts.exportVCard", json::serialize(json::object{{"ids", json::array{idOf(grace), idOf(ada), idOf(ada)}}}));
  const std::string text(exported.at("vCard").as_string());
  EXPECT_EQ(exported.as_object().size(), 1u);
  EXPECT_NE(text.find("ada@example.org"), std::string::npos) << text;
  EXPECT_NE(text.find("PHOTO;"), std::string::npos) << text;
  EXPECT_EQ(text.find("file:"), std::string::npos) << text;
  const json::value imported = backend.call(
      "contacts.importVCard",
      json::serialize(json::object{{"vCard", text},
                                   {"containerId", archive.uid},
                                   {"fields", json::array{"emails", "imageMetadata"}}}));
  backend.waitForChanges(++heard);
  ASSERT_EQ(imported.as_array().size(), 2u);
  for (const auto& record : imported.as_array()) {
    EXPECT_TRUE(idOf(record).starts_with(archive.uid + "/")) << idOf(record);
    const bool isAda = record.at("displayName") == json::value("Ada Lovelace");
    EXPECT_TRUE(isAda || record.at("displayName") == json::value("Grace Hopper")) << json::serialize(record);
    EXPECT_EQ(record.at("imageMetadata").at("available"), json::value(!isAda)) << json::serialize(record);
    if (isAda) {
      EXPECT_EQ(record.at("emails"), ada.at("emails"));
    }
  }
  // The records follow the text's order.
  const bool graceFirst = text.find("FN:Grace Hopper") < text.find("FN:Ada Lovelace");
  EXPECT_EQ(displayNamesOf(imported), graceFirst ? (std::vector<std::string>{"Grace Hopper", "Ada Lovelace"})
                                                 : (std::vector<std::string>{"Ada Lovelace", "Grace Hopper"}));
  const json::value& importedGrace = imported.at(graceFirst ? 0 : 1);
  const json::value importedPhoto =
      backend.call("contacts.getPhoto", R"({"id": ")" + idOf(importedGrace) + R"(", "variant": "full"})");
  EXPECT_EQ(importedPhoto.at("contentType"), "image/jpeg");

  // The user's own card: read without writing anything, none with an empty
  // or stale key.
  EndToEndSelfContact self;
  const std::size_t builtInCards = other.contacts(builtInAddressBook, {}).size();
  const std::string noMe = contactsFailed + "NOT_FOUND] No Me contact is available.";
  self.set("");
  EXPECT_EQ(backend.failure("contacts.getMe", R"({"fields": []})"), noMe);
  self.set("stale-end-to-end-uid");
  EXPECT_EQ(backend.failure("contacts.getMe", R"({"fields": ["name"]})"), noMe);
  EXPECT_EQ(other.contacts(builtInAddressBook, {}).size(), builtInCards);
  const std::vector<std::string> me = other.createContacts(builtInAddressBook, {personCard("Me", "Myself")});
  ASSERT_EQ(me.size(), 1u);
  backend.waitForChanges(++heard);
  self.set(me[0]);
  EXPECT_EQ(backend.call("contacts.getMe", R"({"fields": []})"),
            json::parse(R"({"id": ")" + builtInAddressBook + "/" + me[0] + R"(", "displayName": "Me Myself"})"));
  EXPECT_EQ(backend.failure("contacts.getMe", "{}"),
            contactsFailed +
                "VALIDATION_FAILED] Contact input is invalid: The data couldn\u2019t be read because it is missing.");
  EXPECT_EQ(other.contacts(builtInAddressBook, {}).size(), builtInCards + 1);
  other.removeContacts(builtInAddressBook, me);
  backend.waitForChanges(++heard);

  // A deleted contact is gone for every call.
  EXPECT_EQ(backend.call("contacts.delete", R"({"id": ")" + idOf(barbara) + R"("})"), nullptr);
  backend.waitForChanges(++heard);
  EXPECT_EQ(backend.failure("contacts.get", R"({"id": ")" + idOf(barbara) + R"(", "fields": []})"),
            contactsFailed + "NOT_FOUND] The contact no longer exists.");
  EXPECT_EQ(backend.failure("contacts.exportVCard", R"({"ids": [")" + idOf(barbara) + R"("]})"),
            contactsFailed + "NOT_FOUND] One or more contacts no longer exist.");

  // Ten changes by other programs, made at once: ten clients, each with the
  // book open, add a card at the same moment. The service makes the ten
  // writes one after another and tells of each on its own: they are one
  // event when they fall into one window, but on a loaded machine they can
  // span more than one, and each further window rightly brings an event of
  // its own, perhaps after the wait. So at least one is heard, and this
  // comes last.
  {
    std::vector<std::unique_ptr<eds::Connection>> visitors;
    for (int n = 0; n < 10; ++n) {
      visitors.push_back(std::make_unique<eds::Connection>());
      visitors.back()->contacts(people.uid, {eds::ContactFilter::Kind::uids, "", {"nobody"}});
    }
    std::latch start(1);
    std::vector<std::thread> writers;
    for (int n = 0; n < 10; ++n) {
      writers.emplace_back([&, n] {
        start.wait();
        try {
          visitors[static_cast<std::size_t>(n)]->createContacts(people.uid,
                                                                {personCard("Visitor", std::to_string(n))});
        } catch (const std::exception& error) {
          ADD_FAILURE() << "visitor " << n << ": " << error.what();
        }
      });
    }
    start.count_down();
    for (auto& writer : writers) writer.join();
  }
  backend.waitForChangeAfter(heard);
  EXPECT_EQ(backend.call("contacts.list", listParams(people.uid, "given-name", 14)).at("contacts").as_array().size(),
            13u);

  EXPECT_EQ(app.provider->requests(Service::contacts), 1);
}

TEST(ContactsEndToEnd, WithoutTheServiceContactsAccessIsRestrictedAndNobodyIsAsked) {
  ContactsApp app;
  app.provider->setStatus(Service::contacts, 3);

  testing::PersonalDataBackend backend("notify:contacts:changed");
  // With the service there, the provider's status counts.
  EXPECT_EQ(backend.call("contacts.status", "{}"), "authorized");
  {
    platform::testing::NoSessionBus noBus;
    EXPECT_EQ(backend.call("contacts.status", "{}"), "restricted");
    EXPECT_EQ(backend.call("contacts.requestAccess", "{}"), "restricted");
    const std::string restricted = contactsFailed + "PERMISSION_DENIED] Contacts access is denied or restricted.";
    EXPECT_EQ(backend.failure("contacts.list", listParams(builtInAddressBook, "given-name", 10)), restricted);
    EXPECT_EQ(backend.failure("contacts.getMe", R"({"fields": []})"), restricted);
    EXPECT_EQ(backend.failure("contacts.getContainers", "{}"), restricted);
    EXPECT_EQ(backend.failure("contacts.create", R"({"contact": {"nickname": "Ada"}, "fields": []})"), restricted);
    EXPECT_EQ(backend.failure("contacts.importVCard", json::serialize(json::object{
                                                          {"vCard", personCard("Ada", "Lovelace")},
                                                          {"fields", json::array{}}})),
              restricted);
  }
  EXPECT_EQ(app.provider->requests(Service::contacts), 0);
}

}  // namespace tovel
