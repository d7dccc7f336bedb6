// The address books of the desktop's address-book service (Evolution Data
// Server), through the process's connection to it: the default backend of
// every contact store.

#include "AddressBookBackendEDS.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#include "AddressBookBackend.hpp"
#include "Platform/EvolutionData/EDSConnection.hpp"
#include "Platform/Values/Error.hpp"

namespace platform::contacts {
namespace addressbookbackendeds {

// Answers the contacts store by passing its calls to the process's shared eds::Connection and
// turning the sources and cards that come back into AddressBook and StoredCardText values. The
// backend object holds no state of its own, so one instance can serve all callers. Photo reading
// and the name-order setting are free functions that work without the connection. A photo's path
// is resolved and checked against the book's folder before the file is opened, then once more
// through the open descriptor.
constexpr const char* builtInBook = "system-address-book";
/// The desktop's contacts application and its name-order setting.
constexpr const char* contactsApplicationSchema = "org.gnome.Contacts";
constexpr const char* sortOnSurnameKey = "sort-on-surname";

/// `path` with every link followed and "." and ".." removed; nothing when it
/// does not exist.
std::optional<std::string> resolvedPath(const char* path) {
  // Given a null buffer, realpath allocates the result with malloc, so it has to be released with
  // free once copied.
  char* resolved = ::realpath(path, nullptr);
  if (resolved == nullptr) return std::nullopt;
  std::string result = resolved;
  std::free(resolved);
  return result;
}

// Both paths must already be resolved, since this compares text only. The slash test keeps out
// siblings that share a prefix: with folder "/a/photos", the path "/a/photos-old/x" starts with
// the folder but has '-' at index 9. The folder itself does not count as inside.
bool liesInside(const std::string& path, const std::string& folder) {
  return path.size() > folder.size() + 1 && path.starts_with(folder) && path[folder.size()] == '/';
}

/// Closes a descriptor.
struct OpenFile {
  int descriptor = -1;
  // Two copies would close the same number twice, and the second close could hit a file opened in
  // between under that number.
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  explicit OpenFile(int descriptor) : descriptor(descriptor) {}
  ~OpenFile() {
    if (descriptor >= 0) ::close(descriptor);
  }
};

// Takes the cards by value so their strings can be moved out; the order is kept, which sorted
// pages depend on.
std::vector<StoredCardText> storedCards(std::vector<eds::ContactCard> cards) {
  std::vector<StoredCardText> result;
  result.reserve(cards.size());
  for (auto& card : cards) result.push_back({std::move(card.uid), std::move(card.vcard)});
  return result;
}

class ServiceBackend final : public AddressBookBackend {
 public:
  bool available() override { return eds::Connection::serviceAvailable(); }

  std::vector<AddressBook> books() override {
    std::vector<AddressBook> result;
    for (auto& source : connection().sources()) {
      if (!source.isAddressBook || !source.enabled) continue;
      AddressBook book;
      // The source's strings are moved from here on, so the later read-only question must use
      // book.uid, not source.uid.
      book.uid = std::move(source.uid);
      book.displayName = std::move(source.displayName);
      book.backendName = std::move(source.backendName);
      try {
        // When this throws, readOnly keeps its default of false and the book is still added below.
        book.readOnly = connection().isReadOnly(eds::ClientKind::addressBook, book.uid);
      } catch (const Error&) {
        // A book whose client cannot open (its backend is not installed, its
        // server refuses) is still the registry's: listed, and the calls on
        // its cards report the service's error.
      }
      result.push_back(std::move(book));
    }
    return result;
  }

  std::optional<std::string> defaultBookUid() override {
    return connection().defaultSourceUid(eds::ClientKind::addressBook);
  }

  std::optional<std::string> selfContactUid() override { return eds::Connection::selfContactUid(); }

  std::string builtInBookUid() override { return builtInBook; }

  bool sortsOnSurname() override { return sortsOnSurnameIn(g_settings_schema_source_get_default()); }

  std::vector<StoredCardText> cards(const std::string& bookUid, const CardQuery& query) override {
    return storedCards(connection().contacts(bookUid, query));
  }

  std::vector<StoredCardText> sortedCards(const std::string& bookUid, const CardQuery& query, CardSortKey key,
                                          std::size_t skip, std::size_t count) override {
    return storedCards(connection().sortedContacts(bookUid, query, key, skip, count));
  }

  std::string sortKeyOf(const std::string& bookUid, const StoredCardText& card, CardSortKey key) override {
    return connection().contactSortKey(bookUid, card.text, key);
  }

  std::vector<std::string> createCards(const std::string& bookUid, const std::vector<std::string>& texts) override {
    return connection().createContacts(bookUid, texts);
  }

  void modifyCards(const std::string& bookUid, const std::vector<std::string>& texts) override {
    connection().modifyContacts(bookUid, texts);
  }

