/*
 * Checks how pasteboard contents are copied out and later put back. Small helpers build items from
 * type and text pairs and read back their type names, and a headless pasteboard stands in for the
 * system's. Duplicating reads the pasteboard without changing it and gives up as a whole when a
 * marker to be ignored is present; restoring clears the pasteboard first, then writes the given
 * items with the markers added.
 */
#include "PelmoraMacOSUtils/Helpers/NSPasteboardAdditions.hpp"

#include <gtest/gtest.h>

namespace pelmora::NSPasteboard {
namespace TOVEL_UNITY_ID {

using platform::Data;
using platform::PasteboardItem;
using platform::PasteboardItemRef;

// Builds an item whose types keep the order of the entries. An entry without a value declares a
// type that has no data, whereas an empty string gives the type empty data; the tests depend on
// that difference.
PasteboardItemRef item(std::vector<std::pair<std::string, std::optional<std::string>>> entries) {
  auto made = std::make_shared<PasteboardItem>();
  for (auto& [type, bytes] : entries) {
    if (bytes) {
      made->setData(Data(bytes->data(), bytes->size()), platform::PasteboardType(type));
    } else {
      made->addTypeWithoutData(platform::PasteboardType(type));
    }
  }
  return made;
}

// Lists the type names in the item's own order, so a comparison checks order as well as content.
std::vector<std::string> typesOf(const PasteboardItemRef& entry) {
  std::vector<std::string> names;
  for (const auto& type : entry->types()) names.push_back(type.rawValue());
  return names;
}

TEST(NSPasteboardTest, DuplicateCopiesTypesAndBytesInOrder) {
  platform::HeadlessPasteboard pasteboard;
  EXPECT_EQ(duplicateItems(pasteboard, {}), std::nullopt);  // empty: nothing, not an empty list

  pasteboard.writeObjects({item({{"public.utf8-plain-text", "hi"}, {"public.html", std::nullopt},
                                 {"public.rtf", "{rtf}"}}),
                           item({{"public.png", "PNG"}})});
  // The concealed marker is to be ignored, but no item here carries it, so the copy goes ahead.
  auto copies = duplicateItems(pasteboard, {PasteboardTypes::concealed});
  ASSERT_TRUE(copies);
  ASSERT_EQ(copies->size(), 2u);
  // "public.html" is gone because it was declared without data and there were no bytes to copy.
  // The other types keep their order.
  EXPECT_EQ(typesOf((*copies)[0]), (std::vector<std::string>{"public.utf8-plain-text", "public.rtf"}));
  EXPECT_EQ((*copies)[0]->dataForType("public.rtf"), Data(std::string_view("{rtf}").data(), 5));
  EXPECT_NE((*copies)[0], (*pasteboard.pasteboardItems())[0]);  // new items
  EXPECT_EQ(typesOf((*copies)[1]), std::vector<std::string>{"public.png"});
}

// The marker sits on the second item alone and its data is empty, yet the first item is not copied
// either. One listed marker is enough; the transient one does not occur here.
TEST(NSPasteboardTest, AnIgnoredMarkerAnywhereCopiesNothing) {
  platform::HeadlessPasteboard pasteboard;
  pasteboard.writeObjects({item({{"public.utf8-plain-text", "a"}}),
                           item({{"public.utf8-plain-text", "secret"}, {PasteboardTypes::concealed.rawValue(), ""}})});
  EXPECT_EQ(duplicateItems(pasteboard, {PasteboardTypes::concealed, PasteboardTypes::transient}), std::nullopt);
  EXPECT_EQ(pasteboard.pasteboardItems()->size(), 2u);  // untouched
}

TEST(NSPasteboardTest, RestoreClearsWritesAndMarksOnce) {
  platform::HeadlessPasteboard pasteboard;
  pasteboard.writeObjects({item({{"public.png", "old"}})});
  // Restoring an empty list succeeds and just clears the pasteboard; no item is made up to hold
  // the marker.
  EXPECT_TRUE(restoreItems(pasteboard, {}, {PasteboardTypes::restored}));
  EXPECT_TRUE(pasteboard.pasteboardItems()->empty());

  auto first = item({{"public.utf8-plain-text", "a"}});
  auto second = item({{"public.utf8-plain-text", "b"}});
  EXPECT_TRUE(restoreItems(pasteboard, {first, second}, {PasteboardTypes::restored}));
  // The marker is added to the very object that was passed in, after its own types, so the
  // caller's item is changed by the restore.
  EXPECT_EQ(typesOf(first), (std::vector<std::string>{"public.utf8-plain-text", "com.pelmora.RestoredType"}));
  EXPECT_EQ(first->dataForType(PasteboardTypes::restored), Data());
  EXPECT_EQ(pasteboard.pasteboardItems()->size(), 2u);

  // A marker that one item already carries is not added again.
  auto marked = item({{"public.utf8-plain-text", "c"}});
  // The carrier comes second, so the whole list has to be searched for the marker before the first
  // item is touched.
  auto carrier = item({{PasteboardTypes::restored.rawValue(), ""}});
  EXPECT_TRUE(restoreItems(pasteboard, {marked, carrier}, {PasteboardTypes::restored}));
  EXPECT_EQ(typesOf(marked), std::vector<std::string>{"public.utf8-plain-text"});

  // The pasteboard's refusal is reported; it has been cleared all the same.
  pasteboard.setWritesSucceed(false);
  // The result is false because the write is refused after the clear, so the old contents cannot
  // be expected back.
  EXPECT_FALSE(restoreItems(pasteboard, {item({{"public.png", "x"}})}, {}));
  EXPECT_TRUE(pasteboard.pasteboardItems()->empty());
}

// An empty name ends the process, so the statement runs in a child process and its error output is
// matched. GoogleTest runs suites whose names end in DeathTest before the others.
TEST(NSPasteboardDeathTest, AnEmptyTypeNameStops) { EXPECT_DEATH(platform::PasteboardType(""), "needs a name"); }

}  // namespace
}  // namespace pelmora::NSPasteboard
