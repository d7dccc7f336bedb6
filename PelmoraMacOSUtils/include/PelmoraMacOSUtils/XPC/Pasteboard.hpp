#pragma once
// The client side of the pasteboard helper service: a separate process, the
// app's bundled XPC service "<identity>.pasteboard", that observes the system
// pasteboard for the app and sends it each entry it captures.
//
//   auto stream = pelmora::XPC::pasteboard().makeStream();
//   platform::sendMessage(stream->session(), Pasteboard::Request::StartObserving(true, SentryConfiguration::current()));
//   for (;;) {
//     std::optional<platform::XPCReceivedMessage> message = co_await stream->next();
//     if (!message) break;
//     auto captured = platform::decodeMessage<Pasteboard::Event::EntryCaptured>(*message);
//     ...
//   }
//
// Every call of `makeStream` opens a new session; the caller owns the stream
// (XPCSessionStream.hpp), sends the requests on its session and reads the
// service's events from it. The stream ends after the messages already
// received when the service goes away, or when the caller lets it go.
//
// The messages follow the helper-service convention (IdentifiedMessage.hpp):
// keyed records whose "id" is the type's name. Entries hold what the user
// copied: no part of one is ever written to a log line or an error text.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "PelmoraMacOSUtils/XPC/IdentifiedMessage.hpp"
#include "PelmoraMacOSUtils/XPC/SentryConfiguration.hpp"
#include "PelmoraMacOSUtils/XPC/XPCSessionStream.hpp"
#include "Platform/Coding/Described.hpp"

namespace pelmora::XPC::Pasteboard {

/// One captured pasteboard entry.
struct Entry {
  /// How a representation's `content` is to be read.
  enum class ContentType { text, blob, url };
  BOOST_DESCRIBE_NESTED_ENUM(ContentType, text, blob, url)

  /// One form in which an item is offered.
  struct Representation {
    Representation() = default;
    Representation(std::string content, ContentType contentType, std::string mimeType)
        : content(std::move(content)), contentType(contentType), mimeType(std::move(mimeType)) {}

    std::string content;
    ContentType contentType = ContentType::text;
    std::string mimeType;

    friend bool operator==(const Representation&, const Representation&) = default;
    BOOST_DESCRIBE_CLASS(Representation, (), (content, contentType, mimeType), (), ())
  };

  /// One pasteboard item: its forms, in the order offered.
  struct Item {
    std::vector<Representation> representations;

    friend bool operator==(const Item&, const Item&) = default;
    BOOST_DESCRIBE_CLASS(Item, (), (representations), (), ())
  };

  /// The application the entry came from.
  struct Source {
    /// Its location, as a URL text.
    std::string url;
    std::string name;
    std::optional<std::string> bundleId;

    friend bool operator==(const Source&, const Source&) = default;
    BOOST_DESCRIBE_CLASS(Source, (), (url, name, bundleId), (), ())
  };

  Entry() = default;
  explicit Entry(std::vector<Item> items, std::optional<Source> source = std::nullopt,
                 std::optional<std::int32_t> sourceProcessId = std::nullopt,
                 std::optional<std::string> explicitSourceBundleId = std::nullopt)
      : items(std::move(items)),
        source(std::move(source)),
        sourceProcessId(sourceProcessId),
        explicitSourceBundleId(std::move(explicitSourceBundleId)) {}

  /// In pasteboard order (two entries whose items differ only in their order
  /// are not equal).
  std::vector<Item> items;
  std::optional<Source> source;
  std::optional<std::int32_t> sourceProcessId;
  /// A bundle identifier named explicitly as the entry's source.
  std::optional<std::string> explicitSourceBundleId;

  friend bool operator==(const Entry&, const Entry&) = default;
  BOOST_DESCRIBE_CLASS(Entry, (), (items, source, sourceProcessId, explicitSourceBundleId), (), ())
};

namespace Request {

/// Asks the service to observe the pasteboard and send what it captures.
struct StartObserving {
  explicit StartObserving(bool captureCurrentPasteboard = false, std::optional<SentryConfiguration> sentry = std::nullopt)
      : captureCurrentPasteboard(captureCurrentPasteboard), sentry(std::move(sentry)) {}

  MessageID<"StartObserving"> id;
  /// Whether what the pasteboard holds when observing starts is captured
  /// too; read as false when missing or null.
  DefaultedFlag<false> captureCurrentPasteboard;
  /// The crash-reporting settings for the service process; no key without.
  std::optional<SentryConfiguration> sentry;

  friend bool operator==(const StartObserving&, const StartObserving&) = default;
};
BOOST_DESCRIBE_STRUCT(StartObserving, (), (id, captureCurrentPasteboard, sentry))

/// Asks the service to stop observing.
struct StopObserving {
  MessageID<"StopObserving"> id;

  friend bool operator==(const StopObserving&, const StopObserving&) = default;
};
BOOST_DESCRIBE_STRUCT(StopObserving, (), (id))

}  // namespace Request

namespace Event {

/// An entry the service captured.
struct EntryCaptured {
  EntryCaptured() = default;
  EntryCaptured(std::int64_t changeCount, Entry entry) : changeCount(changeCount), entry(std::move(entry)) {}

  MessageID<"EntryCaptured"> id;
  /// The pasteboard's change count the entry belongs to.
  std::int64_t changeCount = 0;
  Entry entry;

  friend bool operator==(const EntryCaptured&, const EntryCaptured&) = default;
};
BOOST_DESCRIBE_STRUCT(EntryCaptured, (), (id, changeCount, entry))

}  // namespace Event

/// The client of the pasteboard service. It keeps no state: any thread may
/// call it, and calls made at once give independent streams.
class Client {
 public:
  Client() = default;

  /// A new, active stream over a new session to "<identity>.pasteboard"
  /// (an XPC service of the app), its handlers on `targetQueue` (a serial
  /// queue of the session's own when absent). Starting the service may block
  /// for a while. Throws the `CommonError` "The process has no reverse-DNS
  /// identity" when the process's identity is not set,
  /// `ReverseDNS::Error::invalidComponent` when the service name cannot be
  /// made, and the session's `XPCRichError` when it cannot be made or
  /// activated.
  std::shared_ptr<XPCSession::Stream> makeStream(
      std::optional<platform::DispatchQueue> targetQueue = std::nullopt) const;
};

}  // namespace pelmora::XPC::Pasteboard

namespace pelmora::XPC {

/// The shared pasteboard client, made on first use from any thread.
Pasteboard::Client& pasteboard();

}  // namespace pelmora::XPC
