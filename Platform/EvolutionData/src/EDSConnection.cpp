// The connection: one thread running its own GLib main context, where the
// registry, the calendar, task-list and address-book clients and their views
// live and every call runs, one after another.
//
// Callers hand the thread a task and wait for it (a limit, then the task's
// cancellable is cancelled and the caller gets an error). Tasks run from a
// queue, never inside one another: a service call that iterates the context
// while it waits finds the queue busy and leaves the next task for later. The
// views' signals post their notifications to the same queue, so listeners
// run between tasks. The registry and the session bus are the process's
// (see EDSProcessRegistry.hpp): their signals reach the queue through a
// subscription, which the connection ends before it ends.
//
// The service may go away at any moment (a factory or the registry crashes or
// ends). Its name vanishing, a client's "backend-died" or the bus closing
// marks what it served as gone; the next call drops it and opens a fresh one,
// and a call whose peer vanished under it retries once on a fresh one.

#include "Platform/EvolutionData/EDSConnection.hpp"

#include <libebook/libebook.h>
#include <libecal/libecal.h>
#include <libedataserver/libedataserver.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>

#include "EDSContactQueries.hpp"
#include "EDSNames.hpp"
#include "EDSProcessRegistry.hpp"
#include "EDSQueries.hpp"
#include "Platform/Values/Error.hpp"

namespace platform::eds {
namespace {

/// The local sources' parent, under which calendars are made on this computer.
constexpr const char* localParentUid = "local-stub";
constexpr const char* localBackendName = "local";
/// How long the factory may take to hear of a new source from the registry.
constexpr auto factorySettlingLimit = std::chrono::seconds(10);

/// A failure the service reported, as its GError said it.
struct ServiceFailure : std::exception {
  GQuark domain = 0;
  int code = 0;
  std::string message;
  const char* what() const noexcept override { return message.c_str(); }
};

/// Throws `error` (taken) as a `ServiceFailure`, its D-Bus wrapping removed.
[[noreturn]] void throwServiceFailure(GError* error) {
  ServiceFailure failure;
  if (error == nullptr) {
    failure.domain = E_CLIENT_ERROR;
    failure.code = E_CLIENT_ERROR_OTHER_ERROR;
    failure.message = "The calendar and address-book service failed without a reason.";
    throw failure;
  }
  g_dbus_error_strip_remote_error(error);
  failure.domain = error->domain;
  failure.code = error->code;
  failure.message = error->message != nullptr ? error->message : "";
  g_error_free(error);
  throw failure;
}

/// Throws the failure `error` holds when the call did not succeed. Takes the
/// variable, not its value: it is read after the call, whatever order the
/// arguments are evaluated in.
void checkService(gboolean succeeded, GError*& error) {
  GError* taken = std::exchange(error, nullptr);
  if (!succeeded) throwServiceFailure(taken);
  if (taken != nullptr) g_error_free(taken);
}

[[noreturn]] void throwOwn(EDSErrorCode code, const std::string& message) {
  throw Error(std::string(edsErrorDomain), static_cast<int>(code),
              {{std::string(NSLocalizedDescriptionKey), message}});
}

Error errorOfServiceFailure(const ServiceFailure& failure) {
  return Error(std::string(edsErrorDomain), failure.code,
               {{std::string(NSLocalizedDescriptionKey), failure.message},
                {std::string(edsServiceErrorDomainKey), std::string(g_quark_to_string(failure.domain))}});
}

/// Whether the failure says that the peer we talked to is gone (crashed,
/// ended, or never there), so that a fresh client may succeed.
bool peerVanished(const ServiceFailure& failure) {
  if (failure.domain == G_DBUS_ERROR) {
    switch (failure.code) {
      case G_DBUS_ERROR_SERVICE_UNKNOWN:
      case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
      case G_DBUS_ERROR_NO_REPLY:
      case G_DBUS_ERROR_DISCONNECTED:
      case G_DBUS_ERROR_NO_SERVER:
      case G_DBUS_ERROR_UNKNOWN_OBJECT:
      case G_DBUS_ERROR_UNKNOWN_METHOD:
      case G_DBUS_ERROR_UNKNOWN_INTERFACE:
        return true;
      default:
        return false;
    }
  }
  if (failure.domain == G_IO_ERROR) return failure.code == G_IO_ERROR_CLOSED;
  if (failure.domain == E_CLIENT_ERROR) {
    return failure.code == E_CLIENT_ERROR_DBUS_ERROR || failure.code == E_CLIENT_ERROR_NOT_OPENED;
  }
  return false;
}

/// Whether the factory answered that it knows no source with the uid asked for.
bool factoryLacksSource(const GError& error) {
  return error.domain == G_IO_ERROR && error.code == G_IO_ERROR_NOT_FOUND;
}

/// Whether the call running with `cancellable` was given up (its limit
/// passed): what failed then says nothing about the service.
bool callCancelled(GCancellable* cancellable) {
  return cancellable != nullptr && g_cancellable_is_cancelled(cancellable);
}

bool objectNotFound(const ServiceFailure& failure) {
  return failure.domain == E_CAL_CLIENT_ERROR && failure.code == E_CAL_CLIENT_ERROR_OBJECT_NOT_FOUND;
}

/// The local address books' database error domain and its code for a
/// missing card (its header is the service's own, not the clients').
constexpr std::string_view localBookDatabaseErrorDomain = "e-book-backend-sqlite-error-quark";
constexpr int localBookDatabaseContactNotFound = 2;

/// The service's address-book schema, whose key names the user's own card.
constexpr const char* addressBookSettingsSchema = "org.gnome.evolution-data-server.addressbook";
constexpr const char* selfContactUidKey = "self-contact-uid";
/// The built-in address book's data folder keeps the name it had before sources had UIDs.
constexpr const char* builtInBookDataFolder = "system";

std::string takeGString(gchar* text) {
  std::string result = text != nullptr ? text : "";
  g_free(text);
  return result;
}

const char* extensionOfKind(ClientKind kind) {
  switch (kind) {
    case ClientKind::calendar:
      return E_SOURCE_EXTENSION_CALENDAR;
    case ClientKind::taskList:
      return E_SOURCE_EXTENSION_TASK_LIST;
    case ClientKind::addressBook:
      return E_SOURCE_EXTENSION_ADDRESS_BOOK;
  }
  return E_SOURCE_EXTENSION_CALENDAR;
}

ECalObjModType modTypeOfScope(ModifyScope scope) {
  switch (scope) {
    case ModifyScope::all:
      return E_CAL_OBJ_MOD_ALL;
    case ModifyScope::thisInstance:
      return E_CAL_OBJ_MOD_THIS;
    case ModifyScope::thisAndFuture:
      return E_CAL_OBJ_MOD_THIS_AND_FUTURE;
    case ModifyScope::thisAndPrior:
      return E_CAL_OBJ_MOD_THIS_AND_PRIOR;
    case ModifyScope::onlyThis:
      return E_CAL_OBJ_MOD_ONLY_THIS;
  }
  return E_CAL_OBJ_MOD_ALL;
}

SourceInfo sourceInfoOf(ESource* source) {
  SourceInfo info;
  info.uid = takeGString(e_source_dup_uid(source));
  info.parentUid = takeGString(e_source_dup_parent(source));
  info.displayName = takeGString(e_source_dup_display_name(source));
  info.enabled = e_source_get_enabled(source) != FALSE;
  info.writable = e_source_get_writable(source) != FALSE;
  info.removable = e_source_get_removable(source) != FALSE;
  info.remoteCreatable = e_source_get_remote_creatable(source) != FALSE;
  info.remoteDeletable = e_source_get_remote_deletable(source) != FALSE;
  info.isCollection = e_source_has_extension(source, E_SOURCE_EXTENSION_COLLECTION) != FALSE;
  info.isCalendar = e_source_has_extension(source, E_SOURCE_EXTENSION_CALENDAR) != FALSE;
  info.isTaskList = e_source_has_extension(source, E_SOURCE_EXTENSION_TASK_LIST) != FALSE;
  info.isAddressBook = e_source_has_extension(source, E_SOURCE_EXTENSION_ADDRESS_BOOK) != FALSE;
  info.isMailIdentity = e_source_has_extension(source, E_SOURCE_EXTENSION_MAIL_IDENTITY) != FALSE;
  for (const char* name : {E_SOURCE_EXTENSION_CALENDAR, E_SOURCE_EXTENSION_TASK_LIST, E_SOURCE_EXTENSION_ADDRESS_BOOK,
                           E_SOURCE_EXTENSION_COLLECTION}) {
    if (e_source_has_extension(source, name)) {
      info.backendName = takeGString(e_source_backend_dup_backend_name(E_SOURCE_BACKEND(e_source_get_extension(source, name))));
      break;
    }
  }
  for (const char* name : {E_SOURCE_EXTENSION_CALENDAR, E_SOURCE_EXTENSION_TASK_LIST}) {
    if (e_source_has_extension(source, name)) {
      info.color = takeGString(e_source_selectable_dup_color(E_SOURCE_SELECTABLE(e_source_get_extension(source, name))));
      break;
    }
  }
  if (info.isMailIdentity) {
    info.mailIdentityAddress = takeGString(e_source_mail_identity_dup_address(
        E_SOURCE_MAIL_IDENTITY(e_source_get_extension(source, E_SOURCE_EXTENSION_MAIL_IDENTITY))));
  }
  return info;
}

/// Owns a GObject reference.
template <class T>
struct GRef {
  T* object = nullptr;
  GRef() = default;
  explicit GRef(T* taken) : object(taken) {}
  GRef(const GRef&) = delete;
  GRef& operator=(const GRef&) = delete;
  ~GRef() {
    if (object != nullptr) g_object_unref(object);
  }
  T* get() const { return object; }
};

/// The key file of a source: its main group and the keys a change writes.
constexpr const char* sourceMainGroup = "Data Source";
constexpr const char* displayNameKey = "DisplayName";
constexpr const char* colorKey = "Color";

/// Text as the registry's sources keep it: without leading and trailing white space.
std::string strippedText(const std::string& text) {
  gchar* copy = g_strdup(text.c_str());
  std::string result = g_strstrip(copy);
  g_free(copy);
  return result;
}

/// One source's data as the registry holds it now, asked for over the bus,
/// changed here and written back whole.
///
/// The registry's source objects in this process lag behind the registry:
/// they follow its signals, and the echo of an earlier write, ours included,
/// may still be on its way (or land between a change and its write). A
/// change made on one of them would write an earlier name or colour back.
class RegistrySourceData {
 public:
  RegistrySourceData(ESource* source, GCancellable* cancellable) : cancellable_(cancellable) {
    GRef<GDBusObject> object(e_source_ref_dbus_object(source));
    GRef<GDBusInterface> interface(object.get() != nullptr
                                       ? g_dbus_object_get_interface(object.get(), sourceInterfaceName)
                                       : nullptr);
    if (interface.get() == nullptr || !G_IS_DBUS_PROXY(interface.get())) {
      throwOwn(EDSErrorCode::notWritable,
               "The source " + takeGString(e_source_dup_uid(source)) + " cannot be changed.");
    }
    auto* proxy = G_DBUS_PROXY(interface.get());
    bus_.reset(G_DBUS_CONNECTION(g_object_ref(g_dbus_proxy_get_connection(proxy))));
    const char* busName = g_dbus_proxy_get_name(proxy);
    busName_ = busName != nullptr ? busName : sourcesBusName;
    path_ = g_dbus_proxy_get_object_path(proxy);
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus_.get(), busName_.c_str(), path_.c_str(), "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", sourceInterfaceName, sourceDataProperty), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, -1, cancellable_, &error);
    if (reply == nullptr) throwServiceFailure(error);
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    const bool isText = g_variant_is_of_type(value, G_VARIANT_TYPE_STRING);
    const std::string data = isText ? g_variant_get_string(value, nullptr) : "";
    g_variant_unref(value);
    if (!isText) {
      throwServiceFailure(
          g_error_new_literal(G_IO_ERROR, G_IO_ERROR_INVALID_DATA, "The registry answered without the source's data."));
    }
    keyFile_.reset(g_key_file_new());
    checkService(g_key_file_load_from_data(keyFile_.get(), data.c_str(), data.size(),
                                           static_cast<GKeyFileFlags>(G_KEY_FILE_KEEP_COMMENTS |
                                                                      G_KEY_FILE_KEEP_TRANSLATIONS),
                                           &error),
                 error);
  }

