// Lays random labels at random scales and checks what every layout must hold: widths in 1/32
// point, tops on the pixel grid, one glyph per character but newlines, the rows giving back the
// text, and no row cut from a paragraph with zero width while it draws a glyph with ink (a cut
// inside a cluster leaves such a row). Half the inputs go to the embedded Roboto alone, half to a
// fallback chain of Debian's Noto fonts (installed by scripts/install-deps fuzz), with
// right-to-left and mixed-script text.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"
#include "text/engine.h"
#include "text_export_spike/layouter.h"

namespace {

using text_export_spike::Hinting;
using text_export_spike::Label;
using text_export_spike::Layouter;
using text_export_spike::LayouterFont;
using text_export_spike::Row;

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool empty() const { return pos_ >= size_; }
  uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  uint32_t u32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | byte();
    return v;
  }
  // Mostly ordinary values, often a degenerate one, sometimes any bit pattern.
  float number(float usual) {
    static const float special[] = {0.0f,
                                    -0.0f,
                                    -12.0f,
                                    std::numeric_limits<float>::quiet_NaN(),
                                    std::numeric_limits<float>::infinity(),
                                    -std::numeric_limits<float>::infinity(),
                                    1e-30f,
                                    1e30f,
                                    std::numeric_limits<float>::max(),
                                    std::numeric_limits<float>::denorm_min()};
    const uint8_t kind = byte();
    if (kind < 128) return usual * static_cast<float>(kind % 32 + 1) / 8.0f;
    if (kind < 200) return special[kind % std::size(special)];
    return std::bit_cast<float>(u32());
  }
  char32_t scalar() {
    const uint8_t kind = byte();
    const uint32_t v = (uint32_t{byte()} << 8) | byte();
    switch (kind % 8) {
      case 0:
        return U'\n';
      case 1:
        return U' ';
      case 2:
        return 0x300 + v % 0x70;  // combining marks
      case 3:
        return 0x4E00 + v % 0x5200;  // CJK
      case 4: {
        const char32_t c = (uint32_t{kind} << 16 | v) % 0x110000;
        return c >= 0xD800 && c <= 0xDFFF ? c - 0x800 : c;  // any scalar value
      }
      case 5: {
        // Right to left, the controls that change direction, and scripts of their own font.
        static const char32_t kRanges[][2] = {{0x0590, 0x05FF}, {0x0600, 0x06FF}, {0x0900, 0x097F},
                                              {0x202A, 0x202E}, {0x2066, 0x2069}, {0x200E, 0x200F},
                                              {0x3040, 0x30FF}, {0x0660, 0x0669}};
        const auto& range = kRanges[kind / 8 % std::size(kRanges)];
        return range[0] + v % (range[1] - range[0] + 1);
      }
      default:
        return 0x20 + v % 0x5F;  // ASCII letters, digits, punctuation
    }
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

size_t code_points(const std::string& text) {
  size_t n = 0;
  for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// The chain's fonts, read once for the whole run; a missing one ends the run with its path.
std::vector<LayouterFont> noto_chain() {
  static const char* const kPaths[][2] = {
      {"sans", "/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf"},
      {"arabic", "/usr/share/fonts/truetype/noto/NotoSansArabic-Regular.ttf"},
      {"hebrew", "/usr/share/fonts/truetype/noto/NotoSansHebrew-Regular.ttf"},
      {"devanagari", "/usr/share/fonts/truetype/noto/NotoSansDevanagari-Regular.ttf"},
      {"cjk", "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc"},
  };
  static std::vector<std::vector<std::byte>> files;
  files.reserve(std::size(kPaths));  // the chain borrows the bytes: no reallocation
  std::vector<LayouterFont> chain;
  for (const auto& [name, path] : kPaths) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.empty()) {
      std::fprintf(stderr, "%s: missing (scripts/install-deps fuzz installs it)\n", path);
      std::exit(1);
    }
    auto& file = files.emplace_back(bytes.size());
    std::memcpy(file.data(), bytes.data(), bytes.size());
    chain.push_back(LayouterFont{name, file, 0});
  }
  return chain;
}

