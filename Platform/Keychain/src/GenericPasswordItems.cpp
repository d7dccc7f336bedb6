#include "Platform/Keychain/GenericPasswordItems.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <libsecret/secret.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>

#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Foundation/ExclusiveFileLock.hpp"
#include "Platform/PrivateRuntimeFolder.hpp"
#include "Platform/Unicode/UTF8.hpp"

namespace platform {
namespace secretservice {

constexpr const char* busName = "org.freedesktop.secrets";
constexpr const char* servicePath = "/org/freedesktop/secrets";
constexpr const char* serviceInterface = "org.freedesktop.Secret.Service";
constexpr const char* promptInterface = "org.freedesktop.Secret.Prompt";
constexpr const char* collectionInterface = "org.freedesktop.Secret.Collection";
constexpr const char* defaultAlias = "default";
constexpr const char* contentType = "application/octet-stream";
constexpr const char* serviceAttribute = "service";
constexpr const char* accountAttribute = "account";

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using Ref = std::unique_ptr<T, ObjectUnref>;

struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using ErrorRef = std::unique_ptr<GError, ErrorFree>;

struct TableUnref {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct ValueUnref {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using ValueRef = std::unique_ptr<SecretValue, ValueUnref>;

/// The items of a search, each owned.
class ItemList {
 public:
  explicit ItemList(GList* list) : list_(list) {}
  ~ItemList() { g_list_free_full(list_, g_object_unref); }
  ItemList(const ItemList&) = delete;
  ItemList& operator=(const ItemList&) = delete;

  bool empty() const { return list_ == nullptr; }
  template <class Body>
  void forEach(Body&& body) const {
    for (GList* node = list_; node != nullptr; node = node->next) body(SECRET_ITEM(node->data));
  }

 private:
  GList* list_;
};

const SecretSchema& itemSchema() {
  static const SecretSchema schema = [] {
    SecretSchema made{};
    made.name = GenericPasswordItems::schemaName.data();
    made.flags = SECRET_SCHEMA_NONE;
    made.attributes[0] = {serviceAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING};
    made.attributes[1] = {accountAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING};
    made.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
    return made;
  }();
  return schema;
}

/// The status that stands for a failed call.
OSStatus statusFor(const GError* error) {
  if (error == nullptr) return errSecInternalComponent;
  if (error->domain == SECRET_ERROR) {
    switch (error->code) {
      case SECRET_ERROR_IS_LOCKED:
        return errSecInteractionNotAllowed;
      case SECRET_ERROR_NO_SUCH_OBJECT:
        return errSecItemNotFound;
      case SECRET_ERROR_ALREADY_EXISTS:
        return errSecDuplicateItem;
      default:
        return errSecInternalComponent;
    }
  }
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return errSecUserCanceled;
  if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT)) return errSecItemNotFound;
  if (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR) return errSecNotAvailable;
  return errSecInternalComponent;
}

/// The session bus's address as the desktop gives it: the variable, else
/// the bus socket in the runtime folder. Never starts a bus.
std::optional<std::string> sessionBusAddress() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address != nullptr && *address != '\0') {
    return std::string(address);
  }
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime == '/') {
    const std::string socket = std::string(runtime) + "/bus";
    struct stat status {};
    if (::stat(socket.c_str(), &status) == 0 && S_ISSOCK(status.st_mode)) {
      return "unix:path=" + socket;
    }
  }
  return std::nullopt;
}

/// A Secret Service object of our own (not the library's shared one) on the
/// session bus of one address. It is dropped when the address changes, the
/// connection closes or the service stops answering, so the next call opens
/// it anew (on a new bus once nothing else in the process holds the old
/// connection). The connection is the process's shared session connection:
/// libsecret opens every service object there, whatever connection it is
/// given. By default that connection ends the process when the bus goes
/// away; that is turned off before the service is opened on it, so a bus
/// that goes away only fails the calls.
struct Connection {
  std::string address;
  Ref<GDBusConnection> bus;
  Ref<SecretService> service;
};

std::unique_ptr<Connection>& cachedConnection() {
  static std::unique_ptr<Connection> connection;
  return connection;
}
std::atomic<bool>& interactionAllowed() {
  static std::atomic<bool> allowed{true};
  return allowed;
}