  bool hasGroup(const char* group) const { return g_key_file_has_group(keyFile_.get(), group) != FALSE; }

  /// Sets the display name in every language: a translated name left behind
  /// would hide the new one where it applies.
  void setDisplayName(const std::string& name) {
    gsize count = 0;
    gchar** keys = g_key_file_get_keys(keyFile_.get(), sourceMainGroup, &count, nullptr);
    const std::string translated = std::string(displayNameKey) + "[";
    for (gsize index = 0; keys != nullptr && index < count; ++index) {
      if (std::string_view(keys[index]).starts_with(translated)) {
        g_key_file_remove_key(keyFile_.get(), sourceMainGroup, keys[index], nullptr);
      }
    }
    g_strfreev(keys);
    g_key_file_set_string(keyFile_.get(), sourceMainGroup, displayNameKey, name.c_str());
  }

  void setColor(const char* group, const std::string& color) {
    g_key_file_set_string(keyFile_.get(), group, colorKey, color.c_str());
  }

  /// Hands the data, changed, to the registry, which takes it whole.
  void write() {
    gchar* data = g_key_file_to_data(keyFile_.get(), nullptr, nullptr);
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus_.get(), busName_.c_str(), path_.c_str(),
                                                  writableSourceInterfaceName, writeSourceMethod,
                                                  g_variant_new("(s)", data), G_VARIANT_TYPE("()"),
                                                  G_DBUS_CALL_FLAGS_NONE, -1, cancellable_, &error);
    g_free(data);
    if (reply == nullptr) throwServiceFailure(error);
    g_variant_unref(reply);
  }

 private:
  struct Unref {
    void operator()(GDBusConnection* bus) const { g_object_unref(bus); }
    void operator()(GKeyFile* file) const { g_key_file_free(file); }
  };
  GCancellable* cancellable_;
  std::unique_ptr<GDBusConnection, Unref> bus_;
  std::string busName_;
  std::string path_;
  std::unique_ptr<GKeyFile, Unref> keyFile_;
};

/// Components parsed from caller text, each a standalone copy.
struct ParsedComponents {
  std::vector<ICalComponent*> objects;
  std::vector<ICalComponent*> timezones;
  ParsedComponents() = default;
  ParsedComponents(const ParsedComponents&) = delete;
  ParsedComponents& operator=(const ParsedComponents&) = delete;
  ~ParsedComponents() {
    for (auto* component : objects) g_object_unref(component);
    for (auto* component : timezones) g_object_unref(component);
  }
};

/// Reads each text (a VCALENDAR holding components, or one component):
/// components of `wanted` kind go to `objects`, VTIMEZONEs to `timezones`;
/// anything else fails.
void parseComponents(const std::vector<std::string>& texts, ICalComponentKind wanted, ParsedComponents& parsed) {
  const char* wantedName = wanted == I_CAL_VEVENT_COMPONENT ? "VEVENT" : wanted == I_CAL_VTODO_COMPONENT ? "VTODO" : "VTIMEZONE";
  auto take = [&](ICalComponent* component) {
    const ICalComponentKind kind = i_cal_component_isa(component);
    if (kind == wanted) {
      parsed.objects.push_back(i_cal_component_clone(component));
    } else if (kind == I_CAL_VTIMEZONE_COMPONENT) {
      parsed.timezones.push_back(i_cal_component_clone(component));
    } else {
      throwOwn(EDSErrorCode::wrongKind, std::string("Only ") + wantedName + " components can be written here.");
    }
  };
  for (const auto& text : texts) {
    GRef<ICalComponent> component(i_cal_component_new_from_string(text.c_str()));
    if (component.get() == nullptr || i_cal_component_isa(component.get()) == I_CAL_NO_COMPONENT) {
      throwOwn(EDSErrorCode::invalidComponent, "The iCalendar text cannot be read.");
    }
    if (i_cal_component_isa(component.get()) != I_CAL_VCALENDAR_COMPONENT) {
      take(component.get());
      continue;
    }
    for (GRef<ICalComponent> child(i_cal_component_get_first_component(component.get(), I_CAL_ANY_COMPONENT));
         child.get() != nullptr;) {
      take(child.get());
      GRef<ICalComponent> next(i_cal_component_get_next_component(component.get(), I_CAL_ANY_COMPONENT));
      std::swap(child.object, next.object);
    }
  }
}

ICalComponentKind componentKindOf(ClientKind kind) {
  return kind == ClientKind::taskList ? I_CAL_VTODO_COMPONENT : I_CAL_VEVENT_COMPONENT;
}

}  // namespace

bool isNotFoundError(const Error& error) {
  if (error.domain() != edsErrorDomain) return false;
  const auto* serviceDomain = error.userInfo().get<std::string>(edsServiceErrorDomainKey);
  if (serviceDomain == nullptr) return error.code() == static_cast<int>(EDSErrorCode::sourceNotFound);
  if (*serviceDomain == g_quark_to_string(E_BOOK_CLIENT_ERROR)) {
    return error.code() == E_BOOK_CLIENT_ERROR_CONTACT_NOT_FOUND;
  }
  // The local address books pass on their database's own error.
  if (*serviceDomain == localBookDatabaseErrorDomain) return error.code() == localBookDatabaseContactNotFound;
  return *serviceDomain == g_quark_to_string(E_CAL_CLIENT_ERROR) &&
         error.code() == E_CAL_CLIENT_ERROR_OBJECT_NOT_FOUND;
}

struct Connection::Impl {
  /// One open calendar or task-list client and, while listening, its view.
  struct ClientEntry {
    Impl* owner = nullptr;
    ClientKind kind = ClientKind::calendar;
    std::string uid;
    ECalClient* client = nullptr;
    ECalClientView* view = nullptr;
    bool gone = false;
  };
  using ClientKey = std::pair<ClientKind, std::string>;

  /// One open address-book client and, while listening, its view.
  struct BookEntry {
    Impl* owner = nullptr;
    std::string uid;
    EBookClient* client = nullptr;
    EBookClientView* view = nullptr;
    bool gone = false;
  };

  struct ListenerEntry {
    Listener listener;
    ListenTo views = ListenTo::calendarsAndTaskLists;
  };

  /// What a waiting caller and its task share.
  struct CallState {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::atomic<bool> abandoned = false;
    std::exception_ptr failure;
    GCancellable* cancellable = g_cancellable_new();
    CallState() = default;
    CallState(const CallState&) = delete;
    CallState& operator=(const CallState&) = delete;
    ~CallState() { g_object_unref(cancellable); }
  };

