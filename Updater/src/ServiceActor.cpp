/*
 * Keeps one service queue for the whole process and hands out a handler that puts XPC jobs on it,
 * so state touched there shares one queue.
 */
#include "Updater/ServiceActor.hpp"

#include <string>

namespace tovel::updater {

ServiceActor::ServiceActor()
    : queue_(std::string(kAgentIdentifier) + ".queue", platform::DispatchQoS::unspecified) {}

ServiceActor& ServiceActor::shared() {
  static ServiceActor* const instance = new ServiceActor();  // lives as long as the process
  return *instance;
}

platform::XPCHandlerQueue ServiceActor::handlerQueue() const {
  return [queue = queue_](std::function<void()> job) { queue.async(std::move(job)); };
}

}  // namespace tovel::updater
