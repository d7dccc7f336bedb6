#pragma once
// The dispatch quality of service that matches a task priority.

#include "Platform/Concurrency/DispatchQueue.hpp"
#include "Platform/Concurrency/Task.hpp"

namespace pelmora::DispatchQoS {

/// `high` (= `userInitiated`) gives `userInitiated`, `low` (= `utility`)
/// `utility`, `background` `background`; anything else, `medium` included,
/// `default_`.
constexpr platform::DispatchQoS fromTaskPriority(platform::TaskPriority priority) {
  if (priority == platform::TaskPriority::high) return platform::DispatchQoS::userInitiated;
  if (priority == platform::TaskPriority::low) return platform::DispatchQoS::utility;
  if (priority == platform::TaskPriority::background) return platform::DispatchQoS::background;
  return platform::DispatchQoS::default_;
}

}  // namespace pelmora::DispatchQoS
