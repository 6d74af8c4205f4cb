#include "text/engine.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>

#include "base/fatal.h"
#include "base/utf8.h"
#include "break_finder.h"
#include "flat_cache.h"
#include "ft_face.h"
#include FT_OUTLINE_H
#include "glyph_atlas.h"
#include "itemize.h"
#include "paragraph_layout.h"
#include "rows.h"
#include "shaped_paragraph.h"
#include "shaping_font.h"
#include "units.h"

namespace tamsel::text {
namespace {

// The paragraph cache's first budget, in approximate bytes, and its ceiling: it grows with the
// reuse it is shown (a million one-line labels need about 160 MiB of paragraphs). The layout
// cache's are options.
constexpr size_t kParagraphCacheBytes = size_t{32} << 20;
constexpr size_t kCacheCeiling = size_t{512} << 20;

// What a layout depends on besides its text (the request's byte range of it), by bit pattern,
// the engine options that move glyphs included: one engine serves passes under several options
// without laying anything out twice. The colour is not part of it: it changes no position.
struct LayoutKey {
  uint64_t text_bytes;
  uint64_t max_rows;
  uint32_t size, max_width, ratio, leading_space, first_row_min_height, overflow, slack;
  uint8_t family, has_overflow, halign, flags;  // flags: the request's switches, then the options'

  friend bool operator==(const LayoutKey&, const LayoutKey&) = default;
};
static_assert(sizeof(LayoutKey) % 8 == 0);

uint32_t bits(float v) { return std::bit_cast<uint32_t>(v); }

LayoutKey key_of(const LayoutRequest& r, std::string_view text, float ratio, const Options& o) {
  LayoutKey k{};
  k.text_bytes = text.size();
  k.max_rows = r.wrap.max_rows;
  k.size = bits(r.section.format.size);
  k.max_width = bits(r.wrap.max_width);
  k.slack = bits(r.wrap.slack);
  k.ratio = bits(ratio);
  k.leading_space = bits(r.section.leading_space);
  k.first_row_min_height = bits(r.first_row_min_height);
  k.overflow = r.wrap.overflow_character.value_or(0);
  k.has_overflow = r.wrap.overflow_character.has_value();
  k.family = static_cast<uint8_t>(r.section.format.family);
  k.halign = static_cast<uint8_t>(r.halign);
  k.flags = static_cast<uint8_t>(r.wrap.break_anywhere | r.break_on_newline << 1 | r.justify << 2 |
                                 r.round_output_to_gui << 3);
  // Without a finite width nothing wraps, so the limit's rule moves no glyph: both rules share
  // the layout.
  const bool exact = o.exact_wrap_limit && std::isfinite(r.wrap.max_width);
  k.flags |= static_cast<uint8_t>(o.hinting << 4 | o.subpixel_placement << 5 |
                                  o.hang_trailing_spaces << 6 | exact << 7);
  return k;
}

void mix(uint64_t& h, uint64_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); }

uint64_t hash_of(const LayoutKey& k, std::string_view text) {
  uint64_t h = std::hash<std::string_view>{}(text);
  mix(h, k.max_rows);
  mix(h, uint64_t{k.size} << 32 | k.max_width);
  mix(h, uint64_t{k.ratio} << 32 | k.leading_space);
  mix(h, uint64_t{k.first_row_min_height} << 32 | k.overflow);
  mix(h, k.slack);
  mix(h, uint64_t{k.family} | uint64_t{k.has_overflow} << 8 | uint64_t{k.halign} << 16 |
             uint64_t{k.flags} << 24);
  return h;
}

// A cached layout: its key, its text, then the layout block at the next multiple of 8.
size_t block_offset(size_t text_bytes) { return (sizeof(LayoutKey) + text_bytes + 7) / 8 * 8; }

// The slack wrap_limit adds to the max width.
double applied_slack(const LayoutRequest& r, const Options& o) {
  if (!o.exact_wrap_limit && !r.round_output_to_gui) return 0.0;
  return std::isfinite(r.wrap.slack) ? r.wrap.slack : 0.0;
}

uint64_t paragraph_hash(uint32_t font, std::string_view text) {
  return std::hash<std::string_view>{}(text) ^ (font * 0x9e3779b97f4a7c15ULL);
}

// One font of the collection as the engine uses it.
struct EngineFont {
  std::string name;
  const FontData* data;
  std::unique_ptr<ShapingFont> shaping;
  std::unique_ptr<FtFace> ft;  // hinted advances, made when sub-pixel placement is first off
};

// Beyond this many characters, scratch is given back after a layout.
constexpr size_t kKeptScratch = size_t{1} << 16;

template <typename T>
void release_if_huge(std::vector<T>& v) {
  if (v.capacity() > kKeptScratch) std::vector<T>().swap(v);
}

}  // namespace

