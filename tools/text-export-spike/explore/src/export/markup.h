#pragma once

// What the export writers share: label texts escaped for SVG, HTML and CSS, and our layout of a
// pass placed on the pages the files hold.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "text_export_explore/variants.h"
#include "text_export_spike/label.h"
#include "text_export_spike/layouter.h"

namespace text_export_spike::explore::detail {

// Text content of an XML or HTML element: &, < and > as entities, characters no XML file may
// hold (NUL, other C0 controls but tab and line feed, broken UTF-8) as U+FFFD, and bidirectional
// controls as character references, so the file's source shows them. Quotes are escaped too
// (unless `quotes` is false), so text content may also stand in an attribute.
std::string xml_text(std::string_view text, bool quotes = true);
// A CSS string in double quotes: quotes, backslashes, < and controls as CSS escapes, so no value
// ends the string or the style element.
std::string css_string(std::string_view text);
// A length in CSS pixels (SVG user units), to 1/10000: short, and exact for device pixels at the
// ratios people use.
std::string css_px(double value);

// One of our rows as the writers place it, in CSS pixels from the label's top-left corner.
struct PlacedRow {
  std::string text;  // without the white space at its end, which paints nothing
  double x = 0.0;
  double top = 0.0;
  double height = 0.0;
  double baseline = 0.0;
  double width = 0.0;          // from its first character's x to its last's x + advance
  double natural = 0.0;        // its characters' advances summed: the width without our grid
  std::vector<double> char_x;  // per character of `text`
  struct Glyph {
    uint32_t id = 0;
    double x = 0.0;
    double y = 0.0;  // baseline, from the label's top
  };
  std::vector<Glyph> glyphs;  // the run drawn, for outlines
};

struct PlacedLabel {
  size_t corpus = 0;
  std::string text;  // as a peer is given it (broken UTF-8 and NUL as U+FFFD)
  double font_px = 0.0;
  float pixels_per_em = 0.0f;  // of our layout, for its glyph outlines (CSS pixels per em)
  std::optional<double> box;   // the wrap width × zoom
  double x = 0.0;              // its top-left corner on the page, on the device pixel grid
  double y = 0.0;
  double height = 0.0;  // its rows'
  double line_height = 0.0;
  // It holds characters no font has: what stands for them is no font's text, so its numbers are
  // kept apart.
  bool missing = false;
  std::vector<PlacedRow> rows;
};

// One file's worth of labels: a pass's labels are cut into pages of at most kPageDevicePx rows of
// device pixels, which every receiver renders whole.
inline constexpr int kPageDevicePx = 8192;
struct ExportPage {
  Pass pass;
  int width_px = 0;  // device pixels
  int height_px = 0;
  double width_css = 0.0;
  double height_css = 0.0;
  std::vector<PlacedLabel> labels;
};

// Every label of `corpus` (wrapped and unwrapped) laid out by `layouter` at the pass, one under
// the other with a gap of an em (room for a row a receiver adds), right of a margin.
std::vector<ExportPage> place_labels(Layouter& layouter, std::span<const Label> corpus,
                                     const Pass& pass);

// The fonts as the files name them: @font-face families of our own over the run's font files
// (relative to the files), each followed by the family fontconfig knows it by, for receivers
// that read fonts through fontconfig alone.
struct ExportFonts {
  std::vector<std::string> files;     // relative to the export folder
  std::vector<std::string> families;  // fontconfig's family of each
  std::string font_face_css() const;
  std::string family_list() const;  // a CSS font-family value
};

}  // namespace text_export_spike::explore::detail

namespace tamsel::text {
class Engine;
}

namespace text_export_spike::explore::detail {

// One page as an SVG file and as an HTML file by the strategy `strategy` (into
// kExportStrategies). Outlines come from `engine`, the one that laid the page out.
std::string svg_file(const ExportPage& page, size_t strategy, const ExportFonts& fonts,
                     tamsel::text::Engine& engine);
std::string html_file(const ExportPage& page, size_t strategy, const ExportFonts& fonts,
                      tamsel::text::Engine& engine);

}  // namespace text_export_spike::explore::detail
