/*
 * Checks that localizedCaseInsensitiveCompare() follows the locale named by LC_ALL and gives
 * steady answers from several threads. The locale is changed within one test, so the expectations
 * hold only if it is read again at each comparison.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <compare>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Text/LocalizedCompare.hpp"
#include "TovelTesting/FileTesting.hpp"

namespace platform {
namespace TOVEL_UNITY_ID {

// std::sort may reorder equivalent names, so the lists passed in hold no two names that differ
// only in case.
std::vector<std::string> sortedByLocale(std::vector<std::string> names) {
  std::sort(names.begin(), names.end(),
            [](const std::string& left, const std::string& right) { return localizedCaseInsensitiveCompare(left, right) < 0; });
  return names;
}

}  // namespace TOVEL_UNITY_ID

using namespace TOVEL_UNITY_ID;

TEST(LocalizedCompare, IgnoresCaseButNotAccentsInTheCurrentLocale) {
  testing::ScopedEnvironment environment;
  environment.set("LC_ALL", "en_US.UTF-8");
  EXPECT_EQ(localizedCaseInsensitiveCompare("apple", "APPLE"), std::weak_ordering::equivalent);
  EXPECT_EQ(localizedCaseInsensitiveCompare("Résumé", "résumé"), std::weak_ordering::equivalent);
  EXPECT_EQ(localizedCaseInsensitiveCompare("resume", "résumé"), std::weak_ordering::less);
  // "E" comes before "é" because the accent decides and the capital does not; byte order would put
  // both "E" and "Zebra" ahead of "apple".
  EXPECT_EQ(sortedByLocale({"f", "Zebra", "é", "apple", "E", "Ölberg", "zoo"}),
            (std::vector<std::string>{"apple", "E", "é", "f", "Ölberg", "Zebra", "zoo"}));
  // Swedish letters follow z.
  environment.set("LC_ALL", "sv_SE.UTF-8");
  EXPECT_EQ(sortedByLocale({"Ölberg", "zoo", "apple"}), (std::vector<std::string>{"apple", "zoo", "Ölberg"}));
  // Going back to English after Swedish shows that a collator kept for one locale does not answer
  // for another.
  environment.set("LC_ALL", "en_US.UTF-8");
  EXPECT_EQ(localizedCaseInsensitiveCompare("Ölberg", "zoo"), std::weak_ordering::less);
  // The C locale still ignores case.
  environment.set("LC_ALL", "C");
  EXPECT_EQ(localizedCaseInsensitiveCompare("apple", "APPLE"), std::weak_ordering::equivalent);
  // Plain byte order would give "Apple", "Zeta", "eagle".
  EXPECT_EQ(sortedByLocale({"Zeta", "eagle", "Apple"}), (std::vector<std::string>{"Apple", "eagle", "Zeta"}));
}

TEST(LocalizedCompare, ComparesFromManyThreads) {
  testing::ScopedEnvironment environment;
  environment.set("LC_ALL", "de_DE.UTF-8");
  std::vector<std::thread> threads;
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; ++t) {
    // `t` is captured by value because the loop goes on changing it. Each thread writes only its
    // own slot of `wrong`, so the counts need no lock and are read after the joins.
    threads.emplace_back([&wrong, t] {
      for (int i = 0; i < 500; ++i) {
        if (localizedCaseInsensitiveCompare("Äpfel", "apfel") != std::weak_ordering::greater) ++wrong[t];
        if (localizedCaseInsensitiveCompare("STRASSE", "strasse") != std::weak_ordering::equivalent) ++wrong[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

}  // namespace platform
