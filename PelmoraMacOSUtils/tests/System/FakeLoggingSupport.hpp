/*
 * Answers the class lookups and selector calls through which a log stream is built at run time. A
 * class found by name makes an object on "alloc"; "initWithLiveSource:" then gives that object a
 * record, which the later selectors fill in. The fake keeps the same records, so a test can
 * inspect a stream after its object is gone, and emitted entries reach the handlers of the active
 * ones. The records are guarded by one mutex, while the fault switches are plain fields to be set
 * before use.
 */
#pragma once
// A stand-in for the private logging framework, installed at its path for
// one test: its live streams record how they were set up, and the test
// writes entries into every active one with `emit`.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "PelmoraMacOSUtils/System/OSLogStream.hpp"
#include "Platform/CoreFoundation/CFValues.hpp"
#include "Platform/Frameworks/FrameworkBundle.hpp"

namespace pelmora::testing {

class FakeLoggingSupport final : public platform::FrameworkBundle,
                                 public std::enable_shared_from_this<FakeLoggingSupport> {
 public:
  using Handler = std::function<void(std::shared_ptr<platform::RuntimeObject>)>;

  /// What the framework gets wrong, set before a stream is made.
  bool loadFails = false;
  // The transparent comparator lets a string_view be looked up without building a string.
  std::set<std::string, std::less<>> missingClasses;
  bool streamClassAllocates = true;
  // When false, only this one selector is denied; the object still claims to respond to the
  // others.
  bool streamRespondsToInitWithLiveSource = true;
  // When false, the initialiser answers with an empty value and no record is made, so the stream
  // never appears in the list.
  bool initWithLiveSourceAnswers = true;
  /// The initialised stream object adopts the stream protocol.
  bool streamIsLiveStream = true;

  /// How often the framework was asked to load.
  std::atomic<int> loadAttempts{0};

  /// One live stream made by the framework.
  struct LiveStream {
    std::optional<platform::Predicate> predicate;
    // Set by the selector call itself, so a test can tell that no filter was ever passed.
    bool filterSet = false;
    std::optional<std::uint64_t> flags;
    bool active = false;
    // A count rather than a flag, so that a stream invalidated twice is noticed.
    int invalidations = 0;
    Handler handler;
  };

  FakeLoggingSupport() {
    liveSource_ = std::make_shared<Class>(*this, "OSLogEventLiveSource");
    liveStream_ = std::make_shared<Class>(*this, "OSLogEventLiveStream");
    proxy_ = std::make_shared<Class>(*this, "OSLogEventProxy");
  }

  bool load() override {
    // Counted before the outcome is decided, so failed loads are included.
    ++loadAttempts;
    return !loadFails;
  }
  std::shared_ptr<platform::RuntimeClass> classNamed(std::string_view name) const override {
    // The fault switch comes first and hides a class that does exist; a name that is not one of
    // the three also gives null.
    if (missingClasses.contains(name)) return nullptr;
    for (const auto& each : {liveSource_, liveStream_, proxy_}) {
      if (each->name() == name) return each;
    }
    return nullptr;
  }

  /// The streams made so far, in order (copies of their records).
  std::vector<LiveStream> streams() const {
    std::lock_guard lock(mutex_);
    std::vector<LiveStream> copies;
    for (const auto& each : streams_) copies.push_back(*each);
    return copies;
  }
  std::size_t activeStreams() const {
    std::lock_guard lock(mutex_);
    std::size_t count = 0;
    for (const auto& each : streams_) count += each->active ? 1 : 0;
    return count;
  }

  /// Writes one entry into every active stream (a proxy with `message`, or
  /// an object that is no proxy when `asProxy` is false).
  void emit(std::optional<std::string> message, bool asProxy = true) {
    // The handlers are copied under the lock and called after it is released. A handler that led
    // to "invalidate" would otherwise lock the same non-recursive mutex again and deadlock.
    std::vector<Handler> handlers;
    {
      std::lock_guard lock(mutex_);
      for (const auto& each : streams_) {
        if (each->active && each->handler) handlers.push_back(each->handler);
      }
    }
    std::shared_ptr<platform::RuntimeObject> entry;
    if (asProxy) {
      entry = std::make_shared<Proxy>(proxy_, std::move(message));
    } else {
      // The same C++ type is used, but with the live source's class, so only a check of the
      // runtime class can tell that it is no proxy.
      entry = std::make_shared<Proxy>(liveSource_, std::move(message));
    }
    for (const auto& handler : handlers) handler(entry);
  }

 private:
  class Class final : public platform::RuntimeClass {
   public:
    Class(FakeLoggingSupport& owner, std::string name) : RuntimeClass(std::move(name), {"NSObject"}), owner_(owner) {}
    bool respondsToSelector(std::string_view selector) const override { return selector == "alloc"; }
    std::any perform(std::string_view, std::vector<std::any>) override {
      if (name() == "OSLogEventLiveStream" && !owner_.streamClassAllocates) return {};
      // The class has no shared pointer to itself at hand, so it asks the owner for the one stored
      // under its name.
      auto self = std::static_pointer_cast<Class>(owner_.classNamed(name()));
      // std::any gives back only the exact type it was filled with, so the object is wrapped as a
      // pointer to the base type.
      return std::shared_ptr<platform::RuntimeObject>(std::make_shared<Object>(owner_, self));
    }

   private:
    // A plain reference, as the owner holds the classes and a shared pointer back would form a
    // cycle. The fake must therefore outlive the use of its classes and their objects.
    FakeLoggingSupport& owner_;
  };

  /// A plain instance (a live source, or a live stream before and after
  /// "initWithLiveSource:").
  class Object final : public platform::RuntimeInstance, public std::enable_shared_from_this<Object> {
   public:
    Object(FakeLoggingSupport& owner, std::shared_ptr<platform::RuntimeClass> type)
        : RuntimeInstance(std::move(type)), owner_(owner) {}
    bool respondsToSelector(std::string_view selector) const override {
      if (selector == "initWithLiveSource:") return owner_.streamRespondsToInitWithLiveSource;
      return true;
    }
    bool conformsToProtocol(std::string_view protocol) const override {
      if (protocol == "OSLogEventLiveStream" && !owner_.streamIsLiveStream) return false;
      return RuntimeInstance::conformsToProtocol(protocol);
    }
    std::any perform(std::string_view selector, std::vector<std::any> arguments) override {
      // Held for the whole call, which is possible because no selector here runs the event
      // handler.
      std::lock_guard lock(owner_.mutex_);
      if (selector == "init") return self();
      if (selector == "initWithLiveSource:") {
        if (!owner_.initWithLiveSourceAnswers || !platform::RuntimeObject::cast(arguments.at(0))) return {};
        // The record exists from here on, so the filter, flags, handler, "activate" and
        // "invalidate" selectors may be sent only after this initialiser has succeeded.
        record_ = std::make_shared<LiveStream>();
        owner_.streams_.push_back(record_);
        return self();
      }
      if (selector == "setFilterPredicate:") {
        record_->predicate = std::any_cast<platform::Predicate>(arguments.at(0));
        record_->filterSet = true;
      } else if (selector == "setValue:forKey:") {
        // The value is the first argument and the key the second; keys other than "flags" are
        // ignored.
        if (std::any_cast<std::string>(arguments.at(1)) == "flags") {
          auto number = platform::cfCast<platform::CFNumber>(std::any_cast<platform::CFTypeRef>(arguments.at(0)));
          record_->flags = number->unsignedLongLongValue();
        }
      } else if (selector == "setEventHandler:") {
        record_->handler = std::any_cast<Handler>(arguments.at(0));
      } else if (selector == "activate") {
        record_->active = true;
      } else if (selector == "invalidate") {
        record_->active = false;
        ++record_->invalidations;
        // Dropping the handler also releases whatever it captured, and emit then has nothing left
        // to call.
        record_->handler = nullptr;
      }
      return {};
    }

   private:
    std::any self() { return std::shared_ptr<platform::RuntimeObject>(shared_from_this()); }
    FakeLoggingSupport& owner_;
    std::shared_ptr<LiveStream> record_;
  };

  class Proxy final : public platform::RuntimeInstance {
   public:
    Proxy(std::shared_ptr<platform::RuntimeClass> type, std::optional<std::string> message)
        : RuntimeInstance(std::move(type)), message_(std::move(message)) {}
    bool respondsToSelector(std::string_view selector) const override { return selector == "composedMessage"; }
    std::any perform(std::string_view, std::vector<std::any>) override {
      // An entry without a message answers with an empty value, which the stream delivers as an
      // event whose message is missing.
      return message_ ? std::any(*message_) : std::any();
    }

   private:
    std::optional<std::string> message_;
  };

  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<LiveStream>> streams_;
  std::shared_ptr<Class> liveSource_;
  std::shared_ptr<Class> liveStream_;
  std::shared_ptr<Class> proxy_;
};

/// Installs a fake framework at the logging framework's path for the scope.
class ScopedLoggingSupport {
 public:
  // The framework member is declared further down but already initialised here, since members are
  // set up before the constructor body runs.
  ScopedLoggingSupport() { platform::FrameworkBundle::install(OSLogStream::frameworkPath, framework); }
  ~ScopedLoggingSupport() { platform::FrameworkBundle::install(OSLogStream::frameworkPath, nullptr); }
  // A copy's destructor would remove the fake while the other scope still relied on it.
  ScopedLoggingSupport(const ScopedLoggingSupport&) = delete;
  ScopedLoggingSupport& operator=(const ScopedLoggingSupport&) = delete;

  std::shared_ptr<FakeLoggingSupport> framework = std::make_shared<FakeLoggingSupport>();
};

}  // namespace pelmora::testing
