#include "text/engine.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>

#include "base/fatal.h"
#include "break_finder.h"
#include "ft_face.h"
#include "glyph_atlas.h"
#include "lru_cache.h"
#include "paragraph_layout.h"
#include "shaped_paragraph.h"
#include "shaping_font.h"
#include "units.h"

namespace tamsel::text {
namespace {

// Budgets of the two caches, in approximate bytes. The run keeps well below both.
constexpr size_t kLayoutCacheBytes = size_t{64} << 20;
constexpr size_t kParagraphCacheBytes = size_t{64} << 20;

struct LayoutKey {
  LayoutRequest request;
  uint32_t ratio_bits;
  size_t hash;
};
struct LayoutProbe {
  const LayoutRequest* request;
  uint32_t ratio_bits;
  size_t hash;
};
struct LayoutKeyHash {
  size_t operator()(const LayoutKey& k) const { return k.hash; }
  size_t operator()(const LayoutProbe& k) const { return k.hash; }
};
struct LayoutKeyEqual {
  template <typename A, typename B>
  bool operator()(const A& a, const B& b) const {
    return a.hash == b.hash && a.ratio_bits == b.ratio_bits && same_request(req(a), req(b));
  }
  static const LayoutRequest& req(const LayoutKey& k) { return k.request; }
  static const LayoutRequest& req(const LayoutProbe& k) { return *k.request; }
};

struct ParagraphKey {
  size_t font;
  std::string text;
};
struct ParagraphProbe {
  size_t font;
  std::string_view text;
};
struct ParagraphKeyHash {
  template <typename K>
  size_t operator()(const K& k) const {
    return std::hash<std::string_view>{}(k.text) ^ (k.font * 0x9e3779b97f4a7c15ULL);
  }
};
struct ParagraphKeyEqual {
  template <typename A, typename B>
  bool operator()(const A& a, const B& b) const {
    return a.font == b.font && std::string_view(a.text) == std::string_view(b.text);
  }
};

// What a paragraph's placement depends on besides the paragraph, compared by bit pattern.
struct PlacementKey {
  bool subpixel;
  bool hinting;  // whole-pixel advances only; false with sub-pixel placement
  uint64_t px_per_unit;
  uint64_t ppem;
  uint64_t start;
  friend bool operator==(const PlacementKey&, const PlacementKey&) = default;
};

// A shaped paragraph with its latest placement. Requests that differ only in wrapping or alignment
// (a label swept over wrap widths) place the same paragraph at the same scale again and again.
struct CachedParagraph {
  ShapedParagraph shaped;
  std::optional<PlacementKey> placed_for;
  PlacedParagraph placed;

