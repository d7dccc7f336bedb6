/*
 * Gives an object named properties and tells observers when they change. A write to a known
 * property runs through changeValue, which calls willChangeValue, the mutation and didChangeValue;
 * the first records the old value and the observers in the registry's pending list, and the last
 * takes that record back and notifies them. One mutex guards the registry, and it is released
 * before getters, setters or observers run, since they may call back into the object and
 * std::mutex is not recursive. A willChangeValue needs its didChangeValue on the same thread.
 */
#include "Platform/Objects/KeyValueObject.hpp"

#include "Platform/CoreFoundation/CFValues.hpp"
#include "Platform/Fatal.hpp"
#include "Platform/Objects/Exception.hpp"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace platform {

namespace {

// One observer, in either of two styles: a handler, or an observer object with its context. It is
// shared because a pending change may still hold it after it leaves the registry.
struct Registration {
  std::uint64_t id = 0;
  std::string keyPath;
  KeyValueObservingOptions options;
  // Observer-object style.
  std::weak_ptr<KeyValueObserver> observer;
  const KeyValueObserver* observerAddress = nullptr;
  void* context = nullptr;
  // Closure style.
  KeyValueObject::ChangeHandler handler;
  // Cleared on removal and tested in deliver, so a removed observer is skipped even when a pending
  // change still lists it.
  std::atomic<bool> active{true};

  bool wants(KeyValueObservingOptions option) const { return options.contains(option); }
};
using RegistrationRef = std::shared_ptr<Registration>;

// Made by willChangeValue and consumed by didChangeValue. The thread is part of the match, so two
// threads changing the same key do not take each other's record.
struct PendingChange {
  std::thread::id thread;
  std::string key;
  std::vector<RegistrationRef> observers;
  CFTypeRef oldValue;
};

// Holds either a stored value or, when computed is true, a getter and perhaps a setter; an empty
// setter makes the property read-only.
struct Property {
  CFTypeRef stored;
  bool computed = false;
  std::function<CFTypeRef()> getter;
  std::function<void(CFTypeRef)> setter;
};

// Turns an empty value into CFNull, so an observer can tell an empty property from a value it did
// not ask for.
CFTypeRef orNull(CFTypeRef value) { return value ? std::move(value) : CFTypeRef(kCFNull()); }

bool anyWants(const std::vector<RegistrationRef>& observers, KeyValueObservingOptions option) {
  return std::any_of(observers.begin(), observers.end(), [&](const auto& r) { return r->wants(option); });
}

// A handler takes precedence over an observer object. Locking the weak pointer keeps the observer
// alive during the call, and one that is already gone is skipped without an error.
void deliver(const Registration& registration, KeyValueObject& object, const KeyValueChange& change) {
  if (!registration.active) return;
  if (registration.handler) {
    registration.handler(object, change);
  } else if (auto observer = registration.observer.lock()) {
    observer->observeValue(registration.keyPath, object, change, registration.context);
  }
}

}  // namespace

struct KeyValueObject::Registry {
  mutable std::mutex mutex;
  std::vector<RegistrationRef> registrations;
  std::vector<PendingChange> pending;
  std::map<std::string, Property, std::less<>> properties;
  // Starts at 1 because an id of 0 marks an invalidated token.
  std::uint64_t nextId = 1;

  /// Gives `registration` its id and starts delivering to it.
  void add(const RegistrationRef& registration) {
    std::lock_guard lock(mutex);
    registration->id = nextId++;
    registrations.push_back(registration);
  }

  // Returns a snapshot, so callers can notify without the lock while observers are added or
  // removed. Key paths are compared as whole strings: a change of "a" does not reach an observer
  // of "a.b".
  std::vector<RegistrationRef> observersOf(std::string_view key) const {
    std::lock_guard lock(mutex);
    std::vector<RegistrationRef> result;
    for (const auto& r : registrations) {
      if (r->keyPath == key) result.push_back(r);
    }
    return result;
  }

  // Removes at most one registration, the newest that matches. The predicate runs under the mutex,
  // so it must not call back into the registry.
  RegistrationRef removeWhere(const std::function<bool(const Registration&)>& match) {
    std::lock_guard lock(mutex);
    auto it = std::find_if(registrations.rbegin(), registrations.rend(), [&](const auto& r) { return match(*r); });
    if (it == registrations.rend()) return nullptr;
    RegistrationRef removed = std::move(*it);
    removed->active = false;
    // A reverse iterator's base() is one element further on, hence the next. In [A, B, C] with it
    // at B, it.base() is C and std::next(it).base() is B.
    registrations.erase(std::next(it).base());
    return removed;
  }
};

