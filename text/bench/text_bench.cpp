// The engine on hostile text: one long run of combining marks, against a plain label of as many
// characters, laid out cold (every cache dropped) as the first layout of a scene would be; and
// Arabic and Latin words taking turns, itemized into runs per font, script and direction with a
// chain of Debian's Noto fonts, against plain Latin in that chain's first font.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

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

// Noto Sans, then Noto Sans Arabic, as installed by scripts/install-deps test.
Engine noto_engine() {
  static const std::vector<std::byte> files[] = {
      [] {
        std::ifstream in("/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf", std::ios::binary);
        const std::string s((std::istreambuf_iterator<char>(in)), {});
        return std::vector<std::byte>(reinterpret_cast<const std::byte*>(s.data()),
                                      reinterpret_cast<const std::byte*>(s.data()) + s.size());
      }(),
      [] {
        std::ifstream in("/usr/share/fonts/truetype/noto/NotoSansArabic-Regular.ttf",
                         std::ios::binary);
        const std::string s((std::istreambuf_iterator<char>(in)), {});
        return std::vector<std::byte>(reinterpret_cast<const std::byte*>(s.data()),
                                      reinterpret_cast<const std::byte*>(s.data()) + s.size());
      }()};
  tamsel::text::FontCollection fonts;
  fonts.add_font("sans", tamsel::text::FontData{files[0], 0, {}});
  fonts.add_font("arabic", tamsel::text::FontData{files[1], 0, {}});
  fonts.set_family(tamsel::text::FontFamily::Proportional, {"sans", "arabic"});
  return Engine(tamsel::text::Options{}, std::move(fonts));
}

void lay_cold(benchmark::State& state, const std::string& text, bool noto = false) {
  Engine engine = noto ? noto_engine() : roboto_engine();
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

// `chars` characters of words from `words` in turn.
std::string words_of(const std::vector<std::string>& words, int64_t chars) {
  std::string text;
  for (int64_t n = 0, w = 0;; ++w) {
    for (const char byte : words[static_cast<size_t>(w) % words.size()]) {
      if ((static_cast<unsigned char>(byte) & 0xC0) != 0x80 && n++ == chars) return text;
      text += byte;
    }
  }
}

// An Arabic word, a Latin one, a number: runs of two fonts, two scripts and both directions.
void BM_MixedDirections(benchmark::State& state) {
  lay_cold(state,
           words_of({"\u0645\u0631\u062D\u0628\u0627 ", "lorem ", "2020 ",
                     "\u0628\u0627\u0644\u0639\u0627\u0644\u0645 "},
                    state.range(0)),
           true);
}

// The same number of characters of plain Latin in the chain's first font: one run.
void BM_PlainTextNoto(benchmark::State& state) {
  lay_cold(state, words_of({"lorem ", "ipsum ", "dolor ", "sit "}, state.range(0)), true);
}

}  // namespace

BENCHMARK(BM_MixedDirections)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainTextNoto)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MarkRun)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainText)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
