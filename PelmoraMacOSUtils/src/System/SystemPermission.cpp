/*
 * Reports and requests macOS privacy consents, one small type per permission. Status calls ask the
 * platform provider, the event store or TCCBridge and map the raw answer to AuthorizationStatus.
 * Except for automation, a request first reads the current state: an existing grant returns at
 * once, a refusal throws permissionDenied in the flows that check for it, and otherwise the system
 * is asked. Accessibility and screen capture share promptFlow, the three folders folderFlow,
 * calendars and reminders eventStoreFlow, and the two capture devices captureDeviceFlow. A request
 * that returns normally does not prove consent, so a caller reads isGranted afterwards.
 */
#include "PelmoraMacOSUtils/System/SystemPermission.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include "PelmoraBase/Tasks/TaskTimeout.hpp"
#include "PelmoraMacOSUtils/Application/NSApplicationActivationPolicy.hpp"
#include "PelmoraMacOSUtils/System/SystemPermissionSystemSettings.hpp"
#include "Platform/Concurrency/Continuation.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/EventKit/EventStore.hpp"
#include "Platform/Notifications/NotificationCenter.hpp"
#include "Platform/Permissions/PermissionProvider.hpp"

namespace pelmora::SystemPermission {
namespace {

using namespace std::chrono_literals;
using Key = TCCBridge::Key;

// Raw codes that the request flows compare before conversion. A code that a flow does not accept
// ends in permissionDenied, so 1 and 2 are refused wherever these constants are used for a
// request.
constexpr std::int64_t platformNotDetermined = 0;
constexpr std::int64_t platformAuthorized = 3;
constexpr std::int64_t platformLimited = 4;
constexpr auto activationTimeout = 1s;
constexpr auto activationTolerance = 100ms;
constexpr auto fullDiskAccessTimeout = 25s;

std::shared_ptr<platform::PermissionProvider> provider() { return platform::PermissionProvider::shared(); }

/// A platform status as a consent status; 4 is limited access for
/// contacts and write-only access (not enough) for the others.
AuthorizationStatus converted(std::int64_t status, bool limitedIsAuthorized) {
  // Code 2 has no case of its own and falls to the default together with unknown values. As an
  // example, 4 gives authorized for contacts, which pass true, and denied for calendars,
  // reminders, camera and microphone, which pass false.
  switch (status) {
    case 0:
      return AuthorizationStatus::notDetermined;
    case 1:
      return AuthorizationStatus::restricted;
    case 3:
      return AuthorizationStatus::authorized;
    case 4:
      return limitedIsAuthorized ? AuthorizationStatus::authorized : AuthorizationStatus::denied;
    default:
      return AuthorizationStatus::denied;
  }
}

/// The event store's status: the provider's, or restricted while the
/// calendar service cannot answer, as the calendar and reminders methods
/// read it.
std::int64_t eventStoreStatus(platform::EventEntityType entity) {
  return static_cast<std::int64_t>(platform::eventkit::EventStore::authorizationStatus(
      entity == platform::EventEntityType::event ? platform::eventkit::EntityType::event
                                                 : platform::eventkit::EntityType::reminder));
}

/// The bridge's status, or nothing when the bridge fails.
std::optional<AuthorizationStatus> bridgeStatus(Key key) {
  // A failure becomes an empty optional, which is neither authorized nor refused, so the request
  // flows go on to ask the system instead of stopping on it.
  try {
    return TCCBridge::status(key);
  } catch (...) {
    return std::nullopt;
  }
}

/// Throws `permissionDenied` for a refused or restricted consent.
void throwIfRefused(std::optional<AuthorizationStatus> status) {
  // An empty optional compares unequal to both values, so an unreadable status passes, as does
  // notDetermined.
  if (status == AuthorizationStatus::denied || status == AuthorizationStatus::restricted) {
    throw Error(Error::permissionDenied);
  }
}

/// Brings the app to the front and shows the system's prompt, on the main
/// actor; the prompt is not waited for.
platform::Async<void> activateAndPrompt(void (*prompt)()) {
  co_await platform::MainActor::hop();
  try {
    co_await NSApplication::activate(activationTimeout, activationTolerance);
  } catch (...) {
    // Not becoming active in time does not stop the prompt.
  }
  prompt();
}

// The caller evaluates publicCheck before the flow starts, and a true value wins without
// consulting the bridge. After that the bridge can still end the flow with a grant or a refusal;
// notDetermined and an unreadable status lead to the prompt. Since the prompt is not awaited, the
// returned task can finish while the user is still deciding.
platform::Async<void> promptFlow(bool publicCheck, Key key, void (*prompt)()) {
  if (publicCheck) co_return;
  const auto status = bridgeStatus(key);
  if (status == AuthorizationStatus::authorized) co_return;
  throwIfRefused(status);
  co_await activateAndPrompt(prompt);
}

// Folders have no public check, so the bridge both reads and asks. The status that
// TCCBridge::request returns after the prompt is dropped: a user's fresh refusal does not throw
// here. If the bridge could not load, the first read yields nothing and the request then throws
// the load error.
platform::Async<void> folderFlow(Key key) {
  const auto status = bridgeStatus(key);
  if (status == AuthorizationStatus::authorized) co_return;
  throwIfRefused(status);
  co_await TCCBridge::request(key);
}

// Code 4 goes on to the request although status() reports it as denied: write-only access can
// still be raised to full access. So 3 returns, 0 and 4 ask, and 1 or 2 throws.
platform::Async<void> eventStoreFlow(platform::EventEntityType entity) {
  const std::int64_t status = eventStoreStatus(entity);
  if (status == platformAuthorized) co_return;
  if (status != platformNotDetermined && status != platformLimited) throw Error(Error::permissionDenied);
  auto store = provider();
  // The callback takes one of two branches, so a single call resumes once. A reported error is
  // rethrown by the co_await below, while granted == false ends the flow normally.
  auto wait = platform::withCheckedThrowingContinuation<bool>(
      [store, entity](platform::CheckedThrowingContinuation<bool> continuation) {
        store->requestFullAccess(entity, [continuation](bool granted, std::exception_ptr error) {
          if (error) {
            continuation.resumeThrowing(std::move(error));
          } else {
            continuation.resume(granted);
          }
        });
      });
  co_await wait;
}

// Unlike in the event store flow, only 0 leads to a prompt; 4 is refused along with 1 and 2. The
// answer is awaited but not returned, so a refusal at the prompt ends the flow normally.
platform::Async<void> captureDeviceFlow(platform::CaptureMediaType media) {
  const std::int64_t status = provider()->captureDeviceAuthorizationStatus(media);
  if (status == platformAuthorized) co_return;
  if (status != platformNotDetermined) throw Error(Error::permissionDenied);
  auto devices = provider();
  auto wait = platform::withCheckedContinuation<bool>([devices, media](platform::CheckedContinuation<bool> continuation) {
    devices->requestCaptureAccess(media, [continuation](bool granted) { continuation.resume(granted); });
  });
  co_await wait;
}

/// The location manager's delegate while one request waits for the user.
class AuthorizationDelegate final : public platform::LocationManagerDelegate {
 public:
  std::optional<platform::CheckedContinuation<void>> continuation;

