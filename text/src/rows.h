#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shaped_paragraph.h"
#include "text/layout.h"
#include "text/request.h"

namespace tamsel::text {

struct PlacedParagraph;

// Row geometry shared by every row of one layout, in points unless named otherwise.
struct RowMetrics {
  double pixel_ratio = 1.0;
  double ascent = 0.0;
  double line_height = 0.0;
  double first_row_min_height = 0.0;
  bool round_output_to_gui = true;
  bool hang_white_space = false;  // a row's width ends at its last glyph that is not white space
  size_t max_rows = 1;            // at least 1
  float pixels_per_em = 0.0f;
};

// Collects the rows of one layout, then writes them as one flat block (layout_block). Reused
// between layouts: it keeps its storage.
class RowBuilder {
 public:
  void start(const RowMetrics& metrics);
  // As start, but the glyphs go straight into the layout block at `at` (block_bytes_for the
  // same counts), which must get exactly `rows` rows, `glyphs` glyphs, `run_glyphs` glyphs of
  // glyph runs and `text_bytes` bytes of text: a huge layout is then written once, without
  // scratch as large as itself.
  void start_in(const RowMetrics& metrics, void* at, size_t rows, size_t glyphs, size_t text_bytes,
                size_t run_glyphs);
  static size_t block_bytes_for(size_t rows, size_t glyphs, size_t text_bytes,
                                size_t run_glyphs = 0);
  // The glyphs the glyph runs of characters [begin, end) of `paragraph` take in the block: 0 when
  // the rows' runs can be read from their characters' glyphs.
  static size_t run_glyphs_for(const ParagraphBlock& paragraph, size_t begin, size_t end) {
    return paragraph.cluster_glyphs == 0 && !paragraph.has_levels
               ? 0
               : count_run_glyphs(paragraph, begin, end);
  }

  // Reads the paragraph's characters as UTF-8 for the next add_paragraph (which does it itself
  // otherwise); then text_bytes(begin, end) gives the bytes of characters [begin, end).
  void read_paragraph(const ParagraphBlock& paragraph);
  size_t text_bytes(size_t begin, size_t end) const { return byte_of(end) - byte_of(begin); }

  // Adds the rows `ranges` (characters [begin, end)) of a placed paragraph, stacked under the
  // rows so far. `newline`: a newline ended the paragraph. False when max_rows cut text off.
  bool add_paragraph(const ParagraphBlock& paragraph, const PlacedParagraph& placed,
                     std::span<const std::pair<size_t, size_t>> ranges, bool newline);

  bool elided() const { return elided_; }
  // Appends `chr` (glyph `id`, `advance_px` wide) after the last row's glyphs.
  void append_overflow(char32_t chr, uint32_t id, double advance_px);
  // Justification (when `justify_to` has a value) and alignment of every row.
  void finish(std::optional<double> justify_to, HAlign halign);

  size_t block_bytes() const;
  // Writes the block at `at`; after start_in, at that block, where only the rows are left.
  void write(void* at) const;
  // Frees what a huge layout left behind.
  void trim();

