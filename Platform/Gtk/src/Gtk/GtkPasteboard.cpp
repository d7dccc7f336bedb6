#include "Gtk/GtkPasteboard.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <utility>

#include "Platform/Concurrency/MainLoop.hpp"
#include "Platform/Logging/UnifiedLog.hpp"

namespace platform::gtk {
namespace {

const Logger& pasteboardLog() {
  static const Logger logger("tovel.platform.gtk", "pasteboard");
  return logger;
}

constexpr std::string_view uriListTarget = "text/uri-list";

/// The system's declared types that travel under a MIME type of their own.
struct DeclaredType {
  std::string_view identifier;
  std::string_view mimeType;
};
constexpr std::array<DeclaredType, 8> declaredTypes{{
    {"public.png", "image/png"},
    {"public.tiff", "image/tiff"},
    {"public.html", "text/html"},
    {"public.rtf", "text/rtf"},
    {"public.jpeg", "image/jpeg"},
    {"com.adobe.pdf", "application/pdf"},
    {"public.svg-image", "image/svg+xml"},
    {"public.json", "application/json"},
}};

/// The selection's own targets and GTK's text targets: never pasteboard types.
bool isSelectionOrTextTarget(std::string_view target) {
  static constexpr std::array<std::string_view, 10> names{"TARGETS", "TIMESTAMP", "MULTIPLE", "SAVE_TARGETS",
                                                         "DELETE",  "UTF8_STRING", "STRING", "TEXT",
                                                         "COMPOUND_TEXT", "text/plain"};
  for (auto name : names) {
    if (target == name) return true;
  }
  return target.starts_with("text/plain;");
}

/// One read of another owner's clipboard; answers that come after the read
/// gave up find it finished and are dropped.
struct ClipboardRead {
  bool targetsAnswered = false;
  int pending = 0;
  bool finished = false;
  std::optional<std::string> text;
  std::vector<std::string> fileURLs;
  std::vector<std::pair<PasteboardType, std::optional<Data>>> entries;

