// Hands one command URL to the running processes of an app over the session
// bus, as another process of the user would, and says whether a process
// acknowledged it:
//
//   TovelHandoffSender <bundle-identifier> <url> [--identifier ID] [--target PID] [--timeout-ms N]
//
// Prints its own process number first ("sender <pid>"), then "acknowledged"
// (exit status 0) or "not acknowledged" (exit status 1); 2 for bad
// arguments or a bus it cannot join. Whether the receiver trusts it depends
// on where it runs from: copied into an application bundle it is that
// application's process.

#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Events/SessionBusNotificationCenter.hpp"
#include "Platform/Values/URL.hpp"
#include "TovelTemplateApp/TovelBackgroundURLDelivery.hpp"

namespace {

int usage() {
  std::fputs(
      "usage: TovelHandoffSender <bundle-identifier> <url> [--identifier ID] [--target PID] [--timeout-ms N]\n",
      stderr);
  return 2;
}

template <class T>
std::optional<T> number(std::string_view text) {
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  const std::string bundleIdentifier = argv[1];
  const auto url = platform::URL::fromString(argv[2]);
  if (!url) {
    std::fprintf(stderr, "not a URL: %s\n", argv[2]);
    return 2;
  }
  std::optional<std::string> identifier;
  std::optional<std::int32_t> target;
  std::int64_t timeoutMilliseconds = 2000;
  for (int index = 3; index < argc; ++index) {
    const std::string_view option = argv[index];
    if (index + 1 >= argc) return usage();
    const std::string_view value = argv[++index];
    if (option == "--identifier") {
      identifier = std::string(value);
    } else if (option == "--target") {
      target = number<std::int32_t>(value);
      if (!target) return usage();
    } else if (option == "--timeout-ms") {
      const auto parsed = number<std::int64_t>(value);
      if (!parsed || *parsed < 0) return usage();
      timeoutMilliseconds = *parsed;
    } else {
      return usage();
    }
  }

  std::printf("sender %d\n", static_cast<int>(::getpid()));
  std::fflush(stdout);

  std::shared_ptr<platform::SessionBusNotificationCenter> bus;
  try {
    bus = std::make_shared<platform::SessionBusNotificationCenter>();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "cannot join the session bus: %s\n", error.what());
    return 2;
  }

  std::optional<bool> acknowledged;
  const platform::Duration timeout = std::chrono::milliseconds(timeoutMilliseconds);
  platform::Task<void>(
      [&, bus]() -> platform::Async<void> {
        const bool answer = co_await tovel::TovelBackgroundURLDelivery::deliver(*url, bundleIdentifier, identifier,
                                                                                 target, timeout, bus);
        acknowledged = answer;
      },
      platform::TaskOptions().withIsolation(platform::MainActor::shared()).withName("hand-off"));
  // The delivery ends by itself at the time-out; the limit only guards
  // against a hang.
  platform::MainRunLoop::runUntil([&] { return acknowledged.has_value(); },
                                  std::chrono::milliseconds(timeoutMilliseconds + 10000));
  const bool result = acknowledged.value_or(false);
  std::puts(result ? "acknowledged" : "not acknowledged");
  return result ? 0 : 1;
}
