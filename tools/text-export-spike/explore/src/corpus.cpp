/*
 * Builds the run's labels and its font chain. run_corpus returns a --labels file's labels alone
 * when one is given; otherwise the --scene draw-list labels come first and the built-in labels
 * follow, both added through one LabelKeySet. RunFonts reads each --font file whole and keeps its
 * bytes for the chain entries that point into them. font_runs splits a laid-out text into runs by
 * the font that drew each glyph.
 */
#include "text_export_explore/corpus.h"

#include "base/error.h"
#include "base/fatal.h"
#include "base/utf8.h"
#include "text/engine.h"
#include "text/layout.h"
#include "text_export_explore/label_file.h"
#include "text_export_spike/corpus.h"
#include "text_export_spike/draw_list_labels.h"
#include "text_export_spike/label_set.h"
#include "text_export_spike/text_file.h"

namespace text_export_spike::explore {

std::vector<Label> run_corpus(const ExploreOptions& options) {
  if (options.labels) return label_file_corpus(*options.labels);
  LabelKeySet set;
  std::vector<Label> corpus;
  if (options.scene) {
    // As t1_zoom reports it, after the option the file came from.
    try {
      add_draw_list_labels(*options.scene, set, corpus);
    } catch (const tamsel::base::Error& e) {
      tamsel::base::fatal("--scene " + *options.scene + ": " + e.message());
    }
  }
  add_built_in_labels(set, corpus);
  return corpus;
}

RunFonts::RunFonts(const std::vector<FontSpec>& fonts) {
  bytes_.reserve(fonts.size());  // the chain borrows the bytes: no reallocation
  for (const FontSpec& font : fonts) {
    try {
      bytes_.push_back(read_whole_file(font.path));
    } catch (const tamsel::base::Error& error) {
      tamsel::base::fatal("--font " + font.path + ": " + error.message());
    }
    chain_.push_back(
        LayouterFont{font.name, std::as_bytes(std::span(bytes_.back())), font.face_index});
  }
}

std::vector<FontRun> font_runs(const tamsel::text::Layout& layout,
                               const tamsel::text::Engine& engine) {
  std::vector<FontRun> runs;
  for (const tamsel::text::LayoutRow& row : layout.rows) {
    for (const tamsel::text::Glyph& glyph : row.glyphs) {
      // A cluster's further characters draw nothing: they stay in their cluster's run.
      const std::string_view font = engine.font_name(glyph.id);
      // A glyph with an empty font name joins the current run, and the first glyph always opens
      // one. Glyphs "ab" in font A and then "c" in font B give two runs: "ab" and "c".
      if (runs.empty() || (!font.empty() && runs.back().font != font)) {
        runs.push_back(FontRun{{}, std::string(font)});
      }
      tamsel::base::append_utf8(runs.back().text, glyph.chr);
    }
  }
  return runs;
}

}  // namespace text_export_spike::explore