  void settle() {
    if (targetsAnswered && pending == 0) finished = true;
  }
};

/// A request in flight: the read it belongs to and, for data, which entry.
struct ClipboardRequest {
  std::shared_ptr<ClipboardRead> read;
  std::size_t entry = 0;
};

/// Requests in flight by number. GTK may answer long after a read gave up
/// (or never, for an owner that stays silent); the table, alive for the
/// whole process, keeps what an answer needs without a pointer that dangles.
std::map<std::uintptr_t, ClipboardRequest>& clipboardRequests() {
  static auto* requests = new std::map<std::uintptr_t, ClipboardRequest>;
  return *requests;
}

gpointer registerClipboardRequest(ClipboardRequest request) {
  static std::uintptr_t next = 0;
  const std::uintptr_t number = ++next;
  ++request.read->pending;
  clipboardRequests().emplace(number, std::move(request));
  return reinterpret_cast<gpointer>(number);
}

/// The request of `key`, taken out of the table; none when it is unknown.
std::optional<ClipboardRequest> takeClipboardRequest(gpointer key) {
  auto& requests = clipboardRequests();
  auto found = requests.find(reinterpret_cast<std::uintptr_t>(key));
  if (found == requests.end()) return std::nullopt;
  ClipboardRequest request = std::move(found->second);
  requests.erase(found);
  --request.read->pending;
  return request;
}

void receiveClipboardText(GtkClipboard*, const gchar* text, gpointer key) {
  auto request = takeClipboardRequest(key);
  if (!request) return;
  if (text != nullptr) request->read->text = std::string(text);
  request->read->settle();
}

void receiveClipboardURIs(GtkClipboard*, GtkSelectionData* selection, gpointer key) {
  auto request = takeClipboardRequest(key);
  if (!request) return;
  if (selection != nullptr && gtk_selection_data_get_length(selection) >= 0) {
    gchar** uris = gtk_selection_data_get_uris(selection);
    for (gchar** each = uris; each != nullptr && *each != nullptr; ++each) {
      if (g_str_has_prefix(*each, "file:")) request->read->fileURLs.emplace_back(*each);
    }
    g_strfreev(uris);
  }
  request->read->settle();
}

void receiveClipboardData(GtkClipboard*, GtkSelectionData* selection, gpointer key) {
  auto request = takeClipboardRequest(key);
  if (!request) return;
  if (selection != nullptr && gtk_selection_data_get_length(selection) >= 0) {
    const gint length = gtk_selection_data_get_length(selection);
    request->read->entries[request->entry].second = Data(gtk_selection_data_get_data(selection),
                                                         static_cast<std::size_t>(length));
  }
  request->read->settle();
}

void receiveClipboardTargets(GtkClipboard* clipboard, GdkAtom* atoms, gint count, gpointer key) {
  auto request = takeClipboardRequest(key);
  if (!request) return;
  auto read = request->read;
  read->targetsAnswered = true;
  if (atoms != nullptr && count > 0) {
    if (gtk_targets_include_text(atoms, count)) {
      gtk_clipboard_request_text(clipboard, receiveClipboardText, registerClipboardRequest({read}));
    }
    for (gint i = 0; i < count; ++i) {
      gchar* name = gdk_atom_name(atoms[i]);
      const std::string target = name != nullptr ? name : "";
      g_free(name);
      if (target == uriListTarget) {
        gtk_clipboard_request_contents(clipboard, atoms[i], receiveClipboardURIs, registerClipboardRequest({read}));
        continue;
      }
      auto type = pasteboardTypeForTarget(target);
      if (!type) continue;
      read->entries.emplace_back(*type, std::nullopt);
      gtk_clipboard_request_contents(clipboard, atoms[i], receiveClipboardData,
                                     registerClipboardRequest({read, read->entries.size() - 1}));
    }
  }
  read->settle();
}

}  // namespace

std::string clipboardTargetForType(const PasteboardType& type) {
  if (type == pasteboardTypeFileURL) return std::string(uriListTarget);
  for (const auto& declared : declaredTypes) {
    if (type.rawValue() == declared.identifier) return std::string(declared.mimeType);
  }
  return type.rawValue();
}

std::optional<PasteboardType> pasteboardTypeForTarget(std::string_view target) {
  if (target.empty() || isSelectionOrTextTarget(target)) return std::nullopt;
  if (target == uriListTarget) return pasteboardTypeFileURL;
  for (const auto& declared : declaredTypes) {
    if (target == declared.mimeType) return PasteboardType(std::string(declared.identifier));
  }
  // Other images are the same picture converted by its owner on request:
  // costly to fetch and nothing the declared types miss.
  if (target.starts_with("image/")) return std::nullopt;
  // A MIME type, or a type of our own ("com.example.note"); X's other
  // atoms (upper case, no dot) are the selection machinery's.
  if (target.find('/') != std::string_view::npos || target.find('.') != std::string_view::npos) {
    return PasteboardType(std::string(target));
  }
  // The old type names ("NSFilenamesPboardType", a property list).
  if (target.starts_with("NS") && target.ends_with("PboardType")) return PasteboardType(std::string(target));
  return std::nullopt;
}

GtkPasteboard::GtkPasteboard(GtkClipboard* clipboard) : clipboard_(clipboard) {
  ownerChangeHandler_ = g_signal_connect(clipboard_, "owner-change", G_CALLBACK(ownerChanged), this);
}

GtkPasteboard::~GtkPasteboard() {
  g_signal_handler_disconnect(clipboard_, ownerChangeHandler_);
  // GTK would call back into this object while it owns the clipboard.
  if (owner_) gtk_clipboard_clear(clipboard_);
}

void GtkPasteboard::ownerChanged(GtkClipboard*, GdkEvent*, gpointer self) {
  auto* pasteboard = static_cast<GtkPasteboard*>(self);
  // Our own claims were counted when made. X tells the old owner that it
  // lost the selection before it tells anyone of the new owner, so a
  // change seen while we still own the clipboard is our own.
  if (pasteboard->owner_) return;
  ++pasteboard->changeCount_;
}

void GtkPasteboard::lost(GtkClipboard*, gpointer self) {
  auto* pasteboard = static_cast<GtkPasteboard*>(self);
  // GTK lets go of the previous contents on every claim, ours too.
  if (pasteboard->claiming_) return;
  pasteboard->owner_ = false;
  pasteboard->items_.clear();
  pasteboard->offered_.clear();
}

void GtkPasteboard::provide(GtkClipboard*, GtkSelectionData* selection, guint info, gpointer self) {
  auto* pasteboard = static_cast<GtkPasteboard*>(self);
  if (info >= pasteboard->offered_.size()) return;
  const PasteboardType& type = pasteboard->offered_[info];
  if (type == pasteboardTypeFileURL) {
    std::string list;
    for (const auto& item : pasteboard->items_) {
      if (auto url = item->dataForType(pasteboardTypeFileURL)) {
        list.append(url->asStringView());
        list.append("\r\n");
      }
    }
    gtk_selection_data_set(selection, gtk_selection_data_get_target(selection), 8,
                           reinterpret_cast<const guchar*>(list.data()), static_cast<gint>(list.size()));
    return;
  }
  for (const auto& item : pasteboard->items_) {
    auto data = item->dataForType(type);
    if (!data) continue;
    if (type == pasteboardTypeString) {
      const std::string text(data->asStringView());
      gtk_selection_data_set_text(selection, text.c_str(), static_cast<gint>(text.size()));
    } else {
      gtk_selection_data_set(selection, gtk_selection_data_get_target(selection), 8, data->data(),
                             static_cast<gint>(data->size()));
    }
    return;
  }
}

bool GtkPasteboard::claim() {
  // Every type once, in the order the items list them first.
  std::vector<PasteboardType> types;
  for (const auto& item : items_) {
    for (const auto& type : item->types()) {
      if (!item->dataForType(type)) continue;
      if (std::find(types.begin(), types.end(), type) == types.end()) types.push_back(type);
    }
  }
  GtkTargetList* list = gtk_target_list_new(nullptr, 0);
  for (guint info = 0; info < types.size(); ++info) {
    if (types[info] == pasteboardTypeString) {
      gtk_target_list_add_text_targets(list, info);
    } else {
      const std::string target = clipboardTargetForType(types[info]);
      gtk_target_list_add(list, gdk_atom_intern(target.c_str(), FALSE), 0, info);
    }
  }
  gint count = 0;
  GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
  gtk_target_list_unref(list);
  offered_ = std::move(types);
  // GTK takes a table it may not be given empty; an empty claim offers none.
  GtkTargetEntry none{const_cast<gchar*>("TIMESTAMP"), 0, 0};
  claiming_ = true;
  const gboolean claimed = gtk_clipboard_set_with_data(clipboard_, targets != nullptr ? targets : &none,
                                                       static_cast<guint>(count), provide, lost, this);
  claiming_ = false;
  gtk_target_table_free(targets, count);
  owner_ = claimed != FALSE;
  if (!owner_) pasteboardLog().log(OSLogType::error, "The clipboard could not be taken");
  return owner_;
}

std::optional<std::vector<PasteboardItemRef>> GtkPasteboard::pasteboardItems() const {
  if (owner_) return items_;
  return readForeign();
}

std::vector<PasteboardItemRef> GtkPasteboard::readForeign() const {
  auto read = std::make_shared<ClipboardRead>();
  gtk_clipboard_request_targets(clipboard_, receiveClipboardTargets, registerClipboardRequest({read}));
  const bool answered = MainLoop::current().runUntil([&] { return read->finished; }, readLimit_);
  if (!answered) {
    // Later answers find no request and are dropped.
    std::erase_if(clipboardRequests(), [&](const auto& entry) { return entry.second.read == read; });
    read->finished = true;
    pasteboardLog().log(OSLogType::error, "The clipboard's owner did not answer in time; it reads as empty");
    return {};
  }
  std::vector<PasteboardItemRef> items;
  auto first = std::make_shared<PasteboardItem>();
  if (read->text) first->setData(Data::fromString(*read->text), pasteboardTypeString);
  for (auto& [type, data] : read->entries) {
    if (data) first->setData(std::move(*data), type);
  }
  for (std::size_t i = 0; i < read->fileURLs.size(); ++i) {
    auto item = i == 0 ? first : std::make_shared<PasteboardItem>();
    item->setData(Data::fromString(read->fileURLs[i]), pasteboardTypeFileURL);
    if (i > 0) items.push_back(std::move(item));
  }
  if (!first->types().empty()) items.insert(items.begin(), first);
  return items;
}

std::int64_t GtkPasteboard::clearContents() {
  items_.clear();
  claim();
  return ++changeCount_;
}

bool GtkPasteboard::writeObjects(const std::vector<PasteboardItemRef>& items) {
  // Written to items the clipboard no longer holds, these would show up
  // beside the new owner's.
  if (!owner_) items_.clear();
  for (const auto& item : items) {
    if (item) items_.push_back(item);
  }
  if (!claim()) return false;
  ++changeCount_;
  return true;
}

std::int64_t GtkPasteboard::changeCount() const { return changeCount_; }

bool GtkPasteboard::setData(Data data, const PasteboardType& type) {
  if (!owner_) items_.clear();
  if (items_.empty()) items_.push_back(std::make_shared<PasteboardItem>());
  items_.front()->setData(std::move(data), type);
  if (!claim()) return false;
  ++changeCount_;
  return true;
}

void installGtkPasteboard() {
  static auto* pasteboard = new std::shared_ptr<GtkPasteboard>(
      std::make_shared<GtkPasteboard>(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD)));
  Pasteboard::install(*pasteboard);
}

}  // namespace platform::gtk