  explicit Impl(std::chrono::milliseconds callLimit) : callLimit_(callLimit) {}
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  ~Impl() {
    std::unique_lock lock(queueMutex_);
    if (!thread_.joinable()) return;
    queue_.push_back([this] {
      closeEverything();
      // What is still queued (a listener's notification, the views
      // following a source) would only open things again.
      closed_ = true;
      g_main_loop_quit(loop_);
    });
    lock.unlock();
    scheduleDrain();
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  // ---- the thread and its queue ----

  /// Runs `body` on the connection's thread and returns its result; throws
  /// what it threw (a service failure as `platform::Error`), or an error when
  /// it does not finish within the limit.
  template <class T>
  T call(std::function<T(GCancellable*)> body) {
    if (runningImpl() == this) return translated<T>([&] { return body(nullptr); });
    auto state = std::make_shared<CallState>();
    auto result = std::make_shared<std::conditional_t<std::is_void_v<T>, bool, std::optional<T>>>();
    post([this, state, result, body = std::move(body)] {
      if (state->abandoned) return;
      try {
        if constexpr (std::is_void_v<T>) {
          translated<T>([&] { body(state->cancellable); });
        } else {
          *result = translated<T>([&] { return body(state->cancellable); });
        }
      } catch (...) {
        state->failure = std::current_exception();
      }
      std::lock_guard lock(state->mutex);
      state->done = true;
      state->finished.notify_all();
    });
    std::unique_lock lock(state->mutex);
    if (!state->finished.wait_for(lock, callLimit_, [&] { return state->done; })) {
      state->abandoned = true;
      g_cancellable_cancel(state->cancellable);
      throwOwn(EDSErrorCode::notAnswering, "The calendar and address-book service did not answer in time.");
    }
    if (state->failure) std::rethrow_exception(state->failure);
    if constexpr (!std::is_void_v<T>) return std::move(**result);
  }

  /// `body`'s result, a service failure turned into a `platform::Error`.
  template <class T, class Body>
  static T translated(Body&& body) {
    try {
      return body();
    } catch (const ServiceFailure& failure) {
      throw errorOfServiceFailure(failure);
    }
  }

  static Impl*& runningImpl() {
    thread_local Impl* running = nullptr;
    return running;
  }

  void post(std::function<void()> task) {
    {
      std::lock_guard lock(queueMutex_);
      if (!thread_.joinable()) start();
      queue_.push_back(std::move(task));
    }
    scheduleDrain();
  }

  /// Starts the thread; under `queueMutex_`.
  void start() {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    thread_ = std::thread([this] {
      runningImpl() = this;
      g_main_context_push_thread_default(context_);
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(context_);
      runningImpl() = nullptr;
    });
  }

  void scheduleDrain() {
    GSource* source = g_idle_source_new();
    g_source_set_callback(source, &Impl::drainQueue, this, nullptr);
    g_source_attach(source, context_);
    g_source_unref(source);
  }

  static gboolean drainQueue(gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (self->draining_) return G_SOURCE_REMOVE;
    self->draining_ = true;
    while (!self->closed_) {
      std::function<void()> task;
      {
        std::lock_guard lock(self->queueMutex_);
        if (self->queue_.empty()) break;
        task = std::move(self->queue_.front());
        self->queue_.pop_front();
      }
      // Signals that arrived before the task (a name vanished, a source went)
      // are handled first, so the task sees the service as it is.
      for (int round = 0; round < 100 && g_main_context_pending(self->context_); ++round) {
        g_main_context_iteration(self->context_, FALSE);
      }
      task();
      self->releaseRegistry();
    }
    self->draining_ = false;
    return G_SOURCE_REMOVE;
  }

  // ---- listeners ----

  void notify(ChangeArea area) {
    post([this, area] {
      const auto listeners = listeners_;
      for (const auto& [token, entry] : listeners) {
        try {
          entry.listener(area);
        } catch (...) {
          // A listener's failure is its own; the others still hear the change.
        }
      }
    });
  }

  // ---- the bus ----

  GDBusConnection* bus(GCancellable* cancellable) {
    if (bus_ != nullptr && !g_dbus_connection_is_closed(bus_)) return bus_;
    dropBus();
    subscribe();
    GError* error = nullptr;
    bus_ = ProcessRegistry::shared().bus(cancellable, &error);
    if (bus_ == nullptr) throwServiceFailure(error);
    return bus_;
  }

  void dropBus() {
    if (bus_ == nullptr) return;
    g_object_unref(bus_);
    bus_ = nullptr;
  }

  /// Hears the process's registry and bus from now until `unsubscribe`: each
  /// event becomes a task of this connection's.
  void subscribe() {
    if (subscription_ != 0) return;
    subscription_ = ProcessRegistry::shared().subscribe([this](ProcessRegistryEvent event) {
      post([this, event] {
        if (event == ProcessRegistryEvent::busClosed) {
          busClosed();
        } else {
          sourcesChanged();
        }
      });
    });
  }

  void unsubscribe() {
    if (subscription_ == 0) return;
    ProcessRegistry::shared().unsubscribe(std::exchange(subscription_, 0));
  }

  void busClosed() {
    registryGone_ = true;
    // Watched again on the next bus.
    if (registryWatch_ != 0) g_bus_unwatch_name(std::exchange(registryWatch_, 0));
    for (auto& [key, entry] : clients_) entry->gone = true;
    for (auto& [uid, entry] : books_) entry->gone = true;
    notify(ChangeArea::sources);
  }

  static void onNameVanished(GDBusConnection*, const gchar* name, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (std::string_view(name) == sourcesBusName) {
      self->registryGone_ = true;
      self->notify(ChangeArea::sources);
      return;
    }
    if (std::string_view(name) == addressBookBusName) {
      for (auto& [uid, entry] : self->books_) entry->gone = true;
      if (!self->books_.empty()) self->notify(ChangeArea::addressBooks);
      return;
    }
    bool calendars = false;
    bool taskLists = false;
    for (auto& [key, entry] : self->clients_) {
      entry->gone = true;
      (entry->kind == ClientKind::taskList ? taskLists : calendars) = true;
    }
    if (calendars) self->notify(ChangeArea::calendars);
    if (taskLists) self->notify(ChangeArea::taskLists);
  }

  /// Watches `name` (owned now) and marks what it serves gone when it vanishes.
  guint watchName(const char* name, GCancellable* cancellable) {
    return g_bus_watch_name_on_connection(bus(cancellable), name, G_BUS_NAME_WATCHER_FLAGS_NONE, nullptr,
                                          &Impl::onNameVanished, this, nullptr);
  }

  // ---- the registry ----

  /// The process's registry, held until the task ends: between tasks the
  /// connection holds none, so that one found gone can be replaced (see
  /// `ProcessRegistry::registry`).
  ESourceRegistry* registry(GCancellable* cancellable) {
    if (registry_ != nullptr && !registryGone_) return registry_;
    releaseRegistry();
    subscribe();
    GError* error = nullptr;
    std::uint64_t generation = 0;
    ESourceRegistry* opened = ProcessRegistry::shared().registry(cancellable, &error, generation,
                                                                 registryGone_ ? registryGeneration_ : 0);
    if (opened == nullptr) throwServiceFailure(error);
    registry_ = opened;
    registryGeneration_ = generation;
    registryGone_ = false;
    if (registryWatch_ == 0) registryWatch_ = watchName(sourcesBusName, cancellable);
    return registry_;
  }

  void releaseRegistry() {
    if (registry_ != nullptr) g_object_unref(std::exchange(registry_, nullptr));
  }

  void sourcesChanged() {
    failedViews_.clear();
    failedBookViews_.clear();
    notify(ChangeArea::sources);
    // The views follow the sources once the registry's signals are handled.
    if (!listeners_.empty()) {
      post([this] {
        try {
          syncViews(nullptr);
        } catch (...) {
          // Tried again on the next call.
        }
      });
    }
  }

  /// `body(registry)`, retried once on a fresh registry when the old one's
  /// service vanished under it.
  template <class Body>
  auto withRegistry(GCancellable* cancellable, Body&& body) {
    try {
      return body(registry(cancellable));
    } catch (const ServiceFailure& failure) {
      if (!peerVanished(failure) && !registryGone_ && nameOwned(sourcesBusName, cancellable)) throw;
      registryGone_ = true;
    }
    return body(registry(cancellable));
  }

  /// The source `uid` (a reference to release), or an error when none has it.
  ESource* source(ESourceRegistry* registry, const std::string& uid) {
    ESource* found = e_source_registry_ref_source(registry, uid.c_str());
    if (found == nullptr) throwOwn(EDSErrorCode::sourceNotFound, "No source has the identifier " + uid + ".");
    return found;
  }

  // ---- the clients ----

  /// A client that `connect` opened.
  ///
  /// The factory learns of a source from the registry on its own, a moment
  /// after this connection's registry did: a source just made may still be
  /// unknown to it, and is asked for again (a few seconds at most).
  template <class Connect>
  EClient* connectClient(GCancellable* cancellable, Connect&& connect) {
    const auto deadline = std::chrono::steady_clock::now() + factorySettlingLimit;
    auto pause = std::chrono::milliseconds(5);
    for (;;) {
      GError* error = nullptr;
      if (EClient* client = connect(&error)) return client;
      if (error == nullptr || !factoryLacksSource(*error) || std::chrono::steady_clock::now() > deadline ||
          g_cancellable_is_cancelled(cancellable)) {
        throwServiceFailure(error);
      }
      g_error_free(error);
      std::this_thread::sleep_for(pause);
      pause = std::min(pause * 2, std::chrono::milliseconds(200));
    }
  }

  ClientEntry& calendarClient(ClientKind kind, const std::string& uid, GCancellable* cancellable) {
    if (kind == ClientKind::addressBook) throwOwn(EDSErrorCode::wrongKind, "Address books hold no calendar objects.");
    const ClientKey key{kind, uid};
    if (auto found = clients_.find(key); found != clients_.end()) {
      if (!found->second->gone) return *found->second;
      dropClient(key);
    }
    GRef<ESource> found(source(registry(cancellable), uid));
    if (!e_source_has_extension(found.get(), extensionOfKind(kind))) {
      throwOwn(EDSErrorCode::wrongKind, kind == ClientKind::calendar ? "The source " + uid + " is not a calendar."
                                                                    : "The source " + uid + " is not a task list.");
    }
    EClient* client = connectClient(cancellable, [&](GError** error) {
      // (guint32) -1: never wait for the backend to reach its server.
      return e_cal_client_connect_sync(
          found.get(), kind == ClientKind::taskList ? E_CAL_CLIENT_SOURCE_TYPE_TASKS : E_CAL_CLIENT_SOURCE_TYPE_EVENTS,
          static_cast<guint32>(-1), cancellable, error);
    });
    auto entry = std::make_unique<ClientEntry>();
    entry->owner = this;
    entry->kind = kind;
    entry->uid = uid;
    entry->client = E_CAL_CLIENT(client);
    g_signal_connect(client, "backend-died", G_CALLBACK(&Impl::onBackendDied), entry.get());
    if (calendarWatch_ == 0) calendarWatch_ = watchName(calendarBusName, cancellable);
    auto& stored = clients_[key];
    stored = std::move(entry);
    return *stored;
  }

  static void onBackendDied(EClient*, gpointer data) {
    auto* entry = static_cast<ClientEntry*>(data);
    entry->gone = true;
    entry->owner->notify(entry->kind == ClientKind::taskList ? ChangeArea::taskLists : ChangeArea::calendars);
  }

  void dropClient(const ClientKey& key) {
    auto found = clients_.find(key);
    if (found == clients_.end()) return;
    ClientEntry& entry = *found->second;
    stopView(entry);
    g_signal_handlers_disconnect_by_data(entry.client, &entry);
    g_object_unref(entry.client);
    clients_.erase(found);
  }

  /// `body(client)`, retried once on a fresh client when the old one's
  /// backend vanished under it.
  template <class Body>
  auto withCalendarClient(ClientKind kind, const std::string& uid, GCancellable* cancellable, Body&& body) {
    if (!listeners_.empty()) syncViewsQuietly(cancellable);
    try {
      return body(calendarClient(kind, uid, cancellable).client);
    } catch (const ServiceFailure& failure) {
      // A client whose factory went may fail with a plain error before its
      // "backend-died" arrives: a factory name without an owner tells.
      if (!peerVanished(failure) && !clientGone({kind, uid}) && nameOwned(calendarBusName, cancellable)) throw;
      dropClient({kind, uid});
      registryGone_ = registryGone_ || (registry_ != nullptr && !nameOwned(sourcesBusName, cancellable));
    }
    // The views go with the clients: the fresh ones get theirs.
    if (!listeners_.empty()) syncViewsQuietly(cancellable);
    return body(calendarClient(kind, uid, cancellable).client);
  }

  bool clientGone(const ClientKey& key) const {
    const auto found = clients_.find(key);
    return found != clients_.end() && found->second->gone;
  }

  /// Whether `name` has an owner now (false when the bus cannot tell).
  bool nameOwned(const char* name, GCancellable* cancellable) {
    GDBusConnection* connection = nullptr;
    try {
      connection = bus(cancellable);
    } catch (const ServiceFailure&) {
      return false;
    }
    GVariant* reply = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, cancellable, nullptr);
    if (reply == nullptr) return false;
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned != FALSE;
  }

