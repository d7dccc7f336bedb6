#include "Foundation/IdleSleepInhibitor.hpp"

#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstdint>
#include <memory>

namespace platform::detail {
namespace {

constexpr std::uint64_t inhibitReplyTimeoutMicroseconds = 25'000'000;

struct BusClose {
  void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageUnref {
  void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};

}  // namespace

int takeIdleSleepInhibitor(const std::string& who, const std::string& why) {
  sd_bus* opened = nullptr;
  if (sd_bus_open_system(&opened) < 0) return -1;
  const std::unique_ptr<sd_bus, BusClose> bus(opened);
  if (sd_bus_set_method_call_timeout(bus.get(), inhibitReplyTimeoutMicroseconds) < 0) return -1;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* answered = nullptr;
  const int called = sd_bus_call_method(bus.get(), "org.freedesktop.login1", "/org/freedesktop/login1",
                                        "org.freedesktop.login1.Manager", "Inhibit", &error, &answered, "ssss", "idle",
                                        who.c_str(), why.c_str(), "block");
  sd_bus_error_free(&error);
  const std::unique_ptr<sd_bus_message, MessageUnref> reply(answered);
  if (called < 0 || reply == nullptr) return -1;
  int descriptor = -1;
  if (sd_bus_message_read(reply.get(), "h", &descriptor) < 0 || descriptor < 0) return -1;
  // The reply owns its descriptor: keep a copy of our own.
  return ::fcntl(descriptor, F_DUPFD_CLOEXEC, 3);
}

}  // namespace platform::detail
