// A client of the update agent for the process tests: asks for one update
// and prints what comes back.
//
//   UpdaterProbe <bundle> <archive> <target>
//
// Prints the case of each announced step on a line of its own, then
// "ended: <reason>" when the agent ends the session, and exits 0; exits 2
// when the session cannot be made or the arguments are wrong, 3 when the
// session has not ended within two minutes. The agent is reached at its
// service name in $XDG_RUNTIME_DIR, as the main application reaches it.

#include <chrono>
#include <cstdio>
#include <future>
#include <string>

#include "Platform/Xpc/XPCSession.hpp"
#include "Platform/XpcCoding/XPCMessageCoding.hpp"
#include "UpdaterProtocol/UpdateMessages.hpp"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <bundle> <archive> <target>\n", argv[0]);
    return 2;
  }
  std::promise<std::string> ended;
  try {
    auto session = platform::XPCSession::forMachService("app.tovel.macos.main.updater", {}, {.inactive = true});
    session.setIncomingMessageHandler([](const platform::XPCReceivedMessage& message) {
      const platform::XPCDictionary* step = message.dictionary().contains("step")
                                                ? message.dictionary().at("step").dictionary()
                                                : nullptr;
      const std::string name = step != nullptr && !step->empty() ? step->begin()->first : "(no step)";
      std::printf("%s\n", name.c_str());
      std::fflush(stdout);
      return std::optional<platform::XPCDictionary>();
    });
    session.setCancellationHandler([&ended](const platform::XPCRichError& error) { ended.set_value(error.detail()); });
    session.activate();
    session.send(platform::XPCDictionaryEncoder().encode(pelmora::Updater::Request::Update::make(
        platform::URL::fileURLWithPath(argv[1]), platform::URL::fileURLWithPath(argv[2]),
        platform::URL::fileURLWithPath(argv[3]), false, std::nullopt)));
    auto reason = ended.get_future();
    if (reason.wait_for(std::chrono::minutes(2)) != std::future_status::ready) {
      std::fprintf(stderr, "the session did not end\n");
      std::fflush(stderr);
      std::_Exit(3);
    }
    std::printf("ended: %s\n", reason.get().c_str());
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "the session failed: %s\n", error.what());
    return 2;
  }
}