/// One call at a time, with a main context of ours as the thread's own:
/// what the service's objects queue for later (signals, releases) lands
/// there, never in the main loop's, and is run when the call ends, so that
/// nothing keeps the bus connection once the service is dropped.
class CallScope {
 public:
  CallScope() : lock_(mutex()) { g_main_context_push_thread_default(context()); }
  ~CallScope() {
    while (g_main_context_iteration(context(), FALSE)) {
    }
    g_main_context_pop_thread_default(context());
  }
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;

 private:
  static std::mutex& mutex() {
    static std::mutex shared;
    return shared;
  }
  static GMainContext* context() {
    static GMainContext* shared = g_main_context_new();
    return shared;
  }
  std::lock_guard<std::mutex> lock_;
};

/// The Secret Service of the current session bus (opened when needed).
OSStatus connectService(SecretService*& service) {
  auto& cached = cachedConnection();
  const auto address = sessionBusAddress();
  if (!address) {
    cached.reset();
    return errSecNotAvailable;
  }
  if (cached && (cached->address != *address || g_dbus_connection_is_closed(cached->bus.get()))) {
    cached.reset();
  }
  if (!cached) {
    auto made = std::make_unique<Connection>();
    made->address = *address;
    GError* failure = nullptr;
    made->bus.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &failure));
    if (!made->bus) {
      const ErrorRef owned(failure);
      return errSecNotAvailable;
    }
    g_dbus_connection_set_exit_on_close(made->bus.get(), FALSE);
    made->service.reset(secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_NONE, nullptr, &failure));
    if (!made->service) {
      const ErrorRef owned(failure);
      const OSStatus status = statusFor(failure);
      return status == errSecItemNotFound ? errSecNotAvailable : status;
    }
    cached = std::move(made);
  }
  service = cached->service.get();
  return errSecSuccess;
}

/// The collection of the "default" alias; errSecNoDefaultKeychain without one.
OSStatus defaultCollection(SecretService* service, Ref<SecretCollection>& collection) {
  GError* failure = nullptr;
  collection.reset(secret_collection_for_alias_sync(service, defaultAlias, SECRET_COLLECTION_NONE, nullptr, &failure));
  if (failure != nullptr) {
    const ErrorRef owned(failure);
    collection.reset();
    return statusFor(failure);
  }
  return collection ? errSecSuccess : errSecNoDefaultKeychain;
}

/// Whether the collection is locked now, asked of the service itself (a
/// proxy's cached property may be older).
OSStatus collectionLocked(SecretCollection* collection, bool& locked) {
  GDBusProxy* proxy = G_DBUS_PROXY(collection);
  GError* failure = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      g_dbus_proxy_get_connection(proxy), busName, g_dbus_proxy_get_object_path(proxy),
      "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", collectionInterface, "Locked"),
      G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &failure);
  if (reply == nullptr) {
    const ErrorRef owned(failure);
    return statusFor(failure);
  }
  GVariant* boxed = nullptr;
  g_variant_get(reply, "(v)", &boxed);
  locked = g_variant_is_of_type(boxed, G_VARIANT_TYPE_BOOLEAN) ? g_variant_get_boolean(boxed) != FALSE : true;
  g_variant_unref(boxed);
  g_variant_unref(reply);
  return errSecSuccess;
}

/// An unlock prompt in progress. The service's "Completed" signal ends it;
/// it lands in the call's main context and may come after the call has
/// given up on the prompt, so the handler owns a share.
struct UnlockWait {
  explicit UnlockWait(GMainContext* context) : context(context) {}

  /// Ends the wait from any thread.
  void expire() {
    expired.store(true);
    g_main_context_wakeup(context);
  }

  GMainContext* context;
  std::atomic<bool> expired{false};
  bool finished = false;  // both in the call's context
  OSStatus status = errSecInternalComponent;
};

/// Whether `unlocked` (an "ao") names anything.
bool namesAny(GVariant* unlocked) {
  return unlocked != nullptr && g_variant_is_of_type(unlocked, G_VARIANT_TYPE_OBJECT_PATH_ARRAY) &&
         g_variant_n_children(unlocked) > 0;
}

