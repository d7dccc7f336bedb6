/*
 * Attaches, lists and detaches disk images by keeping one record file per image beside a lock
 * file. Each of these operations takes the lock first and then calls readRecords, which also
 * deletes stale records, so the rest works on images that are still attached. Attaching checks the
 * mount point, unpacks, and writes the record last; detaching empties the mount point and removes
 * the record last. A mount point is recognised by its device and inode numbers rather than by its
 * path, and the work on it goes through one open descriptor.
 */
#include "Platform/DiskImages/AttachedDiskImages.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <set>
#include <string_view>
#include <system_error>
#include <utility>

#include "Platform/CoreFoundation/CFValues.hpp"
#include "Platform/Foundation/ExclusiveFileLock.hpp"
#include "Platform/IO/FileDescriptor.hpp"
#include "Platform/PrivateRuntimeFolder.hpp"
#include "Platform/PropertyList/PropertyListSerialization.hpp"
#include "Platform/Text/ErrorNumberText.hpp"

namespace platform {
namespace attacheddiskimages {

using Kind = DiskImageError::Kind;

constexpr std::string_view folderName = "tovel-diskimage";
constexpr std::string_view entryPrefix = "tovel-image";
constexpr std::string_view volumeSuffix = "s1";
constexpr std::string_view recordSuffix = ".plist";
// The lock file lies among the records; its name lacks the entry prefix, so numberIn passes over
// it.
constexpr std::string_view lockName = "lock";

// Keys of the listing.
constexpr std::string_view imagesKey = "images";
constexpr std::string_view imagePathKey = "image-path";
constexpr std::string_view ownerKey = "owner-uid";
constexpr std::string_view writableKey = "writeable";
constexpr std::string_view entitiesKey = "system-entities";
constexpr std::string_view entryKey = "dev-entry";
constexpr std::string_view mountPointKey = "mount-point";
// Keys a record adds to them.
constexpr std::string_view deviceKey = "mount-point-device";
// Device and inode identify the mount point together, and the public listing leaves both out.
constexpr std::string_view inodeKey = "mount-point-inode";

// The number goes into the text and also into the error itself, where errorNumber() returns it.
[[noreturn]] void failSystem(const std::string& what, int error) {
  throw DiskImageError(Kind::system, what + ": " + errorNumberText(error), error);
}

/// The N of "tovel-image<N><suffix>", or nothing.
std::optional<std::uint64_t> numberIn(std::string_view name, std::string_view suffix) {
  if (!name.starts_with(entryPrefix) || !name.ends_with(suffix)) return std::nullopt;
  // "tovel-image12.plist" leaves "12". The prefix contains no ".", so it cannot overlap the suffix
  // ".plist" and the length cannot wrap below zero.
  const std::string_view digits = name.substr(entryPrefix.size(), name.size() - entryPrefix.size() - suffix.size());
  // Refusing a leading zero gives each number one file name: "tovel-image01.plist" would otherwise
  // also be number 1, while recordPath(1) names another file.
  if (digits.empty() || digits.front() == '0') return std::nullopt;
  std::uint64_t number = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  // from_chars stops at the first character that is no digit, so "1x" is caught by the end check
  // and a number too large for 64 bits by the error.
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return number;
}

std::optional<std::string> stringIn(const CFDictionary& record, std::string_view key) {
  auto value = cfCast<CFString>(record.get(key));
  if (!value) return std::nullopt;
  return value->string();
}

template <class T>
std::optional<T> numberValueIn(const CFDictionary& record, std::string_view key) {
  auto value = cfCast<CFNumber>(record.get(key));
  // Floating-point numbers are refused because device and inode numbers must compare exactly, and
  // a double cannot hold every 64-bit integer.
  if (!value || value->isFloatType()) return std::nullopt;
  return value->value<T>();
}

// The number comes from the file name, not from the record's content. One missing or mistyped
// value voids the whole record, which readRecords then deletes.
std::optional<AttachedDiskImage> recordFrom(const CFTypeRef& object, std::uint64_t number) {
  auto record = cfCast<CFDictionary>(object);
  if (!record) return std::nullopt;
  auto imagePath = stringIn(*record, imagePathKey);
  auto mountPoint = stringIn(*record, mountPointKey);
  auto owner = numberValueIn<std::int64_t>(*record, ownerKey);
  auto device = numberValueIn<std::uint64_t>(*record, deviceKey);
  auto inode = numberValueIn<std::uint64_t>(*record, inodeKey);
  if (!imagePath || !mountPoint || !owner || !device || !inode) return std::nullopt;
  return AttachedDiskImage{number, std::move(*imagePath), *owner, std::move(*mountPoint), *device, *inode};
}

// Inode numbers are unique only within one file system, so the device has to match too.
bool isSameFolder(const struct stat& status, const AttachedDiskImage& image) {
  return S_ISDIR(status.st_mode) && static_cast<std::uint64_t>(status.st_dev) == image.mountPointDevice &&
         static_cast<std::uint64_t>(status.st_ino) == image.mountPointInode;
}

/// Whether the image's mount point is still the folder it was unpacked into.
bool isStillAttached(const AttachedDiskImage& image) {
  struct stat status {};
  // A path that can no longer be inspected counts as detached, just like one that now leads to
  // another folder.
  return ::stat(image.mountPoint.c_str(), &status) == 0 && isSameFolder(status, image);
}

bool isEmptyFolder(int folder) {
  // Opening "." anew gives the listing its own read position; a duplicated descriptor would share
  // and move that of folder.
  io::FileDescriptor listing(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!listing) failSystem("Cannot list the mount point", errno);
  DIR* directory = ::fdopendir(listing.get());
  if (directory == nullptr) failSystem("Cannot list the mount point", errno);
  // From here closedir closes the descriptor. Without the release it would be closed twice;
  // releasing before fdopendir succeeded would leak it on failure.
  listing.release();
  bool empty = true;
  for (;;) {
    const dirent* item = ::readdir(directory);
    if (item == nullptr) break;
    const std::string_view name = item->d_name;
    if (name != "." && name != "..") {
      empty = false;
      break;
    }
  }
  ::closedir(directory);
  return empty;
}

/// The path a descriptor's folder has now, links resolved.
std::string pathOf(int descriptor, const std::string& given) {
  std::error_code error;
  // The kernel's link for an open descriptor shows where that very folder is, even if the path
  // given was relative or went through links.
  const auto path = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(descriptor), error);
  if (error) failSystem("Cannot resolve the mount point " + given, error.value());
  return path.string();
}

// The reason completes the sentence, as in "The mount point /mnt/a is not empty".
[[noreturn]] void failMountPoint(const std::string& mountPoint, const std::string& why) {
  throw DiskImageError(Kind::mountPointUnusable, "The mount point " + mountPoint + " " + why);
}

/// Holds the records' lock for the lifetime of the value.
class RecordsLock {
 public:
  // The constructor throws when the lock is not obtained, so a RecordsLock that exists means the
  // lock is held.
  explicit RecordsLock(const std::filesystem::path& folder) : lock_(folder / lockName, false) {
    if (!lock_.held()) failSystem("Cannot lock the disk-image records in " + folder.string(), lock_.error());
  }

