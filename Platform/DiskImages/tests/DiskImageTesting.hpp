#pragma once
// Disk images made at test time with libarchive: tar archives of the
// entries a test lists (bad ones included), compressed with zstd.
//
//   writeImage(dir / "Update.tzst", {ImageEntry::folder("Tovel.app"),
//                                    ImageEntry::file("Tovel.app/Info.plist", "<plist/>")});

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "TovelTesting/FileTesting.hpp"

namespace platform::testing {

struct ImageEntry {
  std::string name;
  mode_t type = AE_IFREG;
  mode_t permissions = 0644;
  std::string content;
  /// A symbolic link's target.
  std::string target;
  /// A hard link's target.
  std::string hardLinkTarget;

  static ImageEntry file(std::string name, std::string content = "", mode_t permissions = 0644) {
    return ImageEntry{std::move(name), AE_IFREG, permissions, std::move(content), {}, {}};
  }
  static ImageEntry folder(std::string name, mode_t permissions = 0755) {
    return ImageEntry{std::move(name), AE_IFDIR, permissions, {}, {}, {}};
  }
  static ImageEntry link(std::string name, std::string target) {
    return ImageEntry{std::move(name), AE_IFLNK, 0777, {}, std::move(target), {}};
  }
  static ImageEntry hardLink(std::string name, std::string target) {
    return ImageEntry{std::move(name), AE_IFREG, 0644, {}, {}, std::move(target)};
  }
  /// A device, FIFO or socket entry of `type` (AE_IFCHR, ...).
  static ImageEntry special(std::string name, mode_t type) {
    return ImageEntry{std::move(name), type, 0644, {}, {}, {}};
  }
};

namespace diskimagetesting {

inline la_ssize_t appendBytes(archive*, void* client, const void* buffer, size_t length) {
  static_cast<std::string*>(client)->append(static_cast<const char*>(buffer), length);
  return static_cast<la_ssize_t>(length);
}

inline void check(archive* handle, int status, const char* what) {
  if (status != ARCHIVE_OK) {
    const char* text = archive_error_string(handle);
    throw std::runtime_error(std::string(what) + ": " + (text != nullptr ? text : "failed"));
  }
}

}  // namespace diskimagetesting

/// The bytes of a POSIX (pax) tar archive of `entries`, uncompressed.
inline std::string tarArchive(const std::vector<ImageEntry>& entries) {
  using namespace diskimagetesting;
  std::string bytes;
  archive* writer = archive_write_new();
  check(writer, archive_write_set_format_pax_restricted(writer), "tar format");
  check(writer, archive_write_open(writer, &bytes, nullptr, appendBytes, nullptr), "open");
  for (const ImageEntry& item : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname_utf8(entry, item.name.c_str());
    archive_entry_set_filetype(entry, item.type);
    archive_entry_set_perm(entry, item.permissions);
    archive_entry_set_mtime(entry, 1700000000, 0);
    if (!item.hardLinkTarget.empty()) {
      archive_entry_set_hardlink_utf8(entry, item.hardLinkTarget.c_str());
      archive_entry_set_size(entry, 0);
    } else if (item.type == AE_IFREG) {
      archive_entry_set_size(entry, static_cast<la_int64_t>(item.content.size()));
    } else if (item.type == AE_IFLNK) {
      archive_entry_set_symlink_utf8(entry, item.target.c_str());
    } else if (item.type == AE_IFCHR || item.type == AE_IFBLK) {
      archive_entry_set_rdev(entry, makedev(1, 3));
    }
    check(writer, archive_write_header(writer, entry), "entry header");
    if (item.type == AE_IFREG && !item.content.empty() &&
        archive_write_data(writer, item.content.data(), item.content.size()) !=
            static_cast<la_ssize_t>(item.content.size())) {
      throw std::runtime_error("entry data");
    }
    archive_entry_free(entry);
  }
  check(writer, archive_write_close(writer), "close");
  archive_write_free(writer);
  return bytes;
}

/// `bytes` compressed with zstd (one frame, as `zstd` writes it).
inline std::string zstdCompressed(const std::string& bytes) {
  using namespace diskimagetesting;
  std::string compressed;
  archive* writer = archive_write_new();
  check(writer, archive_write_set_format_raw(writer), "raw format");
  check(writer, archive_write_add_filter_zstd(writer), "zstd filter");
  // No padding after the compressed frame (readers take it for another frame).
  check(writer, archive_write_set_bytes_in_last_block(writer, 1), "no padding");
  check(writer, archive_write_open(writer, &compressed, nullptr, appendBytes, nullptr), "open");
  archive_entry* entry = archive_entry_new();
  archive_entry_set_pathname(entry, "data");
  archive_entry_set_filetype(entry, AE_IFREG);
  archive_entry_set_size(entry, static_cast<la_int64_t>(bytes.size()));
  check(writer, archive_write_header(writer, entry), "header");
  if (!bytes.empty() &&
      archive_write_data(writer, bytes.data(), bytes.size()) != static_cast<la_ssize_t>(bytes.size())) {
    throw std::runtime_error("data");
  }
  archive_entry_free(entry);
  check(writer, archive_write_close(writer), "close");
  archive_write_free(writer);
  return compressed;
}

/// A ustar header (no data after it) for a regular file `name` that
/// declares `size` bytes.
inline std::string ustarHeader(const std::string& name, std::uint64_t size) {
  std::string header(512, '\0');
  const auto put = [&header](std::size_t offset, const std::string& text) { header.replace(offset, text.size(), text); };
  const auto octal = [](std::uint64_t value, int digits) {
    char text[32];
    std::snprintf(text, sizeof text, "%0*llo", digits, static_cast<unsigned long long>(value));
    return std::string(text);
  };
  put(0, name);
  put(100, octal(0644, 7));
  put(108, octal(0, 7));
  put(116, octal(0, 7));
  put(124, octal(size, 11));
  put(136, octal(1700000000, 11));
  put(148, std::string(8, ' '));
  header[156] = '0';
  put(257, std::string("ustar\0", 6));
  put(263, "00");
  unsigned sum = 0;
  for (unsigned char byte : header) sum += byte;
  put(148, octal(sum, 6));
  header[154] = '\0';
  header[155] = ' ';
  return header;
}

/// Writes the disk image of `entries` to `path`.
inline void writeImage(const std::filesystem::path& path, const std::vector<ImageEntry>& entries) {
  writeFileText(path, zstdCompressed(tarArchive(entries)));
}

}  // namespace platform::testing
