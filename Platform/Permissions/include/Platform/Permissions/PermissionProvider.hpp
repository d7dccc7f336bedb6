#pragma once
// Where the privacy permissions of the running program are read and asked
// for. `PermissionProvider::shared()` is the installed provider: a desktop
// backend installs one that asks the user; otherwise it is a
// `HeadlessPermissionProvider`, which holds every answer in memory and lets
// tests act as the user.
//
// Statuses are the platform's integers: 0 not determined, 1 restricted,
// 2 denied, 3 authorized (full access), 4 limited (contacts), write-only
// (calendars) or "when in use" (location). Request completions may be called
// on any thread, exactly once.
//
// Events know two levels of access: full access (reading and writing) and
// write-only access (adding events without reading any). A write-only grant
// is its own answer: it gives status 4 unless full access was granted, and
// a later request for full access still asks. Location managers tell their delegate about
// status changes, positions and failures on the main queue.
//
// Positions: location services are a switch of the whole system, off where
// nothing provides positions (the headless provider until a test turns them
// on; the desktop's provider, as Linux has no location service it may use
// without the user setting one up). A manager holds the last position the
// system knows and asks for one fix at a time: its delegate then hears a
// list of positions, an error, or nothing at all.

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Values/Date.hpp"
#include "Platform/Values/Error.hpp"

namespace platform {

inline constexpr std::int32_t errAEEventWouldRequireUserConsent = -1744;
inline constexpr std::string_view CNContactStoreDidChangeNotification = "CNContactStoreDidChangeNotification";

/// The media a capture device records.
enum class CaptureMediaType { video, audio };
/// The entities of the event store.
enum class EventEntityType : std::int64_t { event = 0, reminder = 1 };

/// The error domain of location failures.
inline constexpr std::string_view kCLErrorDomain = "kCLErrorDomain";

/// The codes of `kCLErrorDomain` errors.
enum class CLError : std::int64_t {
  /// No position could be found for now; a later request may succeed.
  locationUnknown = 0,
  /// Access refused (or location services switched off).
  denied = 1,
  network = 2,
};

/// A location error of `kCLErrorDomain` with `code` and the description.
Error locationError(CLError code, std::string description);

/// Desired accuracies, in metres (the best one is a marker, not a distance).
inline constexpr double kCLLocationAccuracyBest = -1;
inline constexpr double kCLLocationAccuracyHundredMeters = 100;
inline constexpr double kCLLocationAccuracyKilometer = 1000;

/// One position fix. A negative accuracy marks the value it qualifies as
/// not valid (the horizontal one: the position; the vertical one: the
/// altitude); a negative speed or course is unknown.
struct Location {
  double latitude = 0;
  double longitude = 0;
  /// Metres above sea level.
  double altitude = 0;
  double horizontalAccuracy = -1;
  double verticalAccuracy = -1;
  /// Metres per second.
  double speed = -1;
  /// Degrees from true north.
  double course = -1;
  Date timestamp;
  friend bool operator==(const Location&, const Location&) = default;
};

class LocationManager;

class LocationManagerDelegate {
 public:
  virtual ~LocationManagerDelegate() = default;
  virtual void locationManagerDidChangeAuthorization(LocationManager& manager) = 0;
  /// The answer to `requestLocation`: the positions found, newest last.
  virtual void locationManagerDidUpdateLocations(LocationManager& manager, const std::vector<Location>& locations) {
    (void)manager;
    (void)locations;
  }
  virtual void locationManagerDidFailWithError(LocationManager& manager, const Error& error) {
    (void)manager;
    (void)error;
  }
};

class LocationManager {
 public:
  virtual ~LocationManager() = default;
  virtual std::int64_t authorizationStatus() const = 0;
  /// The delegate is held weakly; null clears it.
  virtual void setDelegate(std::weak_ptr<LocationManagerDelegate> delegate) = 0;
  /// Asks the user for "when in use" access when the status is not determined.
  virtual void requestWhenInUseAuthorization() = 0;

