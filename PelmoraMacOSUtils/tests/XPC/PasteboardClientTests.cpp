/*
 * Checks the client end of the pasteboard service against a scripted fake helper. A test scripts
 * how the fake answers a message, makes a stream with pasteboard().makeStream(), sends requests
 * over that stream's session and takes the events off the stream one by one with next(). The
 * script has to be in place before the request is sent, since the request is what sets the events
 * going. The fake also keeps records of sessions, messages and ends, which are compared
 * afterwards. The fixture captures log output so that tests can check that no copied text reached
 * it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "FakeHelperService.hpp"
#include "PelmoraLog/Error/PelmoraError.hpp"
#include "PelmoraLog/Log/Configuration.hpp"
#include "PelmoraMacOSUtils/Log/DesktopUtilsLogDomain.hpp"
#include "PelmoraMacOSUtils/XPC/Pasteboard.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/XpcCoding/XPCMessageCoding.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"
#include "TovelTesting/LogCapture.hpp"

namespace pelmora::XPC::Pasteboard {
namespace TOVEL_UNITY_ID {

using helpertesting::FakeHelperService;
using helpertesting::FakeRecord;
using helpertesting::Helper;
using platform::XPCDictionary;
using platform::XPCReceivedMessage;
using platform::XPCRichError;

/// What one read of a stream gave: a message, the end, or the error.
struct Read {
  std::optional<XPCReceivedMessage> message;
  bool ended = false;
  std::exception_ptr error;
};

// Runs a single read as a task and hands the outcome back as a plain value. A thrown error is
// stored instead of passed on, so a test can go on to read the stream again after a failure.
Read next(const std::shared_ptr<XPCSession::Stream>& stream) {
  return platform::testing::runTask([stream]() -> platform::Async<Read> {
    Read read;
    try {
      read.message = co_await stream->next();
      // Set only when next() returned without a message. After a throw it stays false, so a failed
      // read is not mistaken for the end of the stream.
      read.ended = !read.message;
    } catch (...) {
      read.error = std::current_exception();
    }
    co_return read;
  });
}

/// The XPC error a read ended with.
std::optional<XPCRichError> xpcError(const Read& read) {
  // A read that gave a message or the end has no error to rethrow, and std::rethrow_exception must
  // not be given a null pointer.
  if (!read.error) return std::nullopt;
  try {
    std::rethrow_exception(read.error);
  } catch (const XPCRichError& error) {
    return error;
  } catch (...) {
    return std::nullopt;
  }
}

/// An event whose every text is marked, so that a log line holding any part
/// of the entry can be found.
Event::EntryCaptured capturedEvent(int n) {
  // For n = 1 the mark is "copied-1-", the text is "copied-1-text", the process id is 4001 and the
  // change count is 1, so events with different numbers never compare equal.
  const std::string mark = "copied-" + std::to_string(n) + "-";
  Entry entry({Entry::Item{{{mark + "text", Entry::ContentType::text, "text/plain"},
                            {mark + "blob", Entry::ContentType::blob, "application/octet-stream"}}}},
              Entry::Source{"file:///opt/" + mark + "app/", mark + "name", mark + "bundle"}, 4000 + n, mark + "origin");
  return Event::EntryCaptured(n, std::move(entry));
}

// The in-memory log buffer is process-wide, so it is switched on for each test and off again after
// it. The destructor's body runs before the members go, so the buffer is off before the capture
// and the fake are destroyed.
class PasteboardClientTest : public ::testing::Test {
 protected:
  PasteboardClientTest() { Log::setBufferLogs(Log::BufferSettings(500)); }
  ~PasteboardClientTest() override { Log::setBufferLogs(std::nullopt); }

  /// No log line nor buffered entry holds a part of the test's entries.
  void expectNoEntryLogged() const {
    // Lines may still be waiting in the sink queue. Without draining it first, the search could
    // pass simply because a line had not arrived yet.
    logger::drainSinkQueue();
    std::vector<std::string> seen = log_.texts();
    for (const auto& entry : Log::gatherBufferedLogs()) seen.push_back(entry.message);
    for (const std::string& text : seen) EXPECT_EQ(text.find("copied-"), std::string::npos) << text;
  }

  FakeHelperService fake_;
  pelmora::testing::LogCapture log_;
};

TEST_F(PasteboardClientTest, AStreamReadsTheServicesEventsAndEndsWhenTheServiceExits) {
  const XPCDictionary first = platform::XPCDictionaryEncoder().encode(capturedEvent(1));
  const XPCDictionary second = platform::XPCDictionaryEncoder().encode(capturedEvent(2));
  // StartObserving is answered with two events and no reply, and StopObserving makes the service
  // exit, which is what later ends the stream.
  fake_.on(Helper::pasteboard, "StartObserving").send({first, second}).ignore();
  fake_.on(Helper::pasteboard, "StopObserving").exit();

  std::shared_ptr<XPCSession::Stream> stream = pasteboard().makeStream(platform::DispatchQueue("test.pasteboard"));
  EXPECT_EQ(stream->target(), XPCSession::Target::xpc(fake_.identity() + ".pasteboard"));
  // Repeated calls give the same client object. Separate sessions come from makeStream(), not from
  // separate clients.
  EXPECT_EQ(&pasteboard(), &pasteboard());
  const SentryConfiguration sentry{"https://key@example.invalid/3", "user-3", "2.0.0", "test", "42", 1, false, true};
  // The request goes out on the stream's own session, which is why the service's events come back
  // on this stream.
  platform::sendMessage(stream->session(), Request::StartObserving(true, sentry));

  for (const XPCDictionary& expected : {first, second}) {
    const Read read = next(stream);
    ASSERT_TRUE(read.message) << "no event";
    // Both sides are decoded before they are compared, so the check is on the event's values, and
    // the loop also fixes their order: event 1, then event 2.
    EXPECT_EQ(platform::decodeMessage<Event::EntryCaptured>(*read.message),
              platform::XPCDictionaryDecoder().decode<Event::EntryCaptured>(expected));
  }
  platform::sendMessage(stream->session(), Request::StopObserving());
  // The service's end comes as its error, then the stream ends. (A read
  // that was waiting when it came gets the error, and so does the next.)
  const std::optional<XPCRichError> gone = xpcError(next(stream));
  ASSERT_TRUE(gone) << "the stream went on after the service exited";
  EXPECT_EQ(code(*gone), 4097);
  Read after = next(stream);
  if (after.error) {
    // If the second error is not an XPC error, value_or supplies one whose detail is "other", so
    // the comparison fails cleanly instead of reading an empty optional. One repeat of the error
    // is accepted; the read after it must be the end.
    EXPECT_EQ(xpcError(after).value_or(XPCRichError(XPCRichError::Kind::connectionInvalid, "other")).detail(),
              gone->detail());
    after = next(stream);
  }
  EXPECT_TRUE(after.ended);

  const std::vector<FakeRecord> received = fake_.messages(Helper::pasteboard);
  // Asserted rather than expected, because the lines below index the first two messages.
  ASSERT_EQ(fake_.ids(Helper::pasteboard), (std::vector<std::string>{"StartObserving", "StopObserving"}));
  EXPECT_EQ(received[0].message, platform::XPCDictionaryEncoder().encode(Request::StartObserving(true, sentry)));
  EXPECT_EQ(received[0].session, received[1].session);
  EXPECT_FALSE(received[0].expectsReply);
  expectNoEntryLogged();
}

TEST_F(PasteboardClientTest, EachStreamHasItsOwnSession) {
  fake_.on(Helper::pasteboard, "StartObserving")
      .send({platform::XPCDictionaryEncoder().encode(capturedEvent(7))})
      .ignore();
  std::shared_ptr<XPCSession::Stream> kept = pasteboard().makeStream();
  std::shared_ptr<XPCSession::Stream> ended = pasteboard().makeStream();
  // One shared client still gives each stream a session of its own, so ending one must leave the
  // other usable.
  EXPECT_FALSE(kept->session() == ended->session());
  platform::sendMessage(ended->session(), Request::StartObserving());
  ASSERT_TRUE(next(ended).message);
  ended->deactivate(true);

  platform::sendMessage(kept->session(), Request::StartObserving());
  const Read read = next(kept);
  ASSERT_TRUE(read.message) << "the other stream's end ended this one";
  EXPECT_EQ(platform::decodeMessage<Event::EntryCaptured>(*read.message).changeCount, 7);

  // The fake learns of the ended session on its own time, so the test waits for that record before
  // it counts sessions and ends.
  ASSERT_TRUE(fake_.waitUntil([](const std::vector<FakeRecord>& records) {
    return std::any_of(records.begin(), records.end(),
                       [](const FakeRecord& record) { return record.kind == FakeRecord::Kind::ended; });
  }));
  std::vector<int> sessions;
  std::vector<std::string> ends;
  for (const FakeRecord& record : fake_.records()) {
    if (record.kind == FakeRecord::Kind::session) sessions.push_back(record.session);
    if (record.kind == FakeRecord::Kind::ended) ends.push_back(record.detail);
  }
  // Two sessions were opened but a single end is recorded, which shows that the kept stream's
  // session is still open.
  EXPECT_EQ(sessions.size(), 2u);
  EXPECT_EQ(ends, (std::vector<std::string>{
                      "The peer cancelled the session: Client is no longer interested in receiving messages"}));
  expectNoEntryLogged();
}

TEST_F(PasteboardClientTest, WithoutAServiceOrAnIdentityNoStreamIsMade) {
  {
    // An identity whose app bundles no pasteboard service.
    pelmora::testing::ScopedIdentity other("test.without-services");
    try {
      pasteboard().makeStream();
      ADD_FAILURE() << "a stream without a service";
    } catch (const XPCRichError& error) {
      EXPECT_EQ(code(error), 4099);
      EXPECT_EQ(description(error), "The connection is invalid");
    }
  }
  // The identity is process-wide state, so it is put back below for later tests. ADD_FAILURE does
  // not leave the function, so the restore is reached even when a stream is made.
  const std::optional<ReverseDNS> saved = ReverseDNS::unsafeCurrent;
  ReverseDNS::unsafeCurrent.reset();
  try {
    pasteboard().makeStream();
    ADD_FAILURE() << "a stream without an identity";
  } catch (const CommonError<Log::Domains::DesktopUtils>& error) {
    EXPECT_EQ(error.localizedDescription(), "The process has no reverse-DNS identity");
  }
  ReverseDNS::unsafeCurrent = saved;
  EXPECT_TRUE(fake_.records().empty()) << "no service was started";
}

}  // namespace TOVEL_UNITY_ID
}  // namespace pelmora::XPC::Pasteboard
