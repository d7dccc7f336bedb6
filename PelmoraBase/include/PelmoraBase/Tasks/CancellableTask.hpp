#pragma once
// The platform's task as a `Cancellable`: `cancel()` requests cancellation of
// the task and gives up the handle. One owner uses it at a time.

#include <optional>
#include <utility>

#include "Platform/Concurrency/Task.hpp"
#include "PelmoraBase/Observers/Cancellable.hpp"

namespace pelmora {

template <class T>
class CancellableTask final : public Cancellable {
 public:
  explicit CancellableTask(platform::Task<T> task) : task_(std::move(task)) {}

  void cancel() override {
    if (!task_) return;
    task_->cancel();
    task_.reset();
  }

  /// The task, until `cancel()` gave it up.
  const std::optional<platform::Task<T>>& task() const noexcept { return task_; }

 private:
  std::optional<platform::Task<T>> task_;
};

}  // namespace pelmora
