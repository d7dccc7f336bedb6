#pragma once
// Where the backend client hands on what is not its own to answer: the lines
// the backend sends to pages, and the native methods it calls. The client
// knows neither the pages nor the methods; the runtime's assembly installs
// the one sink of the process before the backend starts
// (`TovelStdioClient::installSink`), and tests install their own.
//
//   class Routes final : public TovelStdioClientSink { ... };
//   static Routes routes;
//   TovelStdioClient::installSink(&routes);

#include <optional>
#include <string>
#include <string_view>

#include <boost/json/fwd.hpp>

#include "Platform/Concurrency/Async.hpp"

namespace tovel {

class TovelStdioClientSink {
 public:
  virtual ~TovelStdioClientSink() = default;

  /// Delivers one line the backend sent to pages, on the main actor; the
  /// client starts the next line of the same lane when this ends.
  virtual platform::Async<void> deliverPageMessage(std::string message) = 0;

  /// Runs the native method `name` with `params` (absent when the call has
  /// none), on the main actor. An unknown name fails as the native method
  /// error "unknownMethod" does. `name` and `params` stay valid until the
  /// call's answer is returned.
  virtual platform::Async<boost::json::value> callNativeMethod(const std::string& name,
                                                               const boost::json::object* params) = 0;

  /// True for the native methods that run on a worker of their own instead
  /// of the main actor (`callOnWorker`); asked on the client's executor.
  virtual bool runsOnWorker(std::string_view name) const = 0;

  /// The JSON text of the answer of such a method to the parameter data
  /// `paramsData` (the call's "params" as JSON text); throws the call's error.
  virtual platform::Async<std::string> callOnWorker(std::string name, std::optional<std::string> paramsData) = 0;
};

}  // namespace tovel
