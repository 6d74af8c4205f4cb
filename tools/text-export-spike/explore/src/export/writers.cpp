// The strategies' markup. Every label is a group marked data-label, every row of ours in it is
// marked data-row (rewrap has none: the receiver makes its own); the text is black on nothing,
// so a rendering's alpha is its ink.
#include <map>
#include <string>

#include "format.h"
#include "markup.h"
#include "text/engine.h"
#include "text_export_explore/export.h"

namespace text_export_spike::explore::detail {
namespace {

// The leading space lets calls chain straight after a tag name, as in "<g" + attr(...). The value
// goes in exactly as given.
std::string attr(std::string_view name, const std::string& value) {
  std::string out = " ";
  return out.append(name).append("=\"").append(value).append("\"");
}

// The writers choose their markup by comparing this name, so any name they do not test for takes
// the plain-rows branch.
std::string_view strategy_name(size_t strategy) { return kExportStrategies[strategy].name; }

// The x of each character, as SVG's x list and HTML's spans take them: from the label's left.
std::string x_list(const PlacedRow& row) {
  std::string list;
  // A space goes before every x but the first.
  for (double x : row.char_x) list.append(list.empty() ? "" : " ").append(css_px(x));
  return list;
}

// Per character of a row's text, its UTF-8 bytes.
std::vector<std::string> characters(std::string_view text) {
  std::vector<std::string> out;
  // Malformed bytes and NUL arrive as U+FFFD, one string per decoded character, so the list pairs
  // by index with the row's char_x in html_label.
  for_each_char(text, [&](char32_t c) {
    std::string one;
    tamsel::base::append_utf8(one, c);
    out.push_back(std::move(one));
  });
  return out;
}

// Glyph outlines, each distinct glyph and size defined once and used where drawn.
class Outlines {
 public:
  // One per written file; the engine is held by reference and must outlive it.
  explicit Outlines(tamsel::text::Engine& engine) : engine_(engine) {}
  // The id of the glyph's path at `ppem` CSS pixels per em; "" when it draws nothing.
  std::string use(uint32_t glyph, float ppem) {
    // A float ppem in the key, so any two sizes that differ are separate entries.
    const auto key = std::make_pair(glyph, ppem);
    // Glyphs that draw nothing are cached too, as "", so the engine is asked once per glyph and
    // size.
    if (const auto it = ids_.find(key); it != ids_.end()) return it->second;
    const std::string path = engine_.glyph_outline_svg(glyph, ppem);
    std::string id;
    if (!path.empty()) {
      // The id counts every entry so far, empty ones included, so ids are unique but may skip: if
      // the first glyph draws nothing, the next one is "g1".
      id = std::to_string(ids_.size()).insert(0, 1, 'g');
      defs_ += "<path id=\"" + id + "\" d=\"" + path + "\"/>";
    }
    ids_.emplace(key, id);
    return id;
  }
  const std::string& defs() const { return defs_; }

