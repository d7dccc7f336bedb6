#pragma once
// The base of stand-in objects whose properties are read and written by
// key (key-value coding) and observed per key (key-value observing).
//
// Values are property-list objects (`CFTypeRef`); an empty reference means
// the property has no value. A key path is one key: a dot in it has no
// meaning of its own ("a.b" names the property "a.b"), so dotted names such
// as user-defaults keys can be observed directly.
//
// Declaring properties: a subclass declares each key in its constructor,
// either stored (`declareProperty(key, initial)`: the base keeps the value)
// or computed (`declareProperty(key, getter, setter)`). `setValue` on a
// declared key notifies observers by itself. A subclass that changes a value
// in another way brackets the change with `willChangeValue`/`didChangeValue`
// (or `changeValue`). A subclass with keys of its own making (a store of
// arbitrary keys) overrides `valueForKey` and `setValue` instead.
// Unknown keys raise `NSUnknownKeyException` (a `platform::Exception`) from
// `valueForUndefinedKey`/`setValueForUndefinedKey`.
//
// Observing, in two styles:
// - observer objects: `addObserver(observer, keyPath, options, context)`,
//   called back through `KeyValueObserver::observeValue`, removed with
//   `removeObserver`; removing a registration that does not exist raises
//   `NSRangeException`. The object holds its observers weakly: an observer
//   that is destroyed while registered is skipped, never called.
// - closures: `observe(keyPath, options, handler)` returns a
//   `KeyValueObservation`; `invalidate()` or destroying it ends the
//   observation.
// Options: new (1) puts the new value in the change, old (2) the old value,
// initial (4) sends one notification during registration, before it
// returns, prior (8) sends one more notification before each change
// (`isPrior`, with the old value when old is set). A requested value that is
// absent is reported as the null object (`kCFNull()`), so a cleared property
// reports the null object as its new value.
//
// Threads: any thread may read, write and observe. Callbacks run
// synchronously on the thread that makes the change, with no lock held, so
// they may read, write and (un)register themselves. An exception thrown by a
// callback reaches the code that made the change. A removed or invalidated
// registration receives no notification that starts after its removal.

#include "Platform/CoreFoundation/CFType.hpp"
#include "Platform/SharedObject.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

struct KeyValueObservingOptions {
  unsigned rawValue = 0;

  constexpr KeyValueObservingOptions() = default;
  constexpr explicit KeyValueObservingOptions(unsigned raw) : rawValue(raw) {}

  constexpr bool contains(KeyValueObservingOptions other) const {
    return (rawValue & other.rawValue) == other.rawValue;
  }
  friend constexpr KeyValueObservingOptions operator|(KeyValueObservingOptions a, KeyValueObservingOptions b) {
    return KeyValueObservingOptions(a.rawValue | b.rawValue);
  }
  friend constexpr bool operator==(KeyValueObservingOptions, KeyValueObservingOptions) = default;
};

inline constexpr KeyValueObservingOptions NSKeyValueObservingOptionNew{1};
inline constexpr KeyValueObservingOptions NSKeyValueObservingOptionOld{2};
inline constexpr KeyValueObservingOptions NSKeyValueObservingOptionInitial{4};
inline constexpr KeyValueObservingOptions NSKeyValueObservingOptionPrior{8};

enum class KeyValueChangeKind { setting = 1, insertion = 2, removal = 3, replacement = 4 };

/// One notification. `newValue` is set (possibly to the null object) when
/// the option new was given and the notification is not a prior one;
/// `oldValue` is set when the option old was given (and not for the initial
/// notification). An empty reference means the entry is not in the change.
struct KeyValueChange {
  KeyValueChangeKind kind = KeyValueChangeKind::setting;
  CFTypeRef newValue;
  CFTypeRef oldValue;
  bool isPrior = false;
};

class KeyValueObject;