  // ---- views ----

  static void onViewObjects(ECalClientView*, gpointer, gpointer data) {
    auto* entry = static_cast<ClientEntry*>(data);
    entry->owner->notify(entry->kind == ClientKind::taskList ? ChangeArea::taskLists : ChangeArea::calendars);
  }

  void startView(ClientEntry& entry, GCancellable* cancellable) {
    if (entry.view != nullptr) return;
    GError* error = nullptr;
    ECalClientView* view = nullptr;
    checkService(e_cal_client_get_view_sync(entry.client, everyObjectQuery, &view, cancellable, &error), error);
    // Changes only: what the view finds at its start is no change.
    e_cal_client_view_set_flags(view, E_CAL_CLIENT_VIEW_FLAGS_NONE, nullptr);
    for (const char* signal : {"objects-added", "objects-modified", "objects-removed"}) {
      g_signal_connect(view, signal, G_CALLBACK(&Impl::onViewObjects), &entry);
    }
    error = nullptr;
    e_cal_client_view_start(view, &error);
    if (error != nullptr) {
      g_signal_handlers_disconnect_by_data(view, &entry);
      g_object_unref(view);
      throwServiceFailure(error);
    }
    entry.view = view;
  }

  void stopView(ClientEntry& entry) {
    if (entry.view == nullptr) return;
    g_signal_handlers_disconnect_by_data(entry.view, &entry);
    if (!entry.gone) e_cal_client_view_stop(entry.view, nullptr);
    g_object_unref(entry.view);
    entry.view = nullptr;
  }

  bool listenersWant(ListenTo views) const {
    for (const auto& [token, entry] : listeners_) {
      if (entry.views == views) return true;
    }
    return false;
  }

  /// Opens a view on every enabled source whose kind a listener watches and
  /// that has none, and drops the clients of sources that are gone or
  /// disabled.
  void syncViews(GCancellable* cancellable) {
    if (listenersWant(ListenTo::calendarsAndTaskLists)) syncCalendarViews(cancellable);
    if (listenersWant(ListenTo::addressBooks)) syncBookViews(cancellable);
  }

  void syncCalendarViews(GCancellable* cancellable) {
    ESourceRegistry* current = registry(cancellable);
    std::map<ClientKey, bool> wanted;
    for (ClientKind kind : {ClientKind::calendar, ClientKind::taskList}) {
      GList* list = e_source_registry_list_enabled(current, extensionOfKind(kind));
      for (GList* item = list; item != nullptr; item = item->next) {
        wanted[{kind, e_source_get_uid(E_SOURCE(item->data))}] = true;
      }
      g_list_free_full(list, g_object_unref);
    }
    for (auto it = clients_.begin(); it != clients_.end();) {
      const auto key = (it++)->first;
      if (!wanted.contains(key)) dropClient(key);
    }
    for (const auto& [key, yes] : wanted) {
      if (failedViews_.contains(key)) continue;
      try {
        startView(calendarClient(key.first, key.second, cancellable), cancellable);
      } catch (const ServiceFailure& failure) {
        // A calendar whose backend fails is left unwatched until its source
        // changes; one whose factory just went, or whose start was cut short
        // by the call's limit, is tried again on the next call.
        if (!peerVanished(failure) && !callCancelled(cancellable)) failedViews_[key] = true;
      } catch (...) {
        failedViews_[key] = true;
      }
    }
  }

  void syncViewsQuietly(GCancellable* cancellable) {
    try {
      syncViews(cancellable);
    } catch (...) {
      // The call itself reports what is wrong with the service.
    }
  }

  // ---- address books ----

  BookEntry& bookClient(const std::string& uid, GCancellable* cancellable) {
    if (auto found = books_.find(uid); found != books_.end()) {
      if (!found->second->gone) return *found->second;
      dropBook(uid);
    }
    GRef<ESource> found(source(registry(cancellable), uid));
    if (!e_source_has_extension(found.get(), E_SOURCE_EXTENSION_ADDRESS_BOOK)) {
      throwOwn(EDSErrorCode::wrongKind, "The source " + uid + " is not an address book.");
    }
    EClient* client = connectClient(cancellable, [&](GError** error) {
      // (guint32) -1: never wait for the backend to reach its server.
      return e_book_client_connect_sync(found.get(), static_cast<guint32>(-1), cancellable, error);
    });
    auto entry = std::make_unique<BookEntry>();
    entry->owner = this;
    entry->uid = uid;
    entry->client = E_BOOK_CLIENT(client);
    g_signal_connect(client, "backend-died", G_CALLBACK(&Impl::onBookBackendDied), entry.get());
    if (addressBookWatch_ == 0) addressBookWatch_ = watchName(addressBookBusName, cancellable);
    auto& stored = books_[uid];
    stored = std::move(entry);
    return *stored;
  }

  static void onBookBackendDied(EClient*, gpointer data) {
    auto* entry = static_cast<BookEntry*>(data);
    entry->gone = true;
    entry->owner->notify(ChangeArea::addressBooks);
  }

  void dropBook(const std::string& uid) {
    auto found = books_.find(uid);
    if (found == books_.end()) return;
    BookEntry& entry = *found->second;
    stopBookView(entry);
    g_signal_handlers_disconnect_by_data(entry.client, &entry);
    g_object_unref(entry.client);
    books_.erase(found);
  }

  bool bookGone(const std::string& uid) const {
    const auto found = books_.find(uid);
    return found != books_.end() && found->second->gone;
  }

