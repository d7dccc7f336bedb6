/*
 * Forwards the accessibility calls to the installed backend, after checking the arguments that
 * must not be null. Results are collected in locals and reach the caller's output only on success,
 * so a failed call leaves the output as it was. Observers keep their own registrations under their
 * own mutex: a client creates one, adds notifications and schedules its run loop source, and the
 * backend then calls deliver. Without that scheduling, deliver drops the notification.
 */
#include "Platform/Accessibility/Accessibility.hpp"

#include <utility>

#include "Platform/Application/Application.hpp"
#include "Platform/InstalledBackend.hpp"

namespace platform {
namespace {

// Looked up anew for each call, so a newly installed backend serves the next one. The returned
// shared pointer keeps the backend alive while the call runs.
std::shared_ptr<AccessibilityBackend> backend() { return AccessibilityBackend::current(); }

CFArrayRef namesArray(const std::vector<std::string>& names) {
  auto array = CFArray::create();
  for (const auto& name : names) array->append(CFString::create(name));
  return array;
}

}  // namespace

// ---------------------------------------------------------------- element

CFTypeID AXUIElementGetTypeID() {
  static const CFTypeID id = CFRegisterType("AXUIElement");
  return id;
}

// Identity is the pair of process and handle, not the object's address. Elements are created
// afresh for each answer, so two separate objects can stand for the same element. The cast needs
// other to be an AXUIElement.
bool AXUIElement::isEqual(const CFType& other) const {
  const auto& that = static_cast<const AXUIElement&>(other);
  return process_ == that.process_ && handle_ == that.handle_;
}

std::size_t AXUIElement::hash() const {
  return std::hash<std::uint64_t>{}(handle_) * 31 + std::hash<AXProcessID>{}(process_);
}

std::string AXUIElement::description() const {
  if (isSystemWide()) return "<AXUIElement System Wide>";
  return "<AXUIElement pid " + std::to_string(process_) + " #" + std::to_string(handle_) + ">";
}

// ---------------------------------------------------------------- run loop

class CFRunLoop final : public CFType {
 public:
  CFTypeID typeID() const override {
    static const CFTypeID id = CFRegisterType("CFRunLoop");
    return id;
  }
};

CFTypeID CFRunLoopSourceGetTypeID() {
  static const CFTypeID id = CFRegisterType("CFRunLoopSource");
  return id;
}

bool CFRunLoopSource::isScheduledInDefaultMode() const {
  std::lock_guard lock(mutex_);
  // A source added to the common modes counts as scheduled in the default mode too.
  return modes_.contains(kCFRunLoopDefaultMode) || modes_.contains(kCFRunLoopCommonModes);
}

CFRunLoopRef CFRunLoopGetMain() {
  // Allocated once and not deleted, so the loop stays usable while static objects are being
  // destroyed at exit.
  static const auto* main = new CFRunLoopRef(std::make_shared<CFRunLoop>());
  return *main;
}

// The loop is only checked for null; what changes is the set of modes inside the source, guarded
// by the source's mutex.
void CFRunLoopAddSource(const CFRunLoopRef& loop, const CFRunLoopSourceRef& source, CFRunLoopMode mode) {
  if (!loop || !source) return;
  std::lock_guard lock(source->mutex_);
  source->modes_.emplace(mode);
}

void CFRunLoopRemoveSource(const CFRunLoopRef& loop, const CFRunLoopSourceRef& source, CFRunLoopMode mode) {
  if (!loop || !source) return;
  std::lock_guard lock(source->mutex_);
  // Removing a mode that was not added does nothing.
  if (auto found = source->modes_.find(mode); found != source->modes_.end()) source->modes_.erase(found);
}

// ---------------------------------------------------------------- observer

CFTypeID AXObserverGetTypeID() {
  static const CFTypeID id = CFRegisterType("AXObserver");
  return id;
}

// The two create functions each pass one callback and null for the other; deliver picks whichever
// is set.
AXObserver::AXObserver(AXProcessID process, AXObserverCallback callback, AXObserverCallbackWithInfo infoCallback)
    : process_(process), callback_(callback), infoCallback_(infoCallback) {}

// Returns a copy, so the caller can walk it without holding the mutex.
std::vector<AXObserver::Registration> AXObserver::registrations() const {
  std::lock_guard lock(mutex_);
  return registrations_;
}

// Calls the callback once for each registration that has this name and is accepted by matches. The
// refcons are gathered first and the callbacks run afterwards.
void AXObserver::deliver(const AXUIElementRef& element, std::string_view name, const CFTypeRef& info,
                         const std::function<bool(const Registration&)>& matches) {
  // A notification that arrives while the source is unscheduled is dropped, not kept for later.
  if (!source_->isScheduledInDefaultMode()) return;
  std::vector<void*> contexts;
  {
    // The lock ends before the callbacks run, so a callback can add or remove notifications on
    // this observer. The refcons are a snapshot: one removed by an earlier callback in this round
    // is still used, so it must stay valid until the round ends.
    std::lock_guard lock(mutex_);
    for (const auto& registration : registrations_) {
      if (registration.name == name && matches(registration)) contexts.push_back(registration.refcon);
    }
  }
  // Holds the observer through the callbacks, even if one of them releases the last outside
  // reference. It requires the observer to be owned by a shared pointer, which the create
  // functions ensure.
  const AXObserverRef self = shared_from_this();
  for (void* refcon : contexts) {
    if (infoCallback_ != nullptr) {
      // A missing dictionary is replaced by the null object, so the callback receives a non-null
      // reference.
      infoCallback_(self, element, name, info ? info : CFTypeRef(kCFNull()), refcon);
    } else if (callback_ != nullptr) {
      callback_(self, element, name, refcon);
    }
  }
}

AXError AXObserverCreate(AXProcessID process, AXObserverCallback callback, AXObserverRef* outObserver) {
  // Process 0 belongs to the system-wide element, so an observer needs the positive ID of one
  // process.
  if (callback == nullptr || outObserver == nullptr || process <= 0) return kAXErrorIllegalArgument;
  auto observer = std::make_shared<AXObserver>(process, callback, nullptr);
  // The backend has to learn of the observer, or it would have nobody to deliver to.
  backend()->observerCreated(observer);
  *outObserver = std::move(observer);
  return kAXErrorSuccess;
}

AXError AXObserverCreateWithInfoCallback(AXProcessID process, AXObserverCallbackWithInfo callback,
                                         AXObserverRef* outObserver) {
  if (callback == nullptr || outObserver == nullptr || process <= 0) return kAXErrorIllegalArgument;
  auto observer = std::make_shared<AXObserver>(process, nullptr, callback);
  backend()->observerCreated(observer);
  *outObserver = std::move(observer);
  return kAXErrorSuccess;
}

AXError AXObserverAddNotification(const AXObserverRef& observer, const AXUIElementRef& element,
                                  std::string_view notification, void* refcon) {
  if (!observer) return kAXErrorInvalidUIElementObserver;
  if (!element || notification.empty()) return kAXErrorIllegalArgument;
  // Asked before the observer's mutex is taken, so that mutex is not held while the backend takes
  // locks of its own.
  if (AXError status = backend()->canObserve(*element, notification); status != kAXErrorSuccess) return status;
  std::lock_guard lock(observer->mutex_);
  for (const auto& registration : observer->registrations_) {
    // Element and name together form the key. Adding the same pair with another refcon is refused,
    // and the first refcon stays in force.
    if (registration.name == notification && CFEqual(registration.element, element)) {
      return kAXErrorNotificationAlreadyRegistered;
    }
  }
  observer->registrations_.push_back({element, std::string(notification), refcon});
  return kAXErrorSuccess;
}

// Does not consult the backend, so a registration can be removed even after its element has been
// destroyed.
AXError AXObserverRemoveNotification(const AXObserverRef& observer, const AXUIElementRef& element,
                                     std::string_view notification) {
  if (!observer) return kAXErrorInvalidUIElementObserver;
  if (!element) return kAXErrorIllegalArgument;
  std::lock_guard lock(observer->mutex_);
  auto& all = observer->registrations_;
  for (auto it = all.begin(); it != all.end(); ++it) {
    if (it->name == notification && CFEqual(it->element, element)) {
      // Adding refuses duplicates, so there is at most one match and the loop can stop. Returning
      // at once also avoids using the erased iterator.
      all.erase(it);
      return kAXErrorSuccess;
    }
  }
  return kAXErrorNotificationNotRegistered;
}

CFRunLoopSourceRef AXObserverGetRunLoopSource(const AXObserverRef& observer) {
  return observer ? observer->runLoopSource() : nullptr;
}

// ---------------------------------------------------------------- calls

std::shared_ptr<AccessibilityBackend> AccessibilityBackend::current() {
  return InstalledBackend<AccessibilityBackend, HeadlessAccessibility>::current();
}

void AccessibilityBackend::install(std::shared_ptr<AccessibilityBackend> backend) {
  InstalledBackend<AccessibilityBackend, HeadlessAccessibility>::install(std::move(backend));
}

// The current process is answered locally; the backend is asked only about others.
std::shared_ptr<RunningApplication> runningApplicationWithProcessIdentifier(AXProcessID process) {
  const auto& itself = RunningApplication::current();
  if (itself->processIdentifier() == process) return itself;
  return backend()->runningApplication(process);
}

// Process 0 with handle 0 denotes the whole system.
AXUIElementRef AXUIElementCreateSystemWide() { return std::make_shared<AXUIElement>(0, 0); }

// Handle 0 is the application itself. The process is not looked up here, so an unknown one shows
// up as an error from the first call that uses the element.
AXUIElementRef AXUIElementCreateApplication(AXProcessID process) { return std::make_shared<AXUIElement>(process, 0); }

AXError AXUIElementCopyAttributeNames(const AXUIElementRef& element, CFArrayRef* names) {
  if (!element || names == nullptr) return kAXErrorIllegalArgument;
  std::vector<std::string> list;
  AXError status = backend()->attributeNames(*element, list);
  if (status == kAXErrorSuccess) *names = namesArray(list);
  return status;
}

AXError AXUIElementCopyAttributeValue(const AXUIElementRef& element, std::string_view attribute, CFTypeRef* value) {
  if (!element || value == nullptr) return kAXErrorIllegalArgument;
  CFTypeRef result;
  AXError status = backend()->attributeValue(*element, attribute, result);
  if (status == kAXErrorSuccess) *value = std::move(result);
  return status;
}

// Result positions match attribute positions. If the second of three attributes is unsupported,
// the array holds value, boxed error, value, and the call still succeeds. With the stop option it
// returns that error instead and leaves values untouched.
AXError AXUIElementCopyMultipleAttributeValues(const AXUIElementRef& element, const CFArrayRef& attributes,
                                               AXCopyMultipleAttributeOptions options, CFArrayRef* values) {
  if (!element || !attributes || values == nullptr) return kAXErrorIllegalArgument;
  // One backend answers the whole list, even if another is installed meanwhile.
  auto engine = backend();
  auto result = CFArray::create();
  for (const auto& name : *attributes) {
    auto text = cfCast<CFString>(name);
    // A single entry that is not a string fails the whole call, whatever the options say.
    if (!text) return kAXErrorIllegalArgument;
    CFTypeRef value;
    AXError status = engine->attributeValue(*element, text->view(), value);
    // Success without a value becomes an error, so the array does not get an empty slot.
    if (status == kAXErrorSuccess && !value) status = kAXErrorNoValue;
    if (status != kAXErrorSuccess) {
      if ((options & kAXCopyMultipleAttributeOptionStopOnError) != 0) return status;
      // The caller recognises a failed slot by its AXValue of type axError.
      value = AXValueCreateError(status);
    }
    result->append(std::move(value));
  }
  *values = std::move(result);
  return kAXErrorSuccess;
}

AXError AXUIElementCopyParameterizedAttributeNames(const AXUIElementRef& element, CFArrayRef* names) {
  if (!element || names == nullptr) return kAXErrorIllegalArgument;
  std::vector<std::string> list;
  AXError status = backend()->parameterizedAttributeNames(*element, list);
  if (status == kAXErrorSuccess) *names = namesArray(list);
  return status;
}

AXError AXUIElementCopyParameterizedAttributeValue(const AXUIElementRef& element, std::string_view attribute,
                                                   const CFTypeRef& parameter, CFTypeRef* result) {
  if (!element || !parameter || result == nullptr) return kAXErrorIllegalArgument;
  CFTypeRef value;
  AXError status = backend()->parameterizedAttributeValue(*element, attribute, parameter, value);
  if (status == kAXErrorSuccess) *result = std::move(value);
  return status;
}

AXError AXUIElementIsAttributeSettable(const AXUIElementRef& element, std::string_view attribute, bool* settable) {
  if (!element || settable == nullptr) return kAXErrorIllegalArgument;
  bool answer = false;
  AXError status = backend()->isAttributeSettable(*element, attribute, answer);
  if (status == kAXErrorSuccess) *settable = answer;
  return status;
}

AXError AXUIElementSetAttributeValue(const AXUIElementRef& element, std::string_view attribute,
                                     const CFTypeRef& value) {
  if (!element || !value) return kAXErrorIllegalArgument;
  return backend()->setAttributeValue(*element, attribute, value);
}

AXError AXUIElementCopyActionNames(const AXUIElementRef& element, CFArrayRef* names) {
  if (!element || names == nullptr) return kAXErrorIllegalArgument;
  std::vector<std::string> list;
  AXError status = backend()->actionNames(*element, list);
  if (status == kAXErrorSuccess) *names = namesArray(list);
  return status;
}

AXError AXUIElementCopyActionDescription(const AXUIElementRef& element, std::string_view action,
                                         CFStringRef* description) {
  if (!element || description == nullptr) return kAXErrorIllegalArgument;
  std::optional<std::string> text;
  AXError status = backend()->actionDescription(*element, action, text);
  // Success may come without a text; the caller then gets a null description.
  if (status == kAXErrorSuccess) *description = text ? CFString::create(*text) : nullptr;
  return status;
}

AXError AXUIElementPerformAction(const AXUIElementRef& element, std::string_view action) {
  if (!element) return kAXErrorIllegalArgument;
  return backend()->performAction(*element, action);
}

AXError AXUIElementGetPid(const AXUIElementRef& element, AXProcessID* process) {
  if (!element || process == nullptr) return kAXErrorIllegalArgument;
  AXProcessID answer = 0;
  AXError status = backend()->processIdentifier(*element, answer);
  if (status == kAXErrorSuccess) *process = answer;
  return status;
}

AXError AXUIElementCopyElementAtPosition(const AXUIElementRef& application, float x, float y,
                                         AXUIElementRef* element) {
  if (!application || element == nullptr) return kAXErrorIllegalArgument;
  AXUIElementRef found;
  AXError status = backend()->elementAtPosition(*application, x, y, found);
  if (status == kAXErrorSuccess) *element = std::move(found);
  return status;
}

AXError AXUIElementSetMessagingTimeout(const AXUIElementRef& element, float seconds) {
  // Zero is passed on to the backend; only negative times are refused here.
  if (!element || seconds < 0) return kAXErrorIllegalArgument;
  return backend()->setMessagingTimeout(*element, seconds);
}

bool AXIsProcessTrustedWithOptions(const CFDictionaryRef& options) {
  bool prompt = false;
  if (options) {
    // The prompt stays off unless the option holds a CFBoolean that is true.
    if (auto flag = cfCast<CFBoolean>(options->get(kAXTrustedCheckOptionPrompt))) prompt = flag->value();
  }
  return backend()->isProcessTrusted(prompt);
}

namespace {
// A plain function, so that its address can be handed out. It looks up the backend when called, so
// a pointer obtained earlier follows a later install.
AXError getWindowThroughBackend(const AXUIElementRef& element, std::uint32_t* window) {
  if (!element || window == nullptr) return kAXErrorIllegalArgument;
  std::uint32_t answer = 0;
  AXError status = backend()->windowNumber(*element, answer);
  if (status == kAXErrorSuccess) *window = answer;
  return status;
}
}  // namespace

// Returns null when the backend does not offer window numbers, so callers must test the pointer
// before using it.
AXUIElementGetWindowFunction privateAXUIElementGetWindow() {
  return backend()->offersWindowNumbers() ? &getWindowThroughBackend : nullptr;
}

}  // namespace platform
