#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <span>
#include <string_view>

#include "base/utf8.h"

namespace tamsel::text {

// Glyph id of the zero-advance glyphs that the further characters of a shaped cluster get:
// they draw nothing.
inline constexpr uint32_t kNoGlyph = 0xFFFFFFFF;

// A glyph id is the font's own glyph index in its low 16 bits and, above them, the place of its
// font among the engine's fonts (Engine::font_name): 0 for the first font of the proportional
// family, whose ids are the font's own.
inline constexpr uint32_t kGlyphFontShift = 16;
inline constexpr uint32_t glyph_font(uint32_t id) { return id >> kGlyphFontShift; }
inline constexpr uint32_t glyph_index(uint32_t id) { return id & 0xFFFF; }

// All lengths in points of the laid-out block; y grows downwards.
struct Glyph {
  char32_t chr = 0;
  float x = 0.0f;        // left pen position within the row: a whole physical pixel / pixel ratio
  float y = 0.0f;        // baseline below the row's top
  float advance = 0.0f;  // 0 for the further characters of a cluster
  uint32_t id = kNoGlyph;
  uint8_t quarter = 0;  // sub-pixel quarter (0..3) selecting the glyph image

  friend bool operator==(const Glyph&, const Glyph&) = default;
};

// One glyph of a row's glyph run: what is drawn, in display order, every glyph of every cluster.
struct RunGlyph {
  uint32_t id = kNoGlyph;
  float x = 0.0f;  // pen plus the shaper's x offset, placed by the same rule as a character's x
  float y = 0.0f;  // baseline below the row's top plus the shaper's y offset, on the pixel grid
  uint32_t character = 0;  // the row's glyph (character) whose cluster it draws
  uint8_t quarter = 0;

  friend bool operator==(const RunGlyph&, const RunGlyph&) = default;
};

// The characters of a layout that no font of its family has, in text order: how many, and the
// first few distinct ones.
inline constexpr size_t kMissingShown = 4;

namespace layout_block {

// A layout is one flat block: this header, the row records, then per glyph (character) its x,
// advance, id, byte offset into the text and quarter, then the glyph run's x, y, id, character and
// quarter, then the rows' UTF-8 text. Readers copy a row's text and x values as they are; nothing
// is converted per glyph. Without run glyphs (every cluster of the layout one glyph without
// offsets, in logical order) a row's run is its characters' glyphs that have an id.
struct Header {
  uint32_t rows;
  uint32_t glyphs;
  uint32_t text_bytes;
  uint32_t run_glyphs;
  uint32_t missing;
  char32_t missing_first[kMissingShown];  // 0 after the last
  float pixels_per_em;
  uint8_t elided;
};
struct RowRecord {
  float x, y, width, height;
  float glyph_y;  // baseline below the row's top, shared by the row's glyphs
  uint32_t glyph_begin, glyph_end;
  uint32_t text_begin, text_end;
  uint32_t run_begin, run_end;
  uint8_t ends_with_newline;
};

inline constexpr size_t kRowsAt = (sizeof(Header) + 7) / 8 * 8;
inline size_t x_at(const Header& h) { return kRowsAt + h.rows * sizeof(RowRecord); }
inline size_t advance_at(const Header& h) { return x_at(h) + h.glyphs * sizeof(float); }
inline size_t id_at(const Header& h) { return advance_at(h) + h.glyphs * sizeof(float); }
inline size_t byte_at(const Header& h) { return id_at(h) + h.glyphs * sizeof(uint32_t); }
inline size_t run_x_at(const Header& h) { return byte_at(h) + h.glyphs * sizeof(uint32_t); }
inline size_t run_y_at(const Header& h) { return run_x_at(h) + h.run_glyphs * sizeof(float); }
inline size_t run_id_at(const Header& h) { return run_y_at(h) + h.run_glyphs * sizeof(float); }
inline size_t run_char_at(const Header& h) {
  return run_id_at(h) + h.run_glyphs * sizeof(uint32_t);
}
inline size_t quarter_at(const Header& h) {
  return run_char_at(h) + h.run_glyphs * sizeof(uint32_t);
}
inline size_t run_quarter_at(const Header& h) { return quarter_at(h) + h.glyphs; }
inline size_t text_at(const Header& h) { return run_quarter_at(h) + h.run_glyphs; }
inline size_t size(const Header& h) { return text_at(h) + h.text_bytes; }

template <typename T>
const T* at(const Header* h, size_t offset) {
  return reinterpret_cast<const T*>(reinterpret_cast<const std::byte*>(h) + offset);
}

}  // namespace layout_block

// Random access over a sequence read through `Owner::operator[]` by value.
template <typename Owner, typename Value>
class IndexIterator {
 public:
  using iterator_category = std::random_access_iterator_tag;
  using value_type = Value;
  using difference_type = std::ptrdiff_t;
  using pointer = void;
  using reference = Value;

