/*
 * Compares coding derived from Boost.Describe descriptions with the same shapes coded by hand. The
 * namespace byhand holds twins of Frame, Appearance and WindowState; the tests encode matching
 * values through both and compare the output, then decode bad input through both and compare the
 * errors. Further tests cover types that keep their own coding, private members, renames and Font.
 * A change to a described type has to be made in its twin as well, or the comparison no longer
 * holds.
 */
#include "Platform/Coding/DescribedCoding.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Coding/CodingTestTypes.hpp"
#include "Platform/Coding/Codable.hpp"
#include "Platform/Foundation/JSONDecoder.hpp"
#include "Platform/Foundation/Font.hpp"
#include "Platform/Foundation/JSONEncoder.hpp"
#include "Platform/Foundation/PropertyListDecoder.hpp"
#include "Platform/Foundation/PropertyListEncoder.hpp"

namespace describedtest {

// The trailing underscore is needed because default is a keyword; the rename below restores the
// plain word in coded text.
enum class Appearance : std::uint8_t { system, light, dark, default_ };
BOOST_DESCRIBE_ENUM(Appearance, system, light, dark, default_)
constexpr auto codingRenames(const Appearance*) { return platform::codingRenameTable({{"default_", "default"}}); }

struct Frame {
  double x = 0, y = 0;
  std::optional<double> width;
  friend bool operator==(const Frame&, const Frame&) = default;
};
// The description lists the members to code, and a member left out here would be unknown to the
// derived coding. It has to follow the complete struct.
BOOST_DESCRIBE_STRUCT(Frame, (), (x, y, width))

struct WindowState {
  std::string title;
  std::optional<std::string> subtitle;
  Frame frame;
  Appearance appearance = Appearance::system;
  std::vector<Appearance> history;
  // Found by argument-dependent lookup through the pointer parameter, which is used for its type
  // alone. The member appearance is coded under the key "look".
  friend constexpr auto codingRenames(const WindowState*) {
    return platform::codingRenameTable({{"appearance", "look"}});
  }
  friend bool operator==(const WindowState&, const WindowState&) = default;
};
// The keys in the expected JSON below come in the order of this list.
BOOST_DESCRIBE_STRUCT(WindowState, (), (title, subtitle, frame, appearance, history))

/// The same shapes coded by hand, as they were written before the derived
/// coding: the derived forms must match them byte for byte and error for error.
namespace byhand {

// Has no description, so it is coded by the members written here.
struct Frame {
  enum class Keys { x, y, width };
  friend std::span<const platform::CodingKeyEntry<Keys>> codingKeyTable(Keys) {
    static constexpr platform::CodingKeyEntry<Keys> keys[] = {{Keys::x, "x"}, {Keys::y, "y"}, {Keys::width, "width"}};
    return keys;
  }
  double x = 0, y = 0;
  std::optional<double> width;
  void encode(platform::Encoder& encoder) const {
    auto c = encoder.container<Keys>();
    c.encode(x, Keys::x);
    c.encode(y, Keys::y);
    // Leaves the key out when width is empty, instead of writing a null.
    c.encodeIfPresent(width, Keys::width);
  }
  static Frame decode(platform::Decoder& decoder) {
    auto c = decoder.container<Keys>();
    // Braced initialisers are evaluated from left to right, so x is read before y and y before
    // width. That order decides which error is reported when several fields are bad.
    return {c.decode<double>(Keys::x), c.decode<double>(Keys::y), c.decodeIfPresent<double>(Keys::width)};
  }
};

}  // namespace byhand
}  // namespace describedtest

namespace describedtest::byhand {
// Lists the enumerators in the same order as the described enum, because byHand() converts between
// the two by casting the number.
enum class Appearance : std::uint8_t { system, light, dark, default_ };
}  // namespace describedtest::byhand

// The specialization has to be declared before byhand::WindowState uses it, and in a namespace
// enclosing platform; this is why the byhand namespace is closed here and opened again afterwards.
template <>
struct platform::CodingTraits<describedtest::byhand::Appearance> {
  using Appearance = describedtest::byhand::Appearance;
  static void encode(Appearance value, Encoder& encoder) {
    const char* raw = "system";
    switch (value) {
      case Appearance::system: break;
      case Appearance::light: raw = "light"; break;
      case Appearance::dark: raw = "dark"; break;
      case Appearance::default_: raw = "default"; break;
    }
    encoder.singleValueContainer()->encode(std::string_view(raw));
  }
  static Appearance decode(Decoder& decoder) {
    auto c = decoder.singleValueContainer();
    auto raw = c->decode<std::string>();
    if (raw == "system") return Appearance::system;
    if (raw == "light") return Appearance::light;
    if (raw == "dark") return Appearance::dark;
    if (raw == "default") return Appearance::default_;
    // The text has to equal the derived coding's message, since the error comparison includes the
    // debug description.
    throw DecodingError::dataCorruptedError(*c, "Cannot initialize Appearance from invalid String value " + raw);
  }
};

