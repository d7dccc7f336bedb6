#pragma once
// The manifest of a signed bundle (its format is described in
// Platform/Security/SignedCode.hpp) and the walk that finds a bundle's items:
// shared by the check and the signer.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Platform/Security/SignedCode.hpp"

namespace platform::signature {

/// The folder of the signature inside the bundle, and its two files.
inline constexpr std::string_view contentsFolderName = "Contents";
inline constexpr std::string_view signatureFolderName = "Signature";
inline constexpr std::string_view signatureFolderPath = "Contents/Signature";
inline constexpr std::string_view manifestFileName = "manifest.json";
inline constexpr std::string_view signatureFileName = "manifest.p7s";

enum class ItemKind : std::uint8_t { folder, file, link };

/// The manifest's name of a kind: "dir", "file", "link".
std::string_view kindName(ItemKind kind);

/// One item as the manifest lists it, or as the walk found it.
struct ManifestEntry {
  std::string path;
  ItemKind kind = ItemKind::file;
  /// Files: the SHA-256 digest of the contents, lower-case hexadecimal.
  std::string sha256 = {};
  /// Files: whether the owner may execute it.
  bool executable = false;
  /// Links: the link's text.
  std::string target = {};
  friend bool operator==(const ManifestEntry&, const ManifestEntry&) = default;
};

struct Manifest {
  std::string identifier;
  std::optional<std::uint32_t> flags;
  std::vector<ManifestEntry> entries;
};

/// The manifest of `text`, or why it is none: `errSecCSManifestInvalid`
/// naming what is wrong, `errSecCSInvalidSymlink` naming a link whose target
/// does not resolve inside the bundle.
std::variant<Manifest, CodeSignatureError> parseManifest(std::string_view text);

/// Checks the rules of a manifest's entries (paths, order, folders, links)
/// with the statuses of `parseManifest`.
std::optional<CodeSignatureError> checkEntries(const std::vector<ManifestEntry>& entries);

/// The manifest as JSON text (keys in a fixed order, one line).
std::string manifestText(const Manifest& manifest);

/// One item found by the walk. For a file, `descriptor` is open for reading
/// during the visit (the digest is left to the visitor).
struct FoundItem {
  std::string path;
  ItemKind kind = ItemKind::file;
  int descriptor = -1;
  bool executable = false;
  std::string target = {};
};

using ItemVisitor = std::function<std::optional<CodeSignatureError>(const FoundItem&)>;

/// Visits every item below the bundle folder open at `root`, except the
/// signature folder and what it holds, without following a link: each
/// folder's items by the bytes of their names, a folder before what it
/// holds. Stops at the visitor's first failure. An item of another kind, or
/// one that cannot be opened or changes while it is opened, fails with
/// `errSecCSBadResource` naming it.
std::optional<CodeSignatureError> walkBundle(int root, const ItemVisitor& visit);

/// The names in the folder open at `folder` (without "." and ".."), sorted
/// by their bytes; none when it cannot be listed.
std::optional<std::vector<std::string>> folderNames(int folder);

/// A path in double quotes as error texts show it: bytes that are no UTF-8
/// become U+FFFD.
std::string shownPath(std::string_view path);

/// The SHA-256 digest of the rest of the file open at `descriptor`, in
/// lower-case hexadecimal; none when it cannot be read.
std::optional<std::string> sha256Hex(int descriptor);

}  // namespace platform::signature
