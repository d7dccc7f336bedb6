#pragma once
// One-way requests to the accessibility helper service: the warm-up the
// client sends each time it opens a session (it hands the service the
// crash-reporting settings), and starting, stopping and undoing website
// blocking. None expects a reply.
//
//   using namespace pelmora::XPC::Accessibility::Request;
//   StartWebsiteBlocking request{.configuration = {
//       .id = "focus", .state = StartWebsiteBlocking::Configuration::State::active,
//       .mode = {StartWebsiteBlocking::Configuration::Mode::Blacklist{{"news.example"}}}}};
//
// A configuration's mode keeps a layout of its own: "kind" ("whitelist" or
// "blacklist"), "hosts" and, for a whitelist only, "allowAllOnEmpty", all in
// one record.

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "PelmoraMacOSUtils/XPC/IdentifiedMessage.hpp"
#include "PelmoraMacOSUtils/XPC/SentryConfiguration.hpp"
#include "Platform/Coding/Described.hpp"
#include "Platform/Values/URL.hpp"

namespace pelmora::XPC::Accessibility::Request {

/// Sent once on every new session; `sentry` is absent when the client does
/// not report crashes.
struct WarmUp {
  MessageID<"WarmUp"> id{};
  std::optional<SentryConfiguration> sentry;
};
BOOST_DESCRIBE_STRUCT(WarmUp, (), (id, sentry))

struct StartWebsiteBlocking {
  struct Configuration {
    enum class State { restore, active };

    /// The hosts and how they are used: only these (a whitelist; with
    /// `allowAllOnEmpty`, an empty list allows every host) or all but these.
    struct Mode {
      struct Whitelist {
        std::vector<std::string> hosts;
        bool allowAllOnEmpty;
        friend bool operator==(const Whitelist&, const Whitelist&) = default;
      };
      struct Blacklist {
        std::vector<std::string> hosts;
        friend bool operator==(const Blacklist&, const Blacklist&) = default;
      };

      std::variant<Whitelist, Blacklist> value;

      /// "kind", "hosts" and, for a whitelist, "allowAllOnEmpty".
      void encode(platform::Encoder& encoder) const;
      /// A blacklist ignores "allowAllOnEmpty"; a whitelist requires it.
      static Mode decode(platform::Decoder& decoder);

      friend bool operator==(const Mode&, const Mode&) = default;

     private:
      enum class Kind { whitelist, blacklist };
      BOOST_DESCRIBE_NESTED_ENUM(Kind, whitelist, blacklist)
    };

    /// The caller's name for this configuration; data, never checked.
    std::string id;
    State state = State::restore;
    Mode mode;
    std::optional<double> snoozeDuration;
    std::optional<double> restoreServiceExpiration;
  };

  MessageID<"StartWebsiteBlocking"> id{};
  Configuration configuration;
};
BOOST_DESCRIBE_ENUM(StartWebsiteBlocking::Configuration::State, restore, active)
BOOST_DESCRIBE_STRUCT(StartWebsiteBlocking::Configuration, (),
                      (id, state, mode, snoozeDuration, restoreServiceExpiration))
BOOST_DESCRIBE_STRUCT(StartWebsiteBlocking, (), (id, configuration))

struct StopWebsiteBlocking {
  MessageID<"StopWebsiteBlocking"> id{};
};
BOOST_DESCRIBE_STRUCT(StopWebsiteBlocking, (), (id))

/// Restores `websiteURL` in the browser named by its bundle identifier.
struct RestoreWebsiteInBrowser {
  MessageID<"RestoreWebsiteInBrowser"> id{};
  platform::URL websiteURL;
  std::string browserBundleId;
};
BOOST_DESCRIBE_STRUCT(RestoreWebsiteInBrowser, (), (id, websiteURL, browserBundleId))

}  // namespace pelmora::XPC::Accessibility::Request
