// The export step of the pipeline: per pass, every strategy's files written, rendered by every
// receiver and measured against our own picture.
#include <fontconfig/fontconfig.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>

#include "ink.h"
#include "markup.h"
#include "peers/common.h"
#include "peers/temp_dir.h"
#include "text_export_explore/export.h"
#include "text_export_explore/output.h"
#include "text_export_explore/png.h"
#include "text_export_explore/progress.h"
#include "text_export_explore/report_files.h"

namespace text_export_spike::explore {
namespace {

namespace fs = std::filesystem;

// The family fontconfig gives the font file: what a receiver that reads fonts through it (librsvg)
// finds the font by; empty when it names none.
std::string fontconfig_family(const std::string& path, uint32_t face) {
  // Runs the export step over every pass. It copies the run's fonts next to the files, writes each
  // strategy's pages as SVG and HTML, and renders our own ink once per label. It then hands each
  // receiver the files in the formats it opens and compares what comes back with our ink and our
  // row geometry. Results fold into one ExportMeasure per strategy, receiver and pass, and a few
  // cropped pictures from one pass are kept for the page. Byte totals and per-file records are
  // keyed by position in run.strategies, and strategy ids are looked up only when a measure is
  // filled.
  int count = 0;
  FcPattern* pattern = FcFreeTypeQuery(reinterpret_cast<const FcChar8*>(path.c_str()),
                                       static_cast<int>(face), nullptr, &count);
  if (pattern == nullptr) return {};
  FcChar8* family = nullptr;
  std::string name;
  // The family string belongs to the pattern, so it is copied into `name` before the pattern is
  // destroyed. Only the first family listed is taken.
  if (FcPatternGetString(pattern, FC_FAMILY, 0, &family) == FcResultMatch) {
    name = reinterpret_cast<const char*>(family);
  }
  FcPatternDestroy(pattern);
  return name;
}

void make_directory(const std::string& path, const std::string& shown) {
  // An existing directory is accepted, so calling this twice on one path is harmless.
  if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
    throw OutputError("cannot make " + shown + ": " + std::strerror(errno));
  }
}

void write_bytes(const ReportDirectory& dir, const std::string& name, std::string_view bytes) {
  ReportFile file(dir.staged(name), dir.shown(name));
  file.write(bytes);
  file.close();
}

// The run's fonts in export/fonts, for the files' @font-face rules.
detail::ExportFonts write_fonts(const ReportDirectory& dir, std::span<const LayouterFont> fonts) {
  detail::ExportFonts out;
  // The fonts go into a subfolder of the export folder, and `files` holds paths relative to that
  // folder, which is where the SVG and HTML files are written.
  make_directory(dir.staged(kExportDir) + "/fonts", dir.shown(kExportDir) + "/fonts");
  const std::vector<LayouterFont> chain = detail::peer_chain(fonts);
  for (size_t i = 0; i < chain.size(); ++i) {
    // Files are named by their place in the peer chain, starting at font0.ttf, whatever their
    // source names were.
    const std::string file = "fonts/font" + std::to_string(i) + ".ttf";
    const std::string name = std::string(kExportDir) + "/" + file;
    write_bytes(dir, name,
                {reinterpret_cast<const char*>(chain[i].bytes.data()), chain[i].bytes.size()});
    out.files.push_back(file);
    // The family is asked for only after the font is written, because FcFreeTypeQuery reads the
    // staged file from disk. face_index picks the face when the file holds several.
    out.families.push_back(fontconfig_family(dir.staged(name), chain[i].face_index));
  }
  return out;
}

// Only pages after the first get a suffix, numbered from 2. A one-page pass keeps the plain stem,
// and page index 1 ends in "-2".
std::string file_stem(size_t strategy, const Pass& pass, size_t page) {
  std::string stem(kExportStrategies[strategy].name);
  stem.append("-zoom").append(detail::number(pass.zoom));
  stem.append("-dpr").append(detail::number(pass.pixel_ratio));
  if (page) stem.append("-").append(std::to_string(page + 1));
  return stem;
}

// A plane as a PNG of 16 greys, black ink on white.
Picture grey_picture(const detail::InkPlane& plane) {
  // Width and height are at least 1, so an empty plane still gives a valid 1 × 1 white picture.
  Picture picture;
  picture.width = picture.physical_width = std::max(1, plane.width);
  picture.height = std::max(1, plane.height);
  picture.physical.assign(static_cast<size_t>(picture.width) * picture.height, 0);
  // Alpha 0..255 becomes palette index 0..15, and level L is grey 255 − 17·L. Alpha 0 gives white
  // 255, alpha 255 gives level 15 and black 0, and alpha 200 gives level 12 and grey 51.
  for (size_t i = 0; i < plane.alpha.size(); ++i) picture.physical[i] = plane.alpha[i] / 16;
  for (int level = 0; level < 16; ++level) {
    const auto grey = static_cast<uint8_t>(255 - level * 17);
    picture.palette.push_back(Rgb{grey, grey, grey});
  }
  return picture;
}

// The pass the page's side-by-side pictures come from: 100 % at the largest ratio, where a
// receiver's differences are largest and a row still fits the page.
size_t picture_pass(std::span<const Pass> passes) {
  // Starts from the last pass, which stays the choice when no pass is at zoom 1; `passes` must not
  // be empty. Among zoom-1 passes the largest ratio wins, and a tie goes to the later pass. For
  // (zoom, ratio) of (1, 1), (2, 1), (1, 2), it picks the third.
  size_t best = passes.size() - 1;
  for (size_t p = 0; p < passes.size(); ++p) {
    if (passes[p].zoom == 1.0f &&
        (passes[best].zoom != 1.0f || passes[p].pixel_ratio >= passes[best].pixel_ratio)) {
      best = p;
    }
  }
  return best;
}

// Of the labels whose selection a receiver could tell, how many copied as the label's text.
struct SelectionCount {
  int32_t told = 0, same = 0;
};

// `strategy` is a position in run.strategies and `page` an index into the pass's pages, so a
// rendered file can be traced back to its source page and labels.
struct WrittenFile {
  size_t strategy = 0;
  size_t page = 0;
  ExportFile file;
};

}  // namespace

