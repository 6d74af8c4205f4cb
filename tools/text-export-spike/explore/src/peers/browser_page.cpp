// The page a browser peer loads, and reading its results back.
#include "browser_page.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common.h"
#include "text_export_explore/output.h"

namespace text_export_spike::explore::detail {
namespace {

// A JavaScript string literal that is safe inside a <script> element: everything but plain ASCII
// letters, digits and spaces as \u escapes (UTF-16, as JavaScript strings are).
void append_js_string(std::string& out, std::string_view text) {
  out += '"';
  for_each_char(text, [&](char32_t c) {
    const auto unit = [&](unsigned u) {
      char buffer[16];
      // Writes four hex digits per UTF-16 unit; after the split below, every unit fits in 16 bits.
      std::snprintf(buffer, sizeof buffer, "\\u%04x", u & 0xFFFFu);
      out += buffer;
    };
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ') {
      out += static_cast<char>(c);
    } else if (c >= 0x10000) {
      unit(0xD800 + ((c - 0x10000) >> 10));
      unit(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      unit(static_cast<unsigned>(c));
    }
  });
  out += '"';
}

// CSS pixels: the page's lengths before the device scale factor.
void append_number(std::string& out, double value) {
  // Non-finite values become 0 and the rest are held to [0, 1e6], so the page never gets a
  // negative or unbounded length. The value is written with 9 as format_fixed's precision.
  out += format_fixed(std::isfinite(value) ? std::clamp(value, 0.0, 1e6) : 0.0, 9);
}

// The page's head: one @font-face per font of the chain (T1Peer0, T1Peer1, …), named in its order
// wherever text is laid out.
std::string page_start(const std::vector<LayouterFont>& chain) {
  // Font i is fetched by the relative URL font<i>, which resolves next to the page.
  std::string html = "<!doctype html>\n<html><head><meta charset=\"utf-8\"><style>\n";
  std::string families;
  for (size_t i = 0; i < chain.size(); ++i) {
    const std::string family = "T1Peer" + std::to_string(i);
    // A font whose first four bytes are "OTTO" holds CFF outlines and is declared opentype;
    // anything else is declared truetype.
    const bool cff =
        chain[i].bytes.size() >= 4 && std::memcmp(chain[i].bytes.data(), "OTTO", 4) == 0;
    html += "@font-face{font-family:" + family + ";src:url(font" + std::to_string(i) +
            ") format(\"" + (cff ? "opentype" : "truetype") + "\")}\n";
    families += (i ? "," : "") + family;
  }
  html += "body{margin:0;font-family:" + families + "}\n";
  // .w boxes hold the wrapped labels. pre-wrap keeps spaces and line feeds as given, and
  // overflow-wrap:anywhere breaks a word wider than the box instead of letting it stick out.
  html += ".w{position:absolute;left:0;top:0;font-family:" + families +
          ";white-space:pre-wrap;overflow-wrap:anywhere;line-height:normal}\n";
  // .l lines never wrap, so each span's width is the line's own width.
  html += ".l{position:absolute;left:0;top:0;font-family:" + families + ";white-space:pre}\n";
  // The placeholder has no T1PEER-BEGIN, so a DOM dumped before the script finishes is read as
  // giving no results.
  return html + "</style></head><body><pre id=\"out\">T1PEER-UNFINISHED</pre><script>\n";
}

// Rows from character rectangles: a row starts at a character whose box starts below the row's
// top by more than half the font size; a line feed ends one (it has no box of its own). Tops only
// grow along a paragraph, so each row's end is found by bisection: a few rectangles per row, not
// one per character. Rows are given as code point ranges of the text.
constexpr const char* kScript = R"(
async function main() {
  // Every face loaded now, each on its own: a fallback face would otherwise be fetched only when
  // a character needs it, and one that cannot load would go unnoticed.
  const faces = [];
  document.fonts.forEach(f => {
    const m = /^T1Peer([0-9]+)$/.exec(f.family.replace(/"/g, ''));
    if (m) faces[Number(m[1])] = f;
  });
  await Promise.all(faces.map(f => f && f.load().catch(() => {})));
  const status = [];
  for (let i = 0; i < D.fonts; ++i) status.push(i + ':' + (faces[i] ? faces[i].status : 'missing'));
  if (status.some(s => !s.endsWith(':loaded'))) {
    finish('T1PEER-BEGIN\nFONT-NOT-LOADED ' + status.join(' ') + '\nT1PEER-END');
    return;
  }
  const lines = ['T1PEER-BEGIN', 'FONT-LOADED'];
  const range = document.createRange();
  for (let z = 0; z < D.zooms.length; ++z) {
    const zoom = D.zooms[z];
    lines.push('Z ' + z);
    // Every label and line of the zoom at once: one layout, then only reading.
    const holder = document.createElement('div');
    const boxes = D.wrapped.map(([text, size, width]) => {
      const box = document.createElement('div');
      box.className = 'w';
      box.style.fontSize = (size * zoom) + 'px';
      box.style.width = (width * zoom) + 'px';
      box.textContent = text;
      return holder.appendChild(box);
    });
    const spans = D.lines.map(([text, size]) => {
      const line = document.createElement('div');
      line.className = 'l';
      const span = document.createElement('span');
      span.style.fontSize = (size * zoom) + 'px';
      span.textContent = text;
      line.appendChild(span);
      holder.appendChild(line);
      return span;
    });
    document.body.appendChild(holder);
    for (let i = 0; i < D.wrapped.length; ++i) {
      const [text, size] = D.wrapped[i];
      const node = boxes[i].firstChild;
      const half = size * zoom / 2;
      // Code unit offset of each code point, and the end.
      const at = [];
      for (let u = 0; u < text.length; u += text.codePointAt(u) > 0xffff ? 2 : 1) at.push(u);
      at.push(text.length);
      // The top of code point c's box, or null when it has none.
      const top = c => {
        range.setStart(node, at[c]);
        range.setEnd(node, at[c + 1]);
        // The last box: WebKit gives a row's first character an empty one at the end of the row
        // before, too.
        const rects = range.getClientRects();
        return rects.length ? rects[rects.length - 1].top : null;
      };
      const rows = [];
      for (let start = 0; node && start < at.length; ) {
        let end = start;  // the paragraph's end: the next line feed or the text's end
        while (end < at.length - 1 && text[at[end]] !== '\n') ++end;
        let row = start, rowTop = null;
        for (let c = start; c < end && rowTop === null; ++c) rowTop = top(c);
        while (rowTop !== null) {
          // Whether c lies on a later row than `row`: judged by the last box at or before it
          // after lo (a character without a box stays on the row of the one before it).
          let lo = row, hi = end;
          const later = c => {
            for (let d = c; d > lo; --d) {
              const t = top(d);
              if (t !== null) return t > rowTop + half;
            }
            return false;
          };
          while (hi - lo > 1) {
            const mid = (lo + hi) >> 1;
            if (later(mid)) hi = mid; else lo = mid;
          }
          if (hi >= end) break;
          rows.push(row, hi);
          row = hi;
          rowTop = top(hi);
        }
        rows.push(row, end);
        start = end + 1;
      }
      if (!node) rows.push(0, 0);
      lines.push('R ' + i + ' ' + rows.join(' '));
    }
    for (let i = 0; i < spans.length; ++i) {
      lines.push('W ' + i + ' ' + spans[i].getBoundingClientRect().width);
    }
    holder.remove();
  }
  lines.push('T1PEER-END');
  finish(lines.join('\n'));
}
// The results into the DOM (--dump-dom reads it) and, for a harness that listens, to it.
function finish(text) {
  document.getElementById('out').textContent = text;
  if (D.post) fetch(D.post, {method: 'POST', body: text}).catch(() => {});
}
main().catch(e => finish('T1PEER-SCRIPT-ERROR ' + e));
</script></body></html>
)";

// The byte offset of each code point of `text` (well-formed UTF-8), and its end.
std::vector<size_t> code_point_offsets(std::string_view text) {
  // Every byte that is not a continuation byte (10xxxxxx) starts a code point, so "aé" (61 C3 A9)
  // gives {0, 1, 3}. Index c here is the page's code point c, which maps the page's ranges back to
  // bytes.
  std::vector<size_t> offsets;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) offsets.push_back(i);
  }
  offsets.push_back(text.size());
  return offsets;
}

}  // namespace