void onPromptCompleted(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                       GVariant* parameters, gpointer data) {
  UnlockWait& wait = **static_cast<std::shared_ptr<UnlockWait>*>(data);
  if (wait.finished) return;
  gboolean dismissed = TRUE;
  GVariant* result = nullptr;
  if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(bv)"))) g_variant_get(parameters, "(bv)", &dismissed, &result);
  wait.status = !dismissed && namesAny(result) ? errSecSuccess : errSecUserCanceled;
  if (result != nullptr) g_variant_unref(result);
  wait.finished = true;
}

/// The status of a failed unlock step.
OSStatus unlockFailure(GError* failure) {
  const ErrorRef owned(failure);
  const OSStatus status = statusFor(failure);
  return status == errSecItemNotFound ? errSecInteractionNotAllowed : status;
}

/// Asks the service to unlock the collection, which may show the user a
/// prompt, and waits for the answer at most the prompt's time limit (on the
/// suspending clock). Past it the prompt is dismissed, the service object
/// dropped (the next call opens a new one) and the collection counts as
/// staying locked; a late answer lands in the context and is dropped.
///
/// The prompt is driven here over the service's connection, not through
/// libsecret's unlock: when a prompt of its own ends without an answer (its
/// service gone while it waits), libsecret hands a NULL error on, so that
/// unlock's task and the service object it holds, and with it the process's
/// session bus connection, are never released; every later call would then
/// use that closed connection, even after the session bus changed.
OSStatus unlockWithinTimeLimit(SecretService* service, SecretCollection* collection) {
  GDBusProxy* proxy = G_DBUS_PROXY(service);
  GDBusConnection* bus = g_dbus_proxy_get_connection(proxy);
  const gchar* objects[] = {g_dbus_proxy_get_object_path(G_DBUS_PROXY(collection))};
  GError* failure = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, busName, servicePath, serviceInterface, "Unlock", g_variant_new("(@ao)", g_variant_new_objv(objects, 1)),
      G_VARIANT_TYPE("(aoo)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &failure);
  if (reply == nullptr) return unlockFailure(failure);
  GVariant* unlocked = nullptr;
  const gchar* promptPath = nullptr;
  g_variant_get(reply, "(@ao&o)", &unlocked, &promptPath);
  const std::string prompt(promptPath);
  const bool done = namesAny(unlocked);
  g_variant_unref(unlocked);
  g_variant_unref(reply);
  if (prompt == "/") return done ? errSecSuccess : errSecUserCanceled;

  // The answer is heard before the prompt is asked for.
  GMainContext* context = g_main_context_get_thread_default();
  const auto wait = std::make_shared<UnlockWait>(context);
  gchar* owner = g_dbus_proxy_get_name_owner(proxy);
  const guint subscription = g_dbus_connection_signal_subscribe(
      bus, owner, promptInterface, "Completed", prompt.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE, onPromptCompleted,
      new std::shared_ptr<UnlockWait>(wait),
      [](gpointer data) { delete static_cast<std::shared_ptr<UnlockWait>*>(data); });
  g_free(owner);
  reply = g_dbus_connection_call_sync(bus, busName, prompt.c_str(), promptInterface, "Prompt", g_variant_new("(s)", ""),
                                      nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, &failure);
  if (reply == nullptr) {
    g_dbus_connection_signal_unsubscribe(bus, subscription);
    return unlockFailure(failure);
  }
  g_variant_unref(reply);

  const auto limit = Task<void>::detached([wait]() -> Async<void> {
    co_await SuspendingClock().sleep(GenericPasswordItems::unlockPromptTimeLimit);
    wait->expire();
  });
  while (!wait->finished && !wait->expired.load()) g_main_context_iteration(context, TRUE);
  limit.cancel();
  if (!wait->finished) {
    // No answer wanted; the dismissal is on its way before the connection goes.
    g_dbus_connection_call(bus, busName, prompt.c_str(), promptInterface, "Dismiss", nullptr, nullptr,
                           G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr, nullptr);
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  }
  g_dbus_connection_signal_unsubscribe(bus, subscription);
  if (wait->finished) return wait->status;
  cachedConnection().reset();
  return errSecInteractionNotAllowed;
}

/// Unlocks the collection when it is locked and a prompt is allowed;
/// errSecInteractionNotAllowed when it stays locked (also when nobody
/// answers the prompt in time), errSecUserCanceled when the user dismissed
/// the prompt.
OSStatus ensureUnlocked(SecretService* service, SecretCollection* collection) {
  bool locked = true;
  if (const OSStatus status = collectionLocked(collection, locked); status != errSecSuccess) return status;
  if (!locked) return errSecSuccess;
  if (!interactionAllowed().load()) return errSecInteractionNotAllowed;
  if (const OSStatus status = unlockWithinTimeLimit(service, collection); status != errSecSuccess) return status;
  if (const OSStatus status = collectionLocked(collection, locked); status != errSecSuccess) return status;
  return locked ? errSecInteractionNotAllowed : errSecSuccess;
}

/// Every item of the collection with this service and account.
OSStatus search(SecretCollection* collection, const std::string& service, const std::string& account,
                std::unique_ptr<ItemList>& items) {
  const std::unique_ptr<GHashTable, TableUnref> attributes(secret_attributes_build(
      &itemSchema(), serviceAttribute, service.c_str(), accountAttribute, account.c_str(), nullptr));
  GError* failure = nullptr;
  GList* found = secret_collection_search_sync(collection, &itemSchema(), attributes.get(), SECRET_SEARCH_ALL,
                                               nullptr, &failure);
  items = std::make_unique<ItemList>(found);
  if (failure != nullptr) {
    const ErrorRef owned(failure);
    return statusFor(failure);
  }
  return errSecSuccess;
}

/// The item every process reads of `items` (never empty).
SecretItem* preferredItem(const ItemList& items) {
  std::vector<GenericPasswordCandidate> candidates;
  std::vector<SecretItem*> order;
  items.forEach([&](SecretItem* item) {
    candidates.push_back({secret_item_get_created(item), g_dbus_proxy_get_object_path(G_DBUS_PROXY(item))});
    order.push_back(item);
  });
  return order[preferredGenericPassword(candidates)];
}

/// The secret of `item`, absent when the service gave it none.
OSStatus loadSecret(SecretItem* item, std::optional<SecretBytes>& data) {
  GError* failure = nullptr;
  if (!secret_item_load_secret_sync(item, nullptr, &failure)) {
    const ErrorRef owned(failure);
    return statusFor(failure);
  }
  const ValueRef value(secret_item_get_secret(item));
  data.reset();
  if (!value) return errSecSuccess;
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  data.emplace(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes), length));
  return errSecSuccess;
}

