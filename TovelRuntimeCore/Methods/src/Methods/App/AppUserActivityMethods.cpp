/*
 * Keeps the app's one advertised user activity and reports its changes to the backend. The set
 * call validates its parameters, invalidates the old activity and publishes a new one with the
 * shared delegate; the other calls read, update, resign or drop it. Delegate callbacks put an
 * event into ActivityEventLane, where one task sends them in order through TovelIPC. The current
 * activity and the lane belong to the main actor and have no lock.
 */
#include "TovelRuntimeCore/Methods/App/AppUserActivityMethods.hpp"

#include <any>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/json.hpp>

#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Values/URL.hpp"
#include "Platform/Values/UserInfo.hpp"
#include "TovelRuntimeCore/Backend/TovelIPC.hpp"
#include "TovelRuntimeCore/Methods/App/AppUserActivityState.hpp"

namespace tovel {
namespace appactivity {

constexpr const char* updateActivityStateEvent = "app:updateActivityState";
constexpr const char* activityWasContinuedEvent = "app:activityWasContinued";
constexpr const char* webpageURLError = "webpageURL must be an http or https URL";

/// The app's activity; main actor.
std::shared_ptr<platform::AdvertisedUserActivity>& current() {
  // A null pointer means the app has no activity. The reference returned lets callers replace or
  // reset the stored pointer directly.
  static std::shared_ptr<platform::AdvertisedUserActivity> activity;
  return activity;
}

// Declared ahead because objects and values convert each other in turn, which is how nested JSON
// is followed to its full depth.
std::any userInfoValue(const boost::json::value& value);

platform::UserInfo userInfoObject(const boost::json::object& object) {
  platform::UserInfo info;
  for (const auto& member : object) info.set(std::string(member.key()), userInfoValue(member.value()));
  return info;
}

/// A JSON value held by the platform's user-info conventions (null as
/// `nullptr`, objects as nested user info, arrays as `UserInfoArray`).
std::any userInfoValue(const boost::json::value& value) {
  switch (value.kind()) {
    case boost::json::kind::null:
      // The result holds a std::nullptr_t, so it has a value and differs from an empty std::any.
      return nullptr;
    case boost::json::kind::bool_:
      return value.get_bool();
    // The JSON number kinds stay apart: 5 parsed from text is held as a signed 64-bit integer and
    // 5.0 as a double. std::any_cast needs the exact type, so readers must check for each.
    case boost::json::kind::int64:
      return value.get_int64();
    case boost::json::kind::uint64:
      return value.get_uint64();
    case boost::json::kind::double_:
      return value.get_double();
    case boost::json::kind::string:
      return std::string(value.get_string());
    case boost::json::kind::array: {
      platform::UserInfoArray elements;
      for (const auto& element : value.get_array()) elements.push_back(userInfoValue(element));
      return elements;
    }
    case boost::json::kind::object:
      return userInfoObject(value.get_object());
  }
  return nullptr;
}

/// The `userInfo` parameter: none gives empty user info; anything but an
/// object fails.
platform::UserInfo activityUserInfo(const boost::json::object* params) {
  if (params == nullptr) return {};
  const auto found = params->find("userInfo");
  if (found == params->end()) return {};
  // A key that is present with null fails as well: {"userInfo": null} throws, while {} gives empty
  // user info.
  if (!found->value().is_object()) throw appparams::missing("userInfo");
  return userInfoObject(found->value().get_object());
}

/// The `webpageURL` parameter: ignored unless a non-empty string, which
/// must then be an http or https URL.
std::optional<platform::URL> validatedWebpageURL(const boost::json::object* params) {
  const auto text = appparams::string(params, "webpageURL");
  if (!text || text->empty()) return std::nullopt;
  auto url = platform::URL::fromString(*text);
  if (!url) throw NativeMethodError::invalidParams(webpageURLError);
  std::string scheme = url->scheme();
  // Lowered before the comparison so that a URL written with "HTTPS" is accepted; the URL itself
  // is returned as parsed.
  for (char& c : scheme) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (scheme != "http" && scheme != "https") throw NativeMethodError::invalidParams(webpageURLError);
  return url;
}

/// The events the delegate sends, one at a time in the order the system
/// reported them, each payload made when its event leaves. Main actor.
class ActivityEventLane {
 public:
  static ActivityEventLane& shared() {
    static auto* lane = new ActivityEventLane();  // never destroyed: its task may outlive statics
    return *lane;
  }

  void enqueue(const char* event, std::shared_ptr<platform::AdvertisedUserActivity> activity) {
    platform::MainActor::assertIsolated();
    pending_.emplace_back(event, std::move(activity));
    // One drain task runs at a time. While it does, a new event is only appended and the running
    // loop picks it up, which keeps the order.
    if (draining_) return;
    draining_ = true;
    // Main actor isolation lets drain() use the queue without a lock. The task is named after the
    // event that started it, though it may send later ones too.
    auto options = platform::TaskOptions().withIsolation(platform::MainActor::shared()).withName(event);
    platform::Task<void>([this]() -> platform::Async<void> { co_await drain(); }, std::move(options));
  }