struct Engine::Impl {
  Options options;
  FontCollection collection;
  std::vector<EngineFont> fonts;
  // Each family's fonts with font data, in fallback order; a family without any uses the other's.
  std::vector<FontChain> chains;
  size_t family_chain[2] = {0, 0};    // index into chains per FontFamily
  std::unique_ptr<GlyphAtlas> atlas;  // every font's images; made on the first glyph_image
  BreakFinder breaks;
  Itemizer itemizer;
  FlatCache layouts;
  FlatCache paragraphs{kParagraphCacheBytes, kCacheCeiling};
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
  // The last long paragraph asked for: the one a label's trimmed row is usually a prefix of.
  struct LongParagraph {
    uint64_t hash;
    uint32_t font;
  };
  std::optional<LongParagraph> last_long;
  // Scratch, reused by every layout.
  ShapingScratch shaping_scratch;
  std::vector<double> cluster_px;
  PlacedParagraph placed;
  std::vector<std::pair<size_t, size_t>> ranges;
  RowBuilder rows;
  Layout view;  // the latest result, borrowed from the layout cache

  Impl(Options o, FontCollection c)
      : options(o),
        collection(std::move(c)),
        layouts(o.layout_cache_bytes, o.layout_cache_ceiling) {
    install_icu_memory_functions();
    // Every font is read here, once per engine: an unreadable one stops the program now, never in
    // the middle of a layout.
    std::vector<uint32_t> members[2];
    for (const FontFamily family : {FontFamily::Proportional, FontFamily::Monospace}) {
      for (const std::string& name : collection.family(family)) {
        const FontData* data = collection.font(name);
        if (data == nullptr) continue;
        auto known = std::find_if(fonts.begin(), fonts.end(),
                                  [&](const EngineFont& f) { return f.name == name; });
        if (known == fonts.end()) {
          if (fonts.size() > 0xFFFE) base::fatal("text engine: more than 65,535 fonts");
          fonts.push_back(EngineFont{name, data, nullptr, nullptr});
          fonts.back().shaping = std::make_unique<ShapingFont>(*data, name.c_str());
          known = fonts.end() - 1;
        }
        const auto index = static_cast<uint32_t>(known - fonts.begin());
        std::vector<uint32_t>& chain = members[static_cast<size_t>(family)];
        if (std::find(chain.begin(), chain.end(), index) == chain.end()) chain.push_back(index);
      }
    }
    if (fonts.empty()) base::fatal("text engine: no family of the font collection has font data");
    for (size_t family = 0; family < 2; ++family) {
      const std::vector<uint32_t>& chosen =
          members[family].empty() ? members[1 - family] : members[family];
      const auto same = std::find_if(
          chains.begin(), chains.end(),
          [&](const FontChain& known_chain) { return known_chain.engine_index == chosen; });
      family_chain[family] = static_cast<size_t>(same - chains.begin());
      if (same != chains.end()) continue;
      FontChain chain;
      chain.engine_index = chosen;
      for (const uint32_t f : chosen) chain.fonts.push_back(fonts[f].shaping.get());
      chains.push_back(std::move(chain));
    }
  }

