#pragma once
// Elements of the user interface of running applications, as the
// accessibility interface shows them: each element answers named attributes
// (property-list objects), parameterized attributes and actions, and posts
// named notifications that observers receive on the main thread.
//
// The calls below are those of the platform and answer an `AXError` status;
// they go to the installed `AccessibilityBackend`. Where no desktop backend
// runs it is a `HeadlessAccessibility`: a tree of elements that tests build,
// read and change as the applications would, and whose notifications they
// post.
//
// Elements are `AXUIElementRef` objects (a kind of the object model, with
// its own type identifier); two references to the same element are equal.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Accessibility/AXValue.hpp"
#include "Platform/CoreFoundation/CoreFoundation.hpp"

namespace platform {

class RunningApplication;

using AXProcessID = std::int32_t;

CFTypeID AXUIElementGetTypeID();

/// A reference to one element of one process's interface. `handle` is the
/// backend's name of the element inside that process (0: the application
/// itself); the system-wide element has process 0 and handle 0.
class AXUIElement final : public CFType {
 public:
  CFTypeID typeID() const override { return AXUIElementGetTypeID(); }
  bool isEqual(const CFType& other) const override;
  std::size_t hash() const override;
  std::string description() const override;

  AXProcessID processIdentifier() const { return process_; }
  std::uint64_t handle() const { return handle_; }
  bool isSystemWide() const { return process_ == 0 && handle_ == 0; }

  AXUIElement(AXProcessID process, std::uint64_t handle) : process_(process), handle_(handle) {}

 private:
  AXProcessID process_;
  std::uint64_t handle_;
};
using AXUIElementRef = std::shared_ptr<AXUIElement>;

// ---------------------------------------------------------------- run loop

/// Where observer deliveries are scheduled. Only the main run loop exists
/// here; its events run on the main actor.
class CFRunLoop;
using CFRunLoopRef = std::shared_ptr<CFRunLoop>;
using CFRunLoopMode = std::string_view;
inline constexpr CFRunLoopMode kCFRunLoopDefaultMode = "kCFRunLoopDefaultMode";
inline constexpr CFRunLoopMode kCFRunLoopCommonModes = "kCFRunLoopCommonModes";

CFTypeID CFRunLoopSourceGetTypeID();

/// A source of events for a run loop; it delivers only while it is added
/// to the main run loop in the default mode (directly or by the common modes).
class CFRunLoopSource final : public CFType {
 public:
  CFTypeID typeID() const override { return CFRunLoopSourceGetTypeID(); }
  bool isScheduledInDefaultMode() const;

  CFRunLoopSource() = default;

 private:
  friend void CFRunLoopAddSource(const CFRunLoopRef&, const std::shared_ptr<CFRunLoopSource>&, CFRunLoopMode);
  friend void CFRunLoopRemoveSource(const CFRunLoopRef&, const std::shared_ptr<CFRunLoopSource>&, CFRunLoopMode);
  mutable std::mutex mutex_;
  std::set<std::string, std::less<>> modes_;
};
using CFRunLoopSourceRef = std::shared_ptr<CFRunLoopSource>;

CFRunLoopRef CFRunLoopGetMain();
void CFRunLoopAddSource(const CFRunLoopRef& loop, const CFRunLoopSourceRef& source, CFRunLoopMode mode);
void CFRunLoopRemoveSource(const CFRunLoopRef& loop, const CFRunLoopSourceRef& source, CFRunLoopMode mode);

// ---------------------------------------------------------------- observers

class AXObserver;
using AXObserverRef = std::shared_ptr<AXObserver>;

/// Called on the main thread for a notification `name` posted by `element`.
using AXObserverCallback = void (*)(const AXObserverRef& observer, const AXUIElementRef& element,
                                    std::string_view name, void* refcon);
/// As above, with the notification's information: a dictionary, or the null
/// object when it has none.
using AXObserverCallbackWithInfo = void (*)(const AXObserverRef& observer, const AXUIElementRef& element,
                                            std::string_view name, const CFTypeRef& info, void* refcon);

CFTypeID AXObserverGetTypeID();

/// Receives the notifications registered on it for elements of one process,
/// while its run-loop source is scheduled. Releasing the last reference ends
/// every registration.
class AXObserver final : public CFType, public std::enable_shared_from_this<AXObserver> {
 public:
  CFTypeID typeID() const override { return AXObserverGetTypeID(); }

