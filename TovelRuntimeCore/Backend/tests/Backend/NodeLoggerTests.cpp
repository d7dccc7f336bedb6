/*
 * Checks how NodeLogger turns the lines a node backend writes to stdout and stderr into log
 * events. A line with the start marker opens a record, later lines of the same stream join it, and
 * the end marker closes it into one event; lines outside a record are logged singly. The fixture
 * captures both the unified log and crash reporting, so a test feeds lines through feed(), out()
 * or err() and then compares seen() and submitted(). Captured events pile up for the whole test,
 * so a comparison covers the full history unless the test slices off the earlier part.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "PelmoraLog/Log/Configuration.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/CrashReporting/RecordingClient.hpp"
#include "TovelRuntimeCore/Backend/NodeLogger.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"
#include "TovelTesting/LogCapture.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

using pelmora::Log::Level;
using platform::OSLogType;
using Stream = NodeLogger::Stream;

// The hex escape ends at the L, which is no hex digit, so the marker is the byte 0x1E followed by
// "LOG:". Being a std::string lets S + "info|x" concatenate where two literals could not.
const std::string S = "\x1ELOG:";    // start marker
const std::string E = "ENDLOG\x1E";  // end marker

/// One event as the unified log saw it.
struct Seen {
  std::string domain;
  OSLogType type;
  std::string text;
  friend bool operator==(const Seen&, const Seen&) = default;
};

// GoogleTest prints mismatching events through this; without it a failed comparison would show raw
// bytes. The type appears as its number.
std::ostream& operator<<(std::ostream& out, const Seen& seen) {
  return out << seen.domain << "/" << static_cast<int>(seen.type) << ": \"" << seen.text << "\"";
}

// The category tells the two sources apart: "macos-node" carries what the backend wrote,
// "macos-app" the logger's own complaints about it.
Seen node(OSLogType type, std::string text) { return {"macos-node", type, std::move(text)}; }
Seen app(OSLogType type, std::string text) { return {"macos-app", type, std::move(text)}; }

/// Feeds lines to a logger of its own and records the events: every event in
/// the unified log, and the ones crash reporting captured as events of their
/// own (errors are submitted by default here).
class NodeLoggerTest : public ::testing::Test {
 protected:
  NodeLoggerTest() {
    platform::crashreporting::setClient(crash_);
    // With errors submitted by default, an error that is missing from submitted() was held back on
    // purpose, which is what the record tests rely on.
    pelmora::Log::setSentryLogs(pelmora::Log::SentrySettings("https://key@example.invalid/1", "user-1", "1.0",
                                                             "test", std::nullopt, std::nullopt, false, 1.0, 1.0,
                                                             /*submitErrorsByDefault=*/true, false, {}, false, false));
  }
  // Both settings are process-wide, so they are undone here; otherwise the next test would report
  // into this fixture's client.
  ~NodeLoggerTest() override {
    pelmora::Log::setSentryLogs(std::nullopt);
    platform::crashreporting::setClient(nullptr);
  }

  // Runs all lines in one task and awaits each call before the next, so the logger receives them
  // in the order given.
  void feed(std::vector<std::pair<std::string, Stream>> lines) {
    platform::testing::runTask([logger = logger_, lines = std::move(lines)]() -> platform::Async<void> {
      for (const auto& [line, stream] : lines) co_await logger->log(line, stream);
    });
  }
  void out(const std::string& line) { feed({{line, Stream::stdout}}); }
  void err(const std::string& line) { feed({{line, Stream::stderr}}); }
  void ended(Stream stream) {
    platform::testing::runTask([logger = logger_, stream]() -> platform::Async<void> {
      co_await logger->streamEnded(stream);
    });
  }

  /// The events so far, metadata cut off.
  std::vector<Seen> seen() const {
    std::vector<Seen> result;
    for (const auto& record : log_.records()) {
      // Metadata starts at the first newline followed by a tab. Without one, find() gives npos and
      // substr() keeps the whole text, so a record such as "hello\nworld" stays intact.
      result.push_back({record.category, record.type, record.text.substr(0, record.text.find("\n\t"))});
    }
    return result;
  }
  std::vector<std::string> submitted() const {
    std::vector<std::string> result;
    for (const auto& event : crash_->snapshot().events) result.push_back(event.message.value_or(""));
    return result;
  }
  std::vector<platform::LogRecord> records() const { return log_.records(); }

  pelmora::testing::LogCapture log_;
  std::shared_ptr<platform::crashreporting::RecordingClient> crash_ =
      std::make_shared<platform::crashreporting::RecordingClient>();
  // Shared so that the tasks' closures can hold it too; the table test swaps in a new one for each
  // case.
  std::shared_ptr<NodeLogger> logger_ = std::make_shared<NodeLogger>();
};

