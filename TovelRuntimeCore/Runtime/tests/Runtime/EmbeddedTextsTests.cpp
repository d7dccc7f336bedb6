/*
 * Checks that a resource compiled into the program equals its source file and is found only by its
 * path below the resources folder. TOVEL_SOURCE_DIR must name the source tree.
 */
#include "TovelRuntimeCore/Runtime/EmbeddedTexts.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace tovel {

TEST(EmbeddedTextsTest, FilesAreEmbeddedByteForByteByTheirPath) {
  const char* source = std::getenv("TOVEL_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  // Binary mode keeps line ends untouched, which a byte-for-byte comparison needs.
  std::ifstream file(std::string(source) + "/TovelRuntimeCore/resources/PageScripts/ipc-receive.js", std::ios::binary);
  ASSERT_TRUE(file.good());
  const std::string onDisk{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};

  const auto embedded = resources::embeddedText("PageScripts/ipc-receive.js");
  ASSERT_TRUE(embedded.has_value());
  EXPECT_EQ(*embedded, onDisk);
  EXPECT_EQ(resources::requiredText("PageScripts/ipc-receive.js"), onDisk);
  EXPECT_FALSE(resources::embeddedText("PageScripts/none.js").has_value());
  // The bare file name must miss, although the same file is found with its folder.
  EXPECT_FALSE(resources::embeddedText("ipc-receive.js").has_value());
}

}  // namespace tovel