/// The bytes as a secret of our content type.
SecretValue* valueOf(std::span<const std::uint8_t> data) {
  return secret_value_new(reinterpret_cast<const gchar*>(data.data()), static_cast<gssize>(data.size()), contentType);
}

/// Sets the secret of `item`.
OSStatus storeSecret(SecretItem* item, SecretValue* value) {
  GError* failure = nullptr;
  if (secret_item_set_secret_sync(item, value, nullptr, &failure)) return errSecSuccess;
  const ErrorRef owned(failure);
  return statusFor(failure);
}

/// The names as the service takes them: text without NUL characters.
bool validName(std::string_view name) {
  return name.find('\0') == std::string_view::npos && utf8::isValid(name);
}

/// Holds an exclusive lock of the adds' lock file in the private runtime
/// folder while it lives, so that processes add one at a time.
class AddLock {
 public:
  AddLock() {
    try {
      const auto path = checkedPrivateRuntimeFolder("tovel-keychain", "keychain lock folder") / "items.lock";
      lock_.emplace(path, /*followSymlinks=*/false);
    } catch (const std::exception&) {
      lock_.reset();
    }
  }
  bool held() const { return lock_ && lock_->held(); }

 private:
  std::optional<ExclusiveFileLock> lock_;
};

/// The service, its default collection unlocked, for one call.
struct Target {
  SecretService* service = nullptr;
  Ref<SecretCollection> collection;
};

OSStatus openTarget(Target& target) {
  if (const OSStatus status = connectService(target.service); status != errSecSuccess) return status;
  if (const OSStatus status = defaultCollection(target.service, target.collection); status != errSecSuccess) {
    return status;
  }
  return ensureUnlocked(target.service, target.collection.get());
}

/// A status that means the connection may be stale drops it.
OSStatus settled(OSStatus status) {
  if (status == errSecNotAvailable) cachedConnection().reset();
  return status;
}