  struct Registration {
    AXUIElementRef element;
    std::string name;
    void* refcon;
  };

  AXProcessID processIdentifier() const { return process_; }
  const CFRunLoopSourceRef& runLoopSource() const { return source_; }
  /// The registrations, in the order they were made.
  std::vector<Registration> registrations() const;

  /// Calls the observer's callback for `element` and `name` with the
  /// context of every registration that matches `matches` (main thread).
  void deliver(const AXUIElementRef& element, std::string_view name, const CFTypeRef& info,
               const std::function<bool(const Registration&)>& matches);

  AXObserver(AXProcessID process, AXObserverCallback callback, AXObserverCallbackWithInfo infoCallback);

 private:
  friend AXError AXObserverAddNotification(const AXObserverRef&, const AXUIElementRef&, std::string_view, void*);
  friend AXError AXObserverRemoveNotification(const AXObserverRef&, const AXUIElementRef&, std::string_view);

  AXProcessID process_;
  AXObserverCallback callback_;
  AXObserverCallbackWithInfo infoCallback_;
  CFRunLoopSourceRef source_ = std::make_shared<CFRunLoopSource>();
  mutable std::mutex mutex_;
  std::vector<Registration> registrations_;
};

AXError AXObserverCreate(AXProcessID process, AXObserverCallback callback, AXObserverRef* outObserver);
AXError AXObserverCreateWithInfoCallback(AXProcessID process, AXObserverCallbackWithInfo callback,
                                         AXObserverRef* outObserver);
AXError AXObserverAddNotification(const AXObserverRef& observer, const AXUIElementRef& element,
                                  std::string_view notification, void* refcon);
AXError AXObserverRemoveNotification(const AXObserverRef& observer, const AXUIElementRef& element,
                                     std::string_view notification);
CFRunLoopSourceRef AXObserverGetRunLoopSource(const AXObserverRef& observer);

// ---------------------------------------------------------------- elements

/// Options of `AXUIElementCopyMultipleAttributeValues`.
using AXCopyMultipleAttributeOptions = std::uint32_t;
/// Stop at the first attribute that cannot be read and answer its status;
/// without it, each such attribute is an `AXValue` holding its status.
inline constexpr AXCopyMultipleAttributeOptions kAXCopyMultipleAttributeOptionStopOnError = 1;

/// The key of the trust check's options: whether to ask the user.
inline constexpr std::string_view kAXTrustedCheckOptionPrompt = "AXTrustedCheckOptionPrompt";

AXUIElementRef AXUIElementCreateSystemWide();
AXUIElementRef AXUIElementCreateApplication(AXProcessID process);

AXError AXUIElementCopyAttributeNames(const AXUIElementRef& element, CFArrayRef* names);
AXError AXUIElementCopyAttributeValue(const AXUIElementRef& element, std::string_view attribute, CFTypeRef* value);
AXError AXUIElementCopyMultipleAttributeValues(const AXUIElementRef& element, const CFArrayRef& attributes,
                                               AXCopyMultipleAttributeOptions options, CFArrayRef* values);
AXError AXUIElementCopyParameterizedAttributeNames(const AXUIElementRef& element, CFArrayRef* names);
AXError AXUIElementCopyParameterizedAttributeValue(const AXUIElementRef& element, std::string_view attribute,
                                                   const CFTypeRef& parameter, CFTypeRef* result);
AXError AXUIElementIsAttributeSettable(const AXUIElementRef& element, std::string_view attribute, bool* settable);
AXError AXUIElementSetAttributeValue(const AXUIElementRef& element, std::string_view attribute,
                                     const CFTypeRef& value);
AXError AXUIElementCopyActionNames(const AXUIElementRef& element, CFArrayRef* names);
AXError AXUIElementCopyActionDescription(const AXUIElementRef& element, std::string_view action,
                                         CFStringRef* description);
AXError AXUIElementPerformAction(const AXUIElementRef& element, std::string_view action);
AXError AXUIElementGetPid(const AXUIElementRef& element, AXProcessID* process);
AXError AXUIElementCopyElementAtPosition(const AXUIElementRef& application, float x, float y,
                                         AXUIElementRef* element);
/// 0 restores the default timeout.
AXError AXUIElementSetMessagingTimeout(const AXUIElementRef& element, float seconds);
/// Whether this process may use the interface; with the prompt option true
/// the user is asked when it may not.
bool AXIsProcessTrustedWithOptions(const CFDictionaryRef& options);

/// The private window lookup (the window-server number of the window an
/// element belongs to), or null when the system does not offer it.
using AXUIElementGetWindowFunction = AXError (*)(const AXUIElementRef& element, std::uint32_t* window);
AXUIElementGetWindowFunction privateAXUIElementGetWindow();

// ---------------------------------------------------------------- backend

/// What answers the calls above. Statuses as the calls document them.
class AccessibilityBackend {
 public:
  virtual ~AccessibilityBackend() = default;

