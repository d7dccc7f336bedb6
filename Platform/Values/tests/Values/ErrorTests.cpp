/*
 * Exercises the Error record and the bridging of C++ exceptions into it. One group builds records
 * by hand and reads back domain, code, user info, description and underlying errors; the other
 * passes exceptions through fromException or fromCurrentException and checks the record that comes
 * out. OwnError serves the second group as a type that supplies its own domain, code and user
 * info. A foreign exception handed over as an exception_ptr stays reachable as the record's
 * source.
 */
#include "Platform/Values/Error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <future>
#include <system_error>

namespace TOVEL_UNITY_ID {

using platform::Error;
using platform::UserInfo;
using platform::UserInfoArray;

TEST(ErrorRecord, LocalizedDescriptionComesFromUserInfoOrAFallback) {
  struct Case {
    std::string domain;
    std::int64_t code;
    UserInfo info;
    std::string expected;
  };
  // The expected text depends on what the record holds: a string description stands alone, a
  // failure reason follows the general sentence, a POSIX code brings the system's message, and
  // otherwise domain and code appear in brackets.
  const std::vector<Case> cases{
      {"D", 42, {{std::string(platform::NSLocalizedDescriptionKey), "Disk is full"}}, "Disk is full"},
      {"D", 42, {}, "The operation couldn’t be completed. (D error 42.)"},
      {"D", -3, {{std::string(platform::NSLocalizedFailureReasonErrorKey), "No space."}},
       "The operation couldn’t be completed. No space."},
      {std::string(platform::NSPOSIXErrorDomain), ENOENT, {},
       "The operation couldn’t be completed. No such file or directory"},
      // A description of the wrong type is no description.
      {"D", 7, {{std::string(platform::NSLocalizedDescriptionKey), 5}},
       "The operation couldn’t be completed. (D error 7.)"},
  };
  for (const auto& c : cases) {
    Error error(c.domain, c.code, c.info);
    EXPECT_EQ(error.localizedDescription(), c.expected);
    // what() has to give the same text, so code that catches std::exception sees the localized
    // description too.
    EXPECT_STREQ(error.what(), c.expected.c_str());
    EXPECT_EQ(error.domain(), c.domain);
    EXPECT_EQ(error.code(), c.code);
  }
}

TEST(ErrorRecord, PosixRecordHoldsOnlyTheSystemMessage) {
  Error error = Error::posix(ENODATA);
  EXPECT_EQ(error.domain(), platform::NSPOSIXErrorDomain);
  EXPECT_EQ(error.code(), ENODATA);
  ASSERT_EQ(error.userInfo().size(), 1u);
  EXPECT_EQ(error.userInfo().string(platform::NSLocalizedDescriptionKey), "No data available");
  EXPECT_EQ(error.localizedDescription(), "No data available");
}

TEST(ErrorRecord, UnderlyingErrorsListTheSingleThenTheMultipleInOrderSkippingOtherValues) {
  Error a("A", 1), b("B", 2), c("C", 3);
  // The array holds a string between b and c. It is passed over without ending the walk, so four
  // stored values give three errors.
  Error top("T", 0,
            {{std::string(platform::NSUnderlyingErrorKey), a},
             {std::string(platform::NSMultipleUnderlyingErrorsKey), UserInfoArray{b, std::string("not an error"), c}}});
  auto below = top.underlyingErrors();
  ASSERT_EQ(below.size(), 3u);
  EXPECT_TRUE(below[0].isSameRecord(a));
  EXPECT_TRUE(below[1].isSameRecord(b));
  EXPECT_TRUE(below[2].isSameRecord(c));

  // A value of another type under the single key is not an underlying error.
  Error other("T", 0, {{std::string(platform::NSUnderlyingErrorKey), std::string("text")},
                       {std::string(platform::NSMultipleUnderlyingErrorsKey), std::vector<Error>{c}}});
  // The text under the single key drops out, and a std::vector<Error> is accepted under the
  // multiple key just as a UserInfoArray is, which leaves c alone.
  ASSERT_EQ(other.underlyingErrors().size(), 1u);
  EXPECT_EQ(other.underlyingErrors()[0].domain(), "C");
  EXPECT_TRUE(Error("T", 0).underlyingErrors().empty());
}

TEST(ErrorRecord, UserInfoStoresTextAsStringAndReadsEveryIntegerWidth) {
  const char* text = "path";
  UserInfo info{{"literal", "value"}, {"pointer", text}, {"view", std::string_view("v")},
                {"int", 4}, {"unsigned", 0x90000100ull}, {"bool", true}, {"double", 1.5}};
  EXPECT_EQ(info.string("literal"), "value");
  EXPECT_EQ(info.string("pointer"), "path");
  EXPECT_EQ(info.string("view"), "v");
  EXPECT_EQ(info.integer("int"), 4);
  // 0x90000100 is above the largest signed 32-bit value, so a read through a 32-bit int would lose
  // it. The cast makes both sides of the comparison unsigned.
  EXPECT_EQ(static_cast<std::uint64_t>(*info.integer("unsigned")), 0x90000100u);
  EXPECT_EQ(info.integer("bool"), 1);
  // A bool counts as an integer, but 1.5 is not cut down to 1; the typed get below reads it
  // instead.
  EXPECT_EQ(info.integer("double"), std::nullopt);
  EXPECT_EQ(info.string("int"), std::nullopt);
  EXPECT_EQ(info.integer("missing"), std::nullopt);
  ASSERT_NE(info.get<double>("double"), nullptr);
  std::vector<std::string> keys;
  for (const auto& [key, value] : info) keys.push_back(key);
  // Iteration goes by key in sorted order, not by insertion, so bool comes before literal although
  // literal was entered first.
  EXPECT_EQ(keys, (std::vector<std::string>{"bool", "double", "int", "literal", "pointer", "unsigned", "view"}));
}

// An own error type that bridges itself.
struct OwnError : std::runtime_error, platform::BridgeableError {
  OwnError() : std::runtime_error("own") {}
  std::string errorDomain() const override { return "com.example.feature.error"; }
  std::int64_t errorCode() const override { return 30000; }
  UserInfo errorUserInfo() const override {
    return {{std::string(platform::NSLocalizedDescriptionKey), "Feature failed"}};
  }
};

TEST(ErrorBridging, ForeignExceptionsFollowTheFixedRule) {
  struct Case {
    std::exception_ptr thrown;
    std::string domain;
    std::int64_t code;
    std::string description;
  };
  // Generic and system error codes both land in the POSIX domain, while another category gives its
  // own name, here future, as the domain. The out_of_range falls into the general C++ domain with
  // code 1 and keeps its what() text; a thrown int has no text, so a fixed sentence is used.
  const std::vector<Case> cases{
      {std::make_exception_ptr(OwnError()), "com.example.feature.error", 30000, "Feature failed"},
      {std::make_exception_ptr(std::system_error(ENOENT, std::generic_category(), "open")),
       std::string(platform::NSPOSIXErrorDomain), ENOENT, "open: No such file or directory"},
      {std::make_exception_ptr(std::system_error(EACCES, std::system_category())),
       std::string(platform::NSPOSIXErrorDomain), EACCES, "Permission denied"},
      {std::make_exception_ptr(std::system_error(std::make_error_code(std::future_errc::broken_promise))),
       "future", static_cast<int>(std::future_errc::broken_promise),
       std::system_error(std::make_error_code(std::future_errc::broken_promise)).what()},
      {std::make_exception_ptr(std::out_of_range("index 9")), std::string(platform::cppExceptionErrorDomain), 1,
       "index 9"},
      {std::make_exception_ptr(42), std::string(platform::cppExceptionErrorDomain), 1,
       "An exception of an unknown type was thrown"},
  };
  for (const auto& c : cases) {
    Error error = Error::fromException(c.thrown);
    EXPECT_EQ(error.domain(), c.domain);
    EXPECT_EQ(error.code(), c.code) << c.domain;
    EXPECT_EQ(error.localizedDescription(), c.description);
    EXPECT_EQ(error.sourceException(), c.thrown) << "the original object stays reachable";
  }
}

TEST(ErrorBridging, ARecordStaysItselfAndOwnTypesComeBackFromTheSource) {
  Error original("D", 5);
  try {
    throw original;
  } catch (...) {
    // The caught record is handed back as itself and not wrapped, so passing through a catch block
    // adds no layer.
    Error again = Error::fromCurrentException();
    EXPECT_TRUE(again.isSameRecord(original));
  }
  // The static type here is std::exception, so the record has to be recognised by its dynamic
  // type.
  EXPECT_TRUE(Error::fromException(static_cast<const std::exception&>(original)).isSameRecord(original));

  Error bridged = Error::fromException(std::make_exception_ptr(OwnError()));
  bool recovered = false;
  try {
    // Rethrowing the source brings back the concrete type, and the flag proves that the OwnError
    // handler was the one reached.
    std::rethrow_exception(bridged.sourceException());
  } catch (const OwnError&) {
    recovered = true;
  }
  EXPECT_TRUE(recovered);
  // A plain reference offers no exception_ptr to keep, so the source is null. Test for that before
  // rethrowing, since std::rethrow_exception requires a non-null pointer.
  EXPECT_EQ(Error::fromException(OwnError()).sourceException(), nullptr);
  EXPECT_EQ(Error::fromException(std::exception_ptr()).domain(), platform::cppExceptionErrorDomain);
}

}  // namespace
