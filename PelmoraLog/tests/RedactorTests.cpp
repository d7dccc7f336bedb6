/*
 * Checks that SensitiveDataRedactor replaces known names in a text with a placeholder chosen by
 * the label of the matched key. The tests build a redactor from a label map, written by hand or
 * made by makeSystemLabels, and compare what redact returns with the expected text. The last test
 * takes the process-wide instance and the machine's own account name instead.
 */
#include <gtest/gtest.h>

#include <thread>

#include "PelmoraLog/Log/SensitiveDataRedactor.hpp"
#include "Platform/Foundation/Host.hpp"

namespace pelmora {
namespace TOVEL_UNITY_ID {

const std::string user = "<redacted_username>";
const std::string host = "<redacted_hostname>";

TEST(SensitiveDataRedactor, ReplacesWholeWordsCaseInsensitively) {
  // The host name "studio" also yields the key "studio.local". With "studio" as the sole host key,
  // the fourth case would leave a trailing ".local" behind the placeholder.
  SensitiveDataRedactor redactor(SensitiveDataRedactor::makeSystemLabels("alex", "studio", std::nullopt));
  struct Case {
    const char* input;
    std::string expected;
  } cases[] = {
      {"/Users/alex/Library/Logs", "/Users/" + user + "/Library/Logs"},
      {"alexander", "alexander"},
      {"ALEX was here", user + " was here"},
      {"studio and studio.local", host + " and " + host},
      {"", ""},
      {"nothing to see", "nothing to see"},
  };
  for (const auto& c : cases) EXPECT_EQ(redactor.redact(c.input), c.expected) << c.input;
}

TEST(SensitiveDataRedactor, SystemLabelsFollowTheLocalSuffixRuleAndKeepTheUsernameLabel) {
  // The host name without its ".local" suffix is "studio", the same as the user name, and in that
  // collision the username label stays.
  auto labels = SensitiveDataRedactor::makeSystemLabels("studio", "studio.local", "Alex's Mac");
  EXPECT_EQ(labels.at("studio.local"), "hostname");
  EXPECT_EQ(labels.at("studio"), "username");
  EXPECT_EQ(labels.at("Alex's Mac"), "hostname");
  auto plain = SensitiveDataRedactor::makeSystemLabels("me", "box", std::nullopt);
  EXPECT_EQ(plain.at("box.local"), "hostname");
  SensitiveDataRedactor redactor(plain);
  EXPECT_EQ(redactor.labels().count("me"), 0u);  // two letters: dropped
  EXPECT_EQ(redactor.redact("me on box.local"), "me on " + host);
  EXPECT_EQ(redactor.patterns().at("box.local"), host);
}

TEST(SensitiveDataRedactor, KeysAreMatchedLiterallyWhateverTheyContain) {
  SensitiveDataRedactor redactor(SensitiveDataRedactor::Labels{{"Alex's Mac (2)", "hostname"}, {"a\\Eb.c*", "username"}, {"x|y", "hostname"}});
  // A word boundary lies between ")" and "x", so the key matches although a letter follows it
  // directly.
  EXPECT_EQ(redactor.redact("on Alex's Mac (2)x"), "on " + host + "x");
  EXPECT_EQ(redactor.redact("on Alex's Mac (2) now"), "on Alex's Mac (2) now");  // no word boundary after ")"
  EXPECT_EQ(redactor.redact("path a\\Eb.c*z"), "path " + user + "z");
  EXPECT_EQ(redactor.redact("abEbXcz"), "abEbXcz");
  // The bar belongs to the key and does not separate alternatives, so the lone "x" at the end
  // stays.
  EXPECT_EQ(redactor.redact("x|y and x"), host + " and x");
}

TEST(SensitiveDataRedactor, WithoutUsableKeysEveryTextPassesUnchanged) {
  SensitiveDataRedactor empty(SensitiveDataRedactor::Labels{});
  SensitiveDataRedactor tooShort(SensitiveDataRedactor::Labels{{"ab", "username"}, {"", "hostname"}});
  EXPECT_FALSE(empty.hasPattern());
  EXPECT_FALSE(tooShort.hasPattern());
  EXPECT_EQ(tooShort.redact("ab ab"), "ab ab");
  EXPECT_TRUE(tooShort.labels().empty());
}

TEST(SensitiveDataRedactor, NonAsciiTextAndConcurrentUse) {
  SensitiveDataRedactor redactor(SensitiveDataRedactor::Labels{{"J\u00F6rg", "username"}});
  EXPECT_EQ(redactor.redact("\u00C9t\u00E9: J\u00D6RG \u2713"), "\u00C9t\u00E9: " + user + " \u2713");
  // A non-ASCII letter that folds into an ASCII key's letter still matches.
  SensitiveDataRedactor ascii(SensitiveDataRedactor::Labels{{"kelvin", "hostname"}});
  EXPECT_EQ(ascii.redact("on \u212Aelvin"), "on " + host);
  EXPECT_EQ(ascii.redact("on KELVIN"), "on " + host);
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    // All four threads share one redactor. Mismatches go into an atomic counter that is checked
    // after the joins.
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        if (redactor.redact("by J\u00F6rg") != "by " + user) ++wrong;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong, 0);
}

TEST(SensitiveDataRedactor, SharedInstanceUsesTheMachinesNames) {
  const auto& shared = SensitiveDataRedactor::shared();
  EXPECT_EQ(&shared, &SensitiveDataRedactor::shared());
  std::string account = platform::Host::accountName();
  // Names below three characters get no label, and at() would throw for them.
  if (account.size() >= 3) {
    EXPECT_EQ(shared.labels().at(account), "username");
    EXPECT_EQ(shared.redact("/home/" + account + "/x"), "/home/" + user + "/x");
  }
}

}  // namespace
}  // namespace pelmora