  bool hinting(const EngineFont& f) const {
    return f.data->settings.hinting.value_or(options.hinting);
  }
  bool subpixel(const EngineFont& f) const {
    return f.data->settings.subpixel_placement.value_or(options.subpixel_placement);
  }

  // The shaped paragraph, from the cache or shaped now. Valid until the next paragraph.
  // `may_grow`: whether a paragraph asked for again after it left may enlarge its cache.
  ParagraphBlock& paragraph(uint32_t font, std::string_view text, bool may_grow) {
    const uint64_t hash = paragraph_hash(font, text);
    void* hit = paragraphs.find(hash, [&](const void* block) {
      const auto* p = static_cast<const ParagraphBlock*>(block);
      return p->font == font && p->text() == text;
    });
    if (hit != nullptr) {
      if (text.size() >= kDonorBytes) last_long = {hash, font};
      return *static_cast<ParagraphBlock*>(hit);
    }
    const ParagraphBlock* donor = nullptr;
    if (text.size() >= kDonorBytes && last_long && last_long->font == font) {
      const auto longer = [&](const void* b) {
        const auto* p = static_cast<const ParagraphBlock*>(b);
        return p->font == font && p->text().size() > text.size();
      };
      donor = static_cast<const ParagraphBlock*>(paragraphs.find(last_long->hash, longer));
    }
    const size_t bytes =
        shape_paragraph(text, chains[font], breaks, itemizer, shaping_scratch, donor);
    ParagraphBlock* p =
        write_paragraph(paragraphs.insert(hash, bytes, may_grow), font, text, shaping_scratch);
    shaping_scratch.trim();
    itemizer.trim();
    if (text.size() >= kDonorBytes) last_long = {hash, font};
    return *p;
  }

  // Each character's whole-pixel advance: the sum over its cluster's glyphs.
  std::span<const double> whole_pixel_advances(const ParagraphBlock& p, double ppem) {
    cluster_px.assign(p.size(), 0.0);
    const uint32_t* const glyphs = p.glyphs();
    for (size_t i = 0; i < p.size(); ++i) {
      if (p.cluster_start(i)) cluster_px[i] = whole_advance(glyphs[i], ppem);
    }
    for (const ExtraGlyph& g : p.extra_glyphs()) {
      cluster_px[g.character] += whole_advance(g.id, ppem);
    }
    return cluster_px;
  }

  // `glyph` names its font (glyph_font).
  double whole_advance(uint32_t glyph, double ppem) {
    EngineFont& f = fonts[glyph_font(glyph)];
    const bool hint = hinting(f);
    const AdvanceKey key{glyph, hint, std::bit_cast<uint64_t>(ppem)};
    if (const auto it = whole_advances.find(key); it != whole_advances.end()) return it->second;
    if (!f.ft)
      f.ft = std::make_unique<FtFace>(f.data->bytes, static_cast<int>(f.data->face_index),
                                      f.name.c_str());
    const double advance = f.ft->advance_px(glyph_index(glyph), ppem, hint);
    if (whole_advances.size() > (size_t{1} << 20)) whole_advances.clear();
    whole_advances.emplace(key, advance);
    return advance;
  }

  const Layout& lay(const LayoutRequest& request, float pixel_ratio);
  double reach(const LayoutRequest& request, float pixel_ratio, size_t begin, size_t end);
  WrapRule wrap_rule(const LayoutRequest& request) const {
    WrapRule wrap;
    wrap.break_anywhere = request.wrap.break_anywhere;
    wrap.hang_white_space = options.hang_trailing_spaces;
    wrap.from_pen = options.exact_wrap_limit;
    wrap.limit = wrap_limit(request, options);
    wrap.wraps = wrap.limit < units::kInf;
    return wrap;
  }
  void* compute(const LayoutRequest& request, std::string_view text, double ratio,
                const LayoutKey& key, uint64_t hash, bool relapse);
  void trim_scratch();
};