bool on_grid(double v, double step) {
  const double q = v / step;
  return !std::isfinite(q) || q == std::floor(q);
}

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<LayouterFont> chain = noto_chain();
  static Layouter layouters[] = {Layouter(Hinting::Off), Layouter(Hinting::On),
                                 Layouter(Hinting::Off, {}, chain),
                                 Layouter(Hinting::On, {.subpixel_placement = false}, chain)};
  Input in(data, size);
  Layouter& layouter = layouters[in.byte() & 3];
  Label label;
  label.font_size = in.number(12.0f);
  if (in.byte() & 1) label.wrap_width = in.number(60.0f);
  const float zoom = in.number(1.0f);
  const float ratio = in.number(1.0f);
  while (!in.empty() && label.text.size() < 4096)
    tamsel::base::append_utf8(label.text, in.scalar());

  const std::vector<Row> rows = layouter.lay(label, zoom, ratio);
  check(!rows.empty());

  // Powers of two keep every grid multiple exact in float.
  int exponent = 0;
  const bool exact_ratio =
      std::isfinite(ratio) && ratio > 0.0f && std::frexp(ratio, &exponent) == 0.5f;
  size_t glyphs = 0;
  for (const Row& row : rows) {
    check(row.glyph_x.size() == code_points(row.text));
    check(row.text.find('\n') == std::string::npos);
    check(on_grid(row.width, 1.0 / 32.0));
    if (exact_ratio && std::fabs(row.top) < 1e6f) check(on_grid(row.top, 1.0 / ratio));
    if (exact_ratio && std::fabs(row.baseline) < 1e6f) check(on_grid(row.baseline, 1.0 / ratio));
    glyphs += row.glyph_x.size();
  }
  size_t newlines = 0;
  for (const char c : label.text) newlines += c == '\n';
  check(glyphs + newlines == code_points(label.text));

  // A row cut from a paragraph that draws a glyph with ink for a character with an advance has a
  // width. (A lone combining mark draws ink without one; sizes where advances fall below the
  // 1/32-point rounding or images below a pixel are left out.)
  // Copied: a borrowed layout lasts only until the engine's next call (glyph_image).
  const std::span<const std::byte> view = layouter.lay_view(label, zoom, ratio).block();
  std::vector<uint64_t> block((view.size() + 7) / 8);
  std::memcpy(block.data(), view.data(), view.size());
  const tamsel::text::Layout layout(
      reinterpret_cast<const tamsel::text::layout_block::Header*>(block.data()), nullptr);
  const float ppem = layout.pixels_per_em;
  const bool measurable = std::isfinite(ppem) && ppem >= 4.0f && ppem < 2000.0f &&
                          std::isfinite(ratio) && ratio >= 0.25f && ratio <= 64.0f;
  for (size_t i = 0; measurable && layout.rows.size() > 1 && i < layout.rows.size(); ++i) {
    const tamsel::text::LayoutRow row = layout.rows[i];
    if (row.width != 0.0f) continue;
    for (const tamsel::text::RunGlyph& glyph : row.run()) {
      if (!(row.glyphs[glyph.character].advance >= 1.0f / 32.0f)) continue;
      const tamsel::text::GlyphImage* image =
          layouter.engine().glyph_image(glyph.id, ppem, glyph.quarter);
      check(image == nullptr || image->width == 0);
    }
  }

  // Rows of one paragraph join without separator; paragraphs join with "\n".
  std::string joined;
  size_t r = 0;
  size_t begin = 0;
  while (true) {
    const size_t end = std::min(label.text.find('\n', begin), label.text.size());
    const std::string_view paragraph(label.text.data() + begin, end - begin);
    std::string got;
    do {
      check(r < rows.size());
      got += rows[r++].text;
    } while (got.size() < paragraph.size());
    check(got == paragraph);
    if (end == label.text.size()) break;
    begin = end + 1;
  }
  check(r == rows.size());
  return 0;
}