std::vector<LayouterFont> browser_chain(std::span<const LayouterFont> fonts,
                                        std::string_view engine) {
  // Checks every font of the peer chain; a collection stops the run before any page is built.
  std::vector<LayouterFont> chain = peer_chain(fonts);
  for (const LayouterFont& font : chain) {
    if (is_collection(font.bytes)) {
      throw OutputError(std::string(engine) + ": " + font.name +
                            " is a font collection, and a page's @font-face cannot choose one of "
                            "its faces: --peers " +
                            std::string(engine) + " takes no collection in --font",
                        2);
    }
  }
  return chain;
}

// Writes the data object D ahead of the script. D holds the font count, the URL to post to and the
// zooms. It also holds each wrapped label as [text, size, width] and each line as [text, size].
// For each zoom the script answers with a Z record, then an R record per label giving rows as
// pairs of code point indices, then a W record per line giving its width in CSS pixels.
std::string browser_page(const PeerWork& work, const std::vector<LayouterFont>& chain,
                         std::string_view post_to) {
  std::string html = page_start(chain);
  // fonts tells the script how many faces to expect, so a face absent from the page is reported as
  // missing rather than overlooked.
  html += "const D = {fonts: " + std::to_string(chain.size()) + ",\npost: ";
  append_js_string(html, post_to);
  html += ",\nzooms: [";
  for (size_t z = 0; z < work.zooms.size(); ++z) {
    if (z) html += ',';
    append_number(html, work.zooms[z]);
  }
  html += "],\nwrapped: [";
  for (size_t i = 0; i < work.wrapped.size(); ++i) {
    const Label& label = work.wrapped[i];
    html += i ? ",\n[" : "\n[";
    // Text goes through peer_text here and again in the reader, so both index the same code
    // points.
    append_js_string(html, peer_text(label.text));
    html += ',';
    append_number(html, label.font_size);
    html += ',';
    // The 1e6 fallback equals append_number's upper clamp.
    append_number(html, label.wrap_width.value_or(1e6));
    html += ']';
  }
  html += "],\nlines: [";
  for (size_t i = 0; i < work.lines.size(); ++i) {
    html += i ? ",\n[" : "\n[";
    append_js_string(html, peer_text(work.lines[i].text));
    html += ',';
    append_number(html, work.lines[i].font_size);
    html += ']';
  }
  html += "]};\n";
  return html + kScript;
}

