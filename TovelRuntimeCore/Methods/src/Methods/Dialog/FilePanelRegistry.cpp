/*
 * Keeps file panels under numeric ids, so that code other than their completion can inspect or end
 * them. A panel is registered before it is presented and removed by its completion or failure
 * path. complete stores the chosen paths in the entry and then ends the panel; the completion
 * reads them back through openSelectionURLs or saveSelectionURL. Registering, removing and
 * completing assert the main actor, and the entries have no lock.
 */
#include "TovelRuntimeCore/Methods/Dialog/FilePanelRegistry.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Menus/OpenPanel.hpp"
#include "Platform/Menus/SavePanel.hpp"
#include "Platform/Windowing/Window.hpp"
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"

namespace tovel {

FilePanelRegistry& FilePanelRegistry::shared() {
  // Allocated once and never deleted, so no destructor runs at exit while panels may still use it.
  static auto* registry = new FilePanelRegistry;
  return *registry;
}

std::int64_t FilePanelRegistry::registerPanel(std::shared_ptr<platform::SavePanel> panel, std::string kind,
                                              const platform::Window* parentWindow) {
  platform::MainActor::assertIsolated();
  // Ids only grow, so a late remove for an ended panel cannot hit a newer one.
  const std::int64_t id = nextId_++;
  entries_[id] = Entry{.kind = std::move(kind),
                       .panel = std::move(panel),
                       .parentWindowNumber = parentWindow != nullptr
                                                 ? std::optional<std::int64_t>(parentWindow->windowNumber())
                                                 : std::nullopt,
                       .openSelectionPaths = std::nullopt,
                       .saveSelectionPath = std::nullopt};
  return id;
}

void FilePanelRegistry::remove(std::int64_t id) {
  platform::MainActor::assertIsolated();
  entries_.erase(id);
}

std::optional<std::vector<platform::URL>> FilePanelRegistry::openSelectionURLs(std::int64_t id) const {
  const auto found = entries_.find(id);
  // None means no paths were stored and the caller asks the panel itself; a stored empty list
  // comes back as an empty vector.
  if (found == entries_.end() || !found->second.openSelectionPaths) return std::nullopt;
  std::vector<platform::URL> urls;
  for (const auto& path : *found->second.openSelectionPaths) urls.push_back(platform::URL::fileURLWithPath(path));
  return urls;
}

std::optional<platform::URL> FilePanelRegistry::saveSelectionURL(std::int64_t id) const {
  const auto found = entries_.find(id);
  if (found == entries_.end() || !found->second.saveSelectionPath) return std::nullopt;
  return platform::URL::fileURLWithPath(*found->second.saveSelectionPath);
}

std::optional<std::pair<std::int64_t, FilePanelRegistry::Entry>> FilePanelRegistry::entry(
    std::optional<std::int64_t> id, const platform::Window* parentWindow) const {
  if (id) {
    // An unknown id is not an error here; the search goes on by window. The returned pair is a
    // copy, so it stays valid if the entry is removed.
    if (const auto found = entries_.find(*id); found != entries_.end()) return *found;
  }
  const std::optional<std::int64_t> number =
      parentWindow != nullptr ? std::optional<std::int64_t>(parentWindow->windowNumber()) : std::nullopt;
  for (const auto& [entryId, entry] : entries_) {
    // With no parent window both sides are empty optionals, which compare equal, so a panel shown
    // without a parent is found. With several matches the first in the container's order wins.
    if (entry.parentWindowNumber == number) return std::make_pair(entryId, entry);
  }
  return std::nullopt;
}

std::optional<boost::json::object> FilePanelRegistry::info(std::optional<std::int64_t> id,
                                                           const platform::Window* parentWindow) const {
  const auto found = entry(id, parentWindow);
  if (!found) return std::nullopt;
  const auto& [entryId, record] = *found;
  const platform::SavePanel& panel = *record.panel;
  boost::json::array types;
  for (const auto& type : panel.allowedContentTypes()) types.emplace_back(type.identifier());
  boost::json::object description;
  // Reported because the lookup may have gone by window, and complete needs the id.
  description["id"] = entryId;
  description["kind"] = record.kind;
  description["title"] = panel.title();
  description["prompt"] = panel.prompt();
  description["message"] = panel.message();
  description["directoryPath"] = panel.directoryURL() ? panel.directoryURL()->path() : std::string();
  description["nameFieldStringValue"] = panel.nameFieldStringValue();
  description["nameFieldLabel"] = panel.nameFieldLabel();
  description["allowedContentTypes"] = std::move(types);
  description["canCreateDirectories"] = panel.canCreateDirectories();
  description["showsHiddenFiles"] = panel.showsHiddenFiles();
  description["showsTagField"] = panel.showsTagField();
  description["treatsFilePackagesAsDirectories"] = panel.treatsFilePackagesAsDirectories();
  description["attachedAsSheet"] = panel.sheetParent() != nullptr;
  // An open panel is also a save panel by type, so the cast tells them apart; a save panel's
  // description lacks these four keys.
  if (const auto* open = dynamic_cast<const platform::OpenPanel*>(&panel)) {
    description["canChooseFiles"] = open->canChooseFiles();
    description["canChooseDirectories"] = open->canChooseDirectories();
    description["allowsMultipleSelection"] = open->allowsMultipleSelection();
    description["resolvesAliases"] = open->resolvesAliases();
  }
  return description;
}

void FilePanelRegistry::complete(std::int64_t id, platform::ModalResponse response,
                                 std::optional<std::vector<std::string>> paths, std::optional<std::string> path) {
  platform::MainActor::assertIsolated();
  const auto found = entries_.find(id);
  if (found == entries_.end()) throw NativeMethodError::executionFailed("File dialog not found: " + std::to_string(id));
  Entry& record = found->second;
  std::optional<std::string> target;
  // path wins over paths: with paths "/a/x.txt" and "/a/y.txt" and no path, the target is
  // "/a/x.txt". It is copied out before the arguments are moved from below.
  if (path) {
    target = path;
  } else if (paths && !paths->empty()) {
    target = paths->front();
  }
  // Stored before the panel ends, because the completion reads these values. A missing argument
  // leaves an earlier value in place.
  if (paths) record.openSelectionPaths = std::move(paths);
  if (path) record.saveSelectionPath = std::move(path);
  // Kept alive through the ending, whatever the completion does to the entry.
  const std::shared_ptr<platform::SavePanel> panel = record.panel;
  if (target) {
    const platform::URL url = platform::URL::fileURLWithPath(*target);
    panel->setDirectoryURL(url.deletingLastPathComponent());
    panel->setNameFieldStringValue(url.lastPathComponent());
  }
  // A sheet is ended with the response passed on; a panel on its own has separate calls for the
  // two outcomes.
  if (panel->sheetParent()) {
    panel->endSheet(response);
  } else if (response == platform::ModalResponse::OK) {
    panel->ok();
  } else {
    panel->cancel();
  }
}

}  // namespace tovel
