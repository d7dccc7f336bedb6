/*
 * Connects to the TCC framework at run time and reads or requests consents through two of its
 * functions. load opens the library and resolves both symbols; Loader does this once and keeps the
 * outcome, an error included. shared returns that bridge or throws the kept error, and status,
 * request and isGranted go through it. An Override, while it lives, takes the place of the
 * process-wide result. The table and helpers translate keys and raw codes, and
 * subscribeToAccessChanges works apart from the bridge, on a system notification.
 */
#include "PelmoraMacOSUtils/System/SystemPermissionTCCBridge.hpp"

#include <dlfcn.h>

#include <array>
#include <atomic>
#include <string>
#include <utility>

#include "PelmoraLog/Log/Logger.hpp"
#include "PelmoraMacOSUtils/Log/DesktopUtilsLogDomain.hpp"
#include "PelmoraMacOSUtils/SymbolLookup.hpp"
#include "Platform/Concurrency/Continuation.hpp"
#include "Platform/Concurrency/DispatchQueue.hpp"
#include "Platform/Fatal.hpp"
#include "Platform/Notify/Notify.hpp"

namespace pelmora::SystemPermission {
namespace {

using Key = TCCBridge::Key;
using AuthorizationStatus = TCCBridge::AuthorizationStatus;

// The rows feed both rawValue and tccKeyFromRaw. The names come from string literals, so their
// data() is null-terminated and can go to the C functions as it is. A new key needs a row and a
// larger array size; without a row, rawValue returns an empty view.
constexpr std::array<std::pair<Key, std::string_view>, 14> keyNames{{
    {Key::accessibility, "kTCCServiceAccessibility"},
    {Key::automation, "kTCCServiceAppleEvents"},
    {Key::calendar, "kTCCServiceCalendar"},
    {Key::camera, "kTCCServiceCamera"},
    {Key::contacts, "kTCCServiceAddressBook"},
    {Key::desktopFolder, "kTCCServiceSystemPolicyDesktopFolder"},
    {Key::downloadsFolder, "kTCCServiceSystemPolicyDownloadsFolder"},
    {Key::documentsFolder, "kTCCServiceSystemPolicyDocumentsFolder"},
    {Key::fullDiskAccess, "kTCCServiceSystemPolicyAllFiles"},
    {Key::inputMonitoring, "kTCCServiceListenEvent"},
    {Key::microphone, "kTCCServiceMicrophone"},
    {Key::reminders, "kTCCServiceReminders"},
    {Key::screenCapture, "kTCCServiceScreenCapture"},
    {Key::speechRecognition, "kTCCServiceSpeechRecognition"},
}};

constexpr std::string_view notificationNameKey = "Notification Name";
constexpr std::string_view statusKey = "Status";

/// One request's wait: the continuation until the first completion takes it.
class RequestContinuationState {
 public:
  explicit RequestContinuationState(platform::CheckedContinuation<bool> continuation)
      : continuation_(std::move(continuation)) {}

  /// Resumes the waiting request on the first call; later calls do nothing.
  void complete(bool granted) {
    // Declared outside the locked block so that the resume happens after the mutex is released;
    // the resumed code then cannot run under this lock.
    std::optional<platform::CheckedContinuation<bool>> taken;
    {
      std::lock_guard lock(mutex_);
      if (completed_) return;
      completed_ = true;
      taken = std::move(continuation_);
      // Moving out of an optional leaves it engaged, so it is emptied explicitly.
      continuation_.reset();
    }
    if (taken) taken->resume(granted);
  }

