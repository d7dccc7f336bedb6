/*
 * Pins the exact argument list for the backend process, where order matters because Node takes its
 * own options only before the script path and hands what follows to the script.
 */
#include <gtest/gtest.h>

#include "TovelRuntimeCore/Backend/NodeBackend.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

using Arguments = std::vector<std::string>;

TEST(NodeBackendArguments, TitleInspectorHardeningEntryPointAndCommandInOrder) {
  const std::string entry = "/sdk/@tovel/core/cli/tovel.js";
  EXPECT_EQ(NodeBackend::backendProcessArguments("Notes Backend", entry, true),
            (Arguments{"--title=Notes Backend", "--disable-sigusr1", entry, "start"}));
  // Passing false drops only the second element; the rest keep their order.
  EXPECT_EQ(NodeBackend::backendProcessArguments("Notes Backend", entry, false),
            (Arguments{"--title=Notes Backend", entry, "start"}));
  // Nothing is quoted, escaped or left out.
  EXPECT_EQ(NodeBackend::backendProcessArguments("", "/a b/'c\".js", false),
            (Arguments{"--title=", "/a b/'c\".js", "start"}));
}

}  // namespace
}  // namespace tovel
