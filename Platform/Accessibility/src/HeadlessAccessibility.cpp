/*
 * Keeps an accessibility tree in memory and answers the backend calls from it. Each process owns a
 * list of nodes, and an element is just a process ID plus an index into that list. Building calls
 * fill the nodes, answering calls look them up after a permission check, and the inspection calls
 * show what was recorded. One mutex guards the tree, while permission queries, parameterized
 * answers and observer callbacks run outside it. An application has to be added before its
 * elements, and elements become reachable for hit testing through setChildren.
 */
#include <algorithm>
#include <map>
#include <utility>

#include "Platform/Accessibility/Accessibility.hpp"
#include "Platform/Application/Application.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Fatal.hpp"
#include "Platform/Permissions/PermissionProvider.hpp"

namespace platform {

struct HeadlessAccessibility::Node {
  // Equals the node's index in its process's list.
  std::uint64_t handle = 0;
  // An empty reference: supported, without a value.
  std::map<std::string, CFTypeRef, std::less<>> attributes;
  // Holds only names that are also in attributes: setAttribute adds and removes the two together.
  std::set<std::string, std::less<>> settable;
  std::map<std::string, ParameterizedAnswer, std::less<>> parameterized;
  // Name and description, in the order added. A repeated name is kept, but lookups stop at the
  // first.
  std::vector<std::pair<std::string, std::string>> actions;
  // A log in call order, with repeats.
  std::vector<std::string> performed;
  // Checked before the attribute itself, for plain and parameterized attributes alike.
  std::map<std::string, AXError, std::less<>> failures;
  // No set means that every notification is accepted; an empty set means that none is.
  std::optional<std::set<std::string>> supportedNotifications;
  std::uint32_t window = 0;
  std::optional<float> timeout;
  // A destroyed node stays in the list. Erasing it would shift the later handles onto the wrong
  // nodes.
  bool destroyed = false;
};

struct HeadlessAccessibility::Process {
  AXProcessID id = 0;
  std::shared_ptr<RunningApplication> application;
  std::vector<std::unique_ptr<Node>> nodes;  // by handle; 0 is the application
};

namespace {

// Gives a frame only if both attributes exist and hold the right kinds, a point and a size.
std::optional<CGRect> frameOf(const std::map<std::string, CFTypeRef, std::less<>>& attributes) {
  auto position = attributes.find("AXPosition");
  auto size = attributes.find("AXSize");
  if (position == attributes.end() || size == attributes.end()) return std::nullopt;
  CGPoint origin;
  CGSize extent;
  // An attribute that exists without a value is stored as an empty reference and reaches this call
  // too.
  if (!AXValueGetValue(position->second, AXValueType::cgPoint, &origin) ||
      !AXValueGetValue(size->second, AXValueType::cgSize, &extent)) {
    return std::nullopt;
  }
  return CGRect(origin, extent);
}

// The left and top edges are inside, the right and bottom ones are not. With x from 0 to 100, 0 is
// a hit and 100 belongs to a neighbour starting there, so touching frames do not both claim the
// edge. A frame of zero width or height holds no point.
bool contains(const CGRect& frame, CGPoint point) {
  return point.x >= frame.origin.x && point.y >= frame.origin.y && point.x < frame.origin.x + frame.size.width &&
         point.y < frame.origin.y + frame.size.height;
}

}  // namespace

// Asks without prompting. The answering methods call this before they lock mutex_, so the
// provider's code does not run under it.
bool HeadlessAccessibility::processTrusted() { return PermissionProvider::shared()->isProcessTrusted(false); }

// Returns the live node with success in status, or null with the reason. The caller holds mutex_
// and passes in the permission it read beforehand.
HeadlessAccessibility::Node* HeadlessAccessibility::find(const AXUIElement& element, bool trusted,
                                                         AXError& status) const {
  // Checked first, so without permission the caller cannot tell an existing element from a missing
  // one.
  if (!trusted) {
    status = kAXErrorAPIDisabled;
    return nullptr;
  }
  for (const auto& process : processes_) {
    if (process->id != element.processIdentifier()) continue;
    // Handles of this process exist nowhere else, so an unknown or destroyed one ends the search
    // and falls through to the error.
    if (element.handle() >= process->nodes.size() || process->nodes[element.handle()]->destroyed) break;
    status = kAXErrorSuccess;
    return process->nodes[element.handle()].get();
  }
  // The system-wide element has process 0, which no entry can have because addApplication demands
  // a positive ID. It therefore always ends up here.
  status = element.isSystemWide() ? kAXErrorAttributeUnsupported : kAXErrorInvalidUIElement;
  return nullptr;
}

// Lookup for the building calls, with mutex_ held. It ignores the destroyed flag, so a destroyed
// element can still be changed, and treats an unknown element as a fatal mistake of the caller.
HeadlessAccessibility::Node& HeadlessAccessibility::node(const AXUIElementRef& element) {
  precondition(element != nullptr, "an element is needed");
  for (const auto& process : processes_) {
    if (process->id == element->processIdentifier() && element->handle() < process->nodes.size()) {
      return *process->nodes[element->handle()];
    }
  }
  fatalError("the element is not part of the headless accessibility tree");
}

// Lookup for the inspection calls, with mutex_ held. Destroyed nodes are returned too, so their
// recorded actions remain readable.
const HeadlessAccessibility::Node* HeadlessAccessibility::nodeOrNull(const AXUIElementRef& element) const {
  if (!element) return nullptr;
  for (const auto& process : processes_) {
    if (process->id == element->processIdentifier() && element->handle() < process->nodes.size()) {
      return process->nodes[element->handle()].get();
    }
  }
  return nullptr;
}

// ---------------------------------------------------------------- building

AXUIElementRef HeadlessAccessibility::addApplication(AXProcessID process,
                                                     std::shared_ptr<RunningApplication> application) {
  precondition(process > 0, "a process identifier is positive");
  std::lock_guard lock(mutex_);
  for (const auto& existing : processes_) {
    if (existing->id == process) {
      // Adding a process again keeps its nodes and replaces the application object only if a new
      // one is given.
      if (application) existing->application = std::move(application);
      return std::make_shared<AXUIElement>(process, 0);
    }
  }
  auto entry = std::make_shared<Process>();
  entry->id = process;
  entry->application = std::move(application);
  // The first node gets index 0 and so becomes the application, matching its default handle.
  entry->nodes.push_back(std::make_unique<Node>());
  processes_.push_back(std::move(entry));
  return std::make_shared<AXUIElement>(process, 0);
}

// The new element has no parent yet; setChildren links it into the tree.
AXUIElementRef HeadlessAccessibility::addElement(AXProcessID process) {
  std::lock_guard lock(mutex_);
  for (const auto& existing : processes_) {
    if (existing->id != process) continue;
    auto node = std::make_unique<Node>();
    // Taken before the push: with only the application present the size is 1, so the handle is 1.
    // After the push the size is 2, and 2 - 1 gives the same handle for the returned element.
    node->handle = existing->nodes.size();
    existing->nodes.push_back(std::move(node));
    return std::make_shared<AXUIElement>(process, existing->nodes.size() - 1);
  }
  fatalError("add the application of the process first");
}

// Three cases: no optional value removes the attribute, an empty reference keeps it as supported
// without a value, and anything else is stored.
void HeadlessAccessibility::setAttribute(const AXUIElementRef& element, std::string_view attribute,
                                         std::optional<CFTypeRef> value, bool settable) {
  std::lock_guard lock(mutex_);
  Node& target = node(element);
  if (!value) {
    if (auto found = target.attributes.find(attribute); found != target.attributes.end()) {
      target.attributes.erase(found);
    }
    if (auto found = target.settable.find(attribute); found != target.settable.end()) target.settable.erase(found);
    return;
  }
  target.attributes.insert_or_assign(std::string(attribute), std::move(*value));
  if (settable) {
    // The flag is set anew on each call, so storing a value with settable false withdraws an
    // earlier permission to write.
    target.settable.emplace(attribute);
  } else if (auto found = target.settable.find(attribute); found != target.settable.end()) {
    target.settable.erase(found);
  }
}

// Takes no lock itself, because each setAttribute call locks mutex_. The links are therefore
// written one at a time, children first and then each parent. List order matters: later children
// lie on top in hit tests.
void HeadlessAccessibility::setChildren(const AXUIElementRef& parent, const std::vector<AXUIElementRef>& children) {
  auto list = CFArray::create();
  for (const auto& child : children) list->append(child);
  setAttribute(parent, "AXChildren", CFTypeRef(list));
  for (const auto& child : children) setAttribute(child, "AXParent", CFTypeRef(parent));
}

void HeadlessAccessibility::setParameterizedAttribute(const AXUIElementRef& element, std::string_view attribute,
                                                      ParameterizedAnswer answer) {
  std::lock_guard lock(mutex_);
  node(element).parameterized.insert_or_assign(std::string(attribute), std::move(answer));
}

void HeadlessAccessibility::addAction(const AXUIElementRef& element, std::string_view action,
                                      std::string description) {
  std::lock_guard lock(mutex_);
  node(element).actions.emplace_back(std::string(action), std::move(description));
}

// The attribute need not exist. The status is returned in place of a value, while the attribute's
// name and settable answers stay unaffected.
void HeadlessAccessibility::failAttribute(const AXUIElementRef& element, std::string_view attribute,
                                          AXError status) {
  std::lock_guard lock(mutex_);
  node(element).failures.insert_or_assign(std::string(attribute), status);
}

void HeadlessAccessibility::destroy(const AXUIElementRef& element) {
  std::lock_guard lock(mutex_);
  // Marks this node only. Its descendants can still be queried directly, but hit tests no longer
  // reach them through it.
  node(element).destroyed = true;
}

void HeadlessAccessibility::setSupportedNotifications(const AXUIElementRef& element,
                                                      std::optional<std::set<std::string>> names) {
  std::lock_guard lock(mutex_);
  node(element).supportedNotifications = std::move(names);
}

void HeadlessAccessibility::setWindowNumber(const AXUIElementRef& element, std::uint32_t window) {
  std::lock_guard lock(mutex_);
  node(element).window = window;
}

void HeadlessAccessibility::setOffersWindowNumbers(bool offers) {
  std::lock_guard lock(mutex_);
  offersWindowNumbers_ = offers;
}

// Finds the observers of the element's process and queues one delivery for each. Nothing is called
// before the jobs run, and registrations are matched at that time, not at the time of posting.
void HeadlessAccessibility::post(const AXUIElementRef& element, std::string_view name, CFDictionaryRef info) {
  precondition(element != nullptr, "an element is needed");
  std::vector<AXObserverRef> receivers;
  {
    std::lock_guard lock(mutex_);
    // Observers are held weakly, so the dead ones are cleared out on each post.
    std::erase_if(observers_, [](const std::weak_ptr<AXObserver>& observer) { return observer.expired(); });
    for (const auto& weak : observers_) {
      if (auto observer = weak.lock(); observer && observer->processIdentifier() == element->processIdentifier()) {
        receivers.push_back(std::move(observer));
      }
    }
  }
  // Delivered by the main run loop, one job per observer; an observer
  // released before its job runs receives nothing.
  for (auto& observer : receivers) {
    std::weak_ptr<AXObserver> weak = observer;
    // Drops the strong reference, so a waiting job does not keep its observer alive.
    observer.reset();
    Task delivery(
        [weak, element, name = std::string(name), info]() -> Async<void> {
          if (auto target = weak.lock()) {
            target->deliver(element, name, info, [&](const AXObserver::Registration& registration) {
              // A registration on the application hears all elements of its process. After a post
              // on process 42, handle 3, registrations on handles 3 and 0 match and one on handle
              // 2 does not.
              return CFEqual(registration.element, element) ||
                     (registration.element->handle() == 0 &&
                      registration.element->processIdentifier() == element->processIdentifier());
            });
          }
          co_return;
        },
        TaskOptions().withIsolation(MainActor::shared()));
  }
}

// ---------------------------------------------------------------- what happened

std::vector<std::string> HeadlessAccessibility::performedActions(const AXUIElementRef& element) const {
  std::lock_guard lock(mutex_);
  const Node* found = nodeOrNull(element);
  return found ? found->performed : std::vector<std::string>{};
}

std::optional<float> HeadlessAccessibility::messagingTimeout(const AXUIElementRef& element) const {
  std::lock_guard lock(mutex_);
  // The system-wide element has no node, so its timeout is kept separately.
  if (element && element->isSystemWide()) return systemTimeout_;
  const Node* found = nodeOrNull(element);
  return found ? found->timeout : std::nullopt;
}

// Counts without removing the expired entries; post does that.
std::size_t HeadlessAccessibility::liveObservers() const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(std::count_if(observers_.begin(), observers_.end(),
                                                [](const auto& observer) { return !observer.expired(); }));
}

