/*
 * Checks how exceptions thrown while coding become Error records. Coding errors are wrapped in
 * exception pointers and passed to Error::fromException, and the record's domain, code, texts and
 * underlying errors are compared with the expected ones.
 */
#include "Platform/Coding/CodingError.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <system_error>

namespace TOVEL_UNITY_ID {

using platform::Error;

TEST(CodingErrorBridging, CodingErrorsBecomeRecordsOfTheCocoaDomain) {
  struct Case {
    // Held as a pointer so that sourceException() can be compared with it: two exception pointers
    // are equal when they refer to the same exception object, so a copy would not pass.
    std::exception_ptr thrown;
    std::int64_t code;
    std::string description;
  };
  const std::vector<Case> cases{
      {std::make_exception_ptr(platform::DecodingError::dataCorrupted({{}, "Bad base58"})), 4864,
       "The data couldn’t be read because it isn’t in the correct format."},
      {std::make_exception_ptr(platform::DecodingError::valueNotFound<int>({{}, "Nothing there"})), 4865,
       "The data couldn’t be read because it is missing."},
      {std::make_exception_ptr(platform::EncodingError::invalidValue(1.5, {{}, "Not allowed"})), 4866,
       "The data couldn’t be written because it isn’t in the correct format."},
  };
  for (const auto& c : cases) {
    Error error = Error::fromException(c.thrown);
    EXPECT_EQ(error.domain(), platform::NSCocoaErrorDomain);
    EXPECT_EQ(error.code(), c.code);
    EXPECT_EQ(error.localizedDescription(), c.description);
    EXPECT_EQ(error.sourceException(), c.thrown) << "the original object stays reachable";
  }
}

TEST(CodingErrorBridging, CodingErrorsKeepTheirDebugDescriptionAndUnderlyingError) {
  // The nested cause must come out as the one underlying error, with EIO itself as its code.
  auto cause = std::make_exception_ptr(std::system_error(EIO, std::generic_category()));
  Error error = Error::fromException(
      std::make_exception_ptr(platform::DecodingError::keyNotFound(platform::AnyCodingKey("id"), {{}, "No value", cause})));
  EXPECT_EQ(error.code(), 4865);
  EXPECT_EQ(error.userInfo().string(platform::NSDebugDescriptionErrorKey), "No value");
  // An ASSERT, because the next line indexes the first element.
  ASSERT_EQ(error.underlyingErrors().size(), 1u);
  EXPECT_EQ(error.underlyingErrors()[0].code(), EIO);
}

}  // namespace