  /// `body(client)`, retried once on a fresh client when the old one's
  /// backend vanished under it.
  template <class Body>
  auto withBookClient(const std::string& uid, GCancellable* cancellable, Body&& body) {
    if (!listeners_.empty()) syncViewsQuietly(cancellable);
    try {
      return body(bookClient(uid, cancellable).client);
    } catch (const ServiceFailure& failure) {
      if (!peerVanished(failure) && !bookGone(uid) && nameOwned(addressBookBusName, cancellable)) throw;
      dropBook(uid);
      registryGone_ = registryGone_ || (registry_ != nullptr && !nameOwned(sourcesBusName, cancellable));
    }
    // The views go with the clients: the fresh ones get theirs.
    if (!listeners_.empty()) syncViewsQuietly(cancellable);
    return body(bookClient(uid, cancellable).client);
  }

  static void onBookViewObjects(EBookClientView*, gpointer, gpointer data) {
    auto* entry = static_cast<BookEntry*>(data);
    entry->owner->notify(ChangeArea::addressBooks);
  }

  void startBookView(BookEntry& entry, GCancellable* cancellable) {
    if (entry.view != nullptr) return;
    GError* error = nullptr;
    EBookClientView* view = nullptr;
    // Every card and list: "#t" is no caller text.
    checkService(e_book_client_get_view_sync(entry.client, "#t", &view, cancellable, &error), error);
    // Changes only: what the view finds at its start is no change.
    e_book_client_view_set_flags(view, E_BOOK_CLIENT_VIEW_FLAGS_NONE, nullptr);
    // Only the UIDs travel: the view tells that something changed, not what.
    GSList fields = {const_cast<char*>(e_contact_field_name(E_CONTACT_UID)), nullptr};
    e_book_client_view_set_fields_of_interest(view, &fields, nullptr);
    for (const char* signal : {"objects-added", "objects-modified", "objects-removed"}) {
      g_signal_connect(view, signal, G_CALLBACK(&Impl::onBookViewObjects), &entry);
    }
    error = nullptr;
    e_book_client_view_start(view, &error);
    if (error != nullptr) {
      g_signal_handlers_disconnect_by_data(view, &entry);
      g_object_unref(view);
      throwServiceFailure(error);
    }
    entry.view = view;
  }

  void stopBookView(BookEntry& entry) {
    if (entry.view == nullptr) return;
    g_signal_handlers_disconnect_by_data(entry.view, &entry);
    if (!entry.gone) e_book_client_view_stop(entry.view, nullptr);
    g_object_unref(entry.view);
    entry.view = nullptr;
  }

  void syncBookViews(GCancellable* cancellable) {
    ESourceRegistry* current = registry(cancellable);
    std::map<std::string, bool> wanted;
    GList* list = e_source_registry_list_enabled(current, E_SOURCE_EXTENSION_ADDRESS_BOOK);
    for (GList* item = list; item != nullptr; item = item->next) wanted[e_source_get_uid(E_SOURCE(item->data))] = true;
    g_list_free_full(list, g_object_unref);
    for (auto it = books_.begin(); it != books_.end();) {
      const auto uid = (it++)->first;
      if (!wanted.contains(uid)) dropBook(uid);
    }
    for (const auto& [uid, yes] : wanted) {
      if (failedBookViews_.contains(uid)) continue;
      try {
        startBookView(bookClient(uid, cancellable), cancellable);
      } catch (const ServiceFailure& failure) {
        if (!peerVanished(failure) && !callCancelled(cancellable)) failedBookViews_[uid] = true;
      } catch (...) {
        failedBookViews_[uid] = true;
      }
    }
  }

  /// The book's collator (its locale's), made once per locale.
  ECollator* collatorOf(EBookClient* client) {
    const char* locale = e_book_client_get_locale(client);
    const std::string name = locale != nullptr && *locale != '\0' ? locale : "C";
    auto& collator = collators_[name];
    if (collator == nullptr) {
      GError* error = nullptr;
      collator = e_collator_new(name.c_str(), &error);
      if (collator == nullptr) throwServiceFailure(error);
    }
    return collator;
  }

  void closeEverything() {
    while (!clients_.empty()) dropClient(clients_.begin()->first);
    while (!books_.empty()) dropBook(books_.begin()->first);
    if (calendarWatch_ != 0) g_bus_unwatch_name(calendarWatch_);
    calendarWatch_ = 0;
    if (addressBookWatch_ != 0) g_bus_unwatch_name(addressBookWatch_);
    addressBookWatch_ = 0;
    for (auto& [name, collator] : collators_) e_collator_unref(collator);
    collators_.clear();
    releaseRegistry();
    if (registryWatch_ != 0) g_bus_unwatch_name(std::exchange(registryWatch_, 0));
    dropBus();
    unsubscribe();
  }

  // Shared with callers.
  const std::chrono::milliseconds callLimit_;
  std::mutex queueMutex_;
  std::deque<std::function<void()>> queue_;
  std::thread thread_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;

  // The connection's thread only.
  bool draining_ = false;
  bool closed_ = false;
  GDBusConnection* bus_ = nullptr;
  int subscription_ = 0;
  /// Only while a task runs.
  ESourceRegistry* registry_ = nullptr;
  std::uint64_t registryGeneration_ = 0;
  bool registryGone_ = false;
  guint registryWatch_ = 0;
  guint calendarWatch_ = 0;
  std::map<ClientKey, std::unique_ptr<ClientEntry>> clients_;
  std::map<ClientKey, bool> failedViews_;
  std::map<int, ListenerEntry> listeners_;
  guint addressBookWatch_ = 0;
  std::map<std::string, std::unique_ptr<BookEntry>> books_;
  std::map<std::string, bool> failedBookViews_;
  std::map<std::string, ECollator*> collators_;
  int nextListenerToken_ = 1;
};

Connection& Connection::shared() {
  // Alive for the whole process: stores held in statics leave their
  // listeners while the process exits, after any static of ours would be
  // gone.
  static auto* connection = new Connection;
  return *connection;
}

Connection::Connection(std::chrono::milliseconds callLimit) : impl_(std::make_unique<Impl>(callLimit)) {}
Connection::~Connection() = default;

std::vector<SourceInfo> Connection::sources() {
  return impl_->call<std::vector<SourceInfo>>([impl = impl_.get()](GCancellable* cancellable) {
    return impl->withRegistry(cancellable, [](ESourceRegistry* registry) {
      std::vector<SourceInfo> result;
      GList* list = e_source_registry_list_sources(registry, nullptr);
      for (GList* item = list; item != nullptr; item = item->next) result.push_back(sourceInfoOf(E_SOURCE(item->data)));
      g_list_free_full(list, g_object_unref);
      return result;
    });
  });
}

std::optional<std::string> Connection::defaultSourceUid(ClientKind kind) {
  return impl_->call<std::optional<std::string>>([impl = impl_.get(), kind](GCancellable* cancellable) {
    return impl->withRegistry(cancellable, [kind](ESourceRegistry* registry) -> std::optional<std::string> {
      ESource* found = kind == ClientKind::calendar   ? e_source_registry_ref_default_calendar(registry)
                       : kind == ClientKind::taskList ? e_source_registry_ref_default_task_list(registry)
                                                      : e_source_registry_ref_default_address_book(registry);
      if (found == nullptr) return std::nullopt;
      std::string uid = takeGString(e_source_dup_uid(found));
      g_object_unref(found);
      return uid;
    });
  });
}

std::string Connection::createSource(ClientKind kind, const std::string& parentUid, const std::string& displayName,
                                     const std::string& color) {
  return impl_->call<std::string>([impl = impl_.get(), kind, parentUid, displayName, color](GCancellable* cancellable) {
    return impl->withRegistry(cancellable, [&](ESourceRegistry* registry) {
      GRef<ESource> parent(impl->source(registry, parentUid));
      const bool local = parentUid == localParentUid;
      const bool remote = !local && e_source_has_extension(parent.get(), E_SOURCE_EXTENSION_COLLECTION) &&
                          e_source_get_remote_creatable(parent.get());
      if (!local && !remote) {
        throwOwn(EDSErrorCode::cannotCreateHere, "New sources cannot be made under " + parentUid + ".");
      }
      GError* error = nullptr;
      GRef<ESource> scratch(e_source_new(nullptr, nullptr, &error));
      if (scratch.get() == nullptr) throwServiceFailure(error);
      e_source_set_display_name(scratch.get(), displayName.c_str());
      auto* extension = E_SOURCE_BACKEND(e_source_get_extension(scratch.get(), extensionOfKind(kind)));
      if (local) e_source_backend_set_backend_name(extension, localBackendName);
      if (!color.empty() && kind != ClientKind::addressBook) {
        e_source_selectable_set_color(E_SOURCE_SELECTABLE(extension), color.c_str());
      }
      if (local) {
        e_source_set_parent(scratch.get(), parentUid.c_str());
        checkService(e_source_registry_commit_source_sync(registry, scratch.get(), cancellable, &error), error);
      } else {
        checkService(e_source_remote_create_sync(parent.get(), scratch.get(), cancellable, &error), error);
      }
      return takeGString(e_source_dup_uid(scratch.get()));
    });
  });
}

