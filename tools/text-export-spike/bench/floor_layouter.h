/*
 * Lays out labels into rows with HarfBuzz shaping and ICU break iterators, behind two caches: one
 * keyed by paragraph text (advances, placement kind, break opportunities, graphemes) and one keyed
 * by the request (the finished rows). rows_of builds the key and, on a miss, calls layout. layout
 * splits the text at newlines, fetches each paragraph, turns advances into pen and placed pixel
 * positions, cuts rows where the pen passes the limit, and fills each Row. chars_, offsets_, pen_,
 * x_ and ranges_ are scratch shared by paragraph, find_graphemes and layout, so calls must not
 * overlap.
 */
#pragma once

// The floor of a whole run: the least work that gives Layouter's rows for the run's requests.
// HarfBuzz and ICU directly, the same font. Each context shapes and breaks a paragraph once (by
// text), places and wraps a request once (by text, size, wrap width and pixel ratio), and serves
// every call with one hash lookup and a copy of the rows. Only what the run asks for is handled:
// left-aligned rows, sub-pixel placement, no row limit.

#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/utf8.h"
#include "text/testing/bare_roboto.h"
#include "text_export_spike/layouter.h"

namespace text_export_spike {

namespace bare = tamsel::text::testing;

class FloorLayouter {
 public:
  // The hinting mode is ignored. The font's scale equals its units per em, so the extents read
  // here are plain font units; line_units_ adds the descender's magnitude because HarfBuzz reports
  // descenders as negative.
  explicit FloorLayouter(Hinting)
      : font_(bare::roboto_font()),
        buffer_(bare::buffer()),
        line_breaks_(bare::break_iterator(UBRK_LINE)),
        graphemes_(bare::break_iterator(UBRK_CHARACTER)) {
    upem_ = static_cast<int>(hb_face_get_upem(hb_font_get_face(font_.get())));
    hb_font_extents_t extents{};
    hb_font_get_h_extents(font_.get(), &extents);
    ascender_ = extents.ascender;
    line_units_ = extents.ascender - extents.descender + extents.line_gap;
  }

  // Returns a copy of the cached rows.
  std::vector<Row> lay(const Label& label, float zoom, float pixel_ratio) {
    return rows_of(label, zoom, pixel_ratio);
  }
  float first_row_width(const Label& label, float zoom, float pixel_ratio) {
    // front() is valid because every paragraph, even an empty one, yields at least one row.
    return rows_of(label, zoom, pixel_ratio).front().width;
  }

 private:
  const std::vector<Row>& rows_of(const Label& label, float zoom, float pixel_ratio) {
    // Sizes and widths are keyed by their float bit patterns, so only bit-identical values share
    // an entry; 0.0f and -0.0f are separate entries.
    const float ratio = std::isfinite(pixel_ratio) && pixel_ratio > 0 ? pixel_ratio : 1.0f;
    const float wrap = label.wrap_width ? *label.wrap_width * zoom : INFINITY;
    const KeyView key{label.text, std::bit_cast<uint32_t>(label.font_size * zoom),
                      std::bit_cast<uint32_t>(wrap), std::bit_cast<uint32_t>(ratio)};
    // The transparent hash and equality let a KeyView find an entry without copying the text; a
    // Key owning a copy is made only on insert.
    auto it = requests_.find(key);
    if (it == requests_.end()) {
      std::vector<Row> rows = layout(label.text, label.font_size * zoom, wrap, ratio);
      it = requests_.emplace(Key{label.text, key.size, key.wrap, key.ratio}, std::move(rows)).first;
    }
    // The reference stays valid across later inserts because unordered_map never moves its nodes.
    return it->second;
  }

  struct Paragraph {
    std::string utf8;              // the characters, re-encoded (malformed bytes: U+FFFD)
    // Holds one offset per character plus a final entry, so byte[e] - byte[s] is the UTF-8 length
    // of characters s to e.
    std::vector<uint32_t> byte;    // each character's offset in utf8, then its size
    std::vector<int32_t> advance;  // font units, the cluster's sum on its first character
    std::vector<uint8_t> whole;    // placed on a whole pixel
    std::vector<uint8_t> opportunity;
    std::vector<uint8_t> grapheme;  // found when a row first needs them
  };
  struct Key {
    std::string text;
    uint32_t size, wrap, ratio;
  };
  struct KeyView {
    std::string_view text;
    uint32_t size, wrap, ratio;
  };
  struct KeyHash {
    using is_transparent = void;
    // Mixes the text hash with the three numbers, so keys that differ only in size, wrap or ratio
    // still tend to spread apart.
    size_t operator()(const KeyView& k) const {
      return std::hash<std::string_view>{}(k.text) ^
             ((uint64_t{k.size} << 32 | k.wrap) * 0x9E3779B97F4A7C15u) ^ (k.ratio * 31u);
    }
    // Hashes a Key through its view so that a Key and an equal KeyView always land in the same
    // bucket, which heterogeneous lookup relies on.
    size_t operator()(const Key& k) const {
      return (*this)(KeyView{k.text, k.size, k.wrap, k.ratio});
    }
  };
  struct KeyEqual {
    using is_transparent = void;
    static KeyView view(const Key& k) { return {k.text, k.size, k.wrap, k.ratio}; }
    static KeyView view(const KeyView& k) { return k; }
    template <typename A, typename B>
    bool operator()(const A& a, const B& b) const {
      const KeyView x = view(a), y = view(b);
      // The cheap number comparisons run first; the text is compared only when they all match.
      return x.size == y.size && x.wrap == y.wrap && x.ratio == y.ratio && x.text == y.text;
    }
  };

