/*
 * Exercises the small helpers of the base library: chunking and slicing of collections, lazy
 * handling of optionals, results that capture exceptions, grapheme-based characters, and text and
 * path functions. The tests are independent of each other and build their input locally. Expected
 * values are often held in row tables, and closures that count or record their calls show whether
 * a helper ran them and in what order. The asynchronous result tests go through testing::runTask,
 * which drives a coroutine to its end and hands back its value or its exception.
 */
#include <gtest/gtest.h>

#include <deque>
#include <list>
#include <memory>
#include <numeric>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "PelmoraBase/Extensions/AnyHashable.hpp"
#include "PelmoraBase/Extensions/Basics.hpp"
#include "PelmoraBase/Extensions/Character.hpp"
#include "PelmoraBase/Extensions/Collection.hpp"
#include "PelmoraBase/Extensions/Optional.hpp"
#include "PelmoraBase/Extensions/Result.hpp"
#include "PelmoraBase/Extensions/Text.hpp"
#include "TaskTestSupport.hpp"

namespace pelmora {
namespace TOVEL_UNITY_ID {

// Measures chunks with ranges::distance, so a table can state the expected cut as plain lengths
// without naming the chunk type.
template <class Chunks>
std::vector<std::size_t> sizes(const Chunks& chunks) {
  std::vector<std::size_t> out;
  for (const auto& chunk : chunks) out.push_back(static_cast<std::size_t>(std::ranges::distance(chunk)));
  return out;
}

// The chunk length is the element count divided by the requested number, rounded up, then raised
// to the optional minimum. The values equal their indices, so {8, 9} in the third chunk also
// proves that the cut keeps order and position.
TEST(CollectionTest, ChunkedCutsIntoCeilingSizedChunks) {
  std::vector<int> ten(10);
  std::iota(ten.begin(), ten.end(), 0);
  struct Row {
    std::ptrdiff_t n;
    std::optional<std::ptrdiff_t> min;
    std::vector<std::size_t> sizes;
  };
  // For 10 elements, 3 chunks give ceil(10/3) = 4, hence 4, 4, 2; a minimum of 5 replaces the 4,
  // hence 5, 5. The requested number is an upper bound: 6 gives length 2 and so five chunks, and
  // 20 gives length 1 and so ten.
  const Row rows[] = {{3, {}, {4, 4, 2}}, {3, 5, {5, 5}}, {6, {}, {2, 2, 2, 2, 2}},
                      {4, {}, {3, 3, 3, 1}}, {1, {}, {10}}, {20, {}, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.n);
    EXPECT_EQ(sizes(chunked(ten, row.n, row.min)), row.sizes);
  }
  auto chunks = chunked(ten, 3);
  EXPECT_EQ(std::vector<int>(chunks[2].begin(), chunks[2].end()), (std::vector<int>{8, 9}));
  std::vector<int> none;
  EXPECT_TRUE(chunked(none, 3).empty());

  // Above 2^24 elements a single-precision quotient rounds: 16777217 in 2
  // must give chunks of 8388609, so exactly two chunks.
  std::vector<char> large(16777217);
  // Half of 16777217 is 8388608.5, rounded up to 8388609. In single precision the count itself
  // becomes 16777216, its half 8388608, and the one element left over would form a third chunk.
  EXPECT_EQ(sizes(chunked(large, 2)), (std::vector<std::size_t>{8388609, 8388608}));
}

// Asking for zero chunks is a precondition failure that ends the process instead of throwing. The
// pattern looks for the name of this source file, so the message has to carry the caller's
// location and not that of the header.
TEST(CollectionDeathTest, ChunkedWithoutChunksStops) {
  std::vector<int> values{1};
  EXPECT_DEATH(chunked(values, 0), "ExtensionTests\\.cpp:[0-9]+: Fatal error");
}

TEST(CollectionTest, SlicesSafeAccessAndGrowth) {
  const std::vector<int> values{1, 2, 3};
  // Copies the slice into a vector so that it can be compared. A length above the size is cut to
  // the whole collection; zero and negative lengths give an empty slice.
  auto lastOf = [&](std::ptrdiff_t n) {
    auto slice = last(values, n);
    return std::vector<int>(slice.begin(), slice.end());
  };
  EXPECT_EQ(lastOf(2), (std::vector<int>{2, 3}));
  EXPECT_EQ(lastOf(5), values);
  EXPECT_TRUE(lastOf(0).empty());
  EXPECT_TRUE(lastOf(-1).empty());

  // The index is signed: for three elements 2 is the last valid one, while 3 and -1 both give an
  // absent value instead of reading out of bounds.
  EXPECT_EQ(elementAt(values, 2), 3);
  EXPECT_EQ(elementAt(values, 3), std::nullopt);
  EXPECT_EQ(elementAt(values, -1), std::nullopt);

  EXPECT_EQ(nilOnEmpty(std::vector<int>{}), std::nullopt);
  EXPECT_EQ(nilOnEmpty(values), values);

  std::deque<int> queue{7, 8};
  // Each call removes the element it returns, so the queue drains front to back and an empty queue
  // is reported as absent.
  EXPECT_EQ(popFirst(queue), 7);
  EXPECT_EQ(popFirst(queue), 8);
  EXPECT_EQ(popFirst(queue), std::nullopt);
  EXPECT_TRUE(queue.empty());

  using namespace pelmora::operators;
  // The + operator builds a new vector and leaves its const operand at three elements; += below
  // grows the vector in place.
  std::vector<int> grown = values + 4;
  grown += 5;
  EXPECT_EQ(grown, (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_EQ(values.size(), 3u);
  std::set<int> set{1};
  // Adding a value that is already there leaves the set unchanged, so the same operator appends to
  // a vector and inserts into a set.
  set += 1;
  set += 2;
  EXPECT_EQ(set, (std::set<int>{1, 2}));
  // Three arguments make two members, because both spellings of "one" collapse; 2.5 then makes the
  // third.
  AnyHashableSet any = makeAnyHashableSet(1, "one", std::string("one"));
  any += 2.5;
  EXPECT_EQ(any.size(), 3u);  // "one" and std::string("one") are one value
  EXPECT_TRUE(any.contains(AnyHashable(1)));
  EXPECT_FALSE(any.contains(AnyHashable(1L)));  // another type is another value
}

// Each text is transformed and its result tested before the next text is touched. "x" gives
// nothing, "12" gives 12, which the predicate refuses, and "3" gives 3, which is accepted, so "40"
// and "y" are not transformed.
TEST(CollectionTest, FirstNonNilStopsAtTheFirstAcceptedResult) {
  const std::vector<std::string> texts{"x", "12", "3", "40", "y"};
  std::vector<std::string> transformed;
  auto found = firstNonNil(
      texts,
      [&](const std::string& text) -> std::optional<int> {
        transformed.push_back(text);
        // This check has to come before std::stoi, which throws on a text such as "x" that does
        // not start with a number.
        if (text[0] < '0' || text[0] > '9') return std::nullopt;
        return std::stoi(text);
      },
      [](int value) { return value < 10; });
  EXPECT_EQ(found, 3);
  EXPECT_EQ(transformed, (std::vector<std::string>{"x", "12", "3"}));
}

TEST(OptionalTest, ClosuresRunOnlyWhenNeeded) {
  int calls = 0;
  // Builds a closure that returns v and counts its own calls, which makes an unneeded evaluation
  // visible in calls.
  auto counted = [&](std::optional<int> v) {
    return [&calls, v] {
      ++calls;
      return v;
    };
  };
  std::optional<int> present = 1;
  assignIfNone(present, counted(2));
  EXPECT_EQ(present, 1);
  EXPECT_EQ(calls, 0);
  std::optional<int> absent;
  assignIfNone(absent, counted(std::nullopt));  // may store absent again
  EXPECT_EQ(absent, std::nullopt);
  EXPECT_EQ(calls, 1);

  // With a value present neither closure runs; the second would record a failure. With none, the
  // first supplies 4 and the second changes it in place, so the returned 40 is read after that
  // change.
  EXPECT_EQ(set(present, [] { return 9; }, [](int&) { ADD_FAILURE(); }), 1);
  EXPECT_EQ(set(absent, [] { return 4; }, [](int& v) { v *= 10; }), 40);
  std::optional<int> failing;
  // If the second closure throws, the optional ends up empty again and does not keep the 1 it was
  // about to hold.
  EXPECT_THROW(set(failing, [] { return 1; }, [](int&) { throw std::runtime_error("x"); }), std::runtime_error);
  EXPECT_EQ(failing, std::nullopt);

  std::optional<std::string> held = "v";
  std::string seen;
  bool clearedFirst = false;
  // The value is moved out and the optional emptied before the closure runs, so a closure that
  // looks at the optional already finds it absent.
  unset(held, [&](std::string v) {
    seen = v;
    clearedFirst = !held.has_value();
  });
  EXPECT_EQ(seen, "v");
  EXPECT_TRUE(clearedFirst);

  EXPECT_THROW(valueOrThrow(std::optional<int>{}, [] { return std::invalid_argument("none"); }),
               std::invalid_argument);
  // The factory would throw an int if it were called, so a plain 3 proves that the error is built
  // only for an absent value. The explicit return type is needed because a body that only throws
  // would deduce void.
  EXPECT_EQ(valueOrThrow(std::optional<int>{3}, []() -> std::invalid_argument { throw 0; }), 3);
  int some = 0, none = 0;
  onNone(onSome(std::optional<int>{5}, [&](int v) { some = v; }), [&] { ++none; });
  EXPECT_EQ(some, 5);
  EXPECT_EQ(none, 0);
  EXPECT_TRUE(isNone(std::optional<int>{}));
  // Presence counts, not truth: an optional holding 0 is still some.
  EXPECT_TRUE(isSome(std::optional<int>{0}));
  bool flag = false;
  orAssign(flag, true);
  orAssign(flag, false);
  EXPECT_TRUE(flag);
  EXPECT_FALSE(toggled(flag));
  EXPECT_TRUE(isEqual(std::string("a"), std::string("a")));
}

TEST(ResultTest, CatchesAndTransforms) {
  // The closure's exception is stored in the result and rethrown by get().
  auto failed = Result<int>::catching([]() -> int { throw std::runtime_error("bad"); });
  EXPECT_TRUE(failed.isFailure());
  EXPECT_THROW(failed.get(), std::runtime_error);
  auto ok = Result<int>::catching([] { return 7; });
  EXPECT_EQ(ok.get(), 7);

  // A typed failure catches only its own type.
  using Typed = Result<int, std::invalid_argument>;
  EXPECT_TRUE(Typed::catching([]() -> int { throw std::invalid_argument("x"); }).isFailure());
  EXPECT_THROW(Typed::catching([]() -> int { throw std::runtime_error("y"); }), std::runtime_error);

  int seen = 0;
  // The handlers chain on the same result. Had the failure handler run as well, it would have
  // overwritten 7 with -1.
  ok.onSuccess([&](int v) { seen = v; }).onFailure([&](const std::exception_ptr&) { seen = -1; });
  EXPECT_EQ(seen, 7);
  // Changes the result in place: the success 7 becomes an out_of_range failure built from that
  // value, and the next conversion turns the failure into the success 1.
  ok.unconditionallyFail([](int v) { return std::make_exception_ptr(std::out_of_range(std::to_string(v))); });
  EXPECT_THROW(ok.get(), std::out_of_range);
  ok.unconditionallySucceed([](const std::exception_ptr&) { return 1; });
  EXPECT_EQ(ok.get(), 1);
  EXPECT_TRUE(Result<void>::success().isSuccess());
}

TEST(ResultTest, CatchesAnAsynchronousBody) {
  using platform::Async;
  // The body's captures live through the call and are released once.
  auto token = std::make_shared<int>(4);
  auto ok = testing::runTask([token]() -> Async<Result<int>> {
    // The call is stored first and awaited in a later statement, so the temporary lambda is gone
    // by then. A coroutine lambda reads its captures through the closure object, hence the call
    // has to keep that closure itself.
    auto call = Result<int>::catching([token]() -> Async<int> { co_return *token; });
    Result<int> result = co_await call;
    co_return result;
  });
  EXPECT_EQ(ok.get(), 4);
  // Any closure or coroutine frame that still held a copy of the token would push the count above
  // one.
  EXPECT_EQ(token.use_count(), 1);
  auto failed = testing::runTask([]() -> Async<Result<void>> {
    // Without a co_ keyword this lambda is an ordinary function: it throws when called, before any
    // Async exists. Catching therefore has to cover the call of the body as well as the await on
    // it.
    auto call = Result<void>::catching([]() -> Async<void> { throw std::runtime_error("x"); });
    Result<void> result = co_await call;
    co_return result;
  });
  EXPECT_THROW(failed.get(), std::runtime_error);
  using Typed = Result<int, std::invalid_argument>;
  auto typed = testing::runTask([]() -> Async<Typed> {
    auto call = Typed::catching([]() -> Async<int> { throw std::invalid_argument("bad"); });
    Typed result = co_await call;
    co_return result;
  });
  EXPECT_STREQ(typed.failureError().what(), "bad");
  // An exception of another type is not turned into a result; it passes through the await and the
  // outer task and comes out of runTask.
  EXPECT_THROW(testing::runTask([]() -> Async<Typed> {
                 auto call = Typed::catching([]() -> Async<int> { throw std::runtime_error("other"); });
                 Typed result = co_await call;
                 co_return result;
               }),
               std::runtime_error);
}

TEST(CharacterTest, ConstantsAndGraphemeClusters) {
  EXPECT_EQ(Character::delete_, Character::backspace);
  EXPECT_EQ(Character::return_, U'\r');
  // The function keys are numbered consecutively, so f20 lies eight code points after f12: F70F +
  // 8 = F717.
  EXPECT_EQ(Character::f12, U'\uF70F');
  EXPECT_EQ(Character::f20, U'\uF717');
  EXPECT_EQ(Character(Character::command).text(), "\u2318");
  EXPECT_TRUE(Character(Character::f1) == Character::f1);

  // fromText yields a character only if the text is exactly one grapheme cluster, whatever its
  // number of code points; the empty text and "ab" yield none.
  EXPECT_TRUE(Character::fromText("e\u0301"));  // one character, two code points
  EXPECT_TRUE(Character::fromText("\r\n"));
  EXPECT_TRUE(Character::fromText("\U0001F469\u200D\U0001F4BB"));  // a joined emoji
  EXPECT_FALSE(Character::fromText(""));
  EXPECT_FALSE(Character::fromText("ab"));
  // Five code points form three characters: the accented e, the a, and the line break pair.
  EXPECT_EQ(characterCount("e\u0301a\r\n"), 3u);
}

TEST(TextTest, BlankAndTrailingSlash) {
  for (const char* blank : {"", "  ", "\t\n", "\u00A0\u2003", "\r\n"}) {
    EXPECT_TRUE(isBlank(blank)) << blank;
  }
  // The zero-width space does not count as white space, unlike the no-break and em spaces in the
  // list above.
  for (const char* notBlank : {" a ", "\u200B", "x"}) EXPECT_FALSE(isBlank(notBlank)) << notBlank;

  struct Row {
    const char* text;
    const char* trimmed;
  };
  // At most one slash is removed, so "//" becomes "/", and a text that is just "/" keeps it. The
  // last row has a character of several bytes before the slash, which must stay whole.
  for (const Row& row : {Row{"/", "/"}, Row{"//", "/"}, Row{"a/", "a"}, Row{"a", "a"}, Row{"", ""},
                         Row{"\u00E9/", "\u00E9"}}) {
    EXPECT_EQ(trimmingTrailingSlash(row.text), row.trimmed) << row.text;
  }
}

TEST(TextTest, FirstLineAfterAPrefix) {
  auto spaces = [](const Character& c) { return c == Character::space; };
  auto hashes = [](const Character& c) { return c == U'#'; };
  // Characters matching the predicate are skipped, then the text up to the next line break is
  // returned. If nothing remains after skipping, the result is absent and not an empty line. A
  // carriage return with line feed and U+2028 end a line too.
  EXPECT_EQ(firstLine("  ab\ncd", spaces), "ab");
  EXPECT_EQ(firstLine("   ", spaces), std::nullopt);
  EXPECT_EQ(firstLine("", spaces), std::nullopt);
  EXPECT_EQ(firstLine("ab", spaces), "ab");
  EXPECT_EQ(firstLine(" ab\r\ncd", spaces), "ab");
  EXPECT_EQ(firstLine(" ab\u2028cd", spaces), "ab");
  EXPECT_EQ(firstLine("#\nab\ncd", hashes), "\nab");  // the first kept character belongs to the line
}

TEST(TextTest, PathAppendingAndCaseInsensitiveSearch) {
  struct Row {
    const char* text;
    const char* component;
    const char* joined;
  };
  // One slash is dropped if both sides bring one and one is added if neither does. Other slashes
  // stay: "a//" and "/b" meet with three, lose one and give "a//b". An empty side still gets its
  // separator, as in "/a" and "a/".
  for (const Row& row : {Row{"", "a", "/a"}, Row{"a", "", "a/"}, Row{"a/", "/b", "a/b"},
                         Row{"a//", "/b", "a//b"}, Row{"a", "b", "a/b"}, Row{"a/", "b", "a/b"}}) {
    EXPECT_EQ(appendingPath(row.text, row.component), row.joined) << row.text << " + " << row.component;
  }
  std::string path = "usr";
  // Components are joined from left to right by the same rule: usr/local, then usr/local/bin/,
  // whose trailing slash merges with that of "/tool".
  appendPath(path, "/local", "bin/", "/tool");
  EXPECT_EQ(path, "usr/local/bin/tool");

  EXPECT_TRUE(containsCaseInsensitive("Hello World", "WORLD"));
  EXPECT_TRUE(containsCaseInsensitive("anything", ""));
  EXPECT_TRUE(containsCaseInsensitive("", ""));
  EXPECT_FALSE(containsCaseInsensitive("", "a"));
  // Case is ignored beyond ASCII as well, here for an accented capital.
  EXPECT_TRUE(containsCaseInsensitive("\u00C9COLE", "\u00E9cole"));
  EXPECT_FALSE(containsCaseInsensitive("cafe\u0301", "cafe"));  // the "e" is part of an accented character
}

}  // namespace
}  // namespace pelmora
