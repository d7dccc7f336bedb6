/*
 * Plays the user's side of permission requests from values held in memory. Requests for events,
 * reminders, capture and contacts go through `answer`, which counts them, updates the status and
 * then runs the completion, or parks it while the answer is held. Location works apart from that:
 * each manager refers weakly to its provider, takes scripted fixes from it and reports to its
 * delegate on the main queue. The provider and each manager have a mutex of their own; the two are
 * never held together, and completions and delegates are called with neither held.
 */
#include "Platform/Permissions/PermissionProvider.hpp"

#include <utility>

#include "Platform/Concurrency/DispatchQueue.hpp"
#include "Platform/InstalledBackend.hpp"

namespace platform {
namespace {

// Equal to the value a map gives a new integer entry, so a service first looked up with
// `statuses_[...]` reads as not determined.
constexpr std::int64_t notDetermined = 0;
constexpr std::int64_t denied = 2;
constexpr std::int64_t authorized = 3;

HeadlessPermissionProvider::Service serviceFor(EventEntityType entity) {
  return entity == EventEntityType::event ? HeadlessPermissionProvider::Service::events
                                          : HeadlessPermissionProvider::Service::reminders;
}

/// Where the status of `service` is kept: write-only requests share the status of events.
HeadlessPermissionProvider::Service statusSlotOf(HeadlessPermissionProvider::Service service) {
  using Service = HeadlessPermissionProvider::Service;
  return service == Service::eventsWriteOnly ? Service::events : service;
}

HeadlessPermissionProvider::Service serviceFor(CaptureMediaType media) {
  return media == CaptureMediaType::video ? HeadlessPermissionProvider::Service::camera
                                          : HeadlessPermissionProvider::Service::microphone;
}

}  // namespace

// The description is stored under `NSLocalizedDescriptionKey` and the code as its integer, so
// `CLError::denied` gives an error with code 1.
Error locationError(CLError code, std::string description) {
  UserInfo userInfo;
  userInfo.set(std::string(NSLocalizedDescriptionKey), std::move(description));
  return Error(std::string(kCLErrorDomain), static_cast<std::int64_t>(code), std::move(userInfo));
}

std::shared_ptr<PermissionProvider> PermissionProvider::shared() {
  return InstalledBackend<PermissionProvider, HeadlessPermissionProvider>::current();
}

void PermissionProvider::install(std::shared_ptr<PermissionProvider> provider) {
  InstalledBackend<PermissionProvider, HeadlessPermissionProvider>::install(std::move(provider));
}

// A manager may outlive its provider: it then reports not determined, services off and no
// position, and its requests do nothing. It must be owned by a `shared_ptr`, because queued blocks
// take `shared_from_this()`.
class HeadlessPermissionProvider::HeadlessLocationManager final
    : public LocationManager,
      public std::enable_shared_from_this<HeadlessLocationManager> {
 public:
  explicit HeadlessLocationManager(std::weak_ptr<HeadlessPermissionProvider> provider)
      : provider_(std::move(provider)) {}

  std::int64_t authorizationStatus() const override {
    auto provider = provider_.lock();
    return provider ? provider->status(Service::location) : notDetermined;
  }
  void setDelegate(std::weak_ptr<LocationManagerDelegate> delegate) override {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
  }
  // Every call is counted, but only one made while the status is not determined leaves something
  // to answer. With status 3 the count rises and `answerLocationRequest` still finds nothing
  // pending.
  void requestWhenInUseAuthorization() override {
    auto provider = provider_.lock();
    if (!provider) return;
    std::lock_guard lock(provider->mutex_);
    ++provider->requests_[Service::location];
    if (provider->statuses_[Service::location] == notDetermined) provider->locationRequestPending_ = true;
  }

  bool locationServicesEnabled() const override {
    auto provider = provider_.lock();
    if (!provider) return false;
    std::lock_guard lock(provider->mutex_);
    return provider->locationServicesEnabled_;
  }
  std::optional<Location> location() const override {
    auto provider = provider_.lock();
    if (!provider) return std::nullopt;
    std::lock_guard lock(provider->mutex_);
    return provider->lastKnownLocation_;
  }
  void requestLocation() override {
    auto provider = provider_.lock();
    if (!provider) return;
    // Stays in force when the script is empty, so the request waits for
    // `answerWaitingLocationRequests`.
    LocationAnswer answer = LocationAnswer::silence();
    {
      std::lock_guard lock(provider->mutex_);
      provider->locationFixRequests_.push_back(desiredAccuracy());
      if (!provider->locationScript_.empty()) {
        answer = std::move(provider->locationScript_.front());
        provider->locationScript_.erase(provider->locationScript_.begin());
      }
    }
    std::uint64_t stops = 0;
    {
      std::lock_guard lock(mutex_);
      // Ties the answer to the stops seen so far. If this reads 2 and a stop follows before
      // delivery, the count is 3 and the queued block drops the answer.
      stops = stops_;
      // Replaces the state of any earlier request: a scripted answer here also ends an older wait,
      // so one manager has at most one request waiting.
      waiting_ = answer.silent;
    }
    if (answer.silent) return;
    deliver(stops, std::move(answer));
  }
  /// Answers the request waiting in silence, if there is one.
  bool answerWaiting(LocationAnswer answer) {
    // Silence is no answer, so the request goes on waiting.
    if (answer.silent) return false;
    std::uint64_t stops = 0;
    {
      std::lock_guard lock(mutex_);
      // Takes the flag and clears it in one step under the lock, so a waiting request is answered
      // once.
      if (!std::exchange(waiting_, false)) return false;
      stops = stops_;
    }
    deliver(stops, std::move(answer));
    return true;
  }
  /// Hands `answer` to the delegate on the main queue, unless the manager
  /// was stopped since its `stops`th stop.
  void deliver(std::uint64_t stops, LocationAnswer answer) {
    // The block holds the manager strongly, which keeps it alive until the main queue gets to it.
    DispatchQueue::main().async([self = shared_from_this(), stops, answer = std::move(answer)] {
      std::shared_ptr<LocationManagerDelegate> delegate;
      {
        std::lock_guard lock(self->mutex_);
        // Checked when the block runs, not when it is queued, so a stop made in between still
        // counts.
        if (self->stops_ != stops) return;  // stopped since
        // Made strong here and called after the lock is released, so the delegate may call
        // `requestLocation` or `stopUpdatingLocation` from its callback without deadlock.
        delegate = self->delegate_.lock();
      }
      if (answer.error) {
        if (delegate) delegate->locationManagerDidFailWithError(*self, *answer.error);
        return;
      }
      // Stored before the delegate is told, so `location()` called from the callback already gives
      // the new fix. For positions A, B the last, B, is kept. An empty list has no last element
      // and leaves the old position, yet the delegate still hears it.
      if (!answer.locations.empty()) {
        if (auto provider = self->provider_.lock()) {
          std::lock_guard lock(provider->mutex_);
          provider->lastKnownLocation_ = answer.locations.back();
        }
      }
      if (delegate) delegate->locationManagerDidUpdateLocations(*self, answer.locations);
    });
  }
  void stopUpdatingLocation() override {
    {
      std::lock_guard lock(mutex_);
      ++stops_;
      // Without this, a later `answerWaitingLocationRequests` would answer a request that was
      // already ended.
      waiting_ = false;
    }
    if (auto provider = provider_.lock()) {
      std::lock_guard lock(provider->mutex_);
      ++provider->locationStops_;
    }
  }

  /// Tells the delegate, on the main queue, that the status changed.
  void statusChanged() {
    DispatchQueue::main().async([self = shared_from_this()] {
      std::shared_ptr<LocationManagerDelegate> delegate;
      {
        std::lock_guard lock(self->mutex_);
        delegate = self->delegate_.lock();
      }
      if (delegate) delegate->locationManagerDidChangeAuthorization(*self);
    });
  }

 private:
  std::weak_ptr<HeadlessPermissionProvider> provider_;
  // Guards `delegate_`, `stops_` and `waiting_`.
  std::mutex mutex_;
  std::weak_ptr<LocationManagerDelegate> delegate_;
  std::uint64_t stops_ = 0;  // answers asked for before a stop are not delivered
  bool waiting_ = false;     // the latest request heard nothing yet
};

bool HeadlessPermissionProvider::answerWaitingLocationRequests(LocationAnswer answer) {
  std::vector<std::shared_ptr<HeadlessLocationManager>> managers;
  {
    // Strong references are collected first, so no manager's lock is taken while the provider's is
    // held; managers already destroyed are skipped.
    std::lock_guard lock(mutex_);
    for (const auto& each : locationManagers_) {
      if (auto manager = each.lock()) managers.push_back(std::move(manager));
    }
  }
  bool answered = false;
  // The call stands before `||` so that it runs for every manager; the other way round, the first
  // success would skip the rest.
  for (const auto& manager : managers) answered = manager->answerWaiting(answer) || answered;
  return answered;
}

void HeadlessPermissionProvider::setLocationServicesEnabled(bool enabled) {
  std::lock_guard lock(mutex_);
  locationServicesEnabled_ = enabled;
}

void HeadlessPermissionProvider::setLastKnownLocation(std::optional<Location> location) {
  std::lock_guard lock(mutex_);
  lastKnownLocation_ = std::move(location);
}

void HeadlessPermissionProvider::scriptLocationAnswer(LocationAnswer answer) {
  std::lock_guard lock(mutex_);
  // Added at the back and taken from the front by `requestLocation`, by whichever manager asks
  // next: the script is shared by all managers.
  locationScript_.push_back(std::move(answer));
}

std::vector<double> HeadlessPermissionProvider::locationFixRequests() const {
  std::lock_guard lock(mutex_);
  return locationFixRequests_;
}

int HeadlessPermissionProvider::locationStops() const {
  std::lock_guard lock(mutex_);
  return locationStops_;
}

void HeadlessPermissionProvider::setTrusted(bool trusted) {
  std::lock_guard lock(mutex_);
  trusted_ = trusted;
}

void HeadlessPermissionProvider::setScreenCaptureAccess(bool granted) {
  std::lock_guard lock(mutex_);
  screenCapture_ = granted;
}

void HeadlessPermissionProvider::setAutomationStatus(const std::string& bundleIdentifier, std::int32_t status) {
  std::lock_guard lock(mutex_);
  automation_[bundleIdentifier] = status;
}

// Changes the value silently; delegates of location managers hear of a new status only through
// `answerLocationRequest`.
void HeadlessPermissionProvider::setStatus(Service service, std::int64_t status) {
  std::lock_guard lock(mutex_);
  statuses_[statusSlotOf(service)] = status;
}

std::int64_t HeadlessPermissionProvider::status(Service service) const {
  std::lock_guard lock(mutex_);
  auto found = statuses_.find(statusSlotOf(service));
  return found == statuses_.end() ? notDetermined : found->second;
}

// The answer is not used up: it serves each later request for the service until another is set.
void HeadlessPermissionProvider::setAnswer(Service service, Answer answer) {
  std::lock_guard lock(mutex_);
  answers_[service] = std::move(answer);
}

// One flag stands for the requests of all managers, so a single call settles them together, and
// every living manager's delegate is told, including those that never asked.
bool HeadlessPermissionProvider::answerLocationRequest(std::int64_t status) {
  std::vector<std::shared_ptr<HeadlessLocationManager>> managers;
  {
    std::lock_guard lock(mutex_);
    if (!std::exchange(locationRequestPending_, false)) return false;
    statuses_[Service::location] = status;
    for (const auto& each : locationManagers_) {
      if (auto manager = each.lock()) managers.push_back(std::move(manager));
    }
  }
  for (const auto& manager : managers) manager->statusChanged();
  return true;
}

int HeadlessPermissionProvider::trustPrompts() const {
  std::lock_guard lock(mutex_);
  return trustPrompts_;
}

int HeadlessPermissionProvider::screenCapturePrompts() const {
  std::lock_guard lock(mutex_);
  return screenCapturePrompts_;
}

int HeadlessPermissionProvider::automationPrompts() const {
  std::lock_guard lock(mutex_);
  return automationPrompts_;
}

int HeadlessPermissionProvider::requests(Service service) const {
  std::lock_guard lock(mutex_);
  auto found = requests_.find(service);
  return found == requests_.end() ? 0 : found->second;
}

bool HeadlessPermissionProvider::isProcessTrusted(bool prompt) {
  std::lock_guard lock(mutex_);
  // Only counts the prompt; the trust itself changes through `setTrusted` alone.
  if (prompt && !trusted_) ++trustPrompts_;
  return trusted_;
}

bool HeadlessPermissionProvider::preflightScreenCaptureAccess() {
  std::lock_guard lock(mutex_);
  return screenCapture_;
}

bool HeadlessPermissionProvider::requestScreenCaptureAccess() {
  std::lock_guard lock(mutex_);
  if (!screenCapture_) ++screenCapturePrompts_;
  return screenCapture_;
}

std::int32_t HeadlessPermissionProvider::determinePermissionToAutomate(std::string_view bundleIdentifier,
                                                                       bool askUserIfNeeded) {
  std::lock_guard lock(mutex_);
  // The map's `std::less<>` allows a lookup by `string_view` without building a string.
  auto found = automation_.find(bundleIdentifier);
  const std::int32_t status = found == automation_.end() ? errAEEventWouldRequireUserConsent : found->second;
  // Asking does not alter the stored status, so an identifier that was never set gives -1744 and
  // counts another prompt each time.
  if (askUserIfNeeded && status == errAEEventWouldRequireUserConsent) ++automationPrompts_;
  return status;
}

// The caller must hold `mutex_`. An error leaves the status as it was; otherwise a grant gives 3
// and a refusal 2.
void HeadlessPermissionProvider::applyAnswer(Service service, const Answer& given) {
  if (given.error) return;
  if (service == Service::eventsWriteOnly) {
    // A write-only grant is not written into the status of events.
    if (!given.granted) statuses_[Service::events] = denied;
    return;
  }
  statuses_[service] = given.granted ? authorized : denied;
}

void HeadlessPermissionProvider::answer(Service service, AnswerDelivery deliver) {
  Answer given;
  {
    std::lock_guard lock(mutex_);
    ++requests_[service];
    // Copied, so it can be used after the lock is released. A service with no answer set gets a
    // default `Answer`, which declines.
    given = answers_[service];
    // While held, the request is already counted but the status stays untouched.
    if (given.held) {
      heldRequests_[service].push_back(std::move(deliver));
      return;
    }
    applyAnswer(service, given);
  }
  // Outside the lock, because a completion may read a status or make another request, which would
  // lock `mutex_` again. The status is already updated by then.
  deliver(given);
}

bool HeadlessPermissionProvider::answerHeldRequests(Service service, Answer answer) {
  std::vector<AnswerDelivery> waiting;
  {
    std::lock_guard lock(mutex_);
    // The list is emptied before any completion runs, so a request made from a completion that is
    // held again joins a new list and waits for the next call.
    waiting = std::exchange(heldRequests_[service], {});
    if (waiting.empty()) return false;
    answer.held = false;
    // Applied once for the whole batch. Passing `Answer::hold()` acts as a refusal, since its
    // `granted` is false and it has no error.
    applyAnswer(service, answer);
  }
  for (auto& deliver : waiting) deliver(answer);
  return true;
}

std::int64_t HeadlessPermissionProvider::eventStoreAuthorizationStatus(EventEntityType entity) {
  return status(serviceFor(entity));
}

namespace {

/// Hands an answer to a request whose completion can also report an error.
auto throwingDelivery(PermissionProvider::ThrowingCompletion completion) {
  return [completion = std::move(completion)](const HeadlessPermissionProvider::Answer& given) {
    // An error overrides a grant: the completion never hears true together with an error.
    completion(given.granted && !given.error, given.error);
  };
}

}  // namespace

void HeadlessPermissionProvider::requestFullAccess(EventEntityType entity, ThrowingCompletion completion) {
  answer(serviceFor(entity), throwingDelivery(std::move(completion)));
}

void HeadlessPermissionProvider::requestWriteOnlyAccessToEvents(ThrowingCompletion completion) {
  answer(Service::eventsWriteOnly, throwingDelivery(std::move(completion)));
}

std::int64_t HeadlessPermissionProvider::captureDeviceAuthorizationStatus(CaptureMediaType media) {
  return status(serviceFor(media));
}

void HeadlessPermissionProvider::requestCaptureAccess(CaptureMediaType media, Completion completion) {
  // This completion has no error parameter, so a failure arrives as a plain false.
  answer(serviceFor(media), [completion = std::move(completion)](const Answer& given) {
    completion(given.granted && !given.error);
  });
}

std::int64_t HeadlessPermissionProvider::contactsAuthorizationStatus() { return status(Service::contacts); }

void HeadlessPermissionProvider::requestContactsAccess(ThrowingCompletion completion) {
  answer(Service::contacts, throwingDelivery(std::move(completion)));
}

std::shared_ptr<LocationManager> HeadlessPermissionProvider::makeLocationManager() {
  // The manager gets a weak reference, which is empty unless the provider itself is owned by a
  // `shared_ptr`.
  auto manager = std::make_shared<HeadlessLocationManager>(weak_from_this());
  std::lock_guard lock(mutex_);
  // Kept weakly: the caller owns the manager, and the list only serves to reach those still alive.
  locationManagers_.push_back(manager);
  return manager;
}

}  // namespace platform