struct KeyValueObservation::Link {
  std::weak_ptr<KeyValueObject::Registry> registry;  // never reassigned once the token exists
  std::atomic<std::uint64_t> id{0};                   // 0 once invalidated
};

KeyValueObservation::KeyValueObservation(std::unique_ptr<Link> link) : link_(std::move(link)) {}
KeyValueObservation::~KeyValueObservation() { invalidate(); }

void KeyValueObservation::invalidate() {
  // Safe to call from several threads at once: only the first call removes.
  std::uint64_t id = link_->id.exchange(0);
  if (id == 0) return;
  if (auto registry = link_->registry.lock()) {
    registry->removeWhere([id](const Registration& r) { return r.id == id; });
  }
}

KeyValueObject::KeyValueObject() : registry_(std::make_shared<Registry>()) {}
KeyValueObject::~KeyValueObject() = default;

// ---------------------------------------------------------------- coding

void KeyValueObject::declareProperty(std::string key, CFTypeRef initial) {
  std::lock_guard lock(registry_->mutex);
  registry_->properties[std::move(key)] = Property{std::move(initial), false, {}, {}};
}

void KeyValueObject::declareProperty(std::string key, std::function<CFTypeRef()> getter,
                                     std::function<void(CFTypeRef)> setter) {
  std::lock_guard lock(registry_->mutex);
  registry_->properties[std::move(key)] = Property{nullptr, true, std::move(getter), std::move(setter)};
}

CFTypeRef KeyValueObject::valueForKey(std::string_view key) const {
  // Copied out so it can run after the lock is released, as a getter may read other properties of
  // the same object. A computed property with an empty getter ends up in valueForUndefinedKey.
  std::function<CFTypeRef()> getter;
  {
    std::lock_guard lock(registry_->mutex);
    auto it = registry_->properties.find(key);
    if (it != registry_->properties.end()) {
      if (!it->second.computed) return it->second.stored;
      getter = it->second.getter;
    }
  }
  if (getter) return getter();
  return valueForUndefinedKey(key);
}

void KeyValueObject::setValue(CFTypeRef value, std::string_view key) {
  bool known = false;
  bool computed = false;
  std::function<void(CFTypeRef)> setter;
  {
    std::lock_guard lock(registry_->mutex);
    auto it = registry_->properties.find(key);
    if (it != registry_->properties.end()) {
      computed = it->second.computed;
      setter = it->second.setter;
      // A computed property without a setter counts as unknown, so writing to it goes to
      // setValueForUndefinedKey.
      known = !computed || setter;
    }
  }
  if (!known) return setValueForUndefinedKey(std::move(value), key);
  changeValue(key, [&] {
    if (computed) {
      setter(value);
      return;
    }
    std::lock_guard lock(registry_->mutex);
    // Looked up again, because the lock was released after the first search and willChangeValue
    // may have run observer code that declared the property anew.
    auto it = registry_->properties.find(key);
    if (it != registry_->properties.end()) it->second.stored = value;
  });
}

CFTypeRef KeyValueObject::valueForUndefinedKey(std::string_view key) const {
  Exception::raise(std::string(NSUnknownKeyException),
                   "valueForUndefinedKey: the object has no property for the key \"" + std::string(key) + "\"");
}

void KeyValueObject::setValueForUndefinedKey(CFTypeRef, std::string_view key) {
  Exception::raise(std::string(NSUnknownKeyException),
                   "setValueForUndefinedKey: the object has no writable property for the key \"" +
                       std::string(key) + "\"");
}

// ---------------------------------------------------------------- observing

namespace {

/// The change an observer added with `options` receives at once, if any.
std::optional<KeyValueChange> initialChange(const KeyValueObject& object, std::string_view keyPath,
                                            KeyValueObservingOptions options) {
  if (!options.contains(NSKeyValueObservingOptionInitial)) return std::nullopt;
  KeyValueChange initial;
  if (options.contains(NSKeyValueObservingOptionNew)) initial.newValue = orNull(object.valueForKey(keyPath));
  return initial;
}

}  // namespace

void KeyValueObject::addObserver(const std::shared_ptr<KeyValueObserver>& observer, std::string keyPath,
                                 KeyValueObservingOptions options, void* context) {
  if (!observer) return;
  // Read before registering: for an unknown key valueForKey can raise, and then no registration is
  // left behind.
  auto initial = initialChange(*this, keyPath, options);
  auto registration = std::make_shared<Registration>();
  registration->keyPath = std::move(keyPath);
  registration->options = options;
  registration->observer = observer;
  registration->observerAddress = observer.get();
  registration->context = context;
  registry_->add(registration);
  if (initial) deliver(*registration, *this, *initial);
}