void Connection::modifySource(const std::string& uid, const std::optional<std::string>& displayName,
                              const std::optional<std::string>& color) {
  impl_->call<void>([impl = impl_.get(), uid, displayName, color](GCancellable* cancellable) {
    impl->withRegistry(cancellable, [&](ESourceRegistry* registry) {
      GRef<ESource> found(impl->source(registry, uid));
      if (!e_source_get_writable(found.get())) throwOwn(EDSErrorCode::notWritable, "The source " + uid + " cannot be changed.");
      RegistrySourceData data(found.get(), cancellable);
      std::vector<const char*> colored;
      for (const char* name : {E_SOURCE_EXTENSION_CALENDAR, E_SOURCE_EXTENSION_TASK_LIST}) {
        if (data.hasGroup(name)) colored.push_back(name);
      }
      if (color && colored.empty()) throwOwn(EDSErrorCode::wrongKind, "The source " + uid + " has no colour.");
      const std::optional<std::string> name = displayName ? std::optional(strippedText(*displayName)) : std::nullopt;
      const std::optional<std::string> shade = color ? std::optional(strippedText(*color)) : std::nullopt;
      if (name) data.setDisplayName(*name);
      for (const char* group : colored) {
        if (shade) data.setColor(group, *shade);
      }
      data.write();
      // This process's copy shows the change at once; the registry's echo
      // brings the same.
      if (name) e_source_set_display_name(found.get(), name->c_str());
      for (const char* group : colored) {
        if (!shade || !e_source_has_extension(found.get(), group)) continue;
        // Set only a colour that differs: setting the same one returns
        // through a tail call into GLib's unlock, which ThreadSanitizer,
        // blind to GLib's locks, takes for an unlock of an unlocked mutex.
        auto* selectable = E_SOURCE_SELECTABLE(e_source_get_extension(found.get(), group));
        if (takeGString(e_source_selectable_dup_color(selectable)) == *shade) continue;
        e_source_selectable_set_color(selectable, shade->empty() ? nullptr : shade->c_str());
      }
    });
  });
}

void Connection::removeSource(const std::string& uid) {
  impl_->call<void>([impl = impl_.get(), uid](GCancellable* cancellable) {
    impl->withRegistry(cancellable, [&](ESourceRegistry* registry) {
      GRef<ESource> found(impl->source(registry, uid));
      GError* error = nullptr;
      if (e_source_get_remote_deletable(found.get())) {
        checkService(e_source_remote_delete_sync(found.get(), cancellable, &error), error);
      } else if (e_source_get_removable(found.get())) {
        checkService(e_source_remove_sync(found.get(), cancellable, &error), error);
      } else {
        throwOwn(EDSErrorCode::notRemovable, "The source " + uid + " cannot be removed.");
      }
    });
    impl->dropClient({ClientKind::calendar, uid});
    impl->dropClient({ClientKind::taskList, uid});
    impl->dropBook(uid);
  });
}

bool Connection::isReadOnly(ClientKind kind, const std::string& sourceUid) {
  return impl_->call<bool>([impl = impl_.get(), kind, sourceUid](GCancellable* cancellable) {
    if (kind == ClientKind::addressBook) {
      return impl->withBookClient(sourceUid, cancellable,
                                  [](EBookClient* client) { return e_client_is_readonly(E_CLIENT(client)) != FALSE; });
    }
    return impl->withCalendarClient(kind, sourceUid, cancellable,
                                    [](ECalClient* client) { return e_client_is_readonly(E_CLIENT(client)) != FALSE; });
  });
}

std::string Connection::calendarEmailAddress(ClientKind kind, const std::string& sourceUid) {
  return impl_->call<std::string>([impl = impl_.get(), kind, sourceUid](GCancellable* cancellable) {
    return impl->withCalendarClient(kind, sourceUid, cancellable, [cancellable](ECalClient* client) {
      gchar* value = nullptr;
      GError* error = nullptr;
      checkService(e_client_get_backend_property_sync(E_CLIENT(client), E_CAL_BACKEND_PROPERTY_CAL_EMAIL_ADDRESS,
                                                      &value, cancellable, &error),
                   error);
      return takeGString(value);
    });
  });
}

namespace {

std::vector<std::string> objectsOfQuery(ECalClient* client, const std::string& query, GCancellable* cancellable) {
  GSList* components = nullptr;
  GError* error = nullptr;
  checkService(e_cal_client_get_object_list_sync(client, query.c_str(), &components, cancellable, &error), error);
  std::vector<std::string> result;
  for (GSList* item = components; item != nullptr; item = item->next) {
    result.push_back(takeGString(i_cal_component_as_ical_string(I_CAL_COMPONENT(item->data))));
  }
  g_slist_free_full(components, g_object_unref);
  return result;
}

GSList* componentList(const std::vector<ICalComponent*>& components) {
  GSList* list = nullptr;
  for (auto it = components.rbegin(); it != components.rend(); ++it) list = g_slist_prepend(list, *it);
  return list;
}

void addTimezones(ECalClient* client, const std::vector<ICalComponent*>& timezones, GCancellable* cancellable) {
  for (ICalComponent* component : timezones) {
    GRef<ICalTimezone> zone(i_cal_timezone_new());
    // The zone owns the copy it is given.
    if (!i_cal_timezone_set_component(zone.get(), i_cal_component_clone(component))) {
      throwOwn(EDSErrorCode::invalidComponent, "The time zone's text cannot be read.");
    }
    GError* error = nullptr;
    checkService(e_cal_client_add_timezone_sync(client, zone.get(), cancellable, &error), error);
  }
}

}  // namespace

std::vector<std::string> Connection::objectsInRange(ClientKind kind, const std::string& sourceUid, Date start,
                                                    Date end) {
  return impl_->call<std::vector<std::string>>([impl = impl_.get(), kind, sourceUid, start, end](GCancellable* cancellable) {
    const std::string query = occurrenceRangeQuery(start, end);
    return impl->withCalendarClient(kind, sourceUid, cancellable, [&](ECalClient* client) {
      return objectsOfQuery(client, query, cancellable);
    });
  });
}

std::vector<std::string> Connection::objectsForUid(ClientKind kind, const std::string& sourceUid,
                                                   const std::string& uid) {
  return impl_->call<std::vector<std::string>>([impl = impl_.get(), kind, sourceUid, uid](GCancellable* cancellable) {
    return impl->withCalendarClient(kind, sourceUid, cancellable, [&](ECalClient* client) {
      GSList* components = nullptr;
      GError* error = nullptr;
      std::vector<std::string> result;
      try {
        checkService(e_cal_client_get_objects_for_uid_sync(client, uid.c_str(), &components, cancellable, &error),
                     error);
      } catch (const ServiceFailure& failure) {
        if (objectNotFound(failure)) return result;
        throw;
      }
      for (GSList* item = components; item != nullptr; item = item->next) {
        result.push_back(takeGString(e_cal_component_get_as_string(E_CAL_COMPONENT(item->data))));
      }
      g_slist_free_full(components, g_object_unref);
      return result;
    });
  });
}

std::vector<std::string> Connection::allObjects(ClientKind kind, const std::string& sourceUid) {
  return impl_->call<std::vector<std::string>>([impl = impl_.get(), kind, sourceUid](GCancellable* cancellable) {
    return impl->withCalendarClient(kind, sourceUid, cancellable, [&](ECalClient* client) {
      return objectsOfQuery(client, everyObjectQuery, cancellable);
    });
  });
}

std::vector<std::string> Connection::tasks(const std::string& sourceUid, const TaskFilter& filter) {
  return impl_->call<std::vector<std::string>>([impl = impl_.get(), sourceUid, filter](GCancellable* cancellable) {
    const std::string query = taskQuery(filter);
    return impl->withCalendarClient(ClientKind::taskList, sourceUid, cancellable, [&](ECalClient* client) {
      return objectsOfQuery(client, query, cancellable);
    });
  });
}

std::vector<std::string> Connection::createObjects(ClientKind kind, const std::string& sourceUid,
                                                   const std::vector<std::string>& components) {
  return impl_->call<std::vector<std::string>>([impl = impl_.get(), kind, sourceUid, components](GCancellable* cancellable) {
    ParsedComponents parsed;
    parseComponents(components, componentKindOf(kind), parsed);
    if (parsed.objects.empty()) throwOwn(EDSErrorCode::invalidComponent, "There is nothing to create.");
    return impl->withCalendarClient(kind, sourceUid, cancellable, [&](ECalClient* client) {
      addTimezones(client, parsed.timezones, cancellable);
      GSList* list = componentList(parsed.objects);
      GSList* uids = nullptr;
      GError* error = nullptr;
      const gboolean created =
          e_cal_client_create_objects_sync(client, list, E_CAL_OPERATION_FLAG_NONE, &uids, cancellable, &error);
      g_slist_free(list);
      checkService(created, error);
      std::vector<std::string> result;
      for (GSList* item = uids; item != nullptr; item = item->next) result.emplace_back(static_cast<const char*>(item->data));
      g_slist_free_full(uids, g_free);
      return result;
    });
  });
}

void Connection::modifyObjects(ClientKind kind, const std::string& sourceUid, const std::vector<std::string>& components,
                               ModifyScope scope) {
  impl_->call<void>([impl = impl_.get(), kind, sourceUid, components, scope](GCancellable* cancellable) {
    ParsedComponents parsed;
    parseComponents(components, componentKindOf(kind), parsed);
    if (parsed.objects.empty()) throwOwn(EDSErrorCode::invalidComponent, "There is nothing to change.");
    impl->withCalendarClient(kind, sourceUid, cancellable, [&](ECalClient* client) {
      addTimezones(client, parsed.timezones, cancellable);
      GSList* list = componentList(parsed.objects);
      GError* error = nullptr;
      const gboolean modified = e_cal_client_modify_objects_sync(client, list, modTypeOfScope(scope),
                                                                 E_CAL_OPERATION_FLAG_NONE, cancellable, &error);
      g_slist_free(list);
      checkService(modified, error);
    });
  });
}