TEST_F(NodeLoggerTest, RecordsBecomeOneEventAtTheirLevel) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, Stream>> lines;
    std::vector<Seen> expected;
  };
  // The level name is what stands between the start marker and the first bar, matched whole and
  // without regard to case. A name that is not known falls back to the stream's default: debug on
  // stdout, error on stderr. Warnings show up as OSLogType::default_.
  const std::vector<Case> cases{
      {"multi-line",
       {{S + "info|hello", Stream::stdout}, {"world", Stream::stdout}, {"done" + E, Stream::stdout}},
       {node(OSLogType::info, "hello\nworld\ndone")}},
      {"one line, upper-case name", {{S + "WARN|careful" + E, Stream::stdout}}, {node(OSLogType::default_, "careful")}},
      {"empty name on stdout", {{S + "|x" + E, Stream::stdout}}, {node(OSLogType::debug, "x")}},
      {"empty name on stderr", {{S + "|x" + E, Stream::stderr}}, {node(OSLogType::error, "x")}},
      {"later bars are text", {{S + "info|a|b" + E, Stream::stdout}}, {node(OSLogType::info, "a|b")}},
      {"leading space is no name", {{S + " info|a" + E, Stream::stdout}}, {node(OSLogType::debug, "a")}},
      {"fault is no name", {{S + "fault|a" + E, Stream::stderr}}, {node(OSLogType::error, "a")}},
      {"trace, verbose", {{S + "Trace|a" + E, Stream::stderr}, {S + "verbose|b" + E, Stream::stderr}},
       {node(OSLogType::debug, "a"), node(OSLogType::debug, "b")}},
      {"end marker alone", {{S + "error|boom", Stream::stdout}, {E, Stream::stdout}}, {node(OSLogType::error, "boom\n")}},
      {"tagged continuation stays in the record",
       {{S + "info|a", Stream::stdout}, {"[t] [error] b", Stream::stdout}, {"[c" + E, Stream::stdout}},
       {node(OSLogType::info, "a\n[t] [error] b\n[c")}},
  };
  for (const auto& c : cases) {
    // A new logger keeps an open record or a remembered level from leaking into the next case.
    logger_ = std::make_shared<NodeLogger>();
    const auto before = seen().size();
    feed(c.lines);
    auto all = seen();
    // The capture is not reset between cases, so the events of earlier ones are skipped. After the
    // first case, for example, before is 1 and the slice starts at the second event.
    std::vector<Seen> events(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    EXPECT_EQ(events, c.expected) << c.name;
  }
  // Records are never submitted on their own, whatever their level.
  EXPECT_TRUE(submitted().empty());
}

TEST_F(NodeLoggerTest, StartLineWithoutSeparatorIsReportedThenLoggedPlain) {
  // There is no bar after the marker, so no record opens. The whole line, marker included, is
  // logged at the stream's default level, right after the complaint.
  const std::string line = S + "info no separator";
  err(line);
  out(line);
  EXPECT_EQ(seen(), (std::vector<Seen>{app(OSLogType::error, "Unexpected log format from node"),
                                       node(OSLogType::error, line),
                                       app(OSLogType::error, "Unexpected log format from node"),
                                       node(OSLogType::debug, line)}));
  // Reads the raw record, because seen() cuts off the metadata that holds the offending line.
  const auto all = records();
  EXPECT_EQ(all[0].text, "Unexpected log format from node\n\tLine: " + line);
  // The App errors and the stderr line keep the default submission.
  EXPECT_EQ(submitted(), (std::vector<std::string>{"Unexpected log format from node", line,
                                                   "Unexpected log format from node"}));
}

TEST_F(NodeLoggerTest, BufferMisuseIsReportedAndNothingIsLost) {
  // A record opens while one is open: the old one is logged at its own level.
  feed({{S + "warn|old", Stream::stdout}, {"more", Stream::stdout}, {S + "info|new", Stream::stdout},
        {"tail" + E, Stream::stdout}});
  // An end line without an open record: its text alone, at the previous level.
  out("orphan" + E);
  // The same on a stream that never had a record: an empty event at debug.
  err(E);
  // The complaint comes before the old record's event. "orphan" gets info because the record
  // closed just before it on stdout was info, while stderr has no earlier record and stays at
  // debug.
  EXPECT_EQ(seen(), (std::vector<Seen>{app(OSLogType::error, "Starting a log buffer while one is still open."),
                                       node(OSLogType::default_, "old\nmore"),
                                       node(OSLogType::info, "new\ntail"),
                                       app(OSLogType::error, "Ending an empty log buffer."),
                                       node(OSLogType::info, "orphan"),
                                       app(OSLogType::error, "Ending an empty log buffer."),
                                       node(OSLogType::debug, "")}));

  // A continuation handed to an empty buffer is reported and kept.
  NodeLogger::Buffer buffer;
  // Drives the buffer directly: through log(), a line that arrives with no record open is treated
  // as plain and would not reach this path.
  buffer.append("stray", NodeLogger::Buffer::Mode::append());
  EXPECT_EQ(buffer.lines, std::vector<std::string>{"stray"});
  EXPECT_EQ(log_.count(OSLogType::error, "Appending to an empty log buffer."), 1u);
  buffer.flush();
  EXPECT_TRUE(buffer.lines.empty());
  EXPECT_EQ(buffer.logLevel, Level::debug);
}