const Layout& Engine::Impl::lay(const LayoutRequest& request, float pixel_ratio) {
  const float ratio = static_cast<float>(units::sane_pixel_ratio(pixel_ratio));
  const size_t begin = std::min(request.section.begin, request.text.size());
  const size_t end = std::clamp(request.section.end, begin, request.text.size());
  const std::string_view text = std::string_view(request.text).substr(begin, end - begin);
  const LayoutKey key = key_of(request, text, ratio, options);
  const uint64_t hash = hash_of(key, text);
  void* block = layouts.find(hash, [&](const void* b) {
    const auto* k = static_cast<const LayoutKey*>(b);
    return *k == key && (text.empty() || std::memcmp(k + 1, text.data(), text.size()) == 0);
  });
  if (block == nullptr)
    block = compute(request, text, ratio, key, hash, layouts.evicted_lately(hash));
  view = Layout(reinterpret_cast<const layout_block::Header*>(static_cast<const std::byte*>(block) +
                                                              block_offset(text.size())),
                nullptr);
  return view;
}

// `relapse`: the layout left the cache lately. Then the layout cache grows to keep it next time,
// not the paragraph cache: a kept layout needs no paragraph. A new layout of a paragraph that left
// (the same label at another scale) is what a bigger paragraph cache would have served.
void* Engine::Impl::compute(const LayoutRequest& request, std::string_view text, double ratio,
                            const LayoutKey& key, uint64_t hash, bool relapse) {
  // Rows take their metrics from the family's first font, whichever fonts their glyphs come from.
  const uint32_t chain_index =
      static_cast<uint32_t>(family_chain[static_cast<size_t>(request.section.format.family) & 1]);
  const uint32_t font_index = chains[chain_index].engine_index.front();
  EngineFont& font = fonts[font_index];
  const ShapingFont& metrics = *font.shaping;
  const double size = units::sane_size(request.section.format.size);
  const double ppem = size * ratio;
  const double pt_per_unit = units::points_per_unit(size, metrics.units_per_em());

  RowMetrics row_metrics;
  row_metrics.pixel_ratio = ratio;
  row_metrics.ascent = metrics.ascender() * pt_per_unit;
  row_metrics.line_height =
      (metrics.ascender() - metrics.descender() + metrics.line_gap()) * pt_per_unit;
  row_metrics.first_row_min_height = request.first_row_min_height;
  row_metrics.round_output_to_gui = request.round_output_to_gui;
  row_metrics.hang_white_space = options.hang_trailing_spaces;
  row_metrics.max_rows = std::max<size_t>(request.wrap.max_rows, 1);
  row_metrics.pixels_per_em = static_cast<float>(ppem);
  rows.start(row_metrics);

  const WrapRule wrap = wrap_rule(request);

  PenRule pen;
  pen.subpixel = subpixel(font);
  pen.px_per_unit = units::px_per_unit(size, ratio, metrics.units_per_em());
  const double leading = request.section.leading_space;
  pen.start = std::isfinite(leading) ? leading * ratio : 0.0;

  const size_t offset = block_offset(text.size());
  std::byte* block = nullptr;  // set once the rows are written straight into it
  size_t paragraph_begin = 0;
  while (true) {
    size_t paragraph_end =
        request.break_on_newline ? text.find('\n', paragraph_begin) : std::string_view::npos;
    const bool newline = paragraph_end != std::string_view::npos;
    if (!newline) paragraph_end = text.size();
    ParagraphBlock& p = paragraph(
        chain_index, text.substr(paragraph_begin, paragraph_end - paragraph_begin), !relapse);
    pen.px_per_unit = units::px_per_unit(size, ratio, static_cast<int>(p.units_per_em));
    if (!pen.subpixel) pen.whole_advances = whole_pixel_advances(p, ppem);
    place_paragraph(p, pen, placed);
    pen.start = 0.0;  // leading space only before the first paragraph
    if (needs_wrapping(placed, ratio, wrap)) find_grapheme_starts(p, breaks, shaping_scratch);
    wrap_paragraph(p, placed, ratio, wrap, ranges);
    if (paragraph_begin == 0 && !newline) {
      // The whole layout is this paragraph, so its size is known before any row is built: the
      // rows go straight into their block, with no copy as large as the layout on the way.
      rows.read_paragraph(p);
      const size_t kept = std::min(ranges.size(), row_metrics.max_rows);
      const size_t first = ranges.front().first, end = ranges[kept - 1].second;
      size_t glyphs = end - first;
      size_t bytes = rows.text_bytes(first, end);
      size_t run_glyphs = RowBuilder::run_glyphs_for(p, first, end);
      if (kept < ranges.size() && request.wrap.overflow_character) {
        std::string overflow;
        base::append_utf8(overflow, *request.wrap.overflow_character);
        glyphs += 1;
        bytes += overflow.size();
        if (run_glyphs != 0) run_glyphs += 1;
      }
      block = static_cast<std::byte*>(layouts.insert(
          hash, offset + RowBuilder::block_bytes_for(kept, glyphs, bytes, run_glyphs)));
      rows.start_in(row_metrics, block + offset, kept, glyphs, bytes, run_glyphs);
    }
    if (!rows.add_paragraph(p, placed, ranges, newline) || !newline) break;
    paragraph_begin = paragraph_end + 1;
  }

  if (rows.elided() && request.wrap.overflow_character) {
    // Appended after the last row's glyphs; nothing is removed to make room.
    const uint32_t glyph = metrics.nominal_glyph(*request.wrap.overflow_character);
    const uint32_t id = font_index << kGlyphFontShift | glyph;
    rows.append_overflow(*request.wrap.overflow_character, id,
                         pen.subpixel ? metrics.advance(glyph) *
                                            units::px_per_unit(size, ratio, metrics.units_per_em())
                                      : whole_advance(id, ppem));
  }
  std::optional<double> justify_to;
  if (request.justify && wrap.wraps) {
    justify_to = wrap.limit - applied_slack(request, options);  // the max width, slack aside
  }
  rows.finish(justify_to, request.halign);

  if (block == nullptr) {
    block = static_cast<std::byte*>(layouts.insert(hash, offset + rows.block_bytes()));
  }
  std::memcpy(block, &key, sizeof key);
  if (!text.empty()) std::memcpy(block + sizeof key, text.data(), text.size());
  rows.write(block + offset);
  trim_scratch();
  return block;
}