void Connection::removeObject(ClientKind kind, const std::string& sourceUid, const std::string& uid,
                              const std::string& recurrenceId, ModifyScope scope) {
  impl_->call<void>([impl = impl_.get(), kind, sourceUid, uid, recurrenceId, scope](GCancellable* cancellable) {
    impl->withCalendarClient(kind, sourceUid, cancellable, [&](ECalClient* client) {
      GError* error = nullptr;
      checkService(e_cal_client_remove_object_sync(client, uid.c_str(), recurrenceId.empty() ? nullptr : recurrenceId.c_str(),
                                                   modTypeOfScope(scope), E_CAL_OPERATION_FLAG_NONE, cancellable, &error),
                   error);
    });
  });
}

std::optional<std::string> Connection::timezone(ClientKind kind, const std::string& sourceUid, const std::string& tzid) {
  return impl_->call<std::optional<std::string>>([impl = impl_.get(), kind, sourceUid, tzid](GCancellable* cancellable) {
    return impl->withCalendarClient(kind, sourceUid, cancellable, [&](ECalClient* client) -> std::optional<std::string> {
      ICalTimezone* zone = nullptr;  // the client's
      GError* error = nullptr;
      try {
        checkService(e_cal_client_get_timezone_sync(client, tzid.c_str(), &zone, cancellable, &error), error);
      } catch (const ServiceFailure& failure) {
        if (objectNotFound(failure)) return std::nullopt;
        throw;
      }
      if (zone == nullptr) return std::nullopt;
      GRef<ICalComponent> component(i_cal_timezone_get_component(zone));
      if (component.get() == nullptr) return std::nullopt;
      return takeGString(i_cal_component_as_ical_string(component.get()));
    });
  });
}

void Connection::addTimezone(ClientKind kind, const std::string& sourceUid, const std::string& vtimezone) {
  impl_->call<void>([impl = impl_.get(), kind, sourceUid, vtimezone](GCancellable* cancellable) {
    ParsedComponents parsed;
    parseComponents({vtimezone}, I_CAL_VTIMEZONE_COMPONENT, parsed);
    // Parsing for VTIMEZONE puts the zones among the objects.
    if (parsed.objects.empty()) throwOwn(EDSErrorCode::invalidComponent, "The text holds no time zone.");
    impl->withCalendarClient(kind, sourceUid, cancellable,
                             [&](ECalClient* client) { addTimezones(client, parsed.objects, cancellable); });
  });
}

int Connection::addListener(Listener listener, ListenTo views) {
  return impl_->call<int>([impl = impl_.get(), listener = std::move(listener), views](GCancellable* cancellable) {
    const int token = impl->nextListenerToken_++;
    impl->listeners_[token] = Impl::ListenerEntry{listener, views};
    impl->syncViewsQuietly(cancellable);
    return token;
  });
}

void Connection::removeListener(int token) {
  impl_->call<void>([impl = impl_.get(), token](GCancellable*) {
    impl->listeners_.erase(token);
    if (!impl->listenersWant(ListenTo::calendarsAndTaskLists)) {
      for (auto& [key, entry] : impl->clients_) impl->stopView(*entry);
    }
    if (!impl->listenersWant(ListenTo::addressBooks)) {
      for (auto& [uid, entry] : impl->books_) impl->stopBookView(*entry);
    }
  });
}

}  // namespace platform::eds

// ---- address books ----

