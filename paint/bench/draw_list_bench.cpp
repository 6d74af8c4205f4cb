// Reading a large draw list: ours building every record, against RapidJSON's SAX reader (full
// precision numbers, nothing built) and simdjson's DOM parser, on the same generated text.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <rapidjson/reader.h>
#include <simdjson.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "paint/record.h"

// Heap accounting: every allocation of the process goes through these, so the peak above a
// baseline measures what one read needs.
namespace {
// Sizes come from malloc_usable_size, so the counters track what the allocator actually handed
// out, not what was requested.
size_t g_heap_now = 0;
// Reset by measure_heap to the current level before each measured read.
size_t g_heap_peak = 0;

void* counted(void* p) {
  // Throws bad_alloc on failure, as a replaced operator new must.
  if (!p) throw std::bad_alloc();
  g_heap_now += malloc_usable_size(p);
  if (g_heap_now > g_heap_peak) g_heap_peak = g_heap_now;
  return p;
}
void uncounted(void* p) {
  // Deleting a null pointer must do nothing and must not change the count.
  if (!p) return;
  g_heap_now -= malloc_usable_size(p);
  std::free(p);
}
}  // namespace

// A zero-size request is turned into one byte so that new still returns a distinct non-null
// pointer.
void* operator new(size_t size) { return counted(std::malloc(size ? size : 1)); }
void* operator new(size_t size, std::align_val_t align) {
  const auto a = static_cast<size_t>(align);
  // aligned_alloc needs a size that is a multiple of the alignment, so the size is rounded up: 100
  // bytes at alignment 64 becomes 128.
  return counted(std::aligned_alloc(a, (size + a - 1) / a * a));
}
// Every delete form goes through uncounted. The sized forms ignore the size, because the usable
// size is what was counted.
void operator delete(void* p) noexcept { uncounted(p); }
void operator delete(void* p, size_t) noexcept { uncounted(p); }
void operator delete(void* p, std::align_val_t) noexcept { uncounted(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { uncounted(p); }

namespace {

// 100 << 20 bytes, that is 100 MiB.
constexpr size_t kTargetBytes = size_t{100} << 20;

// A dashboard-like frame repeated until the text passes the target: mostly text operations of
// the three kinds and polylines of 50 to 250 points, with coordinates at two decimals.
const std::string& document() {
  // Built once on the first call and shared by all three benchmarks, so each one reads identical
  // text. Building it never falls inside a timing loop.
  static const std::string text = [] {
    std::mt19937 rng(12345);
    std::uniform_real_distribution<double> coord(0, 1600);
    // kind's ten outcomes also index the ten entries of kWords. As an operation choice, 0 to 3
    // gives Text, 4 TextWrapped, 5 RotatedText, 6 to 8 Line and 9 Rect.
    std::uniform_int_distribution<int> points(50, 250), byte(0, 255), kind(0, 9), words(1, 6);
    static const char* const kWords[] = {"Window",    "Revenue", "Q3", "Latency (ms)", "Tokyo",
                                         "São Paulo", "Total",   "—",  "42.7%",        "Zoom"};
    std::string out = "[\n";
    char buffer[160];
    auto num = [&](double v) {
      // Coordinates are printed with two decimals, which stay far below the buffer's 160 bytes.
      const int n = std::snprintf(buffer, sizeof buffer, "%.2f", v);
      out.append(buffer, static_cast<size_t>(n));
    };
    auto pos = [&] {
      out += R"({"x":)";
      num(coord(rng));
      out += R"(,"y":)";
      num(coord(rng));
      out += '}';
    };
    auto color = [&] {
      out += '[' + std::to_string(byte(rng)) + ',' + std::to_string(byte(rng)) + ',' +
             std::to_string(byte(rng)) + ",255]";
    };
    auto rect = [&] {
      out += R"({"min":)";
      pos();
      out += R"(,"max":)";
      pos();
      out += '}';
    };
    auto text_fields = [&] {
      out += R"(,"anchor":["Min","Center"],"text":")";
      for (int w = words(rng); w > 0; --w) {
        out += kWords[kind(rng)];
        if (w > 1) out += ' ';
      }
      out += R"(","font":{"size":13.5,"family":"Proportional"},"color":)";
      color();
    };
    bool first = true;
    // Stops once the text reaches the target, so the final size exceeds it by less than one
    // operation.
    while (out.size() < kTargetBytes) {
      if (!first) out += ",\n";
      first = false;
      const int k = kind(rng);
      if (k < 4) {
        out += R"({"Text":{"rect":)";
        rect();
        text_fields();
        out += "}}";
      } else if (k == 4) {
        out += R"({"TextWrapped":{"rect":)";
        rect();
        text_fields();
        out += R"(,"max_width":)";
        num(coord(rng) / 4);
        out += "}}";
      } else if (k == 5) {
        out += R"({"RotatedText":{"pos":)";
        pos();
        text_fields();
        out += R"(,"angle":-1.5707964}})";
      } else if (k < 9) {
        out += R"({"Line":{"points":[)";
        for (int i = points(rng); i > 0; --i) {
          pos();
          if (i > 1) out += ',';
        }
        out += R"(],"stroke":{"width":1.5,"color":)";
        color();
        out += "}}}";
      } else {
        out += R"({"Rect":{"rect":)";
        rect();
        out += R"(,"rounding":4.0,"fill":)";
        color();
        out += R"(,"stroke":{"width":0.0,"color":[0,0,0,0]}}})";
      }
    }
    out += "\n]\n";
    return out;
  }();
  return text;
}

// Divides by 2^20 so every counter is in MiB.
double mb(size_t bytes) { return static_cast<double>(bytes) / (1 << 20); }

// Runs `read` once outside the timing and records the heap it needed at its peak and the heap it
// left behind in `kept` (destroyed afterwards).
template <class Read>
void measure_heap(benchmark::State& state, Read&& read) {
  // The baseline is taken on entry, which leaves out the already generated document; the peak is
  // reset to it.
  const size_t base = g_heap_now;
  g_heap_peak = base;
  {
    // The result lives until the end of this block, so kept_MB is what it retains. peak_MB is read
    // after it is destroyed and still holds the highest level reached.
    auto kept = read();
    benchmark::DoNotOptimize(kept);
    state.counters["kept_MB"] = mb(g_heap_now - base);
  }
  state.counters["peak_MB"] = mb(g_heap_peak - base);
  state.counters["text_MB"] = mb(document().size());
}

void BM_TamselRecords(benchmark::State& state) {
  const std::string& text = document();
  size_t ops = 0;
  measure_heap(state, [&] {
    std::vector<tamsel::paint::DrawOp> result;
    try {
      // On a read error, the benchmark is marked skipped and an empty result is kept.
      result = tamsel::paint::read_draw_list(text);
    } catch (const tamsel::json::Error& e) {
      state.SkipWithError(e.message().c_str());
    }
    ops = result.size();
    return result;
  });
  // Each iteration builds and then destroys every record, so allocation and freeing are inside the
  // timing.
  for (auto _ : state) {
    auto result = tamsel::paint::read_draw_list(text);
    benchmark::DoNotOptimize(result);
  }
  state.counters["ops"] = static_cast<double>(ops);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// BaseReaderHandler sends every event it does not override to Default, so values counts scalars,
// keys and the start and end of each object and array.
struct CountingHandler : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, CountingHandler> {
  size_t values = 0;
  bool Default() {
    ++values;
    return true;
  }
};

void BM_RapidJsonSax(benchmark::State& state) {
  const std::string& text = document();
  auto parse = [&] {
    CountingHandler handler;
    rapidjson::Reader reader;
    rapidjson::StringStream stream(text.c_str());
    // kParseFullPrecisionFlag asks RapidJSON for its full-precision number parsing, so its numbers
    // are held to a similar accuracy.
    if (!reader.Parse<rapidjson::kParseFullPrecisionFlag>(stream, handler)) {
      state.SkipWithError("RapidJSON rejected the text");
    }
    // Returning the count gives measure_heap something to keep; since nothing is built, kept_MB
    // measures only what RapidJSON keeps.
    return handler.values;
  };
  measure_heap(state, parse);
  for (auto _ : state) benchmark::DoNotOptimize(parse());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_SimdjsonDom(benchmark::State& state) {
  // The padded copy is made once, outside measurement; simdjson requires padding past the end of
  // its input.
  const simdjson::padded_string padded(document());
  measure_heap(state, [&] {
    // The parser is held by unique_ptr so that it and its document buffers are what the lambda
    // returns and count toward kept_MB.
    auto parser = std::make_unique<simdjson::dom::parser>();
    if (parser->parse(padded).error()) state.SkipWithError("simdjson rejected the text");
    return parser;
  });
  // Reused as simdjson intends: its buffers are allocated and touched before the timing.
  simdjson::dom::parser parser;
  // One warm-up parse allocates the reusable buffers before timing starts, so the timed parses
  // reuse them.
  if (parser.parse(padded).error()) state.SkipWithError("simdjson rejected the text");
  for (auto _ : state) {
    auto element = parser.parse(padded);
    benchmark::DoNotOptimize(element);
  }
  // Labels the run with the simdjson implementation chosen at runtime for this CPU.
  state.SetLabel(simdjson::get_active_implementation()->name());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * padded.size()));
}

// Real time is reported rather than CPU time, in milliseconds.
BENCHMARK(BM_TamselRecords)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RapidJsonSax)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SimdjsonDom)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // ru_maxrss is in kilobytes on Linux, hence the division by 1024. It covers the whole process,
  // text and allocator overhead included, across all benchmarks run.
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("process peak RSS %.1f MB (text %.1f MB)\n",
              static_cast<double>(usage.ru_maxrss) / 1024, mb(document().size()));
  return 0;
}
