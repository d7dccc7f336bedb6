#pragma once
// The firmlink table behind FileManagerFirmlinks.hpp, open to tests: it can
// be made from any text or file, while the process-wide one is read once
// from the system's file.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Values/URL.hpp"

namespace pelmora::FileManager {

/// One line of the firmlinks file: the path as the user sees it and the
/// same place on the data volume.
struct Firmlink {
  std::string source;
  std::string destination;
  friend bool operator==(const Firmlink&, const Firmlink&) = default;
};

class FirmlinkTable {
 public:
  enum class Direction { toDestination, toSource };

  /// The table of the file's text, in line order, without the lines that
  /// do not parse; empty when `text` is not valid UTF-8.
  static FirmlinkTable parse(std::string_view text);
  /// The table of the file at `path`; empty when it cannot be read.
  static FirmlinkTable load(const std::filesystem::path& path);
  /// The process-wide table of "/usr/share/firmlinks", read on first use.
  static const FirmlinkTable& shared();

  const std::vector<Firmlink>& firmlinks() const { return firmlinks_; }

  /// `path` mapped by the first firmlink whose starting field is `path`
  /// itself or a leading run of its components; unchanged when none is.
  std::string map(std::string_view path, Direction direction) const;
  /// A file URL mapped on its decoded path, rebuilt from the mapped path
  /// alone (a final "/" marks a directory); any other URL unchanged.
  platform::URL map(const platform::URL& url, Direction direction) const;

 private:
  std::vector<Firmlink> firmlinks_;
};

}  // namespace pelmora::FileManager
