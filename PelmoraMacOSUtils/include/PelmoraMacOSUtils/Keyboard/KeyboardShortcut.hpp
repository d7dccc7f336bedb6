#pragma once
// A keyboard shortcut (a key with its modifier keys) and a subscription to
// it: the shortcut, where it is listened for and the handler its presses
// run. A subscription is live while it is referenced: the last reference
// going (or `cancel()`) ends it and releases the handler with everything
// the handler holds.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "Platform/Events/Event.hpp"

namespace pelmora::Keyboard {

struct Shortcut {
  /// Where presses of a shortcut are heard: while the app is active, or
  /// whichever app is active.
  enum class Scope : std::uint8_t { local, global };

  class Subscription;

  /// The key, as the character it types ("k").
  std::string key;
  platform::ModifierFlags modifiers = platform::ModifierFlags::none;

  friend bool operator==(const Shortcut&, const Shortcut&) = default;
};

class Shortcut::Subscription {
 public:
  using Handler = std::function<void()>;

  Subscription(Shortcut shortcut, Scope scope, Handler handler)
      : shortcut_(std::move(shortcut)), scope_(scope), handler_(std::move(handler)) {}
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;

  const Shortcut& shortcut() const { return shortcut_; }
  Scope scope() const { return scope_; }
  /// The handler presses run; empty once the subscription has ended.
  const Handler& handler() const { return handler_; }
  bool isActive() const { return static_cast<bool>(handler_); }
  /// Ends the subscription now, releasing the handler.
  void cancel() { handler_ = nullptr; }

 private:
  Shortcut shortcut_;
  Scope scope_;
  Handler handler_;
};

}  // namespace pelmora::Keyboard
