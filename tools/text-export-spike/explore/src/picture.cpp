#include "text_export_explore/picture.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>

#include "text/engine.h"

namespace text_export_spike::explore {
namespace {

namespace text = tamsel::text;

constexpr int kPad = 2;           // physical pixels around the ink
constexpr int kWindow = 400;      // physical pixels: wider rows are shown by their right end
constexpr int kBeyondLimit = 24;  // physical pixels shown right of the wrap limit at least
constexpr int kMaxScale = 16;
constexpr int kCutGap = 9;             // physical pixels between the two ends of a cut row
constexpr double kReadableRow = 12.0;  // screen pixels an em needs for its words to be read
// From this enlargement on (an em under 6 physical pixels), enlarged pixels are blocks no word
// can be read in: the rows are also drawn large.
constexpr int kReadingFrom = 3;
constexpr int kReferenceLevels = 15;  // palette: 15 reference alphas × 16 zoomed alphas + the line
constexpr int kZoomedLevels = 16;
constexpr uint8_t kLineIndex = kReferenceLevels * kZoomedLevels;
constexpr int kCaptionLevels = 15;  // the greys fill the palette's last entries after the line
static_assert(kLineIndex + kCaptionLevels == 255);
// Caption text in screen pixels: set after the enlargement, so it reads the same whatever the
// pass's size, where text enlarged with the strips would be a few blurred pixels at 10 %.
constexpr float kCaptionEm = 12.0f;
constexpr int kCaptionGap = 4;  // screen pixels between a caption and the strip above it
// "×" rather than "x": the font has it, and it reads as the scaling it is.
constexpr const char* kReferenceCaption = "reference × zoom";
constexpr const char* kZoomedCaption = "zoomed";

// One glyph as a picture needs it, in points of its layout.
struct Ink {
  double x = 0.0;         // the glyph's whole-pixel x, in points
  int quarter = 0;        // the sub-pixel quarter added to it
  double baseline = 0.0;  // from the block's top
  uint32_t id = text::kNoGlyph;
  size_t row = 0;
};
struct InkRow {
  double top = 0.0;
  double bottom = 0.0;
  bool right_to_left = false;    // its first character lies right of its last
  double first_word_left = 0.0;  // where its first word begins on the left, in points
};
struct InkLayout {
  std::vector<Ink> glyphs;
  std::vector<InkRow> rows;
  float pixels_per_em = 0.0f;
};

// Everything the pictures read of an engine result: every row, the glyphs of rows [first, last].
InkLayout read_layout(const text::Layout& layout, size_t first = 0,
                      size_t last = std::numeric_limits<size_t>::max()) {
  InkLayout out;
  out.pixels_per_em = layout.pixels_per_em;
  out.rows.reserve(layout.rows.size());
  for (const text::LayoutRow& row : layout.rows) {
    if (out.rows.size() >= first && out.rows.size() <= last) {
      // The glyph run: every glyph of every cluster, marks at their offsets.
      for (const text::RunGlyph& glyph : row.run()) {
        out.glyphs.push_back(
            Ink{row.x + glyph.x, glyph.quarter, row.y + glyph.y, glyph.id, out.rows.size()});
      }
    }
    // White space and direction controls take no room where they stand: the first and last
    // characters drawn tell the direction.
    const auto drawn = [](char32_t c) {
      return c > 0x20 && c != 0x061C && c != 0x200E && c != 0x200F &&
             !(c >= 0x202A && c <= 0x202E) && !(c >= 0x2066 && c <= 0x2069);
    };
    size_t from = 0, to = row.glyphs.size();
    while (from < to && !drawn(row.glyphs[from].chr)) ++from;
    while (to > from && !drawn(row.glyphs[to - 1].chr)) --to;
    const bool right_to_left = to > from + 1 && row.glyphs[from].x > row.glyphs[to - 1].x;
    double first_word_left = std::numeric_limits<double>::infinity();
    for (size_t g = from; g < to && row.glyphs[g].chr > 0x20; ++g) {
      first_word_left = std::min(first_word_left, static_cast<double>(row.glyphs[g].x));
    }
    out.rows.push_back(InkRow{row.y, static_cast<double>(row.y) + row.height, right_to_left,
                              row.x + first_word_left});
  }
  return out;
}

// A glyph placed on the picture's physical pixel grid.
struct Placed {
  int pen = 0;       // whole pixel of the pen
  int quarter = 0;   // which rendering of the glyph image
  int baseline = 0;  // pixel row of the baseline, from its strip's top
  uint32_t id = text::kNoGlyph;
  bool reference = false;
  size_t strip = 0;
};

int to_pixel(double value) {
  if (!std::isfinite(value)) return 0;
  return static_cast<int>(std::clamp(std::round(value), -1e6, 1e6));
}

// The engine's own placement rule, on a pen kept within the picture's range.
void place_pen(double x_px, bool subpixel, Placed& placed) {
  if (!std::isfinite(x_px)) x_px = 0.0;
  const text::GlyphPlacement at = text::place_glyph(std::clamp(x_px, -1e6, 1e6), subpixel);
  placed.pen = static_cast<int>(at.pixel);
  placed.quarter = at.quarter;
}

std::vector<Rgb> make_palette() {
  std::vector<Rgb> palette;
  const auto mix = [](double a, double b, double t) { return a + (b - a) * t; };
  for (int r = 0; r < kReferenceLevels; ++r) {
    for (int z = 0; z < kZoomedLevels; ++z) {
      const double ar = r / double(kReferenceLevels - 1);
      const double az = z / double(kZoomedLevels - 1);
      const auto channel = [&](uint8_t paper, uint8_t reference, uint8_t zoomed) {
        const double base = mix(paper, reference, ar);
        const double multiplied = base * zoomed / 255.0;  // the two inks darken where they meet
        return static_cast<uint8_t>(std::lround(mix(base, multiplied, az)));
      };
      palette.push_back(Rgb{channel(kPaper.r, kReferenceInk.r, kZoomedInk.r),
                            channel(kPaper.g, kReferenceInk.g, kZoomedInk.g),
                            channel(kPaper.b, kReferenceInk.b, kZoomedInk.b)});
    }
  }
  palette.push_back(kLimitLine);
  for (int level = 1; level <= kCaptionLevels; ++level) {
    const double t = level / double(kCaptionLevels);
    const auto channel = [&](uint8_t ink) {
      return static_cast<uint8_t>(std::lround(mix(kPaper.r, ink, t)));
    };
    palette.push_back(Rgb{channel(kCaptionInk.r), channel(kCaptionInk.g), channel(kCaptionInk.b)});
  }
  return palette;
}

// The factor the pass's em needs to reach a readable size on screen, 1 to kMaxScale.
int needed_for_reading(const Label& label, const Pass& pass) {
  // The em is what the reader's eye needs: rows also hold the line gap, which helps nobody read.
  const double em = static_cast<double>(label.font_size) * pass.zoom * pass.pixel_ratio;
  if (!(em > 0.0) || !std::isfinite(em)) return 1;
  return static_cast<int>(std::clamp(std::ceil(kReadableRow / em), 1.0, double{kMaxScale}));
}

// The whole factor each physical pixel is enlarged by.
int enlargement(const Label& label, const Pass& pass, int scale) {
  return std::max(std::clamp(scale, 1, kMaxScale), needed_for_reading(label, pass));
}

// Images first, pixels after: asking for an image may grow the atlas and move its pixels. A
// glyph missing because the atlas ran full gets a second chance in a fresh one.
std::vector<text::GlyphImage> fetch_images(text::Engine& engine, const text::Options& options,
                                           const std::vector<Placed>& glyphs, float ppem) {
  std::vector<text::GlyphImage> images(glyphs.size());
  for (int attempt = 0; attempt < 2; ++attempt) {
    bool missing = false;
    for (size_t i = 0; i < glyphs.size(); ++i) {
      const text::GlyphImage* image = engine.glyph_image(glyphs[i].id, ppem, glyphs[i].quarter);
      images[i] = image ? *image : text::GlyphImage{};
      missing |= image == nullptr && glyphs[i].id != text::kNoGlyph;
    }
    if (!missing) break;
    engine.begin_pass(options);
  }
  return images;
}

// A plane of bytes the glyph images are copied into: a caption's alphas, a picture's palette
// indices.
struct Plane {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> bytes;

