/*
 * Drives a stream from both ends: a test pushes bytes, a finish or a failure into `made.body`
 * while a reader pulls from `made.stream`. Reads are made asynchronously over the GTK main loop,
 * or synchronously on the main thread and on others. The callback given to
 * makeSchemeResponseStream counts how often the reader abandons the stream, which reading to the
 * end must not do. An asynchronous read completes only while the loop turns, so those tests wait
 * with turnUntil.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "TovelTesting/GtkTesting.hpp"
#include "WebKitGtk/SchemeResponseStream.hpp"

namespace TOVEL_UNITY_ID {

using platform::testing::turnUntil;
using platform::webkitgtk::makeSchemeResponseStream;

// The span borrows the text's memory. The callers here pass string literals, which live as long as
// the program.
std::span<const std::uint8_t> bytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

/// One asynchronous read of up to `count` bytes, as WebKit makes them.
struct AsyncRead {
  // Tells a read still open from a failed one, as `read` is -1 in both; 0 in `read` is the end of
  // the stream.
  bool done = false;
  gssize read = -1;
  GError* error = nullptr;
  char buffer[64] = {};

  // The stream writes into `buffer` and the callback gets `this`, so the object must stay where it
  // is until `done`. `count` may not exceed the 64 bytes of `buffer`.
  void start(GInputStream* stream, GCancellable* cancellable = nullptr, gsize count = 64) {
    g_input_stream_read_async(
        stream, buffer, count, G_PRIORITY_DEFAULT, cancellable,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* self = static_cast<AsyncRead*>(data);
          // A failure's error belongs to this object and is freed by its destructor. The finish
          // call needs `error` to be null, so each object serves one read.
          self->read = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &self->error);
          self->done = true;
        },
        this);
  }
  // Built from the byte count, as a full buffer has no terminating zero; a failed read or the end
  // gives an empty string.
  std::string text() const { return std::string(buffer, read > 0 ? static_cast<std::size_t>(read) : 0); }
  ~AsyncRead() {
    if (error) g_error_free(error);
  }
};

struct SchemeResponseStreamTest : ::testing::Test {
  int drops = 0;
  platform::webkitgtk::SchemeResponseStream made = makeSchemeResponseStream([this] { ++drops; });
  ~SchemeResponseStreamTest() override {
    // Letting go of the stream can run the drop callback, which writes `drops`; members are still
    // alive in the destructor's body.
    if (made.stream) g_object_unref(made.stream);
  }
};

TEST_F(SchemeResponseStreamTest, AnAsyncReadWaitsForTheNextPieceAndEndsAfterFinish) {
  AsyncRead first;
  first.start(made.stream);
  // Nothing yet: the read stays open over the turns that are due.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_FALSE(first.done);
  // Both pieces are appended before the loop turns again, so the one open read returns them
  // together as "abcdef".
  made.body->append(bytesOf("abc"));
  made.body->append(bytesOf("def"));
  ASSERT_TRUE(turnUntil([&] { return first.done; }));
  EXPECT_EQ(first.text(), "abcdef");

  made.body->append(bytesOf("0123456789"));
  made.body->finish();
  AsyncRead part;
  // The body is finished already, but its ten unread bytes still come first: four here, six for
  // `rest`, and only then the end.
  part.start(made.stream, nullptr, 4);
  ASSERT_TRUE(turnUntil([&] { return part.done; }));
  EXPECT_EQ(part.text(), "0123");
  AsyncRead rest;
  rest.start(made.stream);
  ASSERT_TRUE(turnUntil([&] { return rest.done; }));
  EXPECT_EQ(rest.text(), "456789");
  AsyncRead end;
  end.start(made.stream);
  ASSERT_TRUE(turnUntil([&] { return end.done; }));
  EXPECT_EQ(end.read, 0);
  EXPECT_EQ(drops, 0);
}

TEST_F(SchemeResponseStreamTest, AFailureCutsTheBodyAtTheNextReadEvenWithDataUnread) {
  AsyncRead waiting;
  waiting.start(made.stream);
  made.body->append(bytesOf("first"));
  ASSERT_TRUE(turnUntil([&] { return waiting.done; }));

  // The first read took "first" whole, so these bytes are surely unread when the failure comes.
  made.body->append(bytesOf("never read"));
  made.body->fail(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_BROKEN_PIPE, "cut"));
  // A finish after the failure does not turn the body into a complete one.
  made.body->finish();
  // The failure lasts: a second read gets it too. Each AsyncRead frees the error it was given, so
  // each must get one of its own.
  for (int i = 0; i < 2; ++i) {
    AsyncRead next;
    next.start(made.stream);
    ASSERT_TRUE(turnUntil([&] { return next.done; }));
    EXPECT_EQ(next.read, -1);
    ASSERT_NE(next.error, nullptr);
    EXPECT_TRUE(g_error_matches(next.error, G_IO_ERROR, G_IO_ERROR_BROKEN_PIPE));
  }
}

TEST_F(SchemeResponseStreamTest, ASyncReadOnTheMainThreadNeverWaits) {
  char buffer[16];
  GError* error = nullptr;
  // Waiting here would hang the test, since the thread that reads is also the one that appends
  // next.
  EXPECT_EQ(g_input_stream_read(made.stream, buffer, sizeof buffer, nullptr, &error), -1);
  ASSERT_NE(error, nullptr);
  EXPECT_TRUE(g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK));
  g_clear_error(&error);

  made.body->append(bytesOf("xy"));
  made.body->finish();
  EXPECT_EQ(g_input_stream_read(made.stream, buffer, sizeof buffer, nullptr, &error), 2);
  EXPECT_EQ(g_input_stream_read(made.stream, buffer, sizeof buffer, nullptr, &error), 0);
  EXPECT_EQ(error, nullptr);
}

TEST_F(SchemeResponseStreamTest, ASyncReadOffTheMainThreadWaitsForDataOrItsCancellation) {
  std::string got;
  std::atomic<bool> readerDone = false;
  std::thread reader([&] {
    char buffer[16];
    const gssize read = g_input_stream_read(made.stream, buffer, sizeof buffer, nullptr, nullptr);
    if (read > 0) got.assign(buffer, static_cast<std::size_t>(read));
    readerDone = true;
  });
  // The append may come before or after the reader starts to wait; either order must give "late".
  made.body->append(bytesOf("late"));
  reader.join();
  EXPECT_EQ(got, "late");

  GCancellable* cancellable = g_cancellable_new();
  GError* error = nullptr;
  std::thread cancelled([&] {
    char buffer[16];
    g_input_stream_read(made.stream, buffer, sizeof buffer, cancellable, &error);
  });
  // The stream is empty and unfinished, so only the cancellation can end this read, whether it
  // comes before the wait or during it.
  g_cancellable_cancel(cancellable);
  cancelled.join();
  ASSERT_NE(error, nullptr);
  EXPECT_TRUE(g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED));
  g_error_free(error);
  g_object_unref(cancellable);
  EXPECT_TRUE(readerDone);
}

TEST_F(SchemeResponseStreamTest, TheReaderDroppingTheStreamIsReportedOnce) {
  struct Case {
    const char* name;
    // Takes the pointer by reference, so that a case that gives up its only reference can null it
    // and the cleanup below skips it.
    void (*drop)(GInputStream*&);
  };
  const Case cases[] = {
      {"closed", [](GInputStream*& stream) { g_input_stream_close(stream, nullptr, nullptr); }},
      {"let go",
       [](GInputStream*& stream) {
         g_object_unref(stream);
         stream = nullptr;
       }},
      {"read cancelled",
       [](GInputStream*& stream) {
         GCancellable* cancellable = g_cancellable_new();
         AsyncRead read;
         read.start(stream, cancellable);
         g_cancellable_cancel(cancellable);
         // `read` is a local that the callback writes to, so the read must end before the lambda
         // returns.
         ASSERT_TRUE(turnUntil([&] { return read.done; }));
         EXPECT_TRUE(g_error_matches(read.error, G_IO_ERROR, G_IO_ERROR_CANCELLED));
         g_object_unref(cancellable);
       }},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    int dropped = 0;
    auto stream = makeSchemeResponseStream([&] { ++dropped; });
    each.drop(stream.stream);
    EXPECT_EQ(dropped, 1);
    EXPECT_TRUE(stream.body->isDropped());
    // What still comes goes nowhere, and a close or the end says nothing more.
    stream.body->append(bytesOf("late"));
    stream.body->finish();
    if (stream.stream) {
      // For the cancelled read this is the first close, for the closed case a second one; neither
      // may count another drop.
      g_input_stream_close(stream.stream, nullptr, nullptr);
      g_object_unref(stream.stream);
    }
    EXPECT_EQ(dropped, 1);
  }
}

}  // namespace TOVEL_UNITY_ID
