#pragma once
// The open and save panels the dialog methods are waiting on, so that the
// parity autotests can find, describe and answer them.
//
//   auto& panels = FilePanelRegistry::shared();
//   const std::int64_t id = panels.registerPanel(panel, "open", parent.get());
//   ... the panel's completion answers, then: panels.remove(id);
//
// Each registered panel gets the next identifier (1, 2, ...; never reused)
// and remembers its parent's window number (absent without a parent), also
// when the panel is shown on its own. A test may inject the selection an
// answer carries (`complete`); the completion handlers read it before the
// panel's own. An entry keeps its panel alive until it is removed. The
// file picker's panel is never registered. Main actor only.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/json/fwd.hpp>

#include "Platform/Menus/ModalResponse.hpp"
#include "Platform/Values/URL.hpp"

namespace platform {
class SavePanel;
class Window;
}  // namespace platform

namespace tovel {

class FilePanelRegistry {
 public:
  struct Entry {
    /// "open" or "save".
    std::string kind;
    std::shared_ptr<platform::SavePanel> panel;
    std::optional<std::int64_t> parentWindowNumber;
    /// Paths a test chose for an open panel's answer.
    std::optional<std::vector<std::string>> openSelectionPaths;
    /// The path a test chose for a save panel's answer.
    std::optional<std::string> saveSelectionPath;
  };

  /// The one registry of the process.
  static FilePanelRegistry& shared();

  /// Registers `panel` as `kind` for `parentWindow` (may be null) and
  /// returns its identifier.
  std::int64_t registerPanel(std::shared_ptr<platform::SavePanel> panel, std::string kind,
                             const platform::Window* parentWindow);
  /// Drops the entry `id`, if there is one.
  void remove(std::int64_t id);

  /// The injected open selection of `id` as file URLs, in order; none
  /// without an entry or an injected selection.
  std::optional<std::vector<platform::URL>> openSelectionURLs(std::int64_t id) const;
  /// The injected save destination of `id` as a file URL; none without an
  /// entry or an injected destination.
  std::optional<platform::URL> saveSelectionURL(std::int64_t id) const;

  /// The entry `id`; without one (or without `id`), the first entry, by
  /// identifier, registered for `parentWindow`'s window number (for a null
  /// window: the first registered without a parent).
  std::optional<std::pair<std::int64_t, Entry>> entry(std::optional<std::int64_t> id,
                                                      const platform::Window* parentWindow) const;
  /// The live panel of `entry(id, parentWindow)` described for a test
  /// ("id", "kind", "title", "prompt", "message", "directoryPath",
  /// "nameFieldStringValue", "nameFieldLabel", "allowedContentTypes",
  /// "canCreateDirectories", "showsHiddenFiles", "showsTagField",
  /// "treatsFilePackagesAsDirectories", "attachedAsSheet", and for an open
  /// panel "canChooseFiles", "canChooseDirectories",
  /// "allowsMultipleSelection", "resolvesAliases"); none without an entry.
  std::optional<boost::json::object> info(std::optional<std::int64_t> id, const platform::Window* parentWindow) const;

  /// Answers panel `id` as a user would: stores `paths` and `path` as the
  /// selection its answer carries, shows `path` (else the first of `paths`)
  /// as its folder and name, then ends it with `response` (the sheet's
  /// response, or its OK or cancel button). Throws `executionFailed`
  /// "File dialog not found: <id>" without an entry, changing nothing.
  void complete(std::int64_t id, platform::ModalResponse response, std::optional<std::vector<std::string>> paths,
                std::optional<std::string> path);

 private:
  std::int64_t nextId_ = 1;
  std::map<std::int64_t, Entry> entries_;
};

}  // namespace tovel