  /// The installed backend (a headless one until another is installed).
  static std::shared_ptr<AccessibilityBackend> current();
  /// Installs `backend`; null restores a new headless one.
  static void install(std::shared_ptr<AccessibilityBackend> backend);

  virtual AXError attributeNames(const AXUIElement& element, std::vector<std::string>& names) = 0;
  /// Success may leave `value` empty (no value).
  virtual AXError attributeValue(const AXUIElement& element, std::string_view attribute, CFTypeRef& value) = 0;
  virtual AXError parameterizedAttributeNames(const AXUIElement& element, std::vector<std::string>& names) = 0;
  virtual AXError parameterizedAttributeValue(const AXUIElement& element, std::string_view attribute,
                                              const CFTypeRef& parameter, CFTypeRef& value) = 0;
  virtual AXError isAttributeSettable(const AXUIElement& element, std::string_view attribute, bool& settable) = 0;
  virtual AXError setAttributeValue(const AXUIElement& element, std::string_view attribute,
                                    const CFTypeRef& value) = 0;
  virtual AXError actionNames(const AXUIElement& element, std::vector<std::string>& names) = 0;
  virtual AXError actionDescription(const AXUIElement& element, std::string_view action,
                                    std::optional<std::string>& description) = 0;
  virtual AXError performAction(const AXUIElement& element, std::string_view action) = 0;
  virtual AXError processIdentifier(const AXUIElement& element, AXProcessID& process) = 0;
  virtual AXError elementAtPosition(const AXUIElement& element, float x, float y, AXUIElementRef& result) = 0;
  virtual AXError setMessagingTimeout(const AXUIElement& element, float seconds) = 0;
  virtual bool isProcessTrusted(bool prompt) = 0;
  /// Whether `windowNumber` is offered; when it is not, the private lookup is absent.
  virtual bool offersWindowNumbers() const = 0;
  virtual AXError windowNumber(const AXUIElement& element, std::uint32_t& window) = 0;
  /// Checks that `observer` may receive `name` from `element`.
  virtual AXError canObserve(const AXUIElement& element, std::string_view name) = 0;
  /// Remembers `observer` so that it receives what its registrations ask for.
  virtual void observerCreated(const AXObserverRef& observer) = 0;
  /// The running application of `process` that the interface knows, if any.
  virtual std::shared_ptr<RunningApplication> runningApplication(AXProcessID process) const = 0;
};

/// The running application with `process` as its process identifier: the
/// running program itself, or one the accessibility interface knows.
std::shared_ptr<RunningApplication> runningApplicationWithProcessIdentifier(AXProcessID process);

/// The accessibility interface without a desktop: every process's tree is
/// held here. An element answers the attributes set on it; one set to an
/// empty reference is supported without a value. An element of a process
/// that has no application here, or that was destroyed, answers "invalid
/// element"; while the process is not trusted every call answers "interface
/// disabled". Whether it is trusted is the installed permission provider's
/// answer (Platform/Permissions), which `isProcessTrusted` passes on.
/// Notifications posted on an element reach the observers registered for it
/// or for its application element, on the main actor. Thread-safe.
class HeadlessAccessibility final : public AccessibilityBackend {
 public:
  using ParameterizedAnswer = std::function<CFTypeRef(const CFTypeRef& parameter)>;

  /// The application element of `process` (made on first use), tied to
  /// `application` for `runningApplication(process)` when given.
  AXUIElementRef addApplication(AXProcessID process, std::shared_ptr<RunningApplication> application = nullptr);
  /// A new element of `process`'s tree (its application must exist).
  AXUIElementRef addElement(AXProcessID process);

