// The contacts store's photo read and its vCard export and import, on an
// in-memory address book.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Contacts/ContactStoreTesting.hpp"
#include "Platform/Values/Data.hpp"
#include "TovelRuntimeCore/Methods/Contacts/ContactsStoreService.hpp"
#include "ContactsTesting.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace pc = platform::contacts;
using contactstesting::personalDataError;
using contactstesting::taskFailureOf;
using contactstesting::runContacts;

// Binary megabytes: 10 * 1024 * 1024 is 10,485,760 bytes. The tests build a photo of exactly this
// size and one a byte larger, so the value has to match the limit the service enforces.
constexpr std::size_t exchangePhotoLimit = 10 * 1024 * 1024;
// 5,242,880 bytes, compared with the length of the encoded text and not with its number of
// characters.
constexpr std::size_t exchangeVCardLimit = 5 * 1024 * 1024;

/// `size` bytes that begin with the PNG signature.
platform::Data exchangePNGBytes(std::size_t size) {
  std::vector<std::uint8_t> bytes(size, 0x42);
  const std::uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // The second bound keeps sizes under eight inside the buffer: a size of 3 gives just 0x89, 'P',
  // 'N'. Longer buffers keep the 0x42 filler after the signature.
  for (std::size_t i = 0; i < sizeof signature && i < size; ++i) bytes[i] = signature[i];
  return platform::Data(std::move(bytes));
}

/// The text of `count` cards named "Person <n>".
std::string exchangeCards(int count) {
  // A count of zero leaves the text empty; numbering starts at 1, so the last card is "Person
  // <count>".
  std::string text;
  for (int n = 1; n <= count; ++n) {
    const std::string name = "Person " + std::to_string(n);
    // N lists the family name first, so card 1 has the family name "1" and the given name
    // "Person"; the trailing semicolons stand for the three empty components.
    text += "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:" + name + "\r\nN:" + std::to_string(n) + ";Person;;;\r\nEND:VCARD\r\n";
  }
  return text;
}

// GoogleTest builds a new fixture object for each test, so cards and injected failures are set up
// inside the test that needs them. The failure helpers return the error's text for comparison,
// while importCards returns the records of an import that is expected to succeed.
class ContactExchangeTest : public ::testing::Test {
 protected:
  /// A card whose photo is the file `uri` of the personal book, holding
  /// `bytes`.
  std::string addPersonWithPhotoFile(const std::string& given, const std::string& uri, platform::Data bytes) {
    // The bytes are registered under the same URI that the card's PHOTO line names; if the two
    // differed, the card would point at a file the book does not hold.
    contacts_.memory->setPhotoFile(contactstesting::personalBook, uri, std::move(bytes));
    // The extra text is a raw vCard property line and has to bring its own CRLF.
    return contacts_.addPerson(given, "Photo", "PHOTO;VALUE=uri:" + uri + "\r\n");
  }
  std::string photoFailure(const std::string& id, const std::string& variant) {
    return taskFailureOf([&] { return store_->photo(id, variant); });
  }
  std::string exportFailure(const std::vector<std::string>& ids) {
    return taskFailureOf([&] { return store_->exportVCard(ids); });
  }
  std::string importFailure(const ContactImportVCardInput& input) {
    return taskFailureOf([&] { return store_->importVCard(input); });
  }
  std::vector<ContactDTO> importCards(const ContactImportVCardInput& input) {
    return runContacts([&] { return store_->importVCard(input); });
  }
  // Asks the in-memory book directly and not the service, so it still answers after access is
  // denied or a query failure is injected.
  std::size_t personalCardCount() const { return contacts_.memory->cards(contactstesting::personalBook).size(); }

  // Declared before store_, so the address book is set up before the service is made and torn down
  // after it.
  contactstesting::ContactsFixture contacts_;
  std::shared_ptr<ContactsStoreService> store_ = ContactsStoreService::make();
};

}  // namespace TOVEL_UNITY_ID

using namespace TOVEL_UNITY_ID;