  // Counts the placement from the start: it is made later, while the entry is cached.
  size_t cost() const {
    return shaped.cost() + sizeof(CachedParagraph) - sizeof(ShapedParagraph) +
           (shaped.size() + 1) * sizeof(double) * 2 + shaped.size();
  }
};

size_t layout_cost(const Layout& layout, const LayoutRequest& request) {
  size_t cost = sizeof(LayoutKey) + sizeof(Layout) + request.text.size() + 64;
  for (const LayoutRow& row : layout.rows)
    cost += sizeof(LayoutRow) + row.glyphs.size() * sizeof(Glyph);
  return cost;
}

// One font of the collection as the engine uses it.
struct EngineFont {
  std::string name;
  const FontData* data;
  std::unique_ptr<ShapingFont> shaping;
  std::unique_ptr<FtFace> ft;  // hinted advances, made when sub-pixel placement is first off
  std::unique_ptr<GlyphAtlas> atlas;
};

// Spreads the room left up to `target` points over the row's inner spaces, in whole pixels.
void justify_row(LayoutRow& row, double target, double ratio) {
  size_t last = row.glyphs.size();
  while (last > 0 && row.glyphs[last - 1].chr == U' ') --last;  // trailing spaces get nothing
  size_t spaces = 0;
  for (size_t i = 0; i < last; ++i) spaces += row.glyphs[i].chr == U' ';
  const double extra = target - row.width;
  if (spaces == 0 || !(extra > 0.0) || !std::isfinite(extra)) return;
  size_t seen = 0;
  for (size_t i = 0; i < row.glyphs.size(); ++i) {
    const double shift =
        std::round(extra * ratio * static_cast<double>(seen) / static_cast<double>(spaces)) / ratio;
    row.glyphs[i].x = static_cast<float>(row.glyphs[i].x + shift);
    if (i < last && row.glyphs[i].chr == U' ') ++seen;
  }
  row.width = static_cast<float>(target);
}

// Appends the glyphs of characters [s, e) of a placed paragraph, moved left by `shift` pixels.
void append_glyphs(std::vector<Glyph>& out, const ShapedParagraph& p, const PlacedParagraph& placed,
                   size_t s, size_t e, double shift, float y, double ratio) {
  // Plain pointers: a store of the byte-sized quarter may alias anything, so the vectors' own
  // pointers would be loaded again for every glyph.
  const char32_t* const chars = p.chars.data();
  const uint32_t* const glyph_begin = p.glyph_begin.data();
  const uint32_t* const ids = p.glyphs.data();
  const double* const x = placed.x.data();
  const double* const pen = placed.pen.data();
  const uint8_t* const quarter = placed.quarter.data();
  const size_t first = out.size();
  out.resize(first + (e - s));
  Glyph* glyph = out.data() + first;
  for (size_t i = s; i < e; ++i, ++glyph) {
    const uint32_t g = glyph_begin[i];
    *glyph = Glyph{chars[i],
                   static_cast<float>((x[i] - shift) / ratio),
                   y,
                   static_cast<float>((pen[i + 1] - pen[i]) / ratio),
                   g < glyph_begin[i + 1] ? ids[g] : kNoGlyph,
                   quarter[i]};
  }
}

}  // namespace

struct Engine::Impl {
  Options options;
  FontCollection collection;
  std::vector<EngineFont> fonts;
  size_t family_font[2] = {0, 0};  // index into fonts per FontFamily
  BreakFinder breaks;
  LruCache<LayoutKey, std::shared_ptr<const Layout>, LayoutKeyHash, LayoutKeyEqual> layouts{
      kLayoutCacheBytes};
  LruCache<ParagraphKey, std::shared_ptr<CachedParagraph>, ParagraphKeyHash, ParagraphKeyEqual>
      paragraphs{kParagraphCacheBytes};
  // Whole-pixel advances (sub-pixel placement off), keyed on the glyph, hinting and the exact
  // size: two sizes that only round to the same float must not share an advance.
  struct AdvanceKey {
    uint32_t glyph;
    bool hint;
    uint64_t ppem_bits;
    bool operator==(const AdvanceKey&) const = default;
  };
  struct AdvanceKeyHash {
    size_t operator()(const AdvanceKey& k) const {
      return std::hash<uint64_t>{}(k.ppem_bits ^
                                   (uint64_t{k.glyph} << 1 | k.hint) * 0x9E3779B97F4A7C15u);
    }
  };
  std::unordered_map<AdvanceKey, double, AdvanceKeyHash> whole_advances;
  // Scratch, reused by every layout.
  std::vector<double> cluster_px;
  std::vector<std::pair<size_t, size_t>> ranges;

