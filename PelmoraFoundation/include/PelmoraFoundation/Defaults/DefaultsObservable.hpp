#pragma once
// One defaults key kept in an observable property for main-actor code.
//
// `wrappedValue` starts with the stored value (or the default), writes every
// assignment to the store, and follows changes that anyone else makes to the
// key: a main-actor task reads the key's change stream and assigns each new
// value (the default for a removed or undecodable one). Readers are tracked
// by the observation registrar, and `projectedValue` gives a two-way binding
// that writes straight to the store.
//
// Coming to rest: an assignment whose encoded form equals the object the
// store's own domain holds for the key is not written again, so a change that
// comes back from the store is not echoed into it. Only the own domain
// counts: a value that equals a registered or global default is still
// written, so it stays when that default changes, and a removed or
// undecodable entry is replaced by the default.
//
// Use it from the main actor only. Made with `make`, owned by shared
// pointers; releasing the last one cancels the task, which ends the
// observation of the store.

#include <memory>
#include <optional>
#include <utility>

#include "PelmoraFoundation/Defaults/Defaults.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Objects/Binding.hpp"
#include "Platform/Objects/Observation.hpp"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsubobject-linkage"

namespace pelmora {

template <class T>
class DefaultsObservable final : public std::enable_shared_from_this<DefaultsObservable<T>> {
  struct PrivateTag {};

 public:
  /// Reads `key` through `defaults` (logging a value that does not decode)
  /// without writing anything, then starts the observation task, which
  /// begins observing the store when it first runs on the main actor.
  static std::shared_ptr<DefaultsObservable> make(Defaults::Key<T> key, T defaultValue, Defaults defaults = {}) {
    auto object = std::make_shared<DefaultsObservable>(PrivateTag{}, std::move(key), std::move(defaultValue),
                                                       std::move(defaults));
    object->start();
    return object;
  }

  DefaultsObservable(PrivateTag, Defaults::Key<T> key, T defaultValue, Defaults defaults)
      : defaults_(std::move(defaults)),
        default_(std::move(defaultValue)),
        key_(std::move(key)),
        wrappedValue_(defaults_.value(key_).value_or(default_)) {}

  ~DefaultsObservable() {
    if (task_) task_->cancel();
  }

  DefaultsObservable(const DefaultsObservable&) = delete;
  DefaultsObservable& operator=(const DefaultsObservable&) = delete;

  /// The current value (a tracked read).
  T wrappedValue() const {
    registrar_.access(kProperty);
    return wrappedValue_;
  }

  /// Stores `value` (observers are told) and writes it to the store.
  void setWrappedValue(T value) {
    registrar_.withMutation(kProperty, [&] {
      wrappedValue_ = std::move(value);
      write(wrappedValue_);
    });
  }

  /// Lets `change` edit the value in place, then writes the result.
  template <class Change>
    requires std::is_invocable_v<Change&, T&>
  void modifyWrappedValue(Change&& change) {
    registrar_.access(kProperty);
    registrar_.withMutation(kProperty, [&] {
      std::forward<Change>(change)(wrappedValue_);
      write(wrappedValue_);
    });
  }

  /// A new binding: reading is a tracked read of `wrappedValue`; writing goes
  /// straight to the store, and reaches `wrappedValue` once the task has
  /// received the store's change. It keeps the object alive; both of its
  /// closures check that they run on the main actor.
  platform::Binding<T> projectedValue() {
    auto self = this->shared_from_this();
    return platform::Binding<T>(
        [self] {
          platform::MainActor::assertIsolated();
          return self->wrappedValue();
        },
        [self](T value) {
          platform::MainActor::assertIsolated();
          self->defaults_.setValue(self->key_, value);
        });
  }

  const Defaults::Key<T>& key() const { return key_; }
  const T& defaultValue() const { return default_; }
  const Defaults& defaults() const { return defaults_; }

 private:
  static constexpr std::string_view kProperty = "wrappedValue";

  /// The Write of the key, unless the store's own domain holds the same object.
  void write(const T& value) {
    try {
      CFEncoder encoder;
      encoder.setAllowExtendedTypes(false);
      const auto& storage = defaults_.storage();
      const auto own = storage->persistentDomainForName(storage->domainName());
      if (own && platform::CFEqual(encoder.encode(value), own->get(key_.rawValue))) return;
    } catch (...) {
      // Not encodable: the Write below reports it.
    }
    defaults_.setValue(key_, value);
  }

  void start() {
    std::weak_ptr<DefaultsObservable> weak = this->shared_from_this();
    task_.emplace(
        [weak, defaults = defaults_, key = key_]() -> platform::Async<void> {
          auto iterator = defaults.notifications(key).makeAsyncIterator();
          for (;;) {
            std::optional<std::optional<T>> element = co_await iterator.next();
            if (!element) co_return;  // cancelled
            auto self = weak.lock();
            if (!self) co_return;
            self->setWrappedValue(element->has_value() ? std::move(**element) : self->default_);
          }
        },
        platform::TaskOptions().withIsolation(platform::MainActor::shared()));
  }

  Defaults defaults_;
  T default_;
  Defaults::Key<T> key_;
  T wrappedValue_;
  std::optional<platform::Task<void>> task_;
  mutable platform::ObservationRegistrar registrar_;
};

}  // namespace pelmora

#pragma GCC diagnostic pop
