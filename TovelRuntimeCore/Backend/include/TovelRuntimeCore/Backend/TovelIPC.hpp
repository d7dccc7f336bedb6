#pragma once
// How the runtime reaches its one backend connection:
//
//   std::optional<FocusEvent> focus = FocusEvent{...};  // never built inside the co_await
//   co_await tovel::TovelIPC::sendEvent("window:focus", focus);
//   bool queued = co_await tovel::TovelIPC::sendPriorityEvent("app:quit");
//   auto decision = co_await tovel::TovelIPC::sendRequest<Decision>("webContents:login-policy", params);

#include <memory>
#include <optional>
#include <string>

#include "Platform/Concurrency/Async.hpp"
#include "Platform/Foundation/JSONEncoder.hpp"
#include "TovelRuntimeCore/Backend/TovelStdioClient.hpp"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsubobject-linkage"

namespace tovel {

class TovelIPC {
 public:
  TovelIPC() = delete;

  /// The process's backend client ("host"), created on first use and never
  /// released.
  static const std::shared_ptr<TovelStdioClient>& nodeStdio();

  static platform::Async<void> disconnect();
  /// Disconnects when the client is connected to exactly `handle`; whether
  /// it was.
  static platform::Async<bool> disconnect(std::shared_ptr<platform::FileHandle> handle);

  /// The JSON bytes of `params` with the default encoder; absent when there
  /// are none or they cannot be encoded.
  template <platform::Encodable Params>
  static std::optional<std::string> encodeParams(const std::optional<Params>& params) {
    if (!params) return std::nullopt;
    try {
      return std::string(platform::JSONEncoder().encode(*params).asStringView());
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }

  template <platform::Encodable Params>
  static platform::Async<void> sendEvent(std::string method, std::optional<Params> params) {
    std::optional<std::string> data = encodeParams(params);
    co_await nodeStdio()->sendEventData(std::move(method), std::move(data));
  }
  static platform::Async<void> sendEvent(std::string method);

  /// An event that overtakes everything queued; whether it was queued.
  template <platform::Encodable Params>
  static platform::Async<bool> sendPriorityEvent(std::string method, std::optional<Params> params) {
    std::optional<std::string> data = encodeParams(params);
    co_return co_await nodeStdio()->sendPriorityEventData(std::move(method), std::move(data));
  }
  static platform::Async<bool> sendPriorityEvent(std::string method);

  template <platform::Decodable Result, platform::Encodable Params>
  static platform::Async<Result> sendRequest(std::string method, std::optional<Params> params) {
    std::optional<std::string> data = encodeParams(params);
    co_return co_await nodeStdio()->template sendData<Result>(std::move(method), std::move(data));
  }

  /// One line of the backend's output: whether it was a protocol message.
  static platform::Async<bool> handleStdoutLine(std::string line);
  static platform::Async<bool> handleStdoutLineData(std::string line);

  /// A complete page message from the web-view bridge; whether it was queued.
  static platform::Async<bool> sendRawMessageData(std::string message);
};

}  // namespace tovel

#pragma GCC diagnostic pop