 private:
  struct RowScratch {
    float x, y, width, height, glyph_y;
    uint32_t glyph_begin, glyph_end;
    uint32_t run_end;  // its glyph run starts where the previous row's ends
    bool ends_with_newline;
  };
  uint32_t run_begin(const RowScratch& row) const {
    return &row == rows_.data() ? 0 : (&row - 1)->run_end;
  }
  void justify_row(RowScratch& row, double target);
  static size_t count_run_glyphs(const ParagraphBlock& paragraph, size_t begin, size_t end);
  // The layout gets glyph runs of its own from now on: the rows so far get theirs from their
  // characters' glyphs.
  void keep_runs();
  // Appends the glyphs of the cluster that starts at character i of a paragraph, glyph g of the
  // layout, whose left edge is at pen `before` px (`left_units` font units with sub-pixel
  // placement).
  void add_cluster(const ParagraphBlock& paragraph, const PlacedParagraph& placed, size_t i,
                   int64_t left_units, double before, double shift, size_t g, float glyph_y);
  // Appends the glyph run of characters [s, e) of a paragraph in logical order, placed like
  // their characters (glyphs from `first` on). Kept out of the common row's loop.
  [[gnu::noinline]] void add_run(const ParagraphBlock& paragraph, const PlacedParagraph& placed,
                                 size_t s, size_t e, double shift, size_t first, float glyph_y);
  void add_run_glyph(float x, float y, uint32_t id, size_t g, uint8_t quarter);
  // Counts the paragraph's characters no font has into the layout's.
  [[gnu::noinline]] void note_missing(const ParagraphBlock& paragraph);
  void grow_run(size_t glyphs);
  // Whether characters [s, e) of a paragraph with right-to-left levels show in another order than
  // their own; order_ then holds it (UAX #9's line rules).
  bool visual_row(const ParagraphBlock& paragraph, size_t s, size_t e);
  // Places characters [s, e) of a paragraph in order_'s display order, writing glyphs from
  // `first` on, and the row's glyph run when kept; `shifted`: the row is cut from its paragraph
  // and starts at x = 0. Returns the row's extent in px: from its leftmost character to the right
  // edge of its rightmost (hung white space aside).
  double place_visual(const ParagraphBlock& paragraph, const PlacedParagraph& placed, size_t s,
                      size_t e, bool shifted, size_t first, float glyph_y);
  // Room for `glyphs` and `text_bytes` more.
  void grow(size_t glyphs, size_t text_bytes);
  layout_block::Header header() const;
  size_t byte_of(size_t i) const { return ascii_ ? i : size_t{char_byte_[i]}; }

  RowMetrics m_;
  double top_ = 0.0;
  bool elided_ = false;
  uint32_t missing_ = 0;
  char32_t missing_first_[kMissingShown] = {};
  std::vector<RowScratch> rows_;
  // The rows' glyphs so far: in the vectors below, or in the block given to start_in.
  size_t glyphs_ = 0;
  size_t text_bytes_ = 0;
  char* text_ = nullptr;      // the rows' UTF-8, one character per glyph
  uint32_t* byte_ = nullptr;  // each glyph's character: its offset in text_
  float* x_ = nullptr;
  float* advance_ = nullptr;
  uint32_t* id_ = nullptr;
  uint8_t* quarter_ = nullptr;
  // The glyph runs, once some row needs one of its own (else each row's is read from its
  // characters' glyphs).
  bool runs_ = false;
  size_t run_glyphs_ = 0;
  float* run_x_ = nullptr;
  float* run_y_ = nullptr;
  uint32_t* run_id_ = nullptr;
  uint32_t* run_char_ = nullptr;  // the glyph (character) of the layout whose cluster it draws
  uint8_t* run_quarter_ = nullptr;
  std::vector<float> run_x_store_, run_y_store_;
  std::vector<uint32_t> run_id_store_, run_char_store_;
  std::vector<uint8_t> run_quarter_store_;
  std::vector<float> justify_shift_;
  std::byte* direct_ = nullptr;  // the block given to start_in
  std::string text_store_;
  std::vector<uint32_t> byte_store_, id_store_;
  std::vector<float> x_store_, advance_store_;
  std::vector<uint8_t> quarter_store_;
  // The paragraph being added: its characters' UTF-8 (the paragraph's own bytes unless they are
  // malformed) and each character's offset in it, then its size.
  std::string encoded_;
  std::string_view utf8_;
  bool ascii_ = true;
  const ParagraphBlock* read_ = nullptr;  // the paragraph read_paragraph read, until added
  std::vector<uint32_t> char_byte_;
  std::vector<char32_t> decoded_;
  std::vector<size_t> offsets_;
  std::vector<uint8_t> line_levels_;
  std::vector<int32_t> order_;
};

}  // namespace tamsel::text
