#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <span>
#include <utility>
#include <vector>

#include "text/layout.h"
#include "text/request.h"

namespace tamsel::text {

struct ParagraphBlock;
struct PlacedParagraph;

// Row geometry shared by every row of one layout, in points unless named otherwise.
struct RowMetrics {
  double pixel_ratio = 1.0;
  double ascent = 0.0;
  double line_height = 0.0;
  double first_row_min_height = 0.0;
  bool round_output_to_gui = true;
  size_t max_rows = 1;  // at least 1
  float pixels_per_em = 0.0f;
};

// Collects the rows of one layout, then writes them as one flat block (layout_block). Reused
// between layouts: it keeps its storage.
class RowBuilder {
 public:
  void start(const RowMetrics& metrics);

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
  void write(void* at) const;
  // Frees what a huge layout left behind.
  void trim();

 private:
  struct RowScratch {
    float x, y, width, height, glyph_y;
    uint32_t glyph_begin, glyph_end;
    bool ends_with_newline;
  };
  void justify_row(RowScratch& row, double target);

  RowMetrics m_;
  double top_ = 0.0;
  bool elided_ = false;
  std::vector<RowScratch> rows_;
  std::string text_;            // the rows' UTF-8, one character per glyph
  std::vector<uint32_t> byte_;  // each glyph's character: its offset in text_
  std::vector<float> x_, advance_;
  std::vector<uint32_t> id_;
  std::vector<uint8_t> quarter_;
  // The paragraph being added: its characters' UTF-8 (the paragraph's own bytes unless they are
  // malformed) and each character's offset in it, then its size.
  std::string encoded_;
  std::vector<uint32_t> char_byte_;
  std::vector<char32_t> decoded_;
  std::vector<size_t> offsets_;
};

}  // namespace tamsel::text
