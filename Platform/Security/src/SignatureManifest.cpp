/*
 * Reads, checks and writes the JSON manifest that lists a bundle's items, and walks a bundle on
 * disk to find such items. parseManifest turns text into entries and passes them to checkEntries,
 * while manifestText writes a manifest without checking it. walkBundle works through open folder
 * descriptors, hands each folder, file and link to the visitor and stops at the first failure.
 * Both sides leave out the signature folder: the walk skips it and checkEntries refuses entries
 * for it. Failures come back as values with a status and a text.
 */
#include "SignatureManifest.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <deque>
#include <unordered_map>
#include <utility>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include "OpenSSLHandles.hpp"
#include "Platform/IO/FileDescriptor.hpp"
#include "Platform/Unicode/UTF8.hpp"

namespace platform::signature {
namespace signature_manifest {

namespace json = boost::json;

constexpr std::string_view identifierKey = "identifier";
constexpr std::string_view flagsKey = "flags";
constexpr std::string_view entriesKey = "entries";
constexpr std::string_view pathKey = "path";
constexpr std::string_view kindKey = "kind";
constexpr std::string_view sha256Key = "sha256";
constexpr std::string_view executableKey = "executable";
constexpr std::string_view targetKey = "target";

/// Links followed while resolving one link's target, at most (as the kernel
/// allows).
constexpr int maximumLinkHops = 40;

/// A path as it may appear in an error text: bytes that are no UTF-8 become
/// U+FFFD.
std::string shown(std::string_view path) { return "\"" + utf8::repaired(path) + "\""; }

CodeSignatureError invalid(std::string detail) { return {errSecCSManifestInvalid, std::move(detail)}; }

CodeSignatureError badItem(std::string_view path, std::string_view problem) {
  return {errSecCSBadResource, shown(path) + " " + std::string(problem)};
}

// Empty parts are kept, so "a//b" gives "a", "" and "b", and an empty path gives one empty part.
// The views point into `path`, which must outlive them.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = path.find('/', start);
    parts.push_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) return parts;
    start = slash + 1;
  }
}

/// A relative path of non-empty components other than "." and "..".
bool isPlainRelativePath(std::string_view path) {
  // System calls end a path at a zero byte, so one inside the text would name another item than
  // the manifest shows.
  if (path.empty() || path.find('\0') != std::string_view::npos) return false;
  for (std::string_view part : components(path)) {
    if (part.empty() || part == "." || part == "..") return false;
  }
  return true;
}