  Impl(Options o, FontCollection c) : options(o), collection(std::move(c)) {
    install_icu_memory_functions();
    for (FontFamily family : {FontFamily::Proportional, FontFamily::Monospace}) {
      for (const std::string& name : collection.family(family)) {
        const FontData* data = collection.font(name);
        if (data == nullptr) continue;
        const auto known = std::find_if(fonts.begin(), fonts.end(),
                                        [&](const EngineFont& f) { return f.name == name; });
        if (known == fonts.end()) {
          fonts.push_back(EngineFont{name, data, nullptr, nullptr, nullptr});
          fonts.back().shaping = std::make_unique<ShapingFont>(*data, name.c_str());
        }
        family_font[static_cast<size_t>(family)] =
            static_cast<size_t>(std::find_if(fonts.begin(), fonts.end(),
                                             [&](const EngineFont& f) { return f.name == name; }) -
                                fonts.begin());
        break;
      }
    }
    if (fonts.empty()) base::fatal("text engine: no family of the font collection has font data");
  }

  EngineFont& font_for(FontFamily family) {
    return fonts[family_font[static_cast<size_t>(family) & 1]];
  }
  bool hinting(const EngineFont& f) const {
    return f.data->settings.hinting.value_or(options.hinting);
  }
  bool subpixel(const EngineFont& f) const {
    return f.data->settings.subpixel_placement.value_or(options.subpixel_placement);
  }

  std::shared_ptr<CachedParagraph> shaped(size_t font_index, std::string_view text) {
    if (const auto* hit = paragraphs.find(ParagraphProbe{font_index, text})) return *hit;
    auto p = std::make_shared<CachedParagraph>(
        CachedParagraph{shape_paragraph(text, *fonts[font_index].shaping, breaks), {}, {}});
    paragraphs.insert(ParagraphKey{font_index, std::string(text)}, p, p->cost());
    return p;
  }

  // The paragraph placed by `pen` at `ppem`; its latest placement when that was made alike.
  const PlacedParagraph& place(CachedParagraph& c, EngineFont& font, const PenRule& pen,
                               double ppem) {
    const PlacementKey key{pen.subpixel, !pen.subpixel && hinting(font),
                           std::bit_cast<uint64_t>(pen.px_per_unit), std::bit_cast<uint64_t>(ppem),
                           std::bit_cast<uint64_t>(pen.start)};
    if (c.placed_for == key) return c.placed;
    const ShapedParagraph& p = c.shaped;
    if (!pen.subpixel) {
      cluster_px.assign(p.size(), 0.0);
      for (size_t i = 0; i < p.size(); ++i) {
        for (uint32_t g = p.glyph_begin[i]; g < p.glyph_begin[i + 1]; ++g) {
          cluster_px[i] += whole_advance(font, p.glyphs[g], ppem);
        }
      }
    }
    place_paragraph(p, pen, c.placed);
    c.placed_for = key;
    return c.placed;
  }

  double whole_advance(EngineFont& f, uint32_t glyph, double ppem) {
    const bool hint = hinting(f);
    const AdvanceKey key{glyph, hint, std::bit_cast<uint64_t>(ppem)};
    if (const auto it = whole_advances.find(key); it != whole_advances.end()) return it->second;
    if (!f.ft)
      f.ft = std::make_unique<FtFace>(f.data->bytes, static_cast<int>(f.data->face_index),
                                      f.name.c_str());
    const double advance = f.ft->advance_px(glyph, ppem, hint);
    if (whole_advances.size() > (size_t{1} << 20)) whole_advances.clear();
    whole_advances.emplace(key, advance);
    return advance;
  }

