// Throughput of the JSON coders and the JSON serialiser on a list of small
// records, the shape of most messages the runtime exchanges.

#include <benchmark/benchmark.h>

#include <optional>
#include <string>
#include <vector>

#include <boost/json/value.hpp>

#include "Platform/Coding/Codable.hpp"
#include "Platform/Foundation/JSONDecoder.hpp"
#include "Platform/Foundation/JSONEncoder.hpp"
#include "Platform/Foundation/JSONSerialization.hpp"
#include "Platform/Foundation/PropertyListDecoder.hpp"
#include "Platform/Foundation/PropertyListEncoder.hpp"

namespace {

// The coders are given no code for this type: the fields they can find come from the
// Boost.Describe list below, so a field added here has to be added there too.
struct Item {
  std::int64_t id = 0;
  std::string title;
  double score = 0;
  std::vector<std::string> tags;
  std::optional<std::string> url;
};
BOOST_DESCRIBE_STRUCT(Item, (), (id, title, score, tags, url))

std::vector<Item> items(std::size_t n) {
  std::vector<Item> out;
  for (std::size_t i = 0; i < n; ++i) {
    // The values follow the order in which the fields are declared. Odd records carry a URL and
    // even ones none, so both states of the optional occur from two records up: record 3 has score
    // 0.75 and a URL ending in 3, record 2 has score 0.5 and no URL.
    out.push_back({static_cast<std::int64_t>(i), "Item number " + std::to_string(i), i * 0.25,
                   {"alpha", "beta"}, i % 2 ? std::optional<std::string>("https://example.test/" + std::to_string(i))
                                            : std::nullopt});
  }
  return out;
}

void BM_JSONEncode(benchmark::State& state) {
  auto list = items(static_cast<std::size_t>(state.range(0)));
  platform::JSONEncoder encoder;
  for (auto _ : state) benchmark::DoNotOptimize(encoder.encode(list));
  // Counts records rather than calls, so the rates for 1 and 1000 can be compared: 10 iterations
  // over 1000 records count as 10,000.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_JSONEncode)->Arg(1)->Arg(1000);

void BM_JSONDecode(benchmark::State& state) {
  // Encoded once before the loop, so only decoding is timed.
  auto data = platform::JSONEncoder().encode(items(static_cast<std::size_t>(state.range(0))));
  platform::JSONDecoder decoder;
  for (auto _ : state) benchmark::DoNotOptimize(decoder.decode<std::vector<Item>>(data));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_JSONDecode)->Arg(1)->Arg(1000);

// Decoding a value already parsed (a native method's parameters) skips the text.
void BM_JSONValueDecode(benchmark::State& state) {
  auto value = platform::JSONEncoder().encodeToJSONValue(items(static_cast<std::size_t>(state.range(0))));
  platform::JSONDecoder decoder;
  for (auto _ : state) benchmark::DoNotOptimize(decoder.decode<std::vector<Item>>(value));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_JSONValueDecode)->Arg(1)->Arg(1000);

void BM_JSONSerializationRoundTrip(benchmark::State& state) {
  // The view is taken from a temporary, so the text is copied into a string that outlives this
  // statement.
  auto text = std::string(platform::JSONEncoder().encode(items(1000)).asStringView());
  for (auto _ : state) {
    auto value = platform::JSONSerialization::jsonObject(text);
    benchmark::DoNotOptimize(platform::JSONSerialization::string(value));
  }
  // Each pass both parses and writes, but the text's size is counted once, so the rate is that of
  // whole round trips.
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_JSONSerializationRoundTrip);

void BM_PropertyListRoundTrip(benchmark::State& state) {
  auto list = items(1000);
  platform::PropertyListEncoder encoder;
  platform::PropertyListDecoder decoder;
  for (auto _ : state) benchmark::DoNotOptimize(decoder.decode<std::vector<Item>>(encoder.encode(list)));
  // The 1000 has to match the size of the list built above.
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_PropertyListRoundTrip);

}  // namespace