TEST_F(ContactExchangeTest, APhotoVariantFallsBackToTheOtherImageAndTellsItsType) {
  const platform::Data png = exchangePNGBytes(64);
  // These bytes carry no image signature, so the content type alone already shows which of the two
  // images was returned.
  const platform::Data thumbnail = platform::Data::fromString("not an image");
  const std::string fullOnly = addPersonWithPhotoFile("Full", "file:///photos/full.png", png);
  const std::string thumbnailOnly = contacts_.addPerson("Thumb", "Only");
  // The contact id joins book and card as "<book>/<card uid>", while the in-memory book wants only
  // the card's part, hence the split.
  contacts_.memory->setThumbnail(contactstesting::personalBook, pc::splitCardIdentifier(thumbnailOnly)->cardUid,
                                 thumbnail);
  const std::string both = addPersonWithPhotoFile("Both", "file:///photos/both.png", png);
  contacts_.memory->setThumbnail(contactstesting::personalBook, pc::splitCardIdentifier(both)->cardUid, thumbnail);

  // The expected bytes are held by pointer, which is fine only because png and thumbnail are
  // locals that outlive the table.
  struct Case {
    std::string id;
    std::string variant;
    const platform::Data* expected;
    std::string contentType;
  };
  // Contacts with a single image answer both variants with it; the contact with both shows that
  // the requested variant wins when it exists.
  const std::vector<Case> cases = {
      {fullOnly, "thumbnail", &png, "image/png"},
      {fullOnly, "full", &png, "image/png"},
      {thumbnailOnly, "full", &thumbnail, "application/octet-stream"},
      {thumbnailOnly, "thumbnail", &thumbnail, "application/octet-stream"},
      {both, "thumbnail", &thumbnail, "application/octet-stream"},
      {both, "full", &png, "image/png"},
  };
  for (const auto& each : cases) {
    const ContactPhotoDTO photo = runContacts([&] { return store_->photo(each.id, each.variant); });
    EXPECT_EQ(photo.base64, each.expected->base64EncodedString()) << each.id << " " << each.variant;
    EXPECT_EQ(photo.contentType, each.contentType) << each.id << " " << each.variant;
  }
}

TEST_F(ContactExchangeTest, APhotoReadChecksTheContactThenTheVariantThenTheImage) {
  const std::string plain = contacts_.addPerson("Ada", "Lovelace");
  const std::string withPhoto = addPersonWithPhotoFile("Grace", "file:///photos/grace.png", exchangePNGBytes(16));
  // A well-formed id in an existing book that no card has. Paired with a bad variant below, it
  // shows which of the two errors is reported first.
  const std::string gone = contactstesting::personalBook + "/nobody";
  // The contact is looked up before the variant is read.
  EXPECT_EQ(photoFailure(gone, "Thumbnail"), personalDataError("NOT_FOUND", "The contact no longer exists."));
  EXPECT_EQ(photoFailure("", "full"), personalDataError("VALIDATION_FAILED", "Contact id is required."));
  // Variant names are case-sensitive: "thumbnail" is accepted elsewhere, "Thumbnail" is not.
  EXPECT_EQ(photoFailure(withPhoto, "Thumbnail"), personalDataError("VALIDATION_FAILED", "Unknown photo variant."));
  // This contact has no photo either, yet the variant error wins, so the variant is checked before
  // the image is looked for.
  EXPECT_EQ(photoFailure(plain, "Thumbnail"), personalDataError("VALIDATION_FAILED", "Unknown photo variant."));
  // With neither image present there is nothing to fall back to, and both variants end in the same
  // error.
  EXPECT_EQ(photoFailure(plain, "full"), personalDataError("NOT_FOUND", "The contact has no photo."));
  EXPECT_EQ(photoFailure(plain, "thumbnail"), personalDataError("NOT_FOUND", "The contact has no photo."));
}

TEST_F(ContactExchangeTest, APhotoOfTenMegabytesIsHandedOutAndOneByteMoreIsRefused) {
  const platform::Data limit = exchangePNGBytes(exchangePhotoLimit);
  const std::string atLimit = addPersonWithPhotoFile("At", "file:///photos/at.png", limit);
  const std::string pastLimit =
      addPersonWithPhotoFile("Past", "file:///photos/past.png", exchangePNGBytes(exchangePhotoLimit + 1));
  const ContactPhotoDTO photo = runContacts([&] { return store_->photo(atLimit, "full"); });
  // The limit applies to the raw bytes: the base64 text of this accepted photo is about 14 million
  // characters long.
  EXPECT_EQ(photo.base64, limit.base64EncodedString());
  EXPECT_EQ(photo.contentType, "image/png");
  // A direct photo read reports PAYLOAD_TOO_LARGE; an export that meets the same photo uses
  // another code with the same message.
  EXPECT_EQ(photoFailure(pastLimit, "full"),
            personalDataError("PAYLOAD_TOO_LARGE", "The contact photo exceeds 10 MB."));
}

