/*
 * Splits a byte stream into lines without their newline. nextLine() uses up the buffered bytes
 * from begin_ to end_ before it reads again, and gathers a line that spans several reads in
 * partial_. A line over the limit is skipped up to its newline and reported by one exception,
 * after which the next call goes on with the following line. Calls share this state and must not
 * overlap.
 */
#include "Platform/IO/LineReader.hpp"

#include <cstring>
#include <span>
#include <utility>

namespace platform::io {

LineTooLongError::LineTooLongError(std::size_t length, std::size_t limit)
    : std::runtime_error("Line of " + std::to_string(length) + " bytes is longer than the limit of " +
                         std::to_string(limit) + " bytes"),
      length_(length),
      limit_(limit) {}

LineReader::LineReader(AsyncFileDescriptor descriptor, std::size_t maximumLineLength, std::size_t readSize)
    : descriptor_(std::move(descriptor)), maximumLineLength_(maximumLineLength), readSize_(readSize) {
  if (readSize_ == 0) throw std::invalid_argument("LineReader needs a read size above 0");
  buffer_ = std::make_unique_for_overwrite<char[]>(readSize_);
}

Async<std::optional<std::string>> LineReader::nextLine() {
  for (;;) {
    if (begin_ < end_) {
      const char* start = buffer_.get() + begin_;
      const std::size_t available = end_ - begin_;
      const auto* newline = static_cast<const char*>(std::memchr(start, '\n', available));
      const std::size_t segment = newline != nullptr ? static_cast<std::size_t>(newline - start) : available;
      // Moves past the newline before any return or throw below, so the next call starts at the
      // following line.
      begin_ += segment + (newline != nullptr ? 1 : 0);

      // With a limit of 5, 3 bytes in partial_ and a segment of 4, 7 exceeds 5: discardedLength_
      // starts at 3 and becomes 7 below. Later segments are only counted, not stored.
      if (!discarding_ && partial_.size() + segment > maximumLineLength_) {
        discarding_ = true;
        discardedLength_ = partial_.size();
        partial_ = std::string();  // gives its memory back
      }
      if (discarding_) {
        discardedLength_ += segment;
        if (newline == nullptr) continue;
        discarding_ = false;
        throw LineTooLongError(std::exchange(discardedLength_, 0), maximumLineLength_);
      }
      if (newline == nullptr) {
        partial_.append(start, segment);
        continue;
      }
      // The common case (a whole line in the buffer) copies it once, into
      // the string handed out.
      if (partial_.empty()) co_return std::string(start, segment);
      partial_.append(start, segment);
      co_return std::exchange(partial_, std::string());
    }

    if (atEnd_) co_return std::nullopt;
    const std::span<std::byte> space(reinterpret_cast<std::byte*>(buffer_.get()), readSize_);
    const std::size_t count = co_await descriptor_.read(space);
    if (count == 0) {
      atEnd_ = true;
      if (discarding_) {
        discarding_ = false;
        throw LineTooLongError(std::exchange(discardedLength_, 0), maximumLineLength_);
      }
      // A last line without a newline is still handed out; the call after it finds atEnd_ set.
      if (!partial_.empty()) co_return std::exchange(partial_, std::string());
      co_return std::nullopt;
    }
    begin_ = 0;
    end_ = count;
  }
}

}  // namespace platform::io
