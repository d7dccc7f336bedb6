#pragma once
// The one process-wide backend of a platform facility: tests or a desktop
// backend install their own, and until one is installed (or after
// installing none) the headless backend answers. Safe to use from any
// thread.
//
//   using Slot = platform::InstalledBackend<Pasteboard, HeadlessPasteboard>;
//   std::shared_ptr<Pasteboard> Pasteboard::general() { return Slot::current(); }
//   void Pasteboard::install(std::shared_ptr<Pasteboard> p) { Slot::install(std::move(p)); }
//
// A facility whose default needs more than a default constructor names a
// `Make` type whose static `make()` returns it (`Headless` is then unused).

#include <memory>
#include <mutex>

namespace platform {

template <class Interface, class Headless>
struct MakeHeadlessBackend {
  static std::shared_ptr<Interface> make() { return std::make_shared<Headless>(); }
};

template <class Interface, class Headless, class Make = MakeHeadlessBackend<Interface, Headless>>
class InstalledBackend {
 public:
  InstalledBackend() = delete;

  /// The installed backend, made by `Make` (headless) on first use.
  static std::shared_ptr<Interface> current() {
    auto& state = slot();
    std::lock_guard lock(state.mutex);
    if (!state.backend) state.backend = Make::make();
    return state.backend;
  }

  /// Installs `backend`; none brings a fresh default one back.
  static void install(std::shared_ptr<Interface> backend) {
    auto& state = slot();
    std::lock_guard lock(state.mutex);
    state.backend = std::move(backend);
  }

 private:
  struct State {
    std::mutex mutex;
    std::shared_ptr<Interface> backend;
  };
  static State& slot() {
    static auto* state = new State;  // alive for the whole process
    return *state;
  }
};

}  // namespace platform
