#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "text_export_explore/export.h"
#include "text_export_explore/measure.h"
#include "text_export_explore/peers.h"
#include "text_export_spike/layouter.h"

// The run as every writer reads it.
namespace text_export_spike::explore {

// A label whose break moved, as the page shows it.
// Characters of a label laid out in one font, in reading order.
struct FontRun {
  std::string text;
  std::string font;  // as --font named it
};

struct ShownLabel {
  size_t label = 0;
  BreakReason reason;
  std::string sentence;
  std::vector<std::string> reference_rows;
  std::vector<std::string> zoomed_rows;
  std::string picture;             // file name under pictures/, empty when none was drawn
  double vertical_drift_px = 0.0;  // its rows' tops against their scaled reference tops, at most
  int picture_width = 0;           // the picture's own pixels, as the page shows it
  int picture_height = 0;
  int picture_scale = 1;  // screen pixels per physical pixel of the pass
  // Where the picture's pixels are too few to read: the same rows rendered reading_scale times
  // larger, under pictures/ (empty when none).
  std::string reading_picture;
  int reading_scale = 0;
  int reading_width = 0;
  int reading_height = 0;
  std::vector<FontRun> font_runs;  // only with more than one font given
};

// One pass as the page and summary.json show it: its totals and the moved labels it shows.
struct PassSummary : PassTotals {
  std::vector<ShownLabel> shown;  // tightest margin first
};

struct ModeSummary : RunKey {
  std::vector<PassSummary> passes;
};

// A label holding characters that no font of the run has: its numbers describe the missing-glyph
// box the engine lays out for them, not the text a receiver shows.
struct MissingInLabel {
  size_t label = 0;
  size_t count = 0;      // such characters in its text
  std::u32string first;  // the first few distinct ones, in text order
};

// A spreadsheet's rows: labels.csv is written only while its lines (the header included) fit.
inline constexpr uint64_t kSpreadsheetRows = 1'048'576;

struct ExploreSummary {
  std::string scene;       // empty: built-in labels alone, or a label file
  std::string label_file;  // the --labels file, when given
  uint64_t csv_rows = 0;   // label lines labels.csv has, or would have had
  bool labels_csv = true;  // whether it was written: csv_rows + the header fit a spreadsheet
  size_t labels = 0;
  size_t wrapped = 0;
  std::vector<ModeSummary> modes;       // variants in kVariants order, each Off then On
  std::vector<MissingInLabel> missing;  // in corpus order
  // With --peers only: our variants and modes the peers were compared with (as `modes`), each
  // peer, and the web engines against each other when two or more ran.
  std::vector<RunKey> peers_compared_with;
  std::vector<PeerSummary> peers;
  // With --export only.
  std::shared_ptr<const ExportSummary> exported;
  std::optional<WebEngineAgreement> web_engines;
};

// The label's characters no font has; nullptr when it has none.
const MissingInLabel* missing_in(const ExploreSummary& summary, size_t label);

// "U+1F600 U+4E2D", the first few of them.
std::string missing_code_points(const MissingInLabel& missing);

// Picks the moved labels of a pass, tightest margin first (ties in corpus order), at most `count`.
std::vector<const LabelOutcome*> labels_to_show(const PassOutcome& outcome, size_t count);

// The moved labels of a pass as it hands them over, holding at most 2 × `count` at once: in the
// end the `count` that labels_to_show would pick of them all.
class TightestMoved {
 public:
  TightestMoved(size_t count, float zoom) : count_(count), zoom_(zoom) {}
  void offer(LabelOutcome&& label);  // labels that did not move are only looked at
  std::vector<LabelOutcome> take();  // in no particular order

 private:
  void keep_tightest();
  size_t count_;
  float zoom_;
  std::vector<LabelOutcome> kept_;
};

}  // namespace text_export_spike::explore