// Shows the stored value directly, without the permission check and without the failures set by
// failAttribute. Null stands for a missing element, a missing attribute or one without a value.
CFTypeRef HeadlessAccessibility::attributeValue(const AXUIElementRef& element, std::string_view attribute) const {
  std::lock_guard lock(mutex_);
  const Node* found = nodeOrNull(element);
  if (!found) return nullptr;
  auto value = found->attributes.find(attribute);
  return value == found->attributes.end() ? nullptr : value->second;
}

// ---------------------------------------------------------------- answering

// Runs `body` on the element's node under the lock, or answers why there is none.
template <class Body>
AXError HeadlessAccessibility::withNode(const AXUIElement& element, Body&& body) {
  // Read before locking, see processTrusted. The body then runs with mutex_ held, so it must not
  // call methods that lock it again.
  const bool trusted = processTrusted();
  std::lock_guard lock(mutex_);
  AXError status;
  Node* found = find(element, trusted, status);
  return found ? body(*found) : status;
}

AXError HeadlessAccessibility::attributeNames(const AXUIElement& element, std::vector<std::string>& names) {
  return withNode(element, [&](Node& found) -> AXError {
    // Names come out in sorted order and include attributes that have no value or are set to fail.
    for (const auto& entry : found.attributes) names.push_back(entry.first);
    return kAXErrorSuccess;
  });
}