// 64 digits are the 32 bytes of a SHA-256 digest. Lower case alone is allowed because sha256Hex
// writes it, which gives each digest one spelling.
bool isLowerHexDigest(std::string_view text) {
  return text.size() == 64 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::optional<ItemKind> kindNamed(std::string_view name) {
  if (name == "dir") return ItemKind::folder;
  if (name == "file") return ItemKind::file;
  if (name == "link") return ItemKind::link;
  return std::nullopt;
}

// A missing key and a value that is not text both give null. The pointer stays owned by `object`.
const json::string* textAt(const json::object& object, std::string_view key) {
  const json::value* value = object.if_contains(key);
  return value != nullptr ? value->if_string() : nullptr;
}

// `index` names the entry in errors until its path is known. The path is taken as it stands;
// checkEntries judges it later.
std::variant<ManifestEntry, CodeSignatureError> parseEntry(const json::value& value, std::size_t index) {
  const std::string where = "entry " + std::to_string(index);
  const json::object* object = value.if_object();
  if (object == nullptr) return invalid(where + " is not an object");
  const json::string* path = textAt(*object, pathKey);
  if (path == nullptr) return invalid(where + " has no \"path\" text");
  const std::string named = "entry " + shown(*path);
  const json::string* kindText = textAt(*object, kindKey);
  const auto kind = kindText != nullptr ? kindNamed(*kindText) : std::nullopt;
  if (!kind) return invalid(named + " has no \"kind\" of \"dir\", \"file\" or \"link\"");
  ManifestEntry entry{std::string(*path), *kind};
  // Counts the keys this kind must have, starting with "path" and "kind".
  std::size_t expectedKeys = 2;
  if (*kind == ItemKind::file) {
    const json::string* digest = textAt(*object, sha256Key);
    if (digest == nullptr || !isLowerHexDigest(*digest)) {
      return invalid(named + " has no \"sha256\" of 64 lower-case hexadecimal digits");
    }
    const json::value* executable = object->if_contains(executableKey);
    if (executable == nullptr || !executable->is_bool()) return invalid(named + " has no \"executable\" Boolean");
    entry.sha256 = std::string(*digest);
    entry.executable = executable->get_bool();
    expectedKeys = 4;
  } else if (*kind == ItemKind::link) {
    const json::string* target = textAt(*object, targetKey);
    if (target == nullptr || target->empty() || std::string_view(*target).find('\0') != std::string_view::npos) {
      return invalid(named + " has no \"target\" text");
    }
    entry.target = std::string(*target);
    expectedKeys = 3;
  }
  // All required keys were found above, so an equal count means there are no others. A file entry
  // that also has a "target" holds 5 keys, not 4, and is refused.
  if (object->size() != expectedKeys) return invalid(named + " has keys its kind does not have");
  return entry;
}

/// Whether the link `link` resolves inside the bundle: its target is taken
/// from the link's folder, through the listed links, and no step may climb
/// above the bundle folder. A part that names no listed item stays a plain
/// name (the kernel would refuse what follows it anyway).
bool resolvesInside(const ManifestEntry& link,
                    const std::unordered_map<std::string_view, const ManifestEntry*>& byPath) {
  std::vector<std::string> stack;
  for (std::string_view part : components(link.path)) stack.emplace_back(part);
  // Drops the link's own name, because a relative target starts from the folder that holds the
  // link: for "A/B/link" the stack starts as A, B.
  stack.pop_back();
  std::deque<std::string> pending;
  auto prepend = [&pending](std::string_view target) {
    const auto parts = components(target);
    // Goes backwards because each part is put at the front: "x/y" puts y in, then x before it, so
    // x is taken out first, ahead of what was already pending.
    for (auto part = parts.rbegin(); part != parts.rend(); ++part) pending.emplace_front(*part);
  };
  if (link.target.empty() || link.target.front() == '/') return false;
  prepend(link.target);
  int hops = 0;
  while (!pending.empty()) {
    const std::string part = std::move(pending.front());
    pending.pop_front();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // For the link "a/l", the target "../c" empties the stack and then gives "c", while
      // "../../c" meets an empty stack at its second step and is refused.
      if (stack.empty()) return false;
      stack.pop_back();
      continue;
    }
    stack.push_back(part);
    std::string path;
    for (const auto& each : stack) path += (path.empty() ? "" : "/") + each;
    const auto found = byPath.find(path);
    if (found == byPath.end() || found->second->kind != ItemKind::link) continue;
    const std::string& target = found->second->target;
    // The limit ends loops: a link "x" whose target is "x" comes back here until the 41st hop is
    // refused.
    if (++hops > maximumLinkHops || target.empty() || target.front() == '/') return false;
    // The target takes the place of the link's name and goes on from the folder holding it.
    stack.pop_back();
    prepend(target);
  }
  return true;
}

}  // namespace signature_manifest

std::string_view kindName(ItemKind kind) {
  switch (kind) {
    case ItemKind::folder:
      return "dir";
    case ItemKind::file:
      return "file";
    case ItemKind::link:
      return "link";
  }
  // Reached just for a value outside the enumeration.
  return "file";
}

