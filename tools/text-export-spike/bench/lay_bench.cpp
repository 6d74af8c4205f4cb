// Lay throughput on the built-in label texts at every pass's scale, against the floor of the same
// requests: HarfBuzz shaping plus ICU line breaking of each paragraph.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "floor_layouter.h"
#include "paint/font.h"
#include "text/engine.h"
#include "text/testing/bare_roboto.h"
#include "text_export_spike/layouter.h"

namespace {

using text_export_spike::Hinting;
using text_export_spike::Label;
using text_export_spike::Layouter;
namespace text = tamsel::text;
namespace bare = tamsel::text::testing;

const std::vector<Label>& labels() {
  static const std::vector<Label> all = {
      {"AVATAR Wave To Ty Yo P. F. LT", std::nullopt, 14.0f},
      {"office affinity fluff affluent finally", std::nullopt, 14.0f},
      {"Transfer function H(s) = K / (1 + sτ)", std::nullopt, 13.0f},
      {"±5 V → 3.3 V · 10 µF · 47 kΩ · 25 °C", std::nullopt, 12.0f},
      {"1,234.56 · 0x7FFF_FFFF · v2.0.1-rc3", std::nullopt, 12.0f},
      {"The regulator keeps the rail within tolerance while the load steps from idle to full "
       "draw; the loop compensation trades overshoot for settling time.",
       180.0f, 12.0f},
      {"Sensor fusion: accelerometer, gyroscope and magnetometer feed an extended Kalman filter "
       "whose covariance is re-seeded on every calibration.",
       240.0f, 16.0f},
      {"Waveform AV-To-Ty kerning", std::nullopt, 48.0f},
      {"office affinity", std::nullopt, 48.0f},
  };
  return all;
}

struct Scale {
  float zoom, ratio;
};
const std::vector<Scale>& scales() {
  static const std::vector<Scale> all = [] {
    std::vector<Scale> s;
    for (const float ratio : {1.0f, 2.0f}) {
      for (const float zoom : {0.1f, 0.25f, 0.5f, 1.0f, 2.0f, 4.0f}) s.push_back({zoom, ratio});
    }
    return s;
  }();
  return all;
}

// The request Layouter::lay builds.
text::LayoutRequest request_for(const Label& label, float zoom) {
  text::LayoutRequest r;
  r.text = label.text;
  r.section.end = label.text.size();
  r.section.format.size = label.font_size * zoom;
  r.wrap.max_width =
      label.wrap_width ? *label.wrap_width * zoom : std::numeric_limits<float>::infinity();
  return r;
}

std::unique_ptr<text::Engine> make_engine() {
  text::FontCollection fonts;
  fonts.add_font("roboto", text::FontData{tamsel::paint::ROBOTO, 0, {}});
  fonts.set_family(text::FontFamily::Proportional, {"roboto"});
  return std::make_unique<text::Engine>(text::Options{}, std::move(fonts));
}

constexpr int64_t kRequests = 9 * 12;

// Floor: shape each request's paragraph once with HarfBuzz (font units, hb-ot) and walk ICU's
// line-break opportunities over it.
void BM_Floor(benchmark::State& state) {
  const bare::HbFont font = bare::roboto_font();
  const bare::HbBuffer owned_buffer = bare::buffer();
  hb_buffer_t* buffer = owned_buffer.get();
  const bare::BreakIterator breaks = bare::break_iterator(UBRK_LINE);
  for (auto _ : state) {
    for (size_t s = 0; s < scales().size(); ++s) {
      for (const Label& label : labels()) {
        hb_buffer_clear_contents(buffer);
        hb_buffer_add_utf8(buffer, label.text.data(), static_cast<int>(label.text.size()), 0, -1);
        hb_buffer_guess_segment_properties(buffer);
        hb_buffer_set_direction(buffer, HB_DIRECTION_LTR);
        hb_shape(font.get(), buffer, nullptr, 0);
        benchmark::DoNotOptimize(hb_buffer_get_glyph_positions(buffer, nullptr));
        const bare::BreakText over(breaks.get(), label.text);
        int32_t count = 0;
        for (int32_t b = ubrk_first(breaks.get()); b != UBRK_DONE; b = ubrk_next(breaks.get())) {
          ++count;
        }
        benchmark::DoNotOptimize(count);
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * kRequests);
}
BENCHMARK(BM_Floor);

// Every request misses every cache: shaping, breaking and layout from scratch.
void BM_LayColdMiss(benchmark::State& state) {
  auto engine = make_engine();
  std::vector<text::LayoutRequest> requests;
  for (const Scale& s : scales()) {
    for (const Label& label : labels()) requests.push_back(request_for(label, s.zoom));
  }
  for (auto _ : state) {
    for (size_t i = 0; i < requests.size(); ++i) {
      engine->clear_caches();
      benchmark::DoNotOptimize(&engine->layout_view(requests[i], scales()[i / 9].ratio));
    }
  }
  state.SetItemsProcessed(state.iterations() * kRequests);
}
BENCHMARK(BM_LayColdMiss);

// The run's case: the layout cache misses (a new, ineffective first-row minimum height each round
// makes a new key) while the paragraph's shaping and breaks are served from the paragraph cache.
void BM_LayLayoutMiss(benchmark::State& state) {
  auto engine = make_engine();
  std::vector<text::LayoutRequest> requests;
  for (const Scale& s : scales()) {
    for (const Label& label : labels()) requests.push_back(request_for(label, s.zoom));
  }
  // Heights far below a row's own height change nothing; 2^24 rounds before a key repeats.
  uint32_t round = 0;
  for (auto _ : state) {
    round = (round + 1) & 0xFFFFFF;
    for (size_t i = 0; i < requests.size(); ++i) {
      requests[i].first_row_min_height = static_cast<float>(round) * 1e-9f;
      benchmark::DoNotOptimize(&engine->layout_view(requests[i], scales()[i / 9].ratio));
    }
  }
  state.SetItemsProcessed(state.iterations() * kRequests);
}
BENCHMARK(BM_LayLayoutMiss);

// Every built-in label at every scale, laid out once to warm the cache and then again and again.
template <typename L>
void lay_hits(benchmark::State& state, L& layouter) {
  for (const Scale& s : scales()) {
    for (const Label& label : labels()) layouter.lay(label, s.zoom, s.ratio);
  }
  for (auto _ : state) {
    for (const Scale& s : scales()) {
      for (const Label& label : labels())
        benchmark::DoNotOptimize(layouter.lay(label, s.zoom, s.ratio));
    }
  }
  state.SetItemsProcessed(state.iterations() * kRequests);
}

// Layouter::lay served from the layout cache, with the conversion to Row records.
void BM_LayouterHit(benchmark::State& state) {
  Layouter layouter(Hinting::Off);
  lay_hits(state, layouter);
}
BENCHMARK(BM_LayouterHit);

// The floor of a hit: one hash lookup and a copy of the rows (bench/floor_layouter.h).
void BM_FloorHit(benchmark::State& state) {
  text_export_spike::FloorLayouter layouter(Hinting::Off);
  lay_hits(state, layouter);
}
BENCHMARK(BM_FloorHit);

// The engine's cache lookup alone, borrowing the cached layout.
void BM_EngineHit(benchmark::State& state) {
  auto engine = make_engine();
  std::vector<text::LayoutRequest> requests;
  for (const Scale& s : scales()) {
    for (const Label& label : labels()) requests.push_back(request_for(label, s.zoom));
  }
  for (size_t i = 0; i < requests.size(); ++i) engine->layout(requests[i], scales()[i / 9].ratio);
  for (auto _ : state) {
    for (size_t i = 0; i < requests.size(); ++i) {
      benchmark::DoNotOptimize(&engine->layout_view(requests[i], scales()[i / 9].ratio));
    }
  }
  state.SetItemsProcessed(state.iterations() * kRequests);
}
BENCHMARK(BM_EngineHit);

}  // namespace

BENCHMARK_MAIN();