  /// Sets (or with `std::nullopt` removes) an attribute; `settable` is what
  /// `isAttributeSettable` answers for it.
  void setAttribute(const AXUIElementRef& element, std::string_view attribute, std::optional<CFTypeRef> value,
                    bool settable = false);
  /// "AXChildren", and "AXParent" of each child.
  void setChildren(const AXUIElementRef& parent, const std::vector<AXUIElementRef>& children);
  void setParameterizedAttribute(const AXUIElementRef& element, std::string_view attribute, ParameterizedAnswer answer);
  void addAction(const AXUIElementRef& element, std::string_view action, std::string description);
  /// Every later read of `attribute` (plain or parameterized) answers `status`.
  void failAttribute(const AXUIElementRef& element, std::string_view attribute, AXError status);
  /// The element is gone: every later call on it answers "invalid element".
  void destroy(const AXUIElementRef& element);
  /// Only these notifications may be observed on `element` (all when absent).
  void setSupportedNotifications(const AXUIElementRef& element, std::optional<std::set<std::string>> names);
  /// The window-server window the element belongs to (0: none).
  void setWindowNumber(const AXUIElementRef& element, std::uint32_t window);
  void setOffersWindowNumbers(bool offers);
  /// Posts `name` on `element` with `info` (a dictionary or empty).
  void post(const AXUIElementRef& element, std::string_view name, CFDictionaryRef info = nullptr);

  /// What happened: performed actions by name, the last messaging timeout
  /// set on an element, observers still alive.
  std::vector<std::string> performedActions(const AXUIElementRef& element) const;
  std::optional<float> messagingTimeout(const AXUIElementRef& element) const;
  std::size_t liveObservers() const;
  /// The value last written to or set on an attribute (empty: none).
  CFTypeRef attributeValue(const AXUIElementRef& element, std::string_view attribute) const;

  AXError attributeNames(const AXUIElement& element, std::vector<std::string>& names) override;
  AXError attributeValue(const AXUIElement& element, std::string_view attribute, CFTypeRef& value) override;
  AXError parameterizedAttributeNames(const AXUIElement& element, std::vector<std::string>& names) override;
  AXError parameterizedAttributeValue(const AXUIElement& element, std::string_view attribute,
                                      const CFTypeRef& parameter, CFTypeRef& value) override;
  AXError isAttributeSettable(const AXUIElement& element, std::string_view attribute, bool& settable) override;
  AXError setAttributeValue(const AXUIElement& element, std::string_view attribute, const CFTypeRef& value) override;
  AXError actionNames(const AXUIElement& element, std::vector<std::string>& names) override;
  AXError actionDescription(const AXUIElement& element, std::string_view action,
                            std::optional<std::string>& description) override;
  AXError performAction(const AXUIElement& element, std::string_view action) override;
  AXError processIdentifier(const AXUIElement& element, AXProcessID& process) override;
  AXError elementAtPosition(const AXUIElement& element, float x, float y, AXUIElementRef& result) override;
  AXError setMessagingTimeout(const AXUIElement& element, float seconds) override;
  bool isProcessTrusted(bool prompt) override;
  bool offersWindowNumbers() const override;
  AXError windowNumber(const AXUIElement& element, std::uint32_t& window) override;
  AXError canObserve(const AXUIElement& element, std::string_view name) override;
  void observerCreated(const AXObserverRef& observer) override;
  std::shared_ptr<RunningApplication> runningApplication(AXProcessID process) const override;

 private:
  struct Node;
  struct Process;
  /// Whether the installed permission provider trusts the process: asked
  /// before the lock is taken, since the provider is outside code.
  static bool processTrusted();
  Node* find(const AXUIElement& element, bool trusted, AXError& status) const;
  template <class Body>
  AXError withNode(const AXUIElement& element, Body&& body);
  Node& node(const AXUIElementRef& element);
  const Node* nodeOrNull(const AXUIElementRef& element) const;
  AXUIElementRef hitTest(AXProcessID process, std::uint64_t handle, CGPoint point, std::set<std::uint64_t>& seen) const;

  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<Process>> processes_;
  std::vector<std::weak_ptr<AXObserver>> observers_;
  std::optional<float> systemTimeout_;
  bool offersWindowNumbers_ = true;
};

}  // namespace platform
