/*
 * Sends log events and configuration changes through the logger and checks what each destination
 * receives: the unified log, the crash reporting client, the ring buffer, the log file and a
 * registered closure. A test switches on the destinations it needs, logs, and reads the recorded
 * output back. Destinations run on the logging thread until setProcessesSinksAsynchronously(true)
 * moves them to a queue, which tests then drain before they judge the final result. The
 * configuration tests mostly read the client's snapshot, and checks that depend on the build
 * flavor run in a process of their own.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <algorithm>
#include <cstdio>
#include <future>
#include <mutex>
#include <thread>

#include "PelmoraLog/Error/PelmoraError.hpp"
#include "PelmoraLog/Log/Logger.hpp"
#include "PelmoraLog/Log/SensitiveDataRedactor.hpp"
#include "Platform/Diagnostics.hpp"
#include "Platform/Notifications/NotificationCenter.hpp"
#include "TestSupport.hpp"

namespace pelmora::Log {
namespace TOVEL_UNITY_ID {

using testing::LoggingTest;
namespace crash = platform::crashreporting;

// A value that is not a string comes back as its description in angle brackets, so a wrong type
// shows up as a readable mismatch instead of a null access.
std::string text(const platform::CFTypeRef& value) {
  auto s = platform::cfCast<platform::CFString>(value);
  return s ? s->string() : "<" + platform::CFCopyDescription(value) + ">";
}

// The members crash and unified come from the base class. The namespace alias crash stays usable
// next to the member, because name lookup before "::" ignores data members.
class Sinks : public LoggingTest {};

TEST_F(Sinks, WithoutConfigurationNothingIsWritten) {
  // Even an explicit request to submit has no effect while no destination is configured.
  logger::error(Domains::log, "nothing", {.submit = true});
  MessageEvent event(Level::info, Domains::log, "x", std::nullopt, Submission(false), SourceCodeLocation::current());
  CachedInfo cache;
  EXPECT_FALSE(event.systemlog(cache));
  EXPECT_TRUE(unified->records().empty());
  auto s = crash->snapshot();
  EXPECT_TRUE(s.events.empty());
  EXPECT_TRUE(s.breadcrumbs.empty());
  EXPECT_TRUE(gatherBufferedLogs().empty());
}

TEST_F(Sinks, UnifiedLogTextCarriesTheEmojiOnlyWhenAskedAndTheDetailsBelow) {
  // The first flag controls the emoji prefix: it is off for this record and on for the next one.
  setSystemLogs(SystemSettings(false, false));
  logger::warning(Domains::log, "plain", {.event = [](MessageEvent& e) { e.metadata["key"] = "value"; }});
  setSystemLogs(SystemSettings(true, false));
  logger::error(Domains::base, "with emoji");
  auto records = unified->records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].text, "plain\n\tkey: value");
  // The unified log has no warning type here, so a warning is expected under the default type.
  EXPECT_EQ(records[0].type, platform::OSLogType::default_);
  EXPECT_EQ(records[0].category, "pelmora-log");
  EXPECT_EQ(records[1].text, std::string(Domains::Base::emoji) + " with emoji");
  EXPECT_EQ(records[1].type, platform::OSLogType::error);
}

TEST_F(Sinks, EventsAndErrorsCarryTheCallSitesLocation) {
  std::optional<SourceCodeLocation> seen;
  // The logging call must stay on the very next line, since the expected number is computed from
  // this one.
  std::size_t line = __LINE__ + 1;
  logger::info(Domains::log, "here", {.event = [&](MessageEvent& e) { seen = e.location(); }});
  ASSERT_TRUE(seen);
  // The expected location holds the module folder and the file name, without the tests folder
  // between them.
  EXPECT_EQ(seen->file(), "PelmoraLog/SinkTests.cpp");
  EXPECT_EQ(seen->function(), "TestBody");
  EXPECT_EQ(seen->line(), line);
  CommonError error(Domains::base, "x");
  // Refers to the line directly above, where the error is constructed; a line inserted between the
  // two would break the check.
  EXPECT_EQ(error.location().line(), static_cast<std::size_t>(__LINE__ - 1));
  EXPECT_EQ(error.location().file(), "PelmoraLog/SinkTests.cpp");
}

TEST_F(Sinks, UnifiedLogRecordsAreOnlyWrittenWhenTheTypeIsEnabled) {
  setSystemLogs(SystemSettings(false, false));
  // Raising the minimum type to info disables debug records, so one of the two calls below leaves
  // a record.
  unified->setMinimumType(platform::OSLogType::info);
  logger::debug(Domains::log, "hidden");
  logger::info(Domains::log, "shown");
  auto records = unified->records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].text, "shown");
}

TEST_F(Sinks, CrashReportingChoosesBetweenBreadcrumbsAndCapturedEvents) {
  // An explicit submission decides alone: Submission(true) captures even a debug event, and
  // Submission(false) turns an error into a breadcrumb. Without one, errors and faults are
  // captured if submitErrorsByDefault is set, while a warning stays a breadcrumb. Strings in the
  // submission request a capture and become the fingerprint, but a single empty string captures
  // without a fingerprint.
  struct Case {
    Level level;
    std::optional<Submission> submission;
    bool submitErrorsByDefault;
    bool captured;
    std::optional<std::vector<std::string>> fingerprint;
  } cases[] = {
      {Level::error, std::nullopt, true, true, std::nullopt},
      {Level::fault, std::nullopt, true, true, std::nullopt},
      {Level::error, std::nullopt, false, false, std::nullopt},
      {Level::warning, std::nullopt, true, false, std::nullopt},
      {Level::debug, Submission(true), false, true, std::nullopt},
      {Level::error, Submission(false), true, false, std::nullopt},
      {Level::info, Submission{"a", "b"}, false, true, std::vector<std::string>{"a", "b"}},
      {Level::info, Submission{""}, false, true, std::nullopt},
  };
  for (const auto& c : cases) {
    // Records of the previous case must go first, because the counts below are meant for one
    // event.
    crash->clearRecords();
    setSentryLogs(sentrySettings(c.submitErrorsByDefault));
    logger::log(Domains::log, c.level, "event", {.submit = c.submission});
    auto s = crash->snapshot();
    // An event ends up either as a captured event or as a breadcrumb, not as both, so the two
    // expected counts always add up to one.
    EXPECT_EQ(s.events.size(), c.captured ? 1u : 0u) << int(c.level);
    EXPECT_EQ(s.breadcrumbs.size(), c.captured ? 0u : 1u) << int(c.level);
    // EXPECT_EQ does not stop the test, so the size is checked again before events[0] is read.
    if (c.captured && !s.events.empty()) {
      EXPECT_EQ(s.events[0].fingerprint, c.fingerprint);
      EXPECT_EQ(s.events[0].level, crashReportLevel(c.level));
      EXPECT_EQ(s.events[0].message, "event");
    }
  }
}

TEST_F(Sinks, CapturedEventsCarryTagsExtraDataErrorAndAttachments) {
  setSentryLogs(sentrySettings());
  auto attachment = std::make_shared<const Attachment>("a.txt", "hello", platform::StringEncoding::utf8,
                                                       Attachment::ContentType::plain);
  logger::error(Domains::log, "failed",
                {.underlying = platform::Error("D", 7),
                 .event = [&](MessageEvent& e) {
                   // The caller's value for "domain" loses against the event's real domain, while
                   // a tag under another key, such as "feature", is kept.
                   e.tags.set("domain", "caller's");
                   e.tags.set("feature", "x");
                   e.metadata["count"] = 3;
                   e.attachments.push_back(attachment);
                 }});
  auto s = crash->snapshot();
  ASSERT_EQ(s.events.size(), 1u);
  const auto& event = s.events[0];
  EXPECT_EQ(event.tags.at("domain"), "pelmora-log");
  EXPECT_EQ(event.tags.at("feature"), "x");
  EXPECT_EQ(event.tags.at("pelmora.message_redacted"), "true");
  ASSERT_TRUE(event.error);
  EXPECT_EQ(event.error->domain(), "D");
  ASSERT_TRUE(event.extra);
  // The metadata and the underlying error share one dictionary, the latter under the key
  // "Underlying".
  EXPECT_TRUE(event.extra->get("count"));
  EXPECT_TRUE(event.extra->get("Underlying"));
  ASSERT_EQ(event.attachments.size(), 1u);
  EXPECT_EQ(event.attachments[0].filename, "a.txt");
  // The logging call names no user; the value comes from the settings the client was started with.
  EXPECT_EQ(event.user, crash::User{"user-1"});
}

TEST_F(Sinks, BreadcrumbsCarryCategoryTypeAndData) {
  setSentryLogs(sentrySettings());
  logger::warning(Domains::base, "careful", {.underlying = platform::Error("D", 1)});
  logger::info(Domains::base, "plain");
  auto crumbs = crash->snapshot().breadcrumbs;
  ASSERT_EQ(crumbs.size(), 2u);
  EXPECT_EQ(crumbs[0].category, "pelmora-base");
  EXPECT_EQ(crumbs[0].type, "default");
  EXPECT_EQ(crumbs[0].level, crash::Level::warning);
  ASSERT_TRUE(crumbs[0].data);
  // No metadata was set, so the underlying error is the single entry.
  EXPECT_EQ(crumbs[0].data->count(), 1u);
  EXPECT_TRUE(crumbs[0].data->get("Underlying"));
  // Without metadata and underlying error the breadcrumb has no dictionary at all, rather than an
  // empty one.
  EXPECT_FALSE(crumbs[1].data);
}

TEST_F(Sinks, RingBufferKeepsTheNewestEntries) {
  EXPECT_TRUE(gatherBufferedLogs().empty());
  setBufferLogs(BufferSettings(3));
  // Four entries go into a buffer of three, so "A" is pushed out and index 0 holds "B".
  for (const char* name : {"A", "B", "C", "D"}) logger::info(Domains::log, name);
  auto entries = gatherBufferedLogs();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].message, "[pelmora-log] B");
  EXPECT_EQ(entries[2].message, "[pelmora-log] D");
  EXPECT_EQ(entries[2].level, Level::info);
  // Writing the settings again starts an empty buffer, even if the capacity is the same as before.
  setBufferLogs(BufferSettings(3));
  EXPECT_TRUE(gatherBufferedLogs().empty());
  logger::info(Domains::log, "with details", {.event = [](MessageEvent& e) { e.metadata["k"] = 1; }});
  EXPECT_EQ(gatherBufferedLogs()[0].message, "[pelmora-log] with details\n\tk: 1");
}

TEST_F(Sinks, FileLinesFollowTheRecordFormatAndTheFilter) {
  // Fixes the time zone, because the expected line contains a formatted time of day.
  testing::ScopedEnvironmentVariable zone("TZ", std::string("UTC0"));
  testing::TemporaryFolder folder;
  auto path = folder.path() / "events.log";
  std::ofstream(path).close();
  // The filter gets the domain first and returns true for lines that may go into the file.
  auto file = std::make_shared<File>(platform::URL::fileURLWithPath(path.string(), false), false,
                                     [](std::string_view domain, std::string_view) { return domain != "pelmora-base"; });
  setFileLogs(file);
  setBufferLogs(BufferSettings(10));
  logger::info(Domains::log, "first", {.event = [](MessageEvent& e) {
                 // 9 hours, 5 minutes and 7.25 seconds after the epoch, which the record format
                 // prints as 09:05:07.250 in UTC.
                 e.timestamp = platform::Date::fromTimeIntervalSince1970(3600 * 9 + 5 * 60 + 7.25);
               }});
  logger::error(Domains::base, "filtered out");
  logger::warning(Domains::log, "second", {.underlying = platform::Error("D", 2)});
  // The file is read back below, so the lines handed to it have to be written out first.
  file->drain();
  std::string content = testing::readFile(path);
  std::string emoji(Domains::Logger::emoji);
  EXPECT_EQ(content.substr(0, content.find('\n') + 1), "[info 09:05:07.250] " + emoji + " pelmora-log first\n");
  EXPECT_EQ(content.find("filtered out"), std::string::npos);
  // The search starts at the closing bracket because this event keeps its real, unpredictable
  // timestamp.
  EXPECT_NE(content.find("] " + emoji + " pelmora-log second\n\tUnderlying: [\n\t\tDomain: D\n"), std::string::npos);
  EXPECT_EQ(gatherBufferedLogs().size(), 3u);  // the filter keeps lines out of the file only
}

TEST_F(Sinks, RegisteredClosuresReceiveEveryEventOnBothPaths) {
  std::mutex lock;
  std::vector<std::string> received;
  setEntryReceiver([&](const Entry& entry) {
    // The receiver runs on the logging thread for the first event and on the sink queue for the
    // second, so access to the vector is locked.
    std::lock_guard guard(lock);
    received.push_back(entry.message);
  });
  logger::info(Domains::log, "direct");
  setProcessesSinksAsynchronously(true);
  logger::info(Domains::log, "queued", {.event = [](MessageEvent& e) { e.metadata["n"] = 1; }});
  // Without this wait the comparison could run before the queued event has arrived.
  logger::drainSinkQueue();
  std::lock_guard guard(lock);
  EXPECT_EQ(received, (std::vector<std::string>{"[pelmora-log] direct", "[pelmora-log] queued\n\tn: 1"}));
}

TEST_F(Sinks, QueuedEventsCarryASnapshotOfTheirUnderlyingError) {
  setSentryLogs(sentrySettings());
  setProcessesSinksAsynchronously(true);
  // The CommonError temporary ends with this statement, but the destinations may run later on the
  // queue. The queued event therefore has to carry the error's data itself.
  logger::error(Domains::log, "failed", {.underlying = CommonError(Domains::base, "inner")});
  logger::drainSinkQueue();
  auto s = crash->snapshot();
  ASSERT_EQ(s.events.size(), 1u);
  ASSERT_TRUE(s.events[0].error);
  // The error's domain is built from a prefix, the log domain and the suffix ".error".
  EXPECT_EQ(s.events[0].error->domain(), "com.example.tests.pelmora-base.error");
  EXPECT_EQ(s.events[0].error->userInfo().size(), 1u);
  auto underlying = platform::cfCast<platform::CFDictionary>(s.events[0].extra->get("Underlying"));
  ASSERT_TRUE(underlying);
  EXPECT_EQ(text(underlying->get("Reason")), "inner");
}

TEST_F(Sinks, SynchronousFileLinesAreHandedOverBeforeTheCallReturns) {
  testing::TemporaryFolder folder;
  auto path = folder.path() / "sync.log";
  std::ofstream(path).close();
  auto file = std::make_shared<File>(platform::URL::fileURLWithPath(path.string(), false));
  setFileLogs(file);
  logger::info(Domains::log, "now");
  // No drainSinkQueue is needed: with synchronous processing the line is already with the file
  // object when info returns, and just the file's own writing is left to wait for.
  file->drain();
  EXPECT_NE(testing::readFile(path).find("pelmora-log now"), std::string::npos);
}

// Fills the queue to its bound while its first event is blocked, then checks that one more event
// is handled on the calling thread.
TEST_F(Sinks, PastTheBoundTheCallerRunsTheSinksItself) {
  // Hold the queue inside the first event until the test has looked.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> started;
  std::atomic<bool> first{true};
  std::thread::id caller = std::this_thread::get_id();
  std::atomic<int> onCaller{0};
  setEntryReceiver([&](const Entry& entry) {
    // Blocks the queue inside the first event. The exchange makes sure that the promise is set
    // once, as a second set_value would throw.
    if (entry.message == "[pelmora-log] hold" && first.exchange(false)) {
      started.set_value();
      released.wait();
    }
    if (std::this_thread::get_id() == caller) ++onCaller;
  });
  setProcessesSinksAsynchronously(true);
  logger::info(Domains::log, "hold");
  // Once this returns, the queue is held inside the receiver and cannot finish an event, so the
  // counts below are stable.
  started.get_future().wait();
  // Starts at 1 because the held event still counts as pending. With bound - 1 more events the
  // queue is exactly full.
  for (int i = 1; i < logger::sinkQueueBound; ++i) logger::debug(Domains::log, "queued");
  EXPECT_EQ(logger::pendingSinkEvents(), logger::sinkQueueBound);
  EXPECT_EQ(onCaller.load(), 0);
  logger::info(Domains::log, "overflow");
  // The overflow event ran to its end on this thread before info returned, and the pending count
  // below did not grow.
  EXPECT_EQ(onCaller.load(), 1);
  EXPECT_EQ(logger::pendingSinkEvents(), logger::sinkQueueBound);
  // Must come before the drain, which would otherwise wait forever for the held event.
  release.set_value();
  logger::drainSinkQueue();
  EXPECT_EQ(logger::pendingSinkEvents(), 0);
}

TEST_F(Sinks, EventsFromManyThreadsReachTheSinksOnceAndInTheirThreadsOrder) {
  constexpr int threads = 4;
  constexpr int perThread = 3000;
  std::mutex lock;
  std::vector<std::vector<int>> queued(threads);  // sequence numbers run on the sink queue, per thread
  // One counter for each of the 12000 events, at index thread * perThread + n. Event "t2 n5" lands
  // at 2 * 3000 + 5 = 6005.
  std::vector<int> seen(threads * perThread, 0);
  std::vector<std::thread::id> callers(threads);
  setEntryReceiver([&](const Entry& entry) {
    int thread = 0;
    int n = 0;
    // Messages that do not have the form of the test's own events are ignored, so they cannot
    // produce a bad index.
    if (std::sscanf(entry.message.c_str(), "[pelmora-log] t%d n%d", &thread, &n) != 2) return;
    std::lock_guard guard(lock);
    ++seen[thread * perThread + n];
    // Past the queue's bound an event runs on its own logging thread and may overtake events still
    // queued. Such events count as seen but are left out of the order check.
    if (std::this_thread::get_id() != callers[thread]) queued[thread].push_back(n);
  });
  setProcessesSinksAsynchronously(true);
  std::vector<std::thread> loggers;
  std::promise<void> go;
  std::shared_future<void> started = go.get_future().share();
  for (int t = 0; t < threads; ++t) {
    // The index t is copied because the loop changes it while the thread runs; everything else
    // outlives the threads and is captured by reference.
    loggers.emplace_back([&, t] {
      {
        std::lock_guard guard(lock);
        // Stored before the thread logs anything, and under the same lock the receiver holds when
        // it reads the entry.
        callers[t] = std::this_thread::get_id();
      }
      started.wait();
      for (int n = 0; n < perThread; ++n) {
        logger::debug(Domains::log, "t" + std::to_string(t) + " n" + std::to_string(n));
      }
    });
  }
  // Releases all the threads at once, so that they compete for the queue rather than run one after
  // another.
  go.set_value();
  for (auto& thread : loggers) thread.join();
  logger::drainSinkQueue();
  EXPECT_EQ(logger::pendingSinkEvents(), 0);
  std::lock_guard guard(lock);
  // A count of 0 means a lost event and 2 a doubled one. ASSERT stops at the first mismatch
  // instead of reporting thousands.
  for (int i = 0; i < threads * perThread; ++i) ASSERT_EQ(seen[i], 1) << "event " << i;
  for (int t = 0; t < threads; ++t) {
    EXPECT_FALSE(queued[t].empty());
    EXPECT_TRUE(std::is_sorted(queued[t].begin(), queued[t].end())) << "thread " << t;
  }
}

// Three threads log without pause while the main thread keeps replacing every destination and
// switching between direct and queued processing.
TEST_F(Sinks, ReconfiguringWhileOtherThreadsLogIsSafe) {
  testing::TemporaryFolder folder;
  auto path = folder.path() / "race.log";
  std::ofstream(path).close();
  auto file = std::make_shared<File>(platform::URL::fileURLWithPath(path.string(), false));
  std::atomic<bool> stop{false};
  std::vector<std::thread> loggers;
  for (int t = 0; t < 3; ++t) {
    loggers.emplace_back([&] {
      while (!stop) logger::error(Domains::log, "busy", {.event = [](MessageEvent& e) { e.metadata["k"] = 1; }});
    });
  }
  for (int i = 0; i < 200; ++i) {
    setSystemLogs(SystemSettings(i % 2 == 0, false));
    // The explicit optional gives both branches a common type; the settings and std::nullopt alone
    // would not compile.
    setSentryLogs(i % 3 == 0 ? std::optional<SentrySettings>(sentrySettings()) : std::nullopt);
    setFileLogs(i % 2 == 0 ? file : nullptr);
    // Capacities run from 1 to 5, and the last round, i = 199, sets 5. That is the limit checked
    // at the end.
    setBufferLogs(BufferSettings(i % 5 + 1));
    setProcessesSinksAsynchronously(i % 4 == 0);
  }
  stop = true;
  for (auto& t : loggers) t.join();
  // Rounds with queued processing may have left events behind, although the last round switched it
  // off.
  logger::drainSinkQueue();
  EXPECT_LE(gatherBufferedLogs().size(), 5u);
}

TEST_F(Sinks, PlatformDiagnosticsAreLoggedOnceLoggingIsConfigured) {
  setBufferLogs(BufferSettings(5));
  platform::reportWarning("a platform warning");
  auto entries = gatherBufferedLogs();
  ASSERT_FALSE(entries.empty());
  // Looks at the last entry, so earlier entries in the buffer do not disturb the check.
  EXPECT_EQ(entries.back().message, "[pelmora-log] a platform warning");
  EXPECT_EQ(entries.back().level, Level::warning);
}

TEST_F(Sinks, IssueChangesNothing) {
  // A buffer is configured so that an event logged by issue would become visible.
  setBufferLogs(BufferSettings(5));
  logger::issue("nothing", "PelmoraLog/SinkTests.cpp");
  EXPECT_TRUE(gatherBufferedLogs().empty());
}

// ---------------------------------------------------------------- configuration

class Configuration : public LoggingTest {};

TEST_F(Configuration, SentrySettingsValidateAndClamp) {
  try {
    // The DSN and the user identifier are both empty, and the error names the DSN, which shows
    // that it is checked first.
    SentrySettings("", "", "r", "e", std::nullopt, std::nullopt, false, 1, 1, false, false, {}, false, false);
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.failureReason().unredacted(), "The Sentry engine needs a DSN value");
    // The initialiser's location, not the caller's.
    EXPECT_EQ(e.location().file(), "PelmoraLog/Configuration.cpp");
    EXPECT_EQ(e.location().function(), "SentrySettings");
  }
  try {
    SentrySettings("dsn", "", "r", "e", std::nullopt, std::nullopt, false, 1, 1, false, false, {}, false, false);
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.failureReason().unredacted(), "The Sentry engine needs a user identifier");
    EXPECT_EQ(e.location().file(), "PelmoraLog/Configuration.cpp");
  }
  // Values out of range are clamped, not rejected: 1.5 becomes 1.0, -1 becomes 0.0, and a hang
  // timeout of 0.05 is raised to 0.2. The upper end of the timeout is 180, as the 600 below shows.
  SentrySettings clamped("dsn", "u", "r", "e", std::nullopt, 0.05, false, 1.5, -1, false, false, {}, false, false);
  EXPECT_EQ(clamped.samplingRate(), 1.0);
  EXPECT_EQ(clamped.tracesSamplingRate(), 0.0);
  EXPECT_EQ(clamped.hangTimeout(), 0.2);
  EXPECT_EQ(SentrySettings("d", "u", "r", "e", std::nullopt, 600.0, false, 1, 1, false, false, {}, false, false).hangTimeout(),
            180.0);
}

TEST_F(Configuration, WritingSentrySettingsStartsRestartsAndClosesTheClient) {
  EXPECT_FALSE(sentryLogs());
  setSentryLogs(std::nullopt);  // not running: nothing happens
  EXPECT_EQ(crash->snapshot().closeCount, 0);
  setSentryLogs(SentrySettings("dsn", "u", "1.0", "prod", "dist", std::nullopt, false, 0.5, 0.25, true, false, {},
                               false, false));
  auto s = crash->snapshot();
  ASSERT_TRUE(s.options);
  EXPECT_EQ(s.options->maxBreadcrumbs, 100u);
  // The settings were given no hang timeout, which turns the tracking off.
  EXPECT_FALSE(s.options->enableAppHangTracking);
  EXPECT_EQ(s.options->sampleRate, 0.5);
  EXPECT_EQ(s.options->dist, "dist");
  EXPECT_EQ(s.user, crash::User{"u"});
  setSentryLogs(sentrySettings());
  // Writing settings while the client is running starts it a second time with the new values.
  EXPECT_EQ(crash->snapshot().startCount, 2);
  setSentryLogs(std::nullopt);
  EXPECT_FALSE(crash->isEnabled());
  EXPECT_FALSE(sentryLogs());
}

TEST_F(Configuration, SendHookOverlaysTheSettingsTags) {
  setSentryLogs(sentrySettings(true, {{"app", "tovel"}, {"feature", "settings"}}));
  crash::Event event;
  event.tags = {{"feature", "event"}};
  // Captures directly on the client, bypassing the logger, so the settings' tags can come only
  // from the send hook.
  crash->capture(event);
  auto tags = crash->snapshot().events.at(0).tags;
  EXPECT_EQ(tags.at("app"), "tovel");
  // Both sides define "feature", and the event's own value wins over the one from the settings.
  EXPECT_EQ(tags.at("feature"), "event");
}

TEST_F(Configuration, SentryTagsAndProcessSessions) {
  setSentryTag("v", "k");  // not running
  setSentryLogs(sentrySettings());
  // The value comes first and the key second. An empty key is ignored while an empty value is
  // stored, and the tag set before the client ran is not made up for later.
  setSentryTag("v", "");
  setSentryTag("", "empty");
  EXPECT_EQ(crash->snapshot().tags, (crash::Tags{{"empty", ""}}));

  startProcessSession();
  startProcessSession();
  // The second call finds a session already open and does not add another.
  EXPECT_EQ(crash->snapshot().sessions.size(), 1u);
  // Termination ends the open session and flushes the client once.
  platform::NotificationCenter::defaultCenter()->post(applicationWillTerminateNotification);
  auto s = crash->snapshot();
  EXPECT_TRUE(s.sessions[0].ended);
  EXPECT_EQ(s.flushCount, 1);
  platform::NotificationCenter::defaultCenter()->post(applicationWillTerminateNotification);
  EXPECT_EQ(crash->snapshot().flushCount, 1);  // the observer was removed

  setSentryLogs(sentrySettings(true, {}, true));  // the client tracks sessions itself
  startProcessSession();
  EXPECT_EQ(crash->snapshot().sessions.size(), 1u);
}

// Redaction is fixed for the process on first use: each flavor is tried in a
// freshly started process of its own (the "threadsafe" style re-executes the
// test program instead of forking this process, whose value is already fixed).
void expectRedactionFor(BuildFlavor flavor, bool expected) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child process sets the flavor before it first asks for the redaction value, then reports
  // the result through its exit code. std::_Exit leaves without running destructors or exit
  // handlers.
  EXPECT_EXIT(
      {
        BuildFlavor::unsafeCurrent = flavor;
        std::_Exit(shouldRedactData() == expected ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "")
      << flavor.rawValue();
}

// GoogleTest runs suites whose name ends in DeathTest before the others.
TEST(ConfigurationDeathTest, RedactionFollowsTheBuildFlavor) {
  expectRedactionFor(BuildFlavor::development, false);
  expectRedactionFor(BuildFlavor::internal, true);
  expectRedactionFor(BuildFlavor::staging, true);
  expectRedactionFor(BuildFlavor::production, true);
}

TEST_F(Configuration, RedactingProcessesSnapshotAndSendRedactedTexts) {
  const auto& redactor = SensitiveDataRedactor::shared();
  // Without a usable name there would be nothing to replace, and labels().begin() below could not
  // be dereferenced.
  if (!redactor.hasPattern()) GTEST_SKIP() << "no names to redact on this machine";
  // In the threadsafe style the child runs this test again from the start, so it picks the name
  // itself in the same way.
  std::string name = redactor.labels().begin()->first;
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The checks are folded into ok because the parent sees just the exit code. The direct capture
  // comes before the logger call, which fixes the order of events[0] and events[1]. The hash mask
  // of length 2 turns the name into "##", so the second message reads "user ##".
  EXPECT_EXIT(
      {
        BuildFlavor::unsafeCurrent = BuildFlavor::production;
        setSentryLogs(sentrySettings());
        // The snapshot's serialized form is redacted; its representation is not.
        CommonError error(Domains::base, Message{"for ", name});
        ErrorSnapshot snapshot{AnyError(error)};
        auto serialized = platform::cfCast<platform::CFDictionary>(snapshot.serialized());
        bool ok = serialized && !serialized->get("Domain") && text(serialized->get("Reason")) == redactor.redact("for " + name);
        ok = ok && snapshot.sentryRepresentation().localizedDescription() == "for " + name;
        ok = ok && snapshot.sentryRepresentation().userInfo().size() == 1;
        // Events of other origins are redacted by the send hook, exceptions too.
        crash::Event event;
        event.message = "by " + name;
        event.exceptions.push_back({"T", "at " + name});
        crash->capture(event);
        // Events of the sink are already redacted and keep their text.
        logger::error(Domains::log, Message{"user ", masked(name, Message::Mask::hash(2))}, {.submit = true});
        auto events = crash->snapshot().events;
        ok = ok && events.size() == 2 && events[0].message == redactor.redact("by " + name) &&
             events[0].exceptions[0].value == redactor.redact("at " + name) && events[1].message == "user ##";
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace pelmora::Log