// Longer than 80 lines: one reader of the page's record format, each record kind a few lines.
std::vector<PeerLayout> parse_browser_results(std::string_view dump, const PeerWork& work,
                                              const std::vector<LayouterFont>& chain,
                                              std::string_view engine) {
  // Every failure throws with the engine's name, so no partial layouts are ever returned.
  const auto cannot_measure = [&](const std::string& why) {
    throw OutputError(std::string(engine) + ": " + why);
  };
  // Only the part between the markers is read, so anything the dump holds around them is ignored.
  // The body starts with the T1PEER-BEGIN line, which the loop accepts. A page whose script failed
  // writes no BEGIN marker and is reported as giving no results.
  const size_t begin = dump.find("T1PEER-BEGIN\n");
  const size_t end = dump.find("T1PEER-END");
  if (begin == std::string_view::npos || end == std::string_view::npos || end < begin) {
    cannot_measure("the page gave no results (its script did not finish)");
  }
  std::string_view body = dump.substr(begin, end - begin);
  // Rebuilds the page's strings and their code point offsets, one per wrapped label.
  std::vector<std::string> texts;
  std::vector<std::vector<size_t>> offsets;
  for (const Label& label : work.wrapped) {
    texts.push_back(peer_text(label.text));
    offsets.push_back(code_point_offsets(texts.back()));
  }
  std::vector<PeerLayout> layouts;
  const auto bad = [&](std::string_view line) {
    cannot_measure("unreadable result line '" + std::string(line.substr(0, 80)) + "'");
  };
  bool font_loaded = false;
  while (!body.empty()) {
    const size_t eol = body.find('\n');
    const std::string_view line = body.substr(0, eol);
    body.remove_prefix(eol == std::string_view::npos ? body.size() : eol + 1);
    // Numbers are parsed for each line of the form "K rest", where a one-character kind and a
    // space are followed by space-separated values. Words such as FONT-LOADED have no space second
    // and yield none. Any item that is not wholly a number makes the line unreadable.
    std::vector<double> values;
    for (std::string_view rest = line.size() > 2 ? line.substr(2) : "";
         !rest.empty() && line[1] == ' ';) {
      const size_t space = rest.find(' ');
      const std::string_view item = rest.substr(0, space);
      double value = 0;
      // from_chars also accepts the exponent form a script may print for a number, such as "1e-7".
      const auto [ptr, error] = std::from_chars(item.data(), item.data() + item.size(), value);
      if (error != std::errc() || ptr != item.data() + item.size()) bad(line);
      values.push_back(value);
      rest.remove_prefix(space == std::string_view::npos ? rest.size() : space + 1);
    }
    if (line.starts_with("FONT-NOT-LOADED")) {
      // "index:status" per font of the chain: the first that did not load is named.
      std::string_view rest = line.substr(std::min(line.size(), size_t{16}));
      std::string said(rest);
      while (!rest.empty()) {
        const std::string_view item = rest.substr(0, rest.find(' '));
        rest.remove_prefix(std::min(rest.size(), item.size() + 1));
        const size_t colon = item.find(':');
        if (colon == std::string_view::npos) bad(line);
        size_t i = 0;
        const auto [ptr, error] = std::from_chars(item.data(), item.data() + colon, i);
        if (error != std::errc() || ptr != item.data() + colon || i >= chain.size()) bad(line);
        // The first item whose status is not "loaded" names its font through the chain index
        // before the colon.
        if (item.substr(colon + 1) != "loaded") {
          said = chain[i].name + ": " + std::string(item.substr(colon + 1));
          break;
        }
      }
      cannot_measure("the font did not load in the page (" + said +
                     "); rows laid out in a fallback font would not be comparable");
    } else if (line == "FONT-LOADED") {
      font_loaded = true;
    } else if (line.starts_with("Z ")) {
      // Each Z record opens the layout of the next zoom; later R and W records fill the latest
      // one.
      layouts.emplace_back();
    } else if (line.starts_with("R ") && !layouts.empty() && values.size() >= 3 &&
               values.size() % 2 == 1) {
      const auto i = static_cast<size_t>(values[0]);
      // Labels must arrive in order: record i must be the i-th record of this zoom.
      if (i != layouts.back().rows.size() || i >= texts.size()) bad(line);
      std::vector<std::string>& rows = layouts.back().rows.emplace_back();
      for (size_t v = 1; v + 1 < values.size(); v += 2) {
        const auto from = static_cast<size_t>(values[v]);
        const auto to = static_cast<size_t>(values[v + 1]);
        // to may equal the code point count, whose offset is the byte end. For "ab cd", "R 0 0 3 3
        // 5" yields the rows "ab " and "cd".
        if (from > to || to >= offsets[i].size()) bad(line);
        rows.push_back(texts[i].substr(offsets[i][from], offsets[i][to] - offsets[i][from]));
      }
    } else if (line.starts_with("W ") && !layouts.empty() && values.size() == 2) {
      // Widths must also come in order, indexed like work.lines.
      if (static_cast<size_t>(values[0]) != layouts.back().widths_px.size()) bad(line);
      layouts.back().widths_px.push_back(values[1]);
    } else if (line != "T1PEER-BEGIN") {
      bad(line);
    }
  }
  // The counts are checked only after the whole body is read. There must be one layout per zoom,
  // and each needs a row list per wrapped label and a width per line.
  if (!font_loaded) cannot_measure("the page did not say whether the font loaded");
  if (layouts.size() != work.zooms.size())
    cannot_measure("the page gave results for too few zooms");
  for (const PeerLayout& layout : layouts) {
    if (layout.rows.size() != work.wrapped.size() || layout.widths_px.size() != work.lines.size()) {
      cannot_measure("the page gave results for too few labels");
    }
  }
  return layouts;
}

}  // namespace text_export_spike::explore::detail