  std::shared_ptr<const Layout> compute(const LayoutRequest& request, double ratio);
};

std::shared_ptr<const Layout> Engine::Impl::compute(const LayoutRequest& request, double ratio) {
  auto layout = std::make_shared<Layout>();
  const size_t begin = std::min(request.section.begin, request.text.size());
  const size_t end = std::clamp(request.section.end, begin, request.text.size());
  const std::string_view text = std::string_view(request.text).substr(begin, end - begin);

  const size_t font_index = family_font[static_cast<size_t>(request.section.format.family) & 1];
  EngineFont& font = fonts[font_index];
  const ShapingFont& metrics = *font.shaping;
  const double size = units::sane_size(request.section.format.size);
  const double ppem = size * ratio;
  const double pt_per_unit = units::points_per_unit(size, metrics.units_per_em());
  const double ascent = metrics.ascender() * pt_per_unit;
  const double line_height =
      (metrics.ascender() - metrics.descender() + metrics.line_gap()) * pt_per_unit;
  layout->pixels_per_em = static_cast<float>(ppem);

  WrapRule wrap;
  wrap.break_anywhere = request.wrap.break_anywhere;
  const double max_width = request.wrap.max_width;
  if (std::isfinite(max_width)) {
    wrap.wraps = true;
    wrap.limit = units::to_whole_point(max_width) + (request.round_output_to_gui ? 0.5 : 0.0);
  } else if (max_width < 0) {  // -inf: every glyph reaches beyond
    wrap.wraps = true;
    wrap.limit = -units::kInf;
  }  // +inf and NaN never break a row

  PenRule pen;
  pen.subpixel = subpixel(font);
  pen.px_per_unit = units::px_per_unit(size, ratio, metrics.units_per_em());
  pen.whole_advances = &cluster_px;
  const double leading = request.section.leading_space;
  pen.start = std::isfinite(leading) ? leading * ratio : 0.0;

  const size_t max_rows = std::max<size_t>(request.wrap.max_rows, 1);
  const double min_first = request.first_row_min_height;
  double top = 0.0;
  size_t paragraph_begin = 0;
  while (true) {
    size_t paragraph_end =
        request.break_on_newline ? text.find('\n', paragraph_begin) : std::string_view::npos;
    const bool newline = paragraph_end != std::string_view::npos;
    if (!newline) paragraph_end = text.size();
    const std::shared_ptr<CachedParagraph> cached =
        shaped(font_index, text.substr(paragraph_begin, paragraph_end - paragraph_begin));
    ShapedParagraph* const p = &cached->shaped;
    const PlacedParagraph& placed = place(*cached, font, pen, ppem);
    pen.start = 0.0;  // leading space only before the first paragraph
    wrap_paragraph(*p, placed, ratio, wrap, breaks, ranges);
    // Usually the only paragraph; later ones grow the rows as usual.
    if (layout->rows.empty()) layout->rows.reserve(std::min(ranges.size(), max_rows));
    for (size_t r = 0; r < ranges.size(); ++r) {
      if (layout->rows.size() == max_rows) {
        layout->elided = true;
        break;
      }
      const auto [s, e] = ranges[r];
      LayoutRow& row = layout->rows.emplace_back();
      double height = line_height;
      if (layout->rows.size() == 1 && min_first > height) height = min_first;  // NaN: ignored
      height = units::to_grid(height, ratio);
      // Glyphs sit at the row's bottom: the baseline moves down by the row's excess height.
      const float y = static_cast<float>(units::to_grid(ascent + (height - line_height), ratio));
      // A paragraph cut into rows has each row start at x = 0; its first row keeps the leading
      // space.
      const double shift = ranges.size() > 1 && s > 0 ? placed.x[s] : 0.0;
      append_glyphs(row.glyphs, *p, placed, s, e, shift, y, ratio);
      double width = 0.0;
      if (ranges.size() == 1) {
        width = placed.pen[p->size()] / ratio;
      } else if (e > s) {
        width = (placed.x[e - 1] + placed.advance(e - 1) - shift) / ratio;
      }
      if (request.round_output_to_gui) width = units::to_32nd_point(width);
      if (e == s) width = 0.0;
      row.width = static_cast<float>(width);
      row.height = static_cast<float>(height);
      row.y = static_cast<float>(top);
      row.ends_with_newline = newline && r + 1 == ranges.size();
      top = units::to_grid(top + height, ratio);
    }
    if (layout->elided || !newline) break;
    paragraph_begin = paragraph_end + 1;
  }

  if (layout->elided && request.wrap.overflow_character) {
    // Appended after the last row's glyphs; nothing is removed to make room.
    LayoutRow& row = layout->rows.back();
    const uint32_t id = metrics.nominal_glyph(*request.wrap.overflow_character);
    const double start =
        row.glyphs.empty() ? 0.0 : (row.glyphs.back().x + row.glyphs.back().advance) * ratio;
    const double advance =
        pen.subpixel ? metrics.advance(id) * pen.px_per_unit : whole_advance(font, id, ppem);
    const units::Placement at = units::place_quarter(start);
    const float y = row.glyphs.empty() ? static_cast<float>(units::to_grid(ascent, ratio))
                                       : row.glyphs.back().y;
    row.glyphs.push_back(
        Glyph{*request.wrap.overflow_character, static_cast<float>(at.pixel / ratio), y,
              static_cast<float>(advance / ratio), id, static_cast<uint8_t>(at.quarter)});
    double width = (at.pixel + advance) / ratio - row.glyphs.front().x;
    if (request.round_output_to_gui) width = units::to_32nd_point(width);
    row.width = static_cast<float>(width);
  }

  for (LayoutRow& row : layout->rows) {
    if (request.justify && wrap.wraps && !row.ends_with_newline && &row != &layout->rows.back()) {
      justify_row(row, wrap.limit - (request.round_output_to_gui ? 0.5 : 0.0), ratio);
    }
    switch (request.halign) {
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
  return layout;
}

Engine::Engine(Options options, FontCollection fonts)
    : impl_(std::make_unique<Impl>(options, std::move(fonts))) {}

Engine::~Engine() = default;

void Engine::begin_pass(const Options& options) {
  if (options.subpixel_placement != impl_->options.subpixel_placement ||
      options.hinting != impl_->options.hinting) {
    impl_->layouts.clear();  // positions may change; shaped paragraphs stay valid
  }
  impl_->options = options;
  for (EngineFont& f : impl_->fonts) {
    if (f.atlas && (f.atlas->full() || f.atlas->hinting() != impl_->hinting(f) ||
                    f.atlas->coverage() != options.coverage_to_alpha ||
                    f.atlas->width() != options.max_texture_side)) {
      f.atlas.reset();  // start afresh; made again on the next glyph_image
    }
  }
}

std::shared_ptr<const Layout> Engine::layout(const LayoutRequest& request, float pixel_ratio) {
  const float ratio = static_cast<float>(units::sane_pixel_ratio(pixel_ratio));
  const LayoutProbe probe{&request, std::bit_cast<uint32_t>(ratio), hash_request(request, ratio)};
  if (const auto* hit = impl_->layouts.find(probe)) return *hit;
  std::shared_ptr<const Layout> result = impl_->compute(request, ratio);
  impl_->layouts.insert(LayoutKey{request, probe.ratio_bits, probe.hash}, result,
                        layout_cost(*result, request));
  return result;
}

const GlyphImage* Engine::glyph_image(uint32_t glyph, float pixels_per_em, int quarter) {
  if (glyph == kNoGlyph) return nullptr;
  EngineFont& f = impl_->fonts.front();
  if (!f.atlas) {
    f.atlas = std::make_unique<GlyphAtlas>(f.data->bytes, impl_->hinting(f),
                                           impl_->options.max_texture_side, f.name.c_str(),
                                           impl_->options.coverage_to_alpha);
  }
  return f.atlas->get(glyph, pixels_per_em, quarter);
}

AtlasView Engine::atlas() const {
  const GlyphAtlas* atlas = impl_->fonts.front().atlas.get();
  if (atlas == nullptr) return {};
  return AtlasView{atlas->pixels(), atlas->width(), atlas->height()};
}

void Engine::clear_caches() {
  impl_->layouts.clear();
  impl_->paragraphs.clear();
  impl_->whole_advances.clear();
}

}  // namespace tamsel::text
