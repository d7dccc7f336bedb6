#pragma once
// Another program using the calendar service in the event-store tests.

#include <libecal/libecal.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

namespace platform::eventkit::eventkittesting {

/// Another program using the service: a libecal client of its own, of a
/// calendar or a task list.
class PeerClient {
 public:
  explicit PeerClient(const std::string& calendarUid, ECalClientSourceType type = E_CAL_CLIENT_SOURCE_TYPE_EVENTS) {
    GError* error = nullptr;
    registry_ = e_source_registry_new_sync(nullptr, &error);
    check(error);
    ESource* source = e_source_registry_ref_source(registry_, calendarUid.c_str());
    if (!source) throw std::runtime_error("no source " + calendarUid);
    // The factory hears of a list or calendar just made a moment after the
    // registry does, and until then answers that there is no such source:
    // asked again, as another program would (a minute at most).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    for (;;) {
      client_ = E_CAL_CLIENT(e_cal_client_connect_sync(source, type, 30, nullptr, &error));
      const bool unknownYet = error && error->domain == G_IO_ERROR && error->code == G_IO_ERROR_NOT_FOUND;
      if (!unknownYet || std::chrono::steady_clock::now() > deadline) break;
      g_clear_error(&error);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    g_object_unref(source);
    check(error);
  }
  ~PeerClient() {
    if (client_) g_object_unref(client_);
    if (registry_) g_object_unref(registry_);
  }
  PeerClient(const PeerClient&) = delete;
  PeerClient& operator=(const PeerClient&) = delete;

  /// The stored component of `uid` as text.
  std::string object(const std::string& uid) {
    GError* error = nullptr;
    ICalComponent* component = nullptr;
    e_cal_client_get_object_sync(client_, uid.c_str(), nullptr, &component, nullptr, &error);
    check(error);
    gchar* text = i_cal_component_as_ical_string(component);
    std::string result = text;
    g_free(text);
    g_object_unref(component);
    return result;
  }

  void modify(const std::string& text) {
    GError* error = nullptr;
    ICalComponent* component = i_cal_component_new_from_string(text.c_str());
    e_cal_client_modify_object_sync(client_, component, E_CAL_OBJ_MOD_ALL, E_CAL_OPERATION_FLAG_NONE, nullptr,
                                    &error);
    g_object_unref(component);
    check(error);
  }

  /// Stores `text` as this program wrote it; false when the service refuses.
  bool create(const std::string& text) {
    GError* error = nullptr;
    ICalComponent* component = i_cal_component_new_from_string(text.c_str());
    if (!component) return false;
    gchar* uid = nullptr;
    const bool created = e_cal_client_create_object_sync(client_, component, E_CAL_OPERATION_FLAG_NONE, &uid,
                                                         nullptr, &error);
    g_free(uid);
    g_object_unref(component);
    if (error) g_error_free(error);
    return created;
  }

  void addTimezone(const std::string& vtimezone) {
    GError* error = nullptr;
    ICalComponent* component = i_cal_component_new_from_string(vtimezone.c_str());
    ICalTimezone* zone = i_cal_timezone_new();
    i_cal_timezone_set_component(zone, component);
    e_cal_client_add_timezone_sync(client_, zone, nullptr, &error);
    g_object_unref(zone);
    g_object_unref(component);
    check(error);
  }

  /// Whether the client holds a VTIMEZONE for `tzid`.
  bool hasTimezone(const std::string& tzid) {
    GError* error = nullptr;
    ICalTimezone* zone = nullptr;
    const bool found = e_cal_client_get_timezone_sync(client_, tzid.c_str(), &zone, nullptr, &error);
    if (error) g_error_free(error);
    return found && zone;  // the client owns the zone
  }

  /// Removes the source `uid` from the registry, as another program would.
  void removeSource(const std::string& uid) {
    ESource* source = e_source_registry_ref_source(registry_, uid.c_str());
    if (!source) throw std::runtime_error("no source " + uid);
    GError* error = nullptr;
    e_source_remove_sync(source, nullptr, &error);
    g_object_unref(source);
    check(error);
  }

 private:
  static void check(GError* error) {
    if (!error) return;
    std::string message = error->message;
    g_error_free(error);
    throw std::runtime_error(message);
  }
  ESourceRegistry* registry_ = nullptr;
  ECalClient* client_ = nullptr;
};

}  // namespace platform::eventkit::eventkittesting
