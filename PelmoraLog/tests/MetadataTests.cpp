/*
 * Checks the ordered containers of log metadata, tags and measurements, and the forms they take
 * for output. Metadata values are converted to platform objects, gathered into dictionaries and
 * then written as indented text; a later test requires a direct route to the same text to agree
 * with this one. Local types that throw, or that convert by raw value or description, drive the
 * less common branches. Tests that print dates set TZ to UTC for their own scope, since times are
 * written in the current zone.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <vector>

#include "PelmoraLog/Error/ErrorMetadata.hpp"
#include "PelmoraLog/Log/Metadata.hpp"
#include "PelmoraLog/Log/MetadataText.hpp"
#include "PelmoraLog/Log/SensitiveDataRedactor.hpp"
#include "PelmoraLog/Log/TagsAndMeasurements.hpp"
#include "TestSupport.hpp"

namespace pelmora::Log {
namespace TOVEL_UNITY_ID {

using platform::CFArray;
using platform::CFDictionary;
using platform::CFNumber;
using platform::CFString;
using platform::cfCast;

// On a type mismatch this returns a description instead of failing, so the comparison that follows
// reports what was found.
std::string text(const platform::CFTypeRef& value) {
  auto s = cfCast<CFString>(value);
  return s ? s->string() : "<not a string: " + platform::CFCopyDescription(value) + ">";
}

// Lists keys in iteration order, which lets the tests compare order as well as content.
std::vector<std::string> keys(const platform::CFDictionaryRef& d) {
  std::vector<std::string> result;
  for (const auto& entry : *d) result.push_back(text(entry.key));
  return result;
}

std::vector<std::string> keys(const Metadata& m) {
  std::vector<std::string> result;
  for (const auto& entry : m) result.push_back(entry.key);
  return result;
}

// Needs no MetadataConversion specialisation: the member function alone makes the type usable as a
// value. It throws on each conversion and drives the failure paths below.
struct Failing {
  platform::CFTypeRef serializeForLogMetadata(bool) const { throw std::runtime_error("cannot convert"); }
};

struct Status {
  int code;
  int rawValue() const { return code; }
};
struct Named {
  std::string description() const { return "named"; }
};

}  // namespace

// These specialisations pick a ready-made conversion by inheriting it: Status becomes the number
// from rawValue(), Named the string from description(). They belong to the enclosing namespace and
// must precede the first use of either type as a value.
template <>
struct MetadataConversion<TOVEL_UNITY_ID::Status> : MetadataByRawValue<TOVEL_UNITY_ID::Status> {};
template <>
struct MetadataConversion<TOVEL_UNITY_ID::Named> : MetadataByDescription<TOVEL_UNITY_ID::Named> {};

namespace TOVEL_UNITY_ID {

TEST(Metadata, SubscriptKeepsInsertionOrderAndPositions) {
  Metadata m;
  m["a"] = 1;
  m["b"] = "two";
  m["c"] = true;
  m["a"] = 10;  // in place
  EXPECT_EQ(keys(m), (std::vector<std::string>{"a", "b", "c"}));
  // Assigning an empty optional removes the entry and its position with it.
  m["b"] = std::nullopt;
  m["b"] = 2;  // removed then added again: at the end
  EXPECT_EQ(keys(m), (std::vector<std::string>{"a", "c", "b"}));
  // Assigning an empty optional to an unknown key creates nothing, so the count stays at 3.
  m["missing"] = std::optional<int>();
  EXPECT_EQ(m.count(), 3u);
  // The const subscript is a plain lookup whose result is empty for an unknown key, so reading
  // this way cannot add an entry.
  EXPECT_FALSE(std::as_const(m)["missing"]);
  EXPECT_EQ(*std::as_const(m)["a"]->get<int>(), 10);
  EXPECT_EQ(*std::as_const(m)["b"]->get<int>(), 2);
  // modify passes the stored value as an optional, and resetting it inside the callback deletes
  // the entry.
  m.modify("a", [](std::optional<MetadataValue>& v) { v.reset(); });
  EXPECT_EQ(keys(m), (std::vector<std::string>{"c", "b"}));
  m.removeValue("nothing");
  // A negative argument is accepted and gives an empty container.
  EXPECT_EQ(Metadata(-5).count(), 0u);
}

TEST(Metadata, MergeRules) {
  Metadata receiver{{"b", 9}, {"c", 3}};
  Metadata incoming{{"a", 1}, {"b", 2}};
  Metadata original = receiver;
  // Either preference leaves shared keys at the receiver's positions and appends new ones, so b,
  // c, a is the order both times. The preference decides just whose value b keeps: 9 here, 2 with
  // latest.
  original.merge(incoming, Metadata::PreferredSource::original);
  EXPECT_EQ(keys(original), (std::vector<std::string>{"b", "c", "a"}));
  EXPECT_EQ(*std::as_const(original)["b"]->get<int>(), 9);
  Metadata latest = receiver;
  latest.merge(incoming, Metadata::PreferredSource::latest);
  EXPECT_EQ(keys(latest), (std::vector<std::string>{"b", "c", "a"}));
  EXPECT_EQ(*std::as_const(latest)["b"]->get<int>(), 2);

  // The resolver sees shared keys only; a throw keeps what was merged.
  Metadata target{{"x", 1}, {"y", 2}};
  // Entries are taken in this order: x is asked about and becomes 10, new is added without asking,
  // and y throws before its value changes. later is therefore never reached, and target ends with
  // x, y and new.
  Metadata other{{"x", 10}, {"new", 5}, {"y", 20}, {"later", 7}};
  std::vector<std::string> asked;
  EXPECT_THROW(target.merge(other,
                            [&](std::string_view key, const MetadataValue&, const MetadataValue&) {
                              asked.emplace_back(key);
                              if (key == "y") throw std::runtime_error("stop");
                              return Metadata::PreferredSource::latest;
                            }),
               std::runtime_error);
  EXPECT_EQ(asked, (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(keys(target), (std::vector<std::string>{"x", "y", "new"}));
  EXPECT_EQ(*std::as_const(target)["x"]->get<int>(), 10);
  EXPECT_EQ(*std::as_const(target)["y"]->get<int>(), 2);
}

TEST(Metadata, SerialisationAndTheSinksForm) {
  // An empty container serialises to an empty dictionary, but the form for sinks is null, meaning
  // there is nothing to write.
  EXPECT_TRUE(Metadata().serializeForLogMetadata(false)->empty());
  EXPECT_FALSE(Metadata().dictionaryForSinks(false));
  Metadata failing{{"bad", Failing{}}};
  // Direct serialisation passes the exception on, whereas the form for sinks drops the failing
  // entry. When no entry survives, that form is null too.
  EXPECT_THROW(failing.serializeForLogMetadata(false), std::runtime_error);
  EXPECT_FALSE(failing.dictionaryForSinks(false));
  // A nested empty Metadata is kept as an empty dictionary; the null result applies to the
  // outermost level.
  Metadata mixed{{"bad", Failing{}}, {"good", 1}, {"nested", Metadata{}}};
  auto sinks = mixed.dictionaryForSinks(false);
  ASSERT_TRUE(sinks);
  EXPECT_EQ(keys(sinks), (std::vector<std::string>{"good", "nested"}));
  EXPECT_TRUE(cfCast<CFDictionary>(sinks->get("nested"))->empty());
}

TEST(Metadata, ValuesReadBackOnlyAsTheirOwnKind) {
  // Small plain values and boxed ones alike, read from copies that outlive the original.
  std::optional<MetadataValue> number;
  std::optional<MetadataValue> point;
  std::optional<MetadataValue> text;
  {
    MetadataValue n(std::int64_t{-7});
    MetadataValue p(platform::CGPoint{1, 2.5});
    MetadataValue t(std::string("kept"));
    number = n;
    point = p;
    text = t;
  }
  // Reading back needs the exact stored type, with no numeric conversion: -7 stored as
  // std::int64_t is not available as double or std::uint64_t. Likewise a point does not read back
  // as a size, although both hold two numbers.
  ASSERT_TRUE(number->get<std::int64_t>());
  EXPECT_EQ(*number->get<std::int64_t>(), -7);
  EXPECT_FALSE(number->get<std::uint64_t>());
  EXPECT_FALSE(number->get<double>());
  EXPECT_FALSE(number->get<std::string>());
  ASSERT_TRUE(point->get<platform::CGPoint>());
  EXPECT_EQ(point->get<platform::CGPoint>()->y, 2.5);
  EXPECT_FALSE(point->get<platform::CGSize>());
  ASSERT_TRUE(text->get<std::string>());
  EXPECT_EQ(*text->get<std::string>(), "kept");
  EXPECT_FALSE(text->get<std::int64_t>());
  EXPECT_EQ(cfCast<CFNumber>(number->serializeForLogMetadata(false))->longLongValue(), -7);
}

TEST(Metadata, ValueConversions) {
  auto form = [](const MetadataValue& v) { return v.serializeForLogMetadata(false); };
  // A boolean becomes the string "true" and not a number object, while numbers keep their width
  // and signedness in the number type.
  EXPECT_EQ(text(form(true)), "true");
  auto minusOne = cfCast<CFNumber>(form(std::int8_t{-1}));
  ASSERT_TRUE(minusOne);
  EXPECT_EQ(minusOne->type(), platform::CFNumberType::sInt8);
  EXPECT_EQ(minusOne->longLongValue(), -1);
  EXPECT_EQ(cfCast<CFNumber>(form(std::uint16_t{7}))->type(), platform::CFNumberType::uInt16);
  EXPECT_EQ(cfCast<CFNumber>(form(1.5f))->type(), platform::CFNumberType::float32);
  EXPECT_EQ(text(form(platform::CGPoint{1, 2.5})), "[1.0, 2.5]");
  EXPECT_EQ(text(form(platform::CGRect(0, 0, 100, 50))), "[0.0, 0.0, 100.0, 50.0]");
  // A negative width comes out as its absolute value, 4, but the origin stays at 10 and is not
  // moved to 6 as standardising the rectangle would do.
  EXPECT_EQ(text(form(platform::CGRect(10, 10, -4, 6))), "[10.0, 10.0, 4.0, 6.0]");
  EXPECT_EQ(text(form(platform::CGSize{3, 4})), "[3.0, 4.0]");
  EXPECT_EQ(text(form(platform::NSEdgeInsets{1, 2, 3, 4})), "[top: 1.0, left: 2.0, bottom: 3.0, right: 4.0]");
  EXPECT_EQ(text(form(platform::NSRange{2, 5})), "{2, 5}");
  EXPECT_EQ(text(form(platform::IndexPath{0, 1})), "[0, 1]");
  // A URL is reduced to its path with percent escapes decoded; scheme, host, query and fragment
  // are dropped.
  EXPECT_EQ(text(form(*platform::URL::fromString("https://h.example/a/b%20c?q=1#f"))), "/a/b c");
  EXPECT_EQ(text(form(platform::URL::fileURLWithPath("/tmp/a b", false))), "/tmp/a b");
  EXPECT_EQ(text(form(platform::Data())), "");
  // Data is written as Base64: the two bytes of "hi" fill three characters, and one "=" pads the
  // group to four.
  EXPECT_EQ(text(form(platform::Data::fromString("hi"))), "aGk=");
  EXPECT_EQ(cfCast<platform::CFDate>(form(platform::Date(5)))->date(), platform::Date(5));
  EXPECT_EQ(text(form(platform::NotificationName("n"))), "n");
  // Masks do not apply when redaction is off, so the masked "b" appears in clear.
  EXPECT_EQ(text(form(Message{"a", masked(std::string("b"), Message::Mask::hash(1))})), "ab");
  EXPECT_EQ(cfCast<CFNumber>(form(Status{3}))->longLongValue(), 3);
  EXPECT_EQ(text(form(Named{})), "named");
  auto list = cfCast<CFArray>(form(std::vector<std::vector<int>>{{1}, {2, 3}}));
  ASSERT_TRUE(list);
  EXPECT_EQ(cfCast<CFArray>(list->at(1))->count(), 2u);
  auto map = cfCast<CFDictionary>(form(std::map<std::string, int>{{"k", 1}}));
  EXPECT_EQ(cfCast<CFNumber>(map->get("k"))->longLongValue(), 1);
  // One failing element makes the whole list fail. It is not skipped as a failing entry is in
  // dictionaryForSinks.
  EXPECT_THROW(form(std::vector<Failing>{Failing{}}), std::runtime_error);
}

TEST(Metadata, RedactionReachesFreeTextOnly) {
  const auto& redactor = SensitiveDataRedactor::shared();
  // The shared redactor may have no names to look for, depending on the machine, and then there is
  // nothing to compare.
  if (!redactor.hasPattern()) GTEST_SKIP() << "no names to redact on this machine";
  std::string sensitive = redactor.labels().begin()->first;
  EXPECT_EQ(text(MetadataValue("at " + sensitive).serializeForLogMetadata(true)), redactor.redact("at " + sensitive));
  // Guards the line before it, which would also pass if redaction changed nothing.
  EXPECT_NE(text(MetadataValue("at " + sensitive).serializeForLogMetadata(true)), "at " + sensitive);
  EXPECT_EQ(text(MetadataValue("at " + sensitive).serializeForLogMetadata(false)), "at " + sensitive);
  // A notification name stays unchanged even with redaction on; free text such as the string above
  // is what gets redacted.
  EXPECT_EQ(text(MetadataValue(platform::NotificationName(sensitive)).serializeForLogMetadata(true)), sensitive);
  EXPECT_EQ(text(MetadataValue(true).serializeForLogMetadata(true)), "true");
}

TEST(Metadata, DeeplyNestedMetadataIsCutOffInsteadOfOverflowing) {
  Metadata nested{{"leaf", 1}};
  // Each pass wraps the previous value in another dictionary, giving 201 levels with the leaf
  // innermost.
  for (int i = 0; i < 200; ++i) nested = Metadata{{"next", nested}};
  auto form = nested.dictionaryForSinks(false);
  int depth = 0;
  platform::CFTypeRef current = form;
  // Walks down until the value is no longer a dictionary. With a cut-off this ends on the marker
  // string; without one the innermost dictionary has no "next", and the text check below would
  // fail.
  while (auto d = cfCast<CFDictionary>(current)) {
    current = d->get("next");
    ++depth;
  }
  EXPECT_EQ(text(current), "<depth limit>");
  EXPECT_LE(depth, metadataDepthLimit + 1);
}

TEST(TagsAndMeasurements, TagsKeepPositionsAndGiveStringDictionaries) {
  Tags tags;
  EXPECT_FALSE(tags.dictionaryForSinks());
  tags.set("a", "1");
  tags.set("b", "2");
  tags.set("a", "3");
  EXPECT_EQ(tags.begin()->first, "a");
  // Setting a tag again keeps its place, but removing it gives the place up, so "a" returns at the
  // end.
  tags.set("a", std::nullopt);
  tags.set("a", "4");
  EXPECT_EQ(std::prev(tags.end())->first, "a");
  auto one = Tags{{"k", "v"}}.dictionaryForSinks();
  ASSERT_TRUE(one);
  EXPECT_EQ(text(one->get("k")), "v");
}

TEST(TagsAndMeasurements, MeasurementTextsUnitsAndEquality) {
  EXPECT_EQ(Measurement::milliseconds(12.5).description(), "12.5 ms");
  EXPECT_EQ(Measurement::seconds(2).description(), "2.0 s");
  // Amounts of data are whole numbers and print without a fraction, unlike seconds or percent. A
  // ratio has an empty unit text, yet the space before it remains, hence "0.25 ".
  EXPECT_EQ(Measurement::kilobytes(512).description(), "512 KB");
  EXPECT_EQ(Measurement::percent(50).description(), "50.0 %");
  EXPECT_EQ(Measurement::ratio(0.25).description(), "0.25 ");
  EXPECT_EQ(Measurement::bytes(0).description(), "0 B");
  EXPECT_EQ(measurementUnitFromRaw<FractionMeasurementUnit>(""), FractionMeasurementUnit::ratio);
  // Units are matched by their exact raw text: neither a different letter case nor a longer
  // abbreviation is accepted.
  EXPECT_FALSE(measurementUnitFromRaw<DurationMeasurementUnit>("S"));
  EXPECT_FALSE(measurementUnitFromRaw<DurationMeasurementUnit>("sec"));
  // Equality compares amount and unit without converting, so 1 s and 1000 ms differ although they
  // last equally long.
  EXPECT_FALSE(AnyMeasurement(Measurement::seconds(1)) == AnyMeasurement(Measurement::milliseconds(1000)));
  EXPECT_EQ(Measurement::milliseconds(5), Measurement::milliseconds(5));
  // Equal measurements must hash alike, or unordered containers could hold duplicates and miss
  // lookups.
  EXPECT_EQ(std::hash<MeasurementBox<DurationMeasurementUnit>>{}(Measurement::milliseconds(5)),
            std::hash<MeasurementBox<DurationMeasurementUnit>>{}(Measurement::milliseconds(5)));
  auto ms = Measurement::milliseconds(12.5).asNSNumber();
  EXPECT_EQ(ms->type(), platform::CFNumberType::float64);
  EXPECT_EQ(ms->doubleValue(), 12.5);
  EXPECT_FALSE(Measurement::kilobytes(3).asNSNumber()->isFloatType());
  EXPECT_EQ(Measurement::kilobytes(3).crashReporterUnit(), platform::crashreporting::MeasurementUnit::kilobyte());

  Measurements measurements{{"load", Measurement::milliseconds(3)}};
  EXPECT_FALSE(Measurements().dictionaryForSinks());
  EXPECT_EQ(text(measurements.dictionaryForSinks()->get("load")), "3.0 ms");
}

TEST(MetadataText, LinesNestingAndEmptyContainers) {
  // An empty dictionary and a null one both give no text at all, not an empty string.
  EXPECT_FALSE(metadataText(CFDictionary::create(), 1));
  EXPECT_FALSE(metadataText(nullptr, 1));
  auto flat = CFDictionary::create({{"name", CFString::create("abc")}, {"count", CFNumber::create(3)}});
  EXPECT_EQ(metadataText(flat, 1), "\tname: abc\n\tcount: 3");
  auto nested = CFDictionary::create({{"user", CFDictionary::create({{"id", CFNumber::create(5)}})}});
  // The second argument is the number of tabs before each line. Contents of a nested container go
  // one tab deeper, and the closing bracket returns to the level of its key.
  EXPECT_EQ(metadataText(nested, 1), "\tuser: [\n\t\tid: 5\n\t]");
  auto list = CFDictionary::create({{"l", CFArray::create({CFString::create("a"), CFArray::create()})}});
  EXPECT_EQ(metadataText(list, 1), "\tl: [\n\t\ta\n\t\t[]\n\t]");
  auto numberKeyed = CFDictionary::create();
  // Entries whose key is not a string are left out, so a dictionary with number keys alone prints
  // as "[:]", just like an empty one.
  numberKeyed->set(CFNumber::create(1), CFString::create("x"));
  auto holder = CFDictionary::create({{"d", numberKeyed}, {"e", CFDictionary::create()}});
  EXPECT_EQ(metadataText(holder, 1), "\td: [:]\n\te: [:]");
  auto withNumberKey = CFDictionary::create({{"s", CFString::create("t")}});
  withNumberKey->set(CFNumber::create(2), CFString::create("left out"));
  EXPECT_EQ(metadataText(withNumberKey, 1), "\ts: t");
  // A platform boolean prints as "1", whereas a C++ bool in Metadata has already become the string
  // "true" by this stage.
  EXPECT_EQ(metadataValueText(platform::kCFBooleanTrue(), 0), "1");
}

TEST(MetadataText, DatesAsTimeOfDayAndSelfContainingCollections) {
  testing::ScopedEnvironmentVariable zone("TZ", std::string("UTC0"));
  auto date = platform::CFDate::create(platform::Date::fromTimeIntervalSince1970(14 * 3600 + 3 * 60 + 7.25));
  EXPECT_EQ(metadataValueText(date, 0), "14:03:07.250");
  auto loop = CFArray::create();
  loop->append(CFString::create("x"));
  // The array now contains itself. The expected text shows the marker where the array is first met
  // again, so writing it must not wait for many levels of nesting.
  loop->append(loop);
  EXPECT_EQ(metadataValueText(loop, 0), "[\n\tx\n\t<depth limit>\n]");
  loop->removeAll();  // break the cycle so the test does not leak
}

TEST(MetadataText, SinkTextWithoutTheDictionaryIsTheDictionarysText) {
  testing::ScopedEnvironmentVariable zone("TZ", std::string("UTC0"));
  Metadata deep{{"leaf", 1}};
  for (int i = 0; i < 60; ++i) deep = Metadata{{"next", deep}};
  struct Case {
    const char* name;
    Metadata metadata;
  } cases[] = {
      {"empty", Metadata()},
      {"flat", Metadata{{"name", "abc"}, {"count", 3}, {"ratio", 0.25}, {"on", true}}},
      {"nested", Metadata{{"user", Metadata{{"id", 5}, {"tags", std::vector<std::string>{"a", "b"}}}},
                          {"none", std::vector<int>{}}, {"map", std::map<std::string, int>{}}}},
      {"failing entries left out", Metadata{{"bad", Failing{}}, {"good", 1}, {"worse", Failing{}}}},
      {"only failing entries", Metadata{{"bad", Failing{}}}},
      {"dates and raw values", Metadata{{"at", platform::Date::fromTimeIntervalSince1970(3661.5)},
                                        {"status", Status{404}}, {"named", Named{}}}},
      {"deeper than the limit", deep},
  };
  for (const auto& c : cases) {
    for (bool redact : {false, true}) {
      auto direct = detail::metadataTextForSinks(c.metadata, redact, 1);
      // direct is an optional inside an optional. The outer one says whether this route could
      // handle the metadata; the inner one is the text, which is empty for metadata without usable
      // entries, just as metadataText gives nothing for a null dictionary.
      ASSERT_TRUE(direct) << c.name;
      EXPECT_EQ(*direct, metadataText(c.metadata.dictionaryForSinks(redact), 1)) << c.name;
    }
  }
  // A key given twice keeps one entry in a dictionary: that takes the dictionary's way.
  EXPECT_FALSE(detail::metadataTextForSinks(Metadata{{"k", 1}, {"k", 2}}, false, 1));
}

TEST(Cache, ComputesOnce) {
  Cache<int> cache;
  int calls = 0;
  EXPECT_EQ(cache.set([&] { return ++calls; }), 1);
  // The second function is never called: set returns the value stored by the first call, so 99
  // does not appear and calls stays at 1.
  EXPECT_EQ(cache.set([&] { return 99; }), 1);
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace pelmora::Log