// Passes run one after another. Within a pass, every file is written before any receiver runs,
// because each receiver renders all of the pass's files in one call.
ExportSummary run_export(const ExportRun& run,
                         std::vector<std::unique_ptr<ExportReceiver>>& receivers,
                         const ReportDirectory& dir, Progress& progress) {
  ExportSummary summary;
  summary.strategies = run.strategies;
  for (const auto& receiver : receivers) summary.receivers.emplace_back(receiver->name());
  summary.svg_bytes.assign(run.strategies.size(), 0);
  summary.html_bytes.assign(run.strategies.size(), 0);
  make_directory(dir.staged(kExportDir), dir.shown(kExportDir));
  make_directory(dir.staged(kExportDir) + "/pictures", dir.shown(kExportDir) + "/pictures");
  const detail::ExportFonts fonts = write_fonts(dir, run.fonts);
  // Hinting off, as every peer is given our rows: outlines and positions are the font's own.
  Layouter layouter(Hinting::Off, EngineSettings{}, run.fonts);
  // Renderings land in a temporary folder. Only cropped side-by-side pictures are written into the
  // report.
  TempDir renders("t1_zoom_explore-export-");
  const size_t shown_pass = picture_pass(run.passes);

  for (size_t p = 0; p < run.passes.size(); ++p) {
    const Pass& pass = run.passes[p];
    progress.show("export · " + pass_name(pass));
    const std::vector<detail::ExportPage> pages = detail::place_labels(layouter, run.corpus, pass);
    std::vector<WrittenFile> written;
    for (size_t s = 0; s < run.strategies.size(); ++s) {
      const size_t strategy = run.strategies[s];
      for (size_t k = 0; k < pages.size(); ++k) {
        const detail::ExportPage& page = pages[k];
        for (const ExportFormat format : {ExportFormat::Svg, ExportFormat::Html}) {
          const bool svg = format == ExportFormat::Svg;
          const std::string name = std::string(kExportDir) + "/" + file_stem(strategy, pass, k) +
                                   (svg ? ".svg" : ".html");
          const std::string text =
              svg ? detail::svg_file(page, strategy, fonts, layouter.engine())
                  : detail::html_file(page, strategy, fonts, layouter.engine());
          write_bytes(dir, name, text);
          (svg ? summary.svg_bytes : summary.html_bytes)[s] += text.size();
          // The receiver gets an absolute path so its working directory does not matter, and the
          // page size rounded up to whole CSS pixels.
          written.push_back(
              {s, k,
               ExportFile{fs::absolute(dir.staged(name)).string(), format,
                          static_cast<int32_t>(std::ceil(page.width_css)),
                          static_cast<int32_t>(std::ceil(page.height_css)), pass.pixel_ratio,
                          static_cast<int32_t>(page.labels.size())}});
        }
      }
    }
    // Our own picture of each label once per pass: every strategy and receiver is held to it.
    std::vector<std::vector<detail::InkPlane>> ours(pages.size());
    for (size_t k = 0; k < pages.size(); ++k) {
      for (const detail::PlacedLabel& label : pages[k].labels) {
        ours[k].push_back(detail::our_ink(layouter, run.corpus[label.corpus], pass,
                                          detail::slot_of(label, pages[k])));
      }
    }

    for (auto& receiver : receivers) {
      // A receiver that refuses this ratio gets no measure for the pass, so its verdicts rest on
      // the other passes alone.
      if (receiver->refuses_pixel_ratio(pass.pixel_ratio)) continue;
      std::vector<ExportFile> files;
      std::vector<const WrittenFile*> sources;
      // `files` and `sources` stay parallel, so rendering f belongs to sources[f]. Renderings are
      // matched to files by position, which is why a count mismatch below is fatal.
      for (const WrittenFile& w : written) {
        if (!receiver->renders(w.file.format)) continue;
        files.push_back(w.file);
        sources.push_back(&w);
      }
      const std::string out_dir =
          renders.make_directory(std::string(receiver->name()) + "-" + std::to_string(p));
      const std::vector<Rendering> renderings = receiver->render(files, out_dir);
      if (renderings.size() != files.size()) {
        throw OutputError(std::string(receiver->name()) + ": rendered " +
                          std::to_string(renderings.size()) + " of " +
                          std::to_string(files.size()) + " files");
      }
      // One measure per strategy, over its pages (and both formats when the receiver opens both:
      // each is a label the receiver showed).
      std::map<size_t, ExportMeasure> by_strategy;
      std::map<size_t, SelectionCount> selections;
      for (size_t f = 0; f < files.size(); ++f) {
        const WrittenFile& source = *sources[f];
        const Rendering& rendering = renderings[f];
        // Measures are keyed by strategy position. Bytes are summed for every file handed over,
        // even one with neither a picture nor geometry, and divided by the label count below.
        ExportMeasure& m = by_strategy[source.strategy];
        m.strategy = run.strategies[source.strategy];
        m.receiver = receiver->name();
        m.pass = pass;
        m.bytes_per_label += static_cast<double>(fs::file_size(source.file.path));
        const bool pictured = !rendering.png_path.empty();
        // With neither a picture nor row geometry there is nothing to compare, and the file adds
        // no labels to the measure.
        if (!pictured && !rendering.has_geometry) continue;
        const detail::ExportPage& page = pages[source.page];
        const detail::InkPlane picture =
            pictured ? detail::read_png_alpha(rendering.png_path, std::string(receiver->name()))
                     : detail::InkPlane{};
        // The receiver's rows by label, in the order it gave them.
        std::vector<std::vector<ReceivedRow>> rows_of(page.labels.size());
        for (const ReceivedRow& row : rendering.rows) {
          // Rows that name a label outside the page are dropped.
          if (row.label >= 0 && static_cast<size_t>(row.label) < rows_of.size()) {
            rows_of[static_cast<size_t>(row.label)].push_back(row);
          }
        }
        for (size_t l = 0; l < page.labels.size(); ++l) {
          const detail::PlacedLabel& label = page.labels[l];
          const detail::Slot slot = detail::slot_of(label, page);
          // A pictured file's result comes from compare_ink and is then marked pictured. Otherwise
          // the result starts empty apart from the label and its missing flag.
          ExportLabelResult result{.label = label.corpus, .missing = label.missing};
          if (pictured) {
            result =
                detail::compare_ink(ours[source.page][l], picture, slot, label, pass.pixel_ratio);
            result.pictured = true;
          }
          const std::optional<int32_t> lines =
              l < rendering.row_count.size() ? rendering.row_count[l] : std::nullopt;
          // Without geometry, only the receiver's line count, when it gives one, can show that
          // rows differ.
          if (rendering.has_geometry) {
            detail::compare_geometry(result, label, rows_of[l], lines, pass.pixel_ratio);
          } else if (lines && *lines != static_cast<int32_t>(label.rows.size())) {
            result.rows_differ = true;
          }
          if (l < rendering.selected_text.size() && rendering.selected_text[l]) {
            ++selections[source.strategy].told;
            // Adds 1 when the copied text equals the label's text as peers are given it, and 0
            // otherwise.
            selections[source.strategy].same += *rendering.selected_text[l] == label.text;
          }
          m.per_label.push_back(result);
          // Side-by-side pictures come only from the chosen pass, its first page, and the first
          // run.pictures labels on that page.
          if (pictured && p == shown_pass && source.page == 0 && l < run.pictures) {
            const std::string base = std::string(kExportDir) + "/pictures/" +
                                     file_stem(m.strategy, pass, source.page) + "-" +
                                     std::to_string(label.corpus);
            const std::string theirs =
                base + "-" + std::string(receiver->name()) +
                (source.file.format == ExportFormat::Svg ? "-svg" : "-html") + ".png";
            // The receiver's page picture is cropped to the label's slot before it is written.
            write_png(grey_picture(detail::crop(picture, slot)), dir.staged(theirs),
                      dir.shown(theirs));
            const std::string mine = base + "-ours.png";
            // Our picture depends only on strategy, pass and label. It is written once and shared
            // by every receiver and both formats.
            if (!fs::exists(dir.staged(mine))) {
              write_png(grey_picture(ours[source.page][l]), dir.staged(mine), dir.shown(mine));
            }
            summary.pictures.push_back(ExportPicture{m.strategy, label.corpus, pass, m.receiver,
                                                     source.file.format, mine, theirs});
          }
        }
      }
      // Labels with missing glyphs are counted and skipped; the rest are summed into the measure.
      for (auto& [s, m] : by_strategy) {
        m.labels = static_cast<int32_t>(m.per_label.size());
        double drift_sum = 0.0, ink_sum = 0.0;
        int32_t drift_rows = 0;
        for (const ExportLabelResult& r : m.per_label) {
          if (r.missing) {
            ++m.missing;
            continue;
          }
          m.rows_differ += r.rows_differ;
          m.overflowing += r.overflows;
          m.drift_max_px = std::max(m.drift_max_px, r.drift_max_px);
          drift_sum += r.drift_sum_px;
          drift_rows += r.drift_rows;
          ink_sum += r.ink_off;
          m.pictured += r.pictured;
        }
        m.drift_mean_px = drift_rows ? drift_sum / drift_rows : 0.0;
        // Bytes are divided before missing labels are subtracted, so they give the cost per label
        // written, missing ones included, and `labels` then counts only measured ones. For
        // example, 40 labels with 2 missing and 60000 bytes give 1500 bytes per label and labels =
        // 38.
        m.bytes_per_label = m.labels ? m.bytes_per_label / m.labels : 0.0;
        m.labels -= m.missing;
        m.ink_off = m.pictured ? ink_sum / m.pictured : 0.0;
        // Selectability follows what the receiver copied when it reported any selections: 10 of 10
        // gives Yes, 0 of 10 gives No, and 7 of 10 gives Partly. With none reported, the
        // strategy's declared value stands.
        const SelectionCount told = selections[s];
        m.selectable = told.told == 0           ? kExportStrategies[m.strategy].selectable
                       : told.same == told.told ? Selectable::Yes
                       : told.same == 0         ? Selectable::No
                                                : Selectable::Partly;
        summary.measures.push_back(std::move(m));
      }
    }
  }
  // Strategies outer, then receivers, then passes, as the tables read them.
  std::stable_sort(
      summary.measures.begin(), summary.measures.end(),
      [&](const ExportMeasure& a, const ExportMeasure& b) {
        if (a.strategy != b.strategy) {
          return std::find(run.strategies.begin(), run.strategies.end(), a.strategy) <
                 std::find(run.strategies.begin(), run.strategies.end(), b.strategy);
        }
        // Measures were pushed pass by pass, so the stable sort keeps pass order within each
        // strategy and receiver pair.
        return std::find(summary.receivers.begin(), summary.receivers.end(), a.receiver) <
               std::find(summary.receivers.begin(), summary.receivers.end(), b.receiver);
      });
  return summary;
}

}  // namespace text_export_spike::explore
