/*
 * Checks the small value types that go with a log event: source locations, submissions, levels,
 * domains and the folder for log files. Most tests are tables of inputs and expected text. The
 * location tests cover both ends, from taking the call site to cutting the function and module
 * names out of raw signatures and paths. The domain and folder tests also touch process-wide
 * state, namely the current identity, the loggers kept per domain and an environment variable.
 */
#include <gtest/gtest.h>

#include "PelmoraLog/Log/EventValues.hpp"
#include "TestSupport.hpp"

namespace pelmora::Log {
namespace TOVEL_UNITY_ID {

// Only the last extension is cut off, so "File.tar.gz" keeps "File.tar". A last component without
// an extension is dropped altogether: "Module/File" with f() gives "Module.f()".
TEST(SourceCodeLocation, TextFormSplitsModuleNameAndFunction) {
  struct Case {
    SourceCodeLocation location;
    const char* expected;
  } cases[] = {
      {{"Module/File.ext", "run()", 12, 5}, "Module/File.run() 12:5"},
      {{"File.ext", "f()", 1, 2}, "File.f() 1:2"},
      {{"Module/File", "f()", 1, 2}, "Module.f() 1:2"},
      {{"Module/File.ext", "", 3, 4}, "Module/File 3:4"},
      {{"Module/File.tar.gz", "f()", 1, 1}, "Module/File.tar.f() 1:1"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.location.description(), c.expected);
  SourceCodeLocation a("M/F.swift", "f()", 1, 2);
  EXPECT_EQ(a.file(), "M/F.swift");
  EXPECT_NE(a, SourceCodeLocation("M/F.swift", "f()", 1, 3));
  EXPECT_EQ(a, SourceCodeLocation("M/F.swift", "f()", 1, 2));
  // Equal locations must have equal hashes, or lookups in hashed containers would miss entries.
  EXPECT_EQ(std::hash<SourceCodeLocation>{}(a), std::hash<SourceCodeLocation>{}(SourceCodeLocation("M/F.swift", "f()", 1, 2)));
}

namespace callers {
struct Widget {
  SourceCodeLocation run(int) { return SourceCodeLocation::current(); }
  // Has no body, so it must not be called; a call would fail to link.
  bool operator==(const Widget&) const;
  SourceCodeLocation operator()() const { return SourceCodeLocation::current(); }
};
template <class T>
SourceCodeLocation generic(T) {
  return SourceCodeLocation::current();
}
}  // namespace callers

TEST(SourceCodeLocation, TakenFromTheCallSite) {
  auto here = SourceCodeLocation::current();
  EXPECT_EQ(here.file(), "PelmoraLog/EventValueTests.cpp");
  // googletest puts the body of a test into a method called TestBody, and that is the name the
  // location picks up.
  EXPECT_EQ(here.function(), "TestBody");
  EXPECT_GT(here.line(), 0u);
  EXPECT_EQ(callers::Widget{}.run(1).function(), "run");
  EXPECT_EQ(callers::Widget{}().function(), "operator()");
  EXPECT_EQ(callers::generic(3).function(), "generic");
  // A lambda has no name worth logging, so the enclosing function is reported instead.
  auto fromLambda = [] { return SourceCodeLocation::current(); }();
  EXPECT_EQ(fromLambda.function(), "TestBody");
}

// The name must survive template argument lists, return types, parameters and operators whose
// names contain spaces or angle brackets. A signature ending in a lambda yields the function
// around it, but one that goes on to the lambda's call operator yields "operator()".
TEST(SourceCodeLocation, FunctionNamesFromCompilerSignatures) {
  struct Case {
    const char* signature;
    const char* name;
  } cases[] = {
      {"int main()", "main"},
      {"void ns::K::run(int)", "run"},
      {"main()::<lambda()>", "main"},
      {"void ns::g(T) [with T = int]", "g"},
      {"bool a::File::operator==(const a::File&) const", "operator=="},
      {"a::File::~File()", "~File"},
      {"a::X::operator bool() const", "operator bool"},
      {"bool operator>(const A&, const A&)", "operator>"},
      {"static void a::F::gen(const std::map<std::string, T>&) [with T = int]", "gen"},
      {"void ns::Box<T>::put(T) [with T = int]", "put"},
      {"void f()::<lambda()>::operator()() const", "operator()"},
  };
  for (const auto& c : cases) EXPECT_EQ(detail::unqualifiedFunctionName(c.signature), c.name) << c.signature;
  std::string_view module, file;
  // The module is the folder just above the "src" next to the sources, here "Updater", even though
  // the path also begins with a folder called "src".
  detail::splitSourcePath("/src/x/Updater/src/Steps/Mount.cpp", module, file);
  EXPECT_EQ(module, "Updater");
  EXPECT_EQ(file, "Mount.cpp");
  // An "include" folder marks the module in the same way.
  detail::splitSourcePath("../../PelmoraLog/include/PelmoraLog/Log/File.hpp", module, file);
  EXPECT_EQ(module, "PelmoraLog");
  // With neither folder in the path, the parent folder of the file serves as the module.
  detail::splitSourcePath("/tmp/scratch/one.cpp", module, file);
  EXPECT_EQ(module, "scratch");
}

// An empty list and no list mean different things: Submission(true) holds an empty list, while
// Submission(false) holds none. Joining keeps the order of the ids, and joining two values without
// a list still gives none.
TEST(Submission, LiteralFormsAndJoining) {
  EXPECT_EQ(Submission(true).ids, std::vector<std::string>{});
  EXPECT_FALSE(Submission(false).ids);
  EXPECT_EQ((Submission{"a", "b"}).ids, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ((Submission{""}).ids, std::vector<std::string>{});
  EXPECT_EQ(Submission::resolveErrorDefault(std::nullopt, true).ids, std::vector<std::string>{});
  EXPECT_FALSE(Submission::resolveErrorDefault(std::nullopt, false).ids);
  // An explicit choice wins over the default, which counts only when no submission was given.
  EXPECT_FALSE(Submission::resolveErrorDefault(Submission(false), true).ids);
  EXPECT_EQ((Submission{"a"} + "b").ids, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ((Submission() + "b").ids, std::vector<std::string>{"b"});
  EXPECT_FALSE((Submission() + "").ids);
  EXPECT_EQ((Submission{"a"} + Submission{"b"}).ids, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ((Submission() + Submission{"b"}).ids, std::vector<std::string>{"b"});
  EXPECT_FALSE((Submission() + Submission()).ids);
}

// The system log type has no separate level for warnings, so warning maps to default_. Its
// breadcrumb type is "default" as well, while the word stays "warning".
TEST(Level, Mappings) {
  struct Case {
    Level level;
    platform::OSLogType system;
    const char* crumb;
    const char* word;
    platform::crashreporting::Level report;
  } cases[] = {
      {Level::debug, platform::OSLogType::debug, "debug", "debug", platform::crashreporting::Level::debug},
      {Level::info, platform::OSLogType::info, "info", "info", platform::crashreporting::Level::info},
      {Level::warning, platform::OSLogType::default_, "default", "warning", platform::crashreporting::Level::warning},
      {Level::error, platform::OSLogType::error, "error", "error", platform::crashreporting::Level::error},
      {Level::fault, platform::OSLogType::fault, "fault", "fault", platform::crashreporting::Level::fatal},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(system(c.level), c.system);
    EXPECT_EQ(breadcrumbType(c.level), c.crumb);
    EXPECT_EQ(word(c.level), c.word);
    EXPECT_EQ(crashReportLevel(c.level), c.report);
    // The entry number is the level's raw value plus one, so reordering the enumerators would
    // change it.
    EXPECT_EQ(logEntry(c.level), static_cast<int>(c.level) + 1);
  }
}

TEST(Domains, BuiltInDomainsAndRuntimeIssues) {
  AnyDomain log = Domains::log;
  EXPECT_EQ(log.id(), "pelmora-log");
  EXPECT_EQ(log.baseCode(), 20000);
  EXPECT_EQ(AnyDomain(Domains::base).baseCode(), 10000);
  EXPECT_EQ(log.emoji(), "\U0001F58B\uFE0F");
  EXPECT_TRUE(ReverseDNS::isValid(Domains::Logger::id));
  EXPECT_TRUE(ReverseDNS::isValid(Domains::Base::id));

  // The id is the part of the path before the slash, so "Net/Socket.cpp" gives "Net". Text without
  // a slash is taken whole.
  Domains::RuntimeIssues net("Net/Socket.cpp");
  EXPECT_EQ(net.id(), "Net");
  EXPECT_EQ(net.logger().subsystem(), "com.apple.runtime-issues");
  EXPECT_EQ(net.logger().category(), "Net");
  EXPECT_EQ(Domains::RuntimeIssues("Whole").id(), "Whole");
  // Two files of one module must share a single descriptor, which is why addresses are compared
  // and not contents.
  EXPECT_EQ(&Domains::RuntimeIssues("Net/Other.cpp").descriptor(), &net.descriptor());
  EXPECT_NE(Domains::RuntimeIssues::dso(), nullptr);
}

// This kind of domain has no code range of its own, so asking for one must end the process with a
// clear message.
TEST(DomainsDeathTest, RuntimeIssuesHaveNoBaseCode) {
  AnyDomain issues = Domains::RuntimeIssues("Net/Socket.cpp");
  EXPECT_DEATH((void)issues.baseCode(), "must never be used as a normal domain");
  EXPECT_DEATH((void)issues.typeLevelId(), "must never be used as a normal domain");
}

TEST(Domains, LoggerIsMadeOnceFromTheIdentityOfTheFirstRequest) {
  testing::ScopedIdentity identity("com.example.first");
  // The first request may have happened in an earlier test; either way both
  // requests give the same channel.
  const auto& first = AnyDomain(Domains::log).logger();
  // The identity changes between the two requests. If each request built its own logger the
  // addresses would differ; equal ones show that the first logger is kept.
  ReverseDNS::unsafeCurrent = ReverseDNS::parse("com.example.second");
  const auto& second = AnyDomain(Domains::log).logger();
  EXPECT_EQ(&first, &second);
  EXPECT_EQ(first.category(), "pelmora-log");
}

TEST(LogsDirectory, FollowsTheStateFolderAndCreatesNothing) {
  testing::TemporaryFolder folder;
  // Points the state folder at a temporary one, so the result does not depend on the user's real
  // folders.
  testing::ScopedEnvironmentVariable state("XDG_STATE_HOME", folder.path().string());
  auto url = pelmoraLogsDirectory(*ReverseDNS::parse("com.example.x"));
  EXPECT_EQ(url.path(), (folder.path() / "com.example.x").string());
  EXPECT_TRUE(url.hasDirectoryPath());
  // Asking for the location must have no effect on the disk.
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "com.example.x"));
  testing::ScopedIdentity identity("com.example.y");
  EXPECT_EQ(pelmoraLogsDirectory().path(), (folder.path() / "com.example.y").string());
}

}  // namespace
}  // namespace pelmora::Log
