#pragma once
// Uniform types: what kind of content a file holds, found from its file-name
// extension in the shared MIME-info database.
//
// The database is the "mime/globs2" file of each XDG data folder, most
// important first: $XDG_DATA_HOME (default ~/.local/share), then each folder
// of $XDG_DATA_DIRS (default /usr/local/share:/usr/share); a variable that
// is unset, empty or not an absolute path counts as unset, and relative
// entries of the list are skipped. Each line of a globs2 file reads
// "weight:mime/type:glob[:flags]"; blank lines and lines starting with "#"
// are comments. A line that is not of that form (a weight that is not a
// whole number from 0 to 100, a MIME type without "/", an empty glob) is
// skipped and the rest of the file is read. A glob "__NOGLOBS__" drops the
// globs of that MIME type from the less important folders. The files are
// read again when one of them changes.
//
// An extension matches the globs that begin with "*." followed by a pattern
// ("*", "?" and "[...]" as in file-name globs) matching the whole extension:
// ASCII letters ignoring case, unless the glob carries the flag "cs". When
// several MIME types match, the one of highest weight wins; among equal
// weights the first listed (the more important folder first, then the order
// of the lines).
//
// Types here are identified by their MIME type. Plain data ("public.data")
// is the type every file content conforms to; folders and the other inode
// types ("inode/...") do not. No other conformance (MIME subclasses, text,
// images) is known.
//
// Beside the database's types there are packages ("public.package"): folders
// that are shown and chosen as one item. Our own app packages
// ("dev.tovel.package", extension "tovel") are one kind, application
// bundles ("public.application-bundle", extension "app") another. An
// extension nothing knows can still be given a dynamic type, which conforms
// to the type it was asked for and matches files by that extension alone
// ("dyn:" + extension in lower case + "@" + the supertype's identifier).
//
// Disk images, in which applications are delivered, are zstd-compressed tar
// archives named "*.tzst" ("application/x-zstd-compressed-tar"), known with
// or without the database.
//
// The content type of an item on disk (`contentTypeOfItem`) goes by its kind
// and its name: a folder named "*.app" is an application bundle, "*.tovel"
// our package, any other folder "inode/directory"; a regular file has the
// type of its extension as plain data, else plain data itself; a symbolic
// link (never followed), a device, a socket or a pipe has its "inode/..."
// type ("inode/symlink", "inode/chardevice", "inode/blockdevice",
// "inode/socket", "inode/fifo").

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class UniformType {
 public:
  /// Plain data, "public.data": every file content that is not an inode type.
  static const UniformType& data();
  /// Packages, "public.package": folders shown and chosen as one item.
  static const UniformType& package();
  /// Our app packages, "dev.tovel.package": folders named "*.tovel".
  static const UniformType& tovelPackage();
  /// Application bundles, "public.application-bundle": folders named
  /// "*.app"; they are packages. The only kind of application here.
  static const UniformType& applicationBundle();
  /// Disk images, "application/x-zstd-compressed-tar": files named "*.tzst".
  static const UniformType& diskImage();

  /// The content type of the item at `path` itself (see the top of this
  /// file). Throws std::system_error (generic category) with the system's
  /// error when the item cannot be examined (ENOENT when there is none).
  static UniformType contentTypeOfItem(const std::filesystem::path& path);

  /// The type for files with `filenameExtension` (written without its dot,
  /// in any letter case) that conforms to `supertype`: the best match (see
  /// the top of this file) among the database's types that conform to it.
  /// Nothing when no type matches, or the extension is empty or contains "/".
  static std::optional<UniformType> withFilenameExtension(std::string_view filenameExtension,
                                                          const UniformType& supertype = data());
  /// The same, but an extension no type conforming to `supertype` claims
  /// gets the dynamic type of that extension and supertype. Nothing only
  /// when the extension is empty or contains "/".
  static std::optional<UniformType> withFilenameExtensionOrDynamic(std::string_view filenameExtension,
                                                                   const UniformType& supertype = data());

  /// "public.data", or the MIME type of a type found in the database.
  const std::string& identifier() const { return identifier_; }
  /// The MIME type content of this type is sent with; nothing for plain
  /// data, packages and dynamic types.
  std::optional<std::string> preferredMIMEType() const;
  /// The extension files of this type are named with, for the types that
  /// are known by their extension (packages, application bundles, disk
  /// images, dynamic types); nothing for the others.
  const std::optional<std::string>& preferredFilenameExtension() const { return filenameExtension_; }
  /// Whether this is a dynamic type.
  bool isDynamic() const;
  /// Whether this type is `supertype` or a kind of it.
  bool conforms(const UniformType& supertype) const;

  friend bool operator==(const UniformType& a, const UniformType& b) { return a.identifier_ == b.identifier_; }

 private:
  explicit UniformType(std::string identifier, std::optional<std::string> filenameExtension = std::nullopt,
                       std::shared_ptr<const UniformType> supertype = nullptr)
      : identifier_(std::move(identifier)),
        filenameExtension_(std::move(filenameExtension)),
        supertype_(std::move(supertype)) {}
  std::string identifier_;
  std::optional<std::string> filenameExtension_;
  /// The type this one directly conforms to, beside the rules above.
  std::shared_ptr<const UniformType> supertype_;
};

}  // namespace platform