double Engine::Impl::reach(const LayoutRequest& request, float pixel_ratio, size_t begin,
                           size_t end) {
  // The paragraph and pen exactly as compute() lays them out.
  const double ratio = static_cast<float>(units::sane_pixel_ratio(pixel_ratio));
  const size_t first = std::min(request.section.begin, request.text.size());
  const size_t last = std::clamp(request.section.end, first, request.text.size());
  const std::string_view text = std::string_view(request.text).substr(first, last - first);
  begin = std::clamp(begin, first, last) - first;
  end = std::clamp(end, first + begin, last) - first;
  size_t paragraph_begin = 0, paragraph_end = text.size();
  if (request.break_on_newline) {
    const size_t newline = begin == 0 ? std::string_view::npos : text.rfind('\n', begin - 1);
    if (newline != std::string_view::npos) paragraph_begin = newline + 1;
    paragraph_end = std::min(text.find('\n', begin), text.size());
  }
  end = std::min(end, paragraph_end);
  const std::string_view words = text.substr(paragraph_begin, paragraph_end - paragraph_begin);
  const uint32_t chain_index =
      static_cast<uint32_t>(family_chain[static_cast<size_t>(request.section.format.family) & 1]);
  const EngineFont& font = fonts[chains[chain_index].engine_index.front()];
  const double size = units::sane_size(request.section.format.size);
  const ParagraphBlock& p = paragraph(chain_index, words, true);
  PenRule pen;
  pen.subpixel = subpixel(font);
  pen.px_per_unit = units::px_per_unit(size, ratio, static_cast<int>(p.units_per_em));
  if (!pen.subpixel) pen.whole_advances = whole_pixel_advances(p, size * ratio);
  const double leading = request.section.leading_space;
  pen.start = paragraph_begin == 0 && std::isfinite(leading) ? leading * ratio : 0.0;
  PlacedParagraph at_scale;
  place_paragraph(p, pen, at_scale);
  // Characters as shaping decoded them: a malformed byte is one.
  const auto characters = [&](size_t from, size_t to) {
    size_t n = 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(words.data());
    for (size_t b = from; b < to; b += base::utf8_step(bytes + b, words.size() - b)) ++n;
    return n;
  };
  const size_t start = characters(0, begin - paragraph_begin);
  const size_t stop = start + characters(begin - paragraph_begin, end - paragraph_begin);
  return text::row_reach(at_scale, ratio, wrap_rule(request), start, stop);
}

