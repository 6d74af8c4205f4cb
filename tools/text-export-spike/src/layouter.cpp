/*
 * Wraps the text engine to lay out one Label at a given zoom and pixel ratio. The constructors
 * register a font chain, falling back to the Roboto data from paint when the chain is empty. They
 * then fix the engine options and a reusable request, and apply the EngineSettings last. Every
 * layout call first rewrites the request for the label through set_request, which also starts an
 * engine pass with this Layouter's options. lay copies the engine's rows into owned Rows, while
 * lay_view, row_reach, first_row_width and wrap_limit return single results.
 */
#include "text_export_spike/layouter.h"

#include <limits>
#include <span>

#include "paint/font.h"
#include "text/engine.h"

namespace text_export_spike {
namespace {

namespace text = tamsel::text;

// A row of the engine's layout, copied as it is stored: its text and its glyphs' x values.
Row to_row(const text::LayoutRow& row) {
  Row out;
  out.text.assign(row.text);
  const std::span<const float> x = row.glyphs.x();
  out.glyph_x.assign(x.begin(), x.end());
  // Glyph x values are relative to their row; adding the row's x makes them positions in the whole
  // layout, and a zero offset skips the loop.
  if (row.x != 0.0f) {
    for (float& glyph_x : out.glyph_x) glyph_x += row.x;
  }
  out.top = row.y;
  // A row without glyphs has no glyph y to read, so its baseline falls back to its top.
  out.baseline = row.glyphs.empty() ? row.y : row.y + row.glyphs.y();
  out.width = row.width;
  return out;
}

}  // namespace

std::string_view to_string(Hinting hinting) { return hinting == Hinting::On ? "On" : "Off"; }

std::ostream& operator<<(std::ostream& out, Hinting hinting) { return out << to_string(hinting); }

Layouter::Layouter(Hinting hinting) : Layouter(hinting, EngineSettings{}, {}) {}

Layouter::Layouter(Hinting hinting, const EngineSettings& settings)
    : Layouter(hinting, settings, {}) {}

// The cache budget is taken from a default text::Options, so only the chain and the settings
// differ from the engine's own defaults.
Layouter::Layouter(Hinting hinting, const EngineSettings& settings,
                   std::span<const LayouterFont> chain)
    : Layouter(hinting, settings, chain,
               LayoutCacheBudget{text::Options{}.layout_cache_bytes,
                                 text::Options{}.layout_cache_ceiling}) {}

Layouter::Layouter(Hinting hinting, const EngineSettings& settings,
                   std::span<const LayouterFont> chain, const LayoutCacheBudget& cache) {
  text::FontCollection fonts;
  std::vector<std::string> names;
  for (const LayouterFont& font : chain) {
    fonts.add_font(font.name, text::FontData{font.bytes, font.face_index, {}});
    names.push_back(font.name);
  }
  // With no fonts given, the Roboto data becomes the only face, so the proportional family is
  // never empty.
  if (names.empty()) {
    fonts.add_font("roboto", text::FontData{tamsel::paint::ROBOTO, 0, {}});
    names.emplace_back("roboto");
  }
  // The proportional family names the fonts in the order the chain gave them.
  fonts.set_family(text::FontFamily::Proportional, std::move(names));
  options_.coverage_to_alpha = text::CoverageToAlpha::TwoCMinusCSquared;
  options_.max_texture_side = 2048;
  options_.hinting = hinting == Hinting::On;
  options_.subpixel_placement = true;
  options_.layout_cache_bytes = cache.first_bytes;
  options_.layout_cache_ceiling = cache.ceiling_bytes;
  engine_ = std::make_shared<text::Engine>(options_, std::move(fonts));

  // These request fields persist across calls; set_request rewrites only the text, the section
  // end, the size and the wrap.
  request_.section.begin = 0;
  request_.section.leading_space = 0.0f;
  request_.section.format.family = text::FontFamily::Proportional;
  request_.section.format.color = text::Color{255, 255, 255, 255};
  // There is no row cap, so every row of a wrapped label is laid out.
  request_.wrap.max_rows = std::numeric_limits<std::size_t>::max();
  request_.wrap.break_anywhere = false;
  request_.wrap.overflow_character = U'\u2026';
  request_.first_row_min_height = 0.0f;
  request_.break_on_newline = true;
  request_.halign = text::HAlign::Left;
  request_.justify = false;
  request_.round_output_to_gui = true;
  // The settings are applied last so that they override defaults just set, such as subpixel
  // placement.
  apply(settings);
}

// Shares the other Layouter's engine, and with it that engine's fonts and cache, but copies its
// options and request, so apply changes only this Layouter.
Layouter::Layouter(const Layouter& engine_of, const EngineSettings& settings)
    : engine_(engine_of.engine_), options_(engine_of.options_), request_(engine_of.request_) {
  apply(settings);
}

void Layouter::apply(const EngineSettings& settings) {
  // Every pass hands these options to the engine again, so the engine built with the defaults
  // takes them from the first lay on; an engine shared by Layouters keeps each one's layouts.
  options_.subpixel_placement = settings.subpixel_placement;
  options_.hang_trailing_spaces = settings.hang_trailing_spaces;
  options_.exact_wrap_limit = settings.exact_wrap_limit;
  request_.round_output_to_gui = settings.round_output_to_gui;
  // The same setting also switches on the zoom-scaled slack in set_wrap.
  scaled_slack_ = settings.exact_wrap_limit;
}

Layouter::~Layouter() = default;
Layouter::Layouter(Layouter&&) noexcept = default;
Layouter& Layouter::operator=(Layouter&&) noexcept = default;

void Layouter::set_wrap(text::Wrapping& wrap, const Label& label, float zoom) const {
  // A wrap width scales with zoom: 180 at zoom 1.5 gives 270. A label with no wrap width gets an
  // unbounded row.
  wrap.max_width =
      label.wrap_width ? *label.wrap_width * zoom : std::numeric_limits<float>::infinity();
  // The slack is half a unit at zoom 1 and scales like the width; with the setting off, wrap.slack
  // keeps whatever the request already held.
  if (scaled_slack_) wrap.slack = 0.5f * zoom;
}

void Layouter::set_request(const Label& label, float zoom) {
  // The pass starts with this Layouter's options, so Layouters sharing one engine each lay out
  // with their own options.
  engine_->begin_pass(options_);
  request_.text = label.text;
  request_.section.end = label.text.size();
  // The size scales with zoom: 12 at zoom 2 asks the engine for 24.
  request_.section.format.size = label.font_size * zoom;
  set_wrap(request_.wrap, label, zoom);
}

const text::Layout& Layouter::lay_view(const Label& label, float zoom, float pixel_ratio) {
  set_request(label, zoom);
  return engine_->layout_view(request_, pixel_ratio);
}

double Layouter::row_reach(const Label& label, float zoom, float pixel_ratio, size_t begin,
                           size_t end) {
  set_request(label, zoom);
  // begin and end go straight to the engine, together with the request just set for this label.
  return engine_->row_reach(request_, pixel_ratio, begin, end);
}

double Layouter::wrap_limit(const Label& label, float zoom) const {
  // The limit reads the wrapping and the rounding alone: no copy of the text.
  text::LayoutRequest request;
  // A fresh request leaves request_ and the engine untouched; only the rounding and wrap fields
  // are copied into it before the label's wrap is set.
  request.round_output_to_gui = request_.round_output_to_gui;
  request.wrap = request_.wrap;
  set_wrap(request.wrap, label, zoom);
  return text::wrap_limit(request, options_);
}

float Layouter::first_row_width(const Label& label, float zoom, float pixel_ratio) {
  return lay_view(label, zoom, pixel_ratio).rows[0].width;  // the engine gives at least one row
}

std::vector<Row> Layouter::lay(const Label& label, float zoom, float pixel_ratio) {
  const text::LayoutRows& layout = lay_view(label, zoom, pixel_ratio).rows;
  std::vector<Row> rows;
  rows.reserve(layout.size());
  // Each engine row becomes an owned Row through to_row, in layout order.
  for (const text::LayoutRow& row : layout) rows.push_back(to_row(row));
  return rows;
}

}  // namespace text_export_spike
