/*
 * Turns what arrives at a pipe's reading end into an asynchronous sequence of single bytes. A
 * readability handler yields each chunk byte by byte into an unbounded stream; an empty chunk or a
 * failed read finishes it, and the end of the stream removes the handler.
 */
#include "PelmoraMacOSUtils/Process/PipeBytes.hpp"

#include "Platform/Values/Error.hpp"

namespace pelmora::NSPipe {

AsyncBytes::Iterator AsyncBytes::makeAsyncIterator() const {
  using Stream = platform::AsyncStream<std::uint8_t>;
  const std::shared_ptr<platform::FileHandle> handle = pipe->fileHandleForReading();
  Stream stream(platform::StreamBufferingPolicy::unbounded(), [&handle](Stream::Continuation continuation) {
    if (handle->fileDescriptor() < 0) {  // closed: nothing will ever arrive
      continuation.finish();
      return;
    }
    const std::uint64_t installation =
        handle->setReadabilityHandler([continuation](platform::FileHandle& readable) {
          platform::Data data;
          try {
            data = readable.availableData();
          } catch (const platform::Error&) {
            // A failed read ends the sequence like the end of file.
          }
          if (data.empty()) {
            continuation.finish();
            return;
          }
          for (std::uint8_t byte : data.bytes()) continuation.yield(byte);
        });
    // Held weakly: the handle owns the handler, which holds the continuation, so a strong
    // reference back to the handle would form a cycle.
    std::weak_ptr<platform::FileHandle> weakHandle = handle;
    continuation.setOnTermination([weakHandle, installation](platform::StreamTermination) {
      if (auto alive = weakHandle.lock()) alive->removeReadabilityHandler(installation);
    });
  });
  return stream.makeAsyncIterator();
}

}  // namespace pelmora::NSPipe
