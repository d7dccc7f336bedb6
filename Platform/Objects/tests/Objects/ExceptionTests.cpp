/*
 * Checks what a raised exception carries and how it turns into an error record. The first test
 * goes through a real raise and catch; the second builds exceptions directly and converts them
 * both from an exception pointer and from the object itself.
 */
#include "Platform/Objects/Exception.hpp"

#include <gtest/gtest.h>

namespace TOVEL_UNITY_ID {

using platform::Error;
using platform::Exception;

TEST(PlatformException, CarriesNameReasonAndTheCallStack) {
  try {
    Exception::raise("NSInternalInconsistencyException", "broken");
    FAIL() << "raise returned";
  } catch (const Exception& exception) {
    EXPECT_EQ(exception.name(), "NSInternalInconsistencyException");
    EXPECT_EQ(exception.reason(), "broken");
    EXPECT_STREQ(exception.what(), "broken");
    EXPECT_FALSE(exception.callStackSymbols().empty());
  }
  // With no reason, what() falls back to the name.
  EXPECT_STREQ(Exception("N", std::nullopt).what(), "N");
}

TEST(PlatformException, BecomesAnErrorRecordNamedAfterItWithCodeZero) {
  Error error = Error::fromException(std::make_exception_ptr(Exception("N", "R")));
  EXPECT_EQ(error.domain(), "N");
  EXPECT_EQ(error.code(), 0);
  EXPECT_EQ(error.localizedDescription(), "R");
  // Three entries: the description, the exception itself and its call stack. Without a reason the
  // description is left out, which gives the two counted further down.
  EXPECT_EQ(error.userInfo().size(), 3u);
  const auto* underlying = error.userInfo().get<Exception>(platform::NSUnderlyingErrorKey);
  ASSERT_NE(underlying, nullptr);
  EXPECT_EQ(underlying->name(), "N");
  const auto* symbols = error.userInfo().get<std::vector<std::string>>(platform::callStackSymbolsErrorKey);
  ASSERT_NE(symbols, nullptr);
  EXPECT_EQ(*symbols, underlying->callStackSymbols());
  EXPECT_TRUE(error.underlyingErrors().empty()) << "an exception is not an error record";

  Error withoutReason = Error::fromException(Exception("N", std::nullopt));
  EXPECT_EQ(withoutReason.userInfo().size(), 2u);
  EXPECT_FALSE(withoutReason.userInfo().contains(platform::NSLocalizedDescriptionKey));
}

}  // namespace