TEST_F(ContactExchangeTest, EveryOperationFirstRequiresAccess) {
  // Added while access is still granted, so that the requests below name a contact that really
  // exists.
  const std::string ada = contacts_.addPerson("Ada", "Lovelace");
  contacts_.setStatus(pc::contactsStatusDenied);
  const std::string denied = personalDataError("PERMISSION_DENIED", "Contacts access is denied or restricted.");
  // Even inputs that are wrong in themselves get the access error.
  EXPECT_EQ(photoFailure(ada, "Thumbnail"), denied);
  // With access, an empty list would be a VALIDATION_FAILED; here the access check comes before
  // it.
  EXPECT_EQ(exportFailure({}), denied);
  // Wrong twice over, with no cards in the text and an unsupported field, and still answered with
  // the access error.
  EXPECT_EQ(importFailure({.vCard = "", .containerId = std::nullopt, .fields = {"photo"}}), denied);
  // Access never asked for has its own code and message, so a caller can tell it from a refusal.
  contacts_.setStatus(pc::contactsStatusNotDetermined);
  EXPECT_EQ(exportFailure({ada}),
            personalDataError("PERMISSION_NOT_DETERMINED", "Contacts access has not been requested."));
  EXPECT_EQ(personalCardCount(), 1u);
}

TEST_F(ContactExchangeTest, AnExportCountsDistinctIdentifiersAndWritesTheStoresOrder) {
  const std::string ada = contacts_.addPerson("Ada", "Lovelace", "EMAIL;TYPE=HOME:ada@example.org\r\n");
  const std::string grace = contacts_.addPerson("Grace", "Hopper");
  // One message serves both ends of the range, the empty list as well as the list that is too
  // long.
  const std::string tooMany = personalDataError("VALIDATION_FAILED", "Export requires 1 to 100 contact ids.");
  EXPECT_EQ(exportFailure({}), tooMany);
  // The limit applies to the list as given, before duplicates collapse: 101 copies name a single
  // contact and are still refused.
  EXPECT_EQ(exportFailure(std::vector<std::string>(101, ada)), tooMany);
  EXPECT_EQ(exportFailure({contactstesting::personalBook + "/nobody"}),
            personalDataError("NOT_FOUND", "One or more contacts no longer exist."));
  // One bad id fails the whole export even beside a good one, and an id without the "<book>/<uid>"
  // form counts as not found, not as invalid.
  EXPECT_EQ(exportFailure({ada, "no-slash"}), personalDataError("NOT_FOUND", "One or more contacts no longer exist."));

  // One contact named twice is one card.
  const std::string once = runContacts([&] { return store_->exportVCard({ada, ada}); });
  EXPECT_EQ(pc::contactsWithVCardData(once).size(), 1u);
  EXPECT_NE(once.find("ada@example.org"), std::string::npos);

  // A hundred entries pass, and the cards follow the store's order, not the
  // list's.
  std::vector<std::string> hundred(98, grace);
  // 98 + 1 + 1 makes exactly 100 entries but only two distinct contacts, with grace named first.
  hundred.push_back(ada);
  hundred.push_back(grace);
  const std::string both = runContacts([&] { return store_->exportVCard(hundred); });
  const std::vector<pc::Contact> parsed = pc::contactsWithVCardData(both);
  ASSERT_EQ(parsed.size(), 2u);
  // The expected order is read from the store itself and not written into the test. The lambda is
  // a coroutine, so runContacts can drive it like a service call.
  const std::vector<pc::Contact> storeOrder = runContacts([&]() -> platform::Async<std::vector<pc::Contact>> {
    pc::ContactStore store;
    co_return store.unifiedContacts(pc::ContactPredicate::withIdentifiers({grace, ada}), pc::vCardSerializationKeys());
  });
  ASSERT_EQ(storeOrder.size(), 2u);
  EXPECT_EQ(parsed[0].givenName, storeOrder[0].givenName);
  EXPECT_EQ(parsed[1].givenName, storeOrder[1].givenName);
}