 private:
  ExclusiveFileLock lock_;
};

}  // namespace attacheddiskimages

std::string AttachedDiskImage::wholeImageEntry() const {
  return std::string(attacheddiskimages::entryPrefix) + std::to_string(number);
}

// Number 3 gives "tovel-image3s1".
std::string AttachedDiskImage::volumeEntry() const {
  return wholeImageEntry() + std::string(attacheddiskimages::volumeSuffix);
}

AttachedDiskImages::AttachedDiskImages() {
  // Callers are promised DiskImageError only, so the folder's own error type is translated;
  // errorNumber() stays 0 here.
  try {
    folder_ = checkedPrivateRuntimeFolder(attacheddiskimages::folderName, "disk-image record folder");
  } catch (const PrivateRuntimeFolderError& error) {
    throw DiskImageError(DiskImageError::Kind::system, error.what());
  }
}

AttachedDiskImages::AttachedDiskImages(std::filesystem::path folder) : folder_(std::move(folder)) {}

// The inverse of numberIn: 12 becomes "tovel-image12.plist" in the folder.
std::filesystem::path AttachedDiskImages::recordPath(std::uint64_t number) const {
  using namespace attacheddiskimages;
  return folder_ / (std::string(entryPrefix) + std::to_string(number) + std::string(recordSuffix));
}

