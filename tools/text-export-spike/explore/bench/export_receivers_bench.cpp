// The web engines rendering a batch like --export's over the recorded scene: 5 strategies × 12
// passes (6 zooms at pixel ratios 1 and 2) × SVG and HTML = 120 small files, each with a few
// marked labels in our embedded Roboto. Each engine's whole render is one iteration, browser
// starts included; compare medians of repetitions (--benchmark_repetitions=3).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "paint/font.h"
#include "text_export_explore/export_receiver.h"
#include "text_export_explore/output.h"

namespace text_export_spike::explore {
namespace {

namespace fs = std::filesystem;

// Each file holds this many labels, each in a 50 px slot before zoom, so a page is 300 px tall at
// zoom 1.
constexpr int kLabels = 6;
// Six zooms at two pixel ratios give the 12 passes; with 5 strategies and 2 formats that makes 120
// files.
constexpr float kZooms[] = {0.5f, 0.75f, 1.0f, 1.5f, 2.0f, 3.0f};

// The files, written once per process into `dir` (the font referenced beside them, as an exporter
// that does not embed it would).
std::vector<ExportFile> write_files(const fs::path& dir) {
  fs::create_directories(dir);
  // The font bytes go into a file beside the pages, and both formats load it by relative URL
  // through the @font-face rule below, under the family name R.
  std::ofstream(dir / "roboto.ttf", std::ios::binary)
      .write(reinterpret_cast<const char*>(tamsel::paint::ROBOTO.data()),
             static_cast<std::streamsize>(tamsel::paint::ROBOTO.size()));
  const std::string face = "@font-face{font-family:R;src:url(roboto.ttf)}";
  std::vector<ExportFile> files;
  for (const float ratio : {1.0f, 2.0f}) {
    for (const float zoom : kZooms) {
      for (int strategy = 0; strategy < 5; ++strategy) {
        // Page size scales with zoom and is cut to whole CSS pixels: at zoom 1.5 the page is 330
        // by 450 and the font size is 18.
        const int width = static_cast<int>(220 * zoom);
        const int height = static_cast<int>(50 * kLabels * zoom);
        const float size = 12 * zoom;
        std::ostringstream stem, svg, html;
        // The strategy number only enters the file name; ostream prints these floats without
        // trailing zeros, so zoom 1.5 at ratio 2 gives "s0-z1.5-r2".
        stem << "s" << strategy << "-z" << zoom << "-r" << ratio;
        svg << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << width << "\" height=\""
            << height << "\"><style>" << face << "</style>";
        html << "<!doctype html><meta charset=\"utf-8\"><style>" << face
             << "body{margin:0;font-family:R;font-size:" << size
             << "px}div{position:absolute;width:" << 200 * zoom << "px}</style>";
        for (int l = 0; l < kLabels; ++l) {
          // Each label's baseline sits 20 px into its 50 px slot, scaled by zoom: label 2 at zoom
          // 1.5 is at y 180.
          const float y = static_cast<float>(50 * l + 20) * zoom;
          // The SVG gives each label two fixed rows, the second 1.2em lower, while the HTML div
          // wraps one longer text at 200 px times the zoom.
          svg << "<text data-label=\"" << l << "\" x=\"4\" y=\"" << y
              << "\" font-family=\"R\" font-size=\"" << size
              << "\"><tspan data-row=\"0\">Sensor fusion: accelerometer,</tspan><tspan "
                 "data-row=\"1\" x=\"4\" dy=\"1.2em\">gyroscope and magnetometer</tspan></text>";
          html << "<div data-label=\"" << l << "\" style=\"top:" << y
               << "px\">Sensor fusion: accelerometer, gyroscope and magnetometer feed a filter"
                  "</div>";
        }
        // Each temporary stream is flushed and closed at the end of its statement, so both files
        // are complete on disk before their entries are recorded.
        std::ofstream(dir / (stem.str() + ".svg")) << svg.str() << "</svg>\n";
        std::ofstream(dir / (stem.str() + ".html")) << html.str() << "\n";
        for (const char* ext : {".svg", ".html"}) {
          // The format comes from the extension's second character: 's' for .svg, 'h' for .html.
          files.push_back({.path = (dir / (stem.str() + ext)).string(),
                           .format = ext[1] == 's' ? ExportFormat::Svg : ExportFormat::Html,
                           .width_css = width,
                           .height_css = height,
                           .pixel_ratio = ratio,
                           .labels = kLabels});
        }
      }
    }
  }
  return files;
}

void render_all(benchmark::State& state,
                std::unique_ptr<ExportReceiver> (*make)(const PeerOptions&)) {
  const fs::path dir =
      fs::temp_directory_path() / ("export_receivers_bench_" + std::to_string(::getpid()));
  const std::vector<ExportFile> files = write_files(dir / "files");
  // The receiver uses default peer options. If it gives a reason it is unavailable, the benchmark
  // is marked skipped before any timing starts.
  const std::unique_ptr<ExportReceiver> receiver = make(PeerOptions{});
  if (const auto why = receiver->unavailable()) {
    state.SkipWithError(why->c_str());
    return;
  }
  for (auto _ : state) {
    try {
      // One iteration renders all 120 files into the out directory. An OutputError stops the loop
      // and shows its message as the skip reason instead of propagating.
      benchmark::DoNotOptimize(receiver->render(files, (dir / "out").string()));
    } catch (const OutputError& error) {
      state.SkipWithError(error.message().c_str());
      break;
    }
  }
  state.counters["files"] = static_cast<double>(files.size());
  // Removes the pages, the font and the renders. The directory name carries the pid, so runs in
  // separate processes do not share files.
  fs::remove_all(dir);
}

void BM_Chromium(benchmark::State& state) { render_all(state, make_chromium_receiver); }
void BM_Firefox(benchmark::State& state) { render_all(state, make_firefox_receiver); }
void BM_WebKit(benchmark::State& state) { render_all(state, make_webkit_receiver); }

// One iteration per repetition, timed as wall-clock time rather than this process's CPU time,
// since a whole render with its browser starts is the unit measured.
BENCHMARK(BM_Chromium)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_Firefox)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_WebKit)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
}  // namespace text_export_spike::explore

BENCHMARK_MAIN();