  /// Whether location services are on for the whole system.
  virtual bool locationServicesEnabled() const = 0;
  /// The last position the system holds, if any.
  virtual std::optional<Location> location() const = 0;
  /// Asks for one fix; the delegate hears the positions or an error on the
  /// main queue (or nothing, when no answer comes).
  virtual void requestLocation() = 0;
  /// Ends a request: an answer still on its way is not delivered.
  virtual void stopUpdatingLocation() = 0;

  /// The accuracy the next fix is asked for, in metres (best by default).
  double desiredAccuracy() const { return desiredAccuracy_.load(); }
  void setDesiredAccuracy(double accuracy) { desiredAccuracy_.store(accuracy); }

 private:
  std::atomic<double> desiredAccuracy_{kCLLocationAccuracyBest};
};

class PermissionProvider {
 public:
  using Completion = std::function<void(bool granted)>;
  using ThrowingCompletion = std::function<void(bool granted, std::exception_ptr error)>;

  virtual ~PermissionProvider() = default;

  /// The installed provider (a headless one by default).
  static std::shared_ptr<PermissionProvider> shared();
  /// Installs `provider`; null restores a new headless one.
  static void install(std::shared_ptr<PermissionProvider> provider);

  /// Whether the program is trusted to use the accessibility interfaces;
  /// `prompt` shows the system's prompt when it is not.
  virtual bool isProcessTrusted(bool prompt) = 0;

  virtual bool preflightScreenCaptureAccess() = 0;
  /// Shows the system's prompt when access is not granted yet.
  virtual bool requestScreenCaptureAccess() = 0;

  /// 0 when the program may send Apple events to `bundleIdentifier`,
  /// `errAEEventWouldRequireUserConsent` when it was never asked, another
  /// status when refused. `askUserIfNeeded` prompts first.
  virtual std::int32_t determinePermissionToAutomate(std::string_view bundleIdentifier, bool askUserIfNeeded) = 0;

  virtual std::int64_t eventStoreAuthorizationStatus(EventEntityType entity) = 0;
  virtual void requestFullAccess(EventEntityType entity, ThrowingCompletion completion) = 0;
  /// Asks for write-only access to events (only events have it).
  virtual void requestWriteOnlyAccessToEvents(ThrowingCompletion completion) = 0;

  virtual std::int64_t captureDeviceAuthorizationStatus(CaptureMediaType media) = 0;
  virtual void requestCaptureAccess(CaptureMediaType media, Completion completion) = 0;

  virtual std::int64_t contactsAuthorizationStatus() = 0;
  virtual void requestContactsAccess(ThrowingCompletion completion) = 0;

