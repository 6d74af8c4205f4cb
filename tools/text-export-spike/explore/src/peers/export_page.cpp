// The page the web engines open exported files in, and reading what it wrote back.
#include "export_page.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "format.h"
#include "text_export_explore/output.h"

namespace text_export_spike::explore::detail {
namespace {

// Reads every marked label of every file once the files and their fonts have loaded, in the frame
// of the file's first tile. A row's box is the SVG element's client rectangle (its bounding box
// through the screen CTM where a browser gives it none), or for HTML the union of the boxes of
// what it holds: a row of absolutely placed spans has no box of its own. Line boxes are counted
// as distinct tops of the label's text boxes, a new one lower than the last by over half the font
// size. The selection is cleared after each label, so no highlight reaches a screenshot.
constexpr const char* kScript = R"(
const SVG = 'http://www.w3.org/2000/svg';
// The results' marks, never written whole in this script: a DOM dump holds the script too.
const M = ['T1', 'EXPORT-'].join('');
// Chromium pauses its virtual time while a fetch is pending, and dumps its DOM and takes its
// screenshot once that time runs out: a fetch that no one answers holds it until the page is done.
const gate = new AbortController();
if (D.gate) fetch(D.gate, {signal: gate.signal, mode: 'no-cors'}).catch(() => {});
const frames = [];
const loaded = [];
for (const [f, px, py, fx, fy, w, h] of D.tiles) {
  const tile = document.createElement('div');
  tile.style.cssText = `position:absolute;overflow:hidden;left:${px}px;top:${py}px;width:${w}px;height:${h}px`;
  const frame = document.createElement('iframe');
  frame.style.cssText = `position:absolute;border:0;left:${-fx}px;top:${-fy}px;width:${D.files[f][2]}px;height:${D.files[f][3]}px`;
  loaded.push(new Promise(done => frame.addEventListener('load', done, {once: true})));
  frame.src = D.files[f][0];
  tile.appendChild(frame);
  document.body.appendChild(tile);
  if (!frames[f]) frames[f] = frame;
}
const wellFormed = t => t.replace(/[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g, '\uFFFD');
function rowBox(el, range) {
  if (el.namespaceURI === SVG) {
    const r = el.getBoundingClientRect();
    if ((r.width > 0 || r.height > 0) || !el.getBBox || !el.getScreenCTM) return r;
    const b = el.getBBox(), m = el.getScreenCTM();
    const xs = [], ys = [];
    for (const [x, y] of [[b.x, b.y], [b.x + b.width, b.y], [b.x, b.y + b.height], [b.x + b.width, b.y + b.height]]) {
      xs.push(m.a * x + m.c * y + m.e);
      ys.push(m.b * x + m.d * y + m.f);
    }
    const left = Math.min(...xs), top = Math.min(...ys);
    return {left, top, width: Math.max(...xs) - left, height: Math.max(...ys) - top};
  }
  range.selectNodeContents(el);
  let l = Infinity, t = Infinity, r = -Infinity, b = -Infinity;
  for (const q of range.getClientRects()) {
    if (q.width <= 0 && q.height <= 0) continue;
    l = Math.min(l, q.left); t = Math.min(t, q.top); r = Math.max(r, q.right); b = Math.max(b, q.bottom);
  }
  if (l === Infinity) return el.getBoundingClientRect();
  return {left: l, top: t, width: r - l, height: b - t};
}
function lineBoxes(doc, el, range) {
  const tops = [];
  const walker = doc.createTreeWalker(el, NodeFilter.SHOW_TEXT);
  for (let t = walker.nextNode(); t; t = walker.nextNode()) {
    range.selectNodeContents(t);
    for (const q of range.getClientRects()) if (q.width > 0 || q.height > 0) tops.push(q.top);
  }
  if (!tops.length) return null;
  tops.sort((a, b) => a - b);
  const half = parseFloat(doc.defaultView.getComputedStyle(el).fontSize) / 2 || 0;
  let lines = 1;
  for (let i = 1, top = tops[0]; i < tops.length; ++i) {
    if (tops[i] > top + half) { ++lines; top = tops[i]; }
  }
  return lines;
}
async function measure(f, out) {
  const frame = frames[f], labels = D.files[f][1];
  const doc = frame.contentDocument, win = frame.contentWindow;
  if (!doc || !doc.documentElement) return out.push(`F ${f} NO-DOCUMENT`);
  if (doc.getElementsByTagNameNS('*', 'parsererror').length) return out.push(`F ${f} NOT-WELL-FORMED`);
  const faces = [];
  if (doc.fonts) doc.fonts.forEach(face => faces.push(face));
  await Promise.all(faces.map(face => face.load().catch(() => {})));
  if (doc.fonts) await doc.fonts.ready;
  for (const face of faces) {
    if (face.status !== 'loaded') {
      return out.push(`F ${f} FONT-NOT-LOADED ${encodeURIComponent(wellFormed(face.family))}:${face.status}`);
    }
  }
  const byLabel = [];
  for (const el of doc.querySelectorAll('[data-label]')) {
    const v = el.getAttribute('data-label');
    if (!/^[0-9]+$/.test(v) || Number(v) >= labels || byLabel[Number(v)]) {
      return out.push(`F ${f} BAD-LABEL ${encodeURIComponent(wellFormed(v))}`);
    }
    byLabel[Number(v)] = el;
  }
  for (let l = 0; l < labels; ++l) if (!byLabel[l]) return out.push(`F ${f} NO-LABEL ${l}`);
  out.push(`F ${f} OK`);
  const range = doc.createRange();
  const selection = win.getSelection();
  for (let l = 0; l < labels; ++l) {
    const el = byLabel[l];
    for (const row of el.querySelectorAll('[data-row]')) {
      const r = row.getAttribute('data-row');
      if (!/^[0-9]+$/.test(r)) return out.push(`F ${f} BAD-ROW ${l}`);
      const q = rowBox(row, range);
      out.push(`B ${f} ${l} ${r} ${q.left} ${q.top} ${q.width} ${q.height}`);
    }
    const lines = lineBoxes(doc, el, range);
    if (lines !== null) out.push(`N ${f} ${l} ${lines}`);
    if (selection) {
      const whole = doc.createRange();
      whole.selectNodeContents(el);
      selection.removeAllRanges();
      selection.addRange(whole);
      out.push(`S ${f} ${l} ${encodeURIComponent(wellFormed(selection.toString()))}`);
      selection.removeAllRanges();
    }
  }
}
async function main() {
  await Promise.all(loaded);
  const out = [M + 'BEGIN'];
  for (let f = 0; f < D.files.length; ++f) if (frames[f]) await measure(f, out);
  out.push(M + 'END');
  finish(out.join('\n'));
}
function finish(text) {
  document.getElementById('out').textContent = text;
  gate.abort();
  if (D.post) fetch(D.post, {method: 'POST', mode: 'no-cors', body: text}).catch(() => {});
}
main().catch(e => finish(M + 'SCRIPT-ERROR ' + e));
</script></body></html>
)";

// A JavaScript string literal of ASCII `text` (a URL, escaped already), safe in a <script>.
std::string js_string(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\' || c == '<' || c == '>') {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned char>(c));
      out += buffer;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Undoes encodeURIComponent as the page applies it to labels, font families and selected text.
std::string percent_decoded(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned value = 0;
    // A '%' is decoded only when two hex digits follow it: from_chars must stop exactly after
    // them. So "%4" at the end, "%zz" and "%4z" are copied as they stand, and "a%20b" gives "a b".
    if (text[i] == '%' && i + 2 < text.size() &&
        std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16).ptr ==
            text.data() + i + 3) {
      // Bytes come back one at a time, so a multi-byte UTF-8 character the page escaped is rebuilt
      // byte by byte, and i then skips the two digits.
      out += static_cast<char>(value);
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The smallest step of CSS pixels, at most 64, that is a whole number of device pixels.
int64_t device_step(float pixel_ratio) {
  // Trying k upward gives the smallest step. At ratio 1.5, k=1 gives 1.5 and k=2 gives 3, so the
  // step is 2; 1.25 gives 4 and 2 gives 1. The 1e-4 tolerance absorbs float rounding of the ratio.
  for (int64_t k = 1; k <= 64; ++k) {
    const double device = static_cast<double>(k) * pixel_ratio;
    if (std::abs(device - std::round(device)) < 1e-4) return k;
  }
  // Where no k up to 64 lands on a whole device pixel, steps of one CSS pixel are used.
  return 1;
}

// Rounds a non-negative value up to a multiple of a positive step: 7 with step 2 gives 8, while 6
// stays 6.
int64_t round_up(int64_t value, int64_t step) { return (value + step - 1) / step * step; }

}  // namespace

std::vector<Batch> plan_batches(std::span<const ExportFile> files, float pixel_ratio,
                                int64_t max_device_px) {
  // Places and cuts are made in multiples of this step, so each tile starts on a whole device
  // pixel.
  const int64_t step = device_step(pixel_ratio);
  // The page side in CSS pixels is floored to a multiple of the step and is at least one step. For
  // example, 8192 device pixels at ratio 1.5 give 5461, which becomes 5460.
  const int64_t side = std::max(
      step, static_cast<int64_t>(static_cast<double>(max_device_px) / pixel_ratio) / step * step);
  // Starts with one empty batch. It is dropped at the end if no tile was placed, as when there are
  // no files.
  std::vector<Batch> batches(1);
  // x is the left edge of the current column, y the next free top within it, and column the widest
  // tile placed in it so far.
  int64_t x = 0, y = 0, column = 0;
  for (size_t f = 0; f < files.size(); ++f) {
    const int64_t width = files[f].width_css, height = files[f].height_css;
    // A file is cut row by row into tiles of at most side × side, with the last row and column
    // narrower. A file 7000 wide with side 5460 gives tiles 5460 and 1540 wide.
    for (int64_t fy = 0; fy < height; fy += side) {
      for (int64_t fx = 0; fx < width; fx += side) {
        const Tile tile{.file = f,
                        .file_x = fx,
                        .file_y = fy,
                        .width = std::min(side, width - fx),
                        .height = std::min(side, height - fy)};
        // When the column is full, the next column starts right of its widest tile, rounded up to
        // the step.
        if (y + tile.height > side) {
          x += round_up(column, step);
          y = column = 0;
        }
        // When there is no room to the right, a new page starts. Tile sides never exceed side, so
        // a tile always fits on a fresh page.
        if (x + tile.width > side) {
          batches.emplace_back();
          x = y = column = 0;
        }
        Batch& batch = batches.back();
        batch.tiles.push_back(tile);
        batch.tiles.back().page_x = x;
        batch.tiles.back().page_y = y;
        // Only a file's first tile records it in batch.files. Its later tiles may fall on later
        // batches, which do not list it.
        if (fx == 0 && fy == 0) batch.files.push_back(f);
        batch.width = std::max(batch.width, x + tile.width);
        batch.height = std::max(batch.height, y + tile.height);
        // The advance is rounded up to the step so the next tile's top stays on a whole device
        // pixel.
        y += round_up(tile.height, step);
        column = std::max(column, tile.width);
      }
    }
  }
  if (batches.back().tiles.empty()) batches.pop_back();
  return batches;
}

std::string export_page(std::span<const ExportFile> files, const Batch& batch,
                        std::string_view post_to, std::string_view gate) {
  // The hidden pre holds an UNFINISHED text until the script replaces it with its results. D is a
  // JavaScript object the script reads.
  std::string html =
      "<!doctype html>\n<html><head><meta charset=\"utf-8\"><style>body{margin:0;"
      "background:#fff}</style></head><body><pre id=\"out\" style=\"display:none\">"
      "T1EXPORT-UNFINISHED</pre><script>\nconst D = {post: " +
      js_string(post_to) + ", gate: " + js_string(gate) + ",\nfiles: [";
  // Every file is listed, not only the batch's, because tiles name files by their index among all
  // files. Each entry is [url, labels, width, height], in the order the script reads D.files[f].
  for (size_t f = 0; f < files.size(); ++f) {
    const ExportFile& file = files[f];
    html += (f ? ",\n[" : "\n[") + js_string(file_url(file.path)) + ',' +
            std::to_string(file.labels) + ',' + std::to_string(file.width_css) + ',' +
            std::to_string(file.height_css) + ']';
  }
  html += "],\ntiles: [";
  // Fields go in the order the script destructures a tile: file, page x and y, file x and y,
  // width, height.
  for (size_t t = 0; t < batch.tiles.size(); ++t) {
    const Tile& tile = batch.tiles[t];
    html += (t ? ",[" : "[") + std::to_string(tile.file) + ',' + std::to_string(tile.page_x) + ',' +
            std::to_string(tile.page_y) + ',' + std::to_string(tile.file_x) + ',' +
            std::to_string(tile.file_y) + ',' + std::to_string(tile.width) + ',' +
            std::to_string(tile.height) + ']';
  }
  // kScript ends by closing the script, body and html elements.
  return html + "]};\n" + kScript;
}

// Longer than 80 lines: one reader of the page's record format, each record kind a few lines.
std::vector<Rendering> parse_export_results(std::string_view results,
                                            std::span<const ExportFile> files, const Batch& batch,
                                            std::string_view engine) {
  const auto cannot = [&](const std::string& why) {
    throw OutputError(std::string(engine) + ": " + why);
  };
  // BEGIN is sought with its newline so it matches a whole line. END may have no newline after it.
  const size_t begin = results.find("T1EXPORT-BEGIN\n");
  const size_t end = results.find("T1EXPORT-END");
  if (begin == std::string_view::npos || end == std::string_view::npos || end < begin) {
    // Adding 22 skips the 21-character marker and the space the script writes after it. The
    // message is clipped to 120 characters.
    const size_t error = results.find("T1EXPORT-SCRIPT-ERROR");
    cannot("the page that opens the exported files did not finish" +
           (error == std::string_view::npos
                ? std::string()
                : " (" + std::string(results.substr(error + 22, 120)) + ")"));
  }
  // There is one Rendering per given file, but only the batch's files get the geometry flag and
  // per-label slots. Records for any other file are rejected below.
  std::vector<Rendering> renderings(files.size());
  std::vector<bool> measured(files.size(), false);
  for (const size_t f : batch.files) {
    renderings[f].has_geometry = true;
    renderings[f].selected_text.resize(static_cast<size_t>(files[f].labels));
    renderings[f].row_count.resize(static_cast<size_t>(files[f].labels));
  }
  // The body runs from BEGIN up to END, so END is never parsed as a record.
  std::string_view body = results.substr(begin, end - begin);
  while (!body.empty()) {
    const size_t eol = body.find('\n');
    const std::string_view line = body.substr(0, eol);
    // A last line with no newline is taken whole, which ends the loop.
    body.remove_prefix(eol == std::string_view::npos ? body.size() : eol + 1);
    if (line == "T1EXPORT-BEGIN") continue;
    std::vector<std::string_view> items;
    // Items are split at each space. A trailing space adds no empty item: "S 0 1 " gives three
    // items.
    for (std::string_view rest = line; !rest.empty();) {
      const size_t space = rest.find(' ');
      items.push_back(rest.substr(0, space));
      rest.remove_prefix(space == std::string_view::npos ? rest.size() : space + 1);
    }
    const auto bad = [&] {
      cannot("unreadable result line '" + std::string(line.substr(0, 80)) + "'");
    };
    // An item must be decimal digits used up entirely, within [0, below). For a file with 3
    // labels, label "3" or "-1" is unreadable.
    const auto integer = [&](size_t i, int64_t below) {
      int64_t value = -1;
      if (i >= items.size() ||
          std::from_chars(items[i].data(), items[i].data() + items[i].size(), value).ptr !=
              items[i].data() + items[i].size() ||
          value < 0 || value >= below) {
        bad();
      }
      return value;
    };
    // Non-finite values such as Infinity or NaN are rejected, so every stored coordinate is a real
    // number.
    const auto real = [&](size_t i) {
      double value = 0;
      if (i >= items.size() ||
          std::from_chars(items[i].data(), items[i].data() + items[i].size(), value).ptr !=
              items[i].data() + items[i].size() ||
          !std::isfinite(value)) {
        bad();
      }
      return value;
    };
    // Every record needs a one-letter kind, a file index and at least one more item.
    if (items.size() < 3 || items[0].size() != 1) bad();
    const auto f = static_cast<size_t>(integer(1, static_cast<int64_t>(files.size())));
    const ExportFile& file = files[f];
    if (!renderings[f].has_geometry) bad();
    const auto file_error = [&](const std::string& why) { cannot(file.path + ": " + why); };
    const int64_t labels = file.labels;
    switch (items[0][0]) {
      case 'F':
        // "OK" is the only F status that marks a file measured. Every other known status throws an
        // error naming the file, and an unknown one is unreadable.
        if (items[2] == "OK") {
          measured[f] = true;
        } else if (items[2] == "NOT-WELL-FORMED") {
          file_error("not well-formed: the browser shows its parse error instead of the file");
        } else if (items[2] == "FONT-NOT-LOADED" && items.size() == 4) {
          file_error("a font did not load (" + percent_decoded(items[3]) +
                     "); the labels would be measured in a fallback font");
        } else if (items[2] == "NO-LABEL" && items.size() == 4) {
          file_error("no element marks label " + std::string(items[3]) + " (data-label)");
        } else if (items[2] == "BAD-LABEL" && items.size() == 4) {
          file_error("data-label=\"" + percent_decoded(items[3]) + "\" is no label of the file's " +
                     std::to_string(labels));
        } else if (items[2] == "BAD-ROW" && items.size() == 4) {
          file_error("a row of label " + std::string(items[3]) +
                     " has a data-row that is no index");
        } else if (items[2] == "NO-DOCUMENT") {
          file_error("the browser opened no document");
        } else {
          bad();
        }
        break;
      case 'B': {
        if (items.size() != 8) bad();
        // The page reports CSS pixels, which are turned into device pixels at the file's ratio:
        // left 10.5 at ratio 2 becomes x 21.
        const double ratio = file.pixel_ratio;
        renderings[f].rows.push_back(
            {.label = static_cast<int32_t>(integer(2, labels)),
             .row = static_cast<int32_t>(integer(3, std::numeric_limits<int32_t>::max())),
             .x = real(4) * ratio,
             .y = real(5) * ratio,
             .width = real(6) * ratio,
             .height = real(7) * ratio});
        break;
      }
      case 'S':
        // An empty selection leaves the record with a trailing space and only three items, so the
        // text is taken as empty.
        renderings[f].selected_text[static_cast<size_t>(integer(2, labels))] =
            percent_decoded(items.size() > 3 ? items[3] : "");
        break;
      case 'N':
        // The line-box count of the label, as the page counted it from distinct tops of its text
        // boxes.
        renderings[f].row_count[static_cast<size_t>(integer(2, labels))] =
            static_cast<int32_t>(integer(3, std::numeric_limits<int32_t>::max()));
        break;
      default:
        bad();
    }
  }
  // Each file of the batch needs its "F f OK" line. Otherwise its rendering would be empty with no
  // error given.
  for (const size_t f : batch.files) {
    if (!measured[f]) cannot(files[f].path + ": the page gave no results for it");
  }
  return renderings;
}

// Every byte but unreserved characters and '/' escaped.
std::string file_url(std::string_view path) {
  std::string url = "file://";
  for (const char c : path) {
    const auto u = static_cast<unsigned char>(c);
    // The cast to unsigned char keeps bytes above 127 valid for isalnum and lets them print as two
    // hex digits.
    if (std::isalnum(u) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      url += c;
    } else {
      char buffer[4];
      // Four bytes hold "%XX" and the terminating NUL.
      std::snprintf(buffer, sizeof buffer, "%%%02X", u);
      url += buffer;
    }
  }
  return url;
}

void check_readable(std::span<const ExportFile> files, std::string_view engine) {
  for (const ExportFile& file : files) {
    // One byte read: a directory opens, but does not read.
    const int fd = ::open(file.path.c_str(), O_RDONLY | O_CLOEXEC);
    char byte = 0;
    // An empty file reads 0 bytes and passes; only a failing open or read is an error.
    if (fd < 0 || ::read(fd, &byte, 1) < 0) {
      // errno is saved before close, which could overwrite it.
      const int error = errno;
      if (fd >= 0) ::close(fd);
      throw OutputError(std::string(engine) + ": cannot read " + file.path + ": " +
                        std::strerror(error));
    }
    ::close(fd);
    // Writing !(pixel_ratio > 0) also rejects NaN, which compares false. A file may have zero
    // labels but must have a positive size.
    if (file.width_css <= 0 || file.height_css <= 0 || file.labels < 0 ||
        !(file.pixel_ratio > 0.0f) || !std::isfinite(file.pixel_ratio)) {
      throw OutputError(std::string(engine) + ": " + file.path +
                        ": no size or pixel ratio to render at");
    }
  }
}

}  // namespace text_export_spike::explore::detail