std::vector<AttachedDiskImage> AttachedDiskImages::readRecords() {
  using namespace attacheddiskimages;
  std::vector<AttachedDiskImage> images;
  std::error_code error;
  std::filesystem::directory_iterator items(folder_, error);
  if (error) failSystem("Cannot read the disk-image records in " + folder_.string(), error.value());
  // Paths are collected first, so that no record is deleted while the directory is still being
  // iterated.
  std::vector<std::pair<std::uint64_t, std::filesystem::path>> records;
  for (const auto& item : items) {
    const std::string name = item.path().filename().string();
    if (auto number = numberIn(name, recordSuffix)) records.emplace_back(*number, item.path());
  }
  // Sorts by the parsed number, which puts 2 before 10; sorting the file names would not.
  std::sort(records.begin(), records.end());
  for (const auto& [number, path] : records) {
    std::optional<AttachedDiskImage> image;
    try {
      image = recordFrom(PropertyListSerialization::readFile(path), number);
    } catch (const PropertyListError&) {
      // A record that cannot be read names no image.
    }
    if (image && isStillAttached(*image)) {
      images.push_back(std::move(*image));
    } else {
      // The result is ignored on purpose: a stale record that cannot be removed is left out of the
      // result and tried again at the next read.
      std::filesystem::remove(path, error);
    }
  }
  return images;
}

// The image's number is not written, since the file name carries it.
void AttachedDiskImages::writeRecord(const AttachedDiskImage& image) {
  using namespace attacheddiskimages;
  auto record = CFDictionary::create();
  record->set(imagePathKey, CFString::create(image.imagePath));
  record->set(ownerKey, CFNumber::create(image.ownerUID));
  record->set(mountPointKey, CFString::create(image.mountPoint));
  record->set(deviceKey, CFNumber::create(image.mountPointDevice));
  record->set(inodeKey, CFNumber::create(image.mountPointInode));
  try {
    PropertyListSerialization::writeFile(record, recordPath(image.number), PropertyListFormat::xml);
  } catch (const PropertyListError& error) {
    throw DiskImageError(DiskImageError::Kind::system,
                         "Cannot record the disk image " + image.imagePath + ": " + error.what(), error.errorNumber());
  }
}

