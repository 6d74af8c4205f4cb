// The whole t1_zoom run against its floor: shaping and line-breaking every distinct paragraph
// the run lays out exactly once, with the same libraries and font.
#include <benchmark/benchmark.h>
#include <hb.h>
#include <sys/resource.h>
#include <unicode/ubrk.h>
#include <unicode/utext.h>

#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "paint/font.h"
#include "text_export_spike/corpus.h"
#include "text_export_spike/report.h"
#include "text_export_spike/sweep.h"

namespace text_export_spike {
namespace {

// Every paragraph a run lays out: the labels' own and the trimmed rows of their reference layouts.
std::vector<std::string> distinct_paragraphs(const std::vector<Label>& corpus) {
  std::set<std::string> paragraphs;
  Layouter reference(Hinting::Off);
  for (const Label& label : corpus) {
    std::string_view text = label.text;
    for (size_t end; (end = text.find('\n')) != std::string_view::npos; text.remove_prefix(end + 1)) {
      paragraphs.emplace(text.substr(0, end));
    }
    paragraphs.emplace(text);
    for (const Row& row : reference.lay(label, 1.0f, 1.0f)) {
      paragraphs.emplace(trim_trailing_white_space(row.text));
    }
  }
  return {paragraphs.begin(), paragraphs.end()};
}

void BM_WholeRun(benchmark::State& state) {
  const std::vector<Label> corpus = labels();
  size_t lines = 0;
  for (auto _ : state) {
    run_sweep(corpus, [&](std::string_view) { ++lines; });
  }
  benchmark::DoNotOptimize(lines);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
  state.counters["labels"] = static_cast<double>(corpus.size());
}

void BM_Floor_ShapeAndBreakEachParagraphOnce(benchmark::State& state) {
  const std::vector<std::string> paragraphs = distinct_paragraphs(labels());
  const auto* bytes = reinterpret_cast<const char*>(tamsel::paint::ROBOTO.data());
  hb_blob_t* blob = hb_blob_create(bytes, static_cast<unsigned>(tamsel::paint::ROBOTO.size()),
                                   HB_MEMORY_MODE_READONLY, nullptr, nullptr);
  hb_face_t* face = hb_face_create(blob, 0);
  hb_font_t* font = hb_font_create(face);
  hb_buffer_t* buffer = hb_buffer_create();
  UErrorCode status = U_ZERO_ERROR;
  UBreakIterator* breaks = ubrk_open(UBRK_LINE, "", nullptr, 0, &status);
  UText* text = nullptr;

  size_t glyphs = 0, opportunities = 0;
  for (auto _ : state) {
    for (const std::string& paragraph : paragraphs) {
      hb_buffer_clear_contents(buffer);
      hb_buffer_add_utf8(buffer, paragraph.data(), static_cast<int>(paragraph.size()), 0, -1);
      hb_buffer_guess_segment_properties(buffer);
      hb_buffer_set_direction(buffer, HB_DIRECTION_LTR);
      hb_shape(font, buffer, nullptr, 0);
      glyphs += hb_buffer_get_length(buffer);

      text = utext_openUTF8(text, paragraph.data(), static_cast<int64_t>(paragraph.size()), &status);
      ubrk_setUText(breaks, text, &status);
      for (int32_t at = ubrk_first(breaks); at != UBRK_DONE; at = ubrk_next(breaks)) ++opportunities;
    }
  }
  benchmark::DoNotOptimize(glyphs + opportunities);
  state.counters["paragraphs"] = static_cast<double>(paragraphs.size());
  utext_close(text);
  ubrk_close(breaks);
  hb_buffer_destroy(buffer);
  hb_font_destroy(font);
  hb_face_destroy(face);
  hb_blob_destroy(blob);
}

BENCHMARK(BM_WholeRun)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Floor_ShapeAndBreakEachParagraphOnce)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace text_export_spike

BENCHMARK_MAIN();
