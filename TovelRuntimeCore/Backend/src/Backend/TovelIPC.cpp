/*
 * Forwards each call to one stdio client shared by the whole process, which holds the connection,
 * the queues and the pending requests.
 */
#include "TovelRuntimeCore/Backend/TovelIPC.hpp"

namespace tovel {

const std::shared_ptr<TovelStdioClient>& TovelIPC::nodeStdio() {
  // Created on first use and never deleted, so code that runs during process exit can still use
  // the client.
  static const auto* client = new std::shared_ptr<TovelStdioClient>(TovelStdioClient::make("host"));
  return *client;
}

platform::Async<void> TovelIPC::disconnect() { co_await nodeStdio()->disconnect(); }

platform::Async<bool> TovelIPC::disconnect(std::shared_ptr<platform::FileHandle> handle) {
  co_return co_await nodeStdio()->disconnect(std::move(handle));
}

platform::Async<void> TovelIPC::sendEvent(std::string method) {
  // With no parameters given, the event carries only its method and has no "params" key.
  co_await nodeStdio()->sendEventData(std::move(method), std::nullopt);
}

platform::Async<bool> TovelIPC::sendPriorityEvent(std::string method) {
  // True means the frame was written or queued, not that the backend has read it.
  co_return co_await nodeStdio()->sendPriorityEventData(std::move(method), std::nullopt);
}

platform::Async<bool> TovelIPC::handleStdoutLine(std::string line) {
  co_return co_await nodeStdio()->handleLineData(std::move(line));
}

platform::Async<bool> TovelIPC::handleStdoutLineData(std::string line) {
  co_return co_await nodeStdio()->handleLineData(std::move(line));
}

platform::Async<bool> TovelIPC::sendRawMessageData(std::string message) {
  co_return co_await nodeStdio()->sendRawMessageData(std::move(message));
}

}  // namespace tovel
