/*
 * Keeps a process-wide table of registrations by token and turns each post into one queued call
 * per matching registration. The lock covers only the table; handlers run later on their own
 * queues, where a flag shared with notifyCancel decides whether they still run.
 */
#include "Platform/Notify/Notify.hpp"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace platform {
namespace {

// Shared by the table and by queued calls, so it outlives its removal from the table while a call
// is pending. Only active changes after construction.
struct Registration {
  std::string name;
  DispatchQueue queue;
  std::function<void(int)> handler;
  std::atomic<bool> active{true};
};

struct Registry {
  std::mutex mutex;
  int nextToken = 1;
  // Ordered by token, so a post queues its calls in the order of registration.
  std::map<int, std::shared_ptr<Registration>> registrations;
};

Registry& registry() {
  static Registry* shared = new Registry;  // alive for the whole process
  return *shared;
}

}  // namespace

std::uint32_t notifyRegisterDispatch(std::string_view name, int& token, DispatchQueue queue,
                                     std::function<void(int)> handler) {
  if (name.empty()) return NOTIFY_STATUS_INVALID_NAME;
  auto registration = std::make_shared<Registration>(std::string(name), std::move(queue), std::move(handler));
  Registry& shared = registry();
  std::lock_guard lock(shared.mutex);
  token = shared.nextToken++;
  shared.registrations.emplace(token, std::move(registration));
  return NOTIFY_STATUS_OK;
}

std::uint32_t notifyCancel(int token) {
  // Declared outside the locked block so that, if this is the last reference, the handler and its
  // captures are destroyed after the mutex is released.
  std::shared_ptr<Registration> removed;
  {
    Registry& shared = registry();
    std::lock_guard lock(shared.mutex);
    auto found = shared.registrations.find(token);
    if (found == shared.registrations.end()) return NOTIFY_STATUS_INVALID_TOKEN;
    removed = std::move(found->second);
    shared.registrations.erase(found);
  }
  // Stops calls that are queued but have not yet checked the flag; a handler already running is
  // not waited for.
  removed->active.store(false, std::memory_order_release);
  return NOTIFY_STATUS_OK;
}

std::uint32_t notifyPost(std::string_view name) {
  if (name.empty()) return NOTIFY_STATUS_INVALID_NAME;
  // A snapshot taken under the lock: registrations made after it miss this post.
  std::vector<std::pair<int, std::shared_ptr<Registration>>> matching;
  {
    Registry& shared = registry();
    std::lock_guard lock(shared.mutex);
    for (const auto& [token, registration] : shared.registrations) {
      if (registration->name == name) matching.emplace_back(token, registration);
    }
  }
  for (auto& [token, registration] : matching) {
    registration->queue.async([token = token, registration = registration] {
      if (registration->active.load(std::memory_order_acquire)) registration->handler(token);
    });
  }
  return NOTIFY_STATUS_OK;
}

}  // namespace platform