// One pass checks paths, order and parents, and a second follows the links. The map keeps views
// and pointers into `entries`, so the vector must not change meanwhile.
std::optional<CodeSignatureError> checkEntries(const std::vector<ManifestEntry>& entries) {
  using namespace signature_manifest;
  std::unordered_map<std::string_view, const ManifestEntry*> byPath;
  // With the slash, a sibling whose name merely begins like the signature folder's is not caught.
  const std::string signatureInside = std::string(signatureFolderPath) + "/";
  for (std::size_t index = 0; index < entries.size(); ++index) {
    const ManifestEntry& entry = entries[index];
    const std::string named = "entry " + shown(entry.path);
    if (!isPlainRelativePath(entry.path)) return invalid(named + " is not a plain relative path");
    // Strictly rising byte order rules out repeats and puts each folder before its contents, since
    // "a" sorts before "a/b". The parent lookup below can therefore rely on the entries already
    // seen.
    if (index > 0 && !(entries[index - 1].path < entry.path)) {
      return invalid(named + " is out of order or repeated");
    }
    if (entry.path == signatureFolderPath || entry.path.starts_with(signatureInside)) {
      return invalid(named + " lies in the signature folder");
    }
    const std::size_t slash = entry.path.rfind('/');
    if (slash != std::string::npos) {
      const auto parent = byPath.find(std::string_view(entry.path).substr(0, slash));
      if (parent == byPath.end() || parent->second->kind != ItemKind::folder) {
        return invalid(named + " lies in no listed folder");
      }
    }
    byPath.emplace(entry.path, &entry);
  }
  // Needs the full map, as a link may lead through another one listed after it.
  for (const ManifestEntry& entry : entries) {
    if (entry.kind == ItemKind::link && !resolvesInside(entry, byPath)) {
      return CodeSignatureError{errSecCSInvalidSymlink,
                                shown(entry.path) + " leads outside the bundle (" + shown(entry.target) + ")"};
    }
  }
  return std::nullopt;
}

std::variant<Manifest, CodeSignatureError> parseManifest(std::string_view text) {
  using namespace signature_manifest;
  boost::system::error_code error;
  const json::value value = json::parse(text, error);
  if (error) return invalid("it is not JSON in UTF-8");
  const json::object* object = value.if_object();
  if (object == nullptr) return invalid("it is not a JSON object");
  // Unknown keys are refused, so no part of a manifest goes unnoticed by this reader.
  for (const auto& member : *object) {
    if (member.key() != identifierKey && member.key() != flagsKey && member.key() != entriesKey) {
      return invalid("it has the unknown key " + shown(member.key()));
    }
  }
  Manifest manifest;
  const json::string* identifier = textAt(*object, identifierKey);
  if (identifier == nullptr || identifier->empty()) return invalid("it has no \"identifier\" text");
  manifest.identifier = std::string(*identifier);
  if (const json::value* flags = object->if_contains(flagsKey)) {
    std::optional<std::uint64_t> number;
    // The parser stores a whole number as signed when it fits and as unsigned otherwise, so both
    // forms are handled. 4294967295 is accepted; 4294967296, -1 and 1.0 are refused.
    if (flags->is_uint64()) number = flags->get_uint64();
    if (flags->is_int64() && flags->get_int64() >= 0) number = static_cast<std::uint64_t>(flags->get_int64());
    if (!number || *number > 0xFFFFFFFFu) return invalid("its \"flags\" is not a 32-bit unsigned number");
    manifest.flags = static_cast<std::uint32_t>(*number);
  }
  const json::value* entries = object->if_contains(entriesKey);
  if (entries == nullptr || !entries->is_array()) return invalid("it has no \"entries\" array");
  manifest.entries.reserve(entries->get_array().size());
  std::size_t index = 0;
  for (const json::value& each : entries->get_array()) {
    auto entry = parseEntry(each, index++);
    if (auto* failure = std::get_if<CodeSignatureError>(&entry)) return std::move(*failure);
    manifest.entries.push_back(std::move(std::get<ManifestEntry>(entry)));
  }
  if (auto failure = checkEntries(manifest.entries)) return std::move(*failure);
  return manifest;
}

