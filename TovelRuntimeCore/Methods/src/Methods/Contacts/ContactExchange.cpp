// The contacts store's photo read and its vCard export and import.

#include <array>
#include <cstddef>
#include <exception>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/Contacts/ContactStore.hpp"
#include "Platform/Values/Error.hpp"
#include "Platform/Unicode/UTF8.hpp"
#include "TovelRuntimeCore/Methods/Contacts/ContactImages.hpp"
#include "TovelRuntimeCore/Methods/Contacts/ContactsStoreService.hpp"
#include "TovelRuntimeCore/Methods/PersonalData/PersonalDataErrors.hpp"

namespace tovel {

namespace contactexchange {
namespace {

namespace pc = platform::contacts;

/// The largest photo handed out, and the largest vCard text taken in.
constexpr std::size_t maximumContactPhotoBytes = 10 * 1024 * 1024;
constexpr std::size_t maximumVCardImportBytes = 5 * 1024 * 1024;
/// How many contacts one export or import may hold.
constexpr std::size_t maximumContactsPerExchange = 100;

/// The description of the error being handled: a personal-data or other
/// native-method error by its text as the caller would see it, any other by
/// its localized description.
std::string describeCurrentContactExchangeError() {
  try {
    throw;
  } catch (const NativeMethodError& failure) {
    return failure.localizedDescription();
  } catch (...) {
    return platform::Error::fromCurrentException().localizedDescription();
  }
}

/// The image a photo variant names: the one asked for, else the other one.
const std::optional<platform::Data>& chosenContactImage(const pc::Contact& contact, std::string_view variant) {
  if (variant == "thumbnail") return contact.thumbnailImageData ? contact.thumbnailImageData : contact.imageData;
  if (variant == "full") return contact.imageData ? contact.imageData : contact.thumbnailImageData;
  throw personalDataError("VALIDATION_FAILED", "Unknown photo variant.");
}

}  // namespace
}  // namespace contactexchange

namespace pc = platform::contacts;

platform::Async<ContactPhotoDTO> ContactsStoreService::photo(std::string id, std::string variant) {
  requireContactsAuthorized();
  // The contact is looked up before the variant is, so a gone contact is
  // reported as gone whatever the variant says.
  constexpr std::array keys{pc::ContactKey::identifier, pc::ContactKey::imageDataAvailable, pc::ContactKey::imageData,
                            pc::ContactKey::thumbnailImageData};
  const pc::Contact found = contact(id, keys);
  const std::optional<platform::Data>& image = contactexchange::chosenContactImage(found, variant);
  if (!image) throw personalDataError("NOT_FOUND", "The contact has no photo.");
  if (image->size() > contactexchange::maximumContactPhotoBytes) {
    throw personalDataError("PAYLOAD_TOO_LARGE", "The contact photo exceeds 10 MB.");
  }
  ContactPhotoDTO photo;
  photo.base64 = image->base64EncodedString();
  photo.contentType = contactImageMIMEType(image->bytes());
  co_return photo;
}

platform::Async<std::string> ContactsStoreService::exportVCard(std::vector<std::string> ids) {
  requireContactsAuthorized();
  if (ids.empty() || ids.size() > contactexchange::maximumContactsPerExchange) {
    throw personalDataError("VALIDATION_FAILED", "Export requires 1 to 100 contact ids.");
  }
  const std::set<std::string, std::less<>> distinct(ids.begin(), ids.end());
  // The store's own failure of the fetch reaches the caller as it is.
  const std::vector<pc::Contact> contacts =
      contactStore().unifiedContacts(pc::ContactPredicate::withIdentifiers(std::move(ids)), pc::vCardSerializationKeys());
  if (contacts.size() != distinct.size()) {
    throw personalDataError("NOT_FOUND", "One or more contacts no longer exist.");
  }
  std::string text;
  try {
    // In the store's order. A photo past the stored-image bound fails the
    // whole export rather than being cut or left out.
    text = pc::vCardData(contacts);
  } catch (const NativeMethodError&) {
    throw;
  } catch (...) {
    throw personalDataError("SERIALIZATION_FAILED", contactexchange::describeCurrentContactExchangeError());
  }
  if (!platform::utf8::isValid(text)) {
    throw personalDataError("SERIALIZATION_FAILED", "The vCard data is not UTF-8.");
  }
  co_return text;
}

platform::Async<std::vector<ContactDTO>> ContactsStoreService::importVCard(const ContactImportVCardInput& input) {
  requireContactsAuthorized();
  if (input.vCard.size() > contactexchange::maximumVCardImportBytes) {
    throw personalDataError("PAYLOAD_TOO_LARGE", "vCard data must not exceed 5 MB.");
  }
  std::vector<pc::Contact> parsed;
  try {
    parsed = pc::contactsWithVCardData(input.vCard);
  } catch (...) {
    throw personalDataError("SERIALIZATION_FAILED", contactexchange::describeCurrentContactExchangeError());
  }
  if (parsed.empty() || parsed.size() > contactexchange::maximumContactsPerExchange) {
    throw personalDataError("VALIDATION_FAILED", "vCard import requires 1 to 100 contacts.");
  }
  const std::set<std::string, std::less<>> fields = requireSupportedFields(input.fields);

  // One request adds them all, in the text's order, or none.
  pc::SaveRequest request;
  for (pc::Contact& each : parsed) request.addContact(std::move(each), input.containerId);
  pc::ContactStore& store = contactStore();
  try {
    store.execute(request);
  } catch (...) {
    throw personalDataError("SAVE_FAILED", contactexchange::describeCurrentContactExchangeError());
  }

  // Each record is read back as stored. A contact that cannot be read back
  // ends the import with the lookup's own error; what was saved stays saved.
  const std::vector<pc::ContactKey> keys = fetchKeys(fields);
  std::vector<ContactDTO> records;
  records.reserve(request.addedContactIdentifiers().size());
  for (const std::string& id : request.addedContactIdentifiers()) {
    records.push_back(makeContactDTO(contact(id, keys), fields));
  }
  co_return records;
}

}  // namespace tovel