TEST_F(NodeLoggerTest, StreamsKeepTheirOwnRecords) {
  feed({{S + "info|out 1", Stream::stdout},
        {S + "error|err 1", Stream::stderr},
        {"out 2", Stream::stdout},
        {"err 2" + E, Stream::stderr},
        {"out 3" + E, Stream::stdout}});
  // Events come out in the order the records close, not the order they open: stderr ends first, so
  // its record precedes the one stdout began earlier.
  EXPECT_EQ(seen(), (std::vector<Seen>{node(OSLogType::error, "err 1\nerr 2"), node(OSLogType::info, "out 1\nout 2\nout 3")}));
}

// The second tag counts only if nothing but spaces separates it from the first, so "[12:00:00]
// plain [info]" falls back to debug. A tag also overrides the stream's default: the [debug] line
// on stderr is neither an error nor submitted.
TEST_F(NodeLoggerTest, PlainLinesTakeTheirLevelFromTheSecondTag) {
  feed({{"[12:00:00] [Error] failed", Stream::stdout},
        {"[12:00:00]  [info] two spaces", Stream::stdout},
        {"[12:00:00] [warning] w", Stream::stdout},
        {"[12:00:00] plain [info]", Stream::stdout},
        {"no tag", Stream::stdout},
        {"no tag", Stream::stderr},
        {"[t] [debug] quiet", Stream::stderr}});
  EXPECT_EQ(seen(), (std::vector<Seen>{node(OSLogType::error, "[12:00:00] [Error] failed"),
                                       node(OSLogType::info, "[12:00:00]  [info] two spaces"),
                                       node(OSLogType::default_, "[12:00:00] [warning] w"),
                                       node(OSLogType::debug, "[12:00:00] plain [info]"),
                                       node(OSLogType::debug, "no tag"), node(OSLogType::error, "no tag"),
                                       node(OSLogType::debug, "[t] [debug] quiet")}));
  EXPECT_EQ(submitted(), (std::vector<std::string>{"[12:00:00] [Error] failed", "no tag"}));
}

TEST(NodeLoggerLevels, NamesAndBracketedTags) {
  // Names are compared whole and untrimmed: " info", "info " and the prefix "inf" all give no
  // level.
  const std::map<std::string, std::optional<Level>> names{
      {"verbose", Level::debug}, {"DEBUG", Level::debug}, {"trace", Level::debug},  {"Info", Level::info},
      {"warning", Level::warning}, {"WARN", Level::warning}, {"error", Level::error}, {"fault", std::nullopt},
      {"", std::nullopt},          {" info", std::nullopt},   {"info ", std::nullopt}, {"inf", std::nullopt}};
  for (const auto& [name, level] : names) EXPECT_EQ(NodeLogger::logLevel(name), level) << name;

  // The line must begin with a bracket, and a tab does not count as a space between tags. In "[a
  // [info]" the first closing bracket ends the first tag, which leaves no second one.
  const std::map<std::string, std::optional<Level>> lines{
      {"[a] [info] x", Level::info},   {"[a][WARN]", Level::warning}, {"[a]   [error]", Level::error},
      {"", std::nullopt},              {" [a] [info]", std::nullopt}, {"[a [info]", std::nullopt},
      {"[a] x [info]", std::nullopt},  {"[a] [info", std::nullopt},   {"[a]", std::nullopt},
      {"[a]\t[info]", std::nullopt},   {"[a] [] x", std::nullopt},    {"[a] [ info]", std::nullopt}};
  for (const auto& [line, level] : lines) EXPECT_EQ(NodeLogger::bracketedLevel(line), level) << line;
}

