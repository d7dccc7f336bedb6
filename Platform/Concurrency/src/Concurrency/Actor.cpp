/*
 * Ties each actor to a serial executor, either one made for it or one passed in and checked, and
 * builds isolations from an actor or a bare executor.
 */
#include "Platform/Concurrency/Actor.hpp"

#include "Platform/Fatal.hpp"

namespace platform {

Actor::Actor() : executor_(SerialExecutor::make()) {}

Actor::Actor(std::shared_ptr<Executor> executor) : executor_(std::move(executor)) {
  precondition(executor_ != nullptr && executor_->isSerial(), "An actor needs a serial executor");
}

Actor::~Actor() = default;

void Actor::assertIsolated(std::source_location where) const {
  if (!isIsolated()) fatalError("Incorrect actor executor assumption: not running on the actor", where);
}

// An actor no shared_ptr owns gives a null lock() here, not an exception.
Isolation::Isolation(const Actor& actor)
    : executor_(actor.executor()), keepAlive_(actor.weak_from_this().lock()) {}

Isolation::Isolation(std::shared_ptr<Executor> executor) : executor_(std::move(executor)) {}

}  // namespace platform
