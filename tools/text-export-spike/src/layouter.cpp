#include "text_export_spike/layouter.h"

#include <limits>

#include "paint/font.h"
#include "text/engine.h"
#include "text/utf8.h"

namespace text_export_spike {
namespace {

namespace text = tamsel::text;

Row to_row(const text::LayoutRow& row) {
  Row out;
  out.text.reserve(row.glyphs.size());
  out.glyph_x.reserve(row.glyphs.size());
  for (const text::Glyph& glyph : row.glyphs) {
    text::append_utf8(out.text, glyph.chr);
    out.glyph_x.push_back(glyph.x + row.x);
  }
  out.top = row.y;
  out.baseline = row.glyphs.empty() ? row.y : row.y + row.glyphs.front().y;
  out.width = row.width;
  return out;
}

}  // namespace

std::string_view to_string(Hinting hinting) { return hinting == Hinting::On ? "On" : "Off"; }

std::ostream& operator<<(std::ostream& out, Hinting hinting) { return out << to_string(hinting); }

Layouter::Layouter(Hinting hinting) {
  text::FontCollection fonts;
  fonts.add_font("roboto", text::FontData{tamsel::paint::ROBOTO, 0, {}});
  fonts.set_family(text::FontFamily::Proportional, {"roboto"});
  options_.coverage_to_alpha = text::CoverageToAlpha::TwoCMinusCSquared;
  options_.max_texture_side = 2048;
  options_.hinting = hinting == Hinting::On;
  options_.subpixel_placement = true;
  engine_ = std::make_unique<text::Engine>(options_, std::move(fonts));
}

Layouter::~Layouter() = default;
Layouter::Layouter(Layouter&&) noexcept = default;
Layouter& Layouter::operator=(Layouter&&) noexcept = default;

std::vector<Row> Layouter::lay(const Label& label, float zoom, float pixel_ratio) {
  engine_->begin_pass(options_);
  text::LayoutRequest request;
  request.text = label.text;
  request.section.begin = 0;
  request.section.end = label.text.size();
  request.section.leading_space = 0.0f;
  request.section.format.family = text::FontFamily::Proportional;
  request.section.format.size = label.font_size * zoom;
  request.section.format.color = text::Color{255, 255, 255, 255};
  request.wrap.max_width =
      label.wrap_width ? *label.wrap_width * zoom : std::numeric_limits<float>::infinity();
  request.wrap.max_rows = std::numeric_limits<std::size_t>::max();
  request.wrap.break_anywhere = false;
  request.wrap.overflow_character = U'\u2026';
  request.first_row_min_height = 0.0f;
  request.break_on_newline = true;
  request.halign = text::HAlign::Left;
  request.justify = false;
  request.round_output_to_gui = true;

  const std::shared_ptr<const text::Layout> layout = engine_->layout(request, pixel_ratio);
  std::vector<Row> rows;
  rows.reserve(layout->rows.size());
  for (const text::LayoutRow& row : layout->rows) rows.push_back(to_row(row));
  return rows;
}

}  // namespace text_export_spike
