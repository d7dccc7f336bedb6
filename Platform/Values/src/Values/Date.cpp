#include "Platform/Values/Date.hpp"

#include <atomic>
#include <ctime>
#include <memory>
#include <mutex>

namespace platform {
namespace {

struct SourceSlot {
  std::mutex mutex;
  std::shared_ptr<const DateSource> source;
  /// Whether a source is installed: without one, reading the date takes no lock.
  std::atomic<bool> installed{false};
};

SourceSlot& slot() {
  static auto* s = new SourceSlot;  // never destroyed: dates are read during exit
  return *s;
}

Date realTimeNow() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return Date::fromTimeIntervalSince1970(static_cast<double>(ts.tv_sec) +
                                         static_cast<double>(ts.tv_nsec) / 1e9);
}

}  // namespace

Date Date::now() {
  if (!slot().installed.load(std::memory_order_acquire)) return realTimeNow();
  std::shared_ptr<const DateSource> source;
  {
    std::lock_guard lock(slot().mutex);
    source = slot().source;
  }
  return source ? (*source)() : realTimeNow();
}

void setDateSource(DateSource source) {
  auto next = source ? std::make_shared<const DateSource>(std::move(source)) : nullptr;
  std::lock_guard lock(slot().mutex);
  slot().installed.store(next != nullptr, std::memory_order_release);
  slot().source = std::move(next);
}

}  // namespace platform