  void removeCards(const std::string& bookUid, const std::vector<std::string>& uids) override {
    connection().removeContacts(bookUid, uids);
  }

  std::optional<Data> readPhoto(const std::string& bookUid, std::string_view uri, std::size_t maximumBytes) override {
    // Checked before the connection is asked for the folder, so inline or remote photo URIs end
    // here without a call to it.
    if (!uri.starts_with("file:")) return std::nullopt;
    return readPhotoInFolder(connection().addressBookPhotoFolder(bookUid), uri, maximumBytes);
  }

  int addListener(std::function<void()> listener) override {
    return connection().addListener(
        [listener = std::move(listener)](eds::ChangeArea area) {
          // Reports of other areas are dropped. A change of the sources counts because it can
          // alter the list of books.
          if (area == eds::ChangeArea::addressBooks || area == eds::ChangeArea::sources) listener();
        },
        eds::ListenTo::addressBooks);
  }

  void removeListener(int token) override { connection().removeListener(token); }

 private:
  static eds::Connection& connection() { return eds::Connection::shared(); }
};

}  // namespace addressbookbackendeds

std::optional<Data> readPhotoInFolder(const std::string& folder, std::string_view uri, std::size_t maximumBytes) {
  using namespace addressbookbackendeds;
  // The GLib call needs a terminated string, which a string_view does not promise.
  const std::string uriText(uri);
  gchar* hostname = nullptr;
  gchar* path = g_filename_from_uri(uriText.c_str(), &hostname, nullptr);
  const bool local = hostname == nullptr || g_ascii_strcasecmp(hostname, "localhost") == 0;
  g_free(hostname);
  std::optional<std::string> resolved;
  if (path != nullptr && local) resolved = resolvedPath(path);
  g_free(path);
  // The folder is resolved too; otherwise a folder reached through a link would not be a prefix of
  // its own files' resolved paths.
  const auto resolvedFolder = resolvedPath(folder.c_str());
  if (!resolved || !resolvedFolder || !liesInside(*resolved, *resolvedFolder)) return std::nullopt;

  // Opened without following a last link and checked again through the
  // descriptor: a name swapped for a link since it was resolved is refused.
  OpenFile file(::open(resolved->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK));
  if (file.descriptor < 0) return std::nullopt;
  struct stat status {};
  // Asked of the descriptor, not the name, so the answer is about the very file that will be read.
  // Folders, devices and pipes are turned away.
  if (::fstat(file.descriptor, &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  // The entry under /proc/self/fd links to the opened file, so resolving it shows where that file
  // lies even if a parent folder was swapped after the first check.
  const auto opened = resolvedPath(("/proc/self/fd/" + std::to_string(file.descriptor)).c_str());
  if (!opened || !liesInside(*opened, *resolvedFolder)) return std::nullopt;

  std::vector<std::uint8_t> bytes;
  // The size only sets the reservation; the loop reads to the end of the file or to the limit,
  // whichever comes first.
  bytes.reserve(std::min<std::size_t>(maximumBytes, static_cast<std::size_t>(status.st_size)));
  std::uint8_t buffer[65536];
  while (bytes.size() < maximumBytes) {
    // With a limit of 100000 bytes, the first read asks for 65536 and, if that is filled, the next
    // for the remaining 34464.
    const std::size_t wanted = std::min(sizeof buffer, maximumBytes - bytes.size());
    const ssize_t count = ::read(file.descriptor, buffer, wanted);
    if (count < 0 && errno == EINTR) continue;
    // A failed read discards the bytes gathered so far, so a partial photo is not passed off as a
    // whole one.
    if (count < 0) return std::nullopt;
    if (count == 0) break;
    bytes.insert(bytes.end(), buffer, buffer + count);
  }
  return Data(std::move(bytes));
}

bool sortsOnSurnameIn(GSettingsSchemaSource* schemas) {
  using namespace addressbookbackendeds;
  if (schemas == nullptr) return false;
  // Looked up first because GSettings aborts the process when asked for a schema that is not
  // installed. TRUE searches the parent sources as well.
  GSettingsSchema* schema = g_settings_schema_source_lookup(schemas, contactsApplicationSchema, TRUE);
  if (schema == nullptr) return false;
  bool result = false;
  // Reading a key the schema lacks would abort as well, so an application version without it
  // counts as false.
  if (g_settings_schema_has_key(schema, sortOnSurnameKey)) {
    GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
    result = g_settings_get_boolean(settings, sortOnSurnameKey) != FALSE;
    g_object_unref(settings);
  }
  g_settings_schema_unref(schema);
  return result;
}

// The static is built on the first call, once even when threads race, and is shared from then on.
std::shared_ptr<AddressBookBackend> edsAddressBookBackend() {
  static const auto backend = std::make_shared<addressbookbackendeds::ServiceBackend>();
  return backend;
}

}  // namespace platform::contacts