/// Runs `step` on each of `items` until one fails; its status.
template <class Step>
OSStatus forEachItem(ItemList& items, Step&& step) {
  OSStatus result = errSecSuccess;
  items.forEach([&](SecretItem* item) {
    if (result == errSecSuccess) result = step(item);
  });
  return result;
}

/// Runs `body` with the default collection and the items of `service` and
/// `account` (at least one), found under the add lock, and settles its
/// status; errSecItemNotFound when there is none.
template <class Body>
OSStatus withItemsUnderAddLock(std::string_view service, std::string_view account, Body&& body) {
  if (!validName(service) || !validName(account)) return errSecParam;
  const CallScope scope;
  Target target;
  if (const OSStatus status = openTarget(target); status != errSecSuccess) {
    return settled(status == errSecNoDefaultKeychain ? errSecItemNotFound : status);
  }
  const AddLock addLock;
  if (!addLock.held()) return errSecIO;
  std::unique_ptr<ItemList> items;
  if (const OSStatus status = search(target.collection.get(), std::string(service), std::string(account), items);
      status != errSecSuccess) {
    return settled(status);
  }
  if (items->empty()) return errSecItemNotFound;
  return settled(body(target, items));
}

/// Runs `step` on each item of `service` and `account` under the add lock,
/// until one fails; errSecItemNotFound when there is none.
template <class Step>
OSStatus changeEachItem(std::string_view service, std::string_view account, Step&& step) {
  return withItemsUnderAddLock(service, account,
                               [&](Target&, std::unique_ptr<ItemList>& items) { return forEachItem(*items, step); });
}

}  // namespace secretservice

using namespace secretservice;

std::size_t preferredGenericPassword(const std::vector<GenericPasswordCandidate>& candidates) {
  std::size_t best = 0;
  for (std::size_t index = 1; index < candidates.size(); ++index) {
    const auto& candidate = candidates[index];
    const auto& chosen = candidates[best];
    if (std::tie(candidate.created, candidate.objectPath) < std::tie(chosen.created, chosen.objectPath)) best = index;
  }
  return best;
}

OSStatus GenericPasswordItems::copyData(std::string_view service, std::string_view account,
                                        std::optional<SecretBytes>& data) {
  data.reset();
  if (!validName(service) || !validName(account)) return errSecParam;
  const CallScope scope;
  Target target;
  if (const OSStatus status = openTarget(target); status != errSecSuccess) {
    return settled(status == errSecNoDefaultKeychain ? errSecItemNotFound : status);
  }
  std::unique_ptr<ItemList> items;
  if (const OSStatus status = search(target.collection.get(), std::string(service), std::string(account), items);
      status != errSecSuccess) {
    return settled(status);
  }
  if (items->empty()) return errSecItemNotFound;
  return settled(loadSecret(preferredItem(*items), data));
}

OSStatus GenericPasswordItems::addItem(std::string_view service, std::string_view account,
                                       std::span<const std::uint8_t> data) {
  if (!validName(service) || !validName(account)) return errSecParam;
  const CallScope scope;
  Target target;
  if (const OSStatus status = openTarget(target); status != errSecSuccess) return settled(status);
  const AddLock addLock;
  if (!addLock.held()) return errSecIO;
  const std::string serviceName(service);
  const std::string accountName(account);
  std::unique_ptr<ItemList> items;
  if (const OSStatus status = search(target.collection.get(), serviceName, accountName, items);
      status != errSecSuccess) {
    return settled(status);
  }
  if (!items->empty()) return errSecDuplicateItem;

  const std::unique_ptr<GHashTable, TableUnref> attributes(secret_attributes_build(
      &itemSchema(), serviceAttribute, serviceName.c_str(), accountAttribute, accountName.c_str(), nullptr));
  const ValueRef value(valueOf(data));
  GError* failure = nullptr;
  const Ref<SecretItem> created(secret_item_create_sync(target.collection.get(), &itemSchema(), attributes.get(),
                                                        serviceName.c_str(), value.get(), SECRET_ITEM_CREATE_NONE,
                                                        nullptr, &failure));
  if (!created) {
    const ErrorRef owned(failure);
    return settled(statusFor(failure));
  }

  // Read back: an item made at the same moment by a writer that does not
  // take our lock may be the one every process reads; then ours goes again.
  const std::string createdPath = g_dbus_proxy_get_object_path(G_DBUS_PROXY(created.get()));
  if (const OSStatus status = search(target.collection.get(), serviceName, accountName, items);
      status != errSecSuccess) {
    return settled(status);
  }
  SecretItem* chosen = items->empty() ? nullptr : preferredItem(*items);
  if (chosen == nullptr || createdPath != g_dbus_proxy_get_object_path(G_DBUS_PROXY(chosen))) {
    secret_item_delete_sync(created.get(), nullptr, nullptr);
    return chosen == nullptr ? errSecInternalComponent : errSecDuplicateItem;
  }
  std::optional<SecretBytes> stored;
  if (const OSStatus status = loadSecret(chosen, stored); status != errSecSuccess) return settled(status);
  if (!stored || !std::ranges::equal(stored->bytes(), data)) {
    secret_item_delete_sync(created.get(), nullptr, nullptr);
    return errSecInternalComponent;
  }
  return errSecSuccess;
}

