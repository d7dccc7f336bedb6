// A client of the session broker for end-to-end tests: makes one call and
// prints what came back.
//
//   LinkBrokerProbe <broker executable> <method> <JSON request>
//
// The request goes as the call's first argument; the methods that register
// an endpoint get a made-up one (the broker never connects to it). Prints
// "value" and exits 0 when the reply holds a value, prints "error: <text>"
// and exits 1 when it holds an error text, and exits 2 when the call itself
// failed or the arguments are wrong. The broker is reached at its service
// name in $XDG_RUNTIME_DIR, as every app reaches it, and taken only when its
// listener runs the broker executable named (its absolute path): another
// listener fails the call before anything but the constant preamble is
// written to it.

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

#include "LinkBroker/LinkBrokerProtocol.hpp"
#include "Platform/Xpc/XPCRemoteCall.hpp"
#include "Platform/Xpc/XPCSession.hpp"

int main(int argc, char** argv) {
  namespace protocol = tovel::linkbroker;
  if (argc != 4 || argv[1][0] != '/') {
    std::fprintf(stderr, "usage: %s <broker executable> <method> <JSON request>\n", argv[0]);
    return 2;
  }
  const std::filesystem::path broker = argv[1];
  const std::string method = argv[2];
  const std::string_view request = argv[3];
  platform::XPCArray arguments{platform::XPCData(request.begin(), request.end())};
  if (method == protocol::kRegisterSessionMethod || method == protocol::kRegisterSelfSessionMethod) {
    arguments.push_back(platform::XPCEndpoint{"anonymous.00000000000000000000000000000000"});
  }
  try {
    auto session =
        platform::XPCSession::forMachService(std::string(protocol::kServiceName), {}, {.listenerExecutable = broker});
    const auto outcome = platform::callRemoteSync(session, {method, std::move(arguments)});
    if (const auto* failure = std::get_if<platform::XPCRichError>(&outcome)) {
      std::fprintf(stderr, "the call failed: %s\n", failure->what());
      return 2;
    }
    const auto& reply = std::get<platform::XPCRemoteReply>(outcome);
    if (reply.error) {
      std::printf("error: %s\n", reply.error->c_str());
      return 1;
    }
    std::printf("value\n");
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "the call failed: %s\n", error.what());
    return 2;
  }
}