namespace platform::eds {
namespace {

/// A card's text and UID, as the service keeps them.
ContactCard cardOf(EContact* contact) {
  ContactCard card;
  const auto* uid = static_cast<const char*>(e_contact_get_const(contact, E_CONTACT_UID));
  card.uid = uid != nullptr ? uid : "";
  card.vcard = takeGString(e_vcard_to_string(E_VCARD(contact), EVC_FORMAT_VCARD_30));
  return card;
}

bool isContactList(EContact* contact) { return GPOINTER_TO_INT(e_contact_get(contact, E_CONTACT_IS_LIST)) != 0; }

/// Whether `filter` selects `contact` as far as lists go: the lists, or
/// every card but them.
bool listsAgree(const ContactFilter& filter, EContact* contact) {
  return isContactList(contact) == (filter.kind == ContactFilter::Kind::lists);
}

/// The cards of `contacts` (taken); with a filter, only those it selects as
/// far as lists go.
std::vector<ContactCard> takeCards(GSList* contacts, const ContactFilter* filter = nullptr) {
  std::vector<ContactCard> result;
  for (GSList* item = contacts; item != nullptr; item = item->next) {
    auto* contact = E_CONTACT(item->data);
    if (filter == nullptr || listsAgree(*filter, contact)) result.push_back(cardOf(contact));
  }
  g_slist_free_full(contacts, g_object_unref);
  return result;
}

/// The contacts read from `vcards`, each a reference to release.
struct ParsedContacts {
  std::vector<EContact*> contacts;
  ParsedContacts() = default;
  ParsedContacts(const ParsedContacts&) = delete;
  ParsedContacts& operator=(const ParsedContacts&) = delete;
  ~ParsedContacts() {
    for (auto* contact : contacts) g_object_unref(contact);
  }
  GSList* list() const {
    GSList* result = nullptr;
    for (auto it = contacts.rbegin(); it != contacts.rend(); ++it) result = g_slist_prepend(result, *it);
    return result;
  }
};

void parseContacts(const std::vector<std::string>& vcards, ParsedContacts& parsed) {
  for (const auto& text : vcards) {
    EContact* contact = e_contact_new_from_vcard(text.c_str());
    if (contact == nullptr) throwOwn(EDSErrorCode::invalidComponent, "The vCard text cannot be read.");
    parsed.contacts.push_back(contact);
    if (e_vcard_get_attributes(E_VCARD(contact)) == nullptr) {
      throwOwn(EDSErrorCode::invalidComponent, "The vCard text cannot be read.");
    }
  }
}

std::array<EContactField, 3> sortFieldsOf(ContactOrder order) {
  if (order == ContactOrder::familyGivenUid) return {E_CONTACT_FAMILY_NAME, E_CONTACT_GIVEN_NAME, E_CONTACT_UID};
  return {E_CONTACT_GIVEN_NAME, E_CONTACT_FAMILY_NAME, E_CONTACT_UID};
}

bool cursorOutOfSync(const ServiceFailure& failure) {
  return failure.domain == E_CLIENT_ERROR && failure.code == E_CLIENT_ERROR_OUT_OF_SYNC;
}

/// At most `count` cards from the `skip`-th on, in the cursor's order.
std::vector<ContactCard> stepCursor(EBookClientCursor* cursor, std::size_t skip, std::size_t count,
                                    GCancellable* cancellable) {
  EBookCursorOrigin origin = E_BOOK_CURSOR_ORIGIN_BEGIN;
  GError* error = nullptr;
  for (std::size_t remaining = skip; remaining > 0;) {
    const gint step = static_cast<gint>(std::min<std::size_t>(remaining, INT_MAX));
    const gint moved = e_book_client_cursor_step_sync(cursor, E_BOOK_CURSOR_STEP_MOVE, origin, step, nullptr,
                                                      cancellable, &error);
    checkService(moved >= 0, error);
    // Past the last card: nothing is left to read (and stepping on would fail).
    if (moved < step) return {};
    remaining -= static_cast<std::size_t>(moved);
    origin = E_BOOK_CURSOR_ORIGIN_CURRENT;
  }
  GSList* contacts = nullptr;
  const gint fetched = e_book_client_cursor_step_sync(
      cursor, static_cast<EBookCursorStepFlags>(E_BOOK_CURSOR_STEP_MOVE | E_BOOK_CURSOR_STEP_FETCH), origin,
      static_cast<gint>(std::min<std::size_t>(count, INT_MAX)), &contacts, cancellable, &error);
  if (fetched < 0) g_slist_free_full(std::exchange(contacts, nullptr), g_object_unref);
  checkService(fetched >= 0, error);
  return takeCards(contacts);
}

/// The region in which the book reads phone numbers without a country code.
std::string phoneRegionOf(EBookClient* client) {
  const char* locale = e_book_client_get_locale(client);
  return phoneRegionOfLocale(locale != nullptr ? locale : "");
}

/// The collation key of `text` ("" for none), then a zero byte.
std::string collatedField(ECollator* collator, const char* text) {
  std::string key;
  if (text != nullptr && *text != '\0') {
    GError* error = nullptr;
    gchar* generated = e_collator_generate_key(collator, text, &error);
    if (generated == nullptr) throwServiceFailure(error);
    key = takeGString(generated);
  }
  key.push_back('\0');
  return key;
}

/// The key `contact` sorts by in `order` (see `Connection::contactSortKey`).
std::string sortKeyOfContact(ECollator* collator, EContact* contact, ContactOrder order) {
  std::string key;
  for (EContactField field : sortFieldsOf(order)) {
    key += collatedField(collator, static_cast<const char*>(e_contact_get_const(contact, field)));
  }
  // Cards whose fields collate alike still have an order: their UIDs' bytes.
  const auto* uid = static_cast<const char*>(e_contact_get_const(contact, E_CONTACT_UID));
  key += uid != nullptr ? uid : "";
  return key;
}

std::vector<ContactCard> sortedWithoutCursor(EBookClient* client, ECollator* collator, const ContactFilter& filter,
                                             const std::string& query, ContactOrder order, std::size_t skip,
                                             std::size_t count, GCancellable* cancellable) {
  GSList* contacts = nullptr;
  GError* error = nullptr;
  checkService(e_book_client_get_contacts_sync(client, query.c_str(), &contacts, cancellable, &error), error);
  std::vector<std::pair<std::string, EContact*>> keyed;
  for (GSList* item = contacts; item != nullptr; item = item->next) {
    auto* contact = E_CONTACT(item->data);
    if (listsAgree(filter, contact)) keyed.emplace_back(sortKeyOfContact(collator, contact, order), contact);
  }
  std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<ContactCard> result;
  for (std::size_t index = skip; index < keyed.size() && result.size() < count; ++index) {
    result.push_back(cardOf(keyed[index].second));
  }
  g_slist_free_full(contacts, g_object_unref);
  return result;
}

}  // namespace

std::vector<ContactCard> Connection::contacts(const std::string& bookUid, const ContactFilter& filter) {
  return impl_->call<std::vector<ContactCard>>([impl = impl_.get(), bookUid, filter](GCancellable* cancellable) {
    return impl->withBookClient(bookUid, cancellable, [&](EBookClient* client) {
      const auto query = contactQuery(filter, phoneRegionOf(client));
      if (!query) return std::vector<ContactCard>();
      GSList* contacts = nullptr;
      GError* error = nullptr;
      checkService(e_book_client_get_contacts_sync(client, query->c_str(), &contacts, cancellable, &error), error);
      return takeCards(contacts, &filter);
    });
  });
}

std::vector<ContactCard> Connection::sortedContacts(const std::string& bookUid, const ContactFilter& filter,
                                                    ContactOrder order, std::size_t skip, std::size_t count) {
  return impl_->call<std::vector<ContactCard>>([impl = impl_.get(), bookUid, filter, order, skip,
                                                count](GCancellable* cancellable) {
    if (count == 0) return std::vector<ContactCard>();
    return impl->withBookClient(bookUid, cancellable, [&](EBookClient* client) {
      const auto query = contactQuery(filter, phoneRegionOf(client));
      if (!query) return std::vector<ContactCard>();
      const auto fields = sortFieldsOf(order);
      const EBookCursorSortType types[] = {E_BOOK_CURSOR_SORT_ASCENDING, E_BOOK_CURSOR_SORT_ASCENDING,
                                           E_BOOK_CURSOR_SORT_ASCENDING};
      EBookClientCursor* cursor = nullptr;
      GError* error = nullptr;
      try {
        checkService(e_book_client_get_cursor_sync(client, query->c_str(), fields.data(), types, fields.size(),
                                                   &cursor, cancellable, &error),
                     error);
      } catch (const ServiceFailure& failure) {
        // A backend without cursors (a directory server's): every selected
        // card is read and sorted here, by the keys the cursors compare.
        if (failure.domain != E_CLIENT_ERROR || failure.code != E_CLIENT_ERROR_NOT_SUPPORTED) throw;
        return sortedWithoutCursor(client, impl->collatorOf(client), filter, *query, order, skip, count,
                                   cancellable);
      }
      GRef<EBookClientCursor> owned(cursor);
      // A change of the book between the move and the read puts the cursor
      // out of step with it: the read starts over from the beginning.
      for (int attempt = 1;; ++attempt) {
        try {
          return stepCursor(cursor, skip, count, cancellable);
        } catch (const ServiceFailure& failure) {
          if (!cursorOutOfSync(failure) || attempt == 3) throw;
        }
      }
    });
  });
}

std::string Connection::contactSortKey(const std::string& bookUid, const std::string& vcard, ContactOrder order) {
  return impl_->call<std::string>([impl = impl_.get(), bookUid, vcard, order](GCancellable* cancellable) {
    return impl->withBookClient(bookUid, cancellable, [&](EBookClient* client) {
      ECollator* collator = impl->collatorOf(client);
      GRef<EContact> contact(e_contact_new_from_vcard(vcard.c_str()));
      if (contact.get() == nullptr) throwOwn(EDSErrorCode::invalidComponent, "The vCard text cannot be read.");
      return sortKeyOfContact(collator, contact.get(), order);
    });
  });
}

std::vector<std::string> Connection::createContacts(const std::string& bookUid, const std::vector<std::string>& vcards) {
  return impl_->call<std::vector<std::string>>([impl = impl_.get(), bookUid, vcards](GCancellable* cancellable) {
    ParsedContacts parsed;
    parseContacts(vcards, parsed);
    if (parsed.contacts.empty()) return std::vector<std::string>();
    // The service gives each new card its UID.
    for (auto* contact : parsed.contacts) e_contact_set(contact, E_CONTACT_UID, nullptr);
    return impl->withBookClient(bookUid, cancellable, [&](EBookClient* client) {
      GSList* list = parsed.list();
      GSList* uids = nullptr;
      GError* error = nullptr;
      const gboolean added =
          e_book_client_add_contacts_sync(client, list, E_BOOK_OPERATION_FLAG_NONE, &uids, cancellable, &error);
      g_slist_free(list);
      if (!added) g_slist_free_full(std::exchange(uids, nullptr), g_free);
      checkService(added, error);
      std::vector<std::string> result;
      for (GSList* item = uids; item != nullptr; item = item->next) result.emplace_back(static_cast<const char*>(item->data));
      g_slist_free_full(uids, g_free);
      return result;
    });
  });
}

void Connection::modifyContacts(const std::string& bookUid, const std::vector<std::string>& vcards) {
  impl_->call<void>([impl = impl_.get(), bookUid, vcards](GCancellable* cancellable) {
    ParsedContacts parsed;
    parseContacts(vcards, parsed);
    if (parsed.contacts.empty()) return;
    for (auto* contact : parsed.contacts) {
      const auto* uid = static_cast<const char*>(e_contact_get_const(contact, E_CONTACT_UID));
      if (uid == nullptr || *uid == '\0') throwOwn(EDSErrorCode::invalidComponent, "A card to change has no UID.");
    }
    impl->withBookClient(bookUid, cancellable, [&](EBookClient* client) {
      GSList* list = parsed.list();
      GError* error = nullptr;
      const gboolean modified =
          e_book_client_modify_contacts_sync(client, list, E_BOOK_OPERATION_FLAG_NONE, cancellable, &error);
      g_slist_free(list);
      checkService(modified, error);
    });
  });
}

void Connection::removeContacts(const std::string& bookUid, const std::vector<std::string>& uids) {
  impl_->call<void>([impl = impl_.get(), bookUid, uids](GCancellable* cancellable) {
    if (uids.empty()) return;
    impl->withBookClient(bookUid, cancellable, [&](EBookClient* client) {
      GSList* list = nullptr;
      for (auto it = uids.rbegin(); it != uids.rend(); ++it) list = g_slist_prepend(list, const_cast<char*>(it->c_str()));
      GError* error = nullptr;
      const gboolean removed =
          e_book_client_remove_contacts_sync(client, list, E_BOOK_OPERATION_FLAG_NONE, cancellable, &error);
      g_slist_free(list);
      checkService(removed, error);
    });
  });
}

std::string Connection::addressBookPhotoFolder(const std::string& bookUid) {
  return impl_->call<std::string>([impl = impl_.get(), bookUid](GCancellable* cancellable) {
    std::string backendName;
    std::string dataFolderName = bookUid;
    impl->withRegistry(cancellable, [&](ESourceRegistry* registry) {
      GRef<ESource> found(impl->source(registry, bookUid));
      if (!e_source_has_extension(found.get(), E_SOURCE_EXTENSION_ADDRESS_BOOK)) {
        throwOwn(EDSErrorCode::wrongKind, "The source " + bookUid + " is not an address book.");
      }
      backendName = takeGString(e_source_backend_dup_backend_name(
          E_SOURCE_BACKEND(e_source_get_extension(found.get(), E_SOURCE_EXTENSION_ADDRESS_BOOK))));
      GRef<ESource> builtIn(e_source_registry_ref_builtin_address_book(registry));
      if (builtIn.get() != nullptr && e_source_equal(builtIn.get(), found.get())) dataFolderName = builtInBookDataFolder;
    });
    if (backendName == localBackendName) {
      gchar* folder = g_build_filename(e_get_user_data_dir(), "addressbook", dataFolderName.c_str(), "photos", nullptr);
      return takeGString(folder);
    }
    return impl->withBookClient(bookUid, cancellable, [&](EBookClient* client) {
      gchar* value = nullptr;
      GError* error = nullptr;
      checkService(e_client_get_backend_property_sync(E_CLIENT(client), CLIENT_BACKEND_PROPERTY_CACHE_DIR, &value,
                                                      cancellable, &error),
                   error);
      return takeGString(value);
    });
  });
}

std::optional<std::string> Connection::selfContactUid() {
  GSettingsSchemaSource* schemas = g_settings_schema_source_get_default();
  if (schemas == nullptr) return std::nullopt;
  GSettingsSchema* schema = g_settings_schema_source_lookup(schemas, addressBookSettingsSchema, TRUE);
  if (schema == nullptr) return std::nullopt;
  std::optional<std::string> result;
  if (g_settings_schema_has_key(schema, selfContactUidKey)) {
    GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
    result = takeGString(g_settings_get_string(settings, selfContactUidKey));
    g_object_unref(settings);
  }
  g_settings_schema_unref(schema);
  return result;
}

}  // namespace platform::eds
