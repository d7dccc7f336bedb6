#pragma once
// Unpacking a disk image, a zstd-compressed tar archive ("*.tzst"), into an
// empty folder as a read-only tree, and removing such a tree again.
//
//   io::FileDescriptor folder(::open(mountPoint, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
//   unpackDiskImage("/path/Update.tzst", folder.get(), DiskImageLimits());
//   ...
//   removeDirectoryContents(folder.get());
//
// Every entry is checked before anything of it is written, and the image is
// refused (with a `DiskImageError` naming the entry) when an entry
// - has an absolute name, a ".." component, a name that is not text or one
//   longer than a path may be;
// - repeats a path, or puts a file or link where a folder is needed;
// - is a hard link, a device, a FIFO, a socket or of another kind than a
//   regular file, a folder or a symbolic link;
// - carries a set-user-ID or set-group-ID bit;
// - lies below a symbolic link (writing it would go through the link) or
//   below a file;
// - is a symbolic link that is absolute or empty, or that leads above the
//   image's root or back to itself (checked once every entry is known,
//   following the image's own links as the system would; a link whose way
//   is missing inside the image leads nowhere and is kept);
// - brings the number of entries or the sum of their sizes past the limits
//   (sizes as the entries declare them, before their data is read, so a
//   small image that unpacks to much is refused before it is written; a
//   folder made for entries below it counts as an entry).
// Names are UTF-8 whatever the process locale (a name that is not UTF-8
// is no text); they may start with "./" and use "/" twice; "." components
// are dropped.
//
// What is written: folders with mode 0555, files with 0555 when the entry's
// owner may execute it and 0444 otherwise, symbolic links as they are; all
// owned by the calling user, whatever owner, times, extended attributes or
// access control lists the archive records. Nothing is written through a
// symbolic link, nothing outside the folder, and nothing replaces what is
// already there. Sparse entries keep their holes.
//
// A failure of any kind (a refused entry, a damaged or truncated archive, a
// full disk or a file size limit) removes whatever the call had written, so
// the folder is as empty as it was.

#include <cstdint>
#include <filesystem>

#include "Platform/DiskImages/DiskImageError.hpp"

namespace platform {

struct DiskImageLimits {
  /// The most bytes the entries may declare in all.
  std::uint64_t maximumTotalSize = std::uint64_t{4} << 30;
  /// The most entries an image may hold (folders and links count).
  std::uint64_t maximumEntryCount = 100000;
};

/// Unpacks the image at `image` into the empty folder open as `folder`
/// (which is not itself changed). Throws `DiskImageError`.
void unpackDiskImage(const std::filesystem::path& image, int folder, const DiskImageLimits& limits);

/// Removes everything inside the folder open as `folder`, read-only folders
/// and files included, without following a symbolic link; the folder itself
/// stays. Throws `DiskImageError` (`system`) when something cannot be
/// removed; what was removed until then stays removed.
void removeDirectoryContents(int folder);

}  // namespace platform
