/*
 * Escapes text for XML and CSS, writes CSS pixel numbers and @font-face rules, and lays the corpus
 * out on pages. place runs our layouter on one label, keeping each row only up to its last
 * painting character. place_labels stacks the placed labels down a page in whole device pixels,
 * separated by margins, starting a new page when the next label would pass kPageDevicePx.
 * Afterwards it sets each page's width to fit its widest label and copies the pass onto every
 * page.
 */
#include "markup.h"

#include <algorithm>
#include <cmath>

#include "base/utf8.h"
#include "format.h"
#include "peers/common.h"
#include "text/engine.h"
#include "text/layout.h"

namespace text_export_spike::explore::detail {
namespace {

// These characters leave no ink, so the trailing ones are trimmed from a row's text and geometry.
bool paints_nothing(char32_t c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == 0x3000 || c == 0x00A0;
}

bool bidi_control(char32_t c) {
  return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E ||
         c == 0x200F || c == 0x061C;
}

// The result is uppercase hex with no prefix, so U+202E gives 202E.
std::string hex(char32_t c) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%X", static_cast<unsigned>(c));
  return buffer;
}

}  // namespace

// quotes selects whether both quote characters are escaped as well, as they must be inside an
// attribute value.
std::string xml_text(std::string_view text, bool quotes) {
  std::string out;
  out.reserve(text.size());
  for_each_char(text, [&](char32_t c) {
    switch (c) {
      case '&':
        out += "&amp;";
        return;
      case '<':
        out += "&lt;";
        return;
      case '>':
        out += "&gt;";
        return;
      case '"':
        out += quotes ? "&quot;" : "\"";
        return;
      case '\'':
        out += quotes ? "&apos;" : "'";
        return;
      default:
        break;
    }
    // XML 1.0 holds no C0 control but tab, line feed and carriage return, no surrogate and
    // neither U+FFFE nor U+FFFF; a carriage return would be read back as a line feed.
    if ((c < 0x20 && c != '\t' && c != '\n') || (c >= 0xD800 && c <= 0xDFFF) || c == 0xFFFE ||
        c == 0xFFFF) {
      c = 0xFFFD;
    }
    // For example, U+202E is written as &#x202E; rather than as its raw UTF-8 bytes.
    if (bidi_control(c)) {
      out.append("&#x").append(hex(c)).append(";");
      return;
    }
    tamsel::base::append_utf8(out, c);
  });
  return out;
}

// Each escape is a backslash, the hex code and a space that ends it, so a double quote becomes \22
// followed by a space. NUL is escaped as FFFD.
std::string css_string(std::string_view text) {
  std::string out = "\"";
  for_each_char(text, [&](char32_t c) {
    if (c == '"' || c == '\\' || c == '<' || c == '>' || c == '&' || c < 0x20 || c == 0x7F) {
      out.append("\\").append(hex(c == 0 ? char32_t{0xFFFD} : c)).append(" ");
    } else {
      tamsel::base::append_utf8(out, c);
    }
  });
  return out + "\"";
}

std::string css_px(double value) {
  if (!std::isfinite(value)) return "0";
  // The value is rounded to four decimals. Trailing zeros, then a bare point, are stripped, so
  // 3.5000 becomes 3.5 and 2.0000 becomes 2. A rounded negative zero is written as 0.
  std::string text = fixed(std::round(value * 10000.0) / 10000.0, 4);
  while (text.back() == '0') text.pop_back();
  if (text.back() == '.') text.pop_back();
  return text == "-0" ? "0" : text;
}

std::string ExportFonts::font_face_css() const {
  std::string css;
  // Font i gets the family name tamsel-export-i, which family_list below refers to by the same
  // index.
  for (size_t i = 0; i < files.size(); ++i) {
    css += "@font-face{font-family:\"tamsel-export-" + std::to_string(i) + "\";src:url(" +
           css_string(files[i]) + ")}";
  }
  return css;
}

std::string ExportFonts::family_list() const {
  std::string list;
  for (size_t i = 0; i < files.size(); ++i) {
    if (i) list += ",";
    list.append("\"tamsel-export-").append(std::to_string(i)).append("\"");
    // After each export family comes the file's own family name, when one is known, as a fallback
    // in the same order.
    if (!families[i].empty()) list.append(",").append(css_string(families[i]));
  }
  return list;
}