  Plane(int w, int h) : width(w), height(h), bytes(static_cast<size_t>(w) * h, 0) {}
};

// Copies `image` with its top-left corner at (x0, y0), keeping to the rows [clip_top,
// clip_bottom): `combine(byte, alpha)` puts each of its alphas into the plane's byte.
template <typename Combine>
void blit(const text::AtlasView& atlas, const text::GlyphImage& image, int x0, int y0, int clip_top,
          int clip_bottom, Plane& plane, Combine combine) {
  if (image.width == 0 || image.y + image.height > atlas.height) return;
  clip_bottom = std::min(clip_bottom, plane.height);
  for (int row = std::max(0, clip_top - y0); row < image.height && y0 + row < clip_bottom; ++row) {
    const uint8_t* source =
        atlas.pixels.data() + static_cast<size_t>(image.y + row) * atlas.width + image.x;
    uint8_t* target = plane.bytes.data() + static_cast<size_t>(y0 + row) * plane.width;
    for (int column = std::max(0, -x0); column < image.width && x0 + column < plane.width;
         ++column) {
      combine(target[x0 + column], source[column]);
    }
  }
}

// Where glyphs overlap, the brightest ink.
void brightest(uint8_t& alpha, uint8_t ink) { alpha = std::max(alpha, ink); }

// A caption as the pictures show it: palette indices in the greys after the line, 0 where it
// leaves the picture showing.
struct Caption {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> indices;
};

// The rows around the break: `first_row` and the one after it, in both layouts. Rows too wide
// for the window are shown by their right end, where the next row's start would not show
// anyway: then `first_row` alone.
struct Chosen {
  InkLayout reference;
  InkLayout zoomed;
  size_t first = 0;
  size_t last = 0;
};

Chosen choose_rows(Layouter& reference, Layouter& zoomed, const Label& label, const Pass& pass,
                   size_t first_row) {
  Chosen chosen;
  const double zoom = pass.zoom;
  const double ratio = pass.pixel_ratio;
  const double wrap_px = label.wrap_width ? *label.wrap_width * zoom * ratio : 0.0;
  chosen.first = first_row;
  chosen.last = first_row + (wrap_px + kBeyondLimit <= kWindow ? 1 : 0);
  chosen.reference = read_layout(reference.lay_view(label, 1.0f, 1.0f), chosen.first, chosen.last);
  chosen.zoomed =
      read_layout(zoomed.lay_view(label, pass.zoom, pass.pixel_ratio), chosen.first, chosen.last);
  return chosen;
}

// A band of the canvas showing the chosen rows of one layout.
struct Strip {
  double top = std::numeric_limits<double>::infinity();  // the rows, in zoomed layout points
  double bottom = -std::numeric_limits<double>::infinity();
  int top_px = 0;
  int height = 0;    // physical pixels, ink included
  int y = 0;         // canvas row of its top
  int clip_top = 0;  // the canvas rows its ink may reach
  int clip_bottom = 0;
  const Caption* caption = nullptr;
};

// One layout's glyphs and the strip they go to.
struct Source {
  const InkLayout* layout = nullptr;
  bool reference = false;
  size_t strip = 0;
};

std::vector<Source> pick_sources(const Chosen& chosen) {
  return {{&chosen.reference, true, 0}, {&chosen.zoomed, false, 1}};
}

// Each strip's extent: its rows, the reference's scaled by the zoom, in zoomed layout points.
std::vector<Strip> frame_strips(const Chosen& chosen, const Pass& pass,
                                const std::vector<Source>& sources) {
  std::vector<Strip> strips(sources.back().strip + 1);
  for (const Source& source : sources) {
    const double factor = source.reference ? static_cast<double>(pass.zoom) : 1.0;
    Strip& strip = strips[source.strip];
    const std::vector<InkRow>& rows = source.layout->rows;
    for (size_t r = chosen.first; r <= chosen.last && r < rows.size(); ++r) {
      strip.top = std::min(strip.top, rows[r].top * factor);
      strip.bottom = std::max(strip.bottom, rows[r].bottom * factor);
    }
  }
  for (Strip& strip : strips) {
    if (!(strip.top <= strip.bottom)) strip.top = strip.bottom = 0.0;
    strip.top_px = to_pixel(strip.top * static_cast<double>(pass.pixel_ratio));
  }
  return strips;
}

// `render`: the glyphs drawn that many times larger than the pass draws them, on the same pens.
std::vector<Placed> place_glyphs(const Chosen& chosen, const Pass& pass, bool subpixel,
                                 const std::vector<Source>& sources,
                                 const std::vector<Strip>& strips, int render) {
  const double zoom = pass.zoom;
  const double ratio = pass.pixel_ratio;
  std::vector<Placed> glyphs;
  for (const Source& source : sources) {
    const int top_px = strips[source.strip].top_px;
    for (const Ink& ink : source.layout->glyphs) {
      if (ink.row < chosen.first || ink.row > chosen.last) continue;
      Placed placed;
      if (source.reference) {
        // The reference pen, quarter included, scaled into the pass's physical pixels.
        place_pen((ink.x + ink.quarter / 4.0) * zoom * ratio * render, subpixel, placed);
        placed.baseline = to_pixel(ink.baseline * zoom * ratio * render) - top_px;
      } else if (render == 1) {
        placed.pen = to_pixel(ink.x * ratio);
        placed.quarter = ink.quarter;
        placed.baseline = to_pixel(ink.baseline * ratio) - top_px;
      } else {
        // The pass's own pen, quarter included, enlarged: placed again on the larger grid.
        place_pen((ink.x * ratio + ink.quarter / 4.0) * render, subpixel, placed);
        placed.baseline = to_pixel(ink.baseline * ratio * render) - top_px;
      }
      placed.id = ink.id;
      placed.reference = source.reference;
      placed.strip = source.strip;
      glyphs.push_back(placed);
    }
  }
  return glyphs;
}

// The physical pixel columns shown, shared by every strip.
struct Window {
  int left = 0;
  int right = 0;
  int limit_px = -1;  // the wrap limit; -1 without one
  // Columns [cut_left, cut_right) left out, where a right-to-left row is wider than the window:
  // its start (right) and its break (left) both stay in view. Equal: nothing is left out.
  int cut_left = 0;
  int cut_right = 0;
};

// The window, from the pens alone: no glyph reaches further right than one em past its pen.
// Long rows are shown by their right end, where a left-to-right row breaks and a right-to-left
// one starts; a right-to-left row's break, its left end, is shown beside it. Glyphs outside the
// window are dropped before any is rendered. `starts_from`: where the first word of the leftmost
// right-to-left row begins (none: every row runs left to right); `render` as for place_glyphs.
Window fit_window(const Label& label, const Pass& pass, const Layouter& layouter, float ppem,
                  std::optional<int> starts_from, int render, std::vector<Placed>& glyphs) {
  const int em = to_pixel(std::ceil(static_cast<double>(ppem)));
  const double limit = layouter.wrap_limit(label, pass.zoom);
  const int width = kWindow * render;
  Window window;
  window.limit_px =
      std::isfinite(limit) ? to_pixel(limit * static_cast<double>(pass.pixel_ratio)) : -1;
  int right = window.limit_px + kBeyondLimit * render;
  int left_pen = right;
  for (const Placed& glyph : glyphs) {
    right = std::max(right, glyph.pen + em);
    left_pen = std::min(left_pen, glyph.pen);
  }
  window.right = std::clamp(right, 1, 1 << 20);
  window.left = std::max(0, window.right - width);
  if (starts_from && left_pen < window.left) {
    // The right end from the first words on, half the window at least; the break's end, from a
    // pad left of its leftmost pen, what is left of the window (half at least).
    const int pad = kPad * render;
    window.cut_right =
        std::clamp(std::min(window.right - width / 2, *starts_from - pad), 0, window.right);
    window.left = std::clamp(left_pen - pad, 0, window.cut_right);
    const int rest = std::max(width - (window.right - window.cut_right), width / 2);
    window.cut_left = std::min(window.left + rest, window.cut_right);
  }
  std::erase_if(glyphs, [&](const Placed& glyph) {
    return glyph.pen + em < window.left ||
           (glyph.pen > window.cut_left && glyph.pen + em < window.cut_right);
  });
  return window;
}

// The physical canvas and the whole factor it is enlarged by.
struct Canvas {
  int width = 0;
  int height = 0;
  int factor = 1;
};

int ceil_div(int value, int by) { return (value + by - 1) / by; }

// Strips stacked top to bottom, each under its caption (whose rows are sized for the enlarged
// picture), each as high as its rows and its glyphs' ink.
Canvas size_canvas(std::vector<Strip>& strips, const std::vector<Placed>& glyphs,
                   const std::vector<text::GlyphImage>& images, const Window& window,
                   const Pass& pass, int factor, int render) {
  for (Strip& strip : strips) {
    strip.height = to_pixel((strip.bottom - strip.top) * static_cast<double>(pass.pixel_ratio));
  }
  for (size_t i = 0; i < glyphs.size(); ++i) {
    Strip& strip = strips[glyphs[i].strip];
    strip.height = std::max(strip.height, glyphs[i].baseline - images[i].top + images[i].height);
  }
  const int cut = window.cut_right - window.cut_left;
  Canvas canvas{window.right - window.left + 2 * kPad - (cut > 0 ? cut - kCutGap : 0), 0, factor};
  int y = kPad;
  for (Strip& strip : strips) {
    strip.height = std::clamp(strip.height, 1, kWindow * render);
    if (strip.caption != nullptr) {
      y += ceil_div(kCaptionGap + strip.caption->height, factor);
      canvas.width = std::max(canvas.width, ceil_div(strip.caption->width, factor) + 2 * kPad);
    }
    strip.y = strip.clip_top = y;
    strip.clip_bottom = y + strip.height;
    y += strip.height + kPad;
  }
  canvas.height = y;
  return canvas;
}

// Alpha to palette level: the reference's level picks the palette's row of zoomed levels, the
// index's high nibble; the zoomed level the entry in that row, its low nibble.
static_assert(kReferenceLevels <= 16 && kZoomedLevels == 16);
constexpr auto kLevels = [] {
  struct {
    std::array<uint8_t, 256> reference{}, zoomed{};
  } levels;
  for (int a = 0; a < 256; ++a) {
    levels.reference[a] =
        static_cast<uint8_t>((a * (kReferenceLevels - 1) + 127) / 255 * kZoomedLevels);
    levels.zoomed[a] = static_cast<uint8_t>((a * (kZoomedLevels - 1) + 127) / 255);
  }
  return levels;
}();

// Both layouts' ink straight into palette indices, each layout in its own nibble, so that where
// inks meet (a caller overlaying the strips) they multiply. Levels never fall as alpha grows: the
// level of the brightest ink where a layout's glyphs overlap is the brightest of their levels.
// `origin`: the plane's column of the window's left edge.
Plane draw_inks(const Canvas& canvas, const std::vector<Strip>& strips,
                const std::vector<Placed>& glyphs, const std::vector<text::GlyphImage>& images,
                const Window& window, const text::AtlasView& atlas, int origin = kPad) {
  const auto reference = [](uint8_t& index, uint8_t alpha) {
    index = static_cast<uint8_t>(std::max<uint8_t>(index & 0xF0, kLevels.reference[alpha]) |
                                 (index & 0x0F));
  };
  const auto zoomed = [](uint8_t& index, uint8_t alpha) {
    index = static_cast<uint8_t>((index & 0xF0) |
                                 std::max<uint8_t>(index & 0x0F, kLevels.zoomed[alpha]));
  };
  Plane indices(canvas.width, canvas.height);
  for (size_t i = 0; i < glyphs.size(); ++i) {
    const Strip& strip = strips[glyphs[i].strip];
    const int x0 = origin - window.left + glyphs[i].pen + images[i].left;
    const int y0 = strip.y + glyphs[i].baseline - images[i].top;  // image rows grow downwards
    if (glyphs[i].reference) {
      blit(atlas, images[i], x0, y0, strip.clip_top, strip.clip_bottom, indices, reference);
    } else {
      blit(atlas, images[i], x0, y0, strip.clip_top, strip.clip_bottom, indices, zoomed);
    }
  }
  return indices;
}

// The wrap limit, one column through every strip, behind the ink.
void draw_limit(std::vector<uint8_t>& indices, const Canvas& canvas, const Window& window,
                int origin = kPad) {
  const int line_x = window.limit_px >= 0 ? origin - window.left + window.limit_px : -1;
  if (line_x < 0 || line_x >= canvas.width) return;
  for (int y = 0; y < canvas.height; ++y) {
    uint8_t& index = indices[static_cast<size_t>(y) * canvas.width + line_x];
    if (index == 0) index = kLineIndex;
  }
}

// A cut row's two ends side by side, a dotted grey column in the gap between them.
Plane draw_cut(const Canvas& canvas, const std::vector<Strip>& strips,
               const std::vector<Placed>& glyphs, const std::vector<text::GlyphImage>& images,
               const Window& window, const text::AtlasView& atlas) {
  Window left_end = window;
  left_end.right = window.cut_left;
  Window right_end = window;
  right_end.left = window.cut_right;
  const Canvas left{left_end.right - left_end.left + kPad, canvas.height, canvas.factor};
  const Canvas right{canvas.width - left.width - kCutGap, canvas.height, canvas.factor};
  Plane a = draw_inks(left, strips, glyphs, images, left_end, atlas);
  draw_limit(a.bytes, left, left_end);
  Plane b = draw_inks(right, strips, glyphs, images, right_end, atlas, 0);
  draw_limit(b.bytes, right, right_end, 0);
  Plane joined(canvas.width, canvas.height);
  constexpr uint8_t kDots = kLineIndex + kCaptionLevels / 2;
  for (int y = 0; y < canvas.height; ++y) {
    uint8_t* row = joined.bytes.data() + static_cast<size_t>(y) * canvas.width;
    std::copy_n(a.bytes.data() + static_cast<size_t>(y) * left.width, left.width, row);
    std::copy_n(b.bytes.data() + static_cast<size_t>(y) * right.width, right.width,
                row + left.width + kCutGap);
    if (y % 4 < 2) row[left.width + kCutGap / 2] = kDots;
  }
  return joined;
}

// Captions right above their strips, over the enlarged picture.
std::vector<Picture::Overlay> caption_overlays(const std::vector<Strip>& strips, int factor) {
  std::vector<Picture::Overlay> overlays;
  for (const Strip& strip : strips) {
    if (strip.caption == nullptr) continue;
    const Caption& caption = *strip.caption;
    overlays.push_back(Picture::Overlay{kPad * factor, strip.y * factor - caption.height,
                                        caption.width, caption.height, caption.indices});
  }
  return overlays;
}

// A caption's ink from the engine's glyph images, at a fixed size in screen pixels, in greys
// after the line.
Caption lay_caption(Layouter& layouter, const char* words) {
  const InkLayout layout =
      read_layout(layouter.lay_view(Label{words, std::nullopt, kCaptionEm}, 1.0f, 1.0f));
  std::vector<Placed> glyphs;
  for (const Ink& ink : layout.glyphs) {
    glyphs.push_back(Placed{to_pixel(ink.x), ink.quarter, to_pixel(ink.baseline), ink.id});
  }
  text::Engine& engine = layouter.engine();
  const std::vector<text::GlyphImage> images =
      fetch_images(engine, layouter.options(), glyphs, layout.pixels_per_em);
  int width = 1;
  int height = layout.rows.empty() ? 1 : std::max(1, to_pixel(layout.rows.back().bottom));
  for (size_t i = 0; i < glyphs.size(); ++i) {
    width = std::max(width, glyphs[i].pen + images[i].left + images[i].width);
    height = std::max(height, glyphs[i].baseline - images[i].top + images[i].height);
  }
  Plane alpha(width, height);
  const text::AtlasView atlas = engine.atlas();
  for (size_t i = 0; i < glyphs.size(); ++i) {
    blit(atlas, images[i], glyphs[i].pen + images[i].left, glyphs[i].baseline - images[i].top, 0,
         height, alpha, brightest);
  }
  Caption caption{width, height, std::vector<uint8_t>(alpha.bytes.size())};
  for (size_t i = 0; i < alpha.bytes.size(); ++i) {
    const int level = (alpha.bytes[i] * kCaptionLevels + 127) / 255;
    caption.indices[i] = level == 0 ? 0 : static_cast<uint8_t>(kLineIndex + level);
  }
  return caption;
}

}  // namespace

struct PictureMaker::Captions {
  Caption reference;
  Caption zoomed;
};

PictureMaker::PictureMaker(Layouter& reference, Layouter& zoomed, const EngineSettings& settings)
    : reference_(&reference), zoomed_(&zoomed), settings_(settings) {}

PictureMaker::~PictureMaker() = default;

const PictureMaker::Captions& PictureMaker::captions() {
  if (!captions_) {
    captions_ = std::make_unique<Captions>(
        Captions{lay_caption(*zoomed_, kReferenceCaption), lay_caption(*zoomed_, kZoomedCaption)});
  }
  return *captions_;
}

Picture PictureMaker::draw(const Label& label, const Pass& pass, size_t first_row, int scale) {
  return draw_scaled(label, pass, first_row, enlargement(label, pass, scale), 1);
}

Picture PictureMaker::draw_for_reading(const Label& label, const Pass& pass, size_t first_row) {
  return draw_scaled(label, pass, first_row, 1, needed_for_reading(label, pass));
}

int reading_scale(const Label& label, const Pass& pass) {
  const int needed = needed_for_reading(label, pass);
  return needed >= kReadingFrom ? needed : 0;
}

Picture PictureMaker::draw_scaled(const Label& label, const Pass& pass, size_t first_row,
                                  int factor, int render) {
  const Captions& captions = this->captions();
  const Chosen chosen = choose_rows(*reference_, *zoomed_, label, pass, first_row);
  // Where the glyphs land: the pass's physical pixels, `render` times as many of them.
  Pass drawn = pass;
  drawn.pixel_ratio = static_cast<float>(static_cast<double>(pass.pixel_ratio) * render);
  const std::vector<Source> sources = pick_sources(chosen);
  std::vector<Strip> strips = frame_strips(chosen, drawn, sources);
  strips[0].caption = &captions.reference;
  strips[1].caption = &captions.zoomed;
  std::vector<Placed> glyphs =
      place_glyphs(chosen, pass, settings_.subpixel_placement, sources, strips, render);
  const float ppem = chosen.zoomed.pixels_per_em * static_cast<float>(render);
  std::optional<int> starts_from;
  for (const Source& source : sources) {
    const double to_px = (source.reference ? pass.zoom : 1.0) * drawn.pixel_ratio;
    const std::vector<InkRow>& rows = source.layout->rows;
    for (size_t r = chosen.first; r <= chosen.last && r < rows.size(); ++r) {
      if (!rows[r].right_to_left) continue;
      const int at = to_pixel(rows[r].first_word_left * to_px);
      starts_from = std::min(starts_from.value_or(at), at);
    }
  }
  const Window window = fit_window(label, drawn, *zoomed_, ppem, starts_from, render, glyphs);
  text::Engine& engine = zoomed_->engine();
  const std::vector<text::GlyphImage> images =
      fetch_images(engine, zoomed_->options(), glyphs, ppem);
  const Canvas canvas = size_canvas(strips, glyphs, images, window, drawn, factor, render);
  Plane indices(0, 0);
  if (window.cut_right > window.cut_left) {
    indices = draw_cut(canvas, strips, glyphs, images, window, engine.atlas());
  } else {
    indices = draw_inks(canvas, strips, glyphs, images, window, engine.atlas());
    draw_limit(indices.bytes, canvas, window);
  }
  static const std::vector<Rgb> palette = make_palette();
  Picture picture;
  picture.scale = canvas.factor;
  picture.width = canvas.width * canvas.factor;
  picture.height = canvas.height * canvas.factor;
  picture.physical_width = canvas.width;
  picture.physical = std::move(indices.bytes);
  picture.overlays = caption_overlays(strips, canvas.factor);
  picture.palette = palette;
  return picture;
}

}  // namespace text_export_spike::explore