  void locationManagerDidChangeAuthorization(platform::LocationManager& manager) override {
    platform::MainActor::assertIsolated();
    if (manager.authorizationStatus() == platformNotDetermined) return;
    // Detaching first and then taking the continuation out keeps a further callback from resuming
    // it twice; a checked continuation may be resumed only once.
    manager.setDelegate({});
    if (auto waiting = std::exchange(continuation, std::nullopt)) waiting->resume();
  }
};

void accessibilityPrompt() { provider()->isProcessTrusted(true); }
void screenCapturePrompt() { provider()->requestScreenCaptureAccess(); }

}  // namespace

const char* Error::errorDescription() const noexcept {
  return value_ == permissionDenied ? "The permission is denied."
                                    : "Unable to open System Settings. The deeplink URL is invalid.";
}

// A positive answer from the provider is final. A negative one cannot tell a refusal from a
// question never asked, so the bridge decides, and a failing bridge reads as notDetermined.
AuthorizationStatus Accessibility::status() const {
  if (provider()->isProcessTrusted(false)) return AuthorizationStatus::authorized;
  return TCCBridge::statusOrNotDetermined(Key::accessibility);
}
bool Accessibility::isGranted() const {
  return provider()->isProcessTrusted(false) || bridgeStatus(Key::accessibility) == AuthorizationStatus::authorized;
}
platform::Async<void> Accessibility::request() const {
  co_await promptFlow(provider()->isProcessTrusted(false), Key::accessibility, &accessibilityPrompt);
}

// The false argument queries without asking the user. Only the consent-required code becomes
// notDetermined; other nonzero results read as denied, even when they stem from something other
// than a refusal.
AuthorizationStatus Automation::status() const {
  const std::int32_t result = provider()->determinePermissionToAutomate(bundleId, false);
  if (result == 0) return AuthorizationStatus::authorized;
  if (result == platform::errAEEventWouldRequireUserConsent) return AuthorizationStatus::notDetermined;
  return AuthorizationStatus::denied;
}
bool Automation::isGranted() const { return status() == AuthorizationStatus::authorized; }
void Automation::request() const { provider()->determinePermissionToAutomate(bundleId, true); }

AuthorizationStatus Calendars::status() const {
  return converted(eventStoreStatus(platform::EventEntityType::event), false);
}
bool Calendars::isGranted() const {
  return eventStoreStatus(platform::EventEntityType::event) == platformAuthorized;
}
platform::Async<void> Calendars::request() const { co_await eventStoreFlow(platform::EventEntityType::event); }

AuthorizationStatus Reminders::status() const {
  return converted(eventStoreStatus(platform::EventEntityType::reminder), false);
}
bool Reminders::isGranted() const {
  return eventStoreStatus(platform::EventEntityType::reminder) == platformAuthorized;
}
platform::Async<void> Reminders::request() const { co_await eventStoreFlow(platform::EventEntityType::reminder); }

AuthorizationStatus Camera::status() const {
  return converted(provider()->captureDeviceAuthorizationStatus(platform::CaptureMediaType::video), false);
}
bool Camera::isGranted() const {
  return provider()->captureDeviceAuthorizationStatus(platform::CaptureMediaType::video) == platformAuthorized;
}
platform::Async<void> Camera::request() const { co_await captureDeviceFlow(platform::CaptureMediaType::video); }

AuthorizationStatus Microphone::status() const {
  return converted(provider()->captureDeviceAuthorizationStatus(platform::CaptureMediaType::audio), false);
}
bool Microphone::isGranted() const {
  return provider()->captureDeviceAuthorizationStatus(platform::CaptureMediaType::audio) == platformAuthorized;
}
platform::Async<void> Microphone::request() const { co_await captureDeviceFlow(platform::CaptureMediaType::audio); }

// Passing true makes limited access, code 4, count as authorized, in line with isGranted and the
// early return in request.
AuthorizationStatus Contacts::status() const { return converted(provider()->contactsAuthorizationStatus(), true); }
bool Contacts::isGranted() const {
  const std::int64_t status = provider()->contactsAuthorizationStatus();
  return status == platformAuthorized || status == platformLimited;
}
platform::Async<void> Contacts::request() const {
  const std::int64_t status = provider()->contactsAuthorizationStatus();
  if (status == platformAuthorized || status == platformLimited) co_return;
  if (status != platformNotDetermined) throw Error(Error::permissionDenied);
  auto store = provider();
  auto wait = platform::withCheckedThrowingContinuation<bool>(
      [store](platform::CheckedThrowingContinuation<bool> continuation) {
        store->requestContactsAccess([continuation](bool granted, std::exception_ptr error) {
          if (error) {
            continuation.resumeThrowing(std::move(error));
          } else {
            continuation.resume(granted);
          }
        });
      });
  const bool granted = co_await wait;
  if (granted) {
    platform::NotificationCenter::defaultCenter()->post(
        platform::NotificationName(platform::CNContactStoreDidChangeNotification));
  }
}

AuthorizationStatus DesktopFolder::status() const { return TCCBridge::statusOrNotDetermined(Key::desktopFolder); }
bool DesktopFolder::isGranted() const { return status() == AuthorizationStatus::authorized; }
platform::Async<void> DesktopFolder::request() const { co_await folderFlow(Key::desktopFolder); }

AuthorizationStatus DocumentsFolder::status() const { return TCCBridge::statusOrNotDetermined(Key::documentsFolder); }
bool DocumentsFolder::isGranted() const { return status() == AuthorizationStatus::authorized; }
platform::Async<void> DocumentsFolder::request() const { co_await folderFlow(Key::documentsFolder); }

AuthorizationStatus DownloadsFolder::status() const { return TCCBridge::statusOrNotDetermined(Key::downloadsFolder); }
bool DownloadsFolder::isGranted() const { return status() == AuthorizationStatus::authorized; }
platform::Async<void> DownloadsFolder::request() const { co_await folderFlow(Key::downloadsFolder); }

// Uses the throwing read, unlike the folders, so status and isGranted pass bridge errors on to the
// caller.
AuthorizationStatus FullDiskAccess::status() const { return TCCBridge::status(Key::fullDiskAccess); }
bool FullDiskAccess::isGranted() const { return status() == AuthorizationStatus::authorized; }
platform::Async<void> FullDiskAccess::request() const {
  // A refused status does not stop this request: consent is given in System Settings, so the code
  // goes on to watch for the change. The nonthrowing read also lets a failing bridge through to
  // the watch.
  if (bridgeStatus(Key::fullDiskAccess) == AuthorizationStatus::authorized) co_return;
  try {
    co_await systemSettingStatus(Key::fullDiskAccess, true, fullDiskAccessTimeout, std::nullopt);
  } catch (const TimeoutError&) {
    throw;
  } catch (...) {
    // Any other end of the watch ends the request; `isGranted` tells the outcome.
  }
}

bool Location::isGranted() const {
  const std::int64_t status = provider()->makeLocationManager()->authorizationStatus();
  return status == platformAuthorized || status == platformLimited;
}
platform::Async<void> Location::request() const {
  co_await platform::MainActor::hop();
  auto manager = provider()->makeLocationManager();
  const std::int64_t status = manager->authorizationStatus();
  if (status == platformAuthorized || status == platformLimited) co_return;
  if (status != platformNotDetermined) throw Error(Error::permissionDenied);
  auto delegate = std::make_shared<AuthorizationDelegate>();
  // Read again just before the delegate is attached: if the state has settled since the first
  // read, no callback might come to end the wait, so the request returns.
  if (manager->authorizationStatus() != platformNotDetermined) co_return;
  manager->setDelegate(delegate);
  auto wait = platform::withCheckedContinuation<void>(
      [delegate, manager](platform::CheckedContinuation<void> continuation) {
        // The continuation is stored before the request goes out, so that the delegate finds it
        // when the answer arrives.
        delegate->continuation = std::move(continuation);
        manager->requestWhenInUseAuthorization();
      },
      "requestAuthorization(with:)");
  co_await wait;  // the manager and the delegate live until the user answered
}

AuthorizationStatus ScreenCapture::status() const {
  if (provider()->preflightScreenCaptureAccess()) return AuthorizationStatus::authorized;
  return TCCBridge::statusOrNotDetermined(Key::screenCapture);
}
bool ScreenCapture::isGranted() const {
  return provider()->preflightScreenCaptureAccess() ||
         bridgeStatus(Key::screenCapture) == AuthorizationStatus::authorized;
}
platform::Async<void> ScreenCapture::request() const {
  co_await promptFlow(provider()->preflightScreenCaptureAccess(), Key::screenCapture, &screenCapturePrompt);
}

}  // namespace pelmora::SystemPermission
