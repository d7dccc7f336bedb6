#pragma once
// The body of a scheme answer as WebKit reads it: a `GInputStream` of our
// own that the answer fills piece by piece while WebKit reads it.
//
// Reads never wait on the main thread, where the data comes from: an
// asynchronous read waits for the next piece, the end or a failure; a
// synchronous read on the main thread answers what is there, or
// G_IO_ERROR_WOULD_BLOCK when nothing is yet; one on another thread waits
// (cancellable). After `fail` the next read fails with the failure's error,
// whatever was not read yet is dropped, so a cut body never reads as
// complete.
//
// The reader dropping the stream (closing it, letting it go, or cancelling
// a read) is reported once through `onDropped`, on the thread that dropped
// it; from then on nothing is read.
//
// Filled on the main thread. Private to the WebKitGTK engine and its tests.

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

namespace platform::webkitgtk {

class SchemeResponseBody;

/// A new stream (a reference the caller owns) and the body that fills it.
/// The body outlives the stream when its holder keeps it.
struct SchemeResponseStream {
  GInputStream* stream = nullptr;
  std::shared_ptr<SchemeResponseBody> body;
};
SchemeResponseStream makeSchemeResponseStream(std::function<void()> onDropped);

class SchemeResponseBody {
 public:
  explicit SchemeResponseBody(std::function<void()> onDropped);
  ~SchemeResponseBody();
  SchemeResponseBody(const SchemeResponseBody&) = delete;
  SchemeResponseBody& operator=(const SchemeResponseBody&) = delete;

  /// Adds `bytes` to what the reader gets next.
  void append(std::span<const std::uint8_t> bytes);
  /// The reader gets the end once it read everything.
  void finish();
  /// The reader's next read fails with `error` (taken).
  void fail(GError* error);

  /// Whether the reader dropped the stream.
  bool isDropped() const;

  // The stream's side (SchemeResponseStream.cpp).
  struct Access;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace platform::webkitgtk