namespace describedtest::byhand {

struct WindowState {
  // The key is named look, matching the rename in the described struct, while the member is still
  // called appearance.
  enum class Keys { title, subtitle, frame, look, history };
  friend std::span<const platform::CodingKeyEntry<Keys>> codingKeyTable(Keys) {
    static constexpr platform::CodingKeyEntry<Keys> keys[] = {{Keys::title, "title"}, {Keys::subtitle, "subtitle"},
                                                              {Keys::frame, "frame"}, {Keys::look, "look"},
                                                              {Keys::history, "history"}};
    return keys;
  }
  std::string title;
  std::optional<std::string> subtitle;
  Frame frame;
  Appearance appearance = Appearance::system;
  std::vector<Appearance> history;
  void encode(platform::Encoder& encoder) const {
    auto c = encoder.container<Keys>();
    c.encode(title, Keys::title);
    c.encodeIfPresent(subtitle, Keys::subtitle);
    c.encode(frame, Keys::frame);
    c.encode(appearance, Keys::look);
    c.encode(history, Keys::history);
  }
  static WindowState decode(platform::Decoder& decoder) {
    auto c = decoder.container<Keys>();
    WindowState s;
    // Fields are read in declaration order and the first failure ends the decoding, so changing
    // the order could change the error that the comparison sees.
    s.title = c.decode<std::string>(Keys::title);
    s.subtitle = c.decodeIfPresent<std::string>(Keys::subtitle);
    s.frame = c.decode<Frame>(Keys::frame);
    s.appearance = c.decode<Appearance>(Keys::look);
    s.history = c.decode<std::vector<Appearance>>(Keys::history);
    return s;
  }
};

}  // namespace describedtest::byhand

namespace TOVEL_UNITY_ID {

using namespace describedtest;
using platform::DecodingError;
using platform::JSONDecoder;
using platform::JSONEncoder;

// Checked at compile time: the described struct is codable without encode or decode members of its
// own.
static_assert(platform::DescribedRecord<WindowState> && platform::Encodable<WindowState> &&
              platform::Decodable<WindowState>);
// Makes sure the twin does not go through the derived coding too, in which case the comparisons
// would prove nothing.
static_assert(!platform::DescribedRecord<byhand::WindowState>);

std::string json(const platform::Data& data) { return std::string(data.asStringView()); }

// Builds the twin field by field, so both encoders start from the same values.
byhand::WindowState byHand(const WindowState& s) {
  std::vector<byhand::Appearance> history;
  for (auto a : s.history) history.push_back(static_cast<byhand::Appearance>(a));
  return {s.title, s.subtitle, {s.frame.x, s.frame.y, s.frame.width}, static_cast<byhand::Appearance>(s.appearance),
          history};
}

/// Described, yet coded by its own members.
struct CodesItself {
  int n = 0;
  // Writes the bare number and no object, so the output shows at once whether this or the derived
  // record form was used.
  void encode(platform::Encoder& encoder) const { encoder.singleValueContainer()->encode(n); }
  static CodesItself decode(platform::Decoder& decoder) { return {decoder.singleValueContainer()->decode<int>()}; }
};
BOOST_DESCRIBE_STRUCT(CodesItself, (), (n))

/// A private member, reached through the description given inside the class.
class Sealed {
 public:
  explicit Sealed(int secret) : secret_(secret) {}
  int secret() const { return secret_; }