  IndexIterator() = default;
  IndexIterator(const Owner* owner, size_t i) : owner_(owner), i_(i) {}
  Value operator*() const { return (*owner_)[i_]; }
  IndexIterator& operator++() { return ++i_, *this; }
  IndexIterator operator++(int) { return IndexIterator(owner_, i_++); }
  IndexIterator& operator--() { return --i_, *this; }
  difference_type operator-(const IndexIterator& o) const {
    return static_cast<difference_type>(i_) - static_cast<difference_type>(o.i_);
  }
  friend bool operator==(const IndexIterator& a, const IndexIterator& b) { return a.i_ == b.i_; }

 private:
  const Owner* owner_ = nullptr;
  size_t i_ = 0;
};

// The glyphs of one row, read from the layout's block.
class RowGlyphs {
 public:
  RowGlyphs() = default;
  RowGlyphs(const layout_block::Header* block, const layout_block::RowRecord* row)
      : block_(block), row_(row) {}

  size_t size() const { return row_ ? row_->glyph_end - row_->glyph_begin : 0; }
  bool empty() const { return size() == 0; }
  Glyph operator[](size_t i) const {
    using namespace layout_block;
    const size_t g = row_->glyph_begin + i;
    // The block's text is always well-formed: malformed input was written as U+FFFD.
    return Glyph{base::decode_utf8_char(at<char>(block_, text_at(*block_)) +
                                        at<uint32_t>(block_, byte_at(*block_))[g]),
                 at<float>(block_, x_at(*block_))[g],
                 row_->glyph_y,
                 at<float>(block_, advance_at(*block_))[g],
                 at<uint32_t>(block_, id_at(*block_))[g],
                 at<uint8_t>(block_, quarter_at(*block_))[g]};
  }
  Glyph front() const { return (*this)[0]; }
  Glyph back() const { return (*this)[size() - 1]; }
  IndexIterator<RowGlyphs, Glyph> begin() const { return {this, 0}; }
  IndexIterator<RowGlyphs, Glyph> end() const { return {this, size()}; }

  // The baseline below the row's top that every glyph of the row sits on.
  float y() const { return row_ ? row_->glyph_y : 0.0f; }
  // Each glyph's x (points, within the row), in glyph order.
  std::span<const float> x() const {
    if (row_ == nullptr) return {};
    return {layout_block::at<float>(block_, layout_block::x_at(*block_)) + row_->glyph_begin,
            size()};
  }

 private:
  friend class RowRun;
  const layout_block::Header* block_ = nullptr;
  const layout_block::RowRecord* row_ = nullptr;
};

// The glyph run of one row, read from the layout's block: every glyph drawn, in display order.
class RowRun {
 public:
  RowRun() = default;
  explicit RowRun(const RowGlyphs& row) : block_(row.block_), row_(row.row_) {}

  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = RunGlyph;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = RunGlyph;

    Iterator() = default;
    Iterator(const RowRun* run, size_t i) : run_(run), i_(i) { skip(); }
    RunGlyph operator*() const { return run_->glyph(i_); }
    Iterator& operator++() {
      ++i_;
      skip();
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      ++*this;
      return before;
    }
    friend bool operator==(const Iterator& a, const Iterator& b) { return a.i_ == b.i_; }

   private:
    void skip() {
      while (i_ < run_->end_index() && !run_->has(i_)) ++i_;
    }
    const RowRun* run_ = nullptr;
    size_t i_ = 0;
  };

  Iterator begin() const { return {this, begin_index()}; }
  Iterator end() const { return {this, end_index()}; }
  size_t size() const {
    size_t n = 0;
    for (auto it = begin(); it != end(); ++it) ++n;
    return n;
  }
  bool empty() const { return begin() == end(); }