// Matches whatever the context, so with several registrations for this observer and key path one
// call removes just the newest.
void KeyValueObject::removeObserver(const KeyValueObserver& observer, std::string_view keyPath) {
  auto removed = registry_->removeWhere(
      [&](const Registration& r) { return r.observerAddress == &observer && r.keyPath == keyPath; });
  if (!removed) {
    Exception::raise(std::string(NSRangeException), "Cannot remove an observer for the key path \"" +
                                                         std::string(keyPath) +
                                                         "\" because it is not registered as an observer.");
  }
}

void KeyValueObject::removeObserver(const KeyValueObserver& observer, std::string_view keyPath, void* context) {
  auto removed = registry_->removeWhere([&](const Registration& r) {
    return r.observerAddress == &observer && r.keyPath == keyPath && r.context == context;
  });
  if (!removed) {
    Exception::raise(std::string(NSRangeException), "Cannot remove an observer for the key path \"" +
                                                         std::string(keyPath) +
                                                         "\" with this context because it is not registered.");
  }
}

std::shared_ptr<KeyValueObservation> KeyValueObject::observe(std::string keyPath, KeyValueObservingOptions options,
                                                             ChangeHandler handler) {
  auto initial = initialChange(*this, keyPath, options);
  auto registration = std::make_shared<Registration>();
  registration->keyPath = std::move(keyPath);
  registration->options = options;
  registration->handler = std::move(handler);
  auto link = std::make_unique<KeyValueObservation::Link>();
  link->registry = registry_;
  registry_->add(registration);
  link->id = registration->id;
  // Made before the initial notification so a throwing handler cannot leave
  // a registration behind that nobody can remove.
  std::shared_ptr<KeyValueObservation> token(new KeyValueObservation(std::move(link)));
  if (initial) deliver(*registration, *this, *initial);
  return token;
}

void KeyValueObject::willChangeValue(std::string_view key) {
  auto observers = registry_->observersOf(key);
  CFTypeRef oldValue;
  // The old value has to be read before the mutation, and the getter is called only when an
  // observer asked for it.
  if (anyWants(observers, NSKeyValueObservingOptionOld)) oldValue = orNull(valueForKey(key));
  {
    std::lock_guard lock(registry_->mutex);
    // Recorded even with no observers, since didChangeValue ends in fatalError when it finds no
    // record.
    registry_->pending.push_back(PendingChange{std::this_thread::get_id(), std::string(key), observers, oldValue});
  }
  for (const auto& registration : observers) {
    if (!registration->wants(NSKeyValueObservingOptionPrior)) continue;
    KeyValueChange change;
    change.isPrior = true;
    if (registration->wants(NSKeyValueObservingOptionOld)) change.oldValue = oldValue;
    deliver(*registration, *this, change);
  }
}

void KeyValueObject::didChangeValue(std::string_view key) {
  std::optional<PendingChange> pending;
  {
    std::lock_guard lock(registry_->mutex);
    auto& stack = registry_->pending;
    // Searching from the end pairs nested changes inside out: after two willChangeValue calls for
    // one key, the first didChangeValue takes the second record. Comparing keys as well lets
    // changes of different keys overlap.
    auto it = std::find_if(stack.rbegin(), stack.rend(), [&](const PendingChange& p) {
      return p.thread == std::this_thread::get_id() && p.key == key;
    });
    if (it != stack.rend()) {
      pending = std::move(*it);
      stack.erase(std::next(it).base());
    }
  }
  if (!pending) fatalError("didChangeValue for the key \"" + std::string(key) + "\" without willChangeValue");
  CFTypeRef newValue;
  if (anyWants(pending->observers, NSKeyValueObservingOptionNew)) newValue = orNull(valueForKey(key));
  // Goes by the observers captured in willChangeValue, so one added during the change hears
  // nothing of it, and one removed is stopped by its active flag.
  for (const auto& registration : pending->observers) {
    KeyValueChange change;
    if (registration->wants(NSKeyValueObservingOptionNew)) change.newValue = newValue;
    if (registration->wants(NSKeyValueObservingOptionOld)) change.oldValue = pending->oldValue;
    deliver(*registration, *this, change);
  }
}

void KeyValueObject::changeValue(std::string_view key, const std::function<void()>& mutate) {
  willChangeValue(key);
  try {
    mutate();
  } catch (...) {
    // When the mutation throws, its record is discarded, or a later didChangeValue for this key
    // could pick up the stale one. Observers that got a prior change get no closing one.
    std::lock_guard lock(registry_->mutex);
    auto& stack = registry_->pending;
    auto it = std::find_if(stack.rbegin(), stack.rend(), [&](const PendingChange& p) {
      return p.thread == std::this_thread::get_id() && p.key == key;
    });
    if (it != stack.rend()) stack.erase(std::next(it).base());
    throw;
  }
  didChangeValue(key);
}

}  // namespace platform