  // ICU boundaries over UTF-8 mapped to character starts; boundaries inside a character dropped.
  static void boundaries(UBreakIterator* it, std::string_view text,
                         const std::vector<size_t>& offsets, std::vector<uint8_t>& out) {
    // offsets holds each character's start plus the text's end, so n is the character count.
    const size_t n = offsets.size() - 1;
    out.assign(n, 0);
    if (n == 0) return;
    const bare::BreakText over(it, text);
    size_t i = 0;
    // For boundaries 0, 3, 4 over "ab c", i stops at offsets 0 and 3 and marks them; 4 is the end,
    // which pushes i to n and ends the loop.
    for (int32_t b = ubrk_first(it); b != UBRK_DONE; b = ubrk_next(it)) {
      while (i < n && offsets[i] < static_cast<size_t>(b)) ++i;
      if (i == n) break;
      if (offsets[i] == static_cast<size_t>(b)) out[i] = 1;
    }
  }

  Paragraph& paragraph(std::string_view text) {
    auto it = paragraphs_.find(std::string(text));
    if (it != paragraphs_.end()) return it->second;
    Paragraph p;
    tamsel::base::decode_utf8(text, chars_, offsets_);
    const size_t n = chars_.size();
    p.advance.assign(n, 0);
    p.whole.assign(n, 1);
    hb_buffer_t* buffer = buffer_.get();
    hb_buffer_clear_contents(buffer);
    // Characters go in as code points with cluster values equal to their indices, so
    // info[g].cluster indexes chars_ directly.
    hb_buffer_add_codepoints(buffer, reinterpret_cast<const hb_codepoint_t*>(chars_.data()),
                             static_cast<int>(n), 0, static_cast<int>(n));
    hb_buffer_guess_segment_properties(buffer);
    hb_buffer_set_direction(buffer, HB_DIRECTION_LTR);
    hb_shape(font_.get(), buffer, nullptr, 0);
    unsigned count = 0;
    const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &count);
    const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, &count);
    for (unsigned g = 0; g < count; ++g) {
      // A cluster's total advance lands on its first character, while the other characters of the
      // cluster keep 0 and stay whole.
      p.advance[info[g].cluster] += pos[g].x_advance;
      p.whole[info[g].cluster] = 0;  // a cluster's first character: quarter placement
    }
    for (size_t i = 0; i < n; ++i) {
      const char32_t c = chars_[i];
      // Characters in these code point ranges are placed on whole pixels even when they start a
      // cluster.
      if ((c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) ||
          (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x2B740 && c <= 0x2B81F)) {
        p.whole[i] = 1;
      }
      p.byte.push_back(static_cast<uint32_t>(p.utf8.size()));
      tamsel::base::append_utf8(p.utf8, c);
    }
    p.byte.push_back(static_cast<uint32_t>(p.utf8.size()));
    // The iterator runs over the original bytes, and offsets_ maps its boundaries to character
    // indices that match the re-encoded utf8.
    boundaries(line_breaks_.get(), text, offsets_, p.opportunity);
    // A break before the first character never starts a row.
    if (n != 0) p.opportunity[0] = 0;
    p.grapheme.clear();
    return paragraphs_.emplace(std::string(text), std::move(p)).first->second;
  }

  void find_graphemes(std::string_view text, Paragraph& p) {
    if (!p.grapheme.empty()) return;
    // The text is decoded again because chars_ and offsets_ may hold another paragraph by now.
    // This is only called for non-empty paragraphs, so writing grapheme[0] is in range.
    tamsel::base::decode_utf8(text, chars_, offsets_);
    boundaries(graphemes_.get(), text, offsets_, p.grapheme);
    p.grapheme[0] = 1;
  }

  std::vector<Row> layout(std::string_view text, float size_f, float wrap_f, float ratio_f) {
    const double ratio = ratio_f;
    const double size = std::isfinite(size_f) && size_f > 0 ? size_f : 0.0;
    const double ppu = size * ratio / upem_;
    const double line = line_units_ * (size / upem_);
    const double ascent = ascender_ * (size / upem_);
    // Snaps a point value to the pixel grid: at ratio 2, 13.3 becomes round(26.6) / 2 = 13.5.
    const auto grid = [&](double v) { return std::round(v * ratio) / ratio; };
    bool wraps = false;
    double limit = 0.0;
    // A finite width is rounded to whole points and given half a point of slack, so 100.4 becomes
    // 100.5. A negative infinite width makes every character overflow, while NaN and positive
    // infinity never wrap.
    if (std::isfinite(wrap_f)) {
      wraps = true;
      limit = std::round(static_cast<double>(wrap_f)) + 0.5;
    } else if (wrap_f < 0) {
      wraps = true;
      limit = -INFINITY;
    }
    const double height = grid(line);
    const float glyph_y = static_cast<float>(grid(ascent + (height - line)));
    std::vector<Row> rows;
    double top = 0.0;
    size_t begin = 0;
    while (true) {
      // A trailing newline leaves an empty final paragraph, which becomes an empty row.
      size_t end = text.find('\n', begin);
      const bool newline = end != std::string_view::npos;
      if (!newline) end = text.size();
      const std::string_view piece = text.substr(begin, end - begin);
      Paragraph& p = paragraph(piece);
      const size_t n = p.advance.size();
      pen_.resize(n + 1);
      x_.resize(n);
      int64_t units = 0;
      for (size_t i = 0;; ++i) {
        // Advances are summed in integer font units and scaled once per position, so rounding
        // error does not build up along a long paragraph.
        pen_[i] = static_cast<double>(units) * ppu;
        if (i == n) break;
        units += p.advance[i];
      }
      for (size_t i = 0; i < n; ++i) {
        x_[i] = p.whole[i] ? std::floor(pen_[i] + 0.5) : std::floor(pen_[i] + 0.125);
      }
      ranges_.clear();
      // The paragraph stays whole when it does not wrap, is empty, or fits: its total width in
      // points is pen_[n] / ratio.
      if (!wraps || n == 0 || !(pen_[n] / ratio > limit)) {
        ranges_.emplace_back(0, n);
      } else {
        find_graphemes(piece, p);
        size_t start = 0, opportunity = 0;
        for (size_t i = 0; i < n; ++i) {
          if (i > start && p.opportunity[i]) opportunity = i;
          // A row is measured from its first character's placed x to the unplaced pen after
          // character i, and the limit is tested in points.
          if (!((pen_[i + 1] - x_[start]) / ratio > limit)) continue;
          size_t cut = opportunity;
          // With no opportunity, the cut falls back to the last grapheme start after the row's
          // start. If there is none, the row takes one whole grapheme forward, so it is never
          // empty.
          if (cut == 0) {
            cut = i;
            while (cut > start && !p.grapheme[cut]) --cut;
            if (cut == start) {
              cut = start + 1;
              while (cut < n && !p.grapheme[cut]) ++cut;
            }
          }
          ranges_.emplace_back(start, cut);
          start = cut;
          opportunity = 0;
          if (start == n) break;
          // The loop's ++i resumes at the new start. Because of i > start, the new start itself is
          // never recorded as an opportunity.
          i = start - 1;
        }
        if (start < n) ranges_.emplace_back(start, n);
      }
      for (const auto& [s, e] : ranges_) {
        Row& row = rows.emplace_back();
        row.text.assign(p.utf8, p.byte[s], p.byte[e] - p.byte[s]);
        const double shift = ranges_.size() > 1 ? x_[s] : 0.0;
        row.glyph_x.resize(e - s);
        for (size_t i = s; i < e; ++i)
          row.glyph_x[i - s] = static_cast<float>((x_[i] - shift) / ratio);
        double width = 0.0;
        if (ranges_.size() == 1) {
          width = pen_[n] / ratio;
        } else if (e > s) {
          // The width runs from the row's first placed x to the last glyph's placed x plus its
          // advance. A single row instead uses the unplaced total.
          width = (x_[e - 1] + (pen_[e] - pen_[e - 1]) - x_[s]) / ratio;
        }
        // Rounds to 1/32 point: 10.51 gives round(336.32) / 32 = 10.5.
        width = e == s ? 0.0 : std::round(width * 32.0) / 32.0;
        row.top = static_cast<float>(top);
        // Empty rows put their baseline at their top.
        row.baseline = e > s ? row.top + glyph_y : row.top;
        row.width = static_cast<float>(width);
        // Each row's top is snapped again, so rounding does not build up down the label.
        top = grid(top + height);
      }
      if (!newline) break;
      begin = end + 1;
    }
    return rows;
  }

  bare::HbFont font_;
  bare::HbBuffer buffer_;
  bare::BreakIterator line_breaks_;
  bare::BreakIterator graphemes_;
  int upem_ = 0, ascender_ = 0, line_units_ = 0;
  std::unordered_map<std::string, Paragraph> paragraphs_;
  std::unordered_map<Key, std::vector<Row>, KeyHash, KeyEqual> requests_;
  std::vector<char32_t> chars_;
  std::vector<size_t> offsets_;
  std::vector<double> pen_, x_;
  std::vector<std::pair<size_t, size_t>> ranges_;
};

}  // namespace text_export_spike
