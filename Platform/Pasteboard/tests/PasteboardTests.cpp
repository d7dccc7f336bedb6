/*
 * Checks how a pasteboard stores and returns its contents. The first test goes through the
 * process-wide lookup by name, whose pasteboards outlive a single test; the others each build
 * their own `HeadlessPasteboard`, so nothing carries over between them. Contents are written as
 * strings, raw data, property lists or whole items, then read back by type or as URLs.
 */
#include "Platform/Pasteboard/Pasteboard.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Platform/CoreFoundation/CoreFoundation.hpp"

namespace platform {
namespace TOVEL_UNITY_ID {

// Builds one item holding every pair, set in the order given; the text is stored as its raw bytes.
PasteboardItemRef itemWith(const std::vector<std::pair<PasteboardType, std::string>>& entries) {
  auto item = std::make_shared<PasteboardItem>();
  for (const auto& [type, text] : entries) item->setData(Data::fromString(text), type);
  return item;
}

}  // namespace TOVEL_UNITY_ID

using namespace TOVEL_UNITY_ID;

TEST(NamedPasteboards, EachNameIsOnePasteboardOfTheProcessAndTheGeneralNameIsTheGeneralPasteboard) {
  const auto find = Pasteboard::withName(pasteboardNameFind);
  ASSERT_NE(find, nullptr);
  EXPECT_EQ(Pasteboard::withName(pasteboardNameFind), find);
  EXPECT_EQ(Pasteboard::withName(pasteboardNameGeneral), Pasteboard::general());
  // Names match exactly: each of these is a pasteboard of its own.
  const std::vector<std::shared_ptr<Pasteboard>> others{
      Pasteboard::withName(pasteboardNameDrag), Pasteboard::withName(pasteboardNameFont),
      Pasteboard::withName(pasteboardNameRuler), Pasteboard::withName("notes"), Pasteboard::withName("Notes")};
  for (const auto& other : others) {
    EXPECT_NE(other, find);
    EXPECT_NE(other, Pasteboard::general());
  }
  // Only the case of the first letter differs between these two.
  EXPECT_NE(others[3], others[4]);

  // The find pasteboard is shared by the whole process, so earlier contents are dropped before the
  // write.
  find->clearContents();
  find->setString("needle", pasteboardTypeString);
  EXPECT_EQ(Pasteboard::withName(pasteboardNameFind)->stringForType(pasteboardTypeString), "needle");
  // Nothing in this test writes to "notes", so a value here would mean that two names share their
  // contents.
  EXPECT_FALSE(Pasteboard::withName("notes")->stringForType(pasteboardTypeString).has_value());
}

TEST(PasteboardContents, StringsTypesAndPropertyListsReadBackAsWritten) {
  HeadlessPasteboard pasteboard;
  pasteboard.setString("grüße", pasteboardTypeString);
  // The bytes FF and FE never occur in UTF-8, so this type holds data that cannot be read as a
  // string.
  pasteboard.setData(Data::fromString(std::string("\xff\xfe", 2)), "com.example.raw");
  ASSERT_TRUE(pasteboard.setPropertyList(CFArray::create({CFString::create("/a b"), CFString::create("/c")}),
                                         legacyFilenamesPasteboardType));
  // Adds a second item beside the contents set above; the checks below need both to be present.
  pasteboard.writeObjects({itemWith({{pasteboardTypeFileURL, "file:///x"}, {pasteboardTypeString, "second"}})});

  EXPECT_EQ(pasteboard.stringForType(pasteboardTypeString), "grüße");  // the first item that holds it
  EXPECT_FALSE(pasteboard.stringForType("com.example.raw").has_value());  // not UTF-8
  EXPECT_TRUE(pasteboard.dataForType("com.example.raw").has_value());
  EXPECT_FALSE(pasteboard.stringForType(pasteboardTypeHTML).has_value());

  const auto list = cfCast<CFArray>(pasteboard.propertyListForType(legacyFilenamesPasteboardType));
  // A fatal check, since the lines below dereference the list.
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->count(), 2U);
  EXPECT_EQ(cfCast<CFString>(list->at(0))->string(), "/a b");
  // Data that is no property list, and no data, read as none.
  EXPECT_EQ(pasteboard.propertyListForType(pasteboardTypeString), nullptr);
  EXPECT_EQ(pasteboard.propertyListForType(pasteboardTypePDF), nullptr);
  EXPECT_FALSE(pasteboard.setPropertyList(nullptr, legacyFilenamesPasteboardType));

  // Types come in order of first appearance across the items, and the string type is listed once
  // although two items hold it.
  const std::vector<PasteboardType> expected{pasteboardTypeString, "com.example.raw", legacyFilenamesPasteboardType,
                                             pasteboardTypeFileURL};
  EXPECT_EQ(pasteboard.types(), expected);
  // The first of the asked types that is there, in the order asked.
  EXPECT_EQ(pasteboard.availableTypeFromArray({pasteboardTypeURL, pasteboardTypeFileURL, pasteboardTypeString}),
            pasteboardTypeFileURL);
  EXPECT_FALSE(pasteboard.availableTypeFromArray({pasteboardTypeURL, pasteboardTypePNG}).has_value());
  EXPECT_FALSE(pasteboard.availableTypeFromArray({}).has_value());

  pasteboard.clearContents();
  EXPECT_TRUE(pasteboard.types().empty());
}

// Of five items two give a URL: the first its web address, the second its file URL alone, though
// it has a web address too. The third has a web address under the file type, the fourth text that
// is no URL, and the fifth a file address stored as a plain string, so none of these counts.
TEST(PasteboardContents, URLObjectsAreEachItemsFileURLElseItsWebAddress) {
  HeadlessPasteboard pasteboard;
  pasteboard.writeObjects({itemWith({{pasteboardTypeURL, "https://example.com/a?b=c"}}),
                           itemWith({{pasteboardTypeFileURL, "file:///tmp/one"}, {pasteboardTypeURL, "https://x/"}}),
                           itemWith({{pasteboardTypeFileURL, "https://not-a-file/"}}),
                           itemWith({{pasteboardTypeURL, "not a url"}}),
                           itemWith({{pasteboardTypeString, "file:///tmp/text"}})});
  const auto all = pasteboard.readURLs(false);
  ASSERT_EQ(all.size(), 2U);
  EXPECT_EQ(all[0].absoluteString(), "https://example.com/a?b=c");
  EXPECT_EQ(all[1].absoluteString(), "file:///tmp/one");
  // With true, web addresses are left out, so only the second item remains.
  const auto files = pasteboard.readURLs(true);
  ASSERT_EQ(files.size(), 1U);
  EXPECT_EQ(files[0].path(), "/tmp/one");
}

}  // namespace platform