namespace {

// Our layout of one label, its rows trimmed, in CSS pixels (points of the zoomed layout).
PlacedLabel place(Layouter& layouter, const Label& label, size_t index, const Pass& pass) {
  PlacedLabel placed;
  placed.corpus = index;
  placed.text = peer_text(label.text);
  placed.font_px = static_cast<double>(label.font_size) * pass.zoom;
  if (label.wrap_width) placed.box = static_cast<double>(*label.wrap_width) * pass.zoom;
  const tamsel::text::Layout& layout = layouter.lay_view(label, pass.zoom, pass.pixel_ratio);
  // Our layout reports pixels per em in device pixels, and dividing by the ratio brings it back to
  // CSS pixels.
  placed.pixels_per_em = layout.pixels_per_em / pass.pixel_ratio;
  placed.missing = layout.missing_characters() > 0;
  for (const tamsel::text::LayoutRow& row : layout.rows) {
    PlacedRow out;
    out.x = row.x;
    out.top = row.y;
    out.height = row.height;
    out.baseline = row.y + row.glyphs.y();
    // The characters up to the last that paints.
    size_t kept = 0;
    // kept counts the glyphs up to and including the last one that paints, and kept_bytes counts
    // their UTF-8 bytes. For a row "ab  ", both come to 2.
    size_t bytes = 0, kept_bytes = 0;
    size_t i = 0;
    for (const tamsel::text::Glyph& g : row.glyphs) {
      bytes += tamsel::base::utf8_length(g.chr);
      ++i;
      if (!paints_nothing(g.chr)) kept = i, kept_bytes = bytes;
    }
    out.text = peer_text(row.text.substr(0, std::min(kept_bytes, row.text.size())));
    i = 0;
    for (const tamsel::text::Glyph& g : row.glyphs) {
      // Only the kept glyphs add to char_x, to the natural advance sum and to width, which is the
      // rightmost glyph edge.
      if (i++ >= kept) break;
      out.char_x.push_back(row.x + g.x);
      out.natural += g.advance;
      out.width = std::max(out.width, static_cast<double>(g.x) + g.advance);
    }
    for (const tamsel::text::RunGlyph& g : row.run()) {
      // The pen's sub-pixel quarter is drawn by the glyph image, not held in its x.
      const double quarter = g.quarter / (4.0 * pass.pixel_ratio);
      // For example, quarter 2 at ratio 2 adds 0.25 CSS px, half a device pixel. Glyphs of trimmed
      // characters are dropped.
      if (g.character < kept) out.glyphs.push_back({g.id, row.x + g.x + quarter, row.y + g.y});
    }
    // The label's height is the lowest row's bottom, and line_height is the tallest row.
    placed.height = std::max(placed.height, static_cast<double>(row.y) + row.height);
    placed.line_height = std::max(placed.line_height, static_cast<double>(row.height));
    placed.rows.push_back(std::move(out));
  }
  return placed;
}

// Rounds up and clamps to [0, 1e6]. For example, 10.2 CSS px at ratio 1.5 is 15.3, which gives 16.
int device_px(double css, float ratio) {
  const double px = std::ceil(css * ratio);
  return static_cast<int>(std::clamp(px, 0.0, 1e6));
}

}  // namespace

std::vector<ExportPage> place_labels(Layouter& layouter, std::span<const Label> corpus,
                                     const Pass& pass) {
  std::vector<ExportPage> pages(1);
  const float ratio = pass.pixel_ratio;
  int y = 0;  // the next label's top, device pixels, below the one before and its margin
  for (size_t i = 0; i < corpus.size(); ++i) {
    PlacedLabel label = place(layouter, corpus[i], i, pass);
    // The margin is at least 4 CSS px. For example, font_px 16 at ratio 2 gives 32 device px.
    const int margin = device_px(std::max(label.font_px, 4.0), ratio);
    // Its slot: its rows and an em below them, in whole device pixels.
    const int height = device_px(label.height + std::max(label.font_px, 4.0), ratio);
    // A new page starts only when the current page already holds a label, so a label taller than a
    // page still gets a page to itself.
    if (y + margin + height > kPageDevicePx && !pages.back().labels.empty()) {
      pages.emplace_back();
      y = 0;
    }
    ExportPage& page = pages.back();
    y += margin;
    // The left margin equals the top margin.
    label.x = static_cast<double>(margin) / ratio;
    label.y = static_cast<double>(y) / ratio;
    double reach = label.box.value_or(0.0);
    for (const PlacedRow& row : label.rows) reach = std::max(reach, row.x + row.width);
    // Room right of it for a receiver's wider rows: a quarter more and an em.
    page.width_px =
        std::max(page.width_px, device_px(label.x + reach * 1.25 + 2.0 * label.font_px, ratio));
    y += height;
    // The page's height always keeps a trailing margin below its last label.
    page.height_px = y + margin;
    page.labels.push_back(std::move(label));
  }
  for (ExportPage& page : pages) {
    page.pass = pass;
    // Only the width is clamped. An empty corpus still yields one page, and its width is at least
    // 1.
    page.width_px = std::clamp(page.width_px, 1, 32000);
    page.width_css = static_cast<double>(page.width_px) / ratio;
    page.height_css = static_cast<double>(page.height_px) / ratio;
  }
  return pages;
}

}  // namespace text_export_spike::explore::detail