OSStatus GenericPasswordItems::updateItem(std::string_view service, std::string_view account,
                                          std::span<const std::uint8_t> data) {
  const ValueRef value(valueOf(data));
  return changeEachItem(service, account, [&](SecretItem* item) { return storeSecret(item, value.get()); });
}

OSStatus GenericPasswordItems::replaceData(std::string_view service, std::string_view account,
                                           std::span<const std::uint8_t> expected, std::span<const std::uint8_t> data,
                                           std::optional<SecretBytes>& stored) {
  stored.reset();
  return withItemsUnderAddLock(service, account, [&](Target& target, std::unique_ptr<ItemList>& items) -> OSStatus {
    std::optional<SecretBytes> current;
    if (const OSStatus status = loadSecret(preferredItem(*items), current); status != errSecSuccess) return status;
    if (!current || !std::ranges::equal(current->bytes(), expected)) {
      stored = std::move(current);
      return errSecSuccess;
    }

    // Every duplicate gets the new bytes, so no later read finds the old ones.
    const ValueRef value(valueOf(data));
    if (const OSStatus status = forEachItem(*items, [&](SecretItem* item) { return storeSecret(item, value.get()); });
        status != errSecSuccess) {
      return status;
    }

    // Read back what the service holds now.
    if (const OSStatus status = search(target.collection.get(), std::string(service), std::string(account), items);
        status != errSecSuccess) {
      return status;
    }
    if (items->empty()) return errSecItemNotFound;
    return loadSecret(preferredItem(*items), stored);
  });
}

OSStatus GenericPasswordItems::deleteItem(std::string_view service, std::string_view account) {
  return changeEachItem(service, account, [](SecretItem* item) {
    GError* failure = nullptr;
    if (secret_item_delete_sync(item, nullptr, &failure)) return errSecSuccess;
    const ErrorRef owned(failure);
    // Gone already (another process deleted it): that is what we wanted.
    const OSStatus status = statusFor(failure);
    return status == errSecItemNotFound ? errSecSuccess : status;
  });
}

void GenericPasswordItems::setUserInteractionAllowed(bool allowed) { interactionAllowed().store(allowed); }

bool GenericPasswordItems::userInteractionAllowed() { return interactionAllowed().load(); }

OSStatus GenericPasswordItems::lockDefaultKeychain() {
  const CallScope scope;
  SecretService* service = nullptr;
  if (const OSStatus status = connectService(service); status != errSecSuccess) return settled(status);
  Ref<SecretCollection> collection;
  if (const OSStatus status = defaultCollection(service, collection); status != errSecSuccess) return settled(status);
  GList objects{collection.get(), nullptr, nullptr};
  GList* locked = nullptr;
  GError* failure = nullptr;
  secret_service_lock_sync(service, &objects, nullptr, &locked, &failure);
  g_list_free_full(locked, g_object_unref);
  if (failure != nullptr) {
    const ErrorRef owned(failure);
    return settled(statusFor(failure));
  }
  return errSecSuccess;
}

void GenericPasswordItems::disconnect() {
  const CallScope scope;
  cachedConnection().reset();
}

}  // namespace platform