AttachedDiskImage AttachedDiskImages::attach(const std::string& imagePath, const std::string& mountPoint,
                                             const DiskImageLimits& limits) {
  using namespace attacheddiskimages;
  // Held until the record is written, so two processes cannot choose the same number or the same
  // mount point.
  const RecordsLock lock(folder_);
  const std::vector<AttachedDiskImage> attached = readRecords();

  // The checks, the unpacking and any clean-up use this descriptor, so renaming or replacing the
  // path meanwhile cannot lead them to another folder.
  io::FileDescriptor folder(::open(mountPoint.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) {
    if (errno == ENOENT) failMountPoint(mountPoint, "does not exist");
    if (errno == ENOTDIR) failMountPoint(mountPoint, "is no folder");
    failSystem("Cannot open the mount point " + mountPoint, errno);
  }
  struct stat status {};
  if (::fstat(folder.get(), &status) != 0) failSystem("Cannot inspect the mount point " + mountPoint, errno);
  if (status.st_uid != ::geteuid()) failMountPoint(mountPoint, "belongs to another user");
  // Compared by identity, so another path to the same folder is caught too. The emptiness check
  // alone would miss an attached image whose tree has no entries.
  for (const AttachedDiskImage& image : attached) {
    if (isSameFolder(status, image)) failMountPoint(mountPoint, "is the mount point of " + image.volumeEntry());
  }
  if (!isEmptyFolder(folder.get())) failMountPoint(mountPoint, "is not empty");

  std::set<std::uint64_t> taken;
  for (const AttachedDiskImage& image : attached) taken.insert(image.number);
  // The search takes the lowest gap: with 1 and 3 taken the new image gets 2. Numbers of stale
  // records are free again, as readRecords has dropped them.
  std::uint64_t number = 1;
  while (taken.contains(number)) ++number;
  // The owner recorded is the real user ID, while the check of the mount point above uses the
  // effective one.
  AttachedDiskImage image{number,
                          imagePath,
                          static_cast<std::int64_t>(::getuid()),
                          pathOf(folder.get(), mountPoint),
                          static_cast<std::uint64_t>(status.st_dev),
                          static_cast<std::uint64_t>(status.st_ino)};

  // Unpacking cleans up after its own failure, and no record exists yet, so an exception here
  // needs no handling.
  unpackDiskImage(imagePath, folder.get(), limits);
  try {
    writeRecord(image);
  } catch (const DiskImageError&) {
    // Without a record the tree could not be detached later, so it is removed again. The inner
    // handler has ended by the time of the rethrow, which therefore passes on the record's error.
    try {
      removeDirectoryContents(folder.get());
    } catch (const DiskImageError&) {
      // The record's failure is the one to tell.
    }
    throw;
  }
  return image;
}

void AttachedDiskImages::detach(const std::string& target) {
  using namespace attacheddiskimages;
  const RecordsLock lock(folder_);
  const std::vector<AttachedDiskImage> attached = readRecords();
  const auto noSuchImage = [&target] {
    return DiskImageError(DiskImageError::Kind::noSuchImage, "No attached disk image answers to " + target);
  };

  const AttachedDiskImage* found = nullptr;
  for (const AttachedDiskImage& image : attached) {
    // Entry names are tried before paths, so a relative path spelled like an attached image's
    // entry means the image.
    if (target == image.wholeImageEntry() || target == image.volumeEntry()) found = &image;
  }
  io::FileDescriptor folder;
  struct stat status {};
  if (found != nullptr) {
    folder.reset(::open(found->mountPoint.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // The path may have changed since readRecords looked at it. Checking the opened descriptor
    // keeps the removal from emptying some other folder.
    if (!folder || ::fstat(folder.get(), &status) != 0 || !isSameFolder(status, *found)) throw noSuchImage();
  } else {
    folder.reset(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder || ::fstat(folder.get(), &status) != 0) throw noSuchImage();
    // Matching by identity lets a relative path or one through a symbolic link name the image as
    // well.
    for (const AttachedDiskImage& image : attached) {
      if (isSameFolder(status, image)) found = &image;
    }
    if (found == nullptr) throw noSuchImage();
  }

  // The contents go first: if this throws, the record is still there and the detach can be
  // repeated.
  removeDirectoryContents(folder.get());
  std::error_code error;
  // remove returns false without an error when the file is already gone, and that counts as
  // success.
  if (!std::filesystem::remove(recordPath(found->number), error) && error) {
    failSystem("Cannot remove the record of " + found->volumeEntry(), error.value());
  }
}

std::vector<AttachedDiskImage> AttachedDiskImages::list() {
  // Listing needs the lock as well, because readRecords may delete records.
  const attacheddiskimages::RecordsLock lock(folder_);
  return readRecords();
}

// Works only on the images passed in, without lock or folder. No images give an empty array under
// "images", not a missing key.
CFDictionaryRef AttachedDiskImages::listing(const std::vector<AttachedDiskImage>& images) {
  using namespace attacheddiskimages;
  auto entries = CFArray::create();
  for (const AttachedDiskImage& image : images) {
    auto wholeImage = CFDictionary::create();
    wholeImage->set(entryKey, CFString::create(image.wholeImageEntry()));
    auto volume = CFDictionary::create();
    volume->set(entryKey, CFString::create(image.volumeEntry()));
    volume->set(mountPointKey, CFString::create(image.mountPoint));
    auto entry = CFDictionary::create();
    entry->set(imagePathKey, CFString::create(image.imagePath));
    entry->set(ownerKey, CFNumber::create(image.ownerUID));
    entry->set(writableKey, kCFBooleanFalse());
    // The whole image comes first and has no mount point; only the volume entry carries one.
    entry->set(entitiesKey, CFArray::create({wholeImage, volume}));
    entries->append(entry);
  }
  auto top = CFDictionary::create();
  top->set(imagesKey, entries);
  return top;
}

}  // namespace platform
