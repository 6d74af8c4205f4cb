/*
 * Turns wrapped and placed paragraphs into one layout block: row records, per-character glyph
 * arrays (x, advance, id, byte offset, sub-pixel quarter), the text bytes and, when needed, a
 * separate glyph run. A builder is started with start, or with start_in to write straight into a
 * block already sized by block_bytes_for; add_paragraph is then called for each paragraph in
 * order, append_overflow may add a glyph to the last row, and finish justifies and aligns the
 * rows. block_bytes gives the size and write fills the block. Outside a block the arrays live in
 * vectors whose raw pointers are re-pointed after every growth; trim frees large buffers between
 * layouts.
 */
#include "rows.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <new>

#include "base/fatal.h"
#include "base/utf8.h"
#include "bidi.h"
#include "paragraph_layout.h"
#include "shaped_paragraph.h"
#include "units.h"

namespace tamsel::text {

// Resets every per-layout field. Clearing direct_ before grow(0, 0) re-points the arrays at the
// owned vectors, so a builder that last wrote into a caller's block cannot write there again;
// start_in calls this first and then sets its own pointers.
void RowBuilder::start(const RowMetrics& metrics) {
  m_ = metrics;
  top_ = 0.0;
  elided_ = false;
  missing_ = 0;
  // A zero slot is empty; note_missing fills slots in order and write copies them into the header.
  std::fill(std::begin(missing_first_), std::end(missing_first_), 0);
  rows_.clear();
  glyphs_ = 0;
  text_bytes_ = 0;
  runs_ = false;
  run_glyphs_ = 0;
  direct_ = nullptr;
  grow(0, 0);
}

namespace {

// Sizes are checked once, by block_bytes_for, before any block is written.
layout_block::Header header_for(size_t rows, size_t glyphs, size_t text_bytes, size_t run_glyphs) {
  // Only the four counts matter for the block's offsets and size; the missing-character report,
  // pixels per em and elided flag stay zero here and are set by write.
  return layout_block::Header{static_cast<uint32_t>(rows),
                              static_cast<uint32_t>(glyphs),
                              static_cast<uint32_t>(text_bytes),
                              static_cast<uint32_t>(run_glyphs),
                              0,
                              {},
                              0.0f,
                              0};
}

// Whether a paragraph's rows need glyph runs of their own: some cluster has several glyphs or an
// offset, or some row may show in another order than its characters'.
bool needs_runs(const ParagraphBlock& p) { return p.cluster_glyphs != 0 || p.has_levels; }

}  // namespace

size_t RowBuilder::block_bytes_for(size_t rows, size_t glyphs, size_t text_bytes,
                                   size_t run_glyphs) {
  // Aborts rather than let the block's 32-bit counts and byte offsets wrap.
  if (glyphs > UINT32_MAX || text_bytes > UINT32_MAX || run_glyphs > UINT32_MAX) {
    base::fatal("text engine: a layout of more than 2^32 characters or bytes");
  }
  return layout_block::size(header_for(rows, glyphs, text_bytes, run_glyphs));
}

// Counts the run glyphs that characters [begin, end) add. Without a separate run, each character's
// own glyph counts unless it is kNoGlyph. With one, the run must be sorted by character, and two
// lower_bounds bound the slice for the range: characters 0, 0, 1, 3 and range [1, 4) give 4 - 2 =
// 2 glyphs.
size_t RowBuilder::count_run_glyphs(const ParagraphBlock& p, size_t begin, size_t end) {
  const std::span<const ClusterGlyph> run = p.glyph_run();
  if (run.empty()) {
    return static_cast<size_t>(std::count_if(p.glyphs() + begin, p.glyphs() + end,
                                             [](uint32_t id) { return id != kNoGlyph; }));
  }
  const auto before = [](const ClusterGlyph& g, size_t c) { return g.character < c; };
  return static_cast<size_t>(std::lower_bound(run.begin(), run.end(), end, before) -
                             std::lower_bound(run.begin(), run.end(), begin, before));
}

// The block at `at` must hold block_bytes_for(rows, glyphs, text_bytes, run_glyphs) bytes, and the
// counts must be exactly what the paragraphs will add: grow and grow_run do nothing in place, and
// write aborts when the used size differs from this plan.
void RowBuilder::start_in(const RowMetrics& metrics, void* at, size_t rows, size_t glyphs,
                          size_t text_bytes, size_t run_glyphs) {
  using namespace layout_block;
  start(metrics);
  direct_ = static_cast<std::byte*>(at);
  const Header h = header_for(rows, glyphs, text_bytes, run_glyphs);
  x_ = reinterpret_cast<float*>(direct_ + x_at(h));
  advance_ = reinterpret_cast<float*>(direct_ + advance_at(h));
  id_ = reinterpret_cast<uint32_t*>(direct_ + id_at(h));
  byte_ = reinterpret_cast<uint32_t*>(direct_ + byte_at(h));
  quarter_ = reinterpret_cast<uint8_t*>(direct_ + quarter_at(h));
  text_ = reinterpret_cast<char*>(direct_ + text_at(h));
  // In place, whether runs exist is fixed here, because add_paragraph does not call keep_runs
  // while direct_ is set.
  runs_ = run_glyphs != 0;
  if (!runs_) return;
  run_x_ = reinterpret_cast<float*>(direct_ + run_x_at(h));
  run_y_ = reinterpret_cast<float*>(direct_ + run_y_at(h));
  run_id_ = reinterpret_cast<uint32_t*>(direct_ + run_id_at(h));
  run_char_ = reinterpret_cast<uint32_t*>(direct_ + run_char_at(h));
  run_quarter_ = reinterpret_cast<uint8_t*>(direct_ + run_quarter_at(h));
}

// Capacity at least doubles, so adding run glyphs one at a time costs amortized constant time;
// resize rather than reserve is used because the glyphs are written by index.
void RowBuilder::grow_run(size_t glyphs) {
  if (direct_ != nullptr) return;  // sized beforehand
  const size_t g = run_glyphs_ + glyphs;
  if (g > run_x_store_.size()) {
    const size_t n = std::max(g, 2 * run_x_store_.size());
    run_x_store_.resize(n);
    run_y_store_.resize(n);
    run_id_store_.resize(n);
    run_char_store_.resize(n);
    run_quarter_store_.resize(n);
  }
  // Always: the pointers may still be those of a block written in place before.
  run_x_ = run_x_store_.data();
  run_y_ = run_y_store_.data();
  run_id_ = run_id_store_.data();
  run_char_ = run_char_store_.data();
  run_quarter_ = run_quarter_store_.data();
}

// g is the layout-wide index of the character glyph this run glyph draws for; justify_row uses it
// to move the run glyph with that character.
void RowBuilder::add_run_glyph(float x, float y, uint32_t id, size_t g, uint8_t quarter) {
  grow_run(1);
  run_x_[run_glyphs_] = x;
  run_y_[run_glyphs_] = y;
  run_id_[run_glyphs_] = id;
  run_char_[run_glyphs_] = static_cast<uint32_t>(g);
  run_quarter_[run_glyphs_] = quarter;
  ++run_glyphs_;
}

// Turns glyph runs on partway through a layout. Rows built so far had one glyph per character, so
// their visible glyphs are copied into the run on each row's baseline and each row's run_end is
// set, leaving the run consistent with the rows added after.
void RowBuilder::keep_runs() {
  runs_ = true;
  for (RowScratch& row : rows_) {
    for (size_t g = row.glyph_begin; g < row.glyph_end; ++g) {
      if (id_[g] != kNoGlyph) add_run_glyph(x_[g], row.glyph_y, id_[g], g, quarter_[g]);
    }
    row.run_end = static_cast<uint32_t>(run_glyphs_);
  }
}

// Emits the run glyphs of the cluster starting at character i, whose slot in the layout's arrays
// is g. left_units is the font-unit pen before i with sub-pixel placement, before is the pixel pen
// before i without it, and shift is subtracted so that a cut row starts at x = 0.
void RowBuilder::add_cluster(const ParagraphBlock& p, const PlacedParagraph& placed, size_t i,
                             int64_t left_units, double before, double shift, size_t g,
                             float glyph_y) {
  const std::span<const ClusterGlyph> run = p.glyph_run();
  if (run.empty()) {  // the cluster is its first character's glyph
    if (id_[g] != kNoGlyph) add_run_glyph(x_[g], glyph_y, id_[g], g, quarter_[g]);
    return;
  }
  const double ratio = m_.pixel_ratio;
  // Every glyph of the cluster follows the rule of its first character: a quarter-pixel image
  // unless that character sits on a whole pixel.
  const bool quarter = !placed.whole_pixel(i);
  // The first glyph of character i in the character-sorted run.
  auto it = std::lower_bound(run.begin(), run.end(), i,
                             [](const ClusterGlyph& c, size_t k) { return c.character < k; });
  // The cluster's glyphs follow each other from its left edge, each moved by its offsets.
  int64_t within = 0;
  for (; it != run.end() && it->character == i; ++it) {
    // A glyph sits at the summed advances of the cluster's earlier glyphs plus its own x offset:
    // advances 500 and 300 with offsets 0 and 20 put the second glyph 520 units from the cluster's
    // left edge.
    const int64_t at_units = within + it->x_offset;
    // With sub-pixel placement the offset joins the exact font-unit prefix sum before scaling;
    // without it, the scaled offset is added to the whole-pixel pen.
    const double pen = placed.subpixel
                           ? placed.pen_of_units(left_units + at_units)
                           : before + static_cast<double>(at_units) * placed.px_per_unit;
    const units::Placement at = place_glyph(pen, quarter);
    // The y offset is rounded to whole physical pixels, then converted to points; it is subtracted
    // so that a positive offset raises the glyph.
    const double rise = std::round(static_cast<double>(it->y_offset) * placed.px_per_unit) / ratio;
    add_run_glyph(static_cast<float>((at.pixel - shift) / ratio),
                  static_cast<float>(glyph_y - rise), it->id, g, static_cast<uint8_t>(at.quarter));
    within += it->advance;
  }
}

// Makes room for `glyphs` more glyph entries and `text_bytes` more text bytes, then re-points
// every raw pointer, since resize may reallocate; callers call it before writing at glyphs_ and
// text_bytes_.
void RowBuilder::grow(size_t glyphs, size_t text_bytes) {
  if (direct_ != nullptr) return;  // sized beforehand
  const size_t g = glyphs_ + glyphs;
  x_store_.resize(g);
  advance_store_.resize(g);
  id_store_.resize(g);
  byte_store_.resize(g);
  quarter_store_.resize(g);
  text_store_.resize(text_bytes_ + text_bytes);
  x_ = x_store_.data();
  advance_ = advance_store_.data();
  id_ = id_store_.data();
  byte_ = byte_store_.data();
  quarter_ = quarter_store_.data();
  text_ = text_store_.data();
}

// Prepares the paragraph's UTF-8 and, unless it is ASCII, a table of each character's first byte.
void RowBuilder::read_paragraph(const ParagraphBlock& p) {
  read_ = &p;
  // Character i of the paragraph is utf8_[byte_of(i), byte_of(i + 1)).
  utf8_ = p.text();
  ascii_ = p.ascii;
  if (p.ascii) return;
  // Malformed text is decoded and encoded again, so the table is built over a well-formed encoding
  // of the decoded characters.
  if (!p.well_formed) {
    base::decode_utf8(p.text(), decoded_, offsets_);
    encoded_.clear();
    for (const char32_t c : decoded_) base::append_utf8(encoded_, c);
    utf8_ = encoded_;
  }
  char_byte_.clear();
  // A byte starts a character unless it is a continuation byte (10xxxxxx): "aé" (61 C3 A9) gives
  // starts 0 and 1.
  for (size_t b = 0; b < utf8_.size(); ++b) {
    if ((static_cast<unsigned char>(utf8_[b]) & 0xC0) != 0x80) {
      char_byte_.push_back(static_cast<uint32_t>(b));
    }
  }
  // The final entry is the text's end, so the last character's byte range has an end like any
  // other.
  char_byte_.push_back(static_cast<uint32_t>(utf8_.size()));
}

// Appends one row per range of the paragraph's characters. Once max_rows rows exist it marks the
// layout elided and returns false, dropping the remaining ranges. newline marks only the
// paragraph's last row as ending with a newline.
bool RowBuilder::add_paragraph(const ParagraphBlock& p, const PlacedParagraph& placed,
                               std::span<const std::pair<size_t, size_t>> ranges, bool newline) {
  const double ratio = m_.pixel_ratio;
  if (read_ != &p) read_paragraph(p);
  // Cleared so a later paragraph at the same address is read again.
  read_ = nullptr;
  // Runs are switched on at the first paragraph that needs them; in place the plan has already
  // decided.
  if (!runs_ && direct_ == nullptr && needs_runs(p)) keep_runs();
  if (p.missing != 0) note_missing(p);
  const std::string_view utf8 = utf8_;
  const uint32_t* const ids = p.glyphs();
  for (size_t r = 0; r < ranges.size(); ++r) {
    if (rows_.size() == m_.max_rows) {
      elided_ = true;
      return false;
    }
    const auto [s, e] = ranges[r];
    double height = m_.line_height;
    if (rows_.empty() && m_.first_row_min_height > height) height = m_.first_row_min_height;
    // Row heights are snapped to the device grid, and top_ is snapped too, so every row top falls
    // on a whole physical pixel.
    height = units::to_grid(height, ratio);  // a NaN minimum is ignored above
    // Glyphs sit at the row's bottom: the baseline moves down by the row's excess height.
    const float glyph_y =
        static_cast<float>(units::to_grid(m_.ascent + (height - m_.line_height), ratio));
    // A paragraph cut into rows has each row start at x = 0; its first row keeps the leading
    // space.
    const bool shifted = ranges.size() > 1 && s > 0;
    // A cut row subtracts its first character's drawn pixel; a paragraph on one row keeps its pen
    // offsets, leading space included.
    const double shift = shifted ? placed.x(s) : 0.0;
    const size_t first = glyphs_;
    const size_t text_first = text_bytes_;
    const size_t bytes = byte_of(e) - byte_of(s);
    grow(e - s, bytes);
    glyphs_ += e - s;
    text_bytes_ += bytes;
    if (bytes != 0) std::memcpy(text_ + text_first, utf8.data() + byte_of(s), bytes);
    uint32_t* const out_byte = byte_ + first;
    for (size_t i = s; i < e; ++i) {
      // Byte offsets count from the start of the layout's whole text, not the paragraph's.
      out_byte[i - s] = static_cast<uint32_t>(text_first + byte_of(i) - byte_of(s));
    }
    // One id per character, kNoGlyph included, so glyph slots and characters stay aligned.
    if (e != s) std::memcpy(id_ + first, ids + s, (e - s) * sizeof(uint32_t));
    float* const out_x = x_ + first;
    float* const out_advance = advance_ + first;
    uint8_t* const out_quarter = quarter_ + first;
    // Right-to-left rows are placed apart, so the common row's loop stays as lean as it was.
    const bool reordered = p.has_levels && visual_row(p, s, e);
    double visual_extent = 0.0;  // from the row's leftmost character to its rightmost's right edge
    if (reordered) {
      visual_extent = place_visual(p, placed, s, e, shifted, first, glyph_y);
    } else {
      PenWalk walk(placed, s);
      double before = walk.pen();
      // x is the pixel the glyph is drawn at, while advance is the exact pen difference, so the
      // snapping of one glyph never shifts the next.
      for (size_t i = s; i < e; ++i) {
        walk.next();
        const double after = walk.pen();
        const units::Placement at = placed.placement(i, before);
        out_x[i - s] = static_cast<float>((at.pixel - shift) / ratio);
        out_advance[i - s] = static_cast<float>((after - before) / ratio);
        out_quarter[i - s] = static_cast<uint8_t>(at.quarter);
        before = after;
      }
      // Run glyphs come after the per-character arrays because add_cluster reads x_ and id_ when
      // the paragraph has no separate run.
      if (runs_) add_run(p, placed, s, e, shift, first, glyph_y);
    }
    size_t last = e;  // the row is measured up to the end of character last - 1
    // Under hang_white_space trailing white space does not count toward the row's width.
    if (m_.hang_white_space) {
      while (last > s && (p.flags()[last - 1] & kWhiteSpace)) --last;
    }
    double width = 0.0;
    // A paragraph on one row is measured from pen 0, leading space included: a pen of 84 px after
    // the last counted character at pixel ratio 2 gives width 42 points.
    if (ranges.size() == 1) {
      width = placed.pen(last) / ratio;
    } else if (reordered) {
      width = visual_extent / ratio;
    } else if (last > s) {
      // A cut row ends at its last counted character's drawn pixel plus that character's exact
      // advance, less the row's shift.
      width = (placed.x(last - 1) + (placed.pen(last) - placed.pen(last - 1)) - shift) / ratio;
    }
    // Snaps the width to 1/32 point.
    if (m_.round_output_to_gui) width = units::to_32nd_point(width);
    // An empty row has no width, whatever its leading space or rounding gave.
    if (e == s) width = 0.0;
    rows_.push_back(RowScratch{0.0f, static_cast<float>(top_), static_cast<float>(width),
                               static_cast<float>(height), glyph_y, static_cast<uint32_t>(first),
                               static_cast<uint32_t>(glyphs_), static_cast<uint32_t>(run_glyphs_),
                               newline && r + 1 == ranges.size()});
    // The next top is snapped again, so rounding of heights does not build up from row to row.
    top_ = units::to_grid(top_ + height, ratio);
  }
  return true;
}

// Adds the paragraph's count of missing characters and merges its first missing characters into
// the layout's slots in first-seen order. A character already in a slot is not added again, and
// once every slot holds another character, new ones are dropped.
void RowBuilder::note_missing(const ParagraphBlock& p) {
  missing_ += p.missing;
  for (const char32_t c : p.missing_first) {
    if (c == 0) break;
    size_t k = 0;
    while (k < kMissingShown && missing_first_[k] != 0 && missing_first_[k] != c) ++k;
    if (k < kMissingShown) missing_first_[k] = c;
  }
}

// Walks the row's characters in logical order, keeping the font-unit pen before each, and emits
// each cluster's glyphs at its first character only.
void RowBuilder::add_run(const ParagraphBlock& p, const PlacedParagraph& placed, size_t s, size_t e,
                         double shift, size_t first, float glyph_y) {
  int64_t units = placed.subpixel ? placed.units_before(s) : 0;
  for (size_t i = s; i < e; ++i) {
    if (p.cluster_start(i)) {
      // Without sub-pixel placement, whole_pen[i] is the pixel pen before character i.
      add_cluster(p, placed, i, units, placed.subpixel ? 0.0 : placed.whole_pen[i], shift,
                  first + i - s, glyph_y);
    }
    if (placed.subpixel) units += placed.advances[i];
  }
}

// Returns the row's extent in physical pixels: from its leftmost drawn character to the right edge
// of the rightmost one that is not hung white space, 0 when every character is hung.
double RowBuilder::place_visual(const ParagraphBlock& p, const PlacedParagraph& placed, size_t s,
                                size_t e, bool shifted, size_t first, float glyph_y) {
  // Glyphs stay in logical order; their x is where the display order puts them. The pen walks the
  // row from the left, so a right-to-left cluster's first character is drawn at its left edge and
  // its further characters at the pen after it in reading order: that same edge. The glyph run
  // follows the display order.
  const double ratio = m_.pixel_ratio;
  // The pen starts at the row's logical start; the row's total advance is the same in any order.
  int64_t units = placed.subpixel ? placed.units_before(s) : 0;
  double whole = placed.subpixel ? 0.0 : placed.whole_pen[s];
  double before = placed.subpixel ? placed.pen_of_units(units) : whole;
  // A cut row starts at x = 0 with its leftmost character, placed by its own rule.
  const double shift = shifted ? placed.placement(s + order_[0], before).pixel : 0.0;
  size_t last = e;  // hung white space is left out of the extent
  if (m_.hang_white_space) {
    while (last > s && (p.flags()[last - 1] & kWhiteSpace)) --last;
  }
  double right = shift;
  for (const int32_t v : order_) {
    const size_t i = s + static_cast<size_t>(v);
    const int64_t units_before = units;
    if (placed.subpixel) {
      units += placed.advances[i];
    } else {
      // Each character's whole-pixel advance is the difference of its two whole_pen entries.
      whole += placed.whole_pen[i + 1] - placed.whole_pen[i];
    }
    const double after = placed.subpixel ? placed.pen_of_units(units) : whole;
    const units::Placement at = placed.placement(i, before);
    const size_t g = first + i - s;
    x_[g] = static_cast<float>((at.pixel - shift) / ratio);
    advance_[g] = static_cast<float>((after - before) / ratio);
    quarter_[g] = static_cast<uint8_t>(at.quarter);
    // Characters are visited left to right, so this ends as the right edge of the rightmost
    // counted character.
    if (i < last) right = at.pixel + (after - before);
    if (runs_ && p.cluster_start(i)) {
      add_cluster(p, placed, i, units_before, before, shift, g, glyph_y);
    }
    before = after;
  }
  return right - shift;
}

// Fills order_ with the row's display order, working on a copy of the row's embedding levels; a
// false result makes add_paragraph place the row in logical order.
bool RowBuilder::visual_row(const ParagraphBlock& p, size_t s, size_t e) {
  const uint8_t* const levels = p.levels();
  line_levels_.assign(levels + s, levels + e);
  return visual_order(line_levels_, std::span(p.flags() + s, e - s), kBidiWhite, kBidiSeparator,
                      kClusterStart, p.paragraph_level, order_);
}

// Appends the overflow character to the last row, which must exist. Its glyph goes on a quarter
// pixel at the right edge of the row's last glyph; in an empty row it goes at x = 0, and the
// baseline becomes the plain ascent. The row's width is then measured again from its first glyph.
void RowBuilder::append_overflow(char32_t chr, uint32_t id, double advance_px) {
  const double ratio = m_.pixel_ratio;
  RowScratch& row = rows_.back();
  const bool empty = row.glyph_begin == row.glyph_end;
  // x and advance are in points; multiplying by the ratio gives physical pixels.
  const double start = empty ? 0.0 : (x_[glyphs_ - 1] + advance_[glyphs_ - 1]) * ratio;
  const units::Placement at = units::place_quarter(start);
  if (empty) row.glyph_y = static_cast<float>(units::to_grid(m_.ascent, ratio));
  if (runs_) {
    // The run glyph refers to slot glyphs_, the character glyph written just below.
    add_run_glyph(static_cast<float>(at.pixel / ratio), row.glyph_y, id, glyphs_,
                  static_cast<uint8_t>(at.quarter));
    row.run_end = static_cast<uint32_t>(run_glyphs_);
  }
  std::string utf8;
  base::append_utf8(utf8, chr);
  // grow comes before any write at glyphs_ and text_bytes_.
  grow(1, utf8.size());
  byte_[glyphs_] = static_cast<uint32_t>(text_bytes_);
  std::memcpy(text_ + text_bytes_, utf8.data(), utf8.size());
  x_[glyphs_] = static_cast<float>(at.pixel / ratio);
  advance_[glyphs_] = static_cast<float>(advance_px / ratio);
  id_[glyphs_] = id;
  quarter_[glyphs_] = static_cast<uint8_t>(at.quarter);
  ++glyphs_;
  text_bytes_ += utf8.size();
  ++row.glyph_end;
  // Measured from the row's first glyph, so a cut row and a shifted one both give their drawn
  // width.
  double width = (at.pixel + advance_px) / ratio - x_[row.glyph_begin];
  if (m_.round_output_to_gui) width = units::to_32nd_point(width);
  row.width = static_cast<float>(width);
}

// Spreads the room left up to `target` points over the row's inner spaces, in whole pixels.
void RowBuilder::justify_row(RowScratch& row, double target) {
  const double ratio = m_.pixel_ratio;
  size_t last = row.glyph_end;
  // A character that starts with a space byte is a space.
  const auto space = [&](size_t g) { return text_[byte_[g]] == ' '; };
  while (last > row.glyph_begin && space(last - 1)) --last;  // trailing spaces get nothing
  size_t spaces = 0;
  for (size_t i = row.glyph_begin; i < last; ++i) spaces += space(i);
  const double extra = target - row.width;
  // Nothing moves without an inner space or when the row already reaches the target; NaN and
  // infinite targets fail these checks too.
  if (spaces == 0 || !(extra > 0.0) || !std::isfinite(extra)) return;
  size_t seen = 0;
  justify_shift_.assign(row.glyph_end - row.glyph_begin, 0.0f);
  for (size_t i = row.glyph_begin; i < row.glyph_end; ++i) {
    // Each glyph moves by the whole pixels owed to the inner spaces before it. With extra 3
    // points, ratio 2 and 4 spaces, the glyphs after 0 to 4 spaces move 0, 2, 3, 5 and 6 px
    // (std::round takes halves away from zero), that is 0, 1, 1.5, 2.5 and 3 points.
    const double shift =
        std::round(extra * ratio * static_cast<double>(seen) / static_cast<double>(spaces)) / ratio;
    const float before = x_[i];
    x_[i] = static_cast<float>(x_[i] + shift);
    // The shift actually applied to the float is stored, so run glyphs move by exactly the same
    // amount.
    justify_shift_[i - row.glyph_begin] = x_[i] - before;
    if (i < last && space(i)) ++seen;
  }
  // A glyph of the run moves with the character whose cluster it draws.
  for (size_t k = run_begin(row); k < row.run_end; ++k) {
    // run_char_ is a layout-wide glyph index; subtracting glyph_begin gives its slot in this row.
    run_x_[k] += justify_shift_[run_char_[k] - row.glyph_begin];
  }
  // The row now counts as filling the target, whatever rounding left.
  row.width = static_cast<float>(target);
}

// Justifies each row except one that ends with a newline and the layout's last one, then sets x
// relative to the anchor: 0, minus half the width snapped to the grid, or minus the width.
// Justification comes first because it changes the width that centering and right alignment read.
void RowBuilder::finish(std::optional<double> justify_to, HAlign halign) {
  const double ratio = m_.pixel_ratio;
  for (size_t r = 0; r < rows_.size(); ++r) {
    RowScratch& row = rows_[r];
    if (justify_to && !row.ends_with_newline && r + 1 != rows_.size()) {
      justify_row(row, *justify_to);
    }
    switch (halign) {
      case HAlign::Left:
        row.x = 0.0f;
        break;
      case HAlign::Center:
        row.x = static_cast<float>(units::to_grid(-0.5 * row.width, ratio));
        break;
      case HAlign::Right:
        row.x = -row.width;
        break;
    }
  }
}

// Without runs the run arrays take no room.
size_t RowBuilder::block_bytes() const {
  return block_bytes_for(rows_.size(), glyphs_, text_bytes_, runs_ ? run_glyphs_ : 0);
}

// Fills `at`, which must hold block_bytes() bytes, with the header, the row records and the
// arrays. In place, the arrays are already there and only their position is checked; otherwise
// they are copied from the owned vectors.
void RowBuilder::write(void* at) const {
  using namespace layout_block;
  auto* const base = static_cast<std::byte*>(at);
  const size_t glyphs = glyphs_;
  // Without glyph runs of their own, no row added any: run_glyphs_ and every run_end are 0.
  const size_t run_glyphs = run_glyphs_;
  auto* const h =
      new (at) Header{static_cast<uint32_t>(rows_.size()),
                      static_cast<uint32_t>(glyphs),
                      static_cast<uint32_t>(text_bytes_),
                      static_cast<uint32_t>(run_glyphs),
                      missing_,
                      {missing_first_[0], missing_first_[1], missing_first_[2], missing_first_[3]},
                      m_.pixels_per_em,
                      static_cast<uint8_t>(elided_)};
  if (direct_ != nullptr) {
    // The arrays written in place must start and end where offsets computed from the final counts
    // put them; any other layout means the counts passed to start_in differ from those used.
    if (base != direct_ || x_ != reinterpret_cast<const float*>(base + x_at(*h)) ||
        text_ + text_bytes_ != reinterpret_cast<const char*>(base + size(*h))) {
      tamsel::base::fatal("text engine: a layout written in place missed its planned size");
    }
  } else if (glyphs != 0) {  // an empty vector's data may be null, which memcpy must not see
    std::memcpy(base + x_at(*h), x_, glyphs * sizeof(float));
    std::memcpy(base + advance_at(*h), advance_, glyphs * sizeof(float));
    std::memcpy(base + id_at(*h), id_, glyphs * sizeof(uint32_t));
    std::memcpy(base + byte_at(*h), byte_, glyphs * sizeof(uint32_t));
    std::memcpy(base + quarter_at(*h), quarter_, glyphs);
  }
  if (direct_ == nullptr && run_glyphs != 0) {
    std::memcpy(base + run_x_at(*h), run_x_, run_glyphs * sizeof(float));
    std::memcpy(base + run_y_at(*h), run_y_, run_glyphs * sizeof(float));
    std::memcpy(base + run_id_at(*h), run_id_, run_glyphs * sizeof(uint32_t));
    std::memcpy(base + run_char_at(*h), run_char_, run_glyphs * sizeof(uint32_t));
    std::memcpy(base + run_quarter_at(*h), run_quarter_, run_glyphs);
  }
  if (direct_ == nullptr && text_bytes_ != 0) std::memcpy(base + text_at(*h), text_, text_bytes_);
  auto* const records = reinterpret_cast<RowRecord*>(base + kRowsAt);
  // A row's text starts at its first glyph's byte offset; a range that starts past the last glyph,
  // as at the end, takes the text's total size.
  const auto text_offset = [&](uint32_t g) {
    return g < glyphs ? byte_[g] : static_cast<uint32_t>(text_bytes_);
  };
  uint32_t run_begin = 0;  // each row's run starts where the previous row's ends
  for (size_t r = 0; r < rows_.size(); ++r) {
    const RowScratch& row = rows_[r];
    new (records + r) RowRecord{row.x,
                                row.y,
                                row.width,
                                row.height,
                                row.glyph_y,
                                row.glyph_begin,
                                row.glyph_end,
                                text_offset(row.glyph_begin),
                                text_offset(row.glyph_end),
                                run_begin,
                                row.run_end,
                                static_cast<uint8_t>(row.ends_with_newline)};
    // Each row's run_end becomes the next row's run_begin, so a row's run glyphs are [run_begin,
    // run_end).
    run_begin = row.run_end;
  }
}

// Keeps buffers for reuse unless one of those checked has grown past 2^16 elements, in which case
// the builder is replaced by a fresh one to free memory. Clearing direct_ and read_ leaves no
// pointer into a caller's block or a past paragraph.
void RowBuilder::trim() {
  constexpr size_t kKept = size_t{1} << 16;
  direct_ = nullptr;
  read_ = nullptr;
  if (x_store_.capacity() <= kKept && char_byte_.capacity() <= kKept &&
      decoded_.capacity() <= kKept && order_.capacity() <= kKept &&
      run_x_store_.capacity() <= kKept) {
    return;
  }
  *this = RowBuilder();
}

}  // namespace tamsel::text
