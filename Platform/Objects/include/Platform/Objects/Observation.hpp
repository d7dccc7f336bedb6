#pragma once
// Observation of observable objects: an object keeps an
// `ObservationRegistrar` and reports reads and changes of its observable
// properties to it; code that wants to hear of changes runs its reads inside
// `withObservationTracking` and is told once, before the first later change
// of anything it read.
//
//   class Counter {
//    public:
//     int value() const { registrar_.access("value"); return value_; }
//     void setValue(int v) { registrar_.withMutation("value", [&] { value_ = v; }); }
//    private:
//     platform::ObservationRegistrar registrar_;
//     int value_ = 0;
//   };
//   platform::withObservationTracking([&] { return counter.value(); }, [] { /* about to change */ });
//
// Threads: any thread may read, change and track. `onChange` runs on the
// thread that makes the change, before it, with no lock held.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

namespace observation_detail {
struct RegistrarState;

/// The properties read during one tracked call, collected per thread.
struct AccessList {
  std::vector<std::pair<std::weak_ptr<RegistrarState>, std::string>> accesses;
  AccessList* outer = nullptr;
};

/// Starts collecting on this thread; `finish` stops and installs `onChange`
/// on everything that was read.
AccessList* beginTracking(AccessList& list);
void finishTracking(AccessList& list, std::function<void()> onChange);
}  // namespace observation_detail

class ObservationRegistrar {
 public:
  ObservationRegistrar();
  ~ObservationRegistrar();
  ObservationRegistrar(const ObservationRegistrar&) = delete;
  ObservationRegistrar& operator=(const ObservationRegistrar&) = delete;

  /// Records a read of `property` for the tracking running on this thread.
  void access(std::string_view property) const;
  /// Before a change of `property`: each tracking that read it is told
  /// (once) and ends.
  void willSet(std::string_view property);
  /// After a change of `property`.
  void didSet(std::string_view property);

  /// `willSet`, `mutation`, `didSet` (also when `mutation` throws).
  template <class Mutation>
  decltype(auto) withMutation(std::string_view property, Mutation&& mutation) {
    willSet(property);
    struct After {
      ObservationRegistrar& registrar;
      std::string_view property;
      ~After() { registrar.didSet(property); }
    } after{*this, property};
    return std::forward<Mutation>(mutation)();
  }

 private:
  std::shared_ptr<observation_detail::RegistrarState> state_;
};

/// Runs `apply` and returns its result. `onChange` runs once, before the
/// first change of any observable property `apply` read; later changes are
/// not reported (track again to hear of them).
template <class Apply>
decltype(auto) withObservationTracking(Apply&& apply, std::function<void()> onChange) {
  observation_detail::AccessList list;
  observation_detail::beginTracking(list);
  struct Finish {
    observation_detail::AccessList& list;
    std::function<void()>& onChange;
    ~Finish() { observation_detail::finishTracking(list, std::move(onChange)); }
  } finish{list, onChange};
  return std::forward<Apply>(apply)();
}

}  // namespace platform
