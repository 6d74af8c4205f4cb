#pragma once

// What a run lays out: its labels (a label file, a scene or the built-in ones) and its fonts.

#include <span>
#include <string>
#include <vector>

#include "text_export_explore/options.h"
#include "text_export_explore/summary.h"
#include "text_export_spike/label.h"
#include "text_export_spike/layouter.h"

namespace text_export_spike::explore {

// The run's labels: the --labels file's, the scene's (with the built-in ones), or the built-in
// ones alone. A file that cannot be read stops the program (status 101) with its name and why.
std::vector<Label> run_corpus(const ExploreOptions& options);

// The fonts of a run given with --font: each file read once and kept for the whole run, borrowed
// by every Layouter (one engine per job reads them as fonts, never per lay).
class RunFonts {
 public:
  // Reads every file; one that cannot be read (missing, unreadable, a directory or device, beyond
  // 2 GiB) stops the program with "PATH: reason" and status 101. Whether it is a font is the
  // engine's to say, when a Layouter is made with the chain.
  explicit RunFonts(const std::vector<FontSpec>& fonts);
  RunFonts(const RunFonts&) = delete;
  RunFonts& operator=(const RunFonts&) = delete;

  // The fallback chain, first font first; empty: the embedded Roboto.
  std::span<const LayouterFont> chain() const { return chain_; }

 private:
  std::vector<std::string> bytes_;
  std::vector<LayouterFont> chain_;
};

// Checks each font of `chain` whole, before the report directory is touched: every table lies
// within the file, the font has outlines, its hinting programs run, and every glyph the labels of
// `corpus` need (each character's in the first font that has it, and .notdef) loads and renders
// at one size, hinted and not. The first that fails stops the program with "NAME: reason" and
// status 101. An empty chain (the embedded Roboto) is not checked.
void check_fonts(std::span<const LayouterFont> chain, const std::vector<Label>& corpus);

// The characters of `layout` (a label laid out at the reference scale by `engine`), in reading
// order, in runs of one font each; each run names its font as the chain does.
std::vector<FontRun> font_runs(const tamsel::text::Layout& layout,
                               const tamsel::text::Engine& engine);

}  // namespace text_export_spike::explore
