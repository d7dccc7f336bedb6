#pragma once
// The pasteboard: an ordered list of items, each holding data under type
// names ("public.utf8-plain-text", ...). Writing replaces nothing: clear the
// pasteboard first, then write items. `Pasteboard::general()` is the
// installed general pasteboard; without a desktop it is a
// `HeadlessPasteboard`. The other pasteboards (find, drag, font, ruler and
// any name a caller makes up) are `Pasteboard::withName(...)`: pasteboards
// of this process only, made on first use and kept until it ends; the drag
// pasteboard is the one a drag's `DraggingInfo` carries. Used on the main
// thread.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/CoreFoundation/CFType.hpp"
#include "Platform/Values/Data.hpp"
#include "Platform/Values/URL.hpp"

namespace platform {

/// The name of a kind of pasteboard data: a non-empty text.
class PasteboardType {
 public:
  /// An empty name stops the process.
  explicit PasteboardType(std::string rawValue);
  PasteboardType(const char* rawValue) : PasteboardType(std::string(rawValue)) {}  // NOLINT: written as literals

  const std::string& rawValue() const { return rawValue_; }
  friend bool operator==(const PasteboardType&, const PasteboardType&) = default;
  friend auto operator<=>(const PasteboardType&, const PasteboardType&) = default;

 private:
  std::string rawValue_;
};

// Types of files, images and text.
/// A file URL's absolute text (UTF-8).
inline const PasteboardType pasteboardTypeFileURL{"public.file-url"};
inline const PasteboardType pasteboardTypePNG{"public.png"};
inline const PasteboardType pasteboardTypeTIFF{"public.tiff"};
inline const PasteboardType pasteboardTypeString{"public.utf8-plain-text"};
inline const PasteboardType pasteboardTypeHTML{"public.html"};
inline const PasteboardType pasteboardTypeRTF{"public.rtf"};
/// A web address's text (UTF-8).
inline const PasteboardType pasteboardTypeURL{"public.url"};
inline const PasteboardType pasteboardTypePDF{"com.adobe.pdf"};
/// The old list-of-paths type: a property list, an array of path texts,
/// read and written beside file URLs.
inline const PasteboardType legacyFilenamesPasteboardType{"NSFilenamesPboardType"};

// Names of the pasteboards.
inline constexpr std::string_view pasteboardNameGeneral = "tovel.pasteboard.general";
/// The text last searched for.
inline constexpr std::string_view pasteboardNameFind = "tovel.pasteboard.find";
/// What a drag carries.
inline constexpr std::string_view pasteboardNameDrag = "tovel.pasteboard.drag";
inline constexpr std::string_view pasteboardNameFont = "tovel.pasteboard.font";
inline constexpr std::string_view pasteboardNameRuler = "tovel.pasteboard.ruler";

/// One item: its types in order, each with data or, for a type whose data
/// the item's owner no longer provides, none.
class PasteboardItem {
 public:
  std::vector<PasteboardType> types() const;
  /// The data for `type`; nothing when the item lacks the type or has no data for it.
  std::optional<Data> dataForType(const PasteboardType& type) const;
  /// Sets (or replaces, keeping its place) the data for `type`; true.
  bool setData(Data data, const PasteboardType& type);
  /// Lists `type` without data (as a promise its owner cannot keep).
  void addTypeWithoutData(const PasteboardType& type);

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<PasteboardType, std::optional<Data>>> entries_;
};
using PasteboardItemRef = std::shared_ptr<PasteboardItem>;

class Pasteboard {
 public:
  virtual ~Pasteboard() = default;

  /// The installed general pasteboard (a headless one until another is installed).
  static std::shared_ptr<Pasteboard> general();
  /// Installs `pasteboard`; null restores a new headless one.
  static void install(std::shared_ptr<Pasteboard> pasteboard);
  /// The pasteboard called `name`: the general one for
  /// `pasteboardNameGeneral`, else an in-memory pasteboard of this process,
  /// made on first use (empty, whatever the name) and kept until it ends.
  /// Names match exactly.
  static std::shared_ptr<Pasteboard> withName(std::string_view name);

  /// The items, in order; nothing when the pasteboard cannot be read.
  virtual std::optional<std::vector<PasteboardItemRef>> pasteboardItems() const = 0;
  /// Removes every item; returns the new change count.
  virtual std::int64_t clearContents() = 0;
  /// Appends `items`; false when the pasteboard refuses them.
  virtual bool writeObjects(const std::vector<PasteboardItemRef>& items) = 0;
  /// Grows with every change of the contents.
  virtual std::int64_t changeCount() const = 0;

  /// Sets the data for `type` on the first item (a new item when there is
  /// none); false when the pasteboard refuses it.
  virtual bool setData(Data data, const PasteboardType& type);
  /// `text` as UTF-8 bytes, as `setData`.
  bool setString(std::string_view text, const PasteboardType& type);
  /// The data for `type` of the first item that holds data for it; nothing
  /// when no item does or the pasteboard cannot be read.
  std::optional<Data> dataForType(const PasteboardType& type) const;

  /// The file URLs the items hold ("public.file-url" text that is a file
  /// URL), in item order; items without one are left out.
  std::vector<URL> readFileURLs() const;
  /// Appends one item per URL holding its absolute text as
  /// "public.file-url"; false when the pasteboard refuses them.
  bool writeFileURLs(const std::vector<URL>& urls);
  /// The URL of each item, in item order: its file URL, else (unless
  /// `fileURLsOnly`) the "public.url" text when that parses as a URL.
  std::vector<URL> readURLs(bool fileURLsOnly) const;

  /// The data for `type` (see `dataForType`) as text; nothing when there is
  /// none or it is not UTF-8.
  std::optional<std::string> stringForType(const PasteboardType& type) const;
  /// `propertyList` written as an XML property list, as `setData`; false
  /// when it is no property list or the pasteboard refuses it.
  bool setPropertyList(const CFTypeRef& propertyList, const PasteboardType& type);
  /// The property list in the data for `type`; null when there is no data
  /// or it is no property list.
  CFTypeRef propertyListForType(const PasteboardType& type) const;

  /// Every type the items list, each once, in the order they first appear.
  std::vector<PasteboardType> types() const;
  /// The first of `types` that some item lists; nothing when none does.
  std::optional<PasteboardType> availableTypeFromArray(const std::vector<PasteboardType>& types) const;
};

/// A pasteboard in memory. Writes succeed unless a test refuses them.
/// Thread-safe.
class HeadlessPasteboard final : public Pasteboard {
 public:
  std::optional<std::vector<PasteboardItemRef>> pasteboardItems() const override;
  std::int64_t clearContents() override;
  bool writeObjects(const std::vector<PasteboardItemRef>& items) override;
  std::int64_t changeCount() const override;
  bool setData(Data data, const PasteboardType& type) override;

  /// Whether later writes succeed (true at first).
  void setWritesSucceed(bool succeed);

 private:
  mutable std::mutex mutex_;
  std::vector<PasteboardItemRef> items_;
  std::int64_t changeCount_ = 0;
  bool writesSucceed_ = true;
};

}  // namespace platform