  virtual std::shared_ptr<LocationManager> makeLocationManager() = 0;
};

/// The provider where no desktop backend runs. Every status starts not
/// determined, the program is not trusted and has no screen-capture access;
/// a request is answered at once with what the test set as the user's
/// answer (declined by default), which also becomes the new status. A
/// location request waits until the test answers it.
///
/// A write-only request for events takes the answer set for
/// `Service::eventsWriteOnly`, apart from full access. Granted, it leaves
/// the status of events as it was (not determined, as a system that has not
/// yet written the grant down reports it; the asker relies on what it was
/// told); declined, the status becomes denied.
///
/// An answer may be held: the request is counted and waits, and its
/// completion runs only when the test answers the held requests.
///
/// Positions: services are off and no position is known until the test says
/// otherwise; each fix asked for takes the next scripted answer (a list of
/// positions, an error or silence; silence once the script is used up), on
/// the main queue. Positions delivered become the last known one.
class HeadlessPermissionProvider final : public PermissionProvider,
                                         public std::enable_shared_from_this<HeadlessPermissionProvider> {
 public:
  /// The services whose status is an integer. `eventsWriteOnly` stands for
  /// write-only requests for events: its own answer and count, the status of
  /// `events`.
  enum class Service { events, reminders, camera, microphone, contacts, location, eventsWriteOnly };

  /// The user's answer to a request: granted or not, or an error; or held
  /// until the test answers.
  struct Answer {
    bool granted = false;
    std::exception_ptr error;
    bool held = false;

    static Answer grant() { return Answer{true, nullptr, false}; }
    static Answer decline() { return Answer{false, nullptr, false}; }
    static Answer fail(std::exception_ptr error) { return Answer{false, std::move(error), false}; }
    static Answer hold() { return Answer{false, nullptr, true}; }
  };

  void setTrusted(bool trusted);
  void setScreenCaptureAccess(bool granted);
  void setAutomationStatus(const std::string& bundleIdentifier, std::int32_t status);
  void setStatus(Service service, std::int64_t status);
  std::int64_t status(Service service) const;
  void setAnswer(Service service, Answer answer);
  /// Answers the held requests for `service` with `answer` (its hold
  /// ignored), in the order they came, on the calling thread, and applies it
  /// to the status as an answer given at once would; false when none was
  /// waiting.
  bool answerHeldRequests(Service service, Answer answer);

  /// A scripted answer to one request for a fix.
  struct LocationAnswer {
    std::vector<Location> locations;
    std::optional<Error> error;
    bool silent = false;

    static LocationAnswer fix(Location location) { return LocationAnswer{{std::move(location)}, std::nullopt, false}; }
    static LocationAnswer positions(std::vector<Location> locations) {
      return LocationAnswer{std::move(locations), std::nullopt, false};
    }
    static LocationAnswer failure(Error error) { return LocationAnswer{{}, std::move(error), false}; }
    static LocationAnswer silence() { return LocationAnswer{{}, std::nullopt, true}; }
  };
  void setLocationServicesEnabled(bool enabled);
  void setLastKnownLocation(std::optional<Location> location);
  /// Appends the answer to the next request for a fix not yet scripted.
  void scriptLocationAnswer(LocationAnswer answer);
  /// Answers now, on the main queue, the requests for a fix that heard
  /// nothing and were neither stopped nor asked again; false when none was
  /// waiting.
  bool answerWaitingLocationRequests(LocationAnswer answer);
  /// The desired accuracy of each request for a fix so far, in order.
  std::vector<double> locationFixRequests() const;
  int locationStops() const;
  /// Answers the pending location requests with `status` and tells the
  /// managers' delegates; false when none was pending.
  bool answerLocationRequest(std::int64_t status);

  int trustPrompts() const;
  int screenCapturePrompts() const;
  int automationPrompts() const;
  int requests(Service service) const;

  bool isProcessTrusted(bool prompt) override;
  bool preflightScreenCaptureAccess() override;
  bool requestScreenCaptureAccess() override;
  std::int32_t determinePermissionToAutomate(std::string_view bundleIdentifier, bool askUserIfNeeded) override;
  std::int64_t eventStoreAuthorizationStatus(EventEntityType entity) override;
  void requestFullAccess(EventEntityType entity, ThrowingCompletion completion) override;
  void requestWriteOnlyAccessToEvents(ThrowingCompletion completion) override;
  std::int64_t captureDeviceAuthorizationStatus(CaptureMediaType media) override;
  void requestCaptureAccess(CaptureMediaType media, Completion completion) override;
  std::int64_t contactsAuthorizationStatus() override;
  void requestContactsAccess(ThrowingCompletion completion) override;
  std::shared_ptr<LocationManager> makeLocationManager() override;

 private:
  class HeadlessLocationManager;
  using AnswerDelivery = std::function<void(const Answer&)>;
  /// Counts a request for `service` and hands it the user's answer, applied
  /// to the status; or keeps it while the answer is held.
  void answer(Service service, AnswerDelivery deliver);
  /// Applies `given` to the status of `service` (under the lock).
  void applyAnswer(Service service, const Answer& given);

  mutable std::mutex mutex_;
  bool trusted_ = false;
  bool screenCapture_ = false;
  std::map<std::string, std::int32_t, std::less<>> automation_;
  std::map<Service, std::int64_t> statuses_;
  std::map<Service, Answer> answers_;
  std::map<Service, int> requests_;
  std::map<Service, std::vector<AnswerDelivery>> heldRequests_;
  int trustPrompts_ = 0;
  int screenCapturePrompts_ = 0;
  int automationPrompts_ = 0;
  bool locationRequestPending_ = false;
  bool locationServicesEnabled_ = false;
  std::optional<Location> lastKnownLocation_;
  std::vector<LocationAnswer> locationScript_;
  std::vector<double> locationFixRequests_;
  int locationStops_ = 0;
  std::vector<std::weak_ptr<HeadlessLocationManager>> locationManagers_;
};

}  // namespace platform
