#pragma once
// The disk images a user has attached: each one unpacked into its mount
// point (see ImageUnpacking.hpp) and recorded in the user's private runtime
// folder "tovel-diskimage" (see PrivateRuntimeFolder.hpp), one property-list
// file per image, "tovel-image<N>.plist". Every operation holds the folder's
// lock file from start to end, so processes attaching, listing and
// detaching at once see each other's records whole.
//
//   AttachedDiskImages images;
//   AttachedDiskImage image = images.attach("/path/Update.tzst", "/path/mount", DiskImageLimits());
//   images.detach(image.volumeEntry());      // or the mount point's path
//
// An image is attached while its mount point is the folder it was unpacked
// into: a record whose mount point is gone (or is another folder now) is
// dropped when the records are next read.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Platform/CoreFoundation/CFCollections.hpp"
#include "Platform/DiskImages/DiskImageError.hpp"
#include "Platform/DiskImages/ImageUnpacking.hpp"

namespace platform {

struct AttachedDiskImage {
  /// The N of its entries' names (1, 2, ...).
  std::uint64_t number = 0;
  /// The image's path as it was given to attach.
  std::string imagePath;
  /// The user who attached it.
  std::int64_t ownerUID = 0;
  /// The mount point's absolute path, links resolved.
  std::string mountPoint;
  /// The mount point folder's identity when it was attached.
  std::uint64_t mountPointDevice = 0;
  std::uint64_t mountPointInode = 0;

  /// "tovel-image<N>": the image as a whole.
  std::string wholeImageEntry() const;
  /// "tovel-image<N>s1": its one volume, the one with the mount point.
  std::string volumeEntry() const;

  friend bool operator==(const AttachedDiskImage&, const AttachedDiskImage&) = default;
};

class AttachedDiskImages {
 public:
  /// The records of this user (the folder is created and checked). Throws
  /// `DiskImageError` (`system`) when the folder cannot be used.
  AttachedDiskImages();
  /// The records in `folder`, which the caller has checked.
  explicit AttachedDiskImages(std::filesystem::path folder);

  /// Unpacks the image at `imagePath` into the empty folder `mountPoint`
  /// (a folder of the calling user) and records it under the lowest free
  /// number. Throws `DiskImageError`; the mount point is then left empty.
  AttachedDiskImage attach(const std::string& imagePath, const std::string& mountPoint,
                           const DiskImageLimits& limits);

  /// Removes the tree of the image that `target` names (either of its
  /// entries, or its mount point's path) and its record; the mount point
  /// stays, empty. Throws `DiskImageError` (`noSuchImage` when no attached
  /// image answers to `target`).
  void detach(const std::string& target);

  /// The attached images, by number.
  std::vector<AttachedDiskImage> list();

  /// The listing of `images` as a property list: {"images": [image, ...]},
  /// each image with "image-path", "owner-uid", "writeable" (false) and
  /// "system-entities": [{"dev-entry": whole image}, {"dev-entry": volume,
  /// "mount-point": mount point}].
  static CFDictionaryRef listing(const std::vector<AttachedDiskImage>& images);

  const std::filesystem::path& folder() const noexcept { return folder_; }

 private:
  /// The records, with those of images no longer attached removed. The
  /// caller holds the lock.
  std::vector<AttachedDiskImage> readRecords();
  void writeRecord(const AttachedDiskImage& image);
  std::filesystem::path recordPath(std::uint64_t number) const;

  std::filesystem::path folder_;
};

}  // namespace platform