 private:
  std::mutex mutex_;
  std::optional<platform::CheckedContinuation<bool>> continuation_;
  bool completed_ = false;
};

// Null means the process-wide load applies; otherwise it points into the living Override.
std::atomic<const TCCBridge::Loaded*> overridden{nullptr};

void addObserverMetadata(Log::MessageEvent& event, std::uint32_t status) {
  static const std::string notificationName(TCCBridge::accessChangedNotification);
  event.metadata[notificationNameKey] = notificationName;
  event.metadata[statusKey] = static_cast<std::int64_t>(status);
}

void logObserverWarning(Log::Message message, std::uint32_t status, Log::SourceCodeLocation location) {
  logger::warning(Log::Domains::desktopUtils, std::move(message),
                  {.submit = Log::Submission(false),
                   .event = [status](Log::MessageEvent& event) { addObserverMetadata(event, status); }},
                  location);
}

}  // namespace

const char* TCCBridgeError::what() const noexcept {
  switch (value_) {
    case unableToLoadTCCFramework:
      return "unableToLoadTCCFramework";
    case unableToFindRequestSymbol:
      return "unableToFindRequestSymbol";
    case unableToFindPreflightSymbol:
      return "unableToFindPreflightSymbol";
    case unableToRegisterAuthorizationChangeObserver:
      return "unableToRegisterAuthorizationChangeObserver";
    case unownedAuthorizationStatus:
      break;
  }
  return "unownedAuthorizationStatus";
}

TCCBridge::Loaded TCCBridge::load(std::string_view path) {
  // A string_view need not be null-terminated, which dlopen requires, hence the copy.
  const std::string library(path);
  void* handle = dlopen(library.c_str(), RTLD_LAZY);
  if (handle == nullptr) {
    logger::error(Log::Domains::desktopUtils, "Unable to load TCC framework for permissions checking.",
                  {.submit = Log::Submission{"system-permission", "load-tcc-framework"}});
    // Errors are returned as values, so Loader can store them like a success. Once the library is
    // open, each failing lookup closes it again before returning.
    return Error(Error::unableToLoadTCCFramework);
  }
  auto request = unsafeSymbolCast<RequestFunction>("TCCAccessRequest", path);
  if (!request) {
    logger::debug(Log::Domains::desktopUtils, "Unable to load TCC request symbol for permission requests.",
                  {.submit = Log::Submission{"system-permission", "load-request-symbol"}});
    dlclose(handle);
    return Error(Error::unableToFindRequestSymbol);
  }
  auto preflight = unsafeSymbolCast<PreflightFunction>("TCCAccessPreflight", path);
  if (!preflight) {
    logger::debug(Log::Domains::desktopUtils, "Unable to load TCC preflight symbol for permissions checking.",
                  {.submit = Log::Submission{"system-permission", "load-preflight-symbol"}});
    dlclose(handle);
    return Error(Error::unableToFindPreflightSymbol);
  }
  // `handle` stays open: the framework is used for the rest of the process.
  return TCCBridge{*preflight, *request};
}

const TCCBridge::Loaded& TCCBridge::Loader::get() {
  // call_once counts a returned error as done, so this Loader does not try a failed load again; an
  // exception would have left it open for another try.
  std::call_once(once_, [this] { loaded_.emplace(load(path_)); });
  return *loaded_;
}

TCCBridge::Override::Override(Loaded loaded) : loaded_(std::move(loaded)) {
  const Loaded* expected = nullptr;
  // The pointer refers to this object's own member, so the Override must stay at its address while
  // installed. The exchange succeeds only from null, which makes a second living override fatal.
  if (!overridden.compare_exchange_strong(expected, &loaded_)) {
    platform::fatalError("Only one consent-bridge override may exist at a time");
  }
}

TCCBridge::Override::~Override() { overridden.store(nullptr); }

TCCBridge TCCBridge::shared() {
  const Loaded* loaded = overridden.load();
  if (loaded == nullptr) {
    static Loader* process = new Loader(frameworkPath);  // kept for the whole process
    loaded = &process->get();
  }
  // The stored error is thrown anew on each call; a success is returned by value.
  if (const auto* error = std::get_if<Error>(loaded)) throw *error;
  return std::get<TCCBridge>(*loaded);
}

AuthorizationStatus TCCBridge::preflight(Key key) const {
  // A raw code outside 0 to 3, such as 4, gives an empty optional and becomes an exception here.
  auto status = authorizationStatusFromRaw(tccAccessPreflight(rawValue(key).data(), nullptr));
  if (!status) throw Error(Error::unownedAuthorizationStatus);
  return *status;
}

AuthorizationStatus TCCBridge::status(Key key) { return shared().preflight(key); }

AuthorizationStatus TCCBridge::statusOrNotDetermined(Key key) noexcept {
  try {
    return status(key);
  } catch (...) {
    return AuthorizationStatus::notDetermined;
  }
}

bool TCCBridge::isGranted(Key key) { return status(key) == AuthorizationStatus::authorized; }

platform::Async<AuthorizationStatus> TCCBridge::request(Key key) {
  // Taken before the wait, so a load failure throws before a continuation exists.
  const TCCBridge bridge = shared();
  auto wait = platform::withCheckedContinuation<bool>(
      [bridge, key](platform::CheckedContinuation<bool> continuation) {
        // The completion shares ownership of the state, which keeps the continuation alive after
        // this lambda has returned.
        auto state = std::make_shared<RequestContinuationState>(std::move(continuation));
        const RequestCompletion completion = [state](bool granted) { state->complete(granted); };
        bridge.tccAccessRequest(rawValue(key).data(), nullptr, completion);
      },
      "request(_:)");
  co_await wait;  // the prompt's own answer is not the outcome: the status read now is
  co_return status(key);
}

std::shared_ptr<CancellableReference> TCCBridge::subscribeToAccessChanges(bool includeInitialEvent,
                                                                          std::function<void()> handler) {
  int token = 0;
  const std::uint32_t registered = platform::notifyRegisterDispatch(accessChangedNotification, token,
                                                                    platform::DispatchQueue::main(),
                                                                    [handler](int) { handler(); });
  if (registered != platform::NOTIFY_STATUS_OK) {
    logObserverWarning("Failed to register TCC access change observer.", registered, std::source_location::current());
    throw Error(Error::unableToRegisterAuthorizationChangeObserver);
  }
  // The token is captured by value, after the registration has filled it in.
  auto subscription = std::make_shared<Disposable>([token] {
    const std::uint32_t cancelled = platform::notifyCancel(token);
    if (cancelled != platform::NOTIFY_STATUS_OK) {
      logObserverWarning("Failed to unregister TCC access change observer.", cancelled,
                         std::source_location::current());
    }
  });
  // Runs after the registration succeeded, so a change arriving in between is not missed. This
  // call is made directly on the caller's thread, whereas later ones come through the main queue.
  if (includeInitialEvent) handler();
  return subscription;
}

std::string_view rawValue(TCCBridge::Key key) {
  for (const auto& [each, name] : keyNames) {
    if (each == key) return name;
  }
  return {};
}

std::optional<TCCBridge::Key> tccKeyFromRaw(std::string_view raw) {
  for (const auto& [each, name] : keyNames) {
    if (name == raw) return each;
  }
  return std::nullopt;
}

std::optional<AuthorizationStatus> authorizationStatusFromRaw(std::int32_t raw) {
  // The range check guards the cast, which relies on the enumerators having the values 0 to 3.
  if (raw < 0 || raw > 3) return std::nullopt;
  return static_cast<AuthorizationStatus>(raw);
}

std::string_view description(AuthorizationStatus status) {
  switch (status) {
    case AuthorizationStatus::authorized:
      return "authorized";
    case AuthorizationStatus::denied:
      return "denied";
    case AuthorizationStatus::notDetermined:
      return "notDetermined";
    case AuthorizationStatus::restricted:
      break;
  }
  // Also covers a value outside the enumerators, since the switch has no default.
  return "restricted";
}

}  // namespace pelmora::SystemPermission
