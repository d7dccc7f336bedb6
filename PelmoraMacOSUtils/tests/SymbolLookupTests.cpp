/*
 * Checks that unsafeSymbolCast turns a symbol name, with or without a library, into a callable
 * pointer, and that a failed lookup gives an empty result.
 */
#include "PelmoraMacOSUtils/SymbolLookup.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>

namespace pelmora {
namespace TOVEL_UNITY_ID {

using Length = std::size_t (*)(const char*);

TEST(SymbolLookupTest, FindsSymbolsOfTheProgramAndOfANamedLibrary) {
  auto length = unsafeSymbolCast<Length>("strlen");
  ASSERT_TRUE(length);
  EXPECT_EQ((*length)("four"), 4u);
  using Cosine = double (*)(double);
  auto cosine = unsafeSymbolCast<Cosine>("cos", "libm.so.6");
  ASSERT_TRUE(cosine);
  EXPECT_EQ((*cosine)(0.0), 1.0);
}

TEST(SymbolLookupTest, AMissingLibraryOrSymbolGivesNothingAndLeavesNoLibraryLoaded) {
  EXPECT_FALSE(unsafeSymbolCast<Length>("strlen", "/nonexistent/libnothing.so"));
  EXPECT_FALSE(unsafeSymbolCast<Length>("no_such_symbol_anywhere"));
  // A library this program does not link: loaded for the lookup, unloaded after it failed.
  constexpr const char* library = "libanl.so.1";
  // With RTLD_NOLOAD, dlopen only reports a library that is already loaded. Null here establishes
  // the starting point, and null again at the end shows that the failed lookup released its
  // handle.
  ASSERT_EQ(dlopen(library, RTLD_LAZY | RTLD_NOLOAD), nullptr);
  EXPECT_FALSE(unsafeSymbolCast<Length>("no_such_symbol_anywhere", library));
  EXPECT_EQ(dlopen(library, RTLD_LAZY | RTLD_NOLOAD), nullptr);
}

}  // namespace
}  // namespace pelmora