// Keys are written in the order they are set and entries in the order given, so equal manifests
// give equal text. Nothing is sorted or checked: entries out of order would be refused when the
// text is parsed.
std::string manifestText(const Manifest& manifest) {
  using namespace signature_manifest;
  json::array entries;
  entries.reserve(manifest.entries.size());
  for (const ManifestEntry& entry : manifest.entries) {
    json::object object;
    object[pathKey] = entry.path;
    object[kindKey] = kindName(entry.kind);
    if (entry.kind == ItemKind::file) {
      object[sha256Key] = entry.sha256;
      object[executableKey] = entry.executable;
    } else if (entry.kind == ItemKind::link) {
      object[targetKey] = entry.target;
    }
    entries.push_back(std::move(object));
  }
  json::object top;
  top[identifierKey] = manifest.identifier;
  // Left out when absent, so parsing the text gives absent flags again and not 0.
  if (manifest.flags) top[flagsKey] = *manifest.flags;
  top[entriesKey] = std::move(entries);
  return json::serialize(top) + "\n";
}

// Hashes from the descriptor's current position to the end and leaves it there, so a descriptor
// that was read before must be rewound by the caller.
std::optional<std::string> sha256Hex(int descriptor) {
  openssl::DigestContextPointer context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
  // One buffer per thread: a bundle of thousands of files would otherwise
  // map and unmap a fresh one for each.
  thread_local std::vector<unsigned char> buffer(256 * 1024);
  for (;;) {
    const ssize_t count = ::read(descriptor, buffer.data(), buffer.size());
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return std::nullopt;
    if (count == 0) break;
    if (EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(count)) != 1) return std::nullopt;
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1) return std::nullopt;
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(length * 2);
  for (unsigned int index = 0; index < length; ++index) {
    // High four bits first: the byte 0xA7 becomes "a7".
    text += digits[digest[index] >> 4];
    text += digits[digest[index] & 0x0F];
  }
  return text;
}

std::string shownPath(std::string_view path) { return "\"" + utf8::repaired(path) + "\""; }

namespace signature_manifest {

/// One name of a folder and the kind its listing gives (DT_UNKNOWN when the
/// file system gives none).
struct ListedItem {
  std::string name;
  unsigned char type = DT_UNKNOWN;
};

/// The items in the folder open at `folder` (without "." and ".."), sorted
/// by the bytes of their names; none when it cannot be listed.
std::optional<std::vector<ListedItem>> listedItems(int folder) {
  // closedir closes the descriptor its stream was given, so the stream gets a duplicate and the
  // caller's `folder` stays open.
  const int listing = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
  if (listing < 0) return std::nullopt;
  DIR* stream = ::fdopendir(listing);
  if (stream == nullptr) {
    ::close(listing);
    return std::nullopt;
  }
  // The duplicate shares the folder's read position: start from the top.
  ::rewinddir(stream);
  std::vector<ListedItem> items;
  // readdir returns null both at the end and on an error, and only errno tells them apart, so it
  // is cleared before each call.
  errno = 0;
  while (const dirent* item = ::readdir(stream)) {
    const std::string_view name = item->d_name;
    if (name != "." && name != "..") items.push_back(ListedItem{std::string(name), item->d_type});
    errno = 0;
  }
  // Taken before closedir, which may change errno.
  const bool failed = errno != 0;
  ::closedir(stream);
  if (failed) return std::nullopt;
  // File systems list names in no particular order; sorting makes walks over the same bundle
  // repeatable.
  std::sort(items.begin(), items.end(), [](const ListedItem& a, const ListedItem& b) { return a.name < b.name; });
  return items;
}

}  // namespace signature_manifest

std::optional<std::vector<std::string>> folderNames(int folder) {
  auto items = signature_manifest::listedItems(folder);
  if (!items) return std::nullopt;
  std::vector<std::string> names;
  names.reserve(items->size());
  for (auto& item : *items) names.push_back(std::move(item.name));
  return names;
}

