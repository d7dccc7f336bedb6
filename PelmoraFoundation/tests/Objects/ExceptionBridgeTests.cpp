/*
 * Checks the bridge that turns platform exceptions into error values, and the key-value access
 * that reports its failures in the same form. A normal result and the caller's own C++ exceptions
 * pass through unchanged, while a platform exception becomes an error whose domain is the
 * exception's name. Reading a value that does not fit the requested type is a separate case and
 * throws a different error, one that names the key and the type.
 */
#include "PelmoraFoundation/Objects/ExceptionBridge.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "PelmoraFoundation/Objects/SafeKeyValueCoding.hpp"
#include "Platform/CoreFoundation/CoreFoundation.hpp"

namespace pelmora {
namespace TOVEL_UNITY_ID {

using platform::CFTypeRef;

// A type unrelated to the platform's exceptions, so that a test can tell passing through from
// conversion.
struct OwnError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

/// An object with two stored properties and one that cannot be written.
class Sample final : public platform::KeyValueObject {
 public:
  Sample() {
    declareProperty("title", platform::CFString::create("initial"));
    declareProperty("count", platform::CFNumber::create(1));
    declareProperty("fixed", [] { return platform::CFTypeRef(platform::kCFBooleanTrue()); });
  }
  std::string keyName = "title";
};

TEST(ExceptionBridgeTest, ResultsAndOwnErrorsPassThrough) {
  EXPECT_EQ(NSException::catch_([] { return 42; }), 42);

  try {
    NSException::catch_([]() -> int { throw OwnError("own"); });
    // Records a failure and leaves the test. Without it, a call that threw nothing would go
    // unnoticed.
    FAIL() << "nothing thrown";
  } catch (const OwnError& error) {  // not wrapped into an error record
    EXPECT_STREQ(error.what(), "own");
  }

  // This form reports through a bool and an optional error argument. The argument stays empty both
  // on success and when a foreign exception passes through.
  std::optional<platform::Error> untouched;
  EXPECT_TRUE(PELException::catchException([] {}, untouched));
  EXPECT_FALSE(untouched);
  EXPECT_THROW(PELException::catchException([] { throw OwnError("not caught"); }, untouched), OwnError);
  EXPECT_FALSE(untouched);
}

TEST(ExceptionBridgeTest, APlatformExceptionBecomesItsErrorRecord) {
  struct Case {
    std::optional<std::string> reason;
  };
  // The second case has no reason. The description in the error is then absent too, rather than an
  // empty or made-up text.
  for (const auto& c : {Case{"it went wrong"}, Case{std::nullopt}}) {
    SCOPED_TRACE(c.reason.value_or("(no reason)"));
    try {
      NSException::catch_([&] { throw platform::Exception("SampleException", c.reason); });
      FAIL() << "nothing thrown";
    } catch (const platform::Error& error) {
      EXPECT_EQ(error.domain(), "SampleException");
      EXPECT_EQ(error.code(), 0);
      EXPECT_EQ(error.userInfo().string(platform::NSLocalizedDescriptionKey), c.reason);
      // The original exception travels inside the error. The ASSERT checks on this pointer and the
      // next end the test before a missing entry could be dereferenced.
      const auto* underlying = error.userInfo().get<platform::Exception>(platform::NSUnderlyingErrorKey);
      ASSERT_NE(underlying, nullptr);
      EXPECT_EQ(underlying->name(), "SampleException");
      const auto* frames = error.userInfo().get<std::vector<std::string>>("CallStackSymbols");
      ASSERT_NE(frames, nullptr);
      EXPECT_FALSE(frames->empty());
    }
  }
}

TEST(SafeKeyValueCodingTest, SettersReportPlatformExceptionsAsErrors) {
  auto sample = std::make_shared<Sample>();
  safelySetValue(*sample, 7, "count");
  EXPECT_TRUE(platform::CFEqual(sample->valueForKey("count"), platform::CFNumber::create(7)));
  // An empty optional is stored as the null object; the property stays declared and can still be
  // read.
  safelySetValue(*sample, std::optional<std::string>(), "count");
  EXPECT_EQ(sample->valueForKey("count"), platform::kCFNull());

  // A key that was never declared and one that has only a getter both end in the unknown-key
  // error.
  for (const char* key : {"missing", "fixed"}) {
    SCOPED_TRACE(key);
    try {
      safelySetValue(*sample, true, key);
      FAIL() << "nothing thrown";
    } catch (const platform::Error& error) {
      EXPECT_EQ(error.domain(), platform::NSUnknownKeyException);
    }
  }
}

TEST(SafeKeyValueCodingTest, AKeyPathNamesThePropertyThatHoldsTheKey) {
  auto sample = std::make_shared<Sample>();
  // The member is read to find the key. `keyName` holds "title", so the property "title" changes
  // and `keyName` itself does not.
  safelySetValue(*sample, std::string("changed"), &Sample::keyName);
  EXPECT_TRUE(platform::CFEqual(sample->valueForKey("title"), platform::CFString::create("changed")));
  EXPECT_EQ(sample->keyName, "title");
}

}  // namespace
}  // namespace pelmora

namespace pelmora {
namespace TOVEL_UNITY_ID {

class Holder final : public platform::KeyValueObject {
 public:
  Holder() {
    declareProperty("number", platform::CFNumber::create(42));
    // Declared without a value, so reading it succeeds but finds nothing. That differs from
    // "missing" below, which is not declared at all.
    declareProperty("nothing");
  }
};

TEST(SafeKeyValueCodingTest, SafeValueConvertsOrThrowsANamedCastError) {
  auto holder = std::make_shared<Holder>();
  EXPECT_EQ(safeValue<int>(*holder, "number"), 42);
  // A missing value fits an optional result. The same key read as a plain int throws, as checked
  // further down.
  EXPECT_EQ(safeValue<std::optional<std::string>>(*holder, "nothing"), std::nullopt);

  try {
    safeValue<std::string>(*holder, "number");
    FAIL() << "nothing thrown";
  } catch (const CommonError<Log::Domains::Foundation>& error) {
    const auto& fragments = error.failureReason().fragments;
    // The message comes in five pieces, each with its own mask flag. The loop checks that none is
    // masked and joins them.
    ASSERT_EQ(fragments.size(), 5u);
    std::string text;
    for (const auto& fragment : fragments) {
      EXPECT_FALSE(fragment.mask);
      text += fragment.value;
    }
    EXPECT_EQ(text, "Value for key \"number\" canot be casted to expected type 'String'");
    // The joined text has 64 characters; taking away the two inserted names of 6 each leaves 52 of
    // fixed wording.
    EXPECT_EQ(text.size() - std::string("number").size() - std::string("String").size(), 52u);
    EXPECT_EQ(error.location().file(), "PelmoraFoundation/NSObject+KVO");
    EXPECT_EQ(error.location().function(), "safeValue(forKey:)");
    EXPECT_FALSE(error.submit());
    EXPECT_FALSE(error.underlyingError());
  }
  EXPECT_THROW(safeValue<int>(*holder, "nothing"), CommonError<Log::Domains::Foundation>);

  try {
    // The unknown key fails while being read, before any conversion, so the platform error arrives
    // and not the cast error.
    safeValue<int>(*holder, "missing");
    FAIL() << "nothing thrown";
  } catch (const platform::Error& error) {
    EXPECT_EQ(error.domain(), platform::NSUnknownKeyException);
  }
}

}  // namespace
}  // namespace pelmora