AXError HeadlessAccessibility::attributeValue(const AXUIElement& element, std::string_view attribute,
                                              CFTypeRef& value) {
  return withNode(element, [&](Node& found) -> AXError {
    // Comes before the lookup, so a failure also applies to a name that is not among the
    // attributes.
    if (auto failure = found.failures.find(attribute); failure != found.failures.end()) return failure->second;
    auto entry = found.attributes.find(attribute);
    if (entry == found.attributes.end()) return kAXErrorAttributeUnsupported;
    if (!entry->second) return kAXErrorNoValue;
    value = entry->second;
    return kAXErrorSuccess;
  });
}

AXError HeadlessAccessibility::parameterizedAttributeNames(const AXUIElement& element,
                                                           std::vector<std::string>& names) {
  return withNode(element, [&](Node& found) -> AXError {
    for (const auto& entry : found.parameterized) names.push_back(entry.first);
    return kAXErrorSuccess;
  });
}

// Does the lookup itself rather than through withNode, because the answer has to run after the
// lock is released.
AXError HeadlessAccessibility::parameterizedAttributeValue(const AXUIElement& element, std::string_view attribute,
                                                           const CFTypeRef& parameter, CFTypeRef& value) {
  ParameterizedAnswer answer;
  const bool trusted = processTrusted();
  {
    std::lock_guard lock(mutex_);
    AXError status;
    Node* found = find(element, trusted, status);
    if (!found) return status;
    if (auto failure = found->failures.find(attribute); failure != found->failures.end()) return failure->second;
    auto entry = found->parameterized.find(attribute);
    if (entry == found->parameterized.end()) return kAXErrorParameterizedAttributeUnsupported;
    // Copied, so the call below still has a function to run if another thread replaces the entry
    // meanwhile.
    answer = entry->second;
  }
  CFTypeRef result = answer(parameter);  // outside the lock: the answer may read the tree
  if (!result) return kAXErrorNoValue;
  value = std::move(result);
  return kAXErrorSuccess;
}

