/*
 * Checks that looking up the web view for a null view yields null.
 */
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include "WebKitGtk/ViewRegistry.hpp"

namespace TOVEL_UNITY_ID {

TEST(WebKitGtkRegistry, AViewNotRegisteredBelongsToNoWebView) {
  EXPECT_EQ(platform::webkitgtk::webViewFor(nullptr), nullptr);
}

}  // namespace TOVEL_UNITY_ID