 private:
  bool implicit() const { return block_->run_glyphs == 0; }
  size_t begin_index() const {
    if (row_ == nullptr) return 0;
    return implicit() ? row_->glyph_begin : row_->run_begin;
  }
  size_t end_index() const {
    if (row_ == nullptr) return 0;
    return implicit() ? row_->glyph_end : row_->run_end;
  }
  bool has(size_t i) const {
    using namespace layout_block;
    return !implicit() || at<uint32_t>(block_, id_at(*block_))[i] != kNoGlyph;
  }
  RunGlyph glyph(size_t i) const {
    using namespace layout_block;
    if (implicit()) {
      return RunGlyph{at<uint32_t>(block_, id_at(*block_))[i], at<float>(block_, x_at(*block_))[i],
                      row_->glyph_y, static_cast<uint32_t>(i - row_->glyph_begin),
                      at<uint8_t>(block_, quarter_at(*block_))[i]};
    }
    return RunGlyph{at<uint32_t>(block_, run_id_at(*block_))[i],
                    at<float>(block_, run_x_at(*block_))[i],
                    at<float>(block_, run_y_at(*block_))[i],
                    at<uint32_t>(block_, run_char_at(*block_))[i] - row_->glyph_begin,
                    at<uint8_t>(block_, run_quarter_at(*block_))[i]};
  }

  const layout_block::Header* block_ = nullptr;
  const layout_block::RowRecord* row_ = nullptr;
};

bool operator==(const RowRun& a, const RowRun& b);

// One row of a layout, read by value.
struct LayoutRow {
  float x = 0.0f;  // offset of the row within the block
  float y = 0.0f;  // the row's top, on the pixel grid
  float width = 0.0f;
  float height = 0.0f;
  bool ends_with_newline = false;
  RowGlyphs glyphs;       // one per character, in logical order: the caret positions
  std::string_view text;  // the row's characters as UTF-8, one per glyph

  // What is drawn: every glyph of every cluster, in display order.
  RowRun run() const { return RowRun(glyphs); }
};

// The rows of a layout.
class LayoutRows {
 public:
  LayoutRows() = default;
  explicit LayoutRows(const layout_block::Header* block) : block_(block) {}

  size_t size() const { return block_ ? block_->rows : 0; }
  bool empty() const { return size() == 0; }
  LayoutRow operator[](size_t i) const {
    const layout_block::RowRecord& r =
        layout_block::at<layout_block::RowRecord>(block_, layout_block::kRowsAt)[i];
    const char* text = layout_block::at<char>(block_, layout_block::text_at(*block_));
    return LayoutRow{r.x,
                     r.y,
                     r.width,
                     r.height,
                     r.ends_with_newline != 0,
                     RowGlyphs(block_, &r),
                     std::string_view(text + r.text_begin, r.text_end - r.text_begin)};
  }
  LayoutRow front() const { return (*this)[0]; }
  LayoutRow back() const { return (*this)[size() - 1]; }
  IndexIterator<LayoutRows, LayoutRow> begin() const { return {this, 0}; }
  IndexIterator<LayoutRows, LayoutRow> end() const { return {this, size()}; }

 private:
  const layout_block::Header* block_ = nullptr;
};

// An engine result: rows of glyphs, immutable once made. Either owns its block (a result of
// `Engine::layout`) or borrows it from the engine's cache (`Engine::layout_view`).
class Layout {
 public:
  Layout() = default;
  // Reads `block`; `owner` keeps it alive (empty: borrowed).
  Layout(const layout_block::Header* block, std::shared_ptr<const void> owner)
      : rows(block),
        pixels_per_em(block->pixels_per_em),
        elided(block->elided != 0),
        block_(block),
        owner_(std::move(owner)) {}

  LayoutRows rows;             // at least one
  float pixels_per_em = 0.0f;  // glyph-image size of every glyph (physical pixels)
  bool elided = false;         // max_rows cut text off

  // How many characters of the text laid out no font of the family has (each drawn as the
  // missing-glyph box of the font it fell to), and the first few distinct ones.
  size_t missing_characters() const { return block_ ? block_->missing : 0; }
  std::span<const char32_t> first_missing() const {
    if (block_ == nullptr) return {};
    size_t n = 0;
    while (n < kMissingShown && block_->missing_first[n] != 0) ++n;
    return {block_->missing_first, n};
  }

  // The whole block, for copying it out.
  std::span<const std::byte> block() const {
    if (block_ == nullptr) return {};
    return {reinterpret_cast<const std::byte*>(block_), layout_block::size(*block_)};
  }

  // Equal rows, glyphs and flags; floats by value.
  friend bool operator==(const Layout& a, const Layout& b);

 private:
  const layout_block::Header* block_ = nullptr;
  std::shared_ptr<const void> owner_;
};

// Equal glyphs in equal order.
bool operator==(const RowGlyphs& a, const RowGlyphs& b);
bool operator==(const LayoutRow& a, const LayoutRow& b);

}  // namespace tamsel::text