AXError HeadlessAccessibility::isAttributeSettable(const AXUIElement& element, std::string_view attribute,
                                                   bool& settable) {
  return withNode(element, [&](Node& found) -> AXError {
    if (!found.attributes.contains(attribute)) return kAXErrorAttributeUnsupported;
    settable = found.settable.contains(attribute);
    return kAXErrorSuccess;
  });
}

AXError HeadlessAccessibility::setAttributeValue(const AXUIElement& element, std::string_view attribute,
                                                 const CFTypeRef& value) {
  return withNode(element, [&](Node& found) -> AXError {
    // An unknown attribute is reported as unsupported before the question of writing arises.
    if (!found.attributes.contains(attribute)) return kAXErrorAttributeUnsupported;
    if (!found.settable.contains(attribute)) return kAXErrorIllegalArgument;
    // Replaces the value only; the attribute stays settable.
    found.attributes.insert_or_assign(std::string(attribute), value);
    return kAXErrorSuccess;
  });
}

AXError HeadlessAccessibility::actionNames(const AXUIElement& element, std::vector<std::string>& names) {
  return withNode(element, [&](Node& found) -> AXError {
    // Having no actions is an error here, not an empty list.
    if (found.actions.empty()) return kAXErrorActionUnsupported;
    for (const auto& action : found.actions) names.push_back(action.first);
    return kAXErrorSuccess;
  });
}

