// Log text and redaction under process locales whose letter case and number
// formats differ from the C locale's.

#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "PelmoraLog/Log/File.hpp"
#include "PelmoraLog/Log/SensitiveDataRedactor.hpp"
#include "PelmoraLog/Trace/Trace.hpp"
#include "TestSupport.hpp"
#include "TovelTesting/LocaleTesting.hpp"

namespace pelmora {
namespace TOVEL_UNITY_ID {

using platform::testing::ScopedProcessLocale;

const std::string user = "<redacted_username>";

TEST(LocaleIndependence, RedactionFoldsAsciiLettersUnderTurkishLocale) {
  SensitiveDataRedactor redactor(SensitiveDataRedactor::Labels{{"Ivan", "username"}});
  ScopedProcessLocale turkish("tr_TR.UTF-8");
  struct Case {
    const char* input;
    std::string expected;
  } cases[] = {
      {"IVAN", user},
      {"/home/Ivan/x", "/home/" + user + "/x"},
      {"ivan and IvAn", user + " and " + user},
      {"Ivanov", "Ivanov"},
  };
  for (const auto& c : cases) EXPECT_EQ(redactor.redact(c.input), c.expected) << c.input;
}

// "I386" and "riscv64" both contain the letter whose case mapping differs in Turkish. German would
// write a decimal comma.
TEST(LocaleIndependence, HeaderTextsUnderTurkishAndGermanLocales) {
  {
    ScopedProcessLocale turkish("tr_TR.UTF-8");
    EXPECT_EQ(Log::detail::architectureName("I386"), "Intel");
    EXPECT_EQ(Log::detail::architectureName("riscv64"), "RISCV64");
    EXPECT_EQ(Log::detail::architectureName("ARMv7"), "ARM");
  }
  ScopedProcessLocale german("de_DE.UTF-8");
  EXPECT_EQ(Log::detail::byteCount(3758096384), "3.5 GB");
  // 16777216000 / 2^30 is exactly 15.625, a tie that must go up to 15.63; rounding to even would
  // give 15.62.
  EXPECT_EQ(Log::detail::byteCount(16777216000), "15.63 GB");
  EXPECT_EQ(Log::detail::byteCount(1572864), "1.5 MB");
}

class LocaleIndependentTraces : public Log::testing::LoggingTest {};

TEST_F(LocaleIndependentTraces, DurationUsesAPointUnderGermanLocale) {
  setSystemLogs(Log::SystemSettings(false, true));
  double next = 1000;
  // Each reading of the clock advances it by 1.5 ms, so the expected "1.50 ms" also requires the
  // start and end of the trace to be adjacent readings.
  platform::setDateSource([&next] {
    double now = next;
    next += 0.0015;
    return platform::Date(now);
  });
  {
    ScopedProcessLocale german("de_DE.UTF-8");
    logger::trace(Log::Domains::log, {"Copied ", 1234.5, " items"}, "copy", Trace::Exclusivity::exclusive(), false,
                  [](Trace::Event&) {});
  }
  // The date source refers to the local variable next, so it must be removed before this test
  // returns.
  platform::setDateSource(nullptr);
  auto records = unified->records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].text, "Copied 1 234.5 items\n\tTrace duration: 1.50 ms");
}

}  // namespace
}  // namespace pelmora