void Engine::Impl::trim_scratch() {
  release_if_huge(cluster_px);
  release_if_huge(placed.units_at);
  release_if_huge(placed.whole_pen);
  release_if_huge(ranges);
  rows.trim();
}

double wrap_limit(const LayoutRequest& request, const Options& options) {
  const double max_width = request.wrap.max_width;
  if (!std::isfinite(max_width)) return max_width < 0 ? -units::kInf : units::kInf;
  const double width = options.exact_wrap_limit ? max_width : units::to_whole_point(max_width);
  return width + applied_slack(request, options);
}

Engine::Engine(Options options, FontCollection fonts)
    : impl_(std::make_unique<Impl>(options, std::move(fonts))) {}

Engine::~Engine() = default;

void Engine::begin_pass(const Options& options) {
  impl_->options =
      options;  // cached layouts stay: their keys hold the options they were made under
  const std::unique_ptr<GlyphAtlas>& atlas = impl_->atlas;
  if (!atlas) return;
  bool stale = atlas->full() || atlas->coverage() != options.coverage_to_alpha ||
               atlas->width() != GlyphAtlas::width_for(options.max_texture_side);
  for (size_t f = 0; f < impl_->fonts.size(); ++f) {
    stale = stale || atlas->hinting(f) != impl_->hinting(impl_->fonts[f]);
  }
  if (stale) impl_->atlas.reset();  // start afresh; made again on the next glyph_image
}

const Layout& Engine::layout_view(const LayoutRequest& request, float pixel_ratio) {
  return impl_->lay(request, pixel_ratio);
}

double Engine::row_reach(const LayoutRequest& request, float pixel_ratio, size_t begin,
                         size_t end) {
  return impl_->reach(request, pixel_ratio, begin, end);
}

std::shared_ptr<const Layout> Engine::layout(const LayoutRequest& request, float pixel_ratio) {
  const std::span<const std::byte> block = impl_->lay(request, pixel_ratio).block();
  std::shared_ptr<std::byte[]> copy(new std::byte[block.size()]);
  std::memcpy(copy.get(), block.data(), block.size());
  const auto* header = reinterpret_cast<const layout_block::Header*>(copy.get());
  return std::make_shared<const Layout>(header, std::move(copy));
}

const GlyphImage* Engine::glyph_image(uint32_t glyph, float pixels_per_em, int quarter) {
  if (glyph == kNoGlyph) return nullptr;
  if (!impl_->atlas) {
    std::vector<AtlasFont> fonts;
    for (const EngineFont& f : impl_->fonts) {
      fonts.push_back(AtlasFont{f.data->bytes, static_cast<int>(f.data->face_index),
                                impl_->hinting(f), f.name});
    }
    impl_->atlas = std::make_unique<GlyphAtlas>(std::move(fonts), impl_->options.max_texture_side,
                                                impl_->options.coverage_to_alpha);
  }
  return impl_->atlas->get(glyph, pixels_per_em, quarter);
}