namespace signature_manifest {

// Inode numbers are unique only within one device, so both must agree.
bool sameItem(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

std::optional<std::string> linkText(int folder, const std::string& name, const struct stat& status) {
  // One byte more than the reported length, so that a full buffer means the text may be cut off.
  // For 10 bytes the buffer has 11; a link replaced by one of 30 bytes fills 11, then 22, and fits
  // in 44. Some file systems report 0, which starts at 65.
  std::string text(static_cast<std::size_t>(status.st_size > 0 ? status.st_size : 64) + 1, '\0');
  for (;;) {
    const ssize_t length = ::readlinkat(folder, name.c_str(), text.data(), text.size());
    if (length < 0) return std::nullopt;
    if (static_cast<std::size_t>(length) < text.size()) {
      text.resize(static_cast<std::size_t>(length));
      return text;
    }
    text.resize(text.size() * 2);
  }
}

/// Visits the regular file `name` in `folder` at `path`: opened without
/// following a link, and not blocking (an item swapped for a pipe since it
/// was listed or looked at must not stop the walk). What is open must be a
/// regular file, and the item `looked` describes when there was a look
/// before.
std::optional<CodeSignatureError> visitFile(int folder, const std::string& name, const std::string& path,
                                            const struct stat* looked, const ItemVisitor& visit) {
  io::FileDescriptor opened(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat now {};
  if (!opened || ::fstat(opened.get(), &now) != 0) return badItem(path, "cannot be opened");
  if (!S_ISREG(now.st_mode) || (looked != nullptr && !sameItem(now, *looked))) {
    return badItem(path, "changed while it was read");
  }
  // The owner's execute bit alone decides; those of group and others are ignored.
  const bool executable = (now.st_mode & S_IXUSR) != 0;
  return visit(FoundItem{path, ItemKind::file, opened.get(), executable});
}

// Goes depth first, a folder before its contents. This is not the manifest's order: beside a
// folder "a" holding "x", an item "a-b" is visited after "a/x", yet checkEntries wants it before,
// because "-" sorts below "/". Entries gathered from a walk must be sorted by path.
std::optional<CodeSignatureError> walkFolder(int folder, const std::string& prefix, const ItemVisitor& visit) {
  const auto items = listedItems(folder);
  if (!items) return badItem(prefix.empty() ? "." : prefix, "cannot be listed");
  for (const ListedItem& listed : *items) {
    const std::string& name = listed.name;
    const std::string path = prefix.empty() ? name : prefix + "/" + name;
    if (path == signatureFolderPath) continue;
    // A file the listing names as a regular file needs no look before it is
    // opened: the look at what was opened decides.
    if (listed.type == DT_REG) {
      if (auto failure = visitFile(folder, name, path, nullptr, visit)) return failure;
      continue;
    }
    // Reached for folders, links and special files, and for names whose kind the listing does not
    // give.
    struct stat status {};
    if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return badItem(path, "cannot be read");
    if (S_ISDIR(status.st_mode)) {
      io::FileDescriptor opened(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      struct stat now {};
      if (!opened || ::fstat(opened.get(), &now) != 0) return badItem(path, "cannot be opened");
      // The folder could be swapped between the look and the opening; comparing the two makes sure
      // the walk enters the one it looked at.
      if (!S_ISDIR(now.st_mode) || !sameItem(now, status)) return badItem(path, "changed while it was read");
      if (auto failure = visit(FoundItem{path, ItemKind::folder})) return failure;
      // `opened` stays open during the descent, so each level of nesting holds one more
      // descriptor.
      if (auto failure = walkFolder(opened.get(), path, visit)) return failure;
    } else if (S_ISREG(status.st_mode)) {
      if (auto failure = visitFile(folder, name, path, &status, visit)) return failure;
    } else if (S_ISLNK(status.st_mode)) {
      auto target = linkText(folder, name, status);
      if (!target) return badItem(path, "cannot be read");
      // A link is reported by its text and is not followed, so there is no descriptor to pass.
      if (auto failure = visit(FoundItem{path, ItemKind::link, -1, false, std::move(*target)})) return failure;
    } else {
      // Pipes, sockets and devices have no kind in a manifest, so one of them ends the walk with
      // an error instead of being skipped.
      return badItem(path, "is not a file, folder or link");
    }
  }
  return std::nullopt;
}

}  // namespace signature_manifest

std::optional<CodeSignatureError> walkBundle(int root, const ItemVisitor& visit) {
  // The empty prefix makes all reported paths relative to the bundle folder, as manifest entries
  // are.
  return signature_manifest::walkFolder(root, {}, visit);
}

}  // namespace platform::signature