AXError HeadlessAccessibility::actionDescription(const AXUIElement& element, std::string_view action,
                                                 std::optional<std::string>& description) {
  return withNode(element, [&](Node& found) -> AXError {
    for (const auto& entry : found.actions) {
      if (entry.first == action) {
        // An empty description counts as none: the call succeeds and the optional stays unset.
        if (!entry.second.empty()) description = entry.second;
        return kAXErrorSuccess;
      }
    }
    return kAXErrorActionUnsupported;
  });
}

AXError HeadlessAccessibility::performAction(const AXUIElement& element, std::string_view action) {
  return withNode(element, [&](Node& found) -> AXError {
    for (const auto& entry : found.actions) {
      if (entry.first == action) {
        // Performing an action only records it; attributes do not change and no notification is
        // posted.
        found.performed.emplace_back(action);
        return kAXErrorSuccess;
      }
    }
    return kAXErrorActionUnsupported;
  });
}

AXError HeadlessAccessibility::processIdentifier(const AXUIElement& element, AXProcessID& process) {
  const bool trusted = processTrusted();
  std::lock_guard lock(mutex_);
  // Tested before find, which would answer that an attribute is unsupported.
  if (element.isSystemWide()) return kAXErrorIllegalArgument;
  AXError status;
  if (!find(element, trusted, status)) return status;
  process = element.processIdentifier();
  return kAXErrorSuccess;
}

// Searches depth first with mutex_ held and returns the topmost element at the point. Children are
// tried before the node's own frame, so a child that sticks out of its parent can be hit, and a
// node without a frame still passes the search on.
AXUIElementRef HeadlessAccessibility::hitTest(AXProcessID process, std::uint64_t handle, CGPoint point,
                                              std::set<std::uint64_t>& seen) const {
  // Visits each handle once, so a child list that leads back to an ancestor cannot recurse without
  // end.
  if (!seen.insert(handle).second) return nullptr;
  const Process* owner = nullptr;
  for (const auto& entry : processes_) {
    if (entry->id == process) owner = entry.get();
  }
  // A destroyed node hides everything below it.
  if (owner == nullptr || handle >= owner->nodes.size() || owner->nodes[handle]->destroyed) return nullptr;
  const Node& here = *owner->nodes[handle];
  // Later children lie above earlier ones: the last one that holds the point wins.
  if (auto children = here.attributes.find("AXChildren"); children != here.attributes.end()) {
    if (auto list = cfCast<CFArray>(children->second)) {
      for (auto it = list->values().rbegin(); it != list->values().rend(); ++it) {
        // The list can hold any object, so the type is checked before the cast.
        if (CFGetTypeID(*it) != AXUIElementGetTypeID()) continue;
        const auto& child = static_cast<const AXUIElement&>(**it);
        // Handles mean something only within one process, so children from another are skipped.
        if (child.processIdentifier() != process) continue;
        if (auto hit = hitTest(process, child.handle(), point, seen)) return hit;
      }
    }
  }
  auto frame = frameOf(here.attributes);
  if (frame && contains(*frame, point)) return std::make_shared<AXUIElement>(process, handle);
  return nullptr;
}

