/*
 * Delivers live system log entries as Events, reaching the LoggingSupport framework through the
 * runtime by class and selector name. Constructing an OSLogStream runs makeLiveStream, which loads
 * the framework, checks the classes and builds a configured but idle native stream, throwing an
 * Error at the first step that fails. The underlying stream's builder then connects the event
 * handler, activates the native stream and forwards entries to the continuation; ending the stream
 * invalidates the native one.
 */
#include "PelmoraMacOSUtils/System/OSLogStream.hpp"

#include <functional>
#include <memory>
#include <utility>

#include "Platform/CoreFoundation/CFValues.hpp"

namespace pelmora {
namespace {

constexpr std::string_view liveSourceClass = "OSLogEventLiveSource";
constexpr std::string_view liveStreamClass = "OSLogEventLiveStream";
constexpr std::string_view eventProxyClass = "OSLogEventProxy";
constexpr std::string_view liveStreamProtocol = "OSLogEventLiveStream";
constexpr std::string_view eventProxyProtocol = "OSLogEventProxyProtocol";
constexpr std::string_view rootClass = "NSObject";
constexpr std::string_view allocSelector = "alloc";
constexpr std::string_view initSelector = "init";
constexpr std::string_view initWithLiveSourceSelector = "initWithLiveSource:";
constexpr std::string_view flagsKey = "flags";

using platform::RuntimeClass;
using platform::RuntimeObject;

/// What the framework's event handler receives: one entry's proxy object.
using EventHandler = std::function<void(std::shared_ptr<RuntimeObject>)>;

std::string describe(OSLogStream::Error::Case value, const std::string& subject, const std::string& selector) {
  using E = OSLogStream::Error;
  switch (value) {
    case E::frameworkNotFound:
      return "Failed to find LoggingSupport framework at path: " + subject;
    case E::frameworkLoadFailed:
      return "Failed to load LoggingSupport framework";
    case E::classNotFound:
      return "Failed to load " + subject + " class";
    case E::selectorNotSupported:
      return subject + " does not respond to '" + selector + "'";
    case E::allocationFailed:
      return "Failed to allocate " + subject;
    case E::initializationFailed:
      return "Failed to initialize " + subject;
    case E::castFailed:
      break;
  }
  return "Failed to cast to " + subject;
}

std::shared_ptr<RuntimeClass> requireClass(const platform::FrameworkBundle& bundle, std::string_view name) {
  auto type = bundle.classNamed(name);
  // A class that exists but does not descend from the root class is reported as not found too,
  // since later steps send it ordinary object messages.
  if (!type || !type->isSubclassOf(rootClass)) throw OSLogStream::Error::classNotFoundNamed(std::string(name));
  return type;
}

/// Steps up to a configured live stream that is not yet active.
std::shared_ptr<RuntimeObject> makeLiveStream(const std::optional<platform::Predicate>& predicate,
                                              OSLogStream::Level level) {
  using Error = OSLogStream::Error;
  auto bundle = platform::FrameworkBundle::withPath(OSLogStream::frameworkPath);
  if (!bundle) throw Error::frameworkNotFoundAt(std::string(OSLogStream::frameworkPath));
  if (!bundle->load()) throw Error::loadFailed();

  auto sourceType = requireClass(*bundle, liveSourceClass);
  auto streamType = requireClass(*bundle, liveStreamClass);
  auto proxyType = requireClass(*bundle, eventProxyClass);
  // Declares the conformances tested later, on the new stream below and on each proxy in the event
  // handler; without them those tests could reject usable objects.
  streamType->addProtocol(liveStreamProtocol);
  proxyType->addProtocol(eventProxyProtocol);

  if (!streamType->respondsToSelector(allocSelector)) {
    throw Error::selectorNotSupportedBy(std::string(liveStreamClass), std::string(allocSelector));
  }
  auto allocated = RuntimeObject::cast(streamType->perform(allocSelector));
  if (!allocated) throw Error::allocationFailedFor(std::string(liveStreamClass));

  // A plain new source; a class that cannot make one is reported like the
  // stream's own failures rather than trusted.
  auto sourceAllocated =
      sourceType->respondsToSelector(allocSelector) ? RuntimeObject::cast(sourceType->perform(allocSelector)) : nullptr;
  if (!sourceAllocated) throw Error::allocationFailedFor(std::string(liveSourceClass));
  auto source = sourceAllocated->respondsToSelector(initSelector)
                    ? RuntimeObject::cast(sourceAllocated->perform(initSelector))
                    : nullptr;
  if (!source) throw Error::initializationFailedFor(std::string(liveSourceClass));

  if (!allocated->respondsToSelector(initWithLiveSourceSelector)) {
    throw Error::selectorNotSupportedBy(std::string(liveStreamClass), std::string(initWithLiveSourceSelector));
  }
  // The initializer's result is used from here on, as an init method may return a different object
  // from the one allocated.
  auto stream = RuntimeObject::cast(allocated->perform(initWithLiveSourceSelector, {source}));
  if (!stream) throw Error::initializationFailedFor(std::string(liveStreamClass));
  if (!stream->conformsToProtocol(liveStreamProtocol)) throw Error::castFailedTo(std::string(liveStreamClass));

  // Filter and level are set while the stream is idle, so that they apply from the first entry.
  if (predicate) stream->perform("setFilterPredicate:", {*predicate});
  stream->perform("setValue:forKey:",
                  {platform::CFTypeRef(platform::CFNumber::create(level.rawValue)), std::string(flagsKey)});
  return stream;
}

}  // namespace

// The message is built from the members because the parameters have been moved from by then. This
// needs description_ to be declared after subject_ and selector_, since members are initialized in
// declaration order.
OSLogStream::Error::Error(Case value, std::string subject, std::string selector)
    : case_(value), subject_(std::move(subject)), selector_(std::move(selector)),
      description_(describe(value, subject_, selector_)) {}

// The init-capture runs makeLiveStream while the lambda is being created, so its errors leave this
// constructor instead of surfacing later in the stream.
OSLogStream::OSLogStream(std::optional<platform::Predicate> predicate, Level level,
                         platform::StreamBufferingPolicy bufferingPolicy)
    : level_(level),
      underlyingStream_(bufferingPolicy, [live = makeLiveStream(predicate, level)](Stream::Continuation continuation) {
        // Registered before activation, so that the native stream is invalidated however early the
        // stream ends.
        continuation.setOnTermination([live](Stream::Termination) { live->perform("invalidate"); });
        EventHandler handler = [continuation](std::shared_ptr<RuntimeObject> proxy) {
          if (!proxy || !proxy->conformsToProtocol(eventProxyProtocol)) return;
          const std::any message = proxy->perform("composedMessage");
          // The pointer form gives null rather than throwing when the message is not a string, so
          // such an entry still arrives, as an Event without text.
          const auto* text = std::any_cast<std::string>(&message);
          continuation.yield(Event{text ? std::optional<std::string>(*text) : std::nullopt});
        };
        // The handler goes in before activate so that the first entries have somewhere to go.
        live->perform("setEventHandler:", {std::move(handler)});
        live->perform("activate");
      }) {}

}  // namespace pelmora