TEST_F(ContactExchangeTest, AnExportFailsWholeOnAPhotoPastTheLimit) {
  const std::string ada = contacts_.addPerson("Ada", "Lovelace");
  const std::string huge =
      addPersonWithPhotoFile("Huge", "file:///photos/huge.png", exchangePNGBytes(exchangePhotoLimit + 1));
  // The valid card is not exported on its own; one oversized photo fails the request, here as
  // SERIALIZATION_FAILED.
  EXPECT_EQ(exportFailure({ada, huge}),
            personalDataError("SERIALIZATION_FAILED", "The contact photo exceeds 10 MB."));
  // At the limit the photo is written inline, whole.
  const platform::Data limit = exchangePNGBytes(exchangePhotoLimit);
  const std::string atLimit = addPersonWithPhotoFile("At", "file:///photos/at.png", limit);
  const std::string text = runContacts([&] { return store_->exportVCard({atLimit}); });
  const std::vector<pc::Contact> parsed = pc::contactsWithVCardData(text);
  ASSERT_EQ(parsed.size(), 1u);
  // Parsing the exported text back has to give the same 10,485,760 bytes, which proves that the
  // photo was neither cut nor left out.
  EXPECT_EQ(parsed[0].imageData, limit);
}

TEST_F(ContactExchangeTest, AnImportChecksSizeThenTextThenCountThenFieldsBeforeSaving) {
  const std::string oneCard = exchangeCards(1);
  // Leaves containerId unset, so the imports in this test are aimed at the default book.
  auto input = [](std::string text, std::vector<std::string> fields = {}) {
    return ContactImportVCardInput{.vCard = std::move(text), .containerId = std::nullopt, .fields = std::move(fields)};
  };
  const std::string tooLarge = personalDataError("PAYLOAD_TOO_LARGE", "vCard data must not exceed 5 MB.");
  const std::string count = personalDataError("VALIDATION_FAILED", "vCard import requires 1 to 100 contacts.");

  // Counted in UTF-8 bytes: one byte past the limit is refused before it
  // is read, and a two-byte character at the end tips it over.
  std::string atLimit = oneCard + std::string(exchangeVCardLimit - oneCard.size(), '\n');
  EXPECT_EQ(importFailure(input(atLimit + "\n")), tooLarge);
  // The filler stops one byte short and the last character takes two, giving 5,242,881 bytes in
  // 5,242,880 characters. A check that counted characters would let this text through.
  std::string multiByte = oneCard + std::string(exchangeVCardLimit - oneCard.size() - 1, '\n') + "\xC3\xA9";
  EXPECT_EQ(importFailure(input(multiByte)), tooLarge);

  // The card is never closed with END:VCARD, so parsing fails.
  const std::string broken = importFailure(input("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ada\r\n"));
  // The wording after the prefix comes from the parser, so the test pins only the code and, on the
  // next line, that some message follows.
  EXPECT_TRUE(broken.starts_with(personalDataError("SERIALIZATION_FAILED", ""))) << broken;
  EXPECT_GT(broken.size(), personalDataError("SERIALIZATION_FAILED", "").size()) << broken;

  // Empty text parses to zero cards. The field list is wrong too, so the count error shows that
  // the count is checked before the fields.
  EXPECT_EQ(importFailure(input("", {"photo"})), count);
  EXPECT_EQ(importFailure(input(exchangeCards(101))), count);
  // "name" is supported, but a single unsupported entry refuses the whole request.
  EXPECT_EQ(importFailure(input(oneCard, {"name", "photo"})),
            personalDataError("INVALID_FIELD", "One or more requested contact fields are unsupported."));
  // None of the refusals above may leave a card behind, which is why the successful import comes
  // last.
  EXPECT_EQ(personalCardCount(), 0u);

  // Exactly the limit is read (the blank lines after the card are nothing).
  EXPECT_EQ(importCards(input(atLimit)).size(), 1u);
  EXPECT_EQ(personalCardCount(), 1u);
}