AXError HeadlessAccessibility::elementAtPosition(const AXUIElement& element, float x, float y,
                                                 AXUIElementRef& result) {
  const bool trusted = processTrusted();
  std::lock_guard lock(mutex_);
  // Needed here because the system-wide branch does not go through find.
  if (!trusted) return kAXErrorAPIDisabled;
  const CGPoint point{x, y};
  std::vector<AXProcessID> searched;
  if (element.isSystemWide()) {
    // Applications added later are searched first, as if they lay in front.
    for (auto it = processes_.rbegin(); it != processes_.rend(); ++it) searched.push_back((*it)->id);
  } else {
    AXError status;
    // The element only has to be alive; the search then starts at its application and can return
    // something outside the element.
    if (!find(element, trusted, status)) return status;
    searched.push_back(element.processIdentifier());
  }
  for (AXProcessID process : searched) {
    // Fresh for each process, since every process numbers its handles from 0.
    std::set<std::uint64_t> seen;
    if (auto hit = hitTest(process, 0, point, seen)) {
      result = std::move(hit);
      return kAXErrorSuccess;
    }
  }
  return kAXErrorNoValue;
}

AXError HeadlessAccessibility::setMessagingTimeout(const AXUIElement& element, float seconds) {
  const bool trusted = processTrusted();
  std::lock_guard lock(mutex_);
  // Handled before find, which has no node for this element.
  if (element.isSystemWide()) {
    systemTimeout_ = seconds;
    return kAXErrorSuccess;
  }
  AXError status;
  Node* found = find(element, trusted, status);
  if (!found) return status;
  found->timeout = seconds;
  return kAXErrorSuccess;
}

bool HeadlessAccessibility::isProcessTrusted(bool prompt) {
  return PermissionProvider::shared()->isProcessTrusted(prompt);
}

bool HeadlessAccessibility::offersWindowNumbers() const {
  std::lock_guard lock(mutex_);
  return offersWindowNumbers_;
}

AXError HeadlessAccessibility::windowNumber(const AXUIElement& element, std::uint32_t& window) {
  return withNode(element, [&](Node& found) -> AXError {
    // Stays 0 until setWindowNumber is called, and is still reported as success.
    window = found.window;
    return kAXErrorSuccess;
  });
}

AXError HeadlessAccessibility::canObserve(const AXUIElement& element, std::string_view name) {
  return withNode(element, [&](Node& found) -> AXError {
    if (found.supportedNotifications && !found.supportedNotifications->contains(std::string(name))) {
      return kAXErrorNotificationUnsupported;
    }
    return kAXErrorSuccess;
  });
}

void HeadlessAccessibility::observerCreated(const AXObserverRef& observer) {
  std::lock_guard lock(mutex_);
  // Stored weakly, so being listed here does not prolong the observer's life.
  observers_.push_back(observer);
}

std::shared_ptr<RunningApplication> HeadlessAccessibility::runningApplication(AXProcessID process) const {
  std::lock_guard lock(mutex_);
  for (const auto& entry : processes_) {
    // May be null, when the process was added without an application object.
    if (entry->id == process) return entry->application;
  }
  return nullptr;
}

}  // namespace platform
