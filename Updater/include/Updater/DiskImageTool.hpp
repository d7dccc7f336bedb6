#pragma once
// The update agent's three runs of the disk-image tool `tovel-diskimage`,
// which lies beside the agent's executable: listing the attached images,
// detaching one and attaching the update's image.
//
//   mountArchive(dmg, mountPoint);             // "attach" ... "-noverify"
//   for (const HDIUtil::Image& image : mountedDisks()) ...
//   unmountDisk(HDIUtil::Target::mountPoint(mountPoint));
//
// Each call starts the tool with its fixed arguments (paths as one argument
// each, never quoted or split), with the agent's standard input,
// environment and working folder, reads both of its output streams to
// their ends while it runs, and blocks the calling thread until it has
// exited, without a time limit; the calling task's cancellation does not
// stop it. Failures:
// - the tool cannot be started: the platform's launch error, unchanged;
// - it exits with a status other than 0 (or is killed): a `CommonError` of
//   the updater domain with the call's failure reason ("Unable to retrieve
//   mounted disks", "Unable to unmount target", "Unable to mount DMG"), and
//   the tool's standard error, as UTF-8 with invalid sequences replaced, as
//   its help anchor when it wrote any;
// - reading one of its streams fails: the read error, unchanged;
// - `mountedDisks`: no output, or a listing without "images", fails with
//   "Unable to parse mounted disks output"; output that is not a property
//   list of the listing's shape fails with the decoder's error, unchanged.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "Platform/Coding/Described.hpp"
#include "Platform/Values/URL.hpp"

namespace tovel::updater {

/// The tool's listing of attached images ("info -plist"), only ever
/// decoded. Every key may be missing (the field is then absent); a key of
/// the wrong kind fails the decoding; keys not named here are ignored.
struct HDIUtil {
  /// One device or volume of an image.
  struct Entity {
    /// "content-hint": the partition or content kind.
    std::optional<std::string> hint;
    /// "dev-entry": the entry that names it to the tool.
    std::optional<std::string> entry;
    /// "mount-point".
    std::optional<std::string> mountPoint;

    friend constexpr auto codingRenames(const Entity*) {
      return platform::codingRenameTable({{"hint", "content-hint"}, {"entry", "dev-entry"}, {"mountPoint", "mount-point"}});
    }
  };

  struct Image {
    std::optional<std::int64_t> processID;
    std::optional<std::int64_t> ownerID;
    /// The image file's path as it was attached.
    std::optional<std::string> path;
    std::optional<std::string> type;
    std::optional<bool> isAutodisk;
    std::optional<bool> isEncrypted;
    std::optional<bool> isRemovable;
    std::optional<bool> isWritable;
    std::optional<std::vector<Entity>> entities;

    friend constexpr auto codingRenames(const Image*) {
      return platform::codingRenameTable({{"processID", "hdid-pid"},
                                          {"ownerID", "owner-uid"},
                                          {"path", "image-path"},
                                          {"type", "image-type"},
                                          {"isAutodisk", "autodiskmount"},
                                          {"isEncrypted", "image-encrypted"},
                                          {"isRemovable", "removable"},
                                          {"isWritable", "writeable"},
                                          {"entities", "system-entities"}});
    }
  };

  /// What a detach is given.
  class Target {
   public:
    /// The folder an image is attached at.
    static Target mountPoint(platform::URL folder) { return Target(std::move(folder)); }
    /// An entry of an image, as the listing names it.
    static Target disk(std::string entry) { return Target(std::move(entry)); }

    /// The text handed to the tool: the mount point's file-system path (not
    /// percent-encoded), or the entry unchanged.
    std::string description() const;

    friend bool operator==(const Target&, const Target&) = default;

   private:
    explicit Target(std::variant<platform::URL, std::string> value) : value_(std::move(value)) {}
    std::variant<platform::URL, std::string> value_;
  };

  std::optional<std::vector<Image>> images;
};
BOOST_DESCRIBE_STRUCT(HDIUtil::Entity, (), (hint, entry, mountPoint))
BOOST_DESCRIBE_STRUCT(HDIUtil::Image, (), (processID, ownerID, path, type, isAutodisk, isEncrypted, isRemovable,
                                           isWritable, entities))
BOOST_DESCRIBE_STRUCT(HDIUtil, (), (images))

/// The attached images, in the tool's order ("info", "-plist").
std::vector<HDIUtil::Image> mountedDisks();

/// Detaches `target`, forcing it ("detach", the target's description, "-force").
void unmountDisk(const HDIUtil::Target& target);

/// Attaches the disk image at the file URL `dmg` at the existing folder
/// `mountPoint` ("attach", image path, "-nobrowse", "-mountpoint", mount
/// point path, "-noverify").
void mountArchive(const platform::URL& dmg, const platform::URL& mountPoint);

/// The tool the calls run: the one set by `setDiskImageToolURL`, else
/// "tovel-diskimage" in the folder of the running executable. Throws
/// `platform::Error` (POSIX domain) when that folder cannot be found.
platform::URL diskImageToolURL();

/// Makes the calls run the program at `tool` (a test's stand-in); absent
/// restores the tool beside the executable.
void setDiskImageToolURL(std::optional<platform::URL> tool);

}  // namespace tovel::updater