 private:
  tamsel::text::Engine& engine_;
  std::map<std::pair<uint32_t, float>, std::string> ids_;
  std::string defs_;
};

std::string svg_label(const PlacedLabel& label, size_t strategy, Outlines& outlines) {
  const std::string_view name = strategy_name(strategy);
  std::string out =
      "<g" + attr("data-label", "L") +
      attr("transform", "translate(" + css_px(label.x) + "," + css_px(label.y) + ")") +
      attr("font-size", css_px(label.font_px)) + ">";
  if (name == "rewrap") {
    // With no box the width is taken as 0, and the foreignObject is made 1e5 wide so the unwrapped
    // line is not clipped; the height has one font size of slack.
    const double width = label.box.value_or(0.0);
    out += "<foreignObject" + attr("width", css_px(label.box ? width : 1e5)) +
           attr("height", css_px(label.height + label.font_px)) + ">";
    // With a box the receiver wraps at that width and may break inside words; without one each
    // newline is a row and nothing wraps.
    out +=
        "<div xmlns=\"http://www.w3.org/1999/xhtml\" style=\"font-size:" + css_px(label.font_px) +
        "px;line-height:" + css_px(label.line_height) + "px;" +
        (label.box
             ? "width:" + css_px(width) + "px;white-space:pre-wrap;" + "overflow-wrap:anywhere"
             : std::string("white-space:pre")) +
        "\">" + xml_text(label.text) + "</div></foreignObject>";
  } else if (name == "outlines") {
    // The text stays for search and copy, drawn by no one.
    out += "<text fill-opacity=\"0\" xml:space=\"preserve\">";
    for (const PlacedRow& row : label.rows) {
      out += "<tspan" + attr("x", css_px(row.x)) + attr("y", css_px(row.baseline)) + ">" +
             xml_text(row.text) + "</tspan>";
    }
    out += "</text>";
    for (size_t r = 0; r < label.rows.size(); ++r) {
      out += "<g" + attr("data-row", std::to_string(r)) + ">";
      for (const PlacedRow::Glyph& g : label.rows[r].glyphs) {
        const std::string id = outlines.use(g.id, label.pixels_per_em);
        // A glyph with no outline gets no use element, though the row's group is still written.
        if (id.empty()) continue;
        out += "<use href=\"#" + id + "\"" + attr("x", css_px(g.x)) + attr("y", css_px(g.y)) + "/>";
      }
      out += "</g>";
    }
  } else {
    out += "<text xml:space=\"preserve\">";
    for (size_t r = 0; r < label.rows.size(); ++r) {
      const PlacedRow& row = label.rows[r];
      out += "<tspan" + attr("data-row", std::to_string(r)) + attr("y", css_px(row.baseline));
      // glyphs pins every character's x; rows-pinned makes the receiver stretch the row's spacing
      // to our width, skipping empty rows, which have no characters to stretch.
      if (name == "glyphs") {
        out += attr("x", x_list(row));
      } else {
        out += attr("x", css_px(row.x));
      }
      if (name == "rows-pinned" && !row.text.empty()) {
        out += attr("textLength", css_px(row.width)) + attr("lengthAdjust", "spacing");
      }
      out.append(">").append(xml_text(row.text)).append("</tspan>");
    }
    out += "</text>";
  }
  return out + "</g>";
}

std::string html_label(const PlacedLabel& label, size_t strategy, Outlines& outlines) {
  const std::string_view name = strategy_name(strategy);
  std::string out = "<div data-label=\"L\" class=\"l\" style=\"left:" + css_px(label.x) +
                    "px;top:" + css_px(label.y) + "px;font-size:" + css_px(label.font_px) +
                    "px;line-height:" + css_px(label.line_height) + "px";
  // rewrap returns here with the label's whole text and no rows of ours.
  if (name == "rewrap") {
    out += label.box ? ";width:" + css_px(*label.box) + "px;white-space:pre-wrap;" +
                           "overflow-wrap:anywhere"
                     : std::string(";white-space:pre");
    return out + "\">" + xml_text(label.text) + "</div>";
  }
  out += "\">";
  if (name == "outlines") {
    // The drawing is the box plus four font sizes wide (four font sizes alone without a box); the
    // .o style lets glyphs past that show.
    out += "<svg class=\"o\" width=\"" + css_px(label.box.value_or(0.0) + 4 * label.font_px) +
           "\" height=\"" + css_px(label.height) + "\">";
    for (size_t r = 0; r < label.rows.size(); ++r) {
      out += "<g data-row=\"" + std::to_string(r) + "\">";
      for (const PlacedRow::Glyph& g : label.rows[r].glyphs) {
        // The same Outlines as every other label, so each glyph path is defined once, in the
        // hidden svg html_file writes.
        const std::string path = outlines.use(g.id, label.pixels_per_em);
        if (path.empty()) continue;
        out += "<use href=\"#" + path + "\" x=\"" + css_px(g.x) + "\" y=\"" + css_px(g.y) + "\"/>";
      }
      out += "</g>";
    }
    out += "</svg>";
  }
  for (size_t r = 0; r < label.rows.size(); ++r) {
    const PlacedRow& row = label.rows[r];
    // Outlines keep the text over the drawing, transparent: found and copied, never seen.
    out += "<div class=\"r\"" +
           std::string(name == "outlines" ? "" : attr("data-row", std::to_string(r))) +
           " style=\"left:" + css_px(row.x) + "px;top:" + css_px(row.top) + "px";
    // Example: width 100, natural 94 and 6 characters give 1px of letter-spacing per character.
    if (name == "rows-pinned" && row.char_x.size() > 1) {
      // What our grid adds to the font's advances, spread over the row's gaps.
      out += ";letter-spacing:" +
             css_px((row.width - row.natural) / static_cast<double>(row.char_x.size())) + "px";
    }
    if (name == "outlines") out += ";color:transparent";
    out += "\">";
    if (name == "glyphs") {
      // Each span is absolute inside the row's div, hence its x less the row's; the loop stops at
      // the shorter list, so unmatched characters are dropped.
      const std::vector<std::string> chars = characters(row.text);
      for (size_t c = 0; c < chars.size() && c < row.char_x.size(); ++c) {
        out += "<span style=\"left:" + css_px(row.char_x[c] - row.x) + "px\">" +
               xml_text(chars[c]) + "</span>";
      }
    } else {
      out += xml_text(row.text);
    }
    out += "</div>";
  }
  return out + "</div>";
}

// Each label's mark, numbered in the file: written as "L" and numbered once the file is whole.
std::string number_labels(std::string markup, std::string_view mark) {
  // The mark ends in L and a quote: those two are cut and replaced by the number, so
  // data-label="L" becomes data-label="0", then "1", in file order.
  std::string out;
  size_t label = 0, from = 0;
  for (size_t at; (at = markup.find(mark, from)) != std::string::npos;) {
    out.append(markup, from, at - from).append(mark.substr(0, mark.size() - 2));
    out += std::to_string(label++) + "\"";
    from = at + mark.size();
  }
  return out.append(markup, from);
}

}  // namespace

std::string svg_file(const ExportPage& page, size_t strategy, const ExportFonts& fonts,
                     tamsel::text::Engine& engine) {
  // Labels are written first so the Outlines knows every glyph the file uses; its defs then go in
  // ahead of the labels that refer to them.
  Outlines outlines(engine);
  std::string labels;
  for (const PlacedLabel& label : page.labels) labels += svg_label(label, strategy, outlines);
  const std::string w = css_px(page.width_css), h = css_px(page.height_css);
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\"" +
      attr("width", w) + attr("height", h) + attr("viewBox", "0 0 " + w + " " + h) + "><style>" +
      fonts.font_face_css() + "text,div{font-family:" + fonts.family_list() + "}</style>";
  if (!outlines.defs().empty()) out += "<defs>" + outlines.defs() + "</defs>";
  out += number_labels(std::move(labels), "data-label=\"L\"");
  return out + "</svg>\n";
}

std::string html_file(const ExportPage& page, size_t strategy, const ExportFonts& fonts,
                      tamsel::text::Engine& engine) {
  Outlines outlines(engine);
  std::string labels;
  for (const PlacedLabel& label : page.labels) labels += html_label(label, strategy, outlines);
  std::string out =
      "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"/><title>" +
      xml_text(std::string(strategy_name(strategy))) + "</title><style>" + fonts.font_face_css() +
      "html,body{margin:0;background:transparent}body{position:relative;width:" +
      css_px(page.width_css) + "px;height:" + css_px(page.height_css) +
      "px;font-family:" + fonts.family_list() +
      "}.l,.r,.r span,.o{position:absolute;white-space:pre}.o{left:0;top:0;overflow:visible}"
      "</style></head><body>";
  // A zero-size svg holds the shared paths, which each label's own svg reaches by href.
  if (!outlines.defs().empty()) {
    out += "<svg width=\"0\" height=\"0\" style=\"position:absolute\"><defs>" + outlines.defs() +
           "</defs></svg>";
  }
  out += number_labels(std::move(labels), "data-label=\"L\"");
  return out + "</body></html>\n";
}

}  // namespace text_export_spike::explore::detail