TEST_F(NodeLoggerTest, StreamEndLogsARecordThatNeverClosed) {
  feed({{S + "error|crashed while", Stream::stderr}, {"writing", Stream::stderr}, {S + "info|open", Stream::stdout}});
  // An open record logs nothing until its end marker or the end of its stream.
  EXPECT_TRUE(seen().empty());

  ended(Stream::stderr);
  ASSERT_EQ(seen(), (std::vector<Seen>{node(OSLogType::error, "crashed while\nwriting")}));

  // The next backend's output on that stream is plain again; the other
  // stream's record is still open until its own end.
  err("next backend");
  ended(Stream::stdout);
  EXPECT_EQ(seen(), (std::vector<Seen>{node(OSLogType::error, "crashed while\nwriting"),
                                       node(OSLogType::error, "next backend"), node(OSLogType::info, "open")}));
  // Ending a stream with no open record must add no event, not even an empty one.
  const auto count = seen().size();
  ended(Stream::stdout);
  EXPECT_EQ(seen().size(), count);
  // The unfinished record was logged as an error yet not submitted, as with records that close
  // normally; the plain stderr line was.
  EXPECT_EQ(submitted(), std::vector<std::string>{"next backend"});
}

// Two sources use stdout at once, as when a backend is replaced before its old output has drained.
// Records are kept per source as well as per stream.
TEST_F(NodeLoggerTest, EachBackendKeepsItsOwnRecords) {
  const NodeLogger::Source first = NodeLogger::newSource();
  const NodeLogger::Source second = NodeLogger::newSource();
  EXPECT_NE(first, second);
  platform::testing::runTask([logger = logger_, first, second]() -> platform::Async<void> {
    co_await logger->log(S + "warn|first open", Stream::stdout, first);
    co_await logger->log(S + "info|second open", Stream::stdout, second);
    co_await logger->log("second more", Stream::stdout, second);
    // The first backend's output ends late, in the middle of the second's
    // record, and a line of it comes after its replacement's.
    std::vector<std::string> late;
    late.push_back("first more");
    late.push_back("first last" + E);
    // This overload takes several lines in one call; they are handled in order, as if logged
    // singly.
    co_await logger->log(std::move(late), Stream::stdout, first);
    co_await logger->streamEnded(Stream::stdout, first);
    co_await logger->streamEnded(Stream::stderr, first);
    co_await logger->log("second last" + E, Stream::stdout, second);
  });
  EXPECT_EQ(seen(), (std::vector<Seen>{node(OSLogType::default_, "first open\nfirst more\nfirst last"),
                                       node(OSLogType::info, "second open\nsecond more\nsecond last")}));

  // A source whose streams both ended starts afresh if it were ever used
  // again; the other source's records stay.
  platform::testing::runTask([logger = logger_, first, second]() -> platform::Async<void> {
    co_await logger->log(S + "error|left open", Stream::stderr, second);
    co_await logger->log("plain", Stream::stdout, first);
    co_await logger->streamEnded(Stream::stderr, second);
  });
  EXPECT_EQ(seen().back(), node(OSLogType::error, "left open"));
  // Had the sources shared a buffer, opening the second record while the first was open would have
  // logged the second of these complaints.
  EXPECT_EQ(log_.count(OSLogType::error, "Ending an empty log buffer."), 0u);
  EXPECT_EQ(log_.count(OSLogType::error, "Starting a log buffer while one is still open."), 0u);
}

TEST_F(NodeLoggerTest, ConcurrentReadersKeepEachStreamInOrder) {
  constexpr int records = 200;
  // The name is taken by value so that it lives in the coroutine's own frame across suspensions.
  auto reader = [logger = logger_](Stream stream, std::string name) -> platform::Async<void> {
    for (int i = 0; i < records; ++i) {
      co_await logger->log(S + "info|" + name + " " + std::to_string(i), stream);
      co_await logger->log("middle", stream);
      co_await logger->log("end" + E, stream);
    }
  };
  platform::Task out([reader] { return reader(Stream::stdout, "out"); });
  platform::Task err([reader] { return reader(Stream::stderr, "err"); });
  platform::testing::runTask([out, err]() -> platform::Async<void> {
    co_await out.value();
    co_await err.value();
  });
  // Tracks the number expected next per stream. The streams may interleave freely, but a lost,
  // repeated or reordered record breaks its stream's count.
  std::map<std::string, int> next{{"out", 0}, {"err", 0}};
  for (const auto& event : seen()) {
    // Both names are three letters long, so the prefix tells the stream: "out 0\nmiddle\nend"
    // gives "out".
    const std::string name = event.text.substr(0, 3);
    ASSERT_EQ(event.text, name + " " + std::to_string(next[name]++) + "\nmiddle\nend");
  }
  // The loop would also pass with records missing at the end, so the totals are checked too.
  EXPECT_EQ(next["out"], records);
  EXPECT_EQ(next["err"], records);
}

}  // namespace
}  // namespace tovel
