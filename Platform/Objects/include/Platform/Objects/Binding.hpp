#pragma once
// A two-way connection to a value owned elsewhere, as the declarative UI
// toolkit takes it: reading gets the value from its owner, writing hands the
// new value back to the owner. Copies share the two closures.

#include <functional>
#include <memory>
#include <utility>

namespace platform {

template <class Value>
class Binding {
 public:
  Binding(std::function<Value()> get, std::function<void(Value)> set)
      : get_(std::move(get)), set_(std::move(set)) {}

  /// A binding to a value that never changes (writes are ignored).
  static Binding constant(Value value) {
    return Binding([value] { return value; }, [](Value) {});
  }

  Value wrappedValue() const { return get_(); }
  void setWrappedValue(Value value) const { set_(std::move(value)); }

 private:
  std::function<Value()> get_;
  std::function<void(Value)> set_;
};

}  // namespace platform
