// Parse throughput over the web-platform-tests inputs, and growth on long inputs.
#include <benchmark/benchmark.h>

#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "url/url.hpp"
#include "wpt_data.hpp"

namespace {

// One test input, plus its base already parsed when the entry has one.
struct Case {
  std::string input;
  std::optional<url::Url> base;
};

const std::vector<Case>& cases() {
  // Built once, on first call, so loading the data and parsing the bases stay outside the timed
  // loops.
  static const std::vector<Case> all = [] {
    std::vector<Case> out;
    const auto data = url_testdata::load(url_testdata::wpt_path());
    for (const auto& entry : data) {
      // Bare string entries are skipped. Only object entries supply an input.
      if (entry.is_string()) continue;
      Case c;
      c.input = entry["input"].get<std::string>();
      if (entry.contains("base") && !entry["base"].is_null()) {
        // A base that fails to parse leaves the optional empty, so its input is then parsed with
        // no base.
        c.base = url::parse(entry["base"].get<std::string>());
      }
      out.push_back(std::move(c));
    }
    return out;
  }();
  return all;
}

// One item is one input parsed (successfully or not) against its base.
void BM_ParseTestDataInputs(benchmark::State& state) {
  const auto& all = cases();
  for (auto _ : state) {
    for (const auto& c : all) {
      auto u = url::parse(c.input, c.base ? &*c.base : nullptr);
      benchmark::DoNotOptimize(u);
    }
  }
  // Items are iterations times the number of cases.
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(all.size()));
}
BENCHMARK(BM_ParseTestDataInputs);

// Typical addresses the shell sees.
void BM_ParseShellAddresses(benchmark::State& state) {
  const std::string inputs[] = {"http://127.0.0.1:8000/app/index.html?x=1",
                                "https://example.com/path/to/page#top", "about:blank"};
  for (auto _ : state) {
    for (const auto& s : inputs) {
      auto u = url::parse(s);
      benchmark::DoNotOptimize(u);
    }
  }
  // Three inputs are parsed per iteration.
  state.SetItemsProcessed(state.iterations() * 3);
}
BENCHMARK(BM_ParseShellAddresses);

std::string repeat_to(std::string prefix, const std::string& unit, std::size_t size) {
  while (prefix.size() < size) prefix += unit;
  return prefix;
}

void run_long(benchmark::State& state, const std::string& input) {
  for (auto _ : state) {
    auto u = url::parse(input);
    benchmark::DoNotOptimize(u);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(input.size()));
  // The input length is the N that Complexity() fits the timings against.
  state.SetComplexityN(static_cast<benchmark::IterationCount>(input.size()));
}

void BM_LongDotDotPath(benchmark::State& state) {
  run_long(state, repeat_to("http://h", "/..", static_cast<std::size_t>(state.range(0))));
}
void BM_LongPlainPath(benchmark::State& state) {
  run_long(state, repeat_to("http://h/", "a", static_cast<std::size_t>(state.range(0))));
}
void BM_LongUserinfo(benchmark::State& state) {
  run_long(state, repeat_to("http://", "a:@", static_cast<std::size_t>(state.range(0))) + "h/");
}
void BM_LongIdnHost(benchmark::State& state) {
  // Each unit is a two-byte UTF-8 "é" label followed by a dot.
  run_long(state,
           repeat_to("http://", "\xC3\xA9.", static_cast<std::size_t>(state.range(0))) + "com/");
}
// Input lengths run from 16 KiB to 4 MiB in steps of four: 16 KiB, 64 KiB, 256 KiB, 1 MiB and 4
// MiB.
BENCHMARK(BM_LongDotDotPath)->RangeMultiplier(4)->Range(1 << 14, 1 << 22)->Complexity();
BENCHMARK(BM_LongPlainPath)->RangeMultiplier(4)->Range(1 << 14, 1 << 22)->Complexity();
BENCHMARK(BM_LongUserinfo)->RangeMultiplier(4)->Range(1 << 14, 1 << 22)->Complexity();
BENCHMARK(BM_LongIdnHost)->RangeMultiplier(4)->Range(1 << 14, 1 << 22)->Complexity();

}  // namespace

BENCHMARK_MAIN();
