#pragma once
// The error of every disk-image operation: what went wrong, as a kind a
// caller can tell apart and an English text that names the image, the entry
// or the folder concerned (the same whatever the process locale).

#include <stdexcept>
#include <string>

namespace platform {

class DiskImageError : public std::runtime_error {
 public:
  enum class Kind {
    /// Nothing at the image's path.
    imageMissing,
    /// The image's path names a folder or another file that is not a regular file.
    imageNotAFile,
    /// The image may not be read.
    imageUnreadable,
    /// The file is not a zstd-compressed tar archive.
    notAnImage,
    /// The archive ends early or its bytes are damaged.
    damaged,
    /// An entry name that is absolute, climbs out with "..", or is no text.
    unsafeName,
    /// Two entries for one path (also a folder and a file or link there).
    duplicateEntry,
    /// A hard link entry.
    hardLink,
    /// A device, a FIFO, a socket or an entry of a kind unknown here.
    specialFile,
    /// An entry with its set-user-ID or set-group-ID bit.
    setIDBit,
    /// A symbolic link that is absolute, empty, leaves the image or never resolves.
    unsafeLink,
    /// An entry below a symbolic link or below a file.
    pathThroughLink,
    /// The entries' sizes add up to more than the limit.
    tooLarge,
    /// More entries than the limit.
    tooManyEntries,
    /// The mount point is missing, no folder, not the user's own or not empty.
    mountPointUnusable,
    /// No attached image answers to the detach target.
    noSuchImage,
    /// A system call failed (`errorNumber()` says why): no space left, say.
    system,
  };

  DiskImageError(Kind kind, const std::string& message, int errorNumber = 0)
      : std::runtime_error(message), kind_(kind), errorNumber_(errorNumber) {}

  Kind kind() const noexcept { return kind_; }
  /// The system error number behind the failure; 0 when there is none.
  int errorNumber() const noexcept { return errorNumber_; }

 private:
  Kind kind_;
  int errorNumber_;
};

}  // namespace platform
