// The engine on hostile text: one long run of combining marks, against a plain label of as many
// characters, laid out cold (every cache dropped) as the first layout of a scene would be.
#include <benchmark/benchmark.h>

#include <string>

#include "paint/font.h"
#include "text/engine.h"

namespace {

using tamsel::text::Engine;

Engine roboto_engine() {
  tamsel::text::FontCollection fonts;
  fonts.add_font("roboto", tamsel::text::FontData{tamsel::paint::ROBOTO, 0, {}});
  fonts.set_family(tamsel::text::FontFamily::Proportional, {"roboto"});
  return Engine(tamsel::text::Options{}, std::move(fonts));
}

void lay_cold(benchmark::State& state, const std::string& text) {
  Engine engine = roboto_engine();
  tamsel::text::LayoutRequest request;
  request.text = text;
  request.section.format.size = 12.0f;
  request.wrap.max_width = 300.0f;
  for (auto _ : state) {
    engine.clear_caches();
    benchmark::DoNotOptimize(engine.layout(request, 1.0f));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// "a" and then U+0301 COMBINING ACUTE ACCENT, range(0) characters in all.
void BM_MarkRun(benchmark::State& state) {
  std::string text = "a";
  for (int64_t i = 1; i < state.range(0); ++i) text += "\xCC\x81";
  lay_cold(state, text);
}

// Words of plain Latin letters, range(0) characters in all.
void BM_PlainText(benchmark::State& state) {
  std::string text;
  while (static_cast<int64_t>(text.size()) < state.range(0)) text += "lorem ipsum dolor sit amet ";
  text.resize(static_cast<size_t>(state.range(0)));
  lay_cold(state, text);
}

}  // namespace

BENCHMARK(BM_MarkRun)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainText)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