TEST_F(ContactExchangeTest, AnImportAddsEveryCardInTheTextsOrderAndAnswersTheirRecords) {
  // A hundred cards, named so that the text's order is not the name order.
  std::string text;
  // Counting down puts Person 100 first in the text, so records sorted by name or number would not
  // match it.
  for (int n = 100; n >= 1; --n) {
    text += "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:kept-" + std::to_string(n) + "\r\nFN:Person " + std::to_string(n) +
            "\r\nN:" + std::to_string(n) + ";Person;;;\r\nEMAIL:p" + std::to_string(n) + "@example.org\r\nEND:VCARD\r\n";
  }
  // Naming a field twice is accepted, and each record below still holds its one address.
  const std::vector<ContactDTO> records =
      importCards({.vCard = text, .containerId = std::nullopt, .fields = {"emails", "emails"}});
  ASSERT_EQ(records.size(), 100u);
  EXPECT_EQ(personalCardCount(), 100u);
  for (std::size_t i = 0; i < records.size(); ++i) {
    // Record 0 is Person 100 and record 99 is Person 1.
    const std::string n = std::to_string(100 - i);
    EXPECT_EQ(records[i].displayName, "Person " + n);
    // Added to the default book, under a UID of the store's own.
    EXPECT_TRUE(records[i].id.starts_with(contactstesting::personalBook + "/")) << records[i].id;
    // The UID written in the text, such as kept-100, is not used as the new card's identifier.
    EXPECT_NE(records[i].id, contactstesting::personalBook + "/kept-" + n);
    ASSERT_TRUE(records[i].emails.has_value());
    ASSERT_EQ(records[i].emails->size(), 1u);
    EXPECT_EQ((*records[i].emails)[0].value, "p" + n + "@example.org");
    // Only emails were requested, so the name stays unset, while id and displayName are filled
    // regardless.
    EXPECT_FALSE(records[i].name.has_value());
  }
}

TEST_F(ContactExchangeTest, AnImportGoesToTheNamedBookOrFailsWithTheStoresDescription) {
  contacts_.memory->addBook("work", "Work", "carddav");
  const std::vector<ContactDTO> records =
      importCards({.vCard = exchangeCards(2), .containerId = "work", .fields = {}});
  ASSERT_EQ(records.size(), 2u);
  EXPECT_TRUE(records[0].id.starts_with("work/")) << records[0].id;
  EXPECT_EQ(contacts_.memory->cards("work").size(), 2u);

  // An empty or unknown book is passed to the store, which refuses it;
  // nothing is added.
  const std::string empty = importFailure({.vCard = exchangeCards(1), .containerId = "", .fields = {}});
  EXPECT_TRUE(empty.starts_with(personalDataError("SAVE_FAILED", ""))) << empty;
  EXPECT_GT(empty.size(), personalDataError("SAVE_FAILED", "").size()) << empty;

  contacts_.memory->setFailure(pc::InMemoryContactStore::Operation::createCards, "The disk is full.");
  // The injected description becomes the message after SAVE_FAILED, word for word.
  EXPECT_EQ(importFailure({.vCard = exchangeCards(3), .containerId = std::nullopt, .fields = {}}),
            personalDataError("SAVE_FAILED", "The disk is full."));
  // The failed import of three cards leaves none of them in the default book, and the earlier two
  // in "work" are untouched.
  EXPECT_EQ(personalCardCount(), 0u);
  EXPECT_EQ(contacts_.memory->cards("work").size(), 2u);
}

TEST_F(ContactExchangeTest, AnImportWhoseReadBackFailsKeepsWhatItSaved) {
  // The import saves first and then queries the cards to build its records, so this failure
  // strikes only after the save.
  contacts_.memory->setFailure(pc::InMemoryContactStore::Operation::queryCards, "The book cannot be read.");
  // The caller sees NOT_FOUND and not the injected text.
  EXPECT_EQ(importFailure({.vCard = exchangeCards(2), .containerId = std::nullopt, .fields = {}}),
            personalDataError("NOT_FOUND", "The contact no longer exists."));
  // Both cards stay, as there is no rollback. A NOT_FOUND from an import therefore does not mean
  // that nothing was saved, and importing the text again would add the cards again.
  EXPECT_EQ(personalCardCount(), 2u);
}

}  // namespace tovel