namespace {

// Font units to pixels, the font's y upwards to SVG's downwards, written to 1/100 pixel.
struct OutlineWriter {
  double scale = 1.0;
  std::string path;

  void command(char c, std::initializer_list<const FT_Vector*> points) {
    path += c;
    for (const FT_Vector* p : points) {
      append(static_cast<double>(p->x) * scale);
      path += ',';
      append(-static_cast<double>(p->y) * scale);
      path += ' ';
    }
    path.pop_back();
  }
  void append(double value) {
    char buffer[32];
    const long hundredths = std::lround(value * 100.0);
    const char* sign = hundredths < 0 ? "-" : "";
    const long whole = std::labs(hundredths);
    std::snprintf(buffer, sizeof buffer, "%s%ld.%02ld", sign, whole / 100, whole % 100);
    path += buffer;
  }
  static OutlineWriter& of(void* user) { return *static_cast<OutlineWriter*>(user); }
};

}  // namespace

std::string Engine::glyph_outline_svg(uint32_t glyph, float pixels_per_em) {
  if (glyph == kNoGlyph || glyph_font(glyph) >= impl_->fonts.size() ||
      !std::isfinite(pixels_per_em) || !(pixels_per_em > 0.0f)) {
    return {};
  }
  EngineFont& f = impl_->fonts[glyph_font(glyph)];
  if (!f.ft) {
    f.ft = std::make_unique<FtFace>(f.data->bytes, static_cast<int>(f.data->face_index),
                                    f.name.c_str());
  }
  // In font units, scaled here: FreeType's own scaling would round the size to 1/64 pixel.
  FT_Face face = f.ft->get();
  f.ft->check(FT_Load_Glyph(face, glyph_index(glyph), FT_LOAD_NO_SCALE | FT_LOAD_NO_BITMAP));
  if (face->glyph->format != FT_GLYPH_FORMAT_OUTLINE) return {};
  OutlineWriter writer{static_cast<double>(pixels_per_em) / f.ft->units_per_em(), {}};
  FT_Outline_Funcs funcs{};
  funcs.move_to = [](const FT_Vector* to, void* user) {
    OutlineWriter& w = OutlineWriter::of(user);
    if (!w.path.empty()) w.path += 'Z';
    w.command('M', {to});
    return 0;
  };
  funcs.line_to = [](const FT_Vector* to, void* user) {
    OutlineWriter::of(user).command('L', {to});
    return 0;
  };
  funcs.conic_to = [](const FT_Vector* control, const FT_Vector* to, void* user) {
    OutlineWriter::of(user).command('Q', {control, to});
    return 0;
  };
  funcs.cubic_to = [](const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
    OutlineWriter::of(user).command('C', {c1, c2, to});
    return 0;
  };
  f.ft->check(FT_Outline_Decompose(&face->glyph->outline, &funcs, &writer));
  if (!writer.path.empty()) writer.path += 'Z';
  return std::move(writer.path);
}

std::string_view Engine::font_name(uint32_t glyph) const {
  if (glyph == kNoGlyph || glyph_font(glyph) >= impl_->fonts.size()) return {};
  return impl_->fonts[glyph_font(glyph)].name;
}

AtlasView Engine::atlas() const {
  const GlyphAtlas* atlas = impl_->atlas.get();
  if (atlas == nullptr) return {};
  return AtlasView{atlas->pixels(), atlas->width(), atlas->height()};
}

void Engine::clear_caches() {
  forget_texts();
  impl_->whole_advances.clear();
}

void Engine::forget_texts() {
  impl_->layouts.clear();
  impl_->paragraphs.clear();
}

}  // namespace tamsel::text
