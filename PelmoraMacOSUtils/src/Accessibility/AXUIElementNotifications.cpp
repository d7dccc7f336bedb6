/*
 * Turns accessibility notifications of an element into asynchronous streams. `subscribe` creates
 * an observer for the element's process, registers the names, and puts the observer's source on
 * the main run loop; the callbacks then yield payloads into the stream. Registrations carry only a
 * bare pointer to the wrapper, so the order of setup and teardown keeps the wrapper alive for as
 * long as a callback could use it. Ending the stream removes the source and releases the wrapper
 * on the main actor.
 */
#include "PelmoraMacOSUtils/Accessibility/AXUIElementNotifications.hpp"

#include <memory>
#include <utility>

#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/Task.hpp"

namespace pelmora::AXUIElement {
namespace {

/// One per subscription: the observer and the stream's producing end. The
/// platform holds its address, without a reference, as the context of every
/// registration.
template <class P>
struct Wrapper {
  platform::AXObserverRef observer;
  typename platform::AsyncStream<P>::Continuation continuation;
};

void simpleCallback(const platform::AXObserverRef&, const platform::AXUIElementRef& element, std::string_view name,
                    void* refcon) {
  if (refcon == nullptr) return;
  // The pointer has lost its type, so the payload here must be the one `subscribe` was
  // instantiated with. `simpleNotifications` pairs this callback with `SimplePayload`, and
  // `infoNotifications` pairs the other with `InfoPayload`.
  auto* wrapper = static_cast<Wrapper<SimplePayload>*>(refcon);
  (void)wrapper->continuation.yield(SimplePayload{Notification{std::string(name)}, element});
}

void infoCallback(const platform::AXObserverRef&, const platform::AXUIElementRef& element, std::string_view name,
                  const platform::CFTypeRef& info, void* refcon) {
  if (refcon == nullptr) return;
  auto* wrapper = static_cast<Wrapper<InfoPayload>*>(refcon);
  auto userInfo = platform::cfCast<platform::CFDictionary>(info);
  // Information that is not a dictionary is replaced by an empty one, so consumers need no null
  // check.
  if (!userInfo) userInfo = platform::CFDictionary::create();
  (void)wrapper->continuation.yield(InfoPayload{Notification{std::string(name)}, element, std::move(userInfo)});
}

template <class P, class Create>
platform::AsyncStream<P> subscribe(const Element& element, const std::vector<Notification>& names, Create create) {
  const ProcessID process = applicationProcessId(element);
  platform::AXObserverRef observer;
  Error::throwIfFailed(create(process, &observer));
  // Success without an observer is treated as a failure too, since nothing could be registered on
  // it.
  if (!observer) throw Error(Error::Kind::notificationRegistrationFailed);

  auto [stream, continuation] = platform::AsyncStream<P>::makeStream(platform::StreamBufferingPolicy::unbounded());
  auto wrapper = std::make_shared<Wrapper<P>>(Wrapper<P>{observer, continuation});
  for (std::size_t index = 0; index < names.size(); ++index) {
    const platform::AXError status = platform::AXObserverAddNotification(observer, element, names[index].name,
                                                                         wrapper.get());
    if (auto error = Error::fromStatus(status)) {
      // Registrations already made are undone before the throw frees the wrapper they point to. If
      // the third name fails, those at index 0 and 1 are removed.
      for (std::size_t earlier = 0; earlier < index; ++earlier) {
        (void)platform::AXObserverRemoveNotification(observer, element, names[earlier].name);
      }
      throw std::move(*error);  // releases the wrapper, the observer and the stream
    }
  }

  platform::CFRunLoopSourceRef source = platform::AXObserverGetRunLoopSource(observer);
  // The handler's copy of `wrapper` keeps it alive after this function returns, as the local
  // pointer ends here. The source is removed first so that deliveries stop before the release is
  // scheduled.
  continuation.setOnTermination([wrapper, source](auto) mutable {
    platform::CFRunLoopRemoveSource(platform::CFRunLoopGetMain(), source, platform::kCFRunLoopDefaultMode);
    // Deliveries run on the main actor: the wrapper goes there too, so none
    // can be using it when it is released.
    auto release = [wrapper = std::move(wrapper)]() mutable -> platform::Async<void> {
      wrapper.reset();
      co_return;
    };
    platform::Task task(std::move(release), platform::TaskOptions().withIsolation(platform::MainActor::shared()));
  });
  // Added last: the callbacks are delivered through this source, so none runs before the
  // termination handler is in place. In the default mode, deliveries wait while the main run loop
  // runs in another mode.
  platform::CFRunLoopAddSource(platform::CFRunLoopGetMain(), source, platform::kCFRunLoopDefaultMode);
  return std::move(stream);
}

}  // namespace

namespace detail {

platform::AsyncStream<SimplePayload> simpleNotifications(const Element& element,
                                                         const std::vector<Notification>& names) {
  return subscribe<SimplePayload>(element, names, [](ProcessID process, platform::AXObserverRef* observer) {
    return platform::AXObserverCreate(process, &simpleCallback, observer);
  });
}

platform::AsyncStream<InfoPayload> infoNotifications(const Element& element, const std::vector<Notification>& names) {
  return subscribe<InfoPayload>(element, names, [](ProcessID process, platform::AXObserverRef* observer) {
    return platform::AXObserverCreateWithInfoCallback(process, &infoCallback, observer);
  });
}

}  // namespace detail

}  // namespace pelmora::AXUIElement