 private:
  platform::Async<void> drain() {
    for (;;) {
      // No suspension lies between finding the queue empty and clearing the flag, so an event
      // cannot be added in between and be left without a task.
      if (pending_.empty()) {
        draining_ = false;
        co_return;
      }
      // Taken off the queue before the await, because enqueue may run and change the queue while
      // the send is suspended.
      auto next = std::move(pending_.front());
      pending_.pop_front();
      std::string event = next.first;
      // The queue entry shares ownership of the activity, so its payload can still be read if the
      // app has replaced or dropped it meanwhile.
      std::optional<AppUserActivityPayload> payload = AppUserActivityState::payload(*next.second);
      co_await TovelIPC::sendEvent(std::move(event), std::move(payload));
    }
  }

  // The names are kept as bare pointers, so callers must pass strings that outlive the queue, as
  // the constants above do.
  std::deque<std::pair<const char*, std::shared_ptr<platform::AdvertisedUserActivity>>> pending_;
  bool draining_ = false;
};

}  // namespace appactivity

// One delegate serves all activities, and this static pointer keeps it alive between them.
const std::shared_ptr<AppUserActivityDelegate>& AppUserActivityDelegate::shared() {
  static const auto delegate = std::make_shared<AppUserActivityDelegate>();
  return delegate;
}

// Only queues the event and returns without waiting for it to be sent. Like the other callback, it
// must arrive on the main actor, which enqueue asserts.
void AppUserActivityDelegate::userActivityWillSave(const std::shared_ptr<platform::AdvertisedUserActivity>& activity) {
  appactivity::ActivityEventLane::shared().enqueue(appactivity::updateActivityStateEvent, activity);
}

void AppUserActivityDelegate::userActivityWasContinued(
    const std::shared_ptr<platform::AdvertisedUserActivity>& activity) {
  appactivity::ActivityEventLane::shared().enqueue(appactivity::activityWasContinuedEvent, activity);
}

std::shared_ptr<platform::AdvertisedUserActivity> appUserActivity() {
  platform::MainActor::assertIsolated();
  return appactivity::current();
}

void resetAppUserActivityForTesting() {
  platform::MainActor::assertIsolated();
  // Invalidated before the pointer is dropped, since a queued event or another holder may keep the
  // object alive.
  if (auto& activity = appactivity::current()) activity->invalidate();
  appactivity::current().reset();
}

platform::Async<boost::json::value> AppSetUserActivityMethod::perform(const boost::json::object* params) {
  // The parameters are all read and checked before the current activity is touched, so a bad one
  // throws and leaves the old activity in place.
  std::string type = appparams::required<appparams::string>(params, "type");
  platform::UserInfo userInfo = appactivity::activityUserInfo(params);
  std::optional<platform::URL> webpageURL = appactivity::validatedWebpageURL(params);

  auto& current = appactivity::current();
  // The old activity is withdrawn before its successor is created and becomes current.
  if (current) current->invalidate();
  auto activity = platform::AdvertisedUserActivity::make(std::move(type));
  // User info, URL and delegate are set before becomeCurrent(), so the activity is complete when
  // it is published.
  activity->setUserInfo(std::move(userInfo));
  activity->setWebpageURL(std::move(webpageURL));
  activity->setDelegate(AppUserActivityDelegate::shared());
  activity->becomeCurrent();
  // The system asks the delegate for the state soon.
  activity->setNeedsSave(true);
  current = std::move(activity);
  co_return true;
}

platform::Async<boost::json::value> AppGetCurrentActivityTypeMethod::perform(const boost::json::object*) {
  const auto& current = appactivity::current();
  // Without an activity the answer is an empty string, not null.
  co_return boost::json::value(current ? current->activityType() : std::string());
}

platform::Async<boost::json::value> AppInvalidateCurrentActivityMethod::perform(const boost::json::object*) {
  auto& current = appactivity::current();
  if (current) current->invalidate();
  current.reset();
  co_return true;
}

platform::Async<boost::json::value> AppResignCurrentActivityMethod::perform(const boost::json::object*) {
  // The activity gives up being current but stays stored, so its type can still be read and it can
  // still be updated.
  if (const auto& current = appactivity::current()) current->resignCurrent();
  co_return true;
}

platform::Async<boost::json::value> AppUpdateCurrentActivityMethod::perform(const boost::json::object* params) {
  const std::string type = appparams::required<appparams::string>(params, "type");
  const platform::UserInfo entries = appactivity::activityUserInfo(params);
  const auto& current = appactivity::current();
  // An update for another type is ignored and still answers true. With "demo.edit" stored, an
  // update for "demo.view" changes nothing.
  if (current && current->activityType() == type) {
    current->addUserInfoEntries(entries);
    // Marks the activity as changed so that the delegate is asked again, which queues another
    // state event with the added entries.
    current->setNeedsSave(true);
  }
  co_return true;
}

}  // namespace tovel