 private:
  // Gives the coding traits access to what is private here, including the default constructor.
  friend struct platform::CodingTraits<Sealed>;
  Sealed() = default;
  int secret_ = 0;
  // Placed inside the class because the description forms a pointer to the private secret_, which
  // is not allowed from outside.
  BOOST_DESCRIBE_CLASS(Sealed, (), (), (), (secret_))
  friend constexpr auto codingRenames(const Sealed*) { return platform::codingRenameTable({{"secret_", "secret"}}); }
};

TEST(DescribedCodingTest, RecordsAndEnumsCodeAsTheirHandWrittenForms) {
  // Sets every field: the slash in the subtitle exercises escaping, -2 and 300 are whole doubles,
  // and default_ exercises the enum rename.
  WindowState full{"Main", "Sub/title", {1.5, -2, 300}, Appearance::default_, {Appearance::dark, Appearance::light}};
  // The opposite extreme: an empty string, absent optionals and an empty array.
  WindowState sparse{"", std::nullopt, {}, Appearance::system, {}};
  for (const auto& state : {full, sparse}) {
    const auto written = JSONEncoder().encode(state);
    // Comparing the texts also checks key order and number format, which a round trip alone would
    // miss.
    EXPECT_EQ(json(written), json(JSONEncoder().encode(byHand(state))));
    EXPECT_EQ(JSONDecoder().decode<WindowState>(written), state);
    const auto plist = platform::PropertyListEncoder().encode(state);
    EXPECT_EQ(plist, platform::PropertyListEncoder().encode(byHand(state)));
    EXPECT_EQ(platform::PropertyListDecoder().decode<WindowState>(plist), state);
  }
  // Spelled out in full, so that a change affecting both forms alike is still noticed: the slash
  // is escaped, -2 and 300 have no decimal point, and default_ appears as "default".
  EXPECT_EQ(json(JSONEncoder().encode(full)),
            R"({"title":"Main","subtitle":"Sub\/title","frame":{"x":1.5,"y":-2,"width":300},"look":"default",)"
            R"("history":["dark","light"]})");
  // A null optional reads as absent.
  EXPECT_EQ(JSONDecoder().decode<Frame>(R"({"x":1,"y":2,"width":null})"), (Frame{1, 2, std::nullopt}));
}

TEST(DescribedCodingTest, DecodingErrorsMatchTheHandWrittenForms) {
  const char* cases[] = {
      R"({"subtitle":"s","frame":{"x":0,"y":0},"look":"dark","history":[]})",               // key missing
      R"({"title":null,"frame":{"x":0,"y":0},"look":"dark","history":[]})",                 // null required
      R"({"title":"t","frame":{"x":0,"y":"0"},"look":"dark","history":[]})",                // nested mismatch
      R"({"title":"t","subtitle":3,"frame":{"x":0,"y":0},"look":"dark","history":[]})",     // optional mismatch
      R"({"title":"t","frame":{"x":0,"y":0},"look":"Dark","history":[]})",                  // unknown raw text
      R"({"title":"t","frame":{"x":0,"y":0},"look":"dark","history":["light","default_"]})",  // in an array
      R"(["title"])",                                                                        // not a record
      R"({"title":"t","frame":{"x":0,"y":0},"look":"dark","history":{}})",                  // not an array
  };
  for (const char* text : cases) {
    // Adds the input text to failure messages, as the checks inside the shared helper would not
    // show which case failed.
    SCOPED_TRACE(text);
    // The helper returns the error and records a test failure if decoding succeeds, so an input
    // that both forms accept does not pass unnoticed.
    auto derived = codingtest::decodingErrorOf([&] { (void)JSONDecoder().decode<WindowState>(text); });
    auto manual = codingtest::decodingErrorOf([&] { (void)JSONDecoder().decode<byhand::WindowState>(text); });
    codingtest::expectSameDecodingError(derived, manual);
  }
}

TEST(DescribedCodingTest, EnumRawTextsComeFromTheEnumeratorsAndRenames) {
  EXPECT_EQ(platform::enumRawValue(Appearance::default_), "default");
  EXPECT_EQ(platform::enumRawValue(Appearance::dark), "dark");
  // The four enumerators have the values 0 to 3, so 9 has no name and the result is empty.
  EXPECT_EQ(platform::enumRawValue(static_cast<Appearance>(9)), std::nullopt);
  EXPECT_EQ(platform::enumFromRaw<Appearance>("default"), Appearance::default_);
  // The rename replaces the enumerator's own name and does not add a second spelling. The array
  // case in the test above relies on this to make "default_" fail.
  EXPECT_EQ(platform::enumFromRaw<Appearance>("default_"), std::nullopt);
  // Also proves that the lookup can run at compile time.
  static_assert(platform::enumFromRaw<Appearance>("light") == Appearance::light);

  try {
    JSONEncoder().encode(WindowState{"t", std::nullopt, {}, static_cast<Appearance>(9), {}});
    ADD_FAILURE() << "encoded";
  } catch (const platform::EncodingError& e) {
    // The path names the coded key "look", not the member appearance.
    EXPECT_EQ(e.context().codingPath, (platform::CodingPath{platform::AnyCodingKey("look")}));
    EXPECT_EQ(e.context().debugDescription, "Appearance has no case 9.");
  }
}

TEST(DescribedCodingTest, TypesThatCodeThemselvesKeepTheirOwnForm) {
  // The struct is described, but its own encode and decode take precedence, so it does not count
  // as a described record.
  static_assert(!platform::DescribedRecord<CodesItself>);
  EXPECT_EQ(json(JSONEncoder().encode(CodesItself{4})), "4");
  EXPECT_EQ(JSONDecoder().decode<CodesItself>("5").n, 5);
}

TEST(DescribedCodingTest, PrivateMembersCodeUnderTheirRenames) {
  // The key is the renamed "secret", without the underscore of the member.
  EXPECT_EQ(json(JSONEncoder().encode(Sealed(7))), R"({"secret":7})");
  EXPECT_EQ(JSONDecoder().decode<Sealed>(R"({"secret":8})").secret(), 8);
}

TEST(DescribedCodingTest, FontsCodeAsNameAndSize) {
  const platform::Font font("Menlo-Regular", 12.5);
  EXPECT_EQ(json(JSONEncoder().encode(font)), R"({"name":"Menlo-Regular","size":12.5})");
  // Size comes before name here, so decoding must find the fields by key and not by position.
  EXPECT_EQ(JSONDecoder().decode<platform::Font>(R"({"size":9,"name":"A"})"), platform::Font("A", 9));
  try {
    (void)JSONDecoder().decode<platform::Font>(R"({"name":"A"})");
    ADD_FAILURE() << "decoded";
  } catch (const DecodingError& e) {
    // A missing size is an error and is not filled in with a default.
    EXPECT_EQ(e.kind(), DecodingError::Kind::keyNotFound);
    EXPECT_EQ(e.context().debugDescription, "No value associated with key \"size\".");
  }
}

}  // namespace
