// Our property-list files as another reader sees them: Python's plistlib
// reads what we write, in both formats.

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "Platform/CoreFoundation/CoreFoundation.hpp"
#include "Platform/PropertyList/PropertyListSerialization.hpp"
#include "TovelTesting/FileTesting.hpp"

namespace platform {
namespace TOVEL_UNITY_ID {

// Prints the file's property list as JSON with sorted keys; dates as ISO
// 8601 text (naive, in UTC, as plistlib gives them), data as hexadecimal.
constexpr const char* kReader = R"(import datetime, json, plistlib, sys
def plain(value):
    if isinstance(value, datetime.datetime):
        return value.isoformat()
    if isinstance(value, bytes):
        return value.hex()
    raise TypeError(type(value))
with open(sys.argv[1], "rb") as file:
    print(json.dumps(plistlib.load(file), sort_keys=True, default=plain))
)";

// A status of -1 means that the command could not be started or did not exit normally; otherwise
// it is the command's exit code.
struct CommandResult {
  int status = -1;
  std::string output;
};

// Reads the pipe to its end before pclose waits for the child, since a child blocked on a full
// pipe would not finish. The pipe carries standard output alone, so callers add 2>&1 to get error
// messages too.
CommandResult run(const std::string& command) {
  CommandResult result;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  std::size_t count = 0;
  while ((count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, count);
  const int status = ::pclose(pipe);
  // The exit code means something only after a normal exit; a child ended by a signal gives -1.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

TEST(PropertyListPythonTest, PlistlibReadsOurXMLAndBinaryFiles) {
  const CommandResult version = run("python3 --version 2>&1");
  ASSERT_EQ(version.status, 0) << "python3 is needed to read our files with plistlib and could not be run: "
                               << version.output;

  testing::TemporaryDirectory folder;
  const auto script = folder / "read.py";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // script before Python opens it.
  std::ofstream(script) << kReader;

  // 2024-05-01T12:30:00.75Z and 1800-01-01T00:00:00Z.
  const double when = 1714566600.75 - 978307200;
  // Date counts from 2001, so the 978307200 seconds between 1970 and 2001 are subtracted:
  // -5364662400 becomes -6342969600.
  const double old = -5364662400.0 - 978307200;
  const auto values = CFDictionary::create({
      {"text", CFString::create("h\xC3\xA9llo")},
      {"count", CFNumber::create(-3)},
      {"big", CFNumber::create(std::int64_t{1} << 40)},
      {"real", CFNumber::create(2.5)},
      {"tenth", CFNumber::create(0.1)},
      {"yes", kCFBooleanTrue()},
      {"bytes", CFData::create(Data::fromString(std::string("\0\xFFhi", 4)))},
      {"when", CFDate::create(Date(when))},
      {"old", CFDate::create(Date(old))},
      {"list", CFArray::create({CFNumber::create(1), CFString::create("two")})},
      {"nested", CFDictionary::create({{"a", kCFBooleanFalse()}})},
  });
  const std::string common =
      R"({"big": 1099511627776, "bytes": "00ff6869", "count": -3, "list": [1, "two"], "nested": {"a": false}, )"
      R"("old": "1800-01-01T00:00:00", "real": 2.5, "tenth": 0.1, "text": "h\u00e9llo", )";
  struct Case {
    PropertyListFormat format;
    const char* file;
    std::string expected;
  };
  const Case cases[] = {
      // XML holds whole seconds; the binary form keeps the fraction.
      {PropertyListFormat::xml, "values.xml.plist", common + R"("when": "2024-05-01T12:30:00", "yes": true})" "\n"},
      {PropertyListFormat::binary, "values.binary.plist",
       common + R"("when": "2024-05-01T12:30:00.750000", "yes": true})" "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const auto path = folder / c.file;
    PropertyListSerialization::writeFile(values, path, c.format);
    // With standard error merged in, a Python traceback ends up in the failure message.
    const CommandResult read = run("python3 " + quoted(script) + " " + quoted(path) + " 2>&1");
    EXPECT_EQ(read.status, 0) << read.output;
    EXPECT_EQ(read.output, c.expected);
  }
}

}  // namespace
}  // namespace platform