/// An observer object of the first registration style.
class KeyValueObserver {
 public:
  virtual ~KeyValueObserver() = default;
  virtual void observeValue(const std::string& keyPath, KeyValueObject& object, const KeyValueChange& change,
                            void* context) = 0;
};

/// The token of a closure observation. Ends the observation when it is
/// invalidated or destroyed; outliving the observed object is harmless.
class KeyValueObservation {
 public:
  ~KeyValueObservation();
  KeyValueObservation(const KeyValueObservation&) = delete;
  KeyValueObservation& operator=(const KeyValueObservation&) = delete;

  /// Ends the observation; later calls do nothing. Any thread may call it.
  void invalidate();

 private:
  friend class KeyValueObject;
  struct Link;
  explicit KeyValueObservation(std::unique_ptr<Link> link);
  std::unique_ptr<Link> link_;
};

class KeyValueObject : public virtual SharedObject {
 public:
  std::shared_ptr<KeyValueObject> shared_from_this() { return sharedSelf<KeyValueObject>(); }
  std::shared_ptr<const KeyValueObject> shared_from_this() const { return sharedSelf<KeyValueObject>(); }
  std::weak_ptr<KeyValueObject> weak_from_this() { return weakSelf<KeyValueObject>(); }
  std::weak_ptr<const KeyValueObject> weak_from_this() const { return weakSelf<KeyValueObject>(); }

  using ChangeHandler = std::function<void(KeyValueObject& object, const KeyValueChange& change)>;

  KeyValueObject();
  virtual ~KeyValueObject();
  KeyValueObject(const KeyValueObject&) = delete;
  KeyValueObject& operator=(const KeyValueObject&) = delete;

  // Key-value coding.

  /// The value of a declared property; otherwise `valueForUndefinedKey`.
  virtual CFTypeRef valueForKey(std::string_view key) const;
  /// Sets a declared, writable property and notifies its observers;
  /// otherwise `setValueForUndefinedKey`.
  virtual void setValue(CFTypeRef value, std::string_view key);
  /// Raises `NSUnknownKeyException`.
  virtual CFTypeRef valueForUndefinedKey(std::string_view key) const;
  /// Raises `NSUnknownKeyException`.
  virtual void setValueForUndefinedKey(CFTypeRef value, std::string_view key);

  // Key-value observing.

  void addObserver(const std::shared_ptr<KeyValueObserver>& observer, std::string keyPath,
                   KeyValueObservingOptions options, void* context = nullptr);
  /// Removes the most recent registration of `observer` for `keyPath`;
  /// raises `NSRangeException` when there is none.
  void removeObserver(const KeyValueObserver& observer, std::string_view keyPath);
  /// The same, limited to registrations made with `context`.
  void removeObserver(const KeyValueObserver& observer, std::string_view keyPath, void* context);

  [[nodiscard]] std::shared_ptr<KeyValueObservation> observe(std::string keyPath, KeyValueObservingOptions options,
                                                             ChangeHandler handler);

  /// Announce a change of `key` made outside `setValue`. Calls pair up per
  /// thread, innermost first; `didChangeValue` without a matching
  /// `willChangeValue` on the same thread stops the process.
  void willChangeValue(std::string_view key);
  void didChangeValue(std::string_view key);
  /// `willChangeValue`, `mutate`, `didChangeValue`; when `mutate` throws,
  /// observers get no after-change notification and the exception goes on.
  void changeValue(std::string_view key, const std::function<void()>& mutate);

 protected:
  /// A stored property holding `initial`.
  void declareProperty(std::string key, CFTypeRef initial = nullptr);
  /// A computed property; without a setter it is read-only and `setValue`
  /// on it goes to `setValueForUndefinedKey`.
  void declareProperty(std::string key, std::function<CFTypeRef()> getter,
                       std::function<void(CFTypeRef)> setter = {});

 private:
  friend class KeyValueObservation;
  struct Registry;
  std::shared_ptr<Registry> registry_;
};

}  // namespace platform
